// The export file writer, its I/O failures and its value quoting.
//
// ExportFile writes through a 64 KiB buffer into a temporary file created beside the export file
// (".NAME.tmpXXXXXX", O_EXCL, the table file's permission bits less the umask, or those of the
// file it replaces less what the table file lacks) and holds an flock lock on it while it
// lives. Commit writes the rest of the buffer, flushes the file to the disk (fsync), closes it,
// renames it over the export file and flushes the folder, so that the new name survives a power
// cut too.
// Until then the temporary file's path is known to the signal clean-up (temp_file_cleanup.h), and
// destroying an ExportFile that was not committed closes and removes it: a failed run leaves an
// earlier export file untouched. Each new ExportFile first removes the temporary files of the
// same export name that runs ended by SIGKILL or a power cut left behind (those nobody holds
// locked), beside the export file and in the user's temporary folder.
//
// Where the export may write is decided by replace_target.h: a symbolic link at the export name
// is followed only where the kernel would follow it in a shared sticky folder (the temporary
// file then goes beside the link's target); a FIFO, a device, a socket or a folder is refused,
// and so is another user's file in a sticky folder; the new file takes the earlier file's
// permission bits, never another owner.
//
// Special cases:
//   - an existing export file that cannot be written, or that has no write permission bit at all
//     (read-only for every user, root included), fails at once with "File access denied";
//   - where the folder refuses the temporary file (EACCES, EPERM) but the existing export file
//     can be written, the temporary file goes to the user's temporary folder ($TMPDIR where it
//     is a folder, else /tmp; mode 0600) instead, and Commit copies it over the export file,
//     whose owner and permission bits stay as they were (less those the table file lacks). The
//     copy holds an flock lock on the export file (a second run's copy waits for it, and fails
//     as busy after 30 seconds), and reserves the new size before it overwrites a byte: a full
//     disk fails there with the earlier export file as it was. A failure after that (an I/O error, a disk full on a file
//     system that cannot reserve) leaves the export file incomplete, and the complete export is
//     then kept in "<temporary folder>/NAME.complete-<identity>-XXXXXX" (the identity: the export
//     file's inode), which the failure's message names. Once a later run has made that export
//     file complete (by a copy or a rename), it removes such copies of it that no live run
//     holds. Any other failure to
//     create the temporary file (a full disk, say) stops the run.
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
#include "export/replace_target.h"

namespace corvell {

// The code of the I/O failure texts for a Linux errno value, so that a code and its text always
// agree:
//   - values with a row of the same meaning take its code: ENOENT, ENOTDIR -> 2;
//     ENAMETOOLONG, EINVAL -> 3; EMFILE, ENFILE -> 4; EACCES, EPERM, EROFS, EISDIR (an export
//     name that is a folder) -> 5; ENOSPC, EDQUOT -> 101;
//   - values whose own number is a code of the table with another meaning take the Windows code
//     of their meaning: ESRCH (3) -> 1168, EINTR (4) -> 10004, EIO (5) -> 1117,
//     ENETDOWN (100) -> 10050, ENETUNREACH (101) -> 10051, EISCONN (106) -> 10056;
//   - every other value keeps its own number ("I/O error 28"-style texts never collide with a
//     row: Linux errno values stay below 1000).
int InOutCodeForErrno(int error_number);

// The message of an I/O failure code: 2 "File not found", 3 "Invalid filename", 4 "Too many
// open files", 5 "File access denied", 100 "Read beyond end of file", 101 "Disk full",
// 106 "Invalid numeric input", any other "I/O error <code>".
std::string InOutErrorText(int code);

// The failure for an errno value: the code of InOutCodeForErrno and its text (EFBIG: "Disk full
// (the file size limit is reached)").
EInOutError InOutErrorFromErrno(int error_number);

// The system's own words for a code whose text is "I/O error <code>" ("Input/output error" for
// 1117), or "" for a code with a text of its own.
std::string SystemWordsForInOutCode(int code);
// The failure's message with the system's words after its "I/O error <code>" ("I/O error 1117
// (Input/output error): ..."); other messages as they are. The command line prints this; the
// desktop program keeps its texts.
std::string MessageWithSystemWords(const EInOutError& failure);

// Whether a value must be written in double quotes: it contains a comma, CR or LF, or begins
// with a double quote.
bool NeedsQuotes(std::string_view value);

// Appends `value` to `out` as a comma-separated value: unchanged, or quoted with inner double
// quotes doubled when NeedsQuotes says so.
void AppendQuoted(std::string& out, std::string_view value);

// The permission bits of the table file at `chosen_path` (NAME.DB for a bare NAME): an export
// of it is readable by no one who cannot read the table. 0666 when there are none.
unsigned TablePermissionBits(const std::string& chosen_path);

class ExportFile {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;

  // Creates the file that will become `path` (see above), with no more permission bits than
  // `table_mode` (TablePermissionBits): a new file gets them less the umask, a replaced one keeps
  // its own bits less those the table lacks. Throws EInOutError.
  explicit ExportFile(const std::string& path, unsigned table_mode = 0666);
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

  // Writes what the buffer holds, flushes the file to the disk, closes it and puts it in place.
  // Throws EInOutError. A failure before the file is in place leaves the earlier export file as
  // it was (the destructor removes the temporary file); a failed flush of the folder after the
  // rename says that the export file is complete; a failure half way through the copy from the
  // temporary folder says that the export file is incomplete and names the complete copy kept.
  void Commit();

  // The file that Commit puts in place (the symbolic link's target where the name is one).
  const std::string& TargetPath() const { return target_.path; }

 private:
  void CreateTemp();
  void FlushFor(size_t size);
  void Flush();
  void WriteAll(const char* data, size_t size);
  void AppendQuotedSlow(std::string_view value);
  void RenameIntoPlace();
  void CopyIntoPlace();
  // The earlier file's permission bits less those the table lacks.
  platform::ExistingFile NarrowedEarlier() const;
  // "NAME.complete-<identity>-": the kept copies of the export file this one replaces.
  std::string KeptCopyPrefix() const;
  // Removes those copies from `temp_folder` (ending in the path delimiter) that no run holds.
  void RemoveOutdatedCopies(const std::string& temp_folder) const;

  ReplaceTarget target_;
  unsigned table_mode_;
  LockedTempFile temp_;  // removed with this object unless Commit put it in place
  bool in_temp_folder_ = false;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
};

}  // namespace corvell
