// The layout of a secondary index's X file (.Xnn / .XGn) and its checks against the table.
//
// An X file is a keyed table of index entries. With n its field count and k the table's key
// field count, the indexed fields number m = n - k - 1 (keyed table: indexed fields, primary
// key, Blk Num) or m = n - 3 (unkeyed table: indexed fields, Tup No, Blk Num, Tup Offset).
// From 4.x on the field-number array names the table field of each indexed field (bit 15:
// that field descending); 3.x files name only the first, at header byte 0x15.
// Header byte 0x55: bit 0 case-insensitive, bit 4 descending, bit 5 unique.
// The X file's key is every field but the last: a keyed table's entries are ordered by the
// indexed fields, then the primary key; an unkeyed table's by the indexed fields, then Tup No
// and Blk Num (Tup Offset is not part of the key). The engine takes an unkeyed table's entries
// to their records by the indexed fields' values (index_order.h), not by those three numbers.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/paradox_file.h"
#include "engine/table_header.h"

namespace corvell::engine {

struct SecondaryIndexLayout {
  size_t indexed_fields = 0;            // m
  std::vector<uint16_t> field_numbers;  // table field numbers (from 1) of the indexed fields
  std::vector<bool> field_descending;   // per indexed field (bit 15, or the whole index's flag)
  bool descending = false;
  bool case_insensitive = false;
  bool unique = false;
  bool maintained = true;
};

// Checks the X header `index` against `table` (kErrCorruptIndex when they do not fit).
SecondaryIndexLayout AnalyzeSecondaryIndex(const ParadoxFile& file, const TableHeader& index,
                                           const TableHeader& table);

}  // namespace corvell::engine
