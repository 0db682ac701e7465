// Test fixtures written and read by pxlib, an independent Paradox library (test-only).
//
// Writers
//   WriteExportLayoutTable   a table of the export layout, through pxlib: any size up to a few
//                            hundred thousand records, keyed or not, 5.x or 7.x, encrypted or
//                            not, with a primary index (.PX) when asked and possible
//   WriteBigExportLayoutTable  the same layout for big tables (a million records in seconds):
//                            pxlib writes the header, the data blocks are written here; no .PX,
//                            no password; records come from a function, already in key order
//   EnsureBigExportTable     a cached big sample table for benchmarks
//   MakeSampleRecord         realistic generated records (CLLI office codes, ITEM codes,
//                            inventory numbers with zeros), in key order by index
//
// Oracle
//   ReadWithPxlib            every record's field values as pxlib reads them
//
// The export layout: CLLI (alpha), ITEM (alpha), Weight (alpha or number), then "Total Inv",
// "VS Inv", "VIS Inv" (bytes fields of 128 bytes: 16 little-endian doubles each), keyed on CLLI
// and ITEM. Values are stored with their exact bytes: the writer builds each record's bytes
// itself (pxlib only stores them), so -0, NaNs of either sign, signalling NaNs, subnormals and
// infinities reach the file as given, in the Weight number field as in the arrays.
//
// Every failure throws std::runtime_error (pxlib's or the system's message and the path) or
// std::invalid_argument (a request the writer cannot honour).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvell::pxfixture {

inline constexpr size_t kArrayBytes = 128;  // one array field: 16 doubles
inline constexpr size_t kArrayValues = 16;
using ArrayBytes = std::array<uint8_t, kArrayBytes>;

// The names of the layout's fields, as the export expects them.
inline constexpr const char* kClli = "CLLI";
inline constexpr const char* kItem = "ITEM";
inline constexpr const char* kWeight = "Weight";
inline constexpr const char* kTotalInv = "Total Inv";
inline constexpr const char* kVsInv = "VS Inv";
inline constexpr const char* kVisInv = "VIS Inv";

// pxlib writes a primary index that the original software reads correctly only up to about
// 115,000 records of this layout; above this count no .PX is written.
inline constexpr size_t kMaxPrimaryIndexRecords = 100'000;

// 16 doubles as little-endian bytes; the bit patterns are kept exactly.
ArrayBytes ArrayFromDoubles(std::span<const double, kArrayValues> values);
ArrayBytes ArrayFromBits(std::span<const uint64_t, kArrayValues> bits);

struct ExportRecord {
  std::string clli{};  // stored as given (no conversion), NUL-padded; "" is blank
  std::string item{};
  std::string weight{};                   // Weight as an alpha field; "" is blank
  std::optional<double> weight_number{};  // Weight as a number field; nullopt is blank
  ArrayBytes total_inv{};                 // the three array fields, raw
  ArrayBytes vs_inv{};
  ArrayBytes vis_inv{};
  // Values of ExportTableOptions::extra_fields, in their order: the field's bytes as stored in
  // the record (alpha: the text; others: raw bytes in the file's form), cut to the field's size
  // and NUL-padded. Missing entries are blank.
  std::vector<std::string> extra{};
};

enum class FileVersion { k5x, k7x };
enum class WeightKind { kAlpha, kNumber };

struct ExtraField {
  std::string name{};
  int type = 0x01;  // a Paradox field type code (0x01 alpha, 0x04 long, 0x06 number, ...)
  int size = 10;    // the field's size byte (alpha and bytes: width)
};

struct ExportTableOptions {
  FileVersion version = FileVersion::k7x;
  int clli_width = 20;
  int item_width = 20;
  WeightKind weight_kind = WeightKind::kAlpha;
  int weight_width = 10;  // alpha Weight only
  int key_fields = 2;     // 0: unkeyed (records kept in the given order); 1: CLLI; 2: CLLI, ITEM
  bool primary_index = true;  // write NAME.PX for a keyed table (up to kMaxPrimaryIndexRecords)
  std::string password{};     // non-empty: encrypted with this password
  std::vector<std::string> omit_fields{};  // layout fields left out, by name ("Weight", ...)
  std::vector<ExtraField> extra_fields{};  // appended after the layout's fields
};

struct WrittenTable {
  std::string table;          // the .DB path
  std::string primary_index;  // the .PX path; "" when none was written
  size_t records = 0;
};

// Writes `path` (its .PX beside it, with the extension's letter case) through pxlib. A keyed
// table's records are sorted by their key bytes first (pxlib keeps the insertion order); two
// records with the same key are refused. Existing files of the same names are replaced; a stale
// .PX is removed when none is written.
WrittenTable WriteExportLayoutTable(const std::string& path, std::vector<ExportRecord> records,
                                    const ExportTableOptions& options = {});

// The fast writer for big tables: `record_at(i)` for i = 0 .. count-1 must be in key order for a
// keyed table (checked). No .PX; a password is refused.
WrittenTable WriteBigExportLayoutTable(const std::string& path, size_t count,
                                       const std::function<ExportRecord(size_t)>& record_at,
                                       const ExportTableOptions& options = {});

// A realistic record of a generated table of `count` records: keys strictly ascending with
// `index` (40 items per office, 8-character CLLI codes), values drawn from `seed` and `index`.
// Weight is filled in both forms. `count` may be up to 2,073,600 (invalid_argument above).
ExportRecord MakeSampleRecord(size_t index, size_t count, uint64_t seed);

// The path of a cached sample table of `records` generated records (MakeSampleRecord, seed 1,
// alpha Weight, 7.x, keyed, no .PX) named INVENT.DB, made on first use. The cache directory is
// $CORVELL_FIXTURE_CACHE, else /tmp/corvell-fixtures; a table is written under a temporary name
// and renamed, so concurrent users see either nothing or a complete file.
std::string EnsureBigExportTable(size_t records);

// ---------------------------------------------------------------------------------------------
// Reading through pxlib (the test oracle).
//
// Known limits of pxlib 0.6.8, which callers must allow for:
//  - no blob file is attached (pxlib aborts on real .MB files): a blob held in the .MB reads as
//    blank or as an empty string; only values wholly inside the record are complete;
//  - a bytes field reads as blank whenever its first byte is 0;
//  - a blank short/long/autoincrement/date/time reads as -2147483648 (here: blank = true);
//  - records come in pxlib's order (block by block), which equals the chain order of every
//    table pxlib wrote;
//  - encrypted tables are decrypted without a password.

struct PxlibField {
  std::string name;
  int type = 0;  // Paradox type code
  int size = 0;  // the descriptor's size byte
};

struct PxlibValue {
  bool blank = true;
  int64_t integer = 0;  // short, long, autoincrement, date (day number), time (ms), logical
  double number = 0;    // number, currency, timestamp
  std::string text;     // alpha (up to the first NUL), bytes (whole field), BCD (pxlib's text),
                        // blobs (what pxlib returns)
  std::string raw;      // the field's bytes in the record, decrypted, as pxlib delivers them
};

struct PxlibTable {
  int file_version = 0;  // as pxlib reports it (e.g. 40 for 4.x, 50 for 5.x, 70 for 7.x)
  int key_fields = 0;
  std::vector<PxlibField> fields;
  std::vector<std::vector<PxlibValue>> records;
};

PxlibTable ReadWithPxlib(const std::string& path);

}  // namespace corvell::pxfixture
