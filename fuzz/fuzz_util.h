// Helpers shared by the fuzz targets: a private work directory, the table files of an input and
// a full walk of a cursor.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "engine/engine.h"

namespace corvell::fuzz {

// Bounds the work one input can cause: a valid-looking table may still hold many records.
inline constexpr size_t kMaxRecords = 4096;
inline constexpr size_t kFieldBuffer = 64 * 1024;

// A new directory of this process's own in the temporary folder, removed when the process
// exits normally.
inline std::string MakeProcessDir(const char* stem) {
  std::string pattern = (std::filesystem::temp_directory_path() / stem).string() + "-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  static std::vector<std::string> made;
  if (made.empty()) {
    std::atexit([] {
      std::error_code ignored;
      for (const std::string& dir : made) std::filesystem::remove_all(dir, ignored);
    });
  }
  made.push_back(pattern);
  return pattern;
}

// The directory of the input's files, made on first use, emptied by ClearWorkDir.
inline const std::string& WorkDir() {
  static const std::string dir = MakeProcessDir("corvell-fuzz");
  return dir;
}

// Removes the files of a directory.
inline void ClearDir(const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    std::filesystem::remove(entry.path());
  }
}

inline void ClearWorkDir() { ClearDir(WorkDir()); }

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

inline void Report(const corvell::Error& e) {
  if (std::getenv("CORVELL_FUZZ_VERBOSE")) std::fprintf(stderr, "%s\n", e.what());
}

// Reads every field of every record (blobs whole, strings also converted); a failed field read
// is an answer too, and the walk goes on with the next field.
inline void WalkCursor(engine::Cursor& cursor) {
  const engine::TableInfo& info = cursor.Info();
  (void)cursor.RecordCount();
  std::vector<uint8_t> buffer(kFieldBuffer);
  std::vector<uint8_t> blob;
  cursor.SetToBegin();
  for (size_t record = 0; record < kMaxRecords && cursor.Next(); ++record) {
    for (size_t i = 0; i < info.fields.size(); ++i) {
      try {
        size_t delivered = 0;
        cursor.ReadField(i, buffer, &delivered);
        if (delivered > buffer.size()) std::abort();  // never more than the capacity
        if (info.fields[i].logical_type == engine::LogicalType::kBlob) cursor.ReadBlob(i, blob);
        if (info.fields[i].logical_type == engine::LogicalType::kString) {
          size_t end = 0;
          while (end < delivered && buffer[end] != 0) ++end;
          (void)cursor.ToAnsi(std::string_view(reinterpret_cast<const char*>(buffer.data()), end));
        }
      } catch (const corvell::Error& e) {
        Report(e);
      }
    }
  }
}

// Reads a u32 little-endian length from the input, or returns false when fewer than 4 bytes
// are left.
inline bool TakeLength(const uint8_t*& data, size_t& size, size_t& length) {
  if (size < 4) return false;
  length = static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8) |
           (static_cast<size_t>(data[2]) << 16) | (static_cast<size_t>(data[3]) << 24);
  data += 4;
  size -= 4;
  return true;
}

// Writes the table files of an input into `dir`: a u32 little-endian length N and N bytes of the
// table file (FUZZ.DB), then any number of companions, each a u8 length L, L bytes of its
// extension (letters and digits, at most 3, e.g. "MB", "PX", "X02", "XG0"), a u32 length M and
// M bytes of content. Parsing stops at the first part that does not fit; a companion with a bad
// extension is skipped. False when not even the table fits.
inline bool WriteTableAndCompanions(const uint8_t* data, size_t size, const std::string& dir) {
  size_t table_size = 0;
  if (!TakeLength(data, size, table_size) || table_size > size) return false;
  WriteFile(dir + "/FUZZ.DB", data, table_size);
  data += table_size;
  size -= table_size;
  while (size > 0) {
    const size_t ext_size = data[0];
    if (ext_size + 1 > size) break;
    const uint8_t* ext = data + 1;
    data += 1 + ext_size;
    size -= 1 + ext_size;
    size_t part_size = 0;
    if (!TakeLength(data, size, part_size) || part_size > size) break;
    bool valid = ext_size > 0 && ext_size <= 3;
    for (size_t i = 0; i < ext_size; ++i) valid = valid && std::isalnum(ext[i]);
    if (valid) {
      const std::string name(reinterpret_cast<const char*>(ext), ext_size);
      WriteFile(dir + "/FUZZ." + name, data, part_size);
    }
    data += part_size;
    size -= part_size;
  }
  return true;
}

}  // namespace corvell::fuzz
