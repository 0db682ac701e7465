#include "tableaccess/ttable.h"

#include "base/errors.h"
#include "tableaccess/ansi_text.h"
#include "tableaccess/cursor_open.h"
#include "tableaccess/fields.h"
#include "tableaccess/index_choice.h"

namespace corvell {

TTable::TTable(std::string name) : name_(std::move(name)) {}

TTable::~TTable() { CloseTable(); }

void TTable::CheckInactive() const {
  if (Active()) throw EDatabaseError("Cannot perform this operation on an open dataset");
}

void TTable::CheckActive() const {
  if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TTable::SetDatabaseName(const std::string& value) {
  if (value == database_name_) return;
  CheckInactive();
  database_name_ = value;
  defs_out_of_date_ = true;
}

void TTable::SetTableName(const std::string& value) {
  CheckInactive();
  table_name_ = value;
  defs_out_of_date_ = true;
}

void TTable::SetTableType(TTableType value) {
  CheckInactive();
  table_type_ = value;
}

void TTable::SetExclusive(bool value) {
  CheckInactive();
  exclusive_ = value;
}

void TTable::SetReadOnly(bool value) {
  CheckInactive();
  read_only_ = value;
}

void TTable::SetSessionName(const std::string& value) {
  CheckInactive();
  session_name_ = value;
}

std::string TTable::IndexName() const {
  return index_selector_is_fields_ ? std::string() : index_selector_;
}

std::string TTable::IndexFieldNames() const {
  return index_selector_is_fields_ ? index_selector_ : std::string();
}

void TTable::SetIndexName(const std::string& value) { SetIndexSelector(value, false); }

void TTable::SetIndexFieldNames(const std::string& value) {
  SetIndexSelector(value, !value.empty());
}

void TTable::SetIndexSelector(std::string text, bool is_fields) {
  if (text == index_selector_ && is_fields == index_selector_is_fields_) return;
  if (!Active()) {
    index_selector_ = std::move(text);
    index_selector_is_fields_ = is_fields;
    return;
  }
  // An open table takes the new order at once, from its first record. The index is chosen from
  // the open cursor's index list; a selector that fits no index leaves the table as it was. The
  // table's lock is given up for the new open, so a failure there leaves the table closed.
  std::string old_text = std::exchange(index_selector_, std::move(text));
  const bool old_is_fields = std::exchange(index_selector_is_fields_, is_fields);
  IndexSelection selection;
  try {
    index_defs_ = IndexDefsFromEngine(cursor_->Info().indexes);
    selection = ChooseIndex(index_selector_, index_selector_is_fields_, index_defs_,
                            IsDBaseTable(table_type_, table_name_), name_);
  } catch (...) {
    index_selector_ = std::move(old_text);
    index_selector_is_fields_ = old_is_fields;
    throw;
  }
  cursor_.reset();
  try {
    bool read_only = false;
    cursor_ = OpenEngineCursor(*database_, driver_, selection.name, selection.tag, &read_only);
    opened_read_only_ = read_only;
    ReadFirst();
  } catch (...) {
    CloseTable();
    throw;
  }
}

void TTable::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    OpenTable();
  } else {
    CloseTable();
  }
}

TSession& TTable::Session() const {
  if (session_name_.empty() || session_name_ == TSession::Default().SessionName()) {
    return TSession::Default();
  }
  throw EDatabaseError("Session name " + session_name_ + " not found");
}

void TTable::OpenTable() {
  TSession& session = Session();
  TDatabase& database = session.OpenDatabase(database_name_);
  if (table_name_.empty()) throw EDatabaseError("Missing TableName property");
  const std::string driver = DriverForTable(table_type_, table_name_);
  try {
    std::string tag;
    const std::string index_name = ChooseIndexFor(database, driver, &tag);
    bool read_only = false;
    std::unique_ptr<engine::Cursor> cursor =
        OpenEngineCursor(database, driver, index_name, tag, &read_only);
    // The cursor's own field list is the one the field objects read.
    field_defs_ = FieldDefsFromEngine(cursor->Info().fields);
    defs_out_of_date_ = false;
    database_ = &database;
    driver_ = driver;
    cursor_ = std::move(cursor);
    opened_read_only_ = read_only;
    CreateFields();
    ReadFirst();
  } catch (...) {
    CloseTable();
    throw;
  }
}

void TTable::CloseTable() {
  fields_.clear();
  cursor_.reset();
  database_ = nullptr;
  bof_ = false;
  eof_ = false;
  opened_read_only_ = false;
}

void TTable::SetSalvage(std::shared_ptr<engine::SalvageReport> report, std::string header_from) {
  CheckInactive();
  salvage_report_ = std::move(report);
  header_from_ = std::move(header_from);
  defs_out_of_date_ = true;
}

void TTable::UpdateFieldDefs(TDatabase& database, const std::string& driver) {
  if (salvage_report_) {
    // The header may be damaged: the fields are the ones the salvage walk reads by.
    field_defs_ = FieldDefsFromEngine(OpenEngineCursor(database, driver, "", "")->Info().fields);
    defs_out_of_date_ = false;
    return;
  }
  TSession& session = Session();
  const engine::TableInfo info = WithPasswordPrompt(session, [&] {
    return database.Engine().ReadTableInfo(table_name_, driver, session.Passwords());
  });
  field_defs_ = FieldDefsFromEngine(info.fields);
  defs_out_of_date_ = false;
}

std::string TTable::ChooseIndexFor(TDatabase& database, const std::string& driver,
                                   std::string* tag) {
  tag->clear();
  if (index_selector_.empty()) return std::string();
  if (defs_out_of_date_) UpdateFieldDefs(database, driver);
  {
    // The index list is read afresh through a cursor of its own, in the default order.
    const std::unique_ptr<engine::Cursor> probe = OpenEngineCursor(database, driver, "", "");
    index_defs_ = IndexDefsFromEngine(probe->Info().indexes);
  }
  IndexSelection selection = ChooseIndex(index_selector_, index_selector_is_fields_, index_defs_,
                                         IsDBaseTable(table_type_, table_name_), name_);
  *tag = std::move(selection.tag);
  return std::move(selection.name);
}

std::unique_ptr<engine::Cursor> TTable::OpenEngineCursor(TDatabase& database,
                                                         const std::string& driver,
                                                         const std::string& index_name,
                                                         const std::string& index_tag,
                                                         bool* opened_read_only) {
  TSession& session = Session();
  engine::CursorOptions options;
  options.table_name = table_name_;
  options.driver = driver;
  options.index_name = index_name;
  options.index_tag = index_tag;
  options.salvage_report = salvage_report_;
  options.header_from = header_from_;
  options.share_mode = exclusive_ ? engine::ShareMode::kExclusive : engine::ShareMode::kShared;
  engine::OpenMode mode = read_only_ ? engine::OpenMode::kReadOnly : engine::OpenMode::kReadWrite;
  std::unique_ptr<engine::Cursor> cursor =
      OpenWithRetries(session, &mode, [&](engine::OpenMode open_mode) {
        options.open_mode = open_mode;
        return database.Engine().OpenCursor(options, session.Passwords());
      });
  if (!cursor) throw ENoResultSet("Error creating cursor handle");
  if (opened_read_only != nullptr) *opened_read_only = mode == engine::OpenMode::kReadOnly;
  return cursor;
}

void TTable::CreateFields() {
  fields_.clear();
  fields_.reserve(field_defs_.size());
  for (const TFieldDef& def : field_defs_) fields_.push_back(CreateField(*this, def));
}

void TTable::ReadFirst() {
  cursor_->SetToBegin();
  const bool has_record = cursor_->Next();
  bof_ = true;
  eof_ = !has_record;
}

void TTable::First() {
  CheckActive();
  ReadFirst();
}

void TTable::Next() {
  CheckActive();
  if (eof_) return;
  if (cursor_->Next()) {
    bof_ = false;
  } else {
    eof_ = true;
  }
}

int32_t TTable::RecordCount() const {
  CheckActive();
  try {
    return cursor_->RecordCount();
  } catch (const EDBEngineError&) {
    return -1;
  }
}

TField* TTable::FindField(std::string_view name) const {
  for (const auto& field : fields_) {
    if (SameTextAnsi(field->FieldName(), name)) return field.get();
  }
  return nullptr;
}

TField& TTable::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  if (field == nullptr) {
    throw EDatabaseError(name_ + ": Field '" + std::string(name) + "' not found");
  }
  return *field;
}

const engine::TableInfo& TTable::EngineInfo() const {
  CheckActive();
  return cursor_->Info();
}

const engine::Cursor& TTable::Cursor() const {
  CheckActive();
  return *cursor_;
}

}  // namespace corvell
