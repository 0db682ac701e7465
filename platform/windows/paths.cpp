#include "platform/paths.h"

#include "platform/windows/wide.h"

namespace corvell::platform {

bool SamePathSpelling(std::string_view a, std::string_view b) {
  const std::wstring wa = Wide(a);
  const std::wstring wb = Wide(b);
  if (wa.size() > 0x7FFFFFFF || wb.size() > 0x7FFFFFFF) return a == b;
  return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                              static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace corvell::platform
