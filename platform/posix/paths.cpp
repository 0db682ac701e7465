/*
 * The POSIX path rules: only '/' is a delimiter, and spelling compares exactly.
 */
#include "platform/paths.h"

namespace corvell::platform {

size_t RootLength(std::string_view path) { return !path.empty() && path[0] == '/' ? 1 : 0; }

bool SamePathSpelling(std::string_view a, std::string_view b) { return a == b; }

}  // namespace corvell::platform
