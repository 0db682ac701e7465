// One open file of a table's family (table, index or BLOB file), read at offsets.
//
// The file is owned and closed with the object. Every failure names the file: its
// role ("Table", "Index", "BLOB file") and its path.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_access.h"

namespace corvell::engine {

enum class LockKind { kNone, kShared, kExclusive };

class ParadoxFile {
 public:
  // Opens `path` for reading; `writable` asks for read-write access (kErrTableReadOnly when the
  // file cannot be opened so), `lock` takes a lock on the whole file (kErrTableBusy when it is held
  // elsewhere, also by another open in this process). `missing_code` is raised when the file
  // does not exist.
  ParadoxFile(std::string path, std::string role, bool writable, LockKind lock,
              uint16_t missing_code);
  ~ParadoxFile();
  ParadoxFile(ParadoxFile&& other) noexcept;
  ParadoxFile& operator=(ParadoxFile&&) = delete;
  ParadoxFile(const ParadoxFile&) = delete;
  ParadoxFile& operator=(const ParadoxFile&) = delete;

  const std::string& Path() const { return path_; }
  uint64_t Size() const { return size_; }

  // Reads as many of the bytes at `offset` as the file holds, up to out.size(); returns the
  // count. Fails only when the operating system fails the read.
  size_t ReadUpTo(uint64_t offset, std::span<uint8_t> out) const;
  // Reads exactly out.size() bytes at `offset`; a file that ends earlier is `code` with `what`.
  void ReadExact(uint64_t offset, std::span<uint8_t> out, uint16_t code,
                 std::string_view what) const;

  // Raises engine error `code` naming this file and `what` is wrong.
  [[noreturn]] void Fail(uint16_t code, std::string_view what) const;

 private:
  std::string path_;
  std::string role_;
  platform::RandomAccessFile file_;
  uint64_t size_ = 0;
};

// Raises engine error `code` with the lines "<role>: <path>" and `what`.
[[noreturn]] void FailFile(uint16_t code, std::string_view role, std::string_view path,
                           std::string_view what);

}  // namespace corvell::engine
