/*
 * Windows file access for the platform layer. RandomAccessFile opens an existing file while
 * sharing it with other programs, sorts each failure into an OpenProblem, can take a whole-file
 * lock, and reads at offsets. The free functions classify paths, list folders, expand wildcards in
 * the last name of an argument, create folders, report a file's identity and find the temporary
 * folder. RandomAccessFile keeps its handle as an integer, with -1 for none. Each failing step
 * after the handle is taken closes it again before returning.
 */
#include "platform/file_access.h"

#include <algorithm>
#include <utility>

#include "platform/paths.h"
#include "platform/windows/wide.h"

namespace corvell::platform {
namespace {}  // namespace

RandomAccessFile::~RandomAccessFile() { Close(); }

// The moved-from object is left with -1, so only one destructor closes the handle.
RandomAccessFile::RandomAccessFile(RandomAccessFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), size_(other.size_) {}

void RandomAccessFile::Close() noexcept {
  if (handle_ != -1) CloseHandle(AsHandle(handle_));  // closing also releases the lock
  handle_ = -1;
}

OpenProblem RandomAccessFile::Open(const std::string& path, bool writable, FileLock lock,
                                   std::string* message) {
  // Reopening releases any earlier handle, and its lock, first.
  Close();
  // Other programs may read and write the file while it is open, as on POSIX; the table locks
  // are LockFileEx locks, which every open of the file (also in this process) honours.
  const DWORD access = GENERIC_READ | (writable ? GENERIC_WRITE : 0);
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened, so it is reported as kNotRegular below
  // instead of failing here.
  const HANDLE handle = CreateFileW(
      WidePath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *message = ErrorText(error);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH) {
      return OpenProblem::kMissing;
    }
    // A writable open refused by permission, write protection or sharing reads as kReadOnly. The
    // same access denial on a read-only open is kAccessDenied.
    if (writable && (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ||
                     error == ERROR_SHARING_VIOLATION)) {
      return OpenProblem::kReadOnly;
    }
    if (error == ERROR_ACCESS_DENIED) return OpenProblem::kAccessDenied;
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
      *message = "Cannot open the file: it is in use by another program (" + *message + ")";
      return OpenProblem::kOther;
    }
    *message = "Cannot open the file: " + *message;
    return OpenProblem::kOther;
  }
  // The handle is stored before the checks, so each Close below releases it.
  handle_ = reinterpret_cast<intptr_t>(handle);
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    *message = "a device";
    Close();
    return OpenProblem::kNotRegular;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) {
    *message = "Cannot query the file: " + ErrorText(GetLastError());
    Close();
    return OpenProblem::kOther;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *message = "a folder";
    Close();
    return OpenProblem::kNotRegular;
  }
  // For example, high 1 and low 16 give 4294967312 bytes.
  size_ = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (lock != FileLock::kNone) {
    OVERLAPPED where{};
    const DWORD flags =
        LOCKFILE_FAIL_IMMEDIATELY | (lock == FileLock::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    // Offset 0 with a length of MAXDWORD:MAXDWORD covers every byte. Failing immediately turns a
    // lock held elsewhere into kBusy instead of a wait.
    if (!LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &where)) {
      const DWORD error = GetLastError();
      Close();
      if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return OpenProblem::kBusy;
      *message = "Cannot lock the file: " + ErrorText(error);
      return OpenProblem::kOther;
    }
  }
  return OpenProblem::kNone;
}

int64_t RandomAccessFile::ReadAt(uint64_t offset, void* data, size_t size,
                                 std::string* message) const {
  // A lock held by this handle covers the whole file, so reads never collide with it. Reads
  // larger than a DWORD are split.
  OVERLAPPED where = AtOffset(offset);
  DWORD got = 0;
  // One ReadFile of at most 1 GiB, so the count returned can be less than size. End of file gives
  // 0; other errors give -1 with the message.
  if (!ReadFile(AsHandle(handle_), data, IoChunk(size), &got, &where)) {
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    *message = ErrorText(error);
    return -1;
  }
  return static_cast<int64_t>(got);
}

PathKind KindOf(const std::string& path) {
  std::string problem;
  return KindOf(path, &problem);
}

PathKind KindOf(const std::string& path, std::string* problem) {
  problem->clear();
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // An ordinary absence leaves problem empty. Any other failure also counts as missing, but
    // carries its text.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      *problem = ErrorText(error);
    }
    return PathKind::kMissing;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::kFolder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return PathKind::kOther;
  return PathKind::kRegularFile;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  // An empty folder argument lists the current folder. Names come without the folder, include
  // subfolders and keep the system's order; an unreadable folder gives an empty list.
  std::wstring pattern = WidePath(folder.empty() ? std::string(".") : folder);
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view name(found.cFileName);
    if (name == L"." || name == L"..") continue;
    names.push_back(Narrow(name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// Returns the last name of path as the file system stores it: asked for report.TXT, it can return
// Report.txt. Empty when not found.
std::string SpeltFileName(const std::string& path) {
  // A pattern would match other files.
  if (path.find_first_of("*?") != std::string::npos) return {};
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(WidePath(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return {};
  FindClose(search);
  return Narrow(found.cFileName);
}

namespace {

// `text` in upper case, as the file system compares names.
std::wstring Upper(std::wstring text) {
  if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// Whether `name` matches `pattern` ("*" any run of characters, "?" one), both in upper case.
bool Matches(std::wstring_view pattern, std::wstring_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t star = std::wstring_view::npos;  // the last "*" seen, and where its run ended
  size_t resume = 0;
  // Matching is greedy with one backtrack point. For "A*C" against "ABC", the C is first tried at
  // B and fails; the star then takes B and the C matches.
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = n;
    } else if (star != std::wstring_view::npos) {
      // The last star takes one more character, and matching resumes just after it.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

}  // namespace

// Returns false, leaving matches untouched, when the last name has no * or ?. Otherwise returns
// true even with no match. A wildcard in the folder part is left as written, and each match keeps
// that folder prefix.
bool ExpandWildcards(const std::string& argument, std::vector<std::string>* matches) {
  size_t name_start = argument.size();
  while (name_start > 0 && !IsPathDelimiter(argument[name_start - 1])) --name_start;
  if (argument.find_first_of("*?", name_start) == std::string::npos) return false;
  const std::string folder = argument.substr(0, name_start);
  const std::wstring pattern = Upper(Wide(std::string_view(argument).substr(name_start)));
  std::vector<std::pair<std::wstring, std::wstring>> found;  // upper case, as spelt
  std::wstring listing = WidePath(folder.empty() ? std::string(".") : folder);
  if (!listing.empty() && listing.back() != L'\\') listing += L'\\';
  listing += L'*';
  WIN32_FIND_DATAW entry{};
  const HANDLE search = FindFirstFileW(listing.c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      // Only the long name counts: "*.DB" matches no INVENT.DBX through its short name.
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
      std::wstring upper = Upper(entry.cFileName);
      if (Matches(pattern, upper)) found.emplace_back(std::move(upper), entry.cFileName);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  // Matches are ordered by upper-case name, with the stored spelling as tiebreak.
  std::sort(found.begin(), found.end());
  matches->clear();
  for (const auto& [upper, name] : found) matches->push_back(folder + Narrow(name));
  return true;
}

bool MakeFolder(const std::string& path, std::string* message) {
  // Only the last level is made; a folder that already exists fails with its message.
  if (CreateDirectoryW(WidePath(path).c_str(), nullptr)) return true;
  *message = ErrorText(GetLastError());
  return false;
}

bool IdentityOf(const std::string& path, FileIdentity* identity) {
  // Access 0 asks only for metadata, and backup semantics lets a folder be opened too.
  const HANDLE handle =
      CreateFileW(WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!ok) return false;
  identity->volume = info.dwVolumeSerialNumber;
  // Volume serial plus file index: two names of one hard-linked file give the same identity.
  identity->file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool ChangeFolder(const std::string& path) {
  return SetCurrentDirectoryW(WidePath(path).c_str()) != 0;
}

unsigned PermissionBitsOf(const std::string& /*path*/) { return 0666; }

std::string TemporaryFolder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
  // Zero means failure, and a length above MAX_PATH + 1 means the buffer was too small; both fall
  // back to the current folder.
  if (length == 0 || length > MAX_PATH + 1) return ".\\";
  std::string folder = Narrow(std::wstring_view(buffer, length));
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder;
}

}  // namespace corvell::platform
