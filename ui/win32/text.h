// Texts between the program's 8-bit strings and the Windows API's UTF-16.
//
// The export run's texts are 8-bit strings in the ANSI code page; paths (as the platform's file
// functions take them), passwords (as their session keeps them) and messages are UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace corvell::win32 {

std::wstring Wide(std::string_view text);    // from the ANSI code page
std::string Narrow(std::wstring_view text);  // to the ANSI code page
std::string Utf8(std::wstring_view text);    // to UTF-8
std::wstring WideFromUtf8(std::string_view text);
// A message for a box: the engine's and the system's messages are UTF-8 (the paths in them, the
// system's texts), a text that is not valid UTF-8 is taken in the ANSI code page.
std::wstring WideFromMessage(std::string_view text);

}  // namespace corvell::win32
