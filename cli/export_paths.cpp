#include "cli/export_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/paths.h"

namespace corvell::cli {
namespace {

// The problem of an existing path; "" for a regular file or a path that does not exist.
std::string StatProblem(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "";
  if (S_ISDIR(st.st_mode)) return "is a folder, not a table";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  return "";
}

}  // namespace

bool HasExtension(const std::string& path) {
  return FileStem(path).size() != FileNamePart(path).size();
}

std::string TablePathProblem(const std::string& path) {
  std::string problem = StatProblem(path);
  if (!problem.empty()) return problem;
  // A trailing "/" names a folder (or nothing) whatever stat says of the rest.
  if (!path.empty() && path.back() == kPathDelimiter) return "is a folder, not a table";
  if (!HasExtension(path)) {
    problem = StatProblem(path + ".DB");
    if (!problem.empty()) return "stands for " + path + ".DB, which " + problem;
  }
  return "";
}

OutputFolder PrepareOutputFolder(const std::string& dir) {
  const OutputFolder not_a_folder{OutputFolder::Status::kNotAFolder, "is not a folder"};
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? OutputFolder{} : not_a_folder;
  // Each missing folder from the top down.
  for (size_t end = dir.find(kPathDelimiter, 1);; end = dir.find(kPathDelimiter, end + 1)) {
    const std::string part = dir.substr(0, end);
    if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      return {OutputFolder::Status::kCannotCreate,
              "cannot create the folder " + part + ": " + std::strerror(errno)};
    }
    if (end == std::string::npos) break;
  }
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return not_a_folder;
  return {};
}

void WrittenFiles::Add(const std::string& path, const std::string& table) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) files_[{st.st_dev, st.st_ino}] = table;
}

const std::string* WrittenFiles::WrittenFrom(const std::string& path) const {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return nullptr;
  const auto it = files_.find({st.st_dev, st.st_ino});
  return it == files_.end() ? nullptr : &it->second;
}

}  // namespace corvell::cli
