#include "base/paths.h"

#include "platform/paths.h"

namespace corvell {

std::string_view DirectoryPart(std::string_view path) {
  const size_t slash = path.find_last_of(platform::kPathDelimiters);
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string_view FileNamePart(std::string_view path) {
  const size_t slash = path.find_last_of(platform::kPathDelimiters);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view FileStem(std::string_view path) {
  const std::string_view name = FileNamePart(path);
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

bool SameDirectoryName(std::string_view a, std::string_view b) {
  return platform::SamePathSpelling(a, b);
}

}  // namespace corvell
