// The read-only Paradox engine: the services the table source relies on.
//
//   StartEngine / StopEngine    once per session; the engine is built in and cannot fail to load
//   Database                    the engine's database for one directory
//   Database::ReadTableInfo     header, field list and index list of a table
//   Database::OpenCursor        a cursor on a table, in primary, stored or secondary-index order
//   Cursor                      before-first, next, record count, raw field reads, blob reads
//
// Every failure is an EDBEngineError with a code of engine_errors.h whose message names the
// table (its path) and what is wrong. Files from other people's disks are never trusted: every
// length, count and block pointer is checked before use.
//
// Ownership: a Cursor owns its open files and its operating-system lock; it does not refer to
// the Database it came from, so either may be destroyed first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvell::engine {

void StartEngine();
void StopEngine();
bool EngineStarted();

// Where the engine reports a fault that it went round: a walk whose index was found damaged
// and whose order was built from the records instead. One line per fault, naming the index
// file and what is wrong. Without a handler (the default) nothing is reported.
void SetWarningHandler(std::function<void(const std::string& text)> handler);

// The ANSI code page that text is converted into (an iconv name, "CP1252" by default).
void SetAnsiCodePage(std::string iconv_name);
const std::string& AnsiCodePage();

// Engine type numbers of fields (the field list's logical types).
enum class LogicalType : uint16_t {
  kUnknown = 0, kString = 1, kDate = 2, kBlob = 3, kBool = 4, kInt16 = 5, kInt32 = 6,
  kFloat = 7, kBcd = 8, kBytes = 9, kTime = 10, kTimestamp = 11, kUInt16 = 12, kUInt32 = 13,
  kFloatIeee = 14, kVarBytes = 15, kLockInfo = 16, kCursor = 17,
};
// Engine subtype numbers.
inline constexpr uint16_t kSubMoney = 21;
inline constexpr uint16_t kSubMemo = 22;
inline constexpr uint16_t kSubBinary = 23;
inline constexpr uint16_t kSubFmtMemo = 24;
inline constexpr uint16_t kSubOle = 25;
inline constexpr uint16_t kSubGraphic = 26;
inline constexpr uint16_t kSubDBaseOle = 27;
inline constexpr uint16_t kSubTypedBinary = 28;
inline constexpr uint16_t kSubAutoInc = 29;

struct FieldDesc {
  uint16_t number = 0;          // position in the table, from 1
  std::string name;             // converted to the ANSI code page
  uint8_t physical_type = 0;    // Paradox type code (0x01 alpha ... 0x18 bytes)
  LogicalType logical_type = LogicalType::kUnknown;
  uint16_t subtype = 0;
  int32_t units1 = 0;           // string: length in characters; bytes: byte count;
                                // BCD: digit count (32); blob: the leader's size in the record
  int32_t units2 = 0;           // BCD: decimal places
  uint16_t stored_length = 0;   // bytes of the raw read form (string: length + 1; BCD: 34)
  uint16_t offset = 0;          // position of the field in the record
  uint16_t width = 0;           // bytes of the field in the record
  bool required = false;        // no .VAL support: always false
  bool has_default = false;     // always false
};

struct IndexDesc {
  std::string name;             // "" for the primary index; the field name for a single-field
                                // maintained index (.Xnn); the stored name for .XGn
  std::string tag;              // always empty for Paradox
  std::vector<uint16_t> field_numbers;  // table field numbers (from 1), in key order
  std::string fields;           // the key fields' names joined by ";"
  bool primary = false;
  bool unique = false;
  bool descending = false;
  bool case_insensitive = false;
  bool expression = false;
  bool maintained = true;
  std::string file_name;        // the index file's name as found in the directory
  std::string damage;           // "" for a sound index; else what is wrong with its file (the
                                // engine's message). A damaged index is listed so that index
                                // choice can pass it by; a cursor opened on it fails with that
                                // message. Its fields are known only where its file name or
                                // header tells them.
};

struct TableInfo {
  std::string path;             // full path of the table file
  uint8_t file_version = 0;     // header byte 0x39 (3 = 3.0, 4 = 3.5, 5..9 = 4.x, 10..11 = 5.x,
                                // 12 = 7.x)
  std::string version_text;     // "3.0", "3.5", "4.x", "5.x", "7.x"
  bool keyed = false;
  uint16_t record_size = 0;
  uint32_t block_size = 0;
  uint32_t record_count = 0;
  uint16_t blocks_in_use = 0;
  uint16_t blocks_in_file = 0;
  uint16_t key_field_count = 0;
  std::vector<FieldDesc> fields;
  std::string table_name;       // the name stored in the header
  uint8_t sort_order_code = 0;
  std::string sort_order;       // sort-order (language driver) name, "" when absent
  bool sort_order_known = false;  // the engine knows its order of text (collation.h)
  uint16_t code_page = 0;       // the code page text is stored in (after defaults)
  std::string character_set;    // iconv name of that code page
  uint32_t auto_increment = 0;
  uint32_t encryption_key = 0;  // 0: not encrypted
  bool encrypted = false;
  std::vector<IndexDesc> indexes;  // primary first (keyed tables), then secondary ones
  std::string validity_file;    // the .VAL file's name as found beside the table, "" when none
                                // (read by ReadValidityChecks of val_file.h, only when asked)
};

// What a salvage walk of a damaged table found (salvage.h): filled by a cursor opened with
// CursorOptions::salvage_report, when it opens and while its values are read.
struct SalvageReport {
  std::string path;                      // the table file
  std::optional<uint32_t> header_count;  // the header's record count, when it can be believed
  uint32_t recovered = 0;                // records the walk delivers
  uint32_t lost = 0;                     // of the header's count, not among them
  std::vector<std::string> problems;     // every fault found, one line each
  std::vector<std::string> skipped;      // blocks that hold records not taken, and why
  std::vector<std::string> notes;        // how the records were found and ordered
  std::vector<std::string> values;       // values written blank or left out, and why
  std::set<uint64_t> value_places;       // (position << 16 | field) of those, each named once
};

enum class ShareMode { kShared, kExclusive };
enum class OpenMode { kReadWrite, kReadOnly };

struct CursorOptions {
  std::string table_name;       // file name relative to the database's directory
  std::string driver = "PARADOX";
  std::string index_name;       // "" : primary order (keyed) or stored order (unkeyed)
  std::string index_tag;
  OpenMode open_mode = OpenMode::kReadWrite;
  ShareMode share_mode = ShareMode::kShared;
  // Set: a salvage walk. The records that survive of a damaged table, each taken only from a
  // block that can be trusted; a value that cannot be decoded reads as blank and a BLOB whose
  // reference is damaged as empty, each named in the report.
  std::shared_ptr<SalvageReport> salvage_report;
  // With a salvage walk: a table of the same structure whose header gives the field list, the
  // record size and the block size, for a table whose own header cannot be read.
  std::string header_from;
};

using PasswordList = std::vector<std::string>;

class Cursor {
 public:
  virtual ~Cursor() = default;

  virtual const TableInfo& Info() const = 0;

  // Positions before the first record.
  virtual void SetToBegin() = 0;
  // Reads the next record; false at the end of the table (the engine's code 2202).
  virtual bool Next() = 0;
  // The number of records of the table; -1 when it cannot be counted.
  virtual int32_t RecordCount() const = 0;

  // Raw field read of field `index` (0-based into Info().fields) of the current record: the
  // engine's byte form of the value, no character-set conversion, at most dest.size() bytes.
  // *delivered (when not null) receives the number of bytes written. Returns whether the field
  // holds a value. Blob fields deliver the start of their whole content.
  virtual bool ReadField(size_t index, std::span<uint8_t> dest, size_t* delivered) const = 0;
  // The whole content of a blob field of the current record, raw. false when blank.
  virtual bool ReadBlob(size_t index, std::vector<uint8_t>& out) const = 0;

  // Converts text in the table's character set to the ANSI code page.
  virtual std::string ToAnsi(std::string_view text) const = 0;
};

class Database {
 public:
  // A database for a directory; fails with kErrDirectoryNotFound when it does not exist.
  explicit Database(std::string directory);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& Directory() const;

  // Header, fields and indexes of a table. Fails with kErrInsufficientRights when the table is
  // encrypted and no password of `passwords` is its password. Passwords are given in the ANSI
  // code page and converted into the table's character set before they are checked.
  TableInfo ReadTableInfo(std::string_view table_name, std::string_view driver,
                          const PasswordList& passwords) const;

  // A cursor in the order of options.index_name (an index's name, or its file's name). A
  // secondary index whose file is out of date (its entry count differs from the table's record
  // count, or, for an unkeyed table or an index that is not maintained, an entry holds values
  // that no record holds), or whose file is listed but gone, gives its order built in memory
  // from the records: its key fields, its case rule and directions, then the primary key, ties
  // in table order. Every walk in an index's order checks that each record comes once, in the
  // index's order, and all of them; an index found damaged (before the walk or during it) gives
  // the same order built in memory and a warning (SetWarningHandler); when records already
  // read cannot be the start of that order the walk fails with kErrCorruptIndex.
  std::unique_ptr<Cursor> OpenCursor(const CursorOptions& options,
                                     const PasswordList& passwords) const;

 private:
  std::string directory_;
};

}  // namespace corvell::engine
