#include "platform/written_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/paths.h"

namespace corvell::platform {
namespace {

struct ErrnoCode {
  int error_number;
  int code;
};

// Linux errno values and the codes of the I/O failure texts they stand for. Every value that is
// not listed keeps its own number.
constexpr ErrnoCode kErrnoCodes[] = {
    {ENOENT, 2},        // no such file or directory
    {ENOTDIR, 2},       // a part of the path is no directory
    {ENAMETOOLONG, 3},  // a name that cannot be a file
    {EINVAL, 3},        // a name the file system cannot hold
    {EMFILE, 4},        // too many open files
    {ENFILE, 4},        // too many open files in the system
    {EACCES, 5},        // permission denied
    {EPERM, 5},         // operation not permitted
    {EROFS, 5},         // read-only file system
    {EISDIR, 5},        // the name is a folder
    {ENOSPC, 101},      // no space left
    {EDQUOT, 101},      // quota exceeded
    {EFBIG, 101},       // the file size limit (ulimit -f) is reached
    // Numbers that are codes of the table with another meaning: the Windows codes of theirs.
    {ESRCH, 1168},         // ERROR_NOT_FOUND
    {EINTR, 10004},        // WSAEINTR
    {EIO, 1117},           // ERROR_IO_DEVICE
    {ENETDOWN, 10050},     // WSAENETDOWN
    {ENETUNREACH, 10051},  // WSAENETUNREACH
    {EISCONN, 10056},      // WSAEISCONN
};

constexpr int kMaxSymbolicLinks = 40;
constexpr int kLockPollMs = 20;

int Fd(intptr_t handle) { return static_cast<int>(handle); }

// Writes all `size` bytes at `*offset` (pwrite), or at the file position when `offset` is null
// (write), again after an interruption; *done counts what was written.
SystemError WriteAll(int fd, const uint64_t* offset, const char* data, size_t size, size_t* done) {
  *done = 0;
  while (size > 0) {
    const ssize_t written = offset != nullptr
                                ? pwrite(fd, data, size, static_cast<off_t>(*offset + *done))
                                : write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    data += written;
    size -= static_cast<size_t>(written);
    *done += static_cast<size_t>(written);
  }
  return 0;
}

// The calls again while a signal interrupts them.
int OpenNoIntr(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int FlockNoIntr(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

// fsync, where "not supported" (EINVAL, EOPNOTSUPP) is no failure.
int SyncDescriptor(int fd) {
  for (;;) {
    if (fsync(fd) == 0 || errno == EINVAL || errno == EOPNOTSUPP) return 0;
    if (errno != EINTR) return errno;
  }
}

[[noreturn]] void ThrowErrno(int error_number) { throw InOutErrorFrom(error_number); }

// "File access denied: <why>".
[[noreturn]] void ThrowRefused(const std::string& why) {
  throw EInOutError(InOutCodeFor(EACCES), InOutErrorText(InOutCodeFor(EACCES)) + ": " + why);
}

// The folder part of `path` with its trailing "/", or "." for a bare name.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

struct stat FolderStat(const std::string& path) {
  struct stat folder {};
  if (stat(FolderOf(path).c_str(), &folder) != 0) ThrowErrno(errno);
  return folder;
}

bool IsStickyAndWritableByOthers(const struct stat& folder, mode_t others) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & others) != 0;
}

// "another user (nobody, uid 65534)".
std::string AnotherUser(uid_t uid) {
  std::string who = "another user (";
  char buffer[1024];
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr) {
    who += std::string(found->pw_name) + ", ";
  }
  return who + "uid " + std::to_string(uid) + ")";
}

// What a file that is not a regular file is, for the refusal.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Whether a link or a folder of this owner may steer the run's writes: the runner's own, or
// root's (who can write anywhere anyway).
bool TrustedOwner(uid_t uid) { return uid == geteuid() || uid == 0; }

// Whether users other than the runner and root may change the entries of `folder`: it is
// group- or world-writable (sticky or not), or another user owns it.
bool OthersMayWrite(const struct stat& folder) {
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || !TrustedOwner(folder.st_uid);
}

// "X is a symbolic link of another user (nobody, uid 65534); it is not followed".
[[noreturn]] void ThrowForeignLink(const std::string& path, uid_t owner) {
  ThrowRefused(path + " is a symbolic link of " + AnotherUser(owner) + "; it is not followed");
}

// Throws when the link `path` (its lstat `link`) at the name written may not be followed: only
// the runner's (or root's) own links are.
void CheckLinkMayBeFollowed(const std::string& path, const struct stat& link) {
  if (!TrustedOwner(link.st_uid)) ThrowForeignLink(path, link.st_uid);
}

// Throws when the file that the link `link_name` leads to lies in a folder of another user: the
// run's temporary file would be made there.
void CheckLinkTargetFolder(const std::string& link_name, const std::string& target) {
  const struct stat folder = FolderStat(target);
  if (TrustedOwner(folder.st_uid)) return;
  ThrowRefused(link_name + " leads to " + target + " in a folder of " + AnotherUser(folder.st_uid) +
               "; nothing is written there");
}

// The path of the walked folder names ("" the current folder).
std::string JoinedPath(bool absolute, const std::vector<std::string>& names) {
  std::string path = absolute ? "/" : "";
  for (const std::string& name : names) {
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
  }
  return path;
}

// Pushes the names of `path` onto `pending`, the first one last (it is taken from the back).
void PushNames(const std::string& path, std::vector<std::string>* pending) {
  std::vector<std::string> names;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(start, end - start);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    start = end + 1;
  }
  pending->insert(pending->end(), names.rbegin(), names.rend());
}

// Throws when the existing regular file `path` (its lstat `file`) may not be replaced.
void CheckFileMayBeReplaced(const std::string& path, const struct stat& file) {
  if (file.st_uid == geteuid()) return;
  const struct stat folder = FolderStat(path);
  if (!IsStickyAndWritableByOthers(folder, S_IWOTH | S_IWGRP) || file.st_uid == folder.st_uid) {
    return;
  }
  ThrowRefused(path + " belongs to " + AnotherUser(file.st_uid) +
               " in a shared sticky folder; it is not replaced");
}

ExistingFile Existing(const struct stat& st) {
  ExistingFile file;
  // A file without any write permission bit is read-only for every user, root included, as a
  // file with the read-only attribute is on Windows.
  file.read_only = (st.st_mode & 0222) == 0;
  file.mode = st.st_mode & 0777;
  file.owner = st.st_uid;
  file.group = st.st_gid;
  file.device = st.st_dev;
  file.inode = st.st_ino;
  return file;
}

}  // namespace

int InOutCodeFor(SystemError error) {
  for (const ErrnoCode& entry : kErrnoCodes) {
    if (entry.error_number == error) return entry.code;
  }
  return error;
}

bool IsMissing(SystemError error) { return error == ENOENT || error == ENOTDIR; }
bool IsAccessDenied(SystemError error) { return error == EACCES || error == EPERM; }
bool IsNameTaken(SystemError error) { return error == EEXIST; }
bool IsInUse(SystemError /*error*/) { return false; }
bool IsBusy(SystemError error) { return error == EWOULDBLOCK; }
bool IsFileSizeLimit(SystemError error) { return error == EFBIG; }
SystemError AccessDeniedError() { return EACCES; }

std::string SystemWordsFor(int code) {
  if (InOutErrorText(code) != "I/O error " + std::to_string(code)) return "";
  int error_number = code;
  for (const ErrnoCode& entry : kErrnoCodes) {
    if (entry.code == code) error_number = entry.error_number;
  }
  if (error_number <= 0 || error_number >= 1000) return "";
  return std::strerror(error_number);
}

std::string SystemErrorText(SystemError error) { return std::strerror(error); }

void CheckFolderLinks(const std::string& folder) {
  bool absolute = !folder.empty() && folder.front() == '/';
  std::vector<std::string> walked;  // no links among them
  std::vector<std::string> pending;
  PushNames(folder, &pending);
  for (int links = 0; !pending.empty();) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == "..") {
      // The walked part holds no link, so its parent is found by its spelling; above the
      // current folder the system's own "..".
      if (walked.empty() || walked.back() == "..") {
        if (!absolute) walked.push_back(name);
      } else {
        walked.pop_back();
      }
      continue;
    }
    const std::string parent = JoinedPath(absolute, walked);
    walked.push_back(name);
    const std::string path = JoinedPath(absolute, walked);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return;  // the rest is made by the run, inside what was checked
      ThrowErrno(errno);
    }
    if (S_ISDIR(st.st_mode)) continue;
    if (!S_ISLNK(st.st_mode)) return;  // not a folder: the caller's own open says so
    walked.pop_back();
    if (++links > kMaxSymbolicLinks) ThrowErrno(ELOOP);
    if (!TrustedOwner(st.st_uid)) {
      struct stat parent_folder {};
      if (stat(parent.empty() ? "." : parent.c_str(), &parent_folder) != 0) ThrowErrno(errno);
      if (OthersMayWrite(parent_folder)) ThrowForeignLink(path, st.st_uid);
    }
    char buffer[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), buffer, sizeof(buffer));
    if (length < 0) ThrowErrno(errno);
    if (static_cast<size_t>(length) >= sizeof(buffer)) ThrowErrno(ENAMETOOLONG);
    const std::string link(buffer, static_cast<size_t>(length));
    if (!link.empty() && link.front() == '/') {
      absolute = true;
      walked.clear();
    }
    PushNames(link, &pending);
  }
}

void CheckCompanionFile(const std::string& path, const std::string& consequence) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    ThrowErrno(errno);
  }
  std::string what;
  if (S_ISLNK(st.st_mode)) {
    what = "a symbolic link";
  } else if (!S_ISREG(st.st_mode)) {
    what = KindOf(st.st_mode);
  } else if (st.st_uid != geteuid()) {
    what = "a file of " + AnotherUser(st.st_uid);
  } else if (st.st_nlink != 1) {
    what = "a file with " + std::to_string(st.st_nlink) + " links";
  } else {
    return;
  }
  ThrowRefused(path + " is " + what + ", not a file of this user's own; " + consequence);
}

std::string WithRealFolder(const std::string& path) {
  const std::string folder = FolderOf(path);
  // A folder without links stays as it is spelled.
  bool linked = false;
  for (size_t end = folder.find('/', 1); end != std::string::npos && !linked;
       end = folder.find('/', end + 1)) {
    struct stat st {};
    linked = lstat(folder.substr(0, end).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  if (!linked) return path;
  char real[PATH_MAX];
  if (realpath(folder.c_str(), real) == nullptr) return path;
  std::string resolved(real);
  if (resolved.back() != '/') resolved += '/';
  const size_t slash = path.rfind('/');
  return resolved + (slash == std::string::npos ? path : path.substr(slash + 1));
}

std::string ForeignOwnerOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || st.st_uid == geteuid()) return "";
  return AnotherUser(st.st_uid);
}

ReplaceTarget ResolveReplaceTarget(const std::string& name) {
  ReplaceTarget target;
  target.path = name;
  for (int links = 0;; ++links) {
    // Links among the folders on the way: only where no other user could have put them.
    CheckFolderLinks(FolderOf(target.path));
    if (links > 0) CheckLinkTargetFolder(name, target.path);
    struct stat st {};
    if (lstat(target.path.c_str(), &st) != 0) {
      if (errno != ENOENT) ThrowErrno(errno);
      // A dangling link's target is made where the link may be followed; its folder must be
      // reachable.
      FolderStat(target.path);
      return target;
    }
    if (S_ISLNK(st.st_mode)) {
      if (links == kMaxSymbolicLinks) ThrowErrno(ELOOP);
      CheckLinkMayBeFollowed(target.path, st);
      char buffer[PATH_MAX];
      const ssize_t length = readlink(target.path.c_str(), buffer, sizeof(buffer));
      if (length < 0) ThrowErrno(errno);
      if (static_cast<size_t>(length) >= sizeof(buffer)) ThrowErrno(ENAMETOOLONG);
      const std::string link(buffer, static_cast<size_t>(length));
      if (link.empty()) ThrowErrno(ENOENT);
      const size_t slash = target.path.rfind('/');
      target.path = link.front() == '/' || slash == std::string::npos
                        ? link
                        : target.path.substr(0, slash + 1) + link;
      continue;
    }
    if (S_ISDIR(st.st_mode)) ThrowRefused(target.path + " is a folder; nothing is written to it");
    if (!S_ISREG(st.st_mode)) {
      ThrowRefused(target.path + " is " + KindOf(st.st_mode) +
                   ", not a regular file; nothing is written to it");
    }
    CheckFileMayBeReplaced(target.path, st);
    target.exists = true;
    target.existing = Existing(st);
    return target;
  }
}

std::string TempFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string folder = "/tmp";
  struct stat st {};
  if (tmpdir != nullptr && *tmpdir != '\0' && stat(tmpdir, &st) == 0 && S_ISDIR(st.st_mode)) {
    folder = tmpdir;
  }
  if (folder.back() != '/') folder += '/';
  return folder;
}

SystemError WrittenFile::CreateNew(const std::string& path, bool readable, unsigned mode,
                                   bool /*reopened*/) {
  const int access = readable ? O_RDWR : O_WRONLY;
  const int fd =
      OpenNoIntr(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                 static_cast<mode_t>(mode));
  if (fd < 0) return errno;
  // Between the creation and the lock another run may have taken the file for a stale one;
  // it then removes it, so a file that is locked or no longer under its name is left to it.
  if (FlockNoIntr(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    close(fd);
    return EEXIST;
  }
  struct stat opened {};
  struct stat named {};
  if (fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
    handle_ = fd;
    return 0;
  }
  close(fd);
  return EEXIST;
}

void WrittenFile::OpenTarget(const ReplaceTarget& target, bool readable) {
  // O_NONBLOCK: a FIFO swapped in after the check must not block the open.
  const int fd = OpenNoIntr(target.path.c_str(), (readable ? O_RDWR : O_WRONLY) | O_NOFOLLOW |
                                                     O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) ThrowRefused(target.path + " became a symbolic link; it is not followed");
    ThrowErrno(errno);
  }
  struct stat opened {};
  if (fstat(fd, &opened) != 0) {
    const int error = errno;
    close(fd);
    ThrowErrno(error);
  }
  if (!S_ISREG(opened.st_mode) || opened.st_dev != target.existing.device ||
      opened.st_ino != target.existing.inode) {
    close(fd);
    ThrowRefused(target.path + " was replaced by another file while this run checked it");
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  Close();
  handle_ = fd;
}

SystemError WrittenFile::Write(const char* data, size_t size) {
  size_t done = 0;
  return WriteAll(Fd(handle_), nullptr, data, size, &done);
}

SystemError WrittenFile::WriteAt(uint64_t offset, const char* data, size_t size, size_t* done) {
  return WriteAll(Fd(handle_), &offset, data, size, done);
}

SystemError WrittenFile::ReadAt(uint64_t offset, char* data, size_t size, size_t* got) {
  for (;;) {
    const ssize_t read = pread(Fd(handle_), data, size, static_cast<off_t>(offset));
    if (read >= 0) {
      *got = static_cast<size_t>(read);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

SystemError WrittenFile::Sync() { return SyncDescriptor(Fd(handle_)); }

SystemError WrittenFile::Truncate(uint64_t size) {
  return ftruncate(Fd(handle_), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

SystemError WrittenFile::Size(uint64_t* size) const {
  struct stat st {};
  if (fstat(Fd(handle_), &st) != 0) return errno;
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

SystemError WrittenFile::Reserve(uint64_t old_size, uint64_t new_size) {
  if (new_size <= old_size) return 0;
  const int fd = Fd(handle_);
  const off_t start = static_cast<off_t>(old_size);
  const off_t length = static_cast<off_t>(new_size - old_size);
  int result;
  do {
    result = fallocate(fd, FALLOC_FL_KEEP_SIZE, start, length);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return 0;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  const int error = posix_fallocate(fd, start, length);
  if (error != 0 && ftruncate(fd, start) != 0) return errno;
  return error;
}

SystemError WrittenFile::LockExclusive(int wait_ms) {
  for (int waited = 0;; waited += kLockPollMs) {
    if (flock(Fd(handle_), LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return errno;
    if (waited >= wait_ms) return EWOULDBLOCK;
    const timespec pause{0, kLockPollMs * 1000000L};
    nanosleep(&pause, nullptr);
  }
}

void WrittenFile::TakeEarlierMode(const ExistingFile& earlier) {
  if (earlier.owner == geteuid() && earlier.group != getegid()) {
    [[maybe_unused]] const int ignored =
        fchown(Fd(handle_), static_cast<uid_t>(-1), static_cast<gid_t>(earlier.group));
  }
  fchmod(Fd(handle_), static_cast<mode_t>(earlier.mode));
}

SystemError WrittenFile::Duplicate(WrittenFile* copy) const {
  const int fd = fcntl(Fd(handle_), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return errno;
  copy->Close();
  copy->handle_ = fd;
  return 0;
}

SystemError WrittenFile::Close() {
  if (handle_ == -1) return 0;
  const int fd = Fd(handle_);
  handle_ = -1;
  if (close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

SystemError PutInPlace(const std::string& from, const std::string& to) {
  int result;
  do {
    result = rename(from.c_str(), to.c_str());
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

SystemError RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0 ? 0 : errno; }

SystemError SyncFolderOf(const std::string& path) {
  // A folder that cannot be opened for reading cannot be flushed, and a file system that cannot
  // flush folders says so with EINVAL.
  const int fd = OpenNoIntr(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  const int result = SyncDescriptor(fd);
  close(fd);
  return result;
}

void RemoveIfUnheld(const std::string& path) {
  // Opened for writing where we may: NFS grants an exclusive lock only on such a descriptor.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = open(path.c_str(), O_RDWR | kFlags);
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_RDONLY | kFlags);
  if (fd < 0) return;
  struct stat opened {};
  struct stat named {};
  // The lock is taken on the file that was opened; the name must still lead to that file when
  // it is removed.
  // Another user's file in a shared temporary folder is theirs to remove, and a file with a
  // second link may be someone's hard link to a file that matters.
  if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == geteuid() &&
      opened.st_nlink == 1 && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
      named.st_ino == opened.st_ino) {
    unlink(path.c_str());
  }
  close(fd);
}

bool RandomBytes(uint8_t* data, size_t size) {
  return getrandom(data, size, GRND_NONBLOCK) == static_cast<ssize_t>(size);
}

unsigned ProcessNumber() { return static_cast<unsigned>(getpid()); }

}  // namespace corvell::platform
