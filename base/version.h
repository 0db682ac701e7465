// The program's version and the commit it was built from.
//
// The version is kept in one place, the project() call of the top-level CMakeLists.txt; the
// commit is read from git at every build (cmake/WriteVersionInfo.cmake).
#pragma once

#include <string>

namespace corvell {

// "0.9.0".
const char* ProjectVersion();

// The abbreviated hash of the commit the sources were checked out at ("d3d496f0c1a2"), with
// "-dirty" when they held changes that were not committed; "" when they were not a git checkout.
const char* BuildCommit();

// "0.9.0 (commit d3d496f0c1a2)", or "0.9.0" without a commit.
std::string VersionText();

}  // namespace corvell
