#include "platform/written_file.h"

// windows.h (through wide.h) comes before the headers that build on it.
// clang-format off
#include "platform/windows/wide.h"
#include <bcrypt.h>
// clang-format on

#include <utility>

#include "platform/file_access.h"

namespace corvell::platform {
namespace {

SystemError Last() { return static_cast<SystemError>(GetLastError()); }

// Writes all `size` bytes at `*offset`, or at the file pointer when `offset` is null; *done
// counts what was written.
SystemError WriteAll(HANDLE file, const uint64_t* offset, const char* data, size_t size,
                     size_t* done) {
  *done = 0;
  while (size > 0) {
    OVERLAPPED where = AtOffset(offset != nullptr ? *offset + *done : 0);
    DWORD written = 0;
    if (!WriteFile(file, data, IoChunk(size), &written, offset != nullptr ? &where : nullptr)) {
      return Last();
    }
    if (written == 0) return ERROR_WRITE_FAULT;
    data += written;
    size -= written;
    *done += written;
  }
  return 0;
}

constexpr int kLockPollMs = 20;

[[noreturn]] void ThrowSystem(SystemError error) { throw InOutErrorFrom(error); }

// "File access denied: <why>".
[[noreturn]] void ThrowRefused(const std::string& why) {
  throw EInOutError(InOutCodeFor(ERROR_ACCESS_DENIED),
                    InOutErrorText(InOutCodeFor(ERROR_ACCESS_DENIED)) + ": " + why);
}

// The message of a file that another program holds open (Excel holds a CSV it shows).
[[noreturn]] void ThrowInUse(SystemError error, const std::string& path) {
  const EInOutError failure = InOutErrorFrom(error);
  throw EInOutError(failure.ErrorCode(),
                    failure.Message() + ": " + path +
                        " is in use by another program; close it there and run again (the "
                        "earlier file is kept)");
}

}  // namespace

int InOutCodeFor(SystemError error) {
  switch (error) {
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
      return 2;  // a folder on the way does not exist: "File not found", as on Linux
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return 3;
    case ERROR_WRITE_PROTECT:
      return 5;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return 101;
    default:
      return error;  // 2, 4, 5 are the table's own rows; the rest keep their number
  }
}

bool IsMissing(SystemError error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_BAD_NETPATH;
}
bool IsAccessDenied(SystemError error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
}
bool IsNameTaken(SystemError error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}
bool IsInUse(SystemError error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_USER_MAPPED_FILE;
}
bool IsBusy(SystemError error) { return error == ERROR_LOCK_VIOLATION; }
bool IsFileSizeLimit(SystemError /*error*/) { return false; }
SystemError AccessDeniedError() { return ERROR_ACCESS_DENIED; }

std::string SystemWordsFor(int code) {
  if (InOutErrorText(code) != "I/O error " + std::to_string(code)) return "";
  if (code <= 0) return "";
  return ErrorText(static_cast<DWORD>(code));
}

std::string SystemErrorText(SystemError error) { return ErrorText(static_cast<DWORD>(error)); }

ReplaceTarget ResolveReplaceTarget(const std::string& name) {
  ReplaceTarget target;
  target.path = name;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(WidePath(name).c_str(), GetFileExInfoStandard, &data)) {
    const SystemError error = Last();
    if (!IsMissing(error) || error == ERROR_PATH_NOT_FOUND) ThrowSystem(error);
    return target;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ThrowRefused(name + " is a folder; nothing is written to it");
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0 ||
      KindOf(name) != PathKind::kRegularFile) {
    ThrowRefused(name + " is not a regular file; nothing is written to it");
  }
  target.exists = true;
  target.existing.read_only = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  FileIdentity identity;
  if (IdentityOf(name, &identity)) {
    target.existing.device = identity.volume;
    target.existing.inode = identity.file;
  }
  return target;
}

// Windows has no other users' links in a user's folders to guard against here: the folders'
// access rules decide who may write where.
void CheckFolderLinks(const std::string& /*folder*/) {}
void CheckCompanionFile(const std::string& /*path*/, const std::string& /*consequence*/) {}
std::string WithRealFolder(const std::string& path) { return path; }
std::string ForeignOwnerOf(const std::string& /*path*/) { return ""; }

std::string TempFolder() { return TemporaryFolder(); }

SystemError WrittenFile::CreateNew(const std::string& path, bool readable, unsigned /*mode*/,
                                   bool reopened) {
  // Others may read the file, and rename or remove it only through this run (the replacement
  // and the end-of-run clean-up use FILE_SHARE_DELETE); no other program may open it for
  // writing, and a run that looks for stale files cannot open it exclusively while it is open.
  // A file that SQLite opens again is shared for writing with it, and this handle asks for no
  // DELETE access, which SQLite does not share.
  const DWORD access = reopened ? GENERIC_READ | GENERIC_WRITE
                                : GENERIC_WRITE | (readable ? GENERIC_READ : 0) | DELETE;
  const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_DELETE | (reopened ? FILE_SHARE_WRITE : 0);
  const HANDLE handle = CreateFileW(WidePath(path).c_str(), access, sharing, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Last();
  handle_ = reinterpret_cast<intptr_t>(handle);
  return 0;
}

void WrittenFile::OpenTarget(const ReplaceTarget& target, bool readable) {
  // Others may go on reading the file; a program that holds it open for writing (or without
  // sharing, as Excel holds a CSV it shows) makes the open fail with a sharing violation.
  const HANDLE handle =
      CreateFileW(WidePath(target.path).c_str(), GENERIC_WRITE | (readable ? GENERIC_READ : 0),
                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const SystemError error = Last();
    if (IsInUse(error)) ThrowInUse(error, target.path);
    ThrowSystem(error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const uint64_t index =
      GetFileInformationByHandle(handle, &info) != 0
          ? (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow
          : 0;
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      (target.existing.inode != 0 &&
       (info.dwVolumeSerialNumber != target.existing.device || index != target.existing.inode))) {
    CloseHandle(handle);
    ThrowRefused(target.path + " was replaced by another file while this run checked it");
  }
  Close();
  handle_ = reinterpret_cast<intptr_t>(handle);
}

SystemError WrittenFile::Write(const char* data, size_t size) {
  size_t done = 0;
  return WriteAll(AsHandle(handle_), nullptr, data, size, &done);
}

SystemError WrittenFile::WriteAt(uint64_t offset, const char* data, size_t size, size_t* done) {
  return WriteAll(AsHandle(handle_), &offset, data, size, done);
}

SystemError WrittenFile::ReadAt(uint64_t offset, char* data, size_t size, size_t* got) {
  OVERLAPPED where = AtOffset(offset);
  DWORD read = 0;
  if (!ReadFile(AsHandle(handle_), data, IoChunk(size), &read, &where)) {
    const SystemError error = Last();
    if (error != ERROR_HANDLE_EOF) return error;
  }
  *got = read;
  return 0;
}

SystemError WrittenFile::Sync() {
  if (FlushFileBuffers(AsHandle(handle_))) return 0;
  const SystemError error = Last();
  return error == ERROR_INVALID_FUNCTION ? 0 : error;  // a device that cannot flush
}

SystemError WrittenFile::Truncate(uint64_t size) {
  LARGE_INTEGER where{};
  where.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(AsHandle(handle_), where, nullptr, FILE_BEGIN)) return Last();
  return SetEndOfFile(AsHandle(handle_)) ? 0 : Last();
}

SystemError WrittenFile::Size(uint64_t* size) const {
  LARGE_INTEGER value{};
  if (!GetFileSizeEx(AsHandle(handle_), &value)) return Last();
  *size = static_cast<uint64_t>(value.QuadPart);
  return 0;
}

SystemError WrittenFile::Reserve(uint64_t old_size, uint64_t new_size) {
  if (new_size <= old_size) return 0;
  // The allocation grows without changing the end of the file; a file system that cannot
  // allocate ahead fails the copy when it is full, as it would have.
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(new_size);
  if (SetFileInformationByHandle(AsHandle(handle_), FileAllocationInfo, &allocation,
                                 sizeof allocation)) {
    return 0;
  }
  const SystemError error = Last();
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? error : 0;
}

SystemError WrittenFile::LockExclusive(int wait_ms) {
  for (int waited = 0;; waited += kLockPollMs) {
    OVERLAPPED whole{};
    if (LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   MAXDWORD, MAXDWORD, &whole)) {
      return 0;
    }
    const SystemError error = Last();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return error;
    if (waited >= wait_ms) return ERROR_LOCK_VIOLATION;
    Sleep(kLockPollMs);
  }
}

void WrittenFile::TakeEarlierMode(const ExistingFile& /*earlier*/) {
  // The new file inherits the folder's access rules, as every file made in it does.
}

SystemError WrittenFile::Duplicate(WrittenFile* copy) const {
  HANDLE duplicate = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), AsHandle(handle_), GetCurrentProcess(), &duplicate, 0,
                       FALSE, DUPLICATE_SAME_ACCESS)) {
    return Last();
  }
  copy->Close();
  copy->handle_ = reinterpret_cast<intptr_t>(duplicate);
  return 0;
}

SystemError WrittenFile::Close() {
  if (handle_ == -1) return 0;
  const HANDLE handle = AsHandle(handle_);
  handle_ = -1;
  return CloseHandle(handle) ? 0 : Last();
}

SystemError PutInPlace(const std::string& from, const std::string& to) {
  const std::wstring target = WidePath(to);
  if (MoveFileExW(WidePath(from).c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  const SystemError error = Last();
  if (error != ERROR_ACCESS_DENIED) return error;
  // A program that holds the file open without sharing its removal (a viewer that shares
  // reading and writing only) makes the replacement fail as "access denied": tell it apart as
  // the file in use that it is.
  const HANDLE probe =
      CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return error;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION ? ERROR_SHARING_VIOLATION : error;
}

SystemError RemoveFile(const std::string& path) {
  return DeleteFileW(WidePath(path).c_str()) ? 0 : Last();
}

SystemError SyncFolderOf(const std::string& /*path*/) { return 0; }

void RemoveIfUnheld(const std::string& path) {
  // Only a file that nobody has open can be opened without sharing; it goes when closed.
  const HANDLE handle = CreateFileW(
      WidePath(path).c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    // Not a plain file: keep it.
    FILE_DISPOSITION_INFO keep{};
    keep.DeleteFile = FALSE;
    SetFileInformationByHandle(handle, FileDispositionInfo, &keep, sizeof keep);
  }
  CloseHandle(handle);
}

bool RandomBytes(uint8_t* data, size_t size) {
  return BCryptGenRandom(nullptr, data, static_cast<ULONG>(size),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

unsigned ProcessNumber() { return static_cast<unsigned>(GetCurrentProcessId()); }

}  // namespace corvell::platform
