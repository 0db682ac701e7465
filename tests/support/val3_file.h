// Writes validity-check files (.VAL) of the Paradox 3.x layout (version 0x01) for tests: a
// 0x35-byte header, then one record per rule (0x1C fixed bytes, then the values it announces:
// lookup table, minimum, maximum, default, picture), the last one ending the file. See
// docs/val-format.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvell::testing_val3 {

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

}  // namespace corvell::testing_val3
