// The application title: the program's name on its task-bar entry and in the caption of every
// error box, derived from the executable's file name.
#pragma once

#include <QString>
#include <string_view>

namespace corvell {

// The title of an executable at `executable_path`:
//   1. the part behind the last "/" (a backslash or a colon is an ordinary character here);
//   2. cut at its first period, if it has one;
//   3. every character but the first in lower case; the first keeps its case.
// The name is decoded from the local 8-bit encoding (UTF-8), so lower-casing works on whole
// characters.
//   "/usr/bin/RURA2DIR.EXE" -> "Rura2dir"   "report.exe" -> "report"   "My.Tool.exe" -> "My"
QString ApplicationTitle(std::string_view executable_path);

}  // namespace corvell
