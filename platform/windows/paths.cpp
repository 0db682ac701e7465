/*
 * Windows path rules: how long the root of a path is, and whether two spellings match when case is
 * ignored.
 */
#include "platform/paths.h"

#include "platform/windows/wide.h"

namespace corvell::platform {

size_t RootLength(std::string_view path) {
  const auto slash = [](char c) { return c == '\\' || c == '/'; };
  // C:\x gives 3 and C:x gives 2.
  if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && slash(path[2]) ? 3 : 2;
  if (path.size() >= 2 && slash(path[0]) && slash(path[1])) {
    // \\server\share\ (and \\?\C:\ alike): two more names.
    size_t at = 2;
    for (int names = 0; names < 2 && at < path.size(); ++names) {
      while (at < path.size() && !slash(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    // \\srv\share\dir gives 12, the length of \\srv\share\.
    return at;
  }
  return !path.empty() && slash(path[0]) ? 1 : 0;
}

bool SamePathSpelling(std::string_view a, std::string_view b) {
  const std::wstring wa = Wide(a);
  const std::wstring wb = Wide(b);
  // CompareStringOrdinal takes int lengths, so longer strings are compared byte for byte.
  if (wa.size() > 0x7FFFFFFF || wb.size() > 0x7FFFFFFF) return a == b;
  return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                              static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace corvell::platform
