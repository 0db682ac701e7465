/*
 * Decodes a table's .VAL bytes into ValidityChecks and stops at the first inconsistency. Every
 * read goes through ValReader, which checks bounds and names the file and the place in each
 * failure. DecodeValidityChecks reads the fixed header first. For a version 0x01 file it reads the
 * rules up to the end of the file against the table's own fields. For later versions it reads the
 * footer first, so the rules are decoded with the footer's descriptors, and then it reads the
 * integrity section that lies between the rules and the footer. Each part must end exactly where
 * the next one begins. ReadValidityChecks finds the file beside the table, reads it whole and
 * builds the field list it is checked against.
 */
#include "engine/val_file.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "base/bytes.h"
#include "engine/engine.h"
#include "engine/engine_errors.h"
#include "engine/paradox_file.h"

namespace corvell::engine {
namespace {

// The role goes into every failure, so messages name the kind of file along with its path.
constexpr const char* kRole = "Validity check file";

// Header.
constexpr size_t kVersionOffset = 0x01;
// The rule count is a single byte, so a file holds at most 255 rule records.
constexpr size_t kRuleCountOffset = 0x02;
// Both offsets are absolute positions from the start of the file; the integrity offset is 0 when
// there is no integrity section.
constexpr size_t kFooterOffset = 0x09;
constexpr size_t kIntegrityOffset = 0x0D;
// Rule records begin right after the fixed header, which must be present in full before any header
// field is read.
constexpr size_t kFirstRule = 0x35;
// Paradox 3.x writes version 0x01: the same header start and rule records, but neither an
// integrity section nor a footer (the last record ends at the end of the file). Paradox 4.x and
// later write 0x09..0x0B.
constexpr uint8_t kParadox3Version = 0x01;
// Versions from 0x09 to 0x0B inclusive are read the same way; any other version except 0x01 is
// refused as not supported.
constexpr uint8_t kOldestVersion = 0x09;
constexpr uint8_t kNewestVersion = 0x0B;

// A field-rule record: its fixed part, then the values it announces, in this order.
constexpr size_t kRuleFixedSize = 0x1C;
constexpr size_t kRuleField = 0x00;        // u8, field index from 0
constexpr size_t kRulePictureSize = 0x01;  // u8, picture bytes with its NUL
constexpr size_t kRuleRequired = 0x02;     // u8, 0 or 1
constexpr size_t kRuleLookupFlags = 0x03;  // u8, bit 0 all fields, bit 1 help and fill
// Each flag is tested as a whole u32: any nonzero value means the value is present, and the stored
// number is not used otherwise.
constexpr size_t kRuleLookup = 0x04;       // u32 each: nonzero when the value is present
constexpr size_t kRuleMinimum = 0x0C;
constexpr size_t kRuleMaximum = 0x10;
constexpr size_t kRuleDefault = 0x14;
constexpr size_t kRulePicture = 0x18;
// A present lookup name always takes these 0x50 bytes, whatever the length of the name.
constexpr size_t kLookupValueSize = 0x50;  // the lookup table's name, NUL-terminated

// Integrity section: u16 link count, the links, u16 "has dependents", then (when set) the
// dependents' part.
constexpr size_t kLinkSize = 0x1E0;
// These are offsets within one 0x1E0-byte link record; the records lie back to back after the u16
// link count.
constexpr size_t kLinkName = 0x00;  // 0x40 bytes
constexpr size_t kLinkNameSize = 0x40;
constexpr size_t kLinkParent = 0xD4;  // 0x72 bytes
constexpr size_t kLinkParentSize = 0x72;
constexpr size_t kLinkUpdateRule = 0x19A;    // u32: 1 cascade, 0 prohibit
constexpr size_t kLinkFieldCount = 0x19E;    // u16
constexpr size_t kLinkFields = 0x1A0;        // 16 u16
constexpr size_t kLinkParentFields = 0x1C0;  // 16 u16
// Each field list has 16 slots; the link's count says how many are used and must be from 1 to 16.
constexpr size_t kMaxLinkFields = 16;
constexpr size_t kDependentsHeaderSize = 0xB8;  // from "has dependents" to their count
constexpr size_t kDependentSize = 0x12A;
constexpr size_t kDependentName = 0x00;   // 0x40 bytes
constexpr size_t kDependentChild = 0x40;  // 0x52 bytes
constexpr size_t kDependentChildSize = 0x52;
// A dependent has no count of its own, so its list stops at the first 0 and may use 1 to 16 slots.
constexpr size_t kDependentFields = 0x10A;  // 16 u16, zero after the last

// Footer: u16 field count, u16 key field count, u16 size of the names' part, the field
// numbers (u16 each), the descriptors (type, size), the table name (0x4F bytes), the names.
constexpr size_t kFooterFixedSize = 6;
// The footer's names-size field counts this area too: the names' part is measured from the table
// name up to the end of the file.
constexpr size_t kFooterTableNameSize = 0x4F;

// Reads a file's bytes within their end; every failure names the file and the place.
class ValReader {
 public:
  // The reader keeps a reference to `path`, so the string must outlive it; the bytes are viewed
  // through the span, not copied.
  ValReader(std::span<const uint8_t> bytes, const std::string& path) : bytes_(bytes), path_(path) {}

  [[noreturn]] void Fail(const std::string& what) const {
    FailFile(kErrCorruptValidity, kRole, path_, what);
  }

  size_t size() const { return bytes_.size(); }

  // The check compares the length with the bytes left after the offset rather than adding offset
  // and length, so a huge length cannot wrap around and pass. Example: in a 0x40-byte file, offset
  // 0x3E with length 4 fails because only 2 bytes remain.
  void Need(size_t offset, size_t length, const char* what) const {
    if (offset > bytes_.size() || length > bytes_.size() - offset) {
      char text[160];
      std::snprintf(text, sizeof(text),
                    "%s at offset 0x%zx (%zu bytes) lies beyond the end of "
                    "the file (%zu bytes)",
                    what, offset, length, bytes_.size());
      Fail(text);
    }
  }
  uint8_t U8(size_t offset, const char* what) const {
    Need(offset, 1, what);
    return bytes_[offset];
  }
  // All multi-byte values are read little-endian.
  uint16_t U16(size_t offset, const char* what) const {
    Need(offset, 2, what);
    return ReadU16LE(bytes_.data() + offset);
  }
  uint32_t U32(size_t offset, const char* what) const {
    Need(offset, 4, what);
    return ReadU32LE(bytes_.data() + offset);
  }
  std::span<const uint8_t> Bytes(size_t offset, size_t length, const char* what) const {
    Need(offset, length, what);
    return bytes_.subspan(offset, length);
  }
  // The text before the first NUL of an area of `length` bytes; an area without a NUL is
  // damaged.
  std::string Text(size_t offset, size_t length, const char* what) const {
    const std::span<const uint8_t> area = Bytes(offset, length, what);
    const auto nul = std::find(area.begin(), area.end(), uint8_t{0});
    if (nul == area.end()) Fail(std::string(what) + " is not ended within its area");
    return std::string(area.begin(), nul);
  }

 private:
  std::span<const uint8_t> bytes_;
  const std::string& path_;
};

// Formats offsets and raw codes for failure messages; for example, 53 becomes "0x35".
std::string Hex(size_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%zx", value);
  return text;
}

// DecodeValidityChecks reads the rules against these descriptors, which are kept in the footer's
// field order.
struct Footer {
  std::vector<FieldDescriptor> descriptors;
  std::vector<std::string> names;
};

// Reads the footer at `offset` (it runs to the end of the file) and checks its fields' types and
// sizes against the table's. Names are not compared: Paradox keeps the names of the structure
// the rules were written for, and a field renamed later keeps its rules.
Footer ReadFooter(const ValReader& r, size_t offset, std::span<const ValTableField> table) {
  const uint16_t count = r.U16(offset, "Field list");
  // names_size counts from the table name area, not from the first field name.
  const uint16_t names_size = r.U16(offset + 4, "Field list");
  const size_t numbers = offset + kFooterFixedSize;
  // Example: with 3 fields and the footer at 0x200, the numbers start at 0x206, the descriptors at
  // 0x20C, the table name at 0x212 and the names at 0x261. names_size must then equal the file
  // size minus 0x212.
  const size_t descriptors = numbers + 2u * count;
  const size_t table_name = descriptors + 2u * count;
  const size_t names = table_name + kFooterTableNameSize;
  // One bounds check covers the numbers, the descriptors and the table name area (2 + 2 bytes per
  // field plus 0x4F) before any of them is read.
  r.Need(numbers, 4u * count + kFooterTableNameSize, "Field list");
  // The size field must close the file exactly; the name scan below checks the same end from the
  // other side.
  if (table_name + names_size != r.size()) {
    r.Fail("Field list: its names' part (" + std::to_string(names_size) +
           " bytes) does not end at the end of the file");
  }
  // A count mismatch fails before any descriptor is read, so table[i] below always exists.
  if (count != table.size()) {
    r.Fail("Field list: " + std::to_string(count) + " fields, the table has " +
           std::to_string(table.size()));
  }
  Footer footer;
  size_t pos = names;
  for (size_t i = 0; i < count; ++i) {
    FieldDescriptor d;
    const uint8_t type = r.U8(descriptors + 2 * i, "Field list");
    const uint8_t size = r.U8(descriptors + 2 * i + 1, "Field list");
    if (!DecodeFieldDescriptor(type, size, &d)) {
      r.Fail("Field " + std::to_string(i + 1) + ": unknown type " + Hex(type) + " of size " +
             std::to_string(size));
    }
    // The scan looks for each name's NUL within at most 256 bytes and never past the end of the
    // file; pos then moves past the NUL, so a name "Id" moves it by 3.
    const size_t end = std::min(r.size(), pos + 256);
    const std::span<const uint8_t> rest = r.Bytes(pos, end - pos, "Field names");
    const auto nul = std::find(rest.begin(), rest.end(), uint8_t{0});
    if (nul == rest.end()) r.Fail("Field " + std::to_string(i + 1) + ": name is not ended");
    std::string name(rest.begin(), nul);
    pos += name.size() + 1;
    const ValTableField& field = table[i];
    // Width is compared separately as well as through operator==, so a field with the right type
    // but a different size is refused.
    if (!(d == field.descriptor) || d.width != field.descriptor.width) {
      r.Fail("Field " + std::to_string(i + 1) + " '" + name +
             "' differs in type or size from the table's field: the file belongs to another "
             "structure of the table");
    }
    footer.descriptors.push_back(d);
    footer.names.push_back(std::move(name));
  }
  if (pos != r.size()) r.Fail("Field names end before the end of the file");
  return footer;
}

// Reads one minimum, maximum or default value of the field's width and moves *pos past it, so the
// values are read one after another in place.
RuleValue ReadValue(const ValReader& r, size_t* pos, uint16_t width, const char* what) {
  RuleValue value;
  value.present = true;
  const std::span<const uint8_t> bytes = r.Bytes(*pos, width, what);
  value.bytes.assign(bytes.begin(), bytes.end());
  *pos += width;
  return value;
}

// A field_count of 0 skips the upper bound and checks only that each number is nonzero, which is
// how the parent's fields are checked.
std::vector<uint16_t> FieldNumbers(const ValReader& r, size_t offset, size_t count,
                                   size_t field_count, const std::string& what) {
  std::vector<uint16_t> numbers;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t n = r.U16(offset + 2 * i, "Integrity link");
    if (n == 0 || (field_count != 0 && n > field_count)) {
      r.Fail(what + ": field number " + std::to_string(n) + " out of range");
    }
    numbers.push_back(n);
  }
  return numbers;
}

// The field-rule records from kFirstRule up to `rules_end`, for a table of `fields`. A record
// that announces nothing (a rule that was cleared) is no rule.
std::vector<FieldRules> ReadRules(const ValReader& r, unsigned rule_count, size_t rules_end,
                                  std::span<const FieldDescriptor> fields) {
  std::vector<FieldRules> out;
  size_t pos = kFirstRule;
  for (unsigned i = 0; i < rule_count; ++i) {
    const std::string which = "Rule " + std::to_string(i + 1);
    // The fixed part must lie both inside the file and before rules_end; the second check keeps a
    // rule from reading into the integrity section or the footer.
    r.Need(pos, kRuleFixedSize, "Rule");
    if (pos + kRuleFixedSize > rules_end) r.Fail(which + " runs past the end of the rules");
    const uint8_t index = r.U8(pos + kRuleField, "Rule");
    // The field index is stored 0-based; field_number is kept 1-based.
    if (index >= fields.size()) {
      r.Fail(which + ": field " + std::to_string(index + 1) + " out of range (the table has " +
             std::to_string(fields.size()) + " fields)");
    }
    FieldRules rules;
    rules.field_number = static_cast<uint16_t>(index + 1);
    rules.descriptor = fields[index];
    const uint8_t picture_size = r.U8(pos + kRulePictureSize, "Rule");
    const uint8_t required = r.U8(pos + kRuleRequired, "Rule");
    const uint8_t lookup_flags = r.U8(pos + kRuleLookupFlags, "Rule");
    if (required > 1) r.Fail(which + ": required flag " + Hex(required));
    rules.required = required == 1;
    rules.lookup_all_fields = (lookup_flags & 0x01) != 0;
    rules.lookup_help = (lookup_flags & 0x02) != 0;
    const bool lookup = r.U32(pos + kRuleLookup, "Rule") != 0;
    const bool minimum = r.U32(pos + kRuleMinimum, "Rule") != 0;
    const bool maximum = r.U32(pos + kRuleMaximum, "Rule") != 0;
    const bool default_value = r.U32(pos + kRuleDefault, "Rule") != 0;
    const bool picture = r.U32(pos + kRulePicture, "Rule") != 0;
    // The picture's u32 flag and its one-byte size must agree: a size without the flag, or the
    // flag with size 0, fails.
    if (picture != (picture_size != 0)) {
      r.Fail(which + ": picture size " + std::to_string(picture_size) +
             (picture ? " for a picture" : " without a picture"));
    }
    const uint16_t width = rules.descriptor.width;
    // value steps through the announced values in their fixed order, and each present value moves
    // it by its size. Example: a minimum and a maximum on a 4-byte field make the record 0x1C + 4
    // + 4 = 0x24 bytes long.
    size_t value = pos + kRuleFixedSize;
    if (lookup) {
      rules.has_lookup = true;
      rules.lookup_table = r.Text(value, kLookupValueSize, "Lookup table name");
      if (rules.lookup_table.empty()) r.Fail(which + ": lookup table without a name");
      value += kLookupValueSize;
    }
    if (minimum) rules.minimum = ReadValue(r, &value, width, "Minimum");
    if (maximum) rules.maximum = ReadValue(r, &value, width, "Maximum");
    if (default_value) rules.default_value = ReadValue(r, &value, width, "Default");
    if (picture) {
      rules.has_picture = true;
      rules.picture = r.Text(value, picture_size, "Picture");
      // The picture's only NUL must be its last byte: a 5-byte picture area holds 4 characters and
      // the NUL.
      if (rules.picture.size() + 1 != picture_size) {
        r.Fail(which + ": picture shorter than its size " + std::to_string(picture_size));
      }
      value += picture_size;
    }
    if (value > rules_end) r.Fail(which + " runs past the end of the rules");
    // pos moves on before the cleared test, so the bytes of a cleared record are still consumed
    // and the next record is found.
    pos = value;
    const bool cleared = !rules.required && !lookup && !minimum && !maximum && !default_value &&
                         !picture;
    if (cleared) continue;
    // Duplicates are looked for only among the kept rules, so a cleared record does not clash with
    // a real rule for the same field. With at most 255 records, the linear scan stays small.
    for (const FieldRules& earlier : out) {
      if (earlier.field_number == rules.field_number) {
        r.Fail(which + ": a second record for field " + std::to_string(rules.field_number));
      }
    }
    out.push_back(std::move(rules));
  }
  // The records must fill the rules' part exactly, with no gap before the next part.
  if (pos != rules_end) {
    r.Fail("The rules end at " + Hex(pos) + ", the next part starts at " + Hex(rules_end));
  }
  return out;
}

}  // namespace

ValidityChecks DecodeValidityChecks(std::span<const uint8_t> file, const std::string& path,
                                    std::span<const ValTableField> table_fields) {
  const ValReader r(file, path);
  ValidityChecks checks;
  checks.path = path;
  // The whole fixed header must be present before any of its fields is read.
  r.Need(0, kFirstRule, "Header");
  checks.file_version = r.U8(kVersionOffset, "Header");
  const bool paradox3 = checks.file_version == kParadox3Version;
  // An unknown version fails as not supported rather than as corrupt, and the message shows the
  // version byte in hex.
  if (!paradox3 &&
      (checks.file_version < kOldestVersion || checks.file_version > kNewestVersion)) {
    char version[8];
    std::snprintf(version, sizeof version, "0x%02X", checks.file_version);
    FailFile(kErrNotSupported, kRole, path, std::string("not supported (version ") + version + ")");
  }
  const uint8_t rule_count = r.U8(kRuleCountOffset, "Header");

  // A version 0x01 file has no footer or integrity offsets: the rules run to the end of the file
  // and must end exactly there.
  if (paradox3) {
    // No field list to compare: the rules are read against the table's own fields.
    std::vector<FieldDescriptor> descriptors;
    for (const ValTableField& field : table_fields) descriptors.push_back(field.descriptor);
    checks.fields = ReadRules(r, rule_count, file.size(), descriptors);
    return checks;
  }

  const uint32_t footer = r.U32(kFooterOffset, "Header");
  const uint32_t integrity = r.U32(kIntegrityOffset, "Header");
  // The footer must start after the header and hold at least one byte, since ReadFooter reads from
  // it to the end of the file.
  if (footer < kFirstRule || footer >= file.size()) {
    r.Fail("Footer offset " + Hex(footer) + " lies outside the file");
  }
  // When present, the integrity section must lie between the rule records and the footer.
  if (integrity != 0 && (integrity < kFirstRule || integrity > footer)) {
    r.Fail("Integrity section offset " + Hex(integrity) + " lies outside the rules' part");
  }
  // The footer is read before the rules because the widths of the rule values come from its
  // descriptors. The rules end where the integrity section starts, or at the footer when there is
  // none.
  const Footer fields = ReadFooter(r, footer, table_fields);
  checks.fields = ReadRules(r, rule_count, integrity != 0 ? integrity : footer,
                            fields.descriptors);
  size_t pos = 0;

  if (integrity != 0) {
    const size_t field_count = fields.descriptors.size();
    const uint16_t link_count = r.U16(integrity, "Integrity section");
    pos = integrity + 2;
    // Example: 2 links need 2 * 0x1E0 = 0x3C0 bytes between the count and the footer. The product
    // is taken in size_t, so a count up to 0xFFFF cannot overflow.
    if (static_cast<size_t>(link_count) * kLinkSize > footer - pos) {
      r.Fail("Integrity section: " + std::to_string(link_count) +
             " links do not fit before the footer");
    }
    for (unsigned i = 0; i < link_count; ++i, pos += kLinkSize) {
      const std::string which = "Integrity link " + std::to_string(i + 1);
      IntegrityLink link;
      link.name = r.Text(pos + kLinkName, kLinkNameSize, "Integrity link name");
      link.parent_table = r.Text(pos + kLinkParent, kLinkParentSize, "Parent table name");
      if (link.parent_table.empty()) r.Fail(which + ": no parent table");
      const uint32_t rule = r.U32(pos + kLinkUpdateRule, "Integrity link");
      if (rule > 1) r.Fail(which + ": update rule " + Hex(rule));
      link.cascade = rule == 1;
      const uint16_t n = r.U16(pos + kLinkFieldCount, "Integrity link");
      if (n == 0 || n > kMaxLinkFields) {
        r.Fail(which + ": " + std::to_string(n) + " fields");
      }
      link.fields = FieldNumbers(r, pos + kLinkFields, n, field_count, which);
      // The parent's field numbers are only checked to be nonzero, since the file gives no field
      // count for the parent table.
      link.parent_fields = FieldNumbers(r, pos + kLinkParentFields, n, 0, which);
      checks.links.push_back(std::move(link));
    }
    // After the last link, pos sits on the u16 dependents flag, and only 0 and 1 are accepted.
    const uint16_t has_dependents = r.U16(pos, "Integrity section");
    if (has_dependents > 1) r.Fail("Integrity section: dependents flag " + Hex(has_dependents));
    if (has_dependents == 0) {
      pos += 2;
    } else {
      // After the flag comes a part whose u16 count lies 0xB8 bytes from the flag; the dependent
      // records start right after that count.
      const uint16_t count = r.U16(pos + kDependentsHeaderSize, "Dependent tables");
      pos += kDependentsHeaderSize + 2;
      // The guard on pos keeps the subtraction from wrapping when the dependents header already
      // passes the footer; any nonzero count then fails.
      if (static_cast<size_t>(count) * kDependentSize > (pos <= footer ? footer - pos : 0)) {
        r.Fail("Integrity section: " + std::to_string(count) +
               " dependent tables do not fit before the footer");
      }
      for (unsigned i = 0; i < count; ++i, pos += kDependentSize) {
        const std::string which = "Dependent table " + std::to_string(i + 1);
        DependentLink dependent;
        dependent.name = r.Text(pos + kDependentName, kLinkNameSize, "Dependent link name");
        dependent.child_table =
            r.Text(pos + kDependentChild, kDependentChildSize, "Dependent table name");
        if (dependent.child_table.empty()) r.Fail(which + ": no table name");
        for (size_t k = 0; k < kMaxLinkFields; ++k) {
          const uint16_t n = r.U16(pos + kDependentFields + 2 * k, "Dependent table");
          if (n == 0) break;
          dependent.child_fields.push_back(n);
        }
        if (dependent.child_fields.empty()) r.Fail(which + ": no fields");
        checks.dependents.push_back(std::move(dependent));
      }
    }
    // The section must end exactly at the footer; any gap or overlap fails.
    if (pos != footer) {
      r.Fail("The integrity section ends at " + Hex(pos) + ", the footer starts at " + Hex(footer));
    }
  }
  return checks;
}

ValidityChecks ReadValidityChecks(const TableInfo& info) {
  ValidityChecks none;
  if (info.validity_file.empty()) return none;
  // The .VAL file is taken from the table's directory: the part of info.path up to and including
  // its last '/', or nothing when the path has no '/'.
  const size_t slash = info.path.find_last_of('/');
  const std::string path =
      (slash == std::string::npos ? std::string() : info.path.substr(0, slash + 1)) +
      info.validity_file;
  // The file is opened with LockKind::kNone, so reading the rules takes no lock.
  const ParadoxFile file(path, kRole, false, LockKind::kNone, kErrNoSuchTable);
  // A validity file holds at most 255 records of a few hundred bytes and the links: anything
  // much larger is not one.
  constexpr uint64_t kMaxSize = 4u << 20;
  // 4 << 20 is 4 MiB; the size is checked before the buffer is allocated.
  if (file.Size() > kMaxSize) file.Fail(kErrCorruptValidity, "File too large");
  std::vector<uint8_t> bytes(static_cast<size_t>(file.Size()));
  file.ReadExact(0, bytes, kErrCorruptValidity, "File shorter than its size");

  std::vector<ValTableField> fields;
  for (const FieldDesc& f : info.fields) {
    ValTableField field;
    uint8_t size = static_cast<uint8_t>(f.width);
    // A BCD field's size comes from the absolute value of units2 rather than from its width.
    if (f.physical_type == static_cast<uint8_t>(FieldType::kBcd)) {
      size = static_cast<uint8_t>(f.units2 < 0 ? -f.units2 : f.units2);
    }
    // A field whose type and size do not decode keeps its raw type and width. The list therefore
    // still has one entry per table field, and positions match field numbers.
    if (!DecodeFieldDescriptor(f.physical_type, size, &field.descriptor)) {
      field.descriptor.type = static_cast<FieldType>(f.physical_type);
      field.descriptor.width = f.width;
    }
    fields.push_back(std::move(field));
  }
  return DecodeValidityChecks(bytes, path, fields);
}

}  // namespace corvell::engine
