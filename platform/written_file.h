// Files written: the export file's temporary file, its replacement of the earlier file, and the
// system's error codes as the I/O failure codes of the messages.
//
// POSIX: open(O_EXCL), flock, fsync, rename, the folder's fsync; errors are errno values.
// Windows: CreateFileW(CREATE_NEW), the open handle as the lock (a file that a live run holds
// cannot be opened exclusively), FlushFileBuffers, MoveFileExW(MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH); errors are GetLastError() values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/errors.h"

namespace corvell::platform {

// A system error code: errno on POSIX, GetLastError() on Windows; 0 for success.
using SystemError = int;

// The code of the I/O failure texts for a system error, so that a code and its text agree (see
// InOutErrorText): Linux errno values map as export/export_file.h describes, Windows error codes
// keep their own number but for those with a row of the same meaning (a full disk is 101).
int InOutCodeFor(SystemError error);
// The message of an I/O failure code ("File not found", ..., "I/O error <code>").
std::string InOutErrorText(int code);
EInOutError InOutErrorFrom(SystemError error);

// Kinds of errors the export file's logic tells apart.
bool IsMissing(SystemError error);       // the file or a folder on its way does not exist
bool IsAccessDenied(SystemError error);  // the system refuses it
bool IsNameTaken(SystemError error);     // a new file's name exists already
bool IsInUse(SystemError error);         // another program holds the file open (Windows)
// The error of a file the system refuses ("File access denied").
SystemError AccessDeniedError();

// What a path is before an export replaces it.
struct ExistingFile {
  bool exists = false;
  bool regular = false;
  bool read_only = false;  // no write permission bit at all / the read-only attribute
  uint32_t mode = 0;       // permission bits (POSIX)
  uint32_t owner = 0;      // user and group (POSIX)
  uint32_t group = 0;
};

// Looks at `path` (following links); a path that does not exist is no error.
SystemError LookAt(const std::string& path, ExistingFile* file);

// Follows `path` while it names a symbolic link; the result names no link (or nothing). Throws
// EInOutError. Windows: the path as it stands.
std::string ResolveLinks(const std::string& path);

// One file open for writing, closed with the object.
class WrittenFile {
 public:
  WrittenFile() = default;
  ~WrittenFile();
  WrittenFile(WrittenFile&& other) noexcept;
  WrittenFile& operator=(WrittenFile&& other) noexcept;
  WrittenFile(const WrittenFile&) = delete;
  WrittenFile& operator=(const WrittenFile&) = delete;

  // Creates the new file `path` (it must not exist), readable too when `readable`, with
  // permission bits `mode` less the umask (POSIX), and takes its lock: a file of this program
  // that a live run holds. IsNameTaken() when the name exists or the lock is taken elsewhere.
  SystemError CreateNew(const std::string& path, bool readable, unsigned mode);
  // Opens the existing `path` for writing without truncating it and without waiting (a FIFO
  // without a reader). Windows: other programs may go on reading it.
  SystemError OpenExisting(const std::string& path);

  bool IsOpen() const { return handle_ != -1; }
  // Writes all of `data`.
  SystemError Write(const char* data, size_t size);
  // Writes all of `data` at `offset`; *written counts the bytes that landed, also on failure.
  SystemError WriteAt(uint64_t offset, const char* data, size_t size, size_t* written);
  // Reads up to `size` bytes at `offset` into *got (0 at the end).
  SystemError ReadAt(uint64_t offset, char* data, size_t size, size_t* got);
  // Flushes the file to the disk; "not supported" is no failure.
  SystemError Sync();
  SystemError Truncate(uint64_t size);
  // Gives the new file the earlier file's owner (where allowed) and permission bits (POSIX).
  void TakeOwnerAndMode(const ExistingFile& earlier);
  // A second handle of the same open file, which keeps the lock when this one is closed.
  SystemError Duplicate(WrittenFile* copy) const;
  // Closes the file, reporting the write-back errors some file systems only detect there.
  SystemError Close();

 private:
  intptr_t handle_ = -1;  // a descriptor or a HANDLE
};

// Puts `from` in the place of `to`, replacing it (rename; MoveFileExW with write-through).
SystemError PutInPlace(const std::string& from, const std::string& to);
// Removes the file `path`.
SystemError RemoveFile(const std::string& path);
// Flushes the folder so that a rename in it survives a power cut (POSIX; a no-op on Windows,
// where MOVEFILE_WRITE_THROUGH does it). A folder that cannot be opened is no failure.
SystemError SyncFolder(const std::string& folder);
// Removes `path` when it is a regular file that no live run holds (locked or open). Nothing here
// fails.
void RemoveIfUnheld(const std::string& path);
// Fills `data` with random bytes; false when the system has none to give.
bool RandomBytes(uint8_t* data, size_t size);
// A number of this process, for names when there are no random bytes.
unsigned ProcessNumber();

}  // namespace corvell::platform
