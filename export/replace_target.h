// Where an export may write, and the locked temporary file that replaces it; shared by the text
// exports and the SQLite database.
//
// Exports go to the current folder by default, and that may be a shared one (/tmp). The rules
// are the kernel's own protections for sticky folders (fs.protected_symlinks,
// fs.protected_regular), applied here whether the machine has them switched on or not:
//   - a symbolic link at the export name is followed only where the kernel follows one: the
//     link belongs to the runner, or its folder is not sticky and world-writable, or the link's
//     owner owns that folder. Any other link is refused with a message that names it;
//   - the file named (after the links) is a regular file or nothing: a FIFO, a device, a socket
//     or a folder is refused before anything is opened;
//   - an existing file in a sticky folder that other users may write, owned by neither the
//     runner nor the folder's owner, is not replaced (the kernel refuses O_CREAT on it);
//   - the replacement takes the earlier file's permission bits, and its group only where the
//     earlier file is the runner's own: never another owner.
// The decision is made with lstat of each name and stat of its folder; every later open of the
// target is made with O_NOFOLLOW|O_NONBLOCK and checked again with fstat, so that a name
// swapped after the check is refused, not followed.
//
// The temporary files (".NAME.tmpXXXXXX", temp_file_cleanup.h) are made with O_EXCL, held with
// an flock lock for their whole life, known to the signal clean-up, and removed by their owner
// when not put in place; leftovers of runs that are gone are removed before a new one is made.
//
// System calls that a signal may interrupt (open, fsync, rename, flock) are retried on EINTR.
// Every failure is an EInOutError.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace corvell {

struct ReplaceTarget {
  std::string path;  // the file to replace: the name with its allowed links followed
  bool exists = false;
  struct stat existing {};  // lstat of `path` when it exists
};

// Applies the rules above to `name`. Throws EInOutError: "File access denied: ..." for a link or
// a file that the rules refuse and for a file that is not a regular file, the failure of lstat
// or stat otherwise.
ReplaceTarget ResolveReplaceTarget(const std::string& name);

// Opens the existing target without truncating it and without following a link, and checks
// with fstat that it is still the regular file ResolveReplaceTarget saw. `access` is O_RDONLY,
// O_WRONLY or O_RDWR. Returns the descriptor; throws EInOutError.
int OpenReplaceTarget(const ReplaceTarget& target, int access);

// Gives the file open on `fd` the permission bits of the file it replaces, and its group where
// that file is the runner's own.
void TakeEarlierMode(int fd, const struct stat& earlier);

// The user's temporary folder, ending in "/": $TMPDIR where it names a folder, else /tmp.
std::string TempFolder();

// The *_nointr calls: the call again while it fails with EINTR.
int OpenNoIntr(const char* path, int flags, mode_t mode = 0);
int FsyncNoIntr(int fd);  // also "not supported" (EINVAL, EOPNOTSUPP) counts as done
int RenameNoIntr(const char* from, const char* to);

// Flushes the folder of `path` after a rename into it; a folder that cannot be opened or cannot
// be flushed by its file system (EINVAL) counts as flushed. Returns 0, or an errno value.
int FlushFolderOf(const std::string& path);

class LockedTempFile {
 public:
  LockedTempFile() = default;
  ~LockedTempFile() { Remove(); }
  LockedTempFile(const LockedTempFile&) = delete;
  LockedTempFile& operator=(const LockedTempFile&) = delete;

  // Removes the unlocked leftovers for `export_name` in `folder` ("" the current folder, else
  // ending in "/"), then creates a new temporary file there with `access` (O_WRONLY or O_RDWR)
  // and `mode`, locks and registers it. Returns false with errno set when it cannot be made.
  bool Create(const std::string& folder, std::string_view export_name, int access, mode_t mode);

  bool Exists() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  int Descriptor() const { return fd_; }

  // Closes the descriptor (the lock stays with a duplicate until the file is renamed). Returns
  // 0, or the errno value of a failed close (write-back errors that NFS reports only then).
  int CloseDescriptor();

  // Renames the file over `target` with the clean-up signals held back, so that a signal ends
  // the run either before (the file is removed) or after (the file is in place). Returns 0 or
  // the errno value; after success the file is no longer this object's to remove.
  int RenameOver(const std::string& target);

  // Gives the file up: from now on nothing removes it (a copy kept after a failure).
  void Release();

  // Closes and removes the file when it was not put in place. Never fails.
  void Remove() noexcept;

 private:
  std::string path_;
  int fd_ = -1;
  int lock_fd_ = -1;  // a duplicate of fd_ that keeps the lock until the rename
};

}  // namespace corvell
