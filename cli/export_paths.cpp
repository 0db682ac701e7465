#include "cli/export_paths.h"

#include "base/errors.h"
#include "base/paths.h"
#include "platform/file_access.h"
#include "platform/paths.h"
#include "platform/written_file.h"

namespace corvell::cli {
namespace {

// The problem of an existing path; "" for a regular file or a path that does not exist.
std::string StatProblem(const std::string& path) {
  switch (platform::KindOf(path)) {
    case platform::PathKind::kFolder:
      return "is a folder, not a table";
    case platform::PathKind::kOther:
      return "is not a regular file";
    default:
      return "";
  }
}

}  // namespace

bool HasExtension(const std::string& path) {
  return FileStem(path).size() != FileNamePart(path).size();
}

std::string TablePathProblem(const std::string& path) {
  std::string problem = StatProblem(path);
  if (!problem.empty()) return problem;
  // A trailing "/" names a folder (or nothing) whatever stat says of the rest.
  if (!path.empty() && IsPathDelimiter(path.back())) return "is a folder, not a table";
  if (!HasExtension(path)) {
    problem = StatProblem(path + ".DB");
    if (!problem.empty()) return "stands for " + path + ".DB, which " + problem;
  }
  return "";
}

OutputFolder PrepareOutputFolder(const std::string& dir) {
  const OutputFolder not_a_folder{OutputFolder::Status::kNotAFolder, "is not a folder"};
  // Another user's link on the way would steer the folders made and the files written.
  try {
    platform::CheckFolderLinks(dir);
  } catch (const EInOutError& refused) {
    return {OutputFolder::Status::kRefused, refused.Message()};
  }
  std::string problem;
  const platform::PathKind kind = platform::KindOf(dir, &problem);
  if (!problem.empty()) {
    return {OutputFolder::Status::kCannotCreate, "cannot look at the folder: " + problem};
  }
  if (kind != platform::PathKind::kMissing) {
    return kind == platform::PathKind::kFolder ? OutputFolder{} : not_a_folder;
  }
  // Each missing folder from the top down (a drive or a share that exists is left alone).
  const auto next_delimiter = [&dir](size_t from) {
    return dir.find_first_of(platform::kPathDelimiters, from);
  };
  // The root ("/", "C:\", "\\server\share\") is never made.
  const size_t root = platform::RootLength(dir);
  for (size_t end = next_delimiter(root > 0 ? root : 1);; end = next_delimiter(end + 1)) {
    const std::string part = dir.substr(0, end);
    std::string message;
    const platform::PathKind part_kind = platform::KindOf(part, &problem);
    if (!problem.empty()) {
      return {OutputFolder::Status::kCannotCreate,
              "cannot look at the folder " + part + ": " + problem};
    }
    if (part.size() > root && part_kind == platform::PathKind::kMissing &&
        !platform::MakeFolder(part, &message)) {
      return {OutputFolder::Status::kCannotCreate,
              "cannot create the folder " + part + ": " + message};
    }
    if (end == std::string::npos) break;
  }
  if (platform::KindOf(dir, &problem) != platform::PathKind::kFolder) {
    if (!problem.empty()) {
      return {OutputFolder::Status::kCannotCreate, "cannot look at the folder: " + problem};
    }
    return not_a_folder;
  }
  return {};
}

void WrittenFiles::Add(const std::string& path, const std::string& table) {
  platform::FileIdentity identity;
  if (platform::IdentityOf(path, &identity)) files_[identity] = table;
}

const std::string* WrittenFiles::WrittenFrom(const std::string& path) const {
  platform::FileIdentity identity;
  if (!platform::IdentityOf(path, &identity)) return nullptr;
  const auto it = files_.find(identity);
  return it == files_.end() ? nullptr : &it->second;
}

}  // namespace corvell::cli
