// Helpers shared by the fuzz targets: a private work directory and a full walk of a cursor.
#pragma once

#include <stdlib.h>
#include <unistd.h>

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

// A directory of this process's own, made on first use, emptied by ClearWorkDir.
inline const std::string& WorkDir() {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvell-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    return pattern;
  }();
  return dir;
}

inline void ClearWorkDir() {
  for (const auto& entry : std::filesystem::directory_iterator(WorkDir())) {
    std::filesystem::remove(entry.path());
  }
}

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

}  // namespace corvell::fuzz
