/*
 * Opens table files with a lock taken without waiting, reads them at offsets, and answers
 * questions about paths through stat, opendir, mkdir, chdir and the environment. Open closes any
 * earlier descriptor, sorts errno into an OpenProblem, refuses what is not a regular file, and
 * only then locks. The descriptor stays in handle_ until Close or destruction, and closing it
 * drops the flock lock. The path functions are free functions that share no state.
 */
#include "platform/file_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace corvell::platform {

RandomAccessFile::~RandomAccessFile() { Close(); }

// The moved-from object is left at -1, so its destructor closes nothing; size_ is copied.
RandomAccessFile::RandomAccessFile(RandomAccessFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), size_(other.size_) {}

void RandomAccessFile::Close() noexcept {
  if (handle_ != -1) ::close(static_cast<int>(handle_));  // closing also releases the lock
  handle_ = -1;
}

OpenProblem RandomAccessFile::Open(const std::string& path, bool writable, FileLock lock,
                                   std::string* message) {
  // Reopening an object first gives up the earlier descriptor and its lock.
  Close();
  // Without blocking: a FIFO (or a device) in the place of a family file must not stop the run
  // waiting for a writer; what is not a regular file is refused below.
  const int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    *message = std::strerror(error);
    // ENOTDIR means a folder part of the path is no folder, so it counts as missing too.
    if (error == ENOENT || error == ENOTDIR) return OpenProblem::kMissing;
    // Only when writing do these errors mean read-only. A read-only open failing with EACCES or
    // EPERM falls through to kAccessDenied. Both of those keep the bare strerror text, and only
    // kOther gets the sentence.
    if (writable && (error == EACCES || error == EROFS || error == EPERM || error == ETXTBSY)) {
      return OpenProblem::kReadOnly;
    }
    if (error == EACCES || error == EPERM) return OpenProblem::kAccessDenied;
    *message = std::string("Cannot open the file: ") + std::strerror(error);
    return OpenProblem::kOther;
  }
  // Stored before fstat so that every later failure can release it through Close.
  handle_ = fd;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    *message = std::string("Cannot query the file: ") + std::strerror(errno);
    Close();
    return OpenProblem::kOther;
  }
  // Checked on the opened descriptor rather than on the name, so what is tested is the file that
  // was opened.
  if (!S_ISREG(info.st_mode)) {
    Close();
    *message = S_ISDIR(info.st_mode)    ? "a folder"
               : S_ISFIFO(info.st_mode) ? "a FIFO (named pipe)"
               : S_ISCHR(info.st_mode)  ? "a character device"
               : S_ISBLK(info.st_mode)  ? "a block device"
               : S_ISSOCK(info.st_mode) ? "a socket"
                                        : "of an unknown kind";
    return OpenProblem::kNotRegular;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The size at open time; later growth of the file does not change Size().
  size_ = static_cast<uint64_t>(info.st_size);
  if (lock != FileLock::kNone) {
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting.
    const int operation = (lock == FileLock::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int result;
    do {
      result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      const int error = errno;
      Close();
      // For kBusy, *message is left as it was.
      if (error == EWOULDBLOCK) return OpenProblem::kBusy;
      *message = std::string("Cannot lock the file: ") + std::strerror(error);
      return OpenProblem::kOther;
    }
  }
  return OpenProblem::kNone;
}

// One pread, which leaves the file position alone, so the method can be const. A short read is
// returned as it is and not repeated; only EINTR leads to a retry.
int64_t RandomAccessFile::ReadAt(uint64_t offset, void* data, size_t size,
                                 std::string* message) const {
  for (;;) {
    const ssize_t got =
        ::pread(static_cast<int>(handle_), data, size, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    *message = std::strerror(errno);
    return -1;
  }
}

PathKind KindOf(const std::string& path) {
  std::string problem;
  return KindOf(path, &problem);
}

// stat follows links. ENOENT and ENOTDIR give kMissing with an empty *problem; any other stat
// failure also gives kMissing, but with the system's text.
PathKind KindOf(const std::string& path, std::string* problem) {
  problem->clear();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) *problem = std::strerror(errno);
    return PathKind::kMissing;
  }
  if (S_ISREG(info.st_mode)) return PathKind::kRegularFile;
  if (S_ISDIR(info.st_mode)) return PathKind::kFolder;
  return PathKind::kOther;
}

// Names come in readdir's order, unsorted. A readdir failure partway through ends the list early.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  // A listing interrupted by a signal is asked for again: an empty one would lose a table's
  // family.
  DIR* opened = nullptr;
  do {
    opened = ::opendir(folder.c_str());
  } while (opened == nullptr && errno == EINTR);
  // closedir runs when listing goes out of scope; a null listing means opendir failed.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opened, &::closedir);
  if (!listing) return names;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

// stat only proves that the file exists. The name is what follows the last '/': "data/invent.db"
// gives "invent.db", and a path ending in '/' gives "".
std::string SpeltFileName(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Always false here: the shell has already expanded any pattern.
bool ExpandWildcards(const std::string& /*argument*/, std::vector<std::string>* /*matches*/) {
  return false;
}

bool MakeFolder(const std::string& path, std::string* message) {
  // The kernel applies the umask to 0777.
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  *message = std::strerror(errno);
  return false;
}

// stat follows links, so a link and its target give the same device and inode.
bool IdentityOf(const std::string& path, FileIdentity* identity) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  identity->volume = static_cast<uint64_t>(info.st_dev);
  identity->file = static_cast<uint64_t>(info.st_ino);
  return true;
}

unsigned PermissionBitsOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0666;
  // Only the rwx bits are kept; setuid, setgid and sticky are dropped.
  return static_cast<unsigned>(info.st_mode & 0777);
}

bool ChangeFolder(const std::string& path) { return ::chdir(path.c_str()) == 0; }

std::string TemporaryFolder() {
  const char* dir = std::getenv("TMPDIR");
  // TMPDIR is not checked for existence; an unset or empty TMPDIR gives /tmp, and "/var/tmp"
  // becomes "/var/tmp/".
  std::string folder = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace corvell::platform
