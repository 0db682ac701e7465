#include "base/version.h"

namespace corvell {

std::string VersionText() {
  std::string text = ProjectVersion();
  const std::string commit = BuildCommit();
  if (!commit.empty()) text += " (commit " + commit + ")";
  return text;
}

}  // namespace corvell
