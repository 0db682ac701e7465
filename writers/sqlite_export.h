// corvell-export --sqlite: Paradox tables into one SQLite database file.
//
// Each table becomes one SQLite table named as the caller says (by default after its file name
// without the extension), with one column per field in field order, typed by the field's kind
// (values as writers/field_values.h reads them):
//
//   alpha, memo                              TEXT in UTF-8 (converted from the table's code page)
//   short, long, autoincrement, logical      INTEGER (logical: 0 or 1)
//   number, money                            REAL, the stored double
//   BCD                                      TEXT, the exact decimal
//   date, time, timestamp                    TEXT: YYYY-MM-DD, hh:mm:ss[.mmm],
//                                            YYYY-MM-DD hh:mm:ss[.mmm]
//   bytes, binary, OLE, fmt. memo            BLOB, the exact bytes
//   graphic                                  BLOB, the picture
//   a blank value                            NULL
//
// The primary index becomes the table's PRIMARY KEY, and the rows are inserted in its order;
// each secondary index becomes a CREATE INDEX named "<table>_<index>" (index names are
// database-wide in SQLite, shared with tables), or "<table>_<index>_2", "_3", ... where another
// object holds that name; an index of an exported table that holds the name a new table needs
// moves to such a name. An index that SQLite refuses on the data is left out with a
// warning; the rows stay. The table corvell_source gets one row per exported table.
//
// OUT is checked as the text exports' files are (replace_target.h: links, devices, FIFOs, other
// users' files in shared folders). A new database is built in a temporary file beside OUT
// (".OUT.tmpXXXXXX", locked while the run lives, known to the signal clean-up, removed by a later
// run when a SIGKILL left it), with the settings of a bulk load (no rollback journal on disk, no syncs), and put in
// place by Finish: the file is given the settings of a normal database, synced, renamed over OUT
// and the folder synced. Until then OUT is untouched, whatever happens to the process, but for
// a rollback journal or write-ahead log of OUT that an interrupted run left beside it: that is
// applied to OUT first (as any open of OUT would), and what remains beside OUT is removed just
// before the rename, so that nothing of the earlier OUT is ever applied to the new database.
// With append, an existing OUT is opened as it stands (SQLite rolls back such a journal) and
// each table is added (replacing a table of the same name) in a transaction of its own.
//
// OUT-journal, OUT-wal and OUT-shm must be absent or regular files of the runner with a single
// link, in both modes, when the run begins and before each table of an append: anything else
// (another user's file, a link, a FIFO) is refused with OUT untouched.
//
// Every table is written in one transaction: a table that fails leaves the database as it was
// before it. An existing OUT that is not an SQLite database, or that may not be written, is
// refused before any table is read. OUT's folder must exist.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "export/replace_target.h"

namespace corvell {

class ProgressView;
class TTable;

struct SqliteExportOptions {
  std::string path;     // OUT as given
  bool append = false;  // add to an existing OUT (a missing OUT is created as without it)
  std::vector<std::string> tables;  // every table of the run (parents of foreign keys)
  std::vector<std::string> table_names;  // their SQL tables' names, in the same order
};

// The SQLite table's name for a table file: its file name without the extension
// ("data/INVENT.DB" -> "INVENT").
std::string SqliteTableName(std::string_view chosen_path);

// The names for --names-from-folders: each table's path below the common folder of all of
// them, folders joined by "_", without the extension ("areas/AREACODE.DB" and
// "db/AREACODE.DB" -> "areas_AREACODE" and "db_AREACODE").
std::vector<std::string> SqliteTableNamesFromFolders(const std::vector<std::string>& paths);

class SqliteExport {
 public:
  // Opens the database (a new temporary file, or OUT itself with append). Throws an error
  // whose message names what went wrong; nothing is left behind then.
  explicit SqliteExport(const SqliteExportOptions& options);
  // Without Finish: the temporary file is removed (OUT stays as it was).
  ~SqliteExport();
  SqliteExport(const SqliteExport&) = delete;
  SqliteExport& operator=(const SqliteExport&) = delete;

  // Writes the table at `chosen_path` (opened through `table`, walked on its primary index and
  // closed again) as the SQLite table `name`. Throws what stops it; the database is then as
  // before this table. Warnings (an index left out) go to `warnings`, one message each. Returns
  // the earlier source of a table that this one replaced (empty when it replaced none).
  //
  // A table of the same name (ignoring case) is replaced only when corvell_source lists it;
  // any other object of that name is the database's own, and the table is refused.
  std::string ExportTable(TTable& table, const std::string& chosen_path, const std::string& name,
                          ProgressView& view, std::vector<std::string>& warnings);

  // Puts the database in place (see above). Without any table written in this run a new
  // database is not put in place: an earlier OUT stays as it was. Throws on failure.
  void Finish();

 private:
  struct Database;
  // Throws unless OUT's journal, write-ahead log and shared-memory file are absent or the
  // runner's own regular files (platform::CheckCompanionFile).
  void CheckCompanionFiles() const;
  bool HasCompanionFiles() const;

  struct Written {
    std::string name;
    std::string path;
  };

  std::string target_path_;  // OUT, its symbolic links followed, its folder without links
  std::string shown_path_;   // OUT, its symbolic links followed, for messages
  LockedTempFile temp_;      // the new database's temporary file; none with append
  std::vector<std::string> run_tables_;
  std::vector<std::string> run_table_names_;
  std::unique_ptr<Database> db_;
  std::vector<Written> written_;
};

}  // namespace corvell
