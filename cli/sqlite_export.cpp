#include "cli/sqlite_export.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <span>

#include "base/ascii.h"
#include "base/bytes.h"
#include "base/errors.h"
#include "base/paths.h"
#include "cli/export_paths.h"
#include "engine/code_page.h"
#include "engine/engine.h"
#include "export/all_fields.h"
#include "export/export_file.h"
#include "export/export_run.h"
#include "export/export_walk.h"
#include "export/replace_target.h"
#include "export/temp_file_cleanup.h"
#include "tableaccess/fields.h"
#include "tableaccess/ttable.h"

namespace corvell::cli {
namespace {

constexpr const char* kSourceTable = "corvell_source";
// Page cache of the connection, in KiB (a negative cache_size). Rows go in key order, so the
// B-trees grow at their right edge and a small cache is enough; it also bounds the memory of a
// run whatever the record count.
constexpr int kCacheKib = 4 * 1024;
// Pages of a new database: records of a few hundred bytes, fewer pages to write.
constexpr int kPageSize = 16 * 1024;
constexpr int kBusyTimeoutMs = 5000;

// SQLite's text for a failure on `db`, after `what`.
[[noreturn]] void ThrowSqlite(sqlite3* db, const std::string& what) {
  throw EDatabaseError(what + ": " + sqlite3_errmsg(db));
}

// A name as an SQL identifier: in double quotes, inner double quotes doubled.
std::string Quoted(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Field and index names come in the ANSI code page.
std::string NameInUtf8(const std::string& name) {
  return engine::ConvertText(name, engine::AnsiCodePage(), "UTF-8");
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

// The SQLite table's name: the file name without its extension.
std::string TableNameFor(const std::string& chosen_path) {
  return std::string(FileStem(chosen_path));
}

// Whether the existing file `target` begins as an SQLite database does.
bool IsSqliteFile(const ReplaceTarget& target) {
  static constexpr char kHeader[] = "SQLite format 3";  // with its NUL: 16 bytes
  char start[sizeof(kHeader)] = {};
  const int fd = OpenReplaceTarget(target, O_RDONLY);
  const ssize_t got = read(fd, start, sizeof(start));
  close(fd);
  return got == static_cast<ssize_t>(sizeof(start)) &&
         std::memcmp(start, kHeader, sizeof(start)) == 0;
}

// ---------------------------------------------------------------------------------------------
// Columns.

enum class Storage {
  kText,
  kMemo,
  kInteger,
  kUnsigned,
  kBoolean,
  kReal,
  kValueText,
  kBytes,
  kVarBytes,
  kBlob
};

// The column's SQL type.
const char* SqlType(Storage storage) {
  switch (storage) {
    case Storage::kText:
    case Storage::kMemo:
    case Storage::kValueText:
      return "TEXT";
    case Storage::kInteger:
    case Storage::kUnsigned:
    case Storage::kBoolean:
      return "INTEGER";
    case Storage::kReal:
      return "REAL";
    case Storage::kBytes:
    case Storage::kVarBytes:
    case Storage::kBlob:
      return "BLOB";
  }
  return "BLOB";
}

struct Column {
  std::string name;  // UTF-8
  TFieldType kind = TFieldType::ftUnknown;
  Storage storage = Storage::kBlob;
  size_t engine_index = 0;
  size_t data_size = 0;
  std::vector<uint8_t> buffer;  // the raw value, kept until the row is stepped
  std::string text;             // a converted text, kept likewise
};

Column ColumnFor(const TFieldDef& def, const engine::FieldDesc& desc) {
  Column column;
  column.name = NameInUtf8(def.name);
  column.kind = def.data_type;
  column.engine_index = static_cast<size_t>(def.field_no - 1);
  column.data_size = static_cast<size_t>(FieldDataSize(def));
  switch (def.data_type) {
    case TFieldType::ftString:
      column.storage = Storage::kText;
      break;
    case TFieldType::ftMemo:
      column.storage = Storage::kMemo;
      break;
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      column.storage = desc.logical_type == engine::LogicalType::kUInt32 ? Storage::kUnsigned
                                                                         : Storage::kInteger;
      break;
    case TFieldType::ftWord:
      column.storage = Storage::kUnsigned;
      break;
    case TFieldType::ftBoolean:
      column.storage = Storage::kBoolean;
      break;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
      column.storage = Storage::kReal;
      break;
    case TFieldType::ftBCD:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      column.storage = Storage::kValueText;
      break;
    case TFieldType::ftBytes:
      column.storage = Storage::kBytes;
      break;
    case TFieldType::ftVarBytes:
      column.storage = Storage::kVarBytes;
      break;
    default:
      column.storage = Storage::kBlob;
      break;
  }
  column.buffer.resize(std::max<size_t>(column.data_size, 8));
  return column;
}

// Binds the current record's value of `column` to parameter `parameter` of `insert`.
void BindValue(sqlite3_stmt* insert, int parameter, Column& column, const engine::Cursor& cursor,
               const std::string& character_set) {
  int rc = SQLITE_OK;
  if (column.storage == Storage::kBlob || column.storage == Storage::kMemo) {
    if (!cursor.ReadBlob(column.engine_index, column.buffer)) {
      rc = sqlite3_bind_null(insert, parameter);
    } else if (column.storage == Storage::kMemo) {
      const std::string_view content(reinterpret_cast<const char*>(column.buffer.data()),
                                     column.buffer.size());
      if (IsAscii(content)) {
        rc = sqlite3_bind_text(insert, parameter, content.data(), static_cast<int>(content.size()),
                               SQLITE_STATIC);
      } else {
        column.text = engine::ConvertText(content, character_set, "UTF-8");
        rc = sqlite3_bind_text(insert, parameter, column.text.data(),
                               static_cast<int>(column.text.size()), SQLITE_STATIC);
      }
    } else if (column.buffer.empty()) {
      rc = sqlite3_bind_zeroblob(insert, parameter, 0);  // present but empty: not NULL
    } else {
      rc = sqlite3_bind_blob(insert, parameter, column.buffer.data(),
                             static_cast<int>(column.buffer.size()), SQLITE_STATIC);
    }
    if (rc != SQLITE_OK) throw EDatabaseError("Value of field '" + column.name + "' is too big");
    return;
  }

  uint8_t* p = column.buffer.data();
  size_t delivered = 0;
  if (!cursor.ReadField(column.engine_index, std::span<uint8_t>(p, column.buffer.size()),
                        &delivered)) {
    sqlite3_bind_null(insert, parameter);
    return;
  }
  switch (column.storage) {
    case Storage::kText: {
      const size_t limit = std::min(delivered, column.data_size - 1);
      const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, limit));
      const std::string_view text(reinterpret_cast<const char*>(p),
                                  end == nullptr ? limit : static_cast<size_t>(end - p));
      if (IsAscii(text)) {
        sqlite3_bind_text(insert, parameter, text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC);
      } else {
        column.text = engine::ConvertText(text, character_set, "UTF-8");
        sqlite3_bind_text(insert, parameter, column.text.data(),
                          static_cast<int>(column.text.size()), SQLITE_STATIC);
      }
      return;
    }
    case Storage::kInteger:
      sqlite3_bind_int64(insert, parameter, column.data_size == 2 ? ReadS16LE(p) : ReadS32LE(p));
      return;
    case Storage::kUnsigned:
      sqlite3_bind_int64(insert, parameter, column.data_size == 2 ? ReadU16LE(p) : ReadU32LE(p));
      return;
    case Storage::kBoolean:
      sqlite3_bind_int(insert, parameter, ReadU16LE(p) != 0 ? 1 : 0);
      return;
    case Storage::kReal:
      // SQLite has no NaN: it stores a NaN as NULL.
      sqlite3_bind_double(insert, parameter, DoubleFromBits(ReadU64LE(p)));
      return;
    case Storage::kValueText:
      column.text.clear();
      if (!AppendPortableValue(column.kind, std::span<const uint8_t>(p, column.data_size),
                               column.text)) {
        throw EDatabaseError("Value of field '" + column.name + "' is out of range");
      }
      sqlite3_bind_text(insert, parameter, column.text.data(), static_cast<int>(column.text.size()),
                        SQLITE_STATIC);
      return;
    case Storage::kBytes:
      sqlite3_bind_blob(insert, parameter, p, static_cast<int>(delivered), SQLITE_STATIC);
      return;
    case Storage::kVarBytes: {
      const size_t length = std::min<size_t>(ReadU16LE(p), delivered < 2 ? 0 : delivered - 2);
      sqlite3_bind_blob(insert, parameter, p + 2, static_cast<int>(length), SQLITE_STATIC);
      return;
    }
    default:
      sqlite3_bind_null(insert, parameter);
      return;
  }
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
                                      const std::vector<TFieldDef>& defs,
                                      const std::vector<Column>& columns) {
  std::vector<const Column*> key;
  for (const uint16_t number : index.field_numbers) {
    const auto found = std::find_if(defs.begin(), defs.end(),
                                    [number](const TFieldDef& d) { return d.field_no == number; });
    if (found == defs.end()) return {};
    key.push_back(&columns[static_cast<size_t>(found - defs.begin())]);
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

}  // namespace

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
    sqlite3_close_v2(db);
    throw EDatabaseError(message);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return db;
}

}  // namespace

SqliteExport::SqliteExport(const SqliteExportOptions& options) {
  // OUT's folder is made where missing, as the output folder of the other exports is.
  const std::string_view folder = DirectoryPart(options.path);
  if (!folder.empty()) {
    const OutputFolder prepared = PrepareOutputFolder(std::string(folder));
    if (prepared.status != OutputFolder::Status::kReady) {
      throw EInOutError(3, std::string(folder) + ": " + prepared.problem);
    }
  }
  struct stat named {};
  if (stat(options.path.c_str(), &named) == 0 && S_ISDIR(named.st_mode)) {
    throw EInOutError(3, "is a folder, not a database file");
  }
  // Links, devices, FIFOs and other users' files in shared folders: as for the text exports.
  const ReplaceTarget target = ResolveReplaceTarget(options.path);
  target_path_ = target.path;
  if (target.exists) {
    // A database that we may not write is not replaced either, before any table is read.
    close(OpenReplaceTarget(target, O_WRONLY));
    // Nor is a file that is not an SQLite database: "--sqlite A.DB B.DB" with OUT forgotten
    // would otherwise put a database in the place of the table A.DB.
    if (target.existing.st_size > 0 && !IsSqliteFile(target)) {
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

  // A new database: an empty, locked temporary file beside OUT, which SQLite takes as an empty
  // database, with OUT's permission bits (or those of a new file). What a failure leaves is
  // removed with the members (the database is closed first).
  if (!temp_.Create(std::string(DirectoryPart(target_path_)), FileNamePart(target_path_), O_RDWR,
                    target.exists ? 0600 : 0666)) {
    throw InOutErrorFromErrno(errno);
  }
  if (target.exists) TakeEarlierMode(temp_.Descriptor(), target.existing);
  db_->handle = OpenDatabase(temp_.Path());
  // A bulk load: the rollback journal in memory (a failed table is still rolled back), no
  // syncs until the end, one lock for the whole run.
  Exec(db_->handle,
       "PRAGMA page_size=" + std::to_string(kPageSize) +
           "; PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE; "
           "PRAGMA cache_size=-" +
           std::to_string(kCacheKib) + ";",
       "cannot set up the database");
}

SqliteExport::~SqliteExport() {
  // The database is closed before its temporary file is removed (with the member).
  if (db_) db_->Close();
}

void SqliteExport::ExportTable(TTable& table, const std::string& chosen_path, ProgressView& view,
                               std::vector<std::string>& warnings) {
  sqlite3* db = db_->handle;
  const std::string name = TableNameFor(chosen_path);
  for (const Written& earlier : written_) {
    if (sqlite3_stricmp(earlier.name.c_str(), name.c_str()) == 0) {
      throw EDatabaseError("table " + Quoted(name) + " is already written from " + earlier.path +
                           " in this run");
    }
  }
  if (sqlite3_stricmp(name.c_str(), kSourceTable) == 0) {
    throw EDatabaseError("the table name " + name + " is kept for the list of exported tables");
  }

  // One transaction per table, rolled back by anything that stops it.
  struct Transaction {
    sqlite3* db;
    bool open = false;
    ~Transaction() {
      if (open) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  };

  std::string key_problem;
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
      const std::vector<TFieldDef>& defs = table.FieldDefs();
      if (defs.empty()) throw EDatabaseError("the table has no field that can be exported");

      std::vector<Column> columns;
      for (const TFieldDef& def : defs) {
        columns.push_back(ColumnFor(def, info.fields[static_cast<size_t>(def.field_no - 1)]));
      }

      // The table, with its primary key.
      const engine::IndexDesc* primary = nullptr;
      std::vector<const Column*> key;
      for (const engine::IndexDesc& index : info.indexes) {
        if (index.primary) primary = &index;
      }
      if (primary != nullptr) key = KeyColumns(*primary, defs, columns);
      std::string create = "CREATE TABLE " + Quoted(name) + " (";
      for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) create += ", ";
        // A key of one integer column is declared INT, not INTEGER: an INTEGER key would be
        // the rowid, and a blank key would get a made-up number instead of NULL.
        const Storage storage = columns[i].storage;
        const bool would_be_rowid = with_key && key.size() == 1 && key[0] == &columns[i] &&
                                    (storage == Storage::kInteger ||
                                     storage == Storage::kUnsigned || storage == Storage::kBoolean);
        create += Quoted(columns[i].name) + " " + (would_be_rowid ? "INT" : SqlType(storage));
      }
      if (with_key && !key.empty()) create += ", PRIMARY KEY (" + ColumnList(key) + ")";
      create += ")";
      Exec(db, "DROP TABLE IF EXISTS " + Quoted(name), "cannot replace table " + Quoted(name));
      Exec(db, create, "cannot create table " + Quoted(name));

      std::string insert_sql = "INSERT INTO " + Quoted(name) + " VALUES (";
      for (size_t i = 0; i < columns.size(); ++i) insert_sql += i == 0 ? "?" : ", ?";
      insert_sql += ")";
      const Statement insert(db, insert_sql);

      // The rows, in key order.
      table.First();
      RecordProgress progress(view, table.RecordCount());
      const engine::Cursor& cursor = table.Cursor();
      const std::string& character_set = info.character_set;
      while (!table.Eof()) {
        const int32_t record_number = progress.NextRecord();
        for (size_t i = 0; i < columns.size(); ++i) {
          BindValue(insert.get(), static_cast<int>(i + 1), columns[i], cursor, character_set);
        }
        const int rc = sqlite3_step(insert.get());
        if (rc != SQLITE_DONE) {
          const std::string message =
              std::string(sqlite3_errmsg(db)) + " (record " + std::to_string(record_number) + ")";
          if (rc == SQLITE_CONSTRAINT_PRIMARYKEY) {
            throw PrimaryKeyRefused("primary key (" + primary->fields + ") left out: " + message);
          }
          throw EDatabaseError("cannot insert into " + Quoted(name) + ": " + message);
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
        const std::string index_name = name + "_" + NameInUtf8(index.name);
        const std::vector<const Column*> fields = KeyColumns(index, defs, columns);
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
            const Storage storage = fields[i]->storage;
            if (index.case_insensitive && (storage == Storage::kText || storage == Storage::kMemo ||
                                           storage == Storage::kValueText)) {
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
      table.SetActive(false);  // `info` and `defs` belong to the open table
    } catch (const PrimaryKeyRefused& refused) {
      key_problem = refused.what();
      continue;  // the transaction is rolled back; again, without the key
    }
    Exec(db, "COMMIT", "cannot commit table " + Quoted(name));
    transaction.open = false;
    view.SetGaugeVisible(false);
    view.SetLabelVisible(false);
    if (!with_key) {
      warnings.push_back(key_problem + "; a plain index " + name + "_primary takes its place");
    }
    warnings.insert(warnings.end(), table_warnings.begin(), table_warnings.end());
    written_.push_back({name, chosen_path});
    return;
  }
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
  if (FsyncNoIntr(temp_.Descriptor()) != 0) throw InOutErrorFromErrno(errno);
  if (const int error = temp_.CloseDescriptor()) throw InOutErrorFromErrno(error);
  if (const int error = temp_.RenameOver(target_path_)) throw InOutErrorFromErrno(error);
  if (const int error = FlushFolderOf(target_path_)) {
    const EInOutError failure = InOutErrorFromErrno(error);
    throw EInOutError(failure.ErrorCode(),
                      failure.Message() + ": the database " + target_path_ +
                          " is complete, but its folder could not be flushed to the disk");
  }
}

}  // namespace corvell::cli
