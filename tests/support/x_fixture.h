// Secondary-index files (.Xnn / .XGn) written beside an existing unencrypted table of version
// 4.x or later (test-only).
//
// The X file is a table of entries in the header layout of the table's version, block size,
// code page and sort order:
//   keyed table:   the indexed fields | the primary-key fields | Blk Num (short: the table block
//                  that holds the record, unless the hints are asked to be wrong)
//   unkeyed table: the indexed fields | Tup No (long: the record's number in table order, from 1)
//                  | Blk Num (short) | Tup Offset (short: the record's byte offset in its block's
//                  record area)
// Entries are sorted by their key bytes (every field but the last), an alpha field of a
// case-insensitive index by its bytes with ASCII letters folded to upper case, the indexed
// fields of a descending index the other way round. Chains run in
// file order, blocks filled.
//
// Every failure throws std::runtime_error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvell::pxfixture {

enum class HintKind {
  kRight,  // Blk Num names the block that holds the record
  kWrong,  // Blk Num names another block of the table's chain (or block 1 of a one-block table)
};

struct SecondaryIndexOptions {
  std::vector<int> fields{};  // table field numbers, from 1, in key order
  std::string name{};         // non-empty: a named index (.XGn, file type 8); else .Xnn (type 5)
  bool case_insensitive = false;
  bool descending = false;  // every indexed field (bit 15 of its number, flag 0x10)
  bool maintained = true;   // false: file type 3 / 6
  HintKind hints = HintKind::kRight;
};

// Writes `index_path` for the table `table_path`; returns the number of entries.
size_t WriteSecondaryIndex(const std::string& table_path, const std::string& index_path,
                           const SecondaryIndexOptions& options);

}  // namespace corvell::pxfixture
