// Files of a table read at offsets, their locks, and what a path is on disk.
//
// POSIX: open(O_CLOEXEC), fstat, pread and flock. Windows: CreateFileW with sharing modes,
// GetFileSizeEx, ReadFile at an offset and LockFileEx over the whole file; paths are UTF-8 and
// wide on the way to the system, so non-ASCII names work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvell::platform {

enum class FileLock { kNone, kShared, kExclusive };

// Why a file could not be opened.
enum class OpenProblem {
  kNone,
  kMissing,       // it, or a folder on its way, does not exist
  kNotRegular,    // a folder, a device, a pipe
  kReadOnly,      // it exists but cannot be opened for writing
  kAccessDenied,  // the system refuses it
  kBusy,          // the lock is held elsewhere (also by another open in this process)
  kOther,         // any other failure; the message says which
};

// One file opened for reads at offsets, owned and closed with the object (closing releases the
// lock).
class RandomAccessFile {
 public:
  RandomAccessFile() = default;
  ~RandomAccessFile();
  RandomAccessFile(RandomAccessFile&& other) noexcept;
  RandomAccessFile& operator=(RandomAccessFile&&) = delete;
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  // Opens `path` (read-write when `writable`) and takes `lock` without waiting for it. Only
  // regular files open. On failure returns the problem with the system's text in *message
  // (for kOther a whole sentence: "Cannot open the file: ...").
  OpenProblem Open(const std::string& path, bool writable, FileLock lock, std::string* message);

  bool IsOpen() const { return handle_ != -1; }
  uint64_t Size() const { return size_; }

  // Reads up to `size` bytes at `offset`; returns the count (0 at the end), or -1 with the
  // system's text in *message.
  int64_t ReadAt(uint64_t offset, void* data, size_t size, std::string* message) const;

 private:
  void Close() noexcept;

  intptr_t handle_ = -1;  // a descriptor or a HANDLE
  uint64_t size_ = 0;
};

enum class PathKind { kMissing, kRegularFile, kFolder, kOther };

// What `path` is (following symbolic links); kMissing also when it cannot be looked at.
PathKind KindOf(const std::string& path);
// The same, with the system's text in *problem when `path` could not be looked at for another
// reason than its absence (an I/O error, a folder on the way that may not be searched); ""
// otherwise.
PathKind KindOf(const std::string& path, std::string* problem);

// The names in `folder` (without "." and ".."); empty when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder);

// The file name of the existing file or folder `path` as its folder spells it: Windows finds a
// file under other letter case and without trailing spaces and dots ("invent.db ", "INVENT.DB."
// for INVENT.DB). POSIX: the name as given. "" when there is no such file.
std::string SpeltFileName(const std::string& path);

// The files that `argument` names when it is a wildcard pattern for this system: a Windows
// program expands "*" and "?" in the last part of its arguments itself (cmd.exe passes them as
// typed), matching names in the folder given ignoring letter case; a POSIX shell has expanded
// them before the program starts. False when `argument` is no pattern here; otherwise true with
// the files' paths (the folder part as typed) in *matches, in order of their names ignoring
// letter case; none when nothing matches.
bool ExpandWildcards(const std::string& argument, std::vector<std::string>* matches);

// Creates the folder `path` (one level; mode 0777 less the umask on POSIX). Returns false with
// the system's text in *message.
bool MakeFolder(const std::string& path, std::string* message);

// Makes `path` the process's current folder; false when it cannot.
bool ChangeFolder(const std::string& path);

// The identity of a file on disk (device and inode; volume serial and file index), equal for
// two spellings of one file and for a link and its target.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;
  bool operator<(const FileIdentity& other) const {
    return volume != other.volume ? volume < other.volume : file < other.file;
  }
  bool operator==(const FileIdentity& other) const = default;
};

// The identity of the file at `path`; false when it cannot be looked at.
bool IdentityOf(const std::string& path, FileIdentity* identity);

// The permission bits of the file at `path` (POSIX, links followed); 0666 where there are none
// (Windows) or the file cannot be looked at.
unsigned PermissionBitsOf(const std::string& path);

// The folder for temporary files of the user ending in the path delimiter ($TMPDIR or /tmp;
// GetTempPathW).
std::string TemporaryFolder();

}  // namespace corvell::platform
