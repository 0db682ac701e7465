// Writes validity-check files (.VAL) for tests (docs/val-format.md):
//   Paradox3Val    the Paradox 3.x layout (version 0x01): a 0x35-byte header, then one record
//                  per rule (0x1C fixed bytes, then the values it announces: lookup table,
//                  minimum, maximum, default, picture), the last one ending the file
//   LinkVal        the later layout (version 0x0B) with one referential-integrity link and no
//                  field rules: header, integrity section, footer (the child's field list)
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace corvell::testing_val {

struct Rule {
  uint8_t field = 0;  // counted from 0
  bool required = false;
  std::string lookup = {};  // "" for none
  uint8_t lookup_options = 3;  // bit 0 all corresponding fields, bit 1 help and fill
  // As a record stores them; empty: none.
  std::vector<uint8_t> minimum = {};
  std::vector<uint8_t> maximum = {};
  std::vector<uint8_t> default_value = {};
  std::string picture = {};  // "" for none
  bool cleared = false;  // a record that announces nothing
};

inline std::vector<uint8_t> Paradox3Val(const std::vector<Rule>& rules) {
  constexpr size_t kHeader = 0x35;
  constexpr size_t kFixed = 0x1C;
  constexpr size_t kLookupSize = 0x50;
  std::vector<uint8_t> out(kHeader, 0);
  out[0x00] = 0x2A;  // change counter
  out[0x01] = 0x01;
  out[0x02] = static_cast<uint8_t>(rules.size());
  out[0x03] = 0x10;  // the writer's pointer
  out[0x06] = 0x44;
  const auto marker = [](std::vector<uint8_t>& record, size_t at, bool present) {
    // A pointer of the writing program: any value but zero.
    if (present) record[at] = 0x5C, record[at + 3] = 0x4D;
  };
  for (const Rule& rule : rules) {
    std::vector<uint8_t> record(kFixed, 0);
    record[0x00] = rule.field;
    if (!rule.cleared) {
      record[0x01] = rule.picture.empty() ? 0 : static_cast<uint8_t>(rule.picture.size() + 1);
      record[0x02] = rule.required ? 1 : 0;
      record[0x03] = rule.lookup.empty() ? 0 : rule.lookup_options;
      marker(record, 0x04, !rule.lookup.empty());
      marker(record, 0x0C, !rule.minimum.empty());
      marker(record, 0x10, !rule.maximum.empty());
      marker(record, 0x14, !rule.default_value.empty());
      marker(record, 0x18, !rule.picture.empty());
      if (!rule.lookup.empty()) {
        std::vector<uint8_t> name(kLookupSize, 0);
        std::copy(rule.lookup.begin(), rule.lookup.end(), name.begin());
        record.insert(record.end(), name.begin(), name.end());
      }
      for (const auto* value : {&rule.minimum, &rule.maximum, &rule.default_value}) {
        record.insert(record.end(), value->begin(), value->end());
      }
      if (!rule.picture.empty()) {
        record.insert(record.end(), rule.picture.begin(), rule.picture.end());
        record.push_back(0);
      }
    }
    out.insert(out.end(), record.begin(), record.end());
  }
  return out;
}

struct Field {
  std::string name;
  uint8_t type = 0;  // as the table header's descriptor holds them
  uint8_t size = 0;
};

struct Link {
  std::string name;
  std::string parent;                   // the parent table's file name
  std::vector<uint16_t> fields;         // the child's, from 1
  std::vector<uint16_t> parent_fields;  // the parent's key, from 1
  bool cascade = true;
};

inline std::vector<uint8_t> LinkVal(const std::vector<Field>& table, uint16_t key_fields,
                                    const Link& link) {
  constexpr size_t kHeader = 0x35;
  constexpr size_t kLinkSize = 0x1E0;
  constexpr size_t kTableNameSize = 0x4F;
  const auto put16 = [](std::vector<uint8_t>& out, size_t at, size_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  const auto add16 = [](std::vector<uint8_t>& out, size_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  std::vector<uint8_t> out(kHeader, 0);
  out[0x01] = 0x0B;
  // The integrity section: one link, then "no dependents".
  add16(out, 1);
  std::vector<uint8_t> record(kLinkSize, 0);
  std::copy(link.name.begin(), link.name.end(), record.begin());
  std::copy(link.parent.begin(), link.parent.end(), record.begin() + 0xD4);
  record[0x19A] = link.cascade ? 1 : 0;
  put16(record, 0x19E, link.fields.size());
  for (size_t i = 0; i < link.fields.size(); ++i) {
    put16(record, 0x1A0 + 2 * i, link.fields[i]);
    put16(record, 0x1C0 + 2 * i, link.parent_fields[i]);
  }
  out.insert(out.end(), record.begin(), record.end());
  add16(out, 0);
  // The footer: the child's fields.
  const size_t footer = out.size();
  size_t names_size = kTableNameSize;
  for (const Field& f : table) names_size += f.name.size() + 1;
  add16(out, table.size());
  add16(out, key_fields);
  add16(out, names_size);
  for (size_t i = 0; i < table.size(); ++i) add16(out, i + 1);
  for (const Field& f : table) {
    out.push_back(f.type);
    out.push_back(f.size);
  }
  out.resize(out.size() + kTableNameSize, 0);
  for (const Field& f : table) {
    out.insert(out.end(), f.name.begin(), f.name.end());
    out.push_back(0);
  }
  for (int i = 0; i < 4; ++i) {
    out[0x09 + i] = static_cast<uint8_t>(footer >> (8 * i));
    out[0x0D + i] = static_cast<uint8_t>(kHeader >> (8 * i));
  }
  return out;
}

}  // namespace corvell::testing_val
