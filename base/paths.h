// This platform's path rule, used by every caller that splits a path.
//
// The original program split a path at the last "\" or ":"; on Linux "/" is the only delimiter,
// and a backslash or a colon is an ordinary character of a file name. Directory names compare
// exactly, since Linux file systems are case-sensitive.
#pragma once

#include <string>
#include <string_view>

namespace corvell {

inline constexpr char kPathDelimiter = '/';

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
