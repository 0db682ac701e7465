#include "engine/engine.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "base/char_sets.h"
#include "base/errors.h"
#include "engine/blob_file.h"
#include "engine/code_page.h"
#include "engine/collation.h"
#include "engine/crypto.h"
#include "engine/engine_errors.h"
#include "engine/field_value.h"
#include "engine/index_order.h"
#include "engine/paradox_file.h"
#include "engine/record_source.h"
#include "engine/salvage.h"
#include "engine/secondary_index.h"
#include "engine/table_family.h"
#include "engine/table_header.h"
#include "engine/walk_check.h"
#include "platform/file_access.h"

namespace corvell::engine {
namespace {

constexpr std::string_view kParadoxDriver = "PARADOX";

std::atomic<bool> g_started{false};
std::mutex g_warning_mutex;
std::function<void(const std::string&)>& WarningStorage() {
  static std::function<void(const std::string&)> handler;
  return handler;
}

void Warn(const std::string& text) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(g_warning_mutex);
    handler = WarningStorage();
  }
  if (handler) handler(text);
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

void CheckDriver(std::string_view driver, std::string_view table_name) {
  if (driver.empty() || EqualIgnoringCase(driver, kParadoxDriver)) return;
  ThrowEngineError(
      kErrDriverNotAvailable,
      {"Driver " + std::string(driver) + " is not available: this engine reads Paradox tables only",
       "Table: " + std::string(table_name)});
}

// Fills the engine's field description of one field.
FieldDesc DescribeField(const TableHeader& header, size_t i, const std::string& charset) {
  const FieldDescriptor& d = header.fields[i];
  FieldDesc f;
  f.number = static_cast<uint16_t>(i + 1);
  f.name = ConvertText(header.field_names[i], charset, AnsiCodePage());
  f.physical_type = static_cast<uint8_t>(d.type);
  f.offset = header.field_offsets[i];
  f.width = d.width;
  switch (d.type) {
    case FieldType::kAlpha:
      f.logical_type = LogicalType::kString;
      f.units1 = d.size;
      f.stored_length = static_cast<uint16_t>(d.size + 1);
      break;
    case FieldType::kDate:
      f.logical_type = LogicalType::kDate;
      f.stored_length = 4;
      break;
    case FieldType::kShort:
      f.logical_type = LogicalType::kInt16;
      f.stored_length = 2;
      break;
    case FieldType::kLong:
      f.logical_type = LogicalType::kInt32;
      f.stored_length = 4;
      break;
    case FieldType::kAutoInc:
      f.logical_type = LogicalType::kInt32;
      f.subtype = kSubAutoInc;
      f.stored_length = 4;
      break;
    case FieldType::kMoney:
      f.logical_type = LogicalType::kFloat;
      f.subtype = kSubMoney;
      f.stored_length = 8;
      break;
    case FieldType::kNumber:
      f.logical_type = LogicalType::kFloat;
      f.stored_length = 8;
      break;
    case FieldType::kLogical:
      f.logical_type = LogicalType::kBool;
      f.stored_length = 2;
      break;
    case FieldType::kBcd:
      f.logical_type = LogicalType::kBcd;
      f.units1 = kBcdDigitCount;
      f.units2 = d.size;
      f.stored_length = kBcdRawSize;
      break;
    case FieldType::kTime:
      f.logical_type = LogicalType::kTime;
      f.stored_length = 4;
      break;
    case FieldType::kTimestamp:
      f.logical_type = LogicalType::kTimestamp;
      f.stored_length = 8;
      break;
    case FieldType::kBytes:
      f.logical_type = LogicalType::kBytes;
      f.units1 = d.size;
      f.stored_length = d.size;
      break;
    case FieldType::kMemo:
    case FieldType::kBinary:
    case FieldType::kFmtMemo:
    case FieldType::kOle:
    case FieldType::kGraphic:
      f.logical_type = LogicalType::kBlob;
      f.subtype = d.type == FieldType::kMemo      ? kSubMemo
                  : d.type == FieldType::kBinary  ? kSubBinary
                  : d.type == FieldType::kFmtMemo ? kSubFmtMemo
                  : d.type == FieldType::kOle     ? kSubOle
                                                  : kSubGraphic;
      f.units1 = d.width - kBlobDescriptorSize;
      f.stored_length = 0;  // a blob's content has no fixed length
      break;
  }
  return f;
}

// An opened table: its family, file, header and the engine's description.
struct OpenedTable {
  TableFamily family;
  std::unique_ptr<ParadoxFile> file;
  TableHeader header;
  TableInfo info;
  // Why a listed secondary index cannot be read, by file name.
  std::map<std::string, std::exception_ptr> index_failures;
  // For a salvage walk: the head of the free list, whether the header's record count can be
  // believed, and the table whose header gave the structure ("" the table's own).
  uint16_t first_free_block = 0;
  bool count_believed = true;
  std::string structure_from;
  // The layout of a damaged index whose header still tells its fields, by file name.
  std::map<std::string, SecondaryIndexLayout> damaged_layouts;
};

// The layout that the header of the damaged index `file` tells, checked only as far as its
// fields go; nullopt when even they cannot be told.
struct DamagedIndexFields {
  SecondaryIndexLayout layout;
  std::string index_name;  // as stored, in the table's character set
};
std::optional<DamagedIndexFields> FieldsOfDamagedIndex(const ParadoxFile& file,
                                                       const TableHeader& table) {
  try {
    const TableHeader header =
        ReadTableHeader(file, FileRole::kSecondaryIndex, HeaderChecks::kFieldsOnly);
    return DamagedIndexFields{AnalyzeSecondaryIndex(file, header, table), header.index_name};
  } catch (const EDBEngineError&) {
    return std::nullopt;
  }
}

// Passwords come in the ANSI code page; the table stores the checksum of its password in its
// own character set. Each password is tried converted, then as given (a table whose password
// was set by a program that did not convert it). A password holding a character that the
// table's character set lacks is tried not at all: converted, that character would become '?',
// and the password would open a table whose password holds a '?' there.
void CheckPassword(const OpenedTable& table, const std::string& character_set,
                   const PasswordList& passwords) {
  if (table.header.key == 0) return;
  const std::string& ansi = AnsiCodePage();
  std::vector<const std::string*> writable;
  for (const std::string& password : passwords) {
    const std::string converted = ConvertText(password, ansi, character_set);
    if (ConvertText(converted, character_set, ansi) != password) continue;
    if (PasswordMatches(converted, table.header.key)) return;
    writable.push_back(&password);
  }
  for (const std::string* password : writable) {
    if (PasswordMatches(*password, table.header.key)) return;
  }
  if (writable.size() < passwords.size()) {
    ThrowEngineError(kErrInsufficientRights,
                     {"Table: " + table.file->Path(), "The table is password-protected",
                      "A password given holds a character that the table's character set " +
                          character_set + " cannot hold"});
  }
  table.file->Fail(kErrInsufficientRights, "The table is password-protected");
}

// Lists the table's indexes. A secondary index whose file cannot be read is listed with what is
// wrong (IndexDesc::damage), under the name and fields that its file name tells (.Xnn: field
// nn) or, when its header could be read, that the header tells; a walk that does not use it is
// not stopped by it.
void DescribeIndexes(OpenedTable& table) {
  const TableHeader& header = table.header;
  TableInfo& info = table.info;
  if (header.key_field_count > 0) {
    IndexDesc primary;
    primary.primary = true;
    primary.unique = true;
    primary.file_name = table.family.primary_index;
    for (uint16_t i = 0; i < header.key_field_count; ++i) {
      primary.field_numbers.push_back(static_cast<uint16_t>(i + 1));
      if (i > 0) primary.fields += ";";
      primary.fields += info.fields[i].name;
    }
    info.indexes.push_back(std::move(primary));
  }
  for (const IndexFileName& name : table.family.secondary_indexes) {
    std::optional<ParadoxFile> file;
    TableHeader index_header;
    SecondaryIndexLayout layout;
    bool header_read = false;
    try {
      file.emplace(table.family.PathOf(name.file_name), "Index", false, LockKind::kNone,
                   kErrNoSuchIndex);
      index_header = ReadTableHeader(*file, FileRole::kSecondaryIndex);
      header_read = true;
      layout = AnalyzeSecondaryIndex(*file, index_header, header);
    } catch (const EDBEngineError& e) {
      IndexDesc desc;
      desc.file_name = name.file_name;
      desc.damage = e.Message();
      table.index_failures[name.file_name] = std::current_exception();
      std::optional<DamagedIndexFields> told;
      if (file && e.ErrorCode() != kErrNoSuchIndex) told = FieldsOfDamagedIndex(*file, header);
      if (told) {
        // Asked for by its fields or name, its order is built from the records (a walk never
        // takes another index in its place).
        const SecondaryIndexLayout& fields = told->layout;
        for (size_t i = 0; i < fields.field_numbers.size(); ++i) {
          if (i > 0) desc.fields += ";";
          desc.fields += info.fields[fields.field_numbers[i] - 1u].name;
        }
        desc.field_numbers = fields.field_numbers;
        desc.descending = fields.descending;
        desc.case_insensitive = fields.case_insensitive;
        desc.maintained = fields.maintained;
        if (!name.composite) {
          desc.name = desc.fields;
        } else if (!told->index_name.empty()) {
          desc.name = ConvertText(told->index_name, info.character_set, AnsiCodePage());
        } else {
          desc.name = name.file_name;
        }
        table.damaged_layouts[name.file_name] = fields;
      } else if (!name.composite && name.number >= 1 && name.number <= info.fields.size()) {
        const FieldDesc& field = info.fields[name.number - 1u];
        desc.name = field.name;
        desc.fields = field.name;
        desc.field_numbers.push_back(field.number);
        // A gone file of a single-field index: its order is built in memory.
        if (e.ErrorCode() == kErrNoSuchIndex) desc.damage.clear();
      } else if (header_read && name.composite && !index_header.index_name.empty()) {
        desc.name = ConvertText(index_header.index_name, info.character_set, AnsiCodePage());
      } else {
        desc.name = name.file_name;
      }
      info.indexes.push_back(std::move(desc));
      continue;
    }
    IndexDesc desc;
    desc.file_name = name.file_name;
    desc.field_numbers = layout.field_numbers;
    for (size_t i = 0; i < layout.field_numbers.size(); ++i) {
      if (i > 0) desc.fields += ";";
      desc.fields += info.fields[layout.field_numbers[i] - 1u].name;
    }
    if (name.composite) {
      desc.name = ConvertText(index_header.index_name, info.character_set, AnsiCodePage());
    } else {
      desc.name = info.fields[layout.field_numbers[0] - 1u].name;
    }
    desc.unique = layout.unique;
    desc.descending = layout.descending;
    desc.case_insensitive = layout.case_insensitive;
    desc.maintained = layout.maintained;
    info.indexes.push_back(std::move(desc));
  }
}

// The header of a table to salvage: its own structure (its counts are checked against the
// blocks by the survey), or the structure of `header_from` with the counts that the table's own
// header bytes still give.
void ReadSalvageHeader(OpenedTable& table, const std::string& header_from) {
  if (header_from.empty()) {
    table.header = ReadTableHeader(*table.file, FileRole::kTable, HeaderChecks::kStructure);
    table.first_free_block = ReadFirstFreeBlock(*table.file);
    return;
  }
  const ParadoxFile other(header_from, "Table", false, LockKind::kNone, kErrNoSuchTable);
  table.header = ReadTableHeader(other, FileRole::kTable, HeaderChecks::kStructure);
  table.structure_from = header_from;
  const RawHeaderCounts counts = ReadRawHeaderCounts(*table.file, table.header);
  TableHeader& h = table.header;
  h.record_count = counts.record_count;
  h.first_block = counts.first_block;
  h.last_block = counts.last_block;
  h.blocks_in_use = counts.blocks_in_use;
  table.first_free_block = counts.first_free_block;
  table.count_believed = counts.record_count_believed;
}

OpenedTable OpenTable(const std::string& directory, std::string_view table_name,
                      std::string_view driver, const PasswordList& passwords, bool writable,
                      LockKind lock, const CursorOptions* salvage = nullptr) {
  CheckDriver(driver, table_name);
  OpenedTable table;
  table.family = FindTableFamily(directory, table_name);
  const std::string path = table.family.PathOf(table.family.table_file);
  table.file = std::make_unique<ParadoxFile>(path, "Table", writable, lock, kErrNoSuchTable);
  if (salvage != nullptr) {
    ReadSalvageHeader(table, salvage->header_from);
  } else {
    table.header = ReadTableHeader(*table.file, FileRole::kTable);
  }
  const SourceCodePage code_page =
      DecideCodePage(table.header.file_version, table.header.code_page,
                     table.header.sort_order_name, table.header.sort_order_code);
  CheckPassword(table, code_page.iconv_name, passwords);

  const TableHeader& h = table.header;
  TableInfo& info = table.info;
  info.path = path;
  info.file_version = h.file_version;
  info.version_text = VersionText(h.file_version);
  info.keyed = h.key_field_count > 0;
  info.record_size = h.record_size;
  info.block_size = h.block_size;
  info.record_count = h.record_count;
  info.blocks_in_use = h.blocks_in_use;
  info.blocks_in_file = h.blocks_in_file;
  info.key_field_count = h.key_field_count;
  info.sort_order_code = h.sort_order_code;
  info.sort_order = h.sort_order_name;
  info.sort_order_known =
      TextOrderOf(h.sort_order_name, h.sort_order_code, code_page.iconv_name).Known();
  info.code_page = code_page.code_page;
  info.character_set = code_page.iconv_name;
  info.table_name = ConvertText(h.table_name, info.character_set, AnsiCodePage());
  info.auto_increment = h.auto_increment;
  info.encryption_key = h.key;
  info.encrypted = h.key != 0;
  for (size_t i = 0; i < h.fields.size(); ++i) {
    info.fields.push_back(DescribeField(h, i, info.character_set));
  }
  DescribeIndexes(table);
  info.validity_file = table.family.validity_file;
  return table;
}

// A record source for an index of no entries on an empty table.
class EmptySource : public RecordSource {
 public:
  void Reset() override {}
  const uint8_t* Next() override { return nullptr; }
  uint32_t Position() const override { return 0; }
};

class CursorImpl : public Cursor {
 public:
  CursorImpl(OpenedTable table, const CursorOptions& options)
      : family_(std::move(table.family)),
        file_(std::move(table.file)),
        header_(std::move(table.header)),
        info_(std::move(table.info)),
        index_failures_(std::move(table.index_failures)),
        damaged_layouts_(std::move(table.damaged_layouts)),
        salvage_(options.salvage_report) {
    if (salvage_) {
      Survey(table.first_free_block, table.count_believed, table.structure_from);
      source_ = SalvageSource(options.index_name);
    } else {
      source_ = MakeSource(options.index_name);
    }
  }

  const TableInfo& Info() const override { return info_; }

  void SetToBegin() override {
    source_->Reset();
    record_ = nullptr;
    position_ = 0;
    at_end_ = false;
    failure_ = nullptr;
  }

  // A walk that met damage keeps reporting that damage until it starts again.
  bool Next() override {
    if (failure_) std::rethrow_exception(failure_);
    if (at_end_) return false;
    try {
      record_ = source_->Next();
    } catch (...) {
      record_ = nullptr;
      failure_ = std::current_exception();
      throw;
    }
    if (record_ == nullptr) {
      at_end_ = true;
      return false;
    }
    ++position_;
    return true;
  }

  int32_t RecordCount() const override {
    if (salvage_) return static_cast<int32_t>(std::min<size_t>(positions_.size(), INT32_MAX));
    if (header_.record_count > static_cast<uint32_t>(INT32_MAX)) return -1;
    return static_cast<int32_t>(header_.record_count);
  }

  bool ReadField(size_t index, std::span<uint8_t> dest, size_t* delivered) const override {
    const FieldDescriptor& field = CheckedField(index);
    size_t count = 0;
    if (field.IsBlob()) {
      const bool has_value = ReadBlob(index, blob_scratch_);
      count = std::min(blob_scratch_.size(), dest.size());
      if (count > 0) std::memcpy(dest.data(), blob_scratch_.data(), count);
      if (delivered) *delivered = count;
      return has_value;
    }
    const uint8_t* bytes = record_ + header_.field_offsets[index];
    if (salvage_) {
      const std::string fault = ValueFault(field, bytes);
      if (!fault.empty()) {
        NoteValue(index, fault);
        if (delivered) *delivered = 0;
        return false;
      }
    }
    const RawResult result = ReadRawValue(field, bytes, dest, &count);
    if (delivered) *delivered = count;
    if (result == RawResult::kInvalid) {
      file_->Fail(kErrCorruptBlock, Where(index) + ": the stored value is not valid");
    }
    return result == RawResult::kValue;
  }

  bool ReadBlob(size_t index, std::vector<uint8_t>& out) const override {
    const FieldDescriptor& field = CheckedField(index);
    out.clear();
    if (!field.IsBlob()) {
      file_->Fail(kErrNotSupported, Where(index) + ": the field is not a BLOB field");
    }
    if (salvage_) {
      // A BLOB whose reference or block is damaged is left out, and named.
      const std::string fault = ValueFault(field, record_ + header_.field_offsets[index]);
      if (!fault.empty()) {
        NoteValue(index, fault);
        return false;
      }
      try {
        return ReadBlobValue(index, field, out);
      } catch (const EDBEngineError& e) {
        out.clear();
        std::string reason = e.Message();
        const size_t line = reason.find_last_of('\n');
        if (line != std::string::npos) reason = reason.substr(line + 1);
        NoteValue(index, reason);
        return false;
      }
    }
    return ReadBlobValue(index, field, out);
  }

  bool ReadBlobValue(size_t index, const FieldDescriptor& field, std::vector<uint8_t>& out) const {
    const BlobDescriptor blob = BlobDescriptor::Decode(
        std::span<const uint8_t>(record_ + header_.field_offsets[index], field.width));
    if (blob.length == 0) return false;
    if (blob.location == 0) {
      if (blob.length > blob.leader.size()) {
        file_->Fail(kErrCorruptBlob, Where(index) + ": a value of " + std::to_string(blob.length) +
                                         " bytes is said to lie in a leader of " +
                                         std::to_string(blob.leader.size()));
      }
      out.assign(blob.leader.begin(), blob.leader.begin() + blob.length);
      return true;
    }
    // Graphic and OLE values come back as stored, with their 8-byte prefix.
    BlobFileFor(index).Read(blob, out, Where(index) + " of table " + info_.path);
    return true;
  }

  std::string ToAnsi(std::string_view text) const override {
    return ConvertText(text, info_.character_set, AnsiCodePage());
  }

 private:
  // Finds the blocks to trust (salvage.h) and fills the report. With the structure of another
  // table, blocks that mostly do not fit it mean the structure is not the table's.
  void Survey(uint16_t first_free_block, bool count_believed, const std::string& structure_from) {
    TableSurvey survey = SurveyTable(*file_, header_, first_free_block, count_believed);
    header_ = survey.header;
    positions_ = std::move(survey.positions);
    SalvageReport& report = *salvage_;
    report = SalvageReport();
    report.path = info_.path;
    report.header_count = survey.header_count;
    report.recovered = survey.Recovered();
    report.lost = survey.Lost();
    report.problems = std::move(survey.problems);
    report.skipped = std::move(survey.skipped);
    if (!structure_from.empty()) {
      std::set<uint32_t> taken;
      for (const uint32_t position : positions_) taken.insert(position >> 16);
      if (survey.file_blocks > 0 && (taken.empty() || report.skipped.size() > taken.size())) {
        file_->Fail(kErrCorruptHeader,
                    "The data blocks do not fit the structure of " + structure_from + ": " +
                        CountText(report.skipped.size()) + " blocks do not fit, " +
                        CountText(taken.size()) + " do");
      }
      report.notes.push_back("fields, record size and block size taken from " + structure_from);
    }
    found_records_ = survey.found_records;
    if (survey.found_records > 0) {
      report.notes.push_back(CountText(survey.found_records) +
                             " records found in blocks off the chain");
    }
    if (!report.header_count) {
      report.notes.push_back(
          "the header's record count cannot be believed: the records lost "
          "cannot be counted");
    }
  }

  // The salvaged records in the order asked for: an index's order built from the records
  // themselves (they may come from anywhere in the file), or table order.
  std::unique_ptr<RecordSource> SalvageSource(const std::string& index_name) {
    std::vector<uint16_t> fields;
    std::vector<bool> descending;
    bool case_insensitive = false;
    if (!index_name.empty()) {
      const IndexDesc* chosen = FindIndex(index_name);
      if (chosen == nullptr) {
        ThrowEngineError(kErrNoSuchIndex, {"Index: " + index_name, "Table: " + info_.path});
      }
      if (!chosen->primary) {
        fields = chosen->field_numbers;
        descending.assign(fields.size(), chosen->descending);
        case_insensitive = chosen->case_insensitive;
      }
    }
    const size_t indexed = fields.size();
    for (uint16_t f = 1; f <= header_.key_field_count; ++f) fields.push_back(f);
    if (fields.empty()) {
      if (found_records_ > 0) {
        salvage_->notes.push_back(
            "records in table order: the chain's, then those found off it, in the order of "
            "their blocks' links where those hold, else of the file");
      }
    } else {
      const SortKey key = KeyFor(header_, fields, descending, case_insensitive ? indexed : 0, true);
      SortPositions(key);
    }
    return std::make_unique<PositionListSource>(*file_, header_, positions_);
  }

  // Orders positions_ by `key`, ties in their present order.
  void SortPositions(const SortKey& key) {
    RecordFetcher fetcher(*file_, header_);
    const size_t width = key.Width();
    std::vector<uint8_t> keys(positions_.size() * width);
    for (size_t i = 0; i < positions_.size(); ++i) {
      key.Make(fetcher.Fetch(positions_[i]), keys.data() + i * width);
    }
    std::vector<uint32_t> order(positions_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return key.Less(keys.data() + a * width, keys.data() + b * width);
    });
    std::vector<uint32_t> sorted;
    sorted.reserve(order.size());
    for (const uint32_t i : order) sorted.push_back(positions_[i]);
    positions_ = std::move(sorted);
  }

  // Names a value of the current record that a salvage walk writes blank or leaves out (once,
  // however often the record is read).
  void NoteValue(size_t index, const std::string& what) const {
    const uint32_t position = source_->Position();
    const uint64_t place = (uint64_t{position} << 16) | index;
    if (!salvage_->value_places.insert(place).second) return;
    salvage_->values.push_back("block " + CountText(position >> 16) + ", record " +
                               CountText((position & 0xFFFFu) + 1) + ", field '" +
                               info_.fields[index].name + "': " + what);
  }

  // The index named `index_name`: by its name as listed, then by its file's name (two indexes
  // whose stored names clash are told apart by it), then by its name in any case.
  const IndexDesc* FindIndex(const std::string& index_name) const {
    for (const IndexDesc& index : info_.indexes) {
      if (index.name == index_name) return &index;
    }
    for (const IndexDesc& index : info_.indexes) {
      if (!index.primary && EqualIgnoringCase(index.file_name, index_name)) return &index;
    }
    for (const IndexDesc& index : info_.indexes) {
      if (EqualIgnoringCase(index.name, index_name)) return &index;
    }
    return nullptr;
  }

  // Every walk in an index's order is checked as it goes (walk_check.h).
  std::unique_ptr<RecordSource> MakeSource(const std::string& index_name) {
    if (index_name.empty()) {
      auto table_order = std::make_unique<TableOrderSource>(*file_, header_);
      if (header_.key_field_count == 0) return table_order;
      return Checked(std::move(table_order), PrimaryOrder(), family_.table_file, false);
    }
    const IndexDesc* chosen = FindIndex(index_name);
    if (chosen == nullptr) {
      ThrowEngineError(kErrNoSuchIndex, {"Index: " + index_name, "Table: " + info_.path});
    }
    if (chosen->primary) return MakeSource(std::string());

    const auto failed = index_failures_.find(chosen->file_name);
    if (failed != index_failures_.end()) {
      // No damage listed: the file of a single-field index is gone.
      if (chosen->damage.empty()) {
        return InMemory(chosen->field_numbers, {}, false, chosen->file_name);
      }
      // A damaged file whose fields are known (from its header, or from a single-field index's
      // file name): the order asked for, built from the records.
      if (chosen->field_numbers.empty()) std::rethrow_exception(failed->second);
      WarnDamaged(chosen->file_name, FaultDetail(chosen->damage));
      const auto told = damaged_layouts_.find(chosen->file_name);
      if (told == damaged_layouts_.end()) {
        return InMemory(chosen->field_numbers, {}, false, chosen->file_name);
      }
      return InMemory(told->second.field_numbers, told->second.field_descending,
                      told->second.case_insensitive, chosen->file_name);
    }
    auto index_file = std::make_unique<ParadoxFile>(family_.PathOf(chosen->file_name), "Index",
                                                    false, LockKind::kNone, kErrNoSuchIndex);
    TableHeader index_header = ReadTableHeader(*index_file, FileRole::kSecondaryIndex);
    const SecondaryIndexLayout layout = AnalyzeSecondaryIndex(*index_file, index_header, header_);
    const std::string& name = chosen->file_name;
    auto in_memory = [&] {
      return InMemory(layout.field_numbers, layout.field_descending, layout.case_insensitive, name);
    };
    // An index out of date: a writing engine would bring it up to date on this open; this one
    // builds its order in memory.
    if (index_header.record_count != header_.record_count) {
      WarnDamaged(name, "it counts " + std::to_string(index_header.record_count) +
                            " entries, the table " + std::to_string(header_.record_count) +
                            " records");
      return in_memory();
    }
    if (header_.record_count == 0) return std::make_unique<EmptySource>();

    const size_t m = layout.indexed_fields;
    const size_t k = header_.key_field_count;
    const size_t folded = layout.case_insensitive ? m : 0;
    // The entry's fields match the table's (AnalyzeSecondaryIndex checked them): the same types
    // and widths, side by side from the entry's first field.
    std::vector<uint16_t> table_fields = layout.field_numbers;
    std::vector<uint16_t> entry_fields;
    for (uint16_t f = 1; f <= k; ++f) table_fields.push_back(f);
    for (size_t i = 1; i <= table_fields.size(); ++i) {
      entry_fields.push_back(static_cast<uint16_t>(i));
    }
    // Its entries first: faults that a walk would meet only late are found before it starts.
    const size_t key_offset = k > 0 ? index_header.field_offsets[m] : 0;
    const size_t key_width = k > 0 ? index_header.field_offsets[m + k] - key_offset : 0;
    const std::string fault =
        CheckIndexEntries(*index_file, index_header,
                          KeyFor(index_header, entry_fields, layout.field_descending, folded, true),
                          key_offset, key_width);
    if (!fault.empty()) {
      WarnDamaged(name, fault);
      return in_memory();
    }
    SortKey order = KeyFor(header_, table_fields, layout.field_descending, folded, true);
    if (k > 0 && layout.maintained) {
      // The entries' order is checked: each entry is taken to its record before the walk, and
      // a record that holds its entry's key is in order. A record edited after its entry was
      // written (the index is stale under the right count) makes the order built in memory.
      std::string stale;
      std::optional<std::vector<uint32_t>> resolved =
          ResolveEntries(*Store(), header_, *index_file, index_header, m,
                         EntryKeyLayout(header_, table_fields, index_header), &stale);
      if (!resolved) {
        WarnDamaged(name, stale);
        return in_memory();
      }
      return Checked(std::make_unique<StoreSource>(Store(), std::move(*resolved)), std::move(order),
                     name, false);
    }
    // An unkeyed table, or an index that no writer keeps up to date (it may hold old values
    // under the right count): each entry is taken to its record by the values of its fields
    // (the indexed fields, and of a keyed table the primary key), each record once. An entry
    // whose values no record holds means the index is out of date.
    std::optional<std::vector<uint32_t>> matched =
        MatchEntriesByValue(*Store(), KeyFor(header_, table_fields, {}, folded), *index_file,
                            index_header, KeyFor(index_header, entry_fields, {}, folded));
    if (!matched) {
      WarnDamaged(name, "an entry holds values that no record of the table holds");
      return in_memory();
    }
    return Checked(std::make_unique<StoreSource>(Store(), std::move(*matched)), std::move(order),
                   name, false);
  }

  // The one line that says an index was gone round.
  static void WarnDamaged(const std::string& index_file, const std::string& fault) {
    Warn("index " + index_file + " is damaged (" + fault +
         "); the records follow its order built from the table");
  }

  // The primary key's bytes as they lie at the start of a record: the table's own order.
  SortKey PrimaryOrder() const {
    std::vector<uint16_t> fields;
    for (uint16_t f = 1; f <= header_.key_field_count; ++f) fields.push_back(f);
    return KeyFor(header_, fields, {}, 0, true);
  }

  std::unique_ptr<RecordSource> Checked(std::unique_ptr<RecordSource> source, SortKey order,
                                        const std::string& index_file, bool in_memory,
                                        std::vector<EntryKeyBytes> entry_key = {}) const {
    return std::make_unique<CheckedSource>(
        *file_, header_, std::move(source), std::move(order), index_file, in_memory,
        [](const std::string& text) { Warn(text); }, std::move(entry_key));
  }

  // The sort key of the fields `field_numbers` of a record of `header`: alpha fields among the
  // first `folded` ones folded to upper case; field i descending when descending[i] (a shorter
  // vector: the rest ascending).
  // `collate`: a key of the index's order, whose alpha fields follow the table's sort order:
  // its weights where it is known (SortKey::Segment::collation), the cautious comparison where
  // it is not (SortKey::Segment::collated), their bytes in byte order.
  SortKey KeyFor(const TableHeader& header, const std::vector<uint16_t>& field_numbers,
                 const std::vector<bool>& descending, size_t folded, bool collate = false) const {
    const TextOrder order =
        TextOrderOf(header_.sort_order_name, header_.sort_order_code, info_.character_set);
    std::vector<SortKey::Segment> segments;
    for (size_t i = 0; i < field_numbers.size(); ++i) {
      const size_t f = field_numbers[i] - 1u;
      const FieldDescriptor& field = header.fields[f];
      const bool alpha = collate && field.type == FieldType::kAlpha;
      segments.push_back({header.field_offsets[f], field.width,
                          i < folded && field.type == FieldType::kAlpha,
                          i < descending.size() && descending[i], alpha && !order.Known(),
                          alpha ? order.collation : nullptr});
    }
    return SortKey(std::move(segments), info_.character_set);
  }

  // The order of an index built in memory: its fields, case rule and directions, then (keyed
  // table) the primary key.
  std::unique_ptr<RecordSource> InMemory(const std::vector<uint16_t>& field_numbers,
                                         const std::vector<bool>& descending,
                                         bool case_insensitive, const std::string& index_file) {
    std::vector<uint16_t> fields = field_numbers;
    for (uint16_t f = 1; f <= header_.key_field_count; ++f) fields.push_back(f);
    SortKey key =
        KeyFor(header_, fields, descending, case_insensitive ? field_numbers.size() : 0, true);
    std::vector<uint32_t> order = OrderInMemory(*Store(), key);
    return Checked(std::make_unique<StoreSource>(Store(), std::move(order)), std::move(key),
                   index_file, true);
  }

  // The table's records, read once for the walks in another order than the chain's.
  std::shared_ptr<const RecordStore> Store() {
    if (!store_) store_ = std::make_shared<const RecordStore>(*file_, header_);
    return store_;
  }

  const FieldDescriptor& CheckedField(size_t index) const {
    if (index >= header_.fields.size()) {
      file_->Fail(kErrNotSupported, "Field " + std::to_string(index + 1) + " does not exist");
    }
    if (record_ == nullptr) {
      ThrowEngineError(at_end_ ? kErrEndOfTable : kErrBeginOfTable, {"Table: " + info_.path});
    }
    return header_.fields[index];
  }

  std::string Where(size_t index) const {
    return "Field '" + info_.fields[index].name + "' of record " + std::to_string(position_);
  }

  const BlobFile& BlobFileFor(size_t index) const {
    if (!blob_file_) {
      if (family_.blob_file.empty()) {
        file_->Fail(kErrBlobFileMissing, Where(index) + " lies in the BLOB file, which is missing");
      }
      ParadoxFile mb(family_.PathOf(family_.blob_file), "BLOB file", false, LockKind::kNone,
                     kErrBlobFileMissing);
      blob_file_.emplace(std::move(mb), header_.key);
    }
    return *blob_file_;
  }

  TableFamily family_;
  std::unique_ptr<ParadoxFile> file_;
  TableHeader header_;
  TableInfo info_;
  std::map<std::string, std::exception_ptr> index_failures_;
  std::map<std::string, SecondaryIndexLayout> damaged_layouts_;
  std::shared_ptr<const RecordStore> store_;
  std::unique_ptr<RecordSource> source_;
  const uint8_t* record_ = nullptr;
  uint32_t position_ = 0;
  bool at_end_ = false;
  std::exception_ptr failure_;
  mutable std::optional<BlobFile> blob_file_;
  mutable std::vector<uint8_t> blob_scratch_;
  std::shared_ptr<SalvageReport> salvage_;
  std::vector<uint32_t> positions_;  // a salvage walk's records
  uint32_t found_records_ = 0;       // of them, found off the chain
};

}  // namespace

void StartEngine() { g_started = true; }
void StopEngine() { g_started = false; }
bool EngineStarted() { return g_started; }

void SetWarningHandler(std::function<void(const std::string& text)> handler) {
  std::lock_guard<std::mutex> lock(g_warning_mutex);
  WarningStorage() = std::move(handler);
}

void SetAnsiCodePage(std::string iconv_name) { corvell::SetAnsiCodePage(std::move(iconv_name)); }

const std::string& AnsiCodePage() { return corvell::AnsiCodePage(); }

Database::Database(std::string directory) : directory_(std::move(directory)) {
  const std::string path = directory_.empty() ? std::string(".") : directory_;
  if (platform::KindOf(path) != platform::PathKind::kFolder) {
    ThrowEngineError(kErrDirectoryNotFound, {"Directory: " + directory_});
  }
}

Database::~Database() = default;

const std::string& Database::Directory() const { return directory_; }

TableInfo Database::ReadTableInfo(std::string_view table_name, std::string_view driver,
                                  const PasswordList& passwords) const {
  OpenedTable table = OpenTable(directory_, table_name, driver, passwords, false, LockKind::kNone);
  return std::move(table.info);
}

std::unique_ptr<Cursor> Database::OpenCursor(const CursorOptions& options,
                                             const PasswordList& passwords) const {
  const bool writable = options.open_mode == OpenMode::kReadWrite;
  const LockKind lock =
      options.share_mode == ShareMode::kExclusive ? LockKind::kExclusive : LockKind::kShared;
  OpenedTable table = OpenTable(directory_, options.table_name, options.driver, passwords, writable,
                                lock, options.salvage_report ? &options : nullptr);
  auto cursor = std::make_unique<CursorImpl>(std::move(table), options);
  return cursor;
}

}  // namespace corvell::engine
