#include "platform/paths.h"

namespace corvell::platform {

bool SamePathSpelling(std::string_view a, std::string_view b) { return a == b; }

}  // namespace corvell::platform
