#include "writers/sqlite_export.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>

#include "base/ascii.h"
#include "base/bytes.h"
#include "base/char_sets.h"
#include "base/errors.h"
#include "base/paths.h"
#include "engine/engine.h"
#include "export/export_file.h"
#include "export/export_run.h"
#include "export/export_walk.h"
#include "export/replace_target.h"
#include "export/temp_file_cleanup.h"
#include "platform/file_access.h"
#include "tableaccess/ttable.h"
#include "writers/field_values.h"
#include "writers/sqlite_rules.h"

namespace corvell {
namespace {

constexpr const char* kSourceTable = "corvell_source";
// Page cache of the connection, in KiB (a negative cache_size). Rows go in key order, so the
// B-trees grow at their right edge and a small cache is enough; it also bounds the memory of a
// run whatever the record count.
constexpr int kCacheKib = 4 * 1024;
// Pages of a new database, for records of a few hundred bytes. A run of large tables writes
// half as many pages, with half the system calls, in 32 KiB pages (about 8 % less time for
// 200,000 records); small tables keep 16 KiB pages, since each table and each index takes at
// least one page.
constexpr int kSmallRunPageSize = 16 * 1024;
constexpr int kLargeRunPageSize = 32 * 1024;
constexpr uint64_t kLargeRunBytes = uint64_t{8} << 20;  // the run's table files together
constexpr int kBusyTimeoutMs = 5000;
// The codes of "Too many open files" and "Disk full" among the I/O failure texts.
constexpr int kTooManyOpenFilesCode = 4;
constexpr int kDiskFullCode = 101;
// The files SQLite keeps beside a database, by the database's name and these endings.
constexpr const char* kCompanionEndings[] = {"-journal", "-wal", "-shm"};

// The failure for a system error under an SQLite result, when it has words of its own that
// SQLite's say less well ("disk I/O error" for a file size limit, "unable to open database
// file" for too many open files); null otherwise.
std::optional<EInOutError> SystemFailure(int result, int system_error, const std::string& what) {
  const int primary = result & 0xff;
  if (system_error == 0 ||
      (primary != SQLITE_IOERR && primary != SQLITE_CANTOPEN && primary != SQLITE_FULL)) {
    return std::nullopt;
  }
  const EInOutError failure = platform::InOutErrorFrom(system_error);
  if (failure.ErrorCode() != kTooManyOpenFilesCode && failure.ErrorCode() != kDiskFullCode) {
    return std::nullopt;
  }
  return EInOutError(failure.ErrorCode(), what + ": " + failure.Message());
}

// SQLite's text for a failure on `db`, after `what`.
[[noreturn]] void ThrowSqlite(sqlite3* db, const std::string& what) {
  const int result = sqlite3_extended_errcode(db);
  if (auto failure = SystemFailure(result, sqlite3_system_errno(db), what)) throw *failure;
  // The error that the database file's last failed call met (the connection's own record may
  // hold a later call's).
  int last_error = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &last_error) == SQLITE_OK) {
    if (auto failure = SystemFailure(result, last_error, what)) throw *failure;
  }
  throw EDatabaseError(what + ": " + sqlite3_errmsg(db));
}

// Field and index names come in the ANSI code page.
std::string NameInUtf8(const std::string& name) {
  return ConvertText(name, AnsiCodePage(), "UTF-8");
}

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK) {
      ThrowSqlite(db, "cannot prepare " + sql.substr(0, sql.find('(')));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

void Exec(sqlite3* db, const std::string& sql, const std::string& what) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) ThrowSqlite(db, what);
}

// The current time in UTC, "YYYY-MM-DDThh:mm:ssZ".
std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  const std::tm* parts = std::gmtime(&now);  // the program has one thread
  char text[32] = "1970-01-01T00:00:00Z";
  if (parts != nullptr) std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", parts);
  return text;
}

// Whether the open existing file `file` is empty or begins as an SQLite database does. Read
// through the one handle that checked the target: Windows refuses a second open of a file that
// this run holds for writing.
bool IsEmptyOrSqliteFile(platform::WrittenFile& file) {
  uint64_t size = 0;
  if (const SystemError error = file.Size(&size)) ThrowSystemError(error);
  if (size == 0) return true;
  static constexpr char kHeader[] = "SQLite format 3";  // with its NUL: 16 bytes
  char start[sizeof(kHeader)] = {};
  size_t got = 0;
  if (const SystemError error = file.ReadAt(0, start, sizeof(start), &got)) {
    ThrowSystemError(error);
  }
  return got == sizeof(start) && std::memcmp(start, kHeader, sizeof(start)) == 0;
}

// ---------------------------------------------------------------------------------------------
// Columns.

// The column's SQL type.
const char* SqlType(ValueForm form) {
  switch (form) {
    case ValueForm::kText:
    case ValueForm::kValueText:
      return "TEXT";
    case ValueForm::kInteger:
    case ValueForm::kBoolean:
      return "INTEGER";
    case ValueForm::kReal:
      return "REAL";
    case ValueForm::kBytes:
      return "BLOB";
  }
  return "BLOB";
}

struct Column {
  std::string name;  // UTF-8
  ValueForm form = ValueForm::kBytes;
  int field_no = 0;
};

// Binds field i's value of the current record to parameter i + 1 of `insert`.
void BindValue(sqlite3_stmt* insert, FieldValues& values, size_t i, const Column& column) {
  const int parameter = static_cast<int>(i + 1);
  const FieldValue& value = values.Read(i);
  int rc = SQLITE_OK;
  if (value.blank) {
    rc = sqlite3_bind_null(insert, parameter);
  } else {
    switch (column.form) {
      case ValueForm::kText:
      case ValueForm::kValueText:
        rc = sqlite3_bind_text(insert, parameter, value.text.data(),
                               static_cast<int>(value.text.size()), SQLITE_STATIC);
        break;
      case ValueForm::kInteger:
      case ValueForm::kBoolean:
        rc = sqlite3_bind_int64(insert, parameter, value.integer);
        break;
      case ValueForm::kReal:
        // SQLite has no NaN: it stores a NaN as NULL.
        rc = sqlite3_bind_double(insert, parameter, value.real);
        break;
      case ValueForm::kBytes:
        // Present but empty is not NULL.
        rc = value.bytes.empty()
                 ? sqlite3_bind_zeroblob(insert, parameter, 0)
                 : sqlite3_bind_blob(insert, parameter, value.bytes.data(),
                                     static_cast<int>(value.bytes.size()), SQLITE_STATIC);
        break;
    }
  }
  if (rc != SQLITE_OK) throw EDatabaseError("Value of field '" + column.name + "' is too big");
}

// The primary key was refused on the data (two keys that differ in Paradox are equal in
// SQLite): the table is written again without it.
class PrimaryKeyRefused : public std::exception {
 public:
  explicit PrimaryKeyRefused(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The columns of an index's fields, or empty when one of them has no column.
std::vector<const Column*> KeyColumns(const engine::IndexDesc& index,
                                      const std::vector<Column>& columns) {
  std::vector<const Column*> key;
  for (const uint16_t number : index.field_numbers) {
    const auto found = std::find_if(columns.begin(), columns.end(),
                                    [number](const Column& c) { return c.field_no == number; });
    if (found == columns.end()) return {};
    key.push_back(&*found);
  }
  return key;
}

std::string ColumnList(const std::vector<const Column*>& key) {
  std::string list;
  for (const Column* column : key) {
    if (!list.empty()) list += ", ";
    list += Quoted(column->name);
  }
  return list;
}

// Whether an object (table, index, view, trigger) named `name`, ignoring ASCII case, is in the
// database; its type and exact name when it is.
bool FindObject(sqlite3* db, const std::string& name, std::string* type, std::string* exact,
                std::string* table_of = nullptr) {
  const Statement find(
      db, "SELECT type, name, tbl_name FROM sqlite_schema WHERE name = ?1 COLLATE NOCASE");
  sqlite3_bind_text(find.get(), 1, name.c_str(), -1, SQLITE_STATIC);
  if (sqlite3_step(find.get()) != SQLITE_ROW) return false;
  const auto column = [&find](int i) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(find.get(), i));
    return std::string(text == nullptr ? "" : text);
  };
  if (type != nullptr) *type = column(0);
  if (exact != nullptr) *exact = column(1);
  if (table_of != nullptr) *table_of = column(2);
  return true;
}

// The path that the table `name` was exported from, as corvell_source lists it; false when it
// is not listed (or there is no such list).
bool ExportedFrom(sqlite3* db, const std::string& name, std::string* path) {
  if (!FindObject(db, kSourceTable, nullptr, nullptr)) return false;
  const Statement find(
      db, std::string("SELECT path FROM ") + kSourceTable + " WHERE name = ?1 COLLATE NOCASE");
  sqlite3_bind_text(find.get(), 1, name.c_str(), -1, SQLITE_STATIC);
  if (sqlite3_step(find.get()) != SQLITE_ROW) return false;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(find.get(), 0));
  *path = text == nullptr ? "" : text;
  return true;
}

// An index name for `wanted` that no object of the database holds and that is not `table`:
// `wanted` itself, else wanted_2, wanted_3, ...
std::string FreeIndexName(sqlite3* db, const std::string& wanted, const std::string& table) {
  std::string name = wanted;
  for (int n = 2;
       sqlite3_stricmp(name.c_str(), table.c_str()) == 0 || FindObject(db, name, nullptr, nullptr);
       ++n) {
    name = wanted + "_" + std::to_string(n);
  }
  return name;
}

// Makes the name `name` free for a new table, inside the open transaction. A table that this
// exporter wrote (listed in corvell_source) is dropped and its earlier source returned in
// *replaced_from; an index of such a table moves to a free name. Anything else of that name is
// the database's own and refuses the table.
void ClaimTableName(sqlite3* db, const std::string& name, std::string* replaced_from) {
  std::string type;
  std::string exact;
  std::string owner;
  if (!FindObject(db, name, &type, &exact, &owner)) return;
  std::string source;
  if (type == "table" && ExportedFrom(db, exact, &source)) {
    Exec(db, "DROP TABLE " + Quoted(exact), "cannot replace table " + Quoted(exact));
    *replaced_from = source;
    return;
  }
  if (type == "index" && ExportedFrom(db, owner, &source)) {
    const Statement find(db, "SELECT sql FROM sqlite_schema WHERE type = 'index' AND name = ?1");
    sqlite3_bind_text(find.get(), 1, exact.c_str(), -1, SQLITE_STATIC);
    const char* sql = sqlite3_step(find.get()) == SQLITE_ROW
                          ? reinterpret_cast<const char*>(sqlite3_column_text(find.get(), 0))
                          : nullptr;
    std::string create = sql == nullptr ? "" : sql;
    sqlite3_reset(find.get());  // no statement may read the schema while it changes
    const std::string quoted = Quoted(exact);
    const size_t at = create.find(quoted);
    if (at != std::string::npos) {
      create.replace(at, quoted.size(), Quoted(FreeIndexName(db, exact, name)));
      Exec(db, "DROP INDEX " + quoted, "cannot rename index " + quoted);
      Exec(db, create, "cannot rename index " + quoted);
      return;
    }
  }
  throw EDatabaseError("the database has its own " + type + " " + Quoted(exact) +
                       ", not written by corvell-export; it is left as it is");
}

}  // namespace

std::string SqliteTableName(std::string_view chosen_path) {
  return std::string(FileStem(chosen_path));
}

std::vector<std::string> SqliteTableNamesFromFolders(const std::vector<std::string>& paths) {
  namespace fs = std::filesystem;
  std::vector<std::vector<std::string>> folders;
  for (const std::string& path : paths) {
    std::error_code ec;
    // Paths are UTF-8 on every system; the folders below the root (a drive, a share, "/").
    const fs::path full =
        fs::absolute(fs::path(std::u8string(path.begin(), path.end())), ec).lexically_normal();
    std::vector<std::string> parts;
    for (const fs::path& part : full.relative_path().parent_path()) {
      const std::u8string name = part.u8string();
      if (!name.empty()) parts.emplace_back(name.begin(), name.end());
    }
    folders.push_back(std::move(parts));
  }
  size_t common = folders.empty() ? 0 : folders.front().size();
  for (const auto& parts : folders) {
    size_t same = 0;
    while (same < common && same < parts.size() && parts[same] == folders.front()[same]) ++same;
    common = same;
  }
  std::vector<std::string> names;
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string name;
    for (size_t k = common; k < folders[i].size(); ++k) name += folders[i][k] + "_";
    names.push_back(name + SqliteTableName(paths[i]));
  }
  return names;
}

// ---------------------------------------------------------------------------------------------

struct SqliteExport::Database {
  sqlite3* handle = nullptr;
  ~Database() { Close(); }
  void Close() noexcept {
    if (handle != nullptr) {
      sqlite3_close_v2(handle);
      handle = nullptr;
    }
  }
};

namespace {

// The page size for a new database that will hold `tables` (a table that cannot be opened
// counts for nothing: its own error comes when it is exported).
int PageSizeFor(const std::vector<std::string>& tables) {
  uint64_t total = 0;
  for (const std::string& path : tables) {
    platform::RandomAccessFile file;
    std::string message;
    if (file.Open(path, false, platform::FileLock::kNone, &message) ==
        platform::OpenProblem::kNone) {
      total += file.Size();
    }
  }
  return total >= kLargeRunBytes ? kLargeRunPageSize : kSmallRunPageSize;
}

// Opens `path` (which must exist) for writing; throws with SQLite's text.
sqlite3* OpenDatabase(const std::string& path) {
  // The program runs on one thread: no locks inside SQLite. This must
  // come before SQLite's first use; a second call changes nothing.
  static const int configured = sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
  static_cast<void>(configured);
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    std::optional<EInOutError> failure;
    if (db != nullptr) {
      failure = SystemFailure(sqlite3_extended_errcode(db), sqlite3_system_errno(db),
                              "cannot open the database");
    }
    sqlite3_close_v2(db);
    if (failure) throw *failure;
    throw EDatabaseError(message);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return db;
}

}  // namespace

SqliteExport::SqliteExport(const SqliteExportOptions& options) {
  run_tables_ = options.tables;
  run_table_names_ = options.table_names;
  if (platform::KindOf(options.path) == platform::PathKind::kFolder) {
    throw EInOutError(3, "is a folder, not a database file");
  }
  // Links, devices, FIFOs and other users' files in shared folders: as for the text exports.
  const ReplaceTarget target = ResolveReplaceTarget(options.path);
  // SQLite opens nothing through a link: it gets the folder as it is on the disk.
  target_path_ = platform::WithRealFolder(target.path);
  shown_path_ = target.path;
  // SQLite opens OUT's journal and write-ahead log by name and applies what it finds there to
  // OUT: only the runner's own files may be there.
  CheckCompanionFiles();
  if (target.exists) {
    // A database that we may not write is not replaced either, before any table is read.
    platform::WrittenFile probe;
    probe.OpenTarget(target, true);
    // Nor is a file that is not an SQLite database: "--sqlite A.DB B.DB" with OUT forgotten
    // would otherwise put a database in the place of the table A.DB.
    if (!IsEmptyOrSqliteFile(probe)) {
      throw EInOutError(3, "is not an SQLite database; it is left as it is");
    }
  }

  db_ = std::make_unique<Database>();
  if (options.append && target.exists) {
    db_->handle = OpenDatabase(target_path_);
    Exec(db_->handle, "SELECT count(*) FROM sqlite_schema", "cannot read the database");
    Exec(db_->handle,
         "PRAGMA synchronous=FULL; PRAGMA cache_size=-" + std::to_string(kCacheKib) + ";",
         "cannot set up the database");
    return;
  }

  // A journal or log that a run ended half way left beside OUT belongs to OUT as it is: SQLite
  // applies it now, so that none is left to be applied to the new database that replaces OUT.
  if (target.exists && HasCompanionFiles()) {
    db_->handle = OpenDatabase(target_path_);
    Exec(db_->handle, "SELECT count(*) FROM sqlite_schema",
         "cannot roll back the journal that an interrupted run left beside the database");
    db_->Close();
  }

  // A new database: an empty, locked temporary file beside OUT, which SQLite takes as an empty
  // database, with OUT's permission bits (or those of the tables' files), never more than the
  // tables' files have. What a failure leaves is removed with the members (the database is
  // closed first).
  unsigned table_mode = 0666;
  for (const std::string& table : options.tables) table_mode &= TablePermissionBits(table);
  if (const SystemError error =
          temp_.Create(std::string(DirectoryPart(target_path_)), FileNamePart(target_path_), true,
                       target.exists ? 0600 : table_mode, true)) {
    ThrowSystemError(error);
  }
  if (target.exists) {
    platform::ExistingFile earlier = target.existing;
    earlier.mode &= table_mode | ~0777u;
    temp_.File().TakeEarlierMode(earlier);
  }
  db_->handle = OpenDatabase(temp_.Path());
  // A bulk load: the rollback journal in memory (a failed table is still rolled back), no
  // syncs until the end, one lock for the whole run.
  Exec(db_->handle,
       "PRAGMA page_size=" + std::to_string(PageSizeFor(options.tables)) +
           "; PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE; "
           "PRAGMA cache_size=-" +
           std::to_string(kCacheKib) + ";",
       "cannot set up the database");
}

SqliteExport::~SqliteExport() {
  // The database is closed before its temporary file is removed (with the member).
  if (db_) db_->Close();
}

std::string SqliteExport::ExportTable(TTable& table, const std::string& chosen_path,
                                      const std::string& name, ProgressView& view,
                                      std::vector<std::string>& warnings) {
  sqlite3* db = db_->handle;
  std::string replaced_from;
  for (const Written& earlier : written_) {
    if (sqlite3_stricmp(earlier.name.c_str(), name.c_str()) == 0) {
      throw EDatabaseError("table " + Quoted(name) + " is already written from " + earlier.path +
                           " in this run");
    }
  }
  if (sqlite3_stricmp(name.c_str(), kSourceTable) == 0) {
    throw EDatabaseError("the table name " + name + " is kept for the list of exported tables");
  }

  // Each transaction of an append opens OUT's journal anew.
  if (!temp_.Exists()) CheckCompanionFiles();
  // One transaction per table, rolled back by anything that stops it.
  struct Transaction {
    sqlite3* db;
    bool open = false;
    ~Transaction() {
      if (open) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  };

  std::string key_problem;
  std::string primary_name;  // the plain index that takes a refused key's place
  for (bool with_key : {true, false}) {
    if (!with_key && key_problem.empty()) break;
    // The table is opened (a password asked for) before the database is locked for writing.
    view.SetProgress(0);
    export_walk::ConfigureTable(table, chosen_path, "");  // keyed tables: primary order
    table.SetActive(true);
    Transaction transaction{db};
    Exec(db, "BEGIN IMMEDIATE", "cannot start a transaction");
    transaction.open = true;
    std::vector<std::string> table_warnings;
    int64_t rows = 0;
    try {
      const engine::TableInfo& info = table.EngineInfo();
      if (table.Fields().empty()) {
        throw EDatabaseError("the table has no field that can be exported");
      }
      std::vector<const TField*> table_fields;
      std::vector<Column> columns;
      for (const auto& field : table.Fields()) {
        table_fields.push_back(field.get());
        columns.push_back(
            {NameInUtf8(field->FieldName()), FormOf(field->DataType()), field->FieldNo()});
      }
      FieldValues values(table_fields, info.character_set);

      // The table, with its primary key.
      const engine::IndexDesc* primary = nullptr;
      std::vector<const Column*> key;
      for (const engine::IndexDesc& index : info.indexes) {
        if (index.primary) primary = &index;
      }
      if (primary != nullptr) key = KeyColumns(*primary, columns);
      // The table's validity checks, tried on its data (writers/sqlite_rules.h).
      std::vector<std::string> column_names(info.fields.size());
      for (const Column& column : columns)
        column_names[static_cast<size_t>(column.field_no - 1)] = column.name;
      const SchemaRules rules = TranslateRules(table, chosen_path, name, column_names,
                                               {run_tables_, run_table_names_, db}, table_warnings);
      std::string create = "CREATE TABLE " + Quoted(name) + " (";
      for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) create += ", ";
        // A key of one integer column is declared INT, not INTEGER: an INTEGER key would be
        // the rowid, and a blank key would get a made-up number instead of NULL.
        const ValueForm form = columns[i].form;
        const bool would_be_rowid = with_key && key.size() == 1 && key[0] == &columns[i] &&
                                    (form == ValueForm::kInteger || form == ValueForm::kBoolean);
        create += Quoted(columns[i].name) + " " + (would_be_rowid ? "INT" : SqlType(form));
        create += rules.column_clauses[static_cast<size_t>(columns[i].field_no - 1)];
      }
      if (with_key && !key.empty()) create += ", PRIMARY KEY (" + ColumnList(key) + ")";
      create += rules.table_clauses;
      create += ")";
      replaced_from.clear();
      ClaimTableName(db, name, &replaced_from);
      Exec(db, create, "cannot create table " + Quoted(name));

      std::string insert_sql = "INSERT INTO " + Quoted(name) + " VALUES (";
      for (size_t i = 0; i < columns.size(); ++i) insert_sql += i == 0 ? "?" : ", ?";
      insert_sql += ")";
      const Statement insert(db, insert_sql);

      // The rows, in key order.
      table.First();
      RecordProgress progress(view, table.RecordCount());
      while (!table.Eof()) {
        const int32_t record_number = progress.NextRecord();
        for (size_t i = 0; i < columns.size(); ++i) {
          BindValue(insert.get(), values, i, columns[i]);
        }
        const int rc = sqlite3_step(insert.get());
        if (rc != SQLITE_DONE) {
          const std::string message =
              std::string(sqlite3_errmsg(db)) + " (record " + std::to_string(record_number) + ")";
          if (rc == SQLITE_CONSTRAINT_PRIMARYKEY) {
            throw PrimaryKeyRefused("primary key (" + primary->fields + ") left out: " + message);
          }
          ThrowSqlite(db, "cannot insert record " + std::to_string(record_number) + " into " +
                              Quoted(name));
        }
        sqlite3_reset(insert.get());
        ++rows;
        table.Next();
      }

      // The secondary indexes; a refused one is left out, the rows stay.
      std::vector<engine::IndexDesc> indexes;
      if (!with_key && primary != nullptr) {
        engine::IndexDesc stand_in = *primary;
        stand_in.name = "primary";
        stand_in.primary = false;
        stand_in.unique = false;
        indexes.push_back(stand_in);
      }
      for (const engine::IndexDesc& index : info.indexes) {
        if (!index.primary) indexes.push_back(index);
      }
      for (const engine::IndexDesc& index : indexes) {
        // Index names are shared by the whole database: the table's name first, and a number
        // behind where another object holds that name already.
        const std::string index_name = FreeIndexName(db, name + "_" + NameInUtf8(index.name), name);
        if (!with_key && primary != nullptr && &index == &indexes.front()) {
          primary_name = index_name;
        }
        const std::vector<const Column*> fields = KeyColumns(index, columns);
        std::string problem;
        if (index.expression) problem = "an expression index";
        if (fields.empty()) problem = "a field of it is not exported";
        if (!index.damage.empty()) problem = "its file is damaged (" + index.damage + ")";
        if (problem.empty()) {
          std::string sql = std::string("CREATE ") + (index.unique ? "UNIQUE " : "") + "INDEX " +
                            Quoted(index_name) + " ON " + Quoted(name) + " (";
          for (size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) sql += ", ";
            sql += Quoted(fields[i]->name);
            // Case matters to texts only.
            const ValueForm form = fields[i]->form;
            if (index.case_insensitive &&
                (form == ValueForm::kText || form == ValueForm::kValueText)) {
              sql += " COLLATE NOCASE";
            }
            if (index.descending) sql += " DESC";
          }
          sql += ")";
          // A failed statement is undone by itself; the transaction goes on.
          if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            problem = sqlite3_errmsg(db);
          }
        }
        if (!problem.empty()) {
          table_warnings.push_back("index " + index_name + " (" + index.fields +
                                   ") left out: " + problem);
        }
      }

      for (const SchemaRules::Trigger& trigger : rules.triggers) {
        const std::string trigger_name = FreeIndexName(db, trigger.name_hint, name);
        Exec(db, "CREATE TRIGGER " + Quoted(trigger_name) + " " + trigger.body,
             "cannot create trigger " + Quoted(trigger_name));
      }
      WriteRulesTable(db, name, rules);
      const std::string source_table = kSourceTable;
      Exec(db,
           "CREATE TABLE IF NOT EXISTS " + source_table +
               " (name TEXT PRIMARY KEY COLLATE NOCASE, path TEXT, version TEXT, "
               "code_page INTEGER, sort_order TEXT, records INTEGER, exported_at TEXT)",
           "cannot create table " + source_table);
      const Statement source(
          db, "INSERT OR REPLACE INTO " + source_table + " VALUES (?, ?, ?, ?, ?, ?, ?)");
      const std::string now = UtcNow();
      sqlite3_bind_text(source.get(), 1, name.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(source.get(), 2, chosen_path.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(source.get(), 3, info.version_text.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(source.get(), 4, info.code_page);
      if (info.sort_order.empty()) {
        sqlite3_bind_null(source.get(), 5);
      } else {
        sqlite3_bind_text(source.get(), 5, info.sort_order.c_str(), -1, SQLITE_STATIC);
      }
      sqlite3_bind_int64(source.get(), 6, rows);
      sqlite3_bind_text(source.get(), 7, now.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(source.get()) != SQLITE_DONE) {
        ThrowSqlite(db, "cannot record the table in " + source_table);
      }
      table.SetActive(false);  // `info` and the fields belong to the open table
    } catch (const PrimaryKeyRefused& refused) {
      key_problem = refused.what();
      continue;  // the transaction is rolled back; again, without the key
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      // SQLite releases its lock after the commit is on the disk: a failure there leaves the
      // table written.
      if (sqlite3_extended_errcode(db) != SQLITE_IOERR_UNLOCK) {
        ThrowSqlite(db, "cannot commit table " + Quoted(name));
      }
      warnings.push_back("table " + Quoted(name) +
                         " is written, but the database's lock could not be released: " +
                         sqlite3_errmsg(db));
    }
    transaction.open = false;
    view.SetGaugeVisible(false);
    view.SetLabelVisible(false);
    if (!with_key) {
      warnings.push_back(key_problem + "; a plain index " + primary_name + " takes its place");
    }
    warnings.insert(warnings.end(), table_warnings.begin(), table_warnings.end());
    written_.push_back({name, chosen_path});
    return replaced_from;
  }
  return replaced_from;
}

void SqliteExport::CheckCompanionFiles() const {
  for (const char* ending : kCompanionEndings) {
    platform::CheckCompanionFile(shown_path_ + ending,
                                 "the database " + shown_path_ + " is left as it is");
  }
}

bool SqliteExport::HasCompanionFiles() const {
  for (const char* ending : kCompanionEndings) {
    if (platform::KindOf(target_path_ + ending) != platform::PathKind::kMissing) return true;
  }
  return false;
}

void SqliteExport::Finish() {
  sqlite3* db = db_->handle;
  if (!temp_.Exists()) {
    db_->Close();
    return;
  }
  if (written_.empty()) return;  // the destructor removes the temporary file
  // A normal database from here on: a rollback journal on disk, full syncs.
  Exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; PRAGMA locking_mode=NORMAL;",
       "cannot finish the database");
  if (sqlite3_close(db) != SQLITE_OK) ThrowSqlite(db, "cannot close the database");
  db_->handle = nullptr;
  if (const SystemError error = temp_.File().Sync()) ThrowSystemError(error);
  if (const SystemError error = temp_.CloseFile()) ThrowSystemError(error);
  // What is left beside OUT now (a journal that was not hot, an orphan without its database)
  // would be taken for the new database's: it goes first.
  CheckCompanionFiles();
  for (const char* ending : kCompanionEndings) {
    const std::string companion = target_path_ + ending;
    if (platform::KindOf(companion) == platform::PathKind::kMissing) continue;
    if (const SystemError error = platform::RemoveFile(companion)) {
      ThrowSystemError(error, ": " + companion + " cannot be removed; the database " +
                                  target_path_ + " is left as it is");
    }
  }
  if (const SystemError error = temp_.RenameOver(target_path_)) ThrowSystemError(error);
  if (const SystemError error = platform::SyncFolderOf(target_path_)) {
    ThrowSystemError(error, ": the database " + target_path_ +
                                " is complete, but its folder could not be flushed to the disk");
  }
}

}  // namespace corvell
