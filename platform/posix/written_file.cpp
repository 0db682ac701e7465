#include "platform/written_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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
    // Numbers that are codes of the table with another meaning: the Windows codes of theirs.
    {ESRCH, 1168},         // ERROR_NOT_FOUND
    {EINTR, 10004},        // WSAEINTR
    {EIO, 1117},           // ERROR_IO_DEVICE
    {ENETDOWN, 10050},     // WSAENETDOWN
    {ENETUNREACH, 10051},  // WSAENETUNREACH
    {EISCONN, 10056},      // WSAEISCONN
};

constexpr int kMaxSymbolicLinks = 40;

int Fd(intptr_t handle) { return static_cast<int>(handle); }

// fsync, where "not supported" (EINVAL, EOPNOTSUPP) is no failure.
int SyncDescriptor(int fd) {
  if (fsync(fd) == 0 || errno == EINVAL || errno == EOPNOTSUPP) return 0;
  return errno;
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
SystemError AccessDeniedError() { return EACCES; }

SystemError LookAt(const std::string& path, ExistingFile* file) {
  *file = ExistingFile{};
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  file->exists = true;
  file->regular = S_ISREG(st.st_mode);
  // A file without any write permission bit is read-only for every user, root included, as a
  // file with the read-only attribute is on Windows.
  file->read_only = (st.st_mode & 0222) == 0;
  file->mode = st.st_mode & 0777;
  file->owner = st.st_uid;
  file->group = st.st_gid;
  return 0;
}

std::string ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int i = 0; i < kMaxSymbolicLinks; ++i) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char target[PATH_MAX];
    const ssize_t length = readlink(current.c_str(), target, sizeof(target));
    if (length < 0) throw InOutErrorFrom(errno);
    if (static_cast<size_t>(length) >= sizeof(target)) throw InOutErrorFrom(ENAMETOOLONG);
    std::string link(target, static_cast<size_t>(length));
    if (link.empty()) throw InOutErrorFrom(ENOENT);
    const size_t slash = current.rfind('/');
    current = link.front() == '/' || slash == std::string::npos
                  ? link
                  : current.substr(0, slash + 1) + link;
  }
  throw InOutErrorFrom(ELOOP);
}

WrittenFile::~WrittenFile() { Close(); }

WrittenFile::WrittenFile(WrittenFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

WrittenFile& WrittenFile::operator=(WrittenFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

SystemError WrittenFile::CreateNew(const std::string& path, bool readable, unsigned mode) {
  const int access = readable ? O_RDWR : O_WRONLY;
  const int fd = open(path.c_str(), access | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                      static_cast<mode_t>(mode));
  if (fd < 0) return errno;
  // Between the creation and the lock another run may have taken the file for a stale one;
  // it then removes it, so a file that is locked or no longer under its name is left to it.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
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

SystemError WrittenFile::OpenExisting(const std::string& path) {
  // O_NONBLOCK keeps a FIFO without a reader from blocking us; it is cleared once open.
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  handle_ = fd;
  return 0;
}

SystemError WrittenFile::Write(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(Fd(handle_), data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return 0;
}

SystemError WrittenFile::WriteAt(uint64_t offset, const char* data, size_t size,
                                 size_t* done) {
  *done = 0;
  while (size > 0) {
    const ssize_t written = pwrite(Fd(handle_), data, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    data += written;
    size -= static_cast<size_t>(written);
    offset += static_cast<uint64_t>(written);
    *done += static_cast<size_t>(written);
  }
  return 0;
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

void WrittenFile::TakeOwnerAndMode(const ExistingFile& earlier) {
  if (earlier.owner != geteuid() || earlier.group != getegid()) {
    [[maybe_unused]] const int ignored = fchown(Fd(handle_), earlier.owner, earlier.group);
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
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

SystemError RemoveFile(const std::string& path) {
  return unlink(path.c_str()) == 0 ? 0 : errno;
}

SystemError SyncFolder(const std::string& folder) {
  // A folder that cannot be opened for reading cannot be flushed, and a file system that cannot
  // flush folders says so with EINVAL.
  const int fd =
      open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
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
