#include "export/export_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/paths.h"
#include "export/temp_file_cleanup.h"

namespace corvell {
namespace {

struct ErrnoCode {
  int error_number;
  int code;
};

// Linux errno values and the codes of the I/O failure texts they stand for. Every value that is
// not listed gives "I/O error <errno>".
constexpr ErrnoCode kErrnoCodes[] = {
    {ENOENT, 2},       {ENOTDIR, 2},                // no such file or directory
    {ENAMETOOLONG, 3}, {EINVAL, 3},   {EISDIR, 3},  // a name that cannot be a file
    {EMFILE, 4},       {ENFILE, 4},                 // too many open files
    {EACCES, 5},       {EPERM, 5},    {EROFS, 5},   // permission denied, read-only file system
    {ENOSPC, 101},     {EDQUOT, 101},               // no space left, quota exceeded
};

constexpr int kMaxSymbolicLinks = 40;
constexpr size_t kMaxTempStem = 200;  // bytes of the export name kept in the temporary name

[[noreturn]] void ThrowErrno(int error_number) { throw InOutErrorFromErrno(error_number); }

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

char RandomNameCharacter(uint8_t byte) {
  constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  return kAlphabet[byte % (sizeof(kAlphabet) - 1)];
}

// Creates a new temporary file beside `target`; returns its descriptor and sets `temp_path`,
// or returns -1 with errno set.
int CreateTempBeside(const std::string& target, mode_t mode, std::string& temp_path) {
  const std::string stem(FileNamePart(target).substr(0, kMaxTempStem));
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint8_t random[6] = {};
    if (getrandom(random, sizeof(random), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(random))) {
      const unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter * 40503u;
      for (size_t i = 0; i < sizeof(random); ++i) random[i] = static_cast<uint8_t>(seed >> (4 * i));
    }
    std::string suffix;
    for (uint8_t byte : random) suffix += RandomNameCharacter(byte);
    temp_path = std::string(DirectoryPart(target)) + "." + stem + ".tmp" + suffix;
    const int fd =
        open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

int InOutCodeForErrno(int error_number) {
  for (const ErrnoCode& entry : kErrnoCodes) {
    if (entry.error_number == error_number) return entry.code;
  }
  return 0;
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
  if (code != 0) return EInOutError(code, InOutErrorText(code));
  return EInOutError(error_number, "I/O error " + std::to_string(error_number));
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

  int create_error = 0;
  {
    CleanupSignalBlock block;
    fd_ = CreateTempBeside(target_path_, exists ? 0600 : 0666, temp_path_);
    if (fd_ < 0) {
      create_error = errno;
      temp_path_.clear();
    } else {
      RegisterTempFile(temp_path_.c_str());
    }
  }
  if (fd_ >= 0) {
    if (exists) {
      // The new file takes the old one's owner (where we may) and permission bits.
      if (existing.st_uid != geteuid() || existing.st_gid != getegid()) {
        [[maybe_unused]] const int ignored = fchown(fd_, existing.st_uid, existing.st_gid);
      }
      fchmod(fd_, existing.st_mode & 0777);
    }
    return;
  }
  if (!exists) ThrowErrno(create_error);
  // The directory refuses new files, but the export file itself can be written.
  fd_ = open(target_path_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) ThrowErrno(errno);
  in_place_ = true;
}

ExportFile::~ExportFile() {
  if (!committed_) Discard();
}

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
  // No fsync: the temporary file guards against a failed or interrupted run, and close() still
  // reports the write-back errors that file systems such as NFS only detect there.
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 && errno != EINTR) ThrowErrno(errno);
  if (!in_place_) {
    CleanupSignalBlock block;
    if (rename(temp_path_.c_str(), target_path_.c_str()) != 0) ThrowErrno(errno);
    ForgetTempFile();
    temp_path_.clear();
  }
  committed_ = true;
}

}  // namespace corvell
