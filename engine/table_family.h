// The files of one table: the table file and its companions in the same directory.
//
// Companions share the table's base name and are matched without regard to letter case (tables
// come from case-insensitive file systems: AREACODES.DB with areacodes.XG0). The directory is
// listed once per lookup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvell::engine {

struct IndexFileName {
  std::string file_name;
  bool composite = false;  // .XGn (named / composite) rather than .Xnn
  unsigned number = 0;     // nn or n
};

struct TableFamily {
  std::string directory;                         // with a trailing "/"
  std::string table_file;                        // the table's file name as found
  std::string primary_index;                     // .PX file name, "" when absent
  std::string blob_file;                         // .MB file name, "" when absent
  std::string validity_file;                     // .VAL file name, "" when absent
  std::vector<IndexFileName> secondary_indexes;  // .Xnn by number, then .XGn by number

  std::string PathOf(const std::string& file_name) const { return directory + file_name; }
};

// Finds the table `table_name` (a file name relative to `directory`, which may name a
// subdirectory; without an extension, the .DB file of that base name) and its companions. When
// no file has exactly that name, the one file of the directory whose name matches it ignoring
// letter case is the table. Fails with kErrNoSuchTable, naming the path as given, when there is
// no such file or several.
TableFamily FindTableFamily(const std::string& directory, std::string_view table_name);

// `path` (a table as a user names it; a bare name stands for NAME.DB) with its file name spelt
// as the system finds it in its folder (on Windows "invent" and "INVENT.DB " find INVENT.DB; on
// POSIX the name stays as given): the name that the table's exports are named after.
std::string TablePathAsSpelt(std::string_view path);

}  // namespace corvell::engine
