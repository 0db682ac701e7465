// The header of a Paradox table (.DB) or secondary-index data file (.Xnn / .XGn).
//
// Fixed part, every version (little-endian):
//   0x00 u16 record size           0x02 u16 header size (offset of block 1; variable in 3.0)
//   0x04 u8  file type             0x05 u8  block size in KiB
//   0x06 u32 record count          0x0A u16 blocks in use       0x0C u16 blocks in file
//   0x0E u16 first block           0x10 u16 last block          0x15 u8  X: first indexed field
//   0x21 u16 field count           0x23 u16 key field count     0x25 u32 key (3.x)
//   0x29 u8  sort-order code       0x39 u8  file version        0x49 u32 auto-increment value
//   0x55 u8  X: index flags
// Extension 0x58-0x77, version 4.x and later only: 0x5C u32 key, 0x6A u16 code page.
// Variable part at B (0x58 in 3.x, 0x78 later), n fields:
//   B         2n  field descriptors (type, size)
//   B+2n+4    4n  pointers (ignored)
//   B+6n+4    T   table name area (T = 261 in 7.x, 79 before)
//   then      n   NUL-terminated field names
//   then (4.x and later) 2n field-number array, the sort-order name, X files: the index name.
// Decoding checks every rule that the walk relies on: sizes, counts, field types and widths,
// names inside the header; a header that fails any of them is kErrCorruptHeader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/paradox_file.h"

namespace corvell::engine {

enum class FileRole { kTable, kSecondaryIndex };

// Paradox field type codes.
enum class FieldType : uint8_t {
  kAlpha = 0x01,
  kDate = 0x02,
  kShort = 0x03,
  kLong = 0x04,
  kMoney = 0x05,
  kNumber = 0x06,
  kLogical = 0x09,
  kMemo = 0x0C,
  kBinary = 0x0D,
  kFmtMemo = 0x0E,
  kOle = 0x0F,
  kGraphic = 0x10,
  kTime = 0x14,
  kTimestamp = 0x15,
  kAutoInc = 0x16,
  kBcd = 0x17,
  kBytes = 0x18,
};

inline constexpr uint16_t kBcdWidth = 17;
inline constexpr uint16_t kBlobDescriptorSize = 10;

// One field descriptor: the type byte and the size byte.
struct FieldDescriptor {
  FieldType type = FieldType::kAlpha;
  uint8_t size = 0;
  uint16_t width = 0;  // bytes in the record
  bool blob = false;   // a BLOB kind (M, B, F, O, G)

  bool IsBlob() const { return blob; }
  bool operator==(const FieldDescriptor& other) const {
    return type == other.type && size == other.size;
  }
};

// Decodes a descriptor; false when the type is unknown or the size does not fit the type.
bool DecodeFieldDescriptor(uint8_t type, uint8_t size, FieldDescriptor* out);

struct TableHeader {
  uint16_t record_size = 0;
  uint16_t header_size = 0;
  uint8_t file_type = 0;
  uint32_t block_size = 0;
  uint32_t record_count = 0;
  uint16_t blocks_in_use = 0;
  uint16_t blocks_in_file = 0;
  uint16_t first_block = 0;
  uint16_t last_block = 0;
  uint8_t first_index_field = 0;
  uint16_t field_count = 0;
  uint16_t key_field_count = 0;
  uint32_t key = 0;  // encryption key; 0: not encrypted
  uint8_t sort_order_code = 0;
  uint8_t file_version = 0;
  uint32_t auto_increment = 0;
  uint8_t index_flags = 0;
  uint16_t code_page = 0;  // 0x6A, 0 when absent
  std::vector<FieldDescriptor> fields;
  std::vector<uint16_t> field_offsets;
  std::vector<std::string> field_names;  // in the file's character set
  std::vector<uint16_t> field_numbers;   // 4.x and later; empty before
  std::string table_name;
  std::string sort_order_name;
  std::string index_name;  // X files only

  bool HasExtension() const { return file_version >= 0x05; }
  size_t RecordsPerBlock() const { return (block_size - 6) / record_size; }
};

// What ReadTableHeader checks: everything; the structure alone (sizes, fields, names), for a
// reader of a damaged table that checks the counts and block numbers against the blocks itself;
// or only what tells the fields (a damaged index's fields, to build its order from the records):
// its file type and its block and record counts are then taken as they are.
enum class HeaderChecks { kAll, kStructure, kFieldsOnly };

// Reads and checks the header of `file` in the given role.
TableHeader ReadTableHeader(const ParadoxFile& file, FileRole role,
                            HeaderChecks checks = HeaderChecks::kAll);

// "3.0", "3.5", "4.x", "5.x", "7.x" for a version byte.
std::string VersionText(uint8_t file_version);

}  // namespace corvell::engine
