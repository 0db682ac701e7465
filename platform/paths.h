// Path rules of the operating system: which characters split a path and whether folder names
// compare with or without letter case. Linux: "/" only, exact. Windows: "\", "/" and the ":" of a
// drive letter, letter case ignored.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvell::platform {

#ifdef _WIN32
inline constexpr char kPreferredPathDelimiter = '\\';
inline constexpr std::string_view kPathDelimiters = "\\/:";
#else
inline constexpr char kPreferredPathDelimiter = '/';
inline constexpr std::string_view kPathDelimiters = "/";
#endif

// Whether `c` ends a folder part of a path.
constexpr bool IsPathDelimiter(char c) { return kPathDelimiters.find(c) != std::string_view::npos; }

// The length of the root that begins `path`, which names no folder to make: "/" on POSIX;
// "C:\", "C:", "\" or "\\server\share\" on Windows; 0 for a relative path.
size_t RootLength(std::string_view path);

// Whether two folder names denote the same folder by their spelling.
bool SamePathSpelling(std::string_view a, std::string_view b);

}  // namespace corvell::platform
