#include "ui/logic/frame.h"

#include <cstdio>
#include <cstdlib>

#include "base/paths.h"
#include "export/temp_file_cleanup.h"
#include "ui/logic/error_text.h"

namespace corvell {

std::optional<std::string> ErrorBoxText(const std::exception& error) {
  if (IsSilentError(error)) return std::nullopt;
  return ErrorDisplayText(error.what());
}

void EndWithSession() {
  RemoveRegisteredTempFile();
  std::fflush(nullptr);
  std::_Exit(0);
}

std::string_view TitleStem(std::string_view executable_path) {
  std::string_view name = FileNamePart(executable_path);
  const size_t period = name.find('.');
  if (period != std::string_view::npos) name = name.substr(0, period);
  return name;
}

std::wstring_view TitleStem(std::wstring_view executable_path) {
  std::wstring_view name = executable_path;
  if (const size_t slash = name.rfind(L'\\'); slash != std::wstring_view::npos) {
    name.remove_prefix(slash + 1);
  }
  if (const size_t period = name.find(L'.'); period != std::wstring_view::npos) {
    name = name.substr(0, period);
  }
  return name;
}

}  // namespace corvell
