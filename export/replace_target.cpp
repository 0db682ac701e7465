#include "export/replace_target.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/paths.h"
#include "export/export_file.h"
#include "export/temp_file_cleanup.h"

namespace corvell {
namespace {

constexpr int kMaxSymbolicLinks = 40;

[[noreturn]] void ThrowErrno(int error_number) { throw InOutErrorFromErrno(error_number); }

// "File access denied: <path> <why>".
[[noreturn]] void ThrowRefused(const std::string& why) {
  throw EInOutError(InOutCodeForErrno(EACCES),
                    InOutErrorText(InOutCodeForErrno(EACCES)) + ": " + why);
}

std::string FolderOf(const std::string& path) {
  const std::string folder(DirectoryPart(path));
  return folder.empty() ? "." : folder;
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

// Throws when the link `path` (its lstat `link`) may not be followed: see the header.
void CheckLinkMayBeFollowed(const std::string& path, const struct stat& link) {
  if (link.st_uid == geteuid()) return;
  const struct stat folder = FolderStat(path);
  if (!IsStickyAndWritableByOthers(folder, S_IWOTH) || link.st_uid == folder.st_uid) return;
  ThrowRefused(path + " is a symbolic link of " + AnotherUser(link.st_uid) +
               " in a shared sticky folder; it is not followed");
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

char RandomNameCharacter(uint8_t byte) {
  constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  return kAlphabet[byte % (sizeof(kAlphabet) - 1)];
}

std::string RandomSuffix() {
  static unsigned counter = 0;
  uint8_t random[kTempSuffixLength] = {};
  if (getrandom(random, sizeof(random), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(random))) {
    const unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter * 40503u;
    for (size_t i = 0; i < sizeof(random); ++i) random[i] = static_cast<uint8_t>(seed >> (4 * i));
  }
  std::string suffix;
  for (uint8_t byte : random) suffix += RandomNameCharacter(byte);
  return suffix;
}

int FlockNoIntr(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

int OpenNoIntr(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int FsyncNoIntr(int fd) {
  for (;;) {
    if (fsync(fd) == 0) return 0;
    if (errno == EINVAL || errno == EOPNOTSUPP) return 0;
    if (errno != EINTR) return -1;
  }
}

int RenameNoIntr(const char* from, const char* to) {
  int result;
  do {
    result = rename(from, to);
  } while (result != 0 && errno == EINTR);
  return result;
}

int FlushFolderOf(const std::string& path) {
  const int dir_fd =
      OpenNoIntr(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  if (dir_fd < 0) return 0;
  const int result = FsyncNoIntr(dir_fd);
  const int error = errno;
  close(dir_fd);
  return result == 0 ? 0 : error;
}

ReplaceTarget ResolveReplaceTarget(const std::string& name) {
  ReplaceTarget target;
  target.path = name;
  for (int links = 0;; ++links) {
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
      target.path =
          link.front() == kPathDelimiter ? link : std::string(DirectoryPart(target.path)) + link;
      continue;
    }
    if (S_ISDIR(st.st_mode)) ThrowErrno(EISDIR);
    if (!S_ISREG(st.st_mode)) {
      ThrowRefused(target.path + " is " + KindOf(st.st_mode) +
                   ", not a regular file; nothing is written to it");
    }
    CheckFileMayBeReplaced(target.path, st);
    target.exists = true;
    target.existing = st;
    return target;
  }
}

int OpenReplaceTarget(const ReplaceTarget& target, int access) {
  // O_NONBLOCK: a FIFO swapped in after the check must not block the open.
  const int fd =
      OpenNoIntr(target.path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) {
      ThrowRefused(target.path + " became a symbolic link; it is not followed");
    }
    ThrowErrno(errno);
  }
  struct stat opened {};
  if (fstat(fd, &opened) != 0) {
    const int error = errno;
    close(fd);
    ThrowErrno(error);
  }
  if (!S_ISREG(opened.st_mode) || opened.st_dev != target.existing.st_dev ||
      opened.st_ino != target.existing.st_ino) {
    close(fd);
    ThrowRefused(target.path + " was replaced by another file while this run checked it");
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

void TakeEarlierMode(int fd, const struct stat& earlier) {
  if (earlier.st_uid == geteuid() && earlier.st_gid != getegid()) {
    [[maybe_unused]] const int ignored = fchown(fd, static_cast<uid_t>(-1), earlier.st_gid);
  }
  fchmod(fd, earlier.st_mode & 0777);
}

std::string TempFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string folder = "/tmp";
  struct stat st {};
  if (tmpdir != nullptr && *tmpdir != '\0' && stat(tmpdir, &st) == 0 && S_ISDIR(st.st_mode)) {
    folder = tmpdir;
  }
  if (folder.back() != kPathDelimiter) folder += kPathDelimiter;
  return folder;
}

bool LockedTempFile::Create(const std::string& folder, std::string_view export_name, int access,
                            mode_t mode) {
  Remove();
  RemoveStaleTempFiles(folder, export_name);
  const std::string prefix = folder + TempFileNamePrefix(export_name);
  CleanupSignalBlock block;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = prefix + RandomSuffix();
    const int fd = OpenNoIntr(path.c_str(),
                              access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    // Registered at once: an error below removes it, and so does a signal.
    fd_ = fd;
    path_ = std::move(path);
    RegisterTempFile(path_.c_str());
    // Between the creation and the lock another run may have taken the file for a leftover;
    // it then removes it, so a file that is locked or no longer under its name is left to it.
    if (FlockNoIntr(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      close(fd_);
      fd_ = -1;
      path_.clear();
      ForgetTempFile();
      continue;
    }
    struct stat opened {};
    struct stat named {};
    if (fstat(fd_, &opened) != 0 || lstat(path_.c_str(), &named) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
      close(fd_);
      fd_ = -1;
      path_.clear();
      ForgetTempFile();
      continue;
    }
    lock_fd_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (lock_fd_ < 0) {
      const int error = errno;
      Remove();
      errno = error;
      return false;
    }
    return true;
  }
  errno = EEXIST;
  return false;
}

int LockedTempFile::CloseDescriptor() {
  if (fd_ < 0) return 0;
  const int fd = fd_;
  fd_ = -1;
  // A close interrupted by a signal has closed the descriptor all the same.
  return close(fd) != 0 && errno != EINTR ? errno : 0;
}

int LockedTempFile::RenameOver(const std::string& target) {
  {
    CleanupSignalBlock block;
    if (RenameNoIntr(path_.c_str(), target.c_str()) != 0) return errno;
    ForgetTempFile();
    path_.clear();
  }
  if (lock_fd_ >= 0) {
    close(lock_fd_);
    lock_fd_ = -1;
  }
  return 0;
}

void LockedTempFile::Release() {
  ForgetTempFile();
  path_.clear();
}

void LockedTempFile::Remove() noexcept {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!path_.empty()) {
    CleanupSignalBlock block;
    unlink(path_.c_str());
    ForgetTempFile();
    path_.clear();
  }
  if (lock_fd_ >= 0) {
    close(lock_fd_);
    lock_fd_ = -1;
  }
}

}  // namespace corvell
