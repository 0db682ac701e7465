// Reading what survives of a damaged table: which data blocks can be trusted, and why the others
// cannot.
//
// A survey looks at every block of the table file once:
//   1. the chain from the header's first block, block by block, until a block is out of range,
//      met twice, has a header that does not fit the table's records, a back-link that does not
//      name the block it was reached from, or records whose keys fall (keyed tables); the chain
//      is taken up to that point;
//   2. the free list (u16 at 0x4D): its blocks are never taken, whatever they hold;
//   3. every other block present in the file: taken when its header is consistent, its links
//      lie inside the file, every value of every record decodes and (keyed tables) its keys
//      rise; a block whose records repeat those of a block already taken (a block overwritten
//      by another's bytes) is not taken twice.
// Blocks found in step 3 follow the chain part in the order of their own links where those
// hold, else in the order of the file. Only records inside a block's count are ever taken: the
// stale bytes beyond it and the bytes of free blocks are deleted records.
//
// The survey reports each fault as one line naming the block and what it costs. It never
// fails on damage; it fails only when the file cannot be read at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/paradox_file.h"
#include "engine/table_header.h"

namespace corvell::engine {

// What is wrong with a stored non-blob value (a date or time out of range, a BCD digit above
// 9, a logical byte other than 0x00, 0x80, 0x81, a timestamp that is no day and time), or with
// the shape of a blob field's descriptor; "" when it is sound or blank.
std::string ValueFault(const FieldDescriptor& field, const uint8_t* bytes);

// What is wrong with the values of `record`, naming the first field at fault ("" when none).
std::string RecordFault(const TableHeader& header, const uint8_t* record);

struct TableSurvey {
  // The header the blocks are read with: the table's, with blocks_in_file widened to the
  // blocks that the file holds, so that blocks beyond a damaged count can be reached.
  TableHeader header;
  // The records to trust, as positions (block << 16 | slot), in table order.
  std::vector<uint32_t> positions;
  // One line per fault found, each naming its block (or the header) and what it costs.
  std::vector<std::string> problems;
  // The blocks that hold records but were not taken, each with the reason (also in problems).
  std::vector<std::string> skipped;
  // The header's record count; nullopt when the header gives none that can be believed.
  std::optional<uint32_t> header_count;
  uint32_t chain_records = 0;  // taken along the chain
  uint32_t found_records = 0;  // taken from blocks off the chain
  uint32_t file_blocks = 0;    // blocks present in the file
  bool chain_sound = false;    // the whole chain as the header describes it, no fault at all

  uint32_t Recovered() const { return chain_records + found_records; }
  // Records of the header's count that are not among those taken.
  uint32_t Lost() const {
    return header_count && *header_count > Recovered() ? *header_count - Recovered() : 0;
  }
};

// Surveys the blocks of `file`, whose structure `header` describes (its counts may be wrong).
// `first_free_block` is the head of the free list (0: none). `count_believed`: whether the
// header's record count can be taken as the table's true count.
TableSurvey SurveyTable(const ParadoxFile& file, const TableHeader& header,
                        uint16_t first_free_block, bool count_believed);

// The header's fields that the structure does not fix, read from the table's own damaged header
// bytes: used when the structure comes from another table of the same layout. Counts that do
// not fit the file are left at zero. `structure` gives the record and block sizes.
struct RawHeaderCounts {
  uint32_t record_count = 0;
  bool record_count_believed = false;
  uint16_t first_block = 0;
  uint16_t last_block = 0;
  uint16_t blocks_in_use = 0;
  uint16_t first_free_block = 0;
};
RawHeaderCounts ReadRawHeaderCounts(const ParadoxFile& file, const TableHeader& structure);

// The head of the free list of a table file (u16 at 0x4D); 0 when the file is too short.
uint16_t ReadFirstFreeBlock(const ParadoxFile& file);

// `n` with a comma between groups of three digits (4,913).
std::string CountText(uint64_t n);

}  // namespace corvell::engine
