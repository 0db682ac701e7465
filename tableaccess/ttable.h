// The table source: TTable, its fields and index definitions, and the default session.
//
// TTable keeps the original dataset's settings and rules: the six settings the export run sets,
// the shared index selector (IndexName / IndexFieldNames), opening steps, moves, the
// end-of-table flag, field lookup by name, field text and raw field read. It reads tables
// through the built-in engine (engine/engine.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "export/format_settings.h"

namespace corvell {

enum class TTableType { ttDefault, ttParadox, ttDBase, ttASCII };

enum class TFieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
};

struct TFieldDef {
  int field_no = 0;  // position in the engine's field list, from 1
  std::string name;  // unique within the table ("%s_%d" for duplicates)
  TFieldType data_type = TFieldType::ftUnknown;
  int size = 0;
  bool required = false;
};

enum class TIndexOption { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression };

struct TIndexDef {
  std::string name;
  std::string source;
  std::string fields;  // key field names joined by ";"
  std::vector<TIndexOption> options;
  std::string file;      // Paradox: the index file's name (the engine opens an index by it, too)
  bool damaged = false;  // the engine cannot read its file (engine::IndexDesc::damage)
  bool Has(TIndexOption option) const;
};

class TTable;

// One field of an open table; created when the table opens, destroyed when it closes.
class TField {
 public:
  virtual ~TField() = default;
  const std::string& FieldName() const { return def_.name; }
  TFieldType DataType() const { return def_.data_type; }
  int FieldNo() const { return def_.field_no; }
  int Size() const { return def_.size; }
  // Bytes that a raw field read of this kind delivers (0 for blobs).
  int DataSize() const { return data_size_; }
  // "TStringField", "TIntegerField", ...
  virtual const char* ClassName() const = 0;

  // Field text of the current record with the given settings, assigned to `out` (the hot path:
  // `out` keeps its capacity between records).
  virtual void GetText(std::string& out, const FormatSettings& settings) const = 0;
  // Field text with the current format settings.
  std::string AsString() const;

  // Raw field read: copies the value's engine form into `dest`, never more than dest.size()
  // bytes (and never more than DataSize(), except for blobs, which deliver the start of their
  // content); bytes of `dest` beyond what is delivered keep their content, and `*delivered`
  // (when given) receives the number delivered. True when not blank. Inline, as the data
  // writers read every field of every record through it.
  bool GetData(std::span<uint8_t> dest, size_t* delivered = nullptr) const {
    if (data_size_ > 0 && dest.size() > static_cast<size_t>(data_size_)) {
      dest = dest.first(static_cast<size_t>(data_size_));
    }
    return cursor_.ReadField(engine_index_, dest, delivered);
  }
  // Blob read: the whole content of a memo, binary, formatted-memo, OLE or graphic value, raw,
  // into `out` (its capacity kept between records). True when not blank.
  bool GetBlob(std::vector<uint8_t>& out) const { return cursor_.ReadBlob(engine_index_, out); }

 protected:
  // Fields are made once the table's engine cursor is open and go before it closes, so each
  // keeps the cursor at hand: a raw read goes straight to it.
  TField(const TTable& table, TFieldDef def, size_t engine_index, int data_size);
  const engine::Cursor& EngineCursor() const { return cursor_; }
  const TTable& table_;
  TFieldDef def_;
  size_t engine_index_;
  int data_size_;
  const engine::Cursor& cursor_;
};

// Password prompt supplied by the front end. It may add and remove passwords of the session;
// it returns true when the user confirmed (OK) and false when cancelled. The prompt is shown
// again after a confirmed answer whose passwords still do not open the table.
class TSession;
using PasswordPrompt = std::function<bool(TSession& session)>;

// A directory database: its name is the directory ("" is the current directory).
class TDatabase {
 public:
  TDatabase(std::string name, bool keep_connection);
  ~TDatabase();
  const std::string& DatabaseName() const { return name_; }
  bool KeepConnection() const { return keep_connection_; }
  bool Connected() const { return engine_ != nullptr; }
  void Open();                 // connects: opens the engine's database for the directory
  engine::Database& Engine();  // connects first when not connected
 private:
  std::string name_;
  bool keep_connection_;
  std::unique_ptr<engine::Database> engine_;
};

class TSession {
 public:
  static TSession& Default();  // "Default", KeepConnections true

  const std::string& SessionName() const { return name_; }
  bool KeepConnections() const { return keep_connections_; }

  // The database of that name, created and connected on first use (names compare exactly).
  // Connecting the first database starts the engine; a start that failed is tried again by the
  // next call.
  TDatabase& OpenDatabase(std::string_view name);
  // The database of that name when it exists, connected or not; null otherwise.
  TDatabase* FindDatabase(std::string_view name) const;
  // End of the program: closes the databases and stops the engine. The passwords stay.
  void CloseAll();

  // Passwords are cut to 255 bytes; an empty one or one already present is not added again.
  void AddPassword(const std::string& password);
  void RemovePassword(const std::string& password);
  void RemoveAllPasswords();
  const engine::PasswordList& Passwords() const { return passwords_; }

  void SetPasswordPrompt(PasswordPrompt prompt) { prompt_ = std::move(prompt); }
  // Shows the prompt; false when cancelled or when there is no prompt.
  bool PromptForPassword();

 private:
  TSession();
  std::string name_ = "Default";
  bool keep_connections_ = true;
  std::vector<std::unique_ptr<TDatabase>> databases_;
  engine::PasswordList passwords_;
  PasswordPrompt prompt_;
};

// A table of a directory database, read through the engine.
//
// Settings: TableName, TableType, Exclusive, ReadOnly and SessionName, and a DatabaseName that
// differs from the current one, may only be set on a closed table (EDatabaseError "Cannot
// perform this operation on an open dataset"). IndexName and IndexFieldNames share one selector
// (a text and whether it names an index or lists fields); reading the one the selector does not
// hold gives "". Set on an open table, they reorder it at once and move to the first record.
//
// Open: joins the session's database for DatabaseName (starting the engine on first use), fails
// with "Missing TableName property" for an empty TableName, chooses the driver from TableType and
// the extension and, with a selector, reads the field list and a fresh index list and chooses the
// index (index_choice.h); then opens the cursor (2A0B: again read-only; 2902: the session's
// password prompt), makes the fields from the cursor's field list and reads the first record. A
// failure leaves the table closed; the database stays connected.
//
// Moves and the record count need an open table (EDatabaseError "Cannot perform this operation
// on a closed dataset"). RecordCount is -1 when the engine cannot count. Field lookups compare
// names as SameTextAnsi does and fail with "<Name>: Field '<name>' not found".
class TTable {
 public:
  explicit TTable(std::string name = "Table1");
  ~TTable();
  TTable(const TTable&) = delete;
  TTable& operator=(const TTable&) = delete;

  const std::string& Name() const { return name_; }

  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(const std::string& value);
  const std::string& TableName() const { return table_name_; }
  void SetTableName(const std::string& value);
  TTableType TableType() const { return table_type_; }
  void SetTableType(TTableType value);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  std::string IndexName() const;
  void SetIndexName(const std::string& value);
  std::string IndexFieldNames() const;
  void SetIndexFieldNames(const std::string& value);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& value);
  // A salvage walk (engine::CursorOptions::salvage_report): each open fills `report` with what
  // survives of a damaged table; `header_from` (may be "") names a table of the same structure
  // whose header stands in for the table's own. A null report ends salvage walks. Closed tables
  // only.
  void SetSalvage(std::shared_ptr<engine::SalvageReport> report, std::string header_from);

  bool Active() const { return cursor_ != nullptr; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  void First();
  void Next();
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  int32_t RecordCount() const;

  TField& FieldByName(std::string_view name) const;
  TField* FindField(std::string_view name) const;
  const std::vector<std::unique_ptr<TField>>& Fields() const { return fields_; }

  const std::vector<TFieldDef>& FieldDefs() const { return field_defs_; }
  const std::vector<TIndexDef>& IndexDefs() const { return index_defs_; }
  // The engine's view of the open table (version, block size, code page, ...).
  const engine::TableInfo& EngineInfo() const;
  // The engine cursor of the open table (fields read through it).
  const engine::Cursor& Cursor() const;
  // Whether the open cursor was opened read-only (asked for, or the table is read-only).
  bool OpenedReadOnly() const { return opened_read_only_; }

 private:
  void CheckInactive() const;
  void CheckActive() const;
  void OpenTable();
  void CloseTable();
  TSession& Session() const;
  void UpdateFieldDefs(TDatabase& database, const std::string& driver);
  std::string ChooseIndexFor(TDatabase& database, const std::string& driver, std::string* tag);
  std::unique_ptr<engine::Cursor> OpenEngineCursor(TDatabase& database, const std::string& driver,
                                                   const std::string& index_name,
                                                   const std::string& index_tag,
                                                   bool* opened_read_only = nullptr);
  void CreateFields();
  void ReadFirst();
  void SetIndexSelector(std::string text, bool is_fields);

  std::string name_;
  std::string database_name_;
  std::string table_name_;
  TTableType table_type_ = TTableType::ttDefault;
  bool exclusive_ = false;
  std::string index_selector_;
  bool index_selector_is_fields_ = false;
  bool read_only_ = false;
  std::string session_name_;
  bool bof_ = false;
  bool eof_ = false;
  bool opened_read_only_ = false;
  bool defs_out_of_date_ = true;
  std::vector<TFieldDef> field_defs_;
  std::vector<TIndexDef> index_defs_;
  std::vector<std::unique_ptr<TField>> fields_;
  std::unique_ptr<engine::Cursor> cursor_;
  TDatabase* database_ = nullptr;
  std::string driver_;
  std::shared_ptr<engine::SalvageReport> salvage_report_;
  std::string header_from_;
};

}  // namespace corvell
