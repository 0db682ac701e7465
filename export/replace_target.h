// The locked temporary file that replaces an export file; shared by the text exports and the
// SQLite database. Where an export may write at all is the platform's ReplaceTarget
// (platform/written_file.h).
//
// The temporary files (".NAME.tmpXXXXXX", temp_file_cleanup.h) are made new (never through a
// link), held with a lock for their whole life (flock; on Windows the open file itself), known to
// the end-of-run clean-up, and removed by their owner when not put in place; leftovers of runs
// that are gone are removed before a new one is made.
#pragma once

#include <string>
#include <string_view>

#include "platform/written_file.h"

namespace corvell {

using platform::ReplaceTarget;
using platform::ResolveReplaceTarget;
using platform::SystemError;
using platform::TempFolder;

// The failure of a system error.
[[noreturn]] void ThrowSystemError(SystemError error);
// The failure of a system error, its message followed by what became of the export.
[[noreturn]] void ThrowSystemError(SystemError error, const std::string& consequence);

class LockedTempFile {
 public:
  LockedTempFile() = default;
  ~LockedTempFile() { Remove(); }
  LockedTempFile(const LockedTempFile&) = delete;
  LockedTempFile& operator=(const LockedTempFile&) = delete;

  // Removes the unheld leftovers for `export_name` in `folder` ("" the current folder, else
  // ending in a path delimiter), then creates a new temporary file there, readable too when
  // `readable`, with permission bits `mode` (POSIX), locks and registers it. Returns 0 or the
  // system's error.
  // `reopened`: SQLite opens the file again by its name while this object holds it.
  SystemError Create(const std::string& folder, std::string_view export_name, bool readable,
                     unsigned mode, bool reopened = false);

  bool Exists() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  platform::WrittenFile& File() { return file_; }

  // Closes the file (the lock stays with a second handle until the file is renamed). Returns 0,
  // or the error of a failed close (write-back errors that NFS reports only then).
  SystemError CloseFile();

  // Renames the file over `target` with the clean-up signals held back, so that a signal ends
  // the run either before (the file is removed) or after (the file is in place). Returns 0 or
  // the error; after success the file is no longer this object's to remove.
  SystemError RenameOver(const std::string& target);

  // Gives the file up: from now on nothing removes it (a copy kept after a failure).
  void Release();

  // Closes and removes the file when it was not put in place. Never fails.
  void Remove() noexcept;

 private:
  std::string path_;
  platform::WrittenFile file_;
  platform::WrittenFile lock_;  // a second handle of file_ that keeps the lock until the rename
};

}  // namespace corvell
