// Checks of the paths a command-line run reads and writes, made before anything is opened:
// what a named table is on disk, the output folder, and the export files written so far.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "platform/file_access.h"

namespace corvell::cli {

// What is wrong with `path` as a table, judged by stat() alone (nothing is opened: opening a
// FIFO would wait for a writer): "is a folder, not a table", "is not a regular file", or "" when
// nothing is wrong or the path does not exist (the table source then has its say). A name
// without an extension stands for NAME.DB, which is checked as well.
std::string TablePathProblem(const std::string& path);

// Whether the file-name part of `path` has an extension ("a/INVENT.DB" yes, "a.d/INVENT" no).
bool HasExtension(const std::string& path);

// What PrepareOutputFolder found.
struct OutputFolder {
  enum class Status {
    kReady,         // `dir` is a folder
    kNotAFolder,    // something else is in its place
    kCannotCreate,  // it, or a folder above it, could not be made or looked at
    kRefused,       // another user's symbolic link on its way (platform::CheckFolderLinks)
  };
  Status status = Status::kReady;
  // The reason in a few words ("is not a folder", "cannot create the folder a/b: Permission
  // denied"); "" when ready.
  std::string problem;
};

// Makes sure `dir` is a folder, creating it and its parents (mode 0777 less the umask) where
// missing, after checking the links on its way; nothing is made when they are refused.
OutputFolder PrepareOutputFolder(const std::string& dir);

// The export files written by this run, by the file they are on disk (device and inode; volume and file index), so that
// two spellings of one file, or a symbolic link to it, are the same file.
class WrittenFiles {
 public:
  // Notes that `path` (an export file just put in place) was written from `table`.
  void Add(const std::string& path, const std::string& table);
  // The table that the file at `path` was written from by this run; null when none.
  const std::string* WrittenFrom(const std::string& path) const;

 private:
  std::map<platform::FileIdentity, std::string> files_;
};

}  // namespace corvell::cli
