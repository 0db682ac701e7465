#include "ui/logic/frame.h"

#include <cstdio>
#include <cstdlib>

#include "base/errors.h"
#include "base/paths.h"
#include "engine/engine_errors.h"
#include "export/temp_file_cleanup.h"
#include "ui/logic/error_text.h"

namespace corvell {
namespace {

constexpr const char* kDamagedTableHint =
    "\r\nThe table is damaged. \"corvell-export --verify TABLE\" shows what is wrong; "
    "\"corvell-export --salvage --all-fields TABLE\" exports every record that can be trusted";

bool IsDamage(uint16_t code) {
  return code == engine::kErrCorruptHeader || code == engine::kErrCorruptBlock ||
         code == engine::kErrCorruptBlob || code == engine::kErrCorruptIndex;
}

}  // namespace

std::optional<std::string> ErrorBoxText(const std::exception& error) {
  if (IsSilentError(error)) return std::nullopt;
  const auto* engine_error = dynamic_cast<const EDBEngineError*>(&error);
  if (engine_error != nullptr && IsDamage(engine_error->ErrorCode())) {
    return ErrorDisplayText(std::string(error.what()) + kDamagedTableHint);
  }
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
