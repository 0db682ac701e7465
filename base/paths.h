// This platform's path rule, used by every caller that splits a path.
//
// The original program split a path at the last "\" or ":"; on Linux "/" is the only delimiter,
// and a backslash or a colon is an ordinary character of a file name. Directory names compare
// exactly, since Linux file systems are case-sensitive. On Windows "\", "/" and ":" split, and
// directory names compare without letter case (platform/paths.h).
#pragma once

#include <string>
#include <string_view>

#include "platform/paths.h"

namespace corvell {

// The delimiter written between a folder and a name.
inline constexpr char kPathDelimiter = platform::kPreferredPathDelimiter;

// Whether `c` ends the folder part of a path.
constexpr bool IsPathDelimiter(char c) { return platform::IsPathDelimiter(c); }

// Every character up to and including the last "/"; empty when the path has none.
//   "/data/INVENT.DB" -> "/data/"     "INVENT.DB" -> ""     "/" -> "/"
std::string_view DirectoryPart(std::string_view path);

// Every character behind the last "/"; the whole path when it has none.
//   "/data/INVENT.DB" -> "INVENT.DB"  "a\\b:c.db" -> "a\\b:c.db"  "/data/" -> ""
std::string_view FileNamePart(std::string_view path);

// The file-name part without its extension: up to its last ".", unless that dot is the first
// character; the whole file-name part when there is no such dot.
//   "/data/INVENT.DB" -> "INVENT"  "a.b.db" -> "a.b"  "a.d/README" -> "README"  ".db" -> ".db"
std::string_view FileStem(std::string_view path);

// Whether two directory names denote the same directory database name (exact comparison).
bool SameDirectoryName(std::string_view a, std::string_view b);

}  // namespace corvell
