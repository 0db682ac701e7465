// Helpers shared by the engine's tests: decoded views of raw field reads and temporary copies
// of test tables.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace corvell::engine::testing {

inline std::string TablesDir() { return std::string(CORVELL_TEST_DATA) + "/tables"; }

// A raw field read of the current record as text: "" for blank, numbers in decimal, strings
// as their bytes, BCD and bytes in hexadecimal, blobs as "blob:<length>".
inline std::string FieldText(const Cursor& cursor, size_t index) {
  const FieldDesc& field = cursor.Info().fields[index];
  if (field.logical_type == LogicalType::kBlob) {
    std::vector<uint8_t> content;
    if (!cursor.ReadBlob(index, content)) return "";
    return "blob:" + std::to_string(content.size());
  }
  uint8_t buffer[300];
  std::memset(buffer, 0xEE, sizeof buffer);
  size_t delivered = 0;
  if (!cursor.ReadField(index, buffer, &delivered)) return "";
  char text[64];
  switch (field.logical_type) {
    case LogicalType::kString:
      return std::string(reinterpret_cast<const char*>(buffer));
    case LogicalType::kInt16:
    case LogicalType::kBool: {
      int16_t v;
      std::memcpy(&v, buffer, 2);
      return std::to_string(v);
    }
    case LogicalType::kInt32:
    case LogicalType::kDate:
    case LogicalType::kTime: {
      int32_t v;
      std::memcpy(&v, buffer, 4);
      return std::to_string(v);
    }
    case LogicalType::kFloat:
    case LogicalType::kTimestamp: {
      double v;
      std::memcpy(&v, buffer, 8);
      std::snprintf(text, sizeof text, "%.17g", v);
      return text;
    }
    default: {
      std::string hex;
      for (size_t i = 0; i < delivered; ++i) {
        std::snprintf(text, sizeof text, "%02x", buffer[i]);
        hex += text;
      }
      return hex;
    }
  }
}

// Every record of a table (in the cursor's order) with every field as FieldText.
inline std::vector<std::vector<std::string>> WalkAll(Cursor& cursor) {
  std::vector<std::vector<std::string>> rows;
  cursor.SetToBegin();
  while (cursor.Next()) {
    std::vector<std::string> row;
    for (size_t i = 0; i < cursor.Info().fields.size(); ++i) row.push_back(FieldText(cursor, i));
    rows.push_back(std::move(row));
  }
  return rows;
}

inline std::vector<std::string> Column(const std::vector<std::vector<std::string>>& rows,
                                       size_t field) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row[field]);
  return out;
}

// A fresh temporary directory, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/corvell-eng-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) std::abort();
    path_ = buffer.data();
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

  // Copies tests/data/tables/<sub>/<name> here, writable.
  std::string Copy(const std::string& sub, const std::string& name,
                   const std::string& as = "") const {
    const std::string target = path_ + "/" + (as.empty() ? name : as);
    std::filesystem::copy_file(TablesDir() + "/" + sub + "/" + name, target,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(target, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    return target;
  }

 private:
  std::string path_;
};

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace corvell::engine::testing
