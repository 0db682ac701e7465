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
// The failure for a system error: the code of InOutCodeFor and its text ("Disk full (the file
// size limit is reached)" for EFBIG).
EInOutError InOutErrorFrom(SystemError error);
// The system's own words for an I/O failure code that has no text of its own ("I/O error 28"
// -> "No space left on device"); "" when there are none.
std::string SystemWordsFor(int code);
// The system's own words for a system error ("Permission denied").
std::string SystemErrorText(SystemError error);

// Kinds of errors the export file's logic tells apart.
bool IsMissing(SystemError error);        // the file or a folder on its way does not exist
bool IsAccessDenied(SystemError error);   // the system refuses it
bool IsNameTaken(SystemError error);      // a new file's name exists already
bool IsInUse(SystemError error);          // another program holds the file open (Windows)
bool IsBusy(SystemError error);           // a lock that another run kept (LockExclusive)
bool IsFileSizeLimit(SystemError error);  // the process's file size limit (ulimit -f; POSIX)
// The error of a file the system refuses ("File access denied").
SystemError AccessDeniedError();

// What the file an export replaces is.
struct ExistingFile {
  bool read_only = false;  // no write permission bit at all / the read-only attribute
  uint32_t mode = 0;       // permission bits (POSIX)
  uint32_t owner = 0;      // user and group (POSIX)
  uint32_t group = 0;
  uint64_t device = 0;  // its identity, to tell it from a file put in its place later
  uint64_t inode = 0;
};

// Where an export may write. Exports go to the current folder by default, and that may be a
// shared one (/tmp) or a folder of another user (the desktop program writes beside the table).
// On POSIX:
//   - a symbolic link at the export name is followed only when it is the runner's own (or
//     root's), and only to a file whose folder is the runner's (or root's): the temporary file
//     is made beside the file written, never in a folder of another user. Any other link is
//     refused with a message that names it and its owner;
//   - a symbolic link among the folders of the name is followed only when it is the runner's
//     (or root's), or lies in a folder that only they may write (CheckFolderLinks);
//   - the file named (after the links) is a regular file or nothing: a FIFO, a device, a socket
//     or a folder is refused before anything is opened;
//   - an existing file in a sticky folder that other users may write, owned by neither the
//     runner nor the folder's owner, is not replaced (the kernel refuses O_CREAT on it).
// The decision is made with lstat of each name and stat of its folder; every later open of the
// target (OpenTarget) is made with O_NOFOLLOW|O_NONBLOCK and checked again with fstat, so that a
// name swapped after the check is refused, not followed.
// Windows: the name as it stands; a folder or a device is refused.
struct ReplaceTarget {
  std::string path;  // the file to replace: the name with its allowed links followed
  bool exists = false;
  ExistingFile existing;  // when it exists
};

// Applies the rules above to `name`. Throws EInOutError: "File access denied: ..." for a link or
// a file that the rules refuse and for a file that is not a regular file; the system's failure
// otherwise.
ReplaceTarget ResolveReplaceTarget(const std::string& name);

// Walks the folders of `folder` ("" or "." the current one) and throws EInOutError "File access
// denied: X is a symbolic link of another user (...); it is not followed" for a link among them
// that belongs to neither the runner nor root and lies in a folder that other users may write
// (group- or world-writable, or another user's). The walk ends at the first name that does not
// exist (the run makes the rest inside what was checked) or is no folder (the open that follows
// says so). Windows: nothing to check.
void CheckFolderLinks(const std::string& folder);

// Throws EInOutError "File access denied: PATH is ..., not a file of this user's own;
// <consequence>" unless `path` is absent or a regular file of the runner with a single link
// (the files a database library opens beside a database by name). Windows: nothing to check.
void CheckCompanionFile(const std::string& path, const std::string& consequence);

// `path` with the links of its folder resolved, for a library that refuses any link on the way
// (SQLite's no-follow open); `path` itself when its folder holds no link or cannot be resolved.
std::string WithRealFolder(const std::string& path);

// "another user (nobody, uid 65534)" when `path` exists and is not the runner's own; "" else.
std::string ForeignOwnerOf(const std::string& path);

// The user's temporary folder, ending in the path delimiter: $TMPDIR where it names a folder,
// else /tmp (GetTempPathW on Windows).
std::string TempFolder();

// One file open for writing, closed with the object.
class WrittenFile {
 public:
  WrittenFile() = default;
  ~WrittenFile();
  WrittenFile(WrittenFile&& other) noexcept;
  WrittenFile& operator=(WrittenFile&& other) noexcept;
  WrittenFile(const WrittenFile&) = delete;
  WrittenFile& operator=(const WrittenFile&) = delete;

  // Creates the new file `path` (it must not exist and is no link), readable too when
  // `readable`, with permission bits `mode` less the umask (POSIX), and takes its lock: a file of
  // this program that a live run holds. IsNameTaken() when the name exists, the lock is taken
  // elsewhere or the name no longer leads to the file made. `reopened`: a library (SQLite) opens
  // the file again while this handle holds it (Windows then shares writing with it).
  SystemError CreateNew(const std::string& path, bool readable, unsigned mode,
                        bool reopened = false);
  // Opens the existing target for writing (and reading when `readable`) without truncating it
  // and without following a link, and checks that it is still the file ResolveReplaceTarget saw.
  // Windows: other programs may go on reading it; one that holds it open for writing makes this
  // fail with a message that says so. Throws EInOutError.
  void OpenTarget(const ReplaceTarget& target, bool readable);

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
  // The file's size in *size.
  SystemError Size(uint64_t* size) const;
  // Reserves the blocks that the file needs to grow from `old_size` to `new_size` without
  // changing its size where the file system can; where it cannot reserve at all, the new part is
  // written with zeros, and cut off again when that fails. On failure the file is as it was.
  SystemError Reserve(uint64_t old_size, uint64_t new_size);
  // Takes the file's exclusive lock (flock; LockFileEx), waiting up to `wait_ms` while another
  // run holds it: IsBusy() after that.
  SystemError LockExclusive(int wait_ms);
  // Gives the new file the permission bits of the file it replaces, and its group where that
  // file is the runner's own: never another owner (POSIX; on Windows the folder's rules).
  void TakeEarlierMode(const ExistingFile& earlier);
  // A second handle of the same open file, which keeps the lock when this one is closed.
  SystemError Duplicate(WrittenFile* copy) const;
  // Closes the file, reporting the write-back errors some file systems only detect there.
  SystemError Close();

 private:
  intptr_t handle_ = -1;  // a descriptor or a HANDLE
};

// Puts `from` in the place of `to`, replacing it (rename, again when a signal interrupts it;
// MoveFileExW with write-through).
SystemError PutInPlace(const std::string& from, const std::string& to);
// Removes the file `path`.
SystemError RemoveFile(const std::string& path);
// Flushes the folder of `path` so that a rename into it survives a power cut (POSIX; a no-op on
// Windows, where MOVEFILE_WRITE_THROUGH does it). A folder that cannot be opened, or whose file
// system cannot flush folders, is no failure.
SystemError SyncFolderOf(const std::string& path);
// Removes `path` when it is a regular file that no live run holds (locked or open). Nothing here
// fails.
void RemoveIfUnheld(const std::string& path);
// Fills `data` with random bytes; false when the system has none to give.
bool RandomBytes(uint8_t* data, size_t size);
// A number of this process, for names when there are no random bytes.
unsigned ProcessNumber();

}  // namespace corvell::platform
