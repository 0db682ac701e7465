#include "engine/table_family.h"

#include <algorithm>
#include <memory>

#include "base/paths.h"
#include "engine/engine_errors.h"
#include "engine/paradox_file.h"
#include "platform/file_access.h"

namespace corvell::engine {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ParseHex(std::string_view digits, unsigned* out) {
  if (digits.empty()) return false;
  unsigned value = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return false;
    }
    value = value * 16 + d;
  }
  *out = value;
  return true;
}

bool ParseDecimal(std::string_view digits, unsigned* out) {
  if (digits.empty() || digits.size() > 3) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  *out = value;
  return true;
}

bool IsRegularFile(const std::string& path) {
  return platform::KindOf(path) == platform::PathKind::kRegularFile;
}

}  // namespace

std::string TablePathAsSpelt(std::string_view path) {
  const std::string directory(DirectoryPart(path));
  std::string name(FileNamePart(path));
  if (name.empty()) return std::string(path);
  if (name.find('.') == std::string::npos) name += ".DB";
  const std::string spelt = platform::SpeltFileName(directory + name);
  return directory + (spelt.empty() ? name : spelt);
}

TableFamily FindTableFamily(const std::string& directory, std::string_view table_name) {
  TableFamily family;
  std::string dir = directory.empty() ? std::string("./") : directory;
  if (!IsPathDelimiter(dir.back())) dir += kPathDelimiter;
  dir += std::string(DirectoryPart(table_name));
  family.directory = dir;
  std::string name(FileNamePart(table_name));
  // The table file as its folder spells it, which names its companions: on Windows
  // "INVENT.DB." opens INVENT.DB, whose index is INVENT.PX.
  if (!name.empty()) {
    std::string spelt(FileNamePart(TablePathAsSpelt(dir + name)));
    if (IsRegularFile(dir + spelt)) name = std::move(spelt);
  }
  const size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string lower_base = Lower(base);

  std::vector<std::string> entries;
  for (std::string& entry : platform::FolderEntries(dir)) {
    const std::string_view file(entry);
    const size_t file_dot = file.rfind('.');
    if (file_dot == std::string_view::npos) continue;
    if (Lower(file.substr(0, file_dot)) != lower_base) continue;
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end());

  // The name as given (a bare name is a .DB table). When no file has exactly that name, the one
  // file whose name differs from it only in letter case stands for it, as on the file system the
  // table came from; with several such files none is preferred and the name stays as given.
  family.table_file = dot != std::string::npos ? name : name + ".DB";
  if (!name.empty() && !IsRegularFile(family.PathOf(family.table_file))) {
    const std::string lower_name = Lower(family.table_file);
    const std::string* match = nullptr;
    int matches = 0;
    for (const std::string& file : entries) {
      if (Lower(file) != lower_name || !IsRegularFile(family.PathOf(file))) continue;
      match = &file;
      ++matches;
    }
    if (matches == 1) family.table_file = *match;
  }
  if (name.empty() || !IsRegularFile(family.PathOf(family.table_file))) {
    FailFile(kErrNoSuchTable, "Table", family.PathOf(family.table_file), "");
  }

  for (const std::string& file : entries) {
    if (file == family.table_file) continue;
    const std::string ext = Lower(std::string_view(file).substr(file.rfind('.') + 1));
    unsigned number = 0;
    if (ext == "px") {
      family.primary_index = file;
    } else if (ext == "mb") {
      family.blob_file = file;
    } else if (ext == "val") {
      family.validity_file = file;
    } else if (ext.size() >= 3 && ext[0] == 'x' && ext[1] == 'g' &&
               ParseDecimal(std::string_view(ext).substr(2), &number)) {
      family.secondary_indexes.push_back({file, true, number});
    } else if (ext.size() == 3 && ext[0] == 'x' &&
               ParseHex(std::string_view(ext).substr(1), &number)) {
      family.secondary_indexes.push_back({file, false, number});
    }
  }
  std::sort(family.secondary_indexes.begin(), family.secondary_indexes.end(),
            [](const IndexFileName& a, const IndexFileName& b) {
              if (a.composite != b.composite) return !a.composite;
              if (a.number != b.number) return a.number < b.number;
              return a.file_name < b.file_name;
            });
  return family;
}

}  // namespace corvell::engine
