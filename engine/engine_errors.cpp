#include "engine/engine_errors.h"

#include <cstdio>

#include "base/errors.h"

namespace corvell::engine {
namespace {

struct ErrorText {
  uint16_t code;
  std::string_view text;
};

constexpr ErrorText kErrorTexts[] = {
    {kErrBeginOfTable, "At beginning of table."},
    {kErrEndOfTable, "At end of table."},
    {kErrBlobFileMissing, "The BLOB file of the table is missing."},
    {kErrCorruptHeader, "Corrupt table or index header."},
    {kErrCorruptBlock, "Corrupt data block."},
    {kErrCorruptBlob, "Corrupt BLOB file or BLOB value."},
    {kErrCorruptIndex, "Corrupt index."},
    {kErrCorruptValidity, "Corrupt validity check file."},
    {kErrReadFailed, "Read failure."},
    {kErrNoMemory, "Insufficient memory for this operation."},
    {kErrDirectoryNotFound, "Directory not found."},
    {kErrNoSuchIndex, "Index does not exist."},
    {kErrNoSuchTable, "Table does not exist."},
    {kErrTableBusy, "Table is busy."},
    {kErrInsufficientRights, "Insufficient table rights: password required."},
    {kErrAccessDenied, "Permission denied."},
    {kErrTableReadOnly, "Table is read only."},
    {kErrNotSupported, "Not supported by this engine."},
    {kErrDriverNotAvailable, "Driver not available."},
};

bool IsBlankOrControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7F;
}

std::string Trimmed(std::string_view line) {
  size_t begin = 0;
  size_t end = line.size();
  while (begin < end && IsBlankOrControl(line[begin])) ++begin;
  while (end > begin && IsBlankOrControl(line[end - 1])) --end;
  return std::string(line.substr(begin, end - begin));
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void AddLine(std::vector<std::string>& lines, std::string_view text) {
  std::string line = Trimmed(text);
  if (line.empty()) return;
  for (const std::string& earlier : lines) {
    if (EqualIgnoringCase(earlier, line)) return;
  }
  lines.push_back(std::move(line));
}

}  // namespace

std::string_view EngineErrorText(uint16_t code) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  return {};
}

void ThrowEngineError(uint16_t code, const std::vector<std::string>& details) {
  std::vector<std::string> lines;
  AddLine(lines, EngineErrorText(code));
  std::vector<TDBError> entries;
  for (const std::string& detail : details) {
    AddLine(lines, EngineErrorText(code));
    AddLine(lines, detail);
    entries.push_back(TDBError{code, 0, detail});
  }
  if (entries.empty()) entries.push_back(TDBError{code, 0, std::string()});

  std::string message;
  if (lines.empty()) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "BDE error $%.4X", static_cast<unsigned>(code));
    message = buffer;
  } else {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) message += "\r\n";
      message += lines[i];
    }
  }
  throw EDBEngineError(std::move(message), std::move(entries));
}

}  // namespace corvell::engine
