#include "export/export_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/paths.h"
#include "export/temp_file_cleanup.h"

namespace corvell {
namespace {

struct ErrnoCode {
  int error_number;
  int code;
};

// Linux errno values and the codes of the I/O failure texts they stand for (see
// InOutCodeForErrno). Every value that is not listed keeps its own number.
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

[[noreturn]] void ThrowErrno(int error_number) { throw InOutErrorFromErrno(error_number); }

// The failure of an errno, its message followed by what became of the export.
[[noreturn]] void ThrowErrno(int error_number, const std::string& consequence) {
  const EInOutError failure = InOutErrorFromErrno(error_number);
  throw EInOutError(failure.ErrorCode(), failure.Message() + consequence);
}

// Follows `path` while it names a symbolic link; the result names no link (or nothing).
std::string ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int i = 0; i < kMaxSymbolicLinks; ++i) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char target[PATH_MAX];
    const ssize_t length = readlink(current.c_str(), target, sizeof(target));
    if (length < 0) ThrowErrno(errno);
    if (static_cast<size_t>(length) >= sizeof(target)) ThrowErrno(ENAMETOOLONG);
    std::string link(target, static_cast<size_t>(length));
    if (link.empty()) ThrowErrno(ENOENT);
    current = link.front() == kPathDelimiter ? link : std::string(DirectoryPart(current)) + link;
  }
  ThrowErrno(ELOOP);
}

// The user's temporary folder, ending in "/": $TMPDIR when it names one, else /tmp.
std::string TempFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  if (folder.back() != kPathDelimiter) folder += kPathDelimiter;
  return folder;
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

// Creates a new temporary file for `export_name` in `folder` and takes its lock; returns its
// descriptor and sets `temp_path`, or returns -1 with errno set.
int CreateLockedTemp(const std::string& folder, std::string_view export_name, int access,
                     mode_t mode, std::string& temp_path) {
  const std::string prefix = folder + TempFileNamePrefix(export_name);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_path = prefix + RandomSuffix();
    const int fd = open(temp_path.c_str(), access | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // Between the creation and the lock another run may have taken the file for a stale one;
    // it then removes it, so a file that is locked or no longer under its name is left to it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      close(fd);
      continue;
    }
    struct stat opened {};
    struct stat named {};
    if (fstat(fd, &opened) == 0 && lstat(temp_path.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      return fd;
    }
    close(fd);
  }
  errno = EEXIST;
  return -1;
}

// fsync, where "not supported" (EINVAL, EOPNOTSUPP) is no failure.
int SyncFile(int fd) {
  if (fsync(fd) == 0 || errno == EINVAL || errno == EOPNOTSUPP) return 0;
  return -1;
}

}  // namespace

int InOutCodeForErrno(int error_number) {
  for (const ErrnoCode& entry : kErrnoCodes) {
    if (entry.error_number == error_number) return entry.code;
  }
  return error_number;
}

std::string InOutErrorText(int code) {
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Invalid filename";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 100:
      return "Read beyond end of file";
    case 101:
      return "Disk full";
    case 106:
      return "Invalid numeric input";
    default:
      return "I/O error " + std::to_string(code);
  }
}

EInOutError InOutErrorFromErrno(int error_number) {
  const int code = InOutCodeForErrno(error_number);
  return EInOutError(code, InOutErrorText(code));
}

bool NeedsQuotes(std::string_view value) {
  if (!value.empty() && value.front() == '"') return true;
  for (char c : value) {
    if (c == ',' || c == '\r' || c == '\n') return true;
  }
  return false;
}

void AppendQuoted(std::string& out, std::string_view value) {
  if (!NeedsQuotes(value)) {
    out.append(value);
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

ExportFile::ExportFile(const std::string& path)
    : target_path_(ResolveLinks(path)), buffer_(new char[kBufferSize]) {
  struct stat existing {};
  bool exists = false;
  if (stat(target_path_.c_str(), &existing) == 0) {
    exists = true;
  } else if (errno != ENOENT) {
    ThrowErrno(errno);
  }

  if (exists) {
    // A file without any write permission bit is read-only for every user, root included, as
    // a file with the read-only attribute is on the original platform.
    if ((existing.st_mode & 0222) == 0) ThrowErrno(EACCES);
    // The file must be writable as it stands: the run stops here when it is not, before a
    // single byte goes anywhere. O_NONBLOCK keeps a FIFO without a reader from blocking us.
    const int probe = open(target_path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (probe < 0) ThrowErrno(errno);
    if (!S_ISREG(existing.st_mode)) {
      // A device or a FIFO is never replaced by a rename: write to it directly.
      fcntl(probe, F_SETFL, fcntl(probe, F_GETFL) & ~O_NONBLOCK);
      fd_ = probe;
      in_place_ = true;
      return;
    }
    close(probe);
  }
  CreateTemp(exists ? &existing : nullptr);
}

void ExportFile::CreateTemp(const struct stat* existing) {
  const bool exists = existing != nullptr;
  const std::string folder(DirectoryPart(target_path_));
  const std::string_view name = FileNamePart(target_path_);
  const std::string temp_folder = TempFolder();
  RemoveStaleTempFiles(folder, name);
  RemoveStaleTempFiles(temp_folder, name);

  int create_error = 0;
  {
    CleanupSignalBlock block;
    fd_ = CreateLockedTemp(folder, name, O_WRONLY, exists ? 0600 : 0666, temp_path_);
    if (fd_ < 0 && exists && (errno == EACCES || errno == EPERM)) {
      // The folder refuses new files, but the export file itself can be written: the new
      // content goes to the temporary folder first and over the export file at the end.
      create_error = errno;
      fd_ = CreateLockedTemp(temp_folder, name, O_RDWR, 0600, temp_path_);
      in_temp_folder_ = fd_ >= 0;
    }
    if (fd_ < 0) {
      if (create_error == 0) create_error = errno;
      temp_path_.clear();
    } else {
      RegisterTempFile(temp_path_.c_str());
    }
  }
  if (fd_ < 0) ThrowErrno(create_error);
  // A second descriptor of the same open file keeps the lock when fd_ is closed before the
  // rename.
  lock_fd_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (lock_fd_ < 0) ThrowErrno(errno);
  if (exists && !in_temp_folder_) {
    // The new file takes the old one's owner (where we may) and permission bits.
    if (existing->st_uid != geteuid() || existing->st_gid != getegid()) {
      [[maybe_unused]] const int ignored = fchown(fd_, existing->st_uid, existing->st_gid);
    }
    fchmod(fd_, existing->st_mode & 0777);
  }
}

ExportFile::~ExportFile() { Discard(); }

void ExportFile::Discard() noexcept {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temp_path_.empty()) {
    CleanupSignalBlock block;
    unlink(temp_path_.c_str());
    ForgetTempFile();
    temp_path_.clear();
  }
  if (lock_fd_ >= 0) {
    close(lock_fd_);
    lock_fd_ = -1;
  }
}

void ExportFile::FlushFor(size_t /*size*/) { Flush(); }

void ExportFile::Flush() {
  if (used_ == 0) return;
  const size_t size = used_;
  used_ = 0;
  WriteAll(buffer_.get(), size);
}

void ExportFile::WriteAll(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno);
    }
    if (written == 0) ThrowErrno(EIO);
    data += written;
    size -= static_cast<size_t>(written);
  }
}

void ExportFile::AppendQuotedSlow(std::string_view value) {
  Append('"');
  for (char c : value) {
    if (c == '"') Append('"');
    Append(c);
  }
  Append('"');
}

void ExportFile::Commit() {
  Flush();
  if (in_place_) {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 && errno != EINTR) ThrowErrno(errno);
    return;
  }
  // The data reaches the disk before the name does: after a power cut the export file is
  // either the earlier one or the complete new one, never an empty or partial file.
  if (SyncFile(fd_) != 0) ThrowErrno(errno);
  if (in_temp_folder_) {
    CopyIntoPlace();
  } else {
    RenameIntoPlace();
  }
}

void ExportFile::RenameIntoPlace() {
  // close() reports the write-back errors that file systems such as NFS only detect there; the
  // lock stays with lock_fd_ until the file is in place.
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 && errno != EINTR) ThrowErrno(errno);
  {
    CleanupSignalBlock block;
    if (rename(temp_path_.c_str(), target_path_.c_str()) != 0) ThrowErrno(errno);
    ForgetTempFile();
    temp_path_.clear();
  }
  close(lock_fd_);
  lock_fd_ = -1;

  // The rename itself lives in the folder: flush it too. A folder that cannot be opened for
  // reading cannot be flushed, and a file system that cannot flush folders says so with EINVAL.
  const std::string folder(DirectoryPart(target_path_));
  const int dir_fd =
      open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  if (dir_fd < 0) return;
  const int sync_result = SyncFile(dir_fd);
  const int sync_error = errno;
  close(dir_fd);
  if (sync_result != 0) {
    ThrowErrno(sync_error, ": the export file " + target_path_ +
                               " is complete, but its folder could not be flushed to the disk");
  }
}

void ExportFile::CopyIntoPlace() {
  // The export file is opened without truncating it: until the first byte of the copy lands,
  // the earlier content is whole, and overwriting its blocks needs no new space.
  const int out = open(target_path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (out < 0) ThrowErrno(errno);
  // From here on, signals wait until the copy is over: ended half way, it would leave the
  // export file incomplete. The temporary file takes a name of its own that no clean-up
  // removes, so that a run killed during the copy still leaves the complete export behind.
  CleanupSignalBlock block;
  const std::string kept = std::string(DirectoryPart(temp_path_)) +
                           std::string(FileNamePart(target_path_).substr(0, kMaxTempStem)) +
                           ".complete-" + temp_path_.substr(temp_path_.size() - kTempSuffixLength);
  if (rename(temp_path_.c_str(), kept.c_str()) != 0) {
    const int error = errno;
    close(out);
    ThrowErrno(error);
  }
  ForgetTempFile();
  temp_path_.clear();  // the destructor leaves the kept copy alone

  const std::string incomplete = ": the export file " + target_path_ +
                                 " is incomplete; the complete export is kept in " + kept;
  bool touched = false;
  const auto fail = [&](int error) {
    close(out);
    if (!touched) {
      unlink(kept.c_str());
      ThrowErrno(error);
    }
    ThrowErrno(error, incomplete);
  };
  off_t offset = 0;
  for (;;) {
    const ssize_t got = pread(fd_, buffer_.get(), kBufferSize, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (got == 0) break;
    const char* data = buffer_.get();
    size_t left = static_cast<size_t>(got);
    while (left > 0) {
      const ssize_t written = pwrite(out, data, left, offset);
      if (written < 0) {
        if (errno == EINTR) continue;
        fail(errno);
      }
      if (written == 0) fail(EIO);
      touched = true;  // a failed write writes nothing
      data += written;
      left -= static_cast<size_t>(written);
      offset += written;
    }
  }
  touched = true;
  if (ftruncate(out, offset) != 0) fail(errno);
  if (SyncFile(out) != 0) fail(errno);
  if (close(out) != 0 && errno != EINTR) ThrowErrno(errno, incomplete);
  unlink(kept.c_str());
  close(fd_);
  fd_ = -1;
  close(lock_fd_);
  lock_fd_ = -1;
}

}  // namespace corvell
