// The validity-check file of a table (NAME.VAL): the rules Paradox keeps beside a table.
//
// Per field: required, minimum, maximum, default, picture and table lookup. Per table: the
// referential-integrity links in which it is the child (its fields must match a parent's key)
// and the ones in which it is the parent (the tables that depend on it).
//
// Layout (little-endian; docs/val-format.md has the whole description):
//   0x00 u8  change count        0x01 u8  file version (0x01 Paradox 3.x, 0x09..0x0B later)
//   0x02 u8  number of field-rule records
//   0x09 u32 footer offset       0x0D u32 integrity section offset (0: none)
//   0x35     field-rule records, each 0x1C bytes and its values
//   then     the integrity section (when 0x0D is set), then the footer: the table's fields
//            (numbers, types and sizes, table name, field names) up to the end of the file.
//            Version 0x01 files have neither: the last rule record ends the file, and the rules
//            are read against the table's own fields.
// A rule record that announces nothing (a cleared rule) is no rule.
//
// Reading checks every count and offset against the file's size before use, and the footer's
// field count, types and sizes against the table's: a file that fails any check is
// kErrCorruptValidity naming the file and what is wrong (an unknown version: kErrNotSupported).
// Nothing here is needed to read the table itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/table_header.h"

namespace corvell::engine {

struct TableInfo;

// One field of the table, as the rules are checked against it.
struct ValTableField {
  FieldDescriptor descriptor;
};

// A minimum, maximum or default value: the field's bytes as a record stores them.
struct RuleValue {
  bool present = false;
  std::vector<uint8_t> bytes;
};

struct FieldRules {
  uint16_t field_number = 0;  // position in the table, from 1
  FieldDescriptor descriptor;
  bool required = false;
  RuleValue minimum;
  RuleValue maximum;
  RuleValue default_value;
  bool has_picture = false;
  std::string picture;  // as written, in the table's character set
  bool has_lookup = false;
  std::string lookup_table;        // file name as stored ("joina.db")
  bool lookup_all_fields = false;  // "all corresponding fields" rather than "just current field"
  bool lookup_help = false;        // "help and fill" rather than "fill no help"
};

// This table is the child: its `fields` must match the key `parent_fields` of `parent_table`.
struct IntegrityLink {
  std::string name;
  std::string parent_table;             // file name as stored ("A.db")
  std::vector<uint16_t> fields;         // this table's field numbers, from 1
  std::vector<uint16_t> parent_fields;  // the parent's field numbers, from 1
  bool cascade = false;                 // update rule: cascade (true) or prohibit
};

// This table is the parent of `child_table` through the link `name`.
struct DependentLink {
  std::string name;
  std::string child_table;             // file name as stored
  std::vector<uint16_t> child_fields;  // the child's field numbers, from 1
};

struct ValidityChecks {
  std::string path;
  uint8_t file_version = 0;
  std::vector<FieldRules> fields;  // in the file's order
  std::vector<IntegrityLink> links;
  std::vector<DependentLink> dependents;

  const FieldRules* ForField(uint16_t field_number) const {
    for (const FieldRules& rules : fields) {
      if (rules.field_number == field_number) return &rules;
    }
    return nullptr;
  }
};

// Decodes the bytes of a .VAL file (`path` names it in errors) against the table's fields.
ValidityChecks DecodeValidityChecks(std::span<const uint8_t> file, const std::string& path,
                                    std::span<const ValTableField> table_fields);

// Reads the .VAL file of an open table (info.validity_file); an empty result when the table
// has none. The table's fields are taken from `info`.
ValidityChecks ReadValidityChecks(const TableInfo& info);

}  // namespace corvell::engine
