#include "engine/table_header.h"

#include <cstdio>

#include "base/bytes.h"
#include "engine/engine_errors.h"

namespace corvell::engine {
namespace {

constexpr size_t kFixedHeaderSize = 0x58;
constexpr size_t kExtendedHeaderSize = 0x78;
constexpr size_t kBaseWithoutExtension = 0x58;
constexpr size_t kBaseWithExtension = 0x78;
constexpr size_t kShortNameArea = 79;
constexpr size_t kLongNameArea = 261;
constexpr uint8_t kFirstVersion = 0x03;
constexpr uint8_t kLastVersion = 0x0C;
constexpr uint8_t kVersion7 = 0x0C;
constexpr uint8_t kMaxBlockSizeCode = 32;
constexpr uint32_t kBlockSizeUnit = 0x400;

std::string Hex(unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%02X", value);
  return buffer;
}

bool FileTypeFitsRole(uint8_t type, FileRole role) {
  if (role == FileRole::kTable) return type == 0 || type == 2;
  return type == 3 || type == 5 || type == 6 || type == 8;
}

// Reads a NUL-terminated string at `*pos` that ends before `limit`; advances past the NUL.
bool ReadCString(const ByteReader& bytes, size_t* pos, size_t limit, std::string* out) {
  out->clear();
  size_t p = *pos;
  while (p < limit) {
    uint8_t c = 0;
    if (!bytes.U8(p, &c)) return false;
    if (c == 0) {
      *pos = p + 1;
      return true;
    }
    out->push_back(static_cast<char>(c));
    ++p;
  }
  return false;
}

bool PlausibleName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// Reads the field names starting at `pos`; false when they do not all end inside the header or
// one is not a plausible name, with the reason in *why.
bool ReadNames(const ByteReader& bytes, size_t pos, size_t limit, size_t count,
               std::vector<std::string>* names, size_t* end, std::string* why) {
  names->clear();
  for (size_t i = 0; i < count; ++i) {
    std::string name;
    if (!ReadCString(bytes, &pos, limit, &name)) {
      *why = "The field names do not end inside the header";
      return false;
    }
    if (!PlausibleName(name)) {
      *why = name.empty() ? "Field " + std::to_string(i + 1) + " has an empty name"
                          : "The name of field " + std::to_string(i + 1) +
                                " holds a control character";
      return false;
    }
    names->push_back(std::move(name));
  }
  *end = pos;
  return true;
}

}  // namespace

bool DecodeFieldDescriptor(uint8_t type, uint8_t size, FieldDescriptor* out) {
  FieldDescriptor d;
  d.type = static_cast<FieldType>(type);
  d.size = size;
  switch (d.type) {
    case FieldType::kAlpha:
    case FieldType::kBytes:
      if (size < 1) return false;
      d.width = size;
      break;
    case FieldType::kDate:
    case FieldType::kLong:
    case FieldType::kAutoInc:
    case FieldType::kTime:
      if (size != 4) return false;
      d.width = 4;
      break;
    case FieldType::kShort:
      if (size != 2) return false;
      d.width = 2;
      break;
    case FieldType::kMoney:
    case FieldType::kNumber:
    case FieldType::kTimestamp:
      if (size != 8) return false;
      d.width = 8;
      break;
    case FieldType::kLogical:
      if (size != 1) return false;
      d.width = 1;
      break;
    case FieldType::kBcd:
      if (size > 32) return false;
      d.width = kBcdWidth;
      break;
    case FieldType::kMemo:
      if (size < kBlobDescriptorSize + 1) return false;
      d.width = size;
      break;
    case FieldType::kBinary:
    case FieldType::kFmtMemo:
    case FieldType::kOle:
    case FieldType::kGraphic:
      if (size < kBlobDescriptorSize) return false;
      d.width = size;
      break;
    default:
      return false;
  }
  d.blob = d.type == FieldType::kMemo || d.type == FieldType::kBinary ||
           d.type == FieldType::kFmtMemo || d.type == FieldType::kOle ||
           d.type == FieldType::kGraphic;
  *out = d;
  return true;
}

std::string VersionText(uint8_t file_version) {
  if (file_version == 0x03) return "3.0";
  if (file_version == 0x04) return "3.5";
  if (file_version >= 0x05 && file_version <= 0x09) return "4.x";
  if (file_version == 0x0A || file_version == 0x0B) return "5.x";
  if (file_version == 0x0C) return "7.x";
  return "unknown";
}

TableHeader ReadTableHeader(const ParadoxFile& file, FileRole role, HeaderChecks checks) {
  auto corrupt = [&file](const std::string& what) { file.Fail(kErrCorruptHeader, what); };

  if (file.Size() < kFixedHeaderSize) {
    corrupt("The file holds " + std::to_string(file.Size()) +
            " bytes, fewer than the fixed header's " + std::to_string(kFixedHeaderSize));
  }
  std::vector<uint8_t> fixed(kFixedHeaderSize);
  file.ReadExact(0, fixed, kErrCorruptHeader, "Header");
  ByteReader f(fixed);

  TableHeader h;
  uint8_t block_code = 0;
  f.U16LE(0x00, &h.record_size);
  f.U16LE(0x02, &h.header_size);
  f.U8(0x04, &h.file_type);
  f.U8(0x05, &block_code);
  f.U32LE(0x06, &h.record_count);
  f.U16LE(0x0A, &h.blocks_in_use);
  f.U16LE(0x0C, &h.blocks_in_file);
  f.U16LE(0x0E, &h.first_block);
  f.U16LE(0x10, &h.last_block);
  f.U8(0x15, &h.first_index_field);
  f.U16LE(0x21, &h.field_count);
  f.U16LE(0x23, &h.key_field_count);
  f.U32LE(0x25, &h.key);
  f.U8(0x29, &h.sort_order_code);
  f.U8(0x39, &h.file_version);
  f.U32LE(0x49, &h.auto_increment);
  f.U8(0x55, &h.index_flags);

  const bool whole_check = checks != HeaderChecks::kFieldsOnly;
  if (whole_check && !FileTypeFitsRole(h.file_type, role)) {
    corrupt("File type " + std::to_string(h.file_type) + " is not a " +
            (role == FileRole::kTable ? "table" : "secondary index"));
  }
  if (h.file_version < kFirstVersion || h.file_version > kLastVersion) {
    file.Fail(kErrNotSupported, "Unknown file version " + Hex(h.file_version));
  }
  if (block_code < 1 || block_code > kMaxBlockSizeCode) {
    corrupt("Block size code " + std::to_string(block_code) + " is out of range");
  }
  h.block_size = block_code * kBlockSizeUnit;
  const size_t minimum = h.HasExtension() ? kExtendedHeaderSize : kFixedHeaderSize;
  if (h.header_size < minimum) {
    corrupt("Header size " + std::to_string(h.header_size) + " is smaller than " +
            std::to_string(minimum));
  }
  if (file.Size() < h.header_size) {
    corrupt("The file holds " + std::to_string(file.Size()) +
            " bytes, fewer than its header size " + std::to_string(h.header_size));
  }
  if (h.field_count < 1 || h.field_count > 255) {
    corrupt("Field count " + std::to_string(h.field_count) + " is out of range");
  }
  if (h.key_field_count > h.field_count) {
    corrupt("Key field count " + std::to_string(h.key_field_count) + " exceeds the field count " +
            std::to_string(h.field_count));
  }
  if (role == FileRole::kTable && (h.file_type == 2) != (h.key_field_count == 0)) {
    corrupt("Key field count " + std::to_string(h.key_field_count) + " does not fit file type " +
            std::to_string(h.file_type));
  }

  std::vector<uint8_t> whole(h.header_size);
  file.ReadExact(0, whole, kErrCorruptHeader, "Header");
  ByteReader bytes(whole);
  if (h.HasExtension()) {
    bytes.U32LE(0x5C, &h.key);
    bytes.U16LE(0x6A, &h.code_page);
  }

  const size_t n = h.field_count;
  const size_t base = h.HasExtension() ? kBaseWithExtension : kBaseWithoutExtension;
  if (!bytes.Has(base, 2 * n)) corrupt("The field descriptors do not fit in the header");
  uint32_t offset = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t type = 0;
    uint8_t size = 0;
    bytes.U8(base + 2 * i, &type);
    bytes.U8(base + 2 * i + 1, &size);
    FieldDescriptor d;
    if (!DecodeFieldDescriptor(type, size, &d)) {
      corrupt("Field " + std::to_string(i + 1) + ": type " + Hex(type) + " with size " +
              std::to_string(size) + " is not a valid field");
    }
    h.fields.push_back(d);
    h.field_offsets.push_back(static_cast<uint16_t>(offset));
    offset += d.width;
  }
  if (offset != h.record_size) {
    corrupt("Record size " + std::to_string(h.record_size) +
            " differs from the sum of the field widths " + std::to_string(offset));
  }
  if (h.record_size < 1 || h.record_size > h.block_size - 6) {
    corrupt("Record size " + std::to_string(h.record_size) + " does not fit a block of " +
            std::to_string(h.block_size) + " bytes");
  }

  // Table name area and field names: T is 261 bytes in 7.x and 79 before; a file that does not
  // fit its version's area is tried with the other one.
  const size_t first_area = h.file_version == kVersion7 ? kLongNameArea : kShortNameArea;
  const size_t second_area = h.file_version == kVersion7 ? kShortNameArea : kLongNameArea;
  size_t names_end = 0;
  size_t area = first_area;
  std::string why;
  if (!ReadNames(bytes, base + 6 * n + 4 + area, h.header_size, n, &h.field_names, &names_end,
                 &why)) {
    area = second_area;
    std::string second_why;
    if (!ReadNames(bytes, base + 6 * n + 4 + area, h.header_size, n, &h.field_names, &names_end,
                   &second_why)) {
      corrupt(why);  // what is wrong where the file's version puts the names
    }
  }
  size_t name_pos = base + 6 * n + 4;
  if (!ReadCString(bytes, &name_pos, base + 6 * n + 4 + area, &h.table_name)) {
    h.table_name.clear();  // the area is full: a name of exactly its size, or leftovers
    auto span = bytes.Sub(base + 6 * n + 4, area);
    h.table_name.assign(span.begin(), span.end());
  }

  size_t pos = names_end;
  if (h.HasExtension()) {
    if (!bytes.Has(pos, 2 * n)) corrupt("The field-number array does not fit in the header");
    for (size_t i = 0; i < n; ++i) {
      uint16_t number = 0;
      bytes.U16LE(pos + 2 * i, &number);
      h.field_numbers.push_back(number);
    }
    pos += 2 * n;
    if (!ReadCString(bytes, &pos, h.header_size, &h.sort_order_name)) {
      corrupt("The sort-order name does not end inside the header");
    }
    if (role == FileRole::kSecondaryIndex &&
        !ReadCString(bytes, &pos, h.header_size, &h.index_name)) {
      corrupt("The index name does not end inside the header");
    }
  }

  if (checks != HeaderChecks::kAll) return h;
  if (h.blocks_in_use > h.blocks_in_file) {
    corrupt("Blocks in use " + std::to_string(h.blocks_in_use) + " exceed the blocks in the file " +
            std::to_string(h.blocks_in_file));
  }
  if ((h.first_block == 0) != (h.blocks_in_use == 0)) {
    corrupt("First block " + std::to_string(h.first_block) + " does not fit " +
            std::to_string(h.blocks_in_use) + " blocks in use");
  }
  if (h.first_block > h.blocks_in_file || h.last_block > h.blocks_in_file) {
    corrupt("First block " + std::to_string(h.first_block) + " or last block " +
            std::to_string(h.last_block) + " lies beyond the " + std::to_string(h.blocks_in_file) +
            " blocks of the file");
  }
  if (static_cast<uint64_t>(h.record_count) >
      static_cast<uint64_t>(h.blocks_in_use) * h.RecordsPerBlock()) {
    corrupt("Record count " + std::to_string(h.record_count) + " does not fit in " +
            std::to_string(h.blocks_in_use) + " blocks");
  }
  return h;
}

}  // namespace corvell::engine
