// corvell-export --check: every record of a table against the rules of its .VAL file.
//
// Each broken rule is one line on `out`:
//   TABLE: record N, key K: field 'F' = V: RULE
// (N counts records in the table's key order from 1; K is the key fields' values joined by ";",
// "-" for a table without a key), then one summary line per table:
//   TABLE: N records, M rules, V violations   ("1 record", "1 rule", "1 violation")
// The rules: required (a blank value), minimum and maximum, picture, table lookup (the value
// must be a value of the lookup table's first field) and each referential-integrity link (the
// fields' values, when none is blank, must be a key of the parent table). Blank values break
// only "required". A lookup or parent table is looked for among the tables of the run first,
// then beside the table; one that is not found is a warning, and its rule is not checked.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "writers/validity_rules.h"

namespace corvell {
class ProgressView;
class TTable;
}  // namespace corvell

namespace corvell {

struct CheckResult {
  int64_t records = 0;
  int64_t violations = 0;
};

// Checks the table at `chosen_path` (opened through `table`, read-only, and closed again);
// `given` are the chosen paths of the whole run. Throws what stops the check (the table or its
// .VAL file cannot be read); warnings go to `warnings`.
// The values of `fields` (numbers from 1) of every record of the table at `path`, opened
// read-only with a table object of its own. Throws when it cannot be read.
KeySet ReadKeySet(const std::string& path, const std::vector<uint16_t>& fields);

CheckResult CheckTable(TTable& table, const std::string& chosen_path,
                       const std::vector<std::string>& given, ProgressView& view, std::FILE* out,
                       std::vector<std::string>& warnings);

}  // namespace corvell
