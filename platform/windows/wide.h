// UTF-8 and UTF-16 conversions and wide paths for the Windows implementations.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace corvell::platform {

// UTF-8 to UTF-16 (invalid sequences become U+FFFD).
std::wstring Wide(std::string_view utf8);
// UTF-16 to UTF-8.
std::string Narrow(std::wstring_view wide);

// `path` (UTF-8, "/" or "\") as a wide path for CreateFileW and friends: "/" become "\", and an
// absolute path longer than MAX_PATH gets the "\\?\" (or "\\?\UNC\") prefix.
std::wstring WidePath(std::string_view path);

// The text of a Windows error code, UTF-8, without the trailing line break.
std::string ErrorText(DWORD code);

}  // namespace corvell::platform
