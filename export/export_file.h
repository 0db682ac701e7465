// The export file writer, its I/O failures and its value quoting.
//
// ExportFile writes through a 64 KiB buffer into a temporary file created beside the export file
// (".NAME.tmpXXXXXX", O_EXCL, mode 0666 less the umask, or the permission bits of the file it
// replaces) and renames it over the export file in Commit, after the last byte has been written
// and the file closed.
// Until then the temporary file's path is known to the signal clean-up (temp_file_cleanup.h), and
// destroying an ExportFile that was not committed closes and removes it: a failed run leaves an
// earlier export file untouched.
//
// Special cases:
//   - an export name that is a symbolic link is written through to the link's target (the
//     temporary file goes beside the target);
//   - an existing export file that cannot be written fails at once with "File access denied";
//   - where the directory refuses the temporary file but the existing export file can be
//     written, and where the target is not a regular file (a device, a FIFO), the file is
//     written in place: truncated and written over, as a plain create would.
//
// Every failure is an EInOutError from InOutErrorFromErrno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace corvell {

// The code of the I/O failure texts for a Linux errno value: ENOENT, ENOTDIR -> 2; ENAMETOOLONG,
// EINVAL, EISDIR -> 3; EMFILE, ENFILE -> 4; EACCES, EPERM, EROFS -> 5; ENOSPC, EDQUOT -> 101.
// 0 for every other value.
int InOutCodeForErrno(int error_number);

// The message of an I/O failure code: 2 "File not found", 3 "Invalid filename", 4 "Too many
// open files", 5 "File access denied", 100 "Read beyond end of file", 101 "Disk full",
// 106 "Invalid numeric input", any other "I/O error <code>".
std::string InOutErrorText(int code);

// The failure for an errno value: a mapped value gives its code and text, any other value gives
// "I/O error <errno>" with the errno as its code.
EInOutError InOutErrorFromErrno(int error_number);

// Whether a value must be written in double quotes: it contains a comma, CR or LF, or begins
// with a double quote.
bool NeedsQuotes(std::string_view value);

// Appends `value` to `out` as a comma-separated value: unchanged, or quoted with inner double
// quotes doubled when NeedsQuotes says so.
void AppendQuoted(std::string& out, std::string_view value);

class ExportFile {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;

  // Creates the file that will become `path` (see above). Throws EInOutError.
  explicit ExportFile(const std::string& path);
  ~ExportFile();
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;

  // Bytes as they stand.
  void Append(std::string_view bytes) {
    if (bytes.size() > kBufferSize - used_) FlushFor(bytes.size());
    if (bytes.size() > kBufferSize) return WriteAll(bytes.data(), bytes.size());
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  void Append(char byte) {
    if (used_ == kBufferSize) FlushFor(1);
    buffer_[used_++] = byte;
  }
  // A value, quoted when NeedsQuotes says so.
  void AppendValue(std::string_view value) {
    if (NeedsQuotes(value)) return AppendQuotedSlow(value);
    Append(value);
  }
  // Room for `size` bytes (at most kBufferSize) at the end of the buffer; Commit them with
  // Advance.
  char* Reserve(size_t size) {
    if (size > kBufferSize - used_) FlushFor(size);
    return buffer_.get() + used_;
  }
  void Advance(size_t size) { used_ += size; }

  // Writes what the buffer holds, closes the file and puts it in place. Throws EInOutError; the
  // temporary file is then removed by the destructor.
  void Commit();

  // The file that Commit puts in place (the symbolic link's target where the name is one).
  const std::string& TargetPath() const { return target_path_; }
  // True when the file is written in place rather than through a temporary file.
  bool InPlace() const { return in_place_; }

 private:
  void FlushFor(size_t size);
  void Flush();
  void WriteAll(const char* data, size_t size);
  void AppendQuotedSlow(std::string_view value);
  void Discard() noexcept;

  std::string target_path_;
  std::string temp_path_;  // empty when written in place
  int fd_ = -1;
  bool in_place_ = false;
  bool committed_ = false;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
};

}  // namespace corvell
