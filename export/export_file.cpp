#include "export/export_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/paths.h"
#include "export/replace_target.h"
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
    {EFBIG, 101},       // the file size limit (ulimit -f) is reached
    // Numbers that are codes of the table with another meaning: the Windows codes of theirs.
    {ESRCH, 1168},         // ERROR_NOT_FOUND
    {EINTR, 10004},        // WSAEINTR
    {EIO, 1117},           // ERROR_IO_DEVICE
    {ENETDOWN, 10050},     // WSAENETDOWN
    {ENETUNREACH, 10051},  // WSAENETUNREACH
    {EISCONN, 10056},      // WSAEISCONN
};

// How long a run waits for another run's copy over the same export file.
constexpr int kCopyLockWaitMs = 30000;
constexpr int kCopyLockPollMs = 20;

[[noreturn]] void ThrowErrno(int error_number) { throw InOutErrorFromErrno(error_number); }

// The failure of an errno, its message followed by what became of the export.
[[noreturn]] void ThrowErrno(int error_number, const std::string& consequence) {
  const EInOutError failure = InOutErrorFromErrno(error_number);
  throw EInOutError(failure.ErrorCode(), failure.Message() + consequence);
}

// Takes the lock of the export file for the copy, waiting while another run holds it. Returns 0
// or the errno value (EWOULDBLOCK after kCopyLockWaitMs).
int LockForCopy(int fd) {
  for (int waited = 0;; waited += kCopyLockPollMs) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return errno;
    if (waited >= kCopyLockWaitMs) return EWOULDBLOCK;
    const timespec pause{0, kCopyLockPollMs * 1000000L};
    nanosleep(&pause, nullptr);
  }
}

// Reserves the blocks that a file of `old_size` bytes needs to grow to `new_size`, without
// changing its size where the file system can (FALLOC_FL_KEEP_SIZE); where it cannot reserve
// at all, the new part is written with zeros, and cut off again when that fails. Returns 0 or
// the errno value; on failure the file is as it was.
int ReserveSpace(int fd, off_t old_size, off_t new_size) {
  if (new_size <= old_size) return 0;
  const off_t length = new_size - old_size;
  int result;
  do {
    result = fallocate(fd, FALLOC_FL_KEEP_SIZE, old_size, length);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return 0;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  const int error = posix_fallocate(fd, old_size, length);
  if (error != 0 && ftruncate(fd, old_size) != 0) return errno;
  return error;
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
  if (error_number == EFBIG) return EInOutError(code, "Disk full (the file size limit is reached)");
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

std::string SystemWordsForInOutCode(int code) {
  if (InOutErrorText(code) != "I/O error " + std::to_string(code)) return "";
  int error_number = code;
  for (const ErrnoCode& entry : kErrnoCodes) {
    if (entry.code == code) error_number = entry.error_number;
  }
  if (error_number <= 0 || error_number >= 1000) return "";
  return std::strerror(error_number);
}

std::string MessageWithSystemWords(const EInOutError& failure) {
  const std::string code_text = "I/O error " + std::to_string(failure.ErrorCode());
  const std::string& message = failure.Message();
  const std::string words = SystemWordsForInOutCode(failure.ErrorCode());
  if (words.empty() || message.compare(0, code_text.size(), code_text) != 0 ||
      (message.size() > code_text.size() &&
       std::isdigit(static_cast<unsigned char>(message[code_text.size()])) != 0)) {
    return message;
  }
  return code_text + " (" + words + ")" + message.substr(code_text.size());
}

ExportFile::ExportFile(const std::string& path)
    : target_(ResolveReplaceTarget(path)), buffer_(new char[kBufferSize]) {
  if (target_.exists) {
    // A file without any write permission bit is read-only for every user, root included, as
    // a file with the read-only attribute is on the original platform.
    if ((target_.existing.st_mode & 0222) == 0) ThrowErrno(EACCES);
    // The file must be writable as it stands: the run stops here when it is not, before a
    // single byte goes anywhere.
    close(OpenReplaceTarget(target_, O_WRONLY));
  }
  CreateTemp();
}

void ExportFile::CreateTemp() {
  const std::string folder(DirectoryPart(target_.path));
  const std::string_view name = FileNamePart(target_.path);
  const std::string temp_folder = TempFolder();
  RemoveStaleTempFiles(temp_folder, name);
  if (temp_.Create(folder, name, O_WRONLY, target_.exists ? 0600 : 0666)) {
    if (target_.exists) TakeEarlierMode(temp_.Descriptor(), target_.existing);
    return;
  }
  const int error = errno;
  if (!target_.exists || (error != EACCES && error != EPERM)) ThrowErrno(error);
  // The folder refuses new files, but the export file itself can be written: the new content
  // goes to the temporary folder first and over the export file at the end.
  if (!temp_.Create(temp_folder, name, O_RDWR, 0600)) {
    ThrowErrno(error, ": the folder of " + target_.path +
                          " takes no new file, and the temporary folder " + temp_folder +
                          " failed too (" + std::strerror(errno) + ")");
  }
  in_temp_folder_ = true;
}

ExportFile::~ExportFile() = default;

void ExportFile::FlushFor(size_t /*size*/) { Flush(); }

void ExportFile::Flush() {
  if (used_ == 0) return;
  const size_t size = used_;
  used_ = 0;
  WriteAll(buffer_.get(), size);
}

void ExportFile::WriteAll(const char* data, size_t size) {
  const int fd = temp_.Descriptor();
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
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
  // The data reaches the disk before the name does: after a power cut the export file is
  // either the earlier one or the complete new one, never an empty or partial file.
  if (FsyncNoIntr(temp_.Descriptor()) != 0) ThrowErrno(errno);
  if (in_temp_folder_) {
    CopyIntoPlace();
  } else {
    RenameIntoPlace();
  }
}

void ExportFile::RenameIntoPlace() {
  // close() reports the write-back errors that file systems such as NFS only detect there; the
  // lock stays with the temporary file until it is in place.
  if (const int error = temp_.CloseDescriptor()) ThrowErrno(error);
  if (const int error = temp_.RenameOver(target_.path)) ThrowErrno(error);
  // The rename itself lives in the folder: flush it too.
  if (const int error = FlushFolderOf(target_.path)) {
    ThrowErrno(error, ": the export file " + target_.path +
                          " is complete, but its folder could not be flushed to the disk");
  }
}

void ExportFile::CopyIntoPlace() {
  // The export file is opened without truncating it: until the first byte of the copy lands,
  // the earlier content is whole.
  const int out = OpenReplaceTarget(target_, O_WRONLY);
  // Two runs copying over one export file at once would mix their bytes: the second waits.
  if (const int error = LockForCopy(out)) {
    close(out);
    if (error == EWOULDBLOCK) {
      throw EInOutError(InOutCodeForErrno(EBUSY), "Export file is busy: another run is writing " +
                                                      target_.path + "; it is left to that run");
    }
    ThrowErrno(error);
  }
  struct stat before {};
  struct stat written {};
  if (fstat(out, &before) != 0 || fstat(temp_.Descriptor(), &written) != 0) {
    const int error = errno;
    close(out);
    ThrowErrno(error);
  }
  // The room for the new content is reserved before its first byte overwrites the earlier
  // one: a disk that is full fails here, with the earlier export file as it was.
  if (const int error = ReserveSpace(out, before.st_size, written.st_size)) {
    close(out);
    ThrowErrno(error);
  }
  // From here on, signals wait until the copy is over: ended half way, it would leave the
  // export file incomplete. The temporary file takes a name of its own that no clean-up
  // removes, so that a run killed during the copy still leaves the complete export behind.
  CleanupSignalBlock block;
  const std::string& temp_path = temp_.Path();
  const std::string kept = std::string(DirectoryPart(temp_path)) +
                           std::string(FileNamePart(target_.path).substr(0, kMaxTempStem)) +
                           ".complete-" + temp_path.substr(temp_path.size() - kTempSuffixLength);
  if (RenameNoIntr(temp_path.c_str(), kept.c_str()) != 0) {
    const int error = errno;
    ftruncate(out, before.st_size);  // gives back the reserved blocks
    close(out);
    ThrowErrno(error);
  }
  temp_.Release();  // the kept copy is not removed with this object

  const std::string incomplete = ": the export file " + target_.path +
                                 " is incomplete; the complete export is kept in " + kept;
  bool touched = false;
  const auto fail = [&](int error) {
    if (!touched) {
      ftruncate(out, before.st_size);
      close(out);
      unlink(kept.c_str());
      ThrowErrno(error);
    }
    close(out);
    ThrowErrno(error, incomplete);
  };
  const int in = temp_.Descriptor();
  off_t offset = 0;
  for (;;) {
    const ssize_t got = pread(in, buffer_.get(), kBufferSize, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (got == 0) break;
    const char* data = buffer_.get();
    size_t left = static_cast<size_t>(got);
    while (left > 0) {
      const ssize_t count = pwrite(out, data, left, offset);
      if (count < 0) {
        if (errno == EINTR) continue;
        fail(errno);
      }
      if (count == 0) fail(EIO);
      touched = true;  // a failed write writes nothing
      data += count;
      left -= static_cast<size_t>(count);
      offset += count;
    }
  }
  touched = true;
  if (ftruncate(out, offset) != 0) fail(errno);
  if (FsyncNoIntr(out) != 0) fail(errno);
  // Closing the export file also ends its lock.
  if (close(out) != 0 && errno != EINTR) ThrowErrno(errno, incomplete);
  unlink(kept.c_str());
  temp_.Remove();
}

}  // namespace corvell
