#include "engine/salvage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string_view>
#include <unordered_map>

#include "base/bytes.h"
#include "base/errors.h"
#include "engine/data_block.h"
#include "engine/field_value.h"

namespace corvell::engine {
namespace {

constexpr int32_t kLastDay = 3652059;  // 9999-12-31
constexpr int32_t kMillisecondsPerDay = 86400000;
constexpr size_t kFirstFreeBlockOffset = 0x4D;
constexpr uint32_t kMbUnit = 4096;
constexpr uint8_t kSingleBlobSlot = 0xFF;
constexpr uint8_t kLastSubSlot = 0x3F;
constexpr size_t kDoubleDigits = 15;  // significant digits that every double holds

std::string BlockName(uint32_t number) { return "block " + CountText(number); }

std::string Records(uint64_t n) { return CountText(n) + (n == 1 ? " record" : " records"); }

// The last line of an engine failure: what is wrong, without the lines naming the file.
std::string Reason(const EDBEngineError& e) {
  std::string text = e.Message();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const size_t at = text.find_last_of('\n');
  std::string line = at == std::string::npos ? text : text.substr(at + 1);
  // "Block 17: ..." -> "...": the caller names the block.
  if (line.rfind("Block ", 0) == 0) {
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) line = line.substr(colon + 2);
  }
  return line;
}

// Whether alpha keys of the table sort by their bytes (sort order "ascii", or code 0 in a file
// that names none): only then can a fall of the key bytes be told from a collation.
bool ByteOrder(const TableHeader& header) {
  if (header.sort_order_name.empty()) return header.sort_order_code == 0;
  std::string name = header.sort_order_name;
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name == "ascii";
}

size_t KeyWidth(const TableHeader& header) {
  if (header.key_field_count == 0) return 0;
  if (header.key_field_count >= header.fields.size()) return header.record_size;
  return header.field_offsets[header.key_field_count];
}

// Whether key `b` may follow key `a` along a keyed table: a different key, and in byte order
// a greater one.
bool KeyFollows(const uint8_t* a, const uint8_t* b, size_t width, bool byte_order) {
  const int c = std::memcmp(a, b, width);
  return byte_order ? c < 0 : c != 0;
}

struct BlockView {
  uint16_t number = 0;
  DataBlockHeader header;
  size_t count = 0;
  std::vector<uint8_t> records;  // count * record size bytes
};

}  // namespace

std::string CountText(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string ValueFault(const FieldDescriptor& field, const uint8_t* bytes) {
  switch (field.type) {
    case FieldType::kDate: {
      int32_t day = 0;
      if (!DecodeDataInt32(bytes, &day)) return "";
      if (day < 1 || day > kLastDay) return "day number " + std::to_string(day) + " is no date";
      return "";
    }
    case FieldType::kTime: {
      int32_t ms = 0;
      if (!DecodeDataInt32(bytes, &ms)) return "";
      if (ms < 0 || ms >= kMillisecondsPerDay) {
        return std::to_string(ms) + " milliseconds is no time of day";
      }
      return "";
    }
    case FieldType::kTimestamp: {
      double v = 0;
      if (!DecodeDataDouble(bytes, &v)) return "";
      if (!std::isfinite(v) || v < 0 ||
          v >= (static_cast<double>(kLastDay) + 1) * kMillisecondsPerDay) {
        return "the timestamp is no day and time";
      }
      return "";
    }
    case FieldType::kLogical:
      if (bytes[0] != 0 && bytes[0] != 0x80 && bytes[0] != 0x81) {
        return "logical byte " + std::to_string(bytes[0]) + " is neither true nor false";
      }
      return "";
    case FieldType::kBcd: {
      bool blank = true;
      for (size_t i = 0; i < kBcdWidth; ++i) blank &= bytes[i] == 0;
      if (blank) return "";
      const bool negative = (bytes[0] & 0x80) == 0;
      if ((bytes[0] & 0x3F) != field.size) {
        return "the value has " + std::to_string(bytes[0] & 0x3F) + " decimal places, the field " +
               std::to_string(field.size);
      }
      // A value written from a double may end in junk after its 15 to 17 significant digits
      // (read as zeros); a digit above 9 among the first 15 is damage.
      size_t significant = 0;
      for (size_t i = 1; i < kBcdWidth; ++i) {
        const uint8_t b = negative ? static_cast<uint8_t>(~bytes[i]) : bytes[i];
        for (const uint8_t digit : {static_cast<uint8_t>(b >> 4), static_cast<uint8_t>(b & 0x0F)}) {
          if (digit > 9) {
            return significant >= kDoubleDigits ? "" : "a BCD digit is above 9";
          }
          if (digit != 0 || significant > 0) ++significant;
        }
      }
      return "";
    }
    case FieldType::kMemo:
    case FieldType::kBinary:
    case FieldType::kFmtMemo:
    case FieldType::kOle:
    case FieldType::kGraphic: {
      const size_t leader = field.width - kBlobDescriptorSize;
      const uint32_t location = ReadU32LE(bytes + leader);
      const uint32_t length = ReadU32LE(bytes + leader + 4);
      if (length == 0) return "";
      if (location == 0) {
        if (length > leader) {
          return "a value of " + CountText(length) + " bytes is said to lie in a leader of " +
                 CountText(leader);
        }
        return "";
      }
      const uint8_t slot = static_cast<uint8_t>(location & 0xFF);
      if ((location & ~0xFFu) < kMbUnit || (slot != kSingleBlobSlot && slot > kLastSubSlot)) {
        return "the BLOB reference " + std::to_string(location) + " names no BLOB block";
      }
      return "";
    }
    default:
      return "";
  }
}

std::string RecordFault(const TableHeader& header, const uint8_t* record) {
  for (size_t f = 0; f < header.fields.size(); ++f) {
    const std::string fault = ValueFault(header.fields[f], record + header.field_offsets[f]);
    if (!fault.empty()) return "field " + std::to_string(f + 1) + ": " + fault;
  }
  return "";
}

uint16_t ReadFirstFreeBlock(const ParadoxFile& file) {
  uint8_t bytes[2] = {0, 0};
  if (file.ReadUpTo(kFirstFreeBlockOffset, bytes) != 2) return 0;
  return ReadU16LE(bytes);
}

RawHeaderCounts ReadRawHeaderCounts(const ParadoxFile& file, const TableHeader& structure) {
  RawHeaderCounts counts;
  uint8_t fixed[0x58] = {};
  const size_t got = file.ReadUpTo(0, fixed);
  if (got < sizeof fixed) return counts;
  const uint64_t data_bytes =
      file.Size() > structure.header_size ? file.Size() - structure.header_size : 0;
  const uint64_t blocks = (data_bytes + structure.block_size - 1) / structure.block_size;
  const uint32_t count = ReadU32LE(fixed + 0x06);
  if (count <= blocks * structure.RecordsPerBlock()) {
    counts.record_count = count;
    counts.record_count_believed = true;
  }
  const auto block_field = [&](size_t offset) -> uint16_t {
    const uint16_t n = ReadU16LE(fixed + offset);
    return n <= blocks ? n : 0;
  };
  counts.blocks_in_use = block_field(0x0A);
  counts.first_block = block_field(0x0E);
  counts.last_block = block_field(0x10);
  counts.first_free_block = block_field(kFirstFreeBlockOffset);
  // A count without a chain to hold it is no count: the header is wiped.
  counts.record_count_believed = counts.record_count_believed && counts.first_block != 0;
  return counts;
}

TableSurvey SurveyTable(const ParadoxFile& file, const TableHeader& table_header,
                        uint16_t first_free_block, bool count_believed) {
  TableSurvey survey;
  survey.header = table_header;
  TableHeader& header = survey.header;
  if (count_believed) survey.header_count = table_header.record_count;
  auto problem = [&survey](const std::string& text) { survey.problems.push_back(text); };

  // The blocks the file holds: a last block cut short still counts when its header is there.
  const uint64_t data_bytes =
      file.Size() > header.header_size ? file.Size() - header.header_size : 0;
  const uint64_t present =
      (data_bytes + header.block_size - kDataBlockHeaderSize) / header.block_size;
  survey.file_blocks = static_cast<uint32_t>(std::min<uint64_t>(present, UINT16_MAX));
  if (survey.file_blocks < table_header.blocks_in_file) {
    problem("header: the file holds " + CountText(survey.file_blocks) + " blocks, the header " +
            CountText(table_header.blocks_in_file) + ": the file is cut short");
  } else if (survey.file_blocks > table_header.blocks_in_file) {
    problem("header: the file holds " + CountText(survey.file_blocks) +
            " blocks, more than the header's " + CountText(table_header.blocks_in_file));
  }
  if (table_header.blocks_in_use > table_header.blocks_in_file) {
    problem("header: " + CountText(table_header.blocks_in_use) + " blocks in use exceed the " +
            CountText(table_header.blocks_in_file) + " blocks of the file");
  }
  // A file cut short holds fewer blocks than the header counts: the records fit the header's.
  const uint32_t room = std::max<uint32_t>(survey.file_blocks, table_header.blocks_in_file);
  if (count_believed && static_cast<uint64_t>(table_header.record_count) >
                            uint64_t{room} * header.RecordsPerBlock()) {
    problem("header: " + Records(table_header.record_count) + " cannot fit in the " +
            CountText(room) + " blocks of the file");
    survey.header_count.reset();
  }
  header.blocks_in_file = static_cast<uint16_t>(survey.file_blocks);
  const uint32_t blocks = header.blocks_in_file;
  const size_t record_size = header.record_size;
  const size_t key_width = KeyWidth(header);
  const bool byte_order = ByteOrder(header);

  BlockReader reader(file, header, BlockReader::kReadWindowBytes);
  // Reads block `number` with its header checked; false (and `why`) when it cannot be used.
  auto read_block = [&](uint16_t number, BlockView* view, std::string* why) {
    try {
      std::span<const uint8_t> bytes = reader.Block(number);
      view->number = number;
      view->count = reader.RecordsIn(number, bytes, &view->header);
      view->records.assign(bytes.begin() + kDataBlockHeaderSize,
                           bytes.begin() + static_cast<std::ptrdiff_t>(kDataBlockHeaderSize +
                                                                       view->count * record_size));
      return true;
    } catch (const EDBEngineError& e) {
      *why = Reason(e);
      return false;
    }
  };
  // Keyed tables: the first record whose key does not follow the one before it, or count.
  auto first_key_fall = [&](const BlockView& view, const uint8_t* before) -> size_t {
    if (key_width == 0) return view.count;
    const uint8_t* last = before;
    for (size_t i = 0; i < view.count; ++i) {
      const uint8_t* key = view.records.data() + i * record_size;
      if (last != nullptr && !KeyFollows(last, key, key_width, byte_order)) return i;
      last = key;
    }
    return view.count;
  };

  // 0: not met; 1: taken along the chain; 2: free; 3: taken off the chain.
  std::vector<uint8_t> state(size_t{blocks} + 1, 0);
  std::vector<uint8_t> last_key;
  // A taken block's records -> its number.
  std::unordered_map<std::string, uint16_t> taken_contents;
  auto contents = [](const BlockView& view) {
    return std::string(reinterpret_cast<const char*>(view.records.data()), view.records.size());
  };

  // 1. The chain.
  uint16_t previous = 0;
  uint16_t number = table_header.first_block;
  uint32_t chain_blocks = 0;
  bool chain_broken = false;
  auto lost_beyond = [&](const std::string& what) {
    chain_broken = true;
    std::string text = what;
    if (survey.header_count && *survey.header_count > survey.chain_records) {
      text += "; " + Records(*survey.header_count - survey.chain_records) +
              " beyond it are not on the chain";
    }
    problem(text);
  };
  while (number != 0) {
    const std::string from = previous == 0 ? std::string("header") : BlockName(previous);
    if (number > blocks) {
      lost_beyond(from + ": next block " + CountText(number) + " lies outside the file (" +
                  CountText(blocks) + " blocks)");
      break;
    }
    if (state[number] != 0) {
      lost_beyond(from + ": next block " + CountText(number) + " was met before: the chain loops");
      break;
    }
    BlockView view;
    std::string why;
    if (!read_block(number, &view, &why)) {
      lost_beyond(BlockName(number) + ": " + why);
      break;
    }
    if (view.header.previous != previous) {
      lost_beyond(BlockName(number) + ": its back-link names block " +
                  CountText(view.header.previous) + ", it was reached from " +
                  (previous == 0 ? std::string("the header") : BlockName(previous)));
      break;
    }
    // A block wiped to zeros reads as one record of blank fields on a chain of one block.
    if (view.count == 1 && std::all_of(view.records.begin(), view.records.end(),
                                       [](uint8_t byte) { return byte == 0; })) {
      lost_beyond(BlockName(number) + ": its header and its one record are nothing but zero bytes");
      break;
    }
    const size_t fall = first_key_fall(view, last_key.empty() ? nullptr : last_key.data());
    if (fall < view.count) {
      lost_beyond(BlockName(number) + ": record " + std::to_string(fall + 1) +
                  " is out of key order");
      break;
    }
    state[number] = 1;
    ++chain_blocks;
    for (size_t i = 0; i < view.count; ++i) {
      survey.positions.push_back((uint32_t{number} << 16) | static_cast<uint32_t>(i));
    }
    survey.chain_records += static_cast<uint32_t>(view.count);
    if (view.count > 0) {
      last_key.assign(view.records.end() - static_cast<std::ptrdiff_t>(record_size),
                      view.records.end() - static_cast<std::ptrdiff_t>(record_size - key_width));
      taken_contents.emplace(contents(view), number);
    }
    previous = number;
    number = view.header.next;
  }
  if (!chain_broken) {
    if (previous != table_header.last_block) {
      problem("header: the chain ends at " + BlockName(previous) + ", the header's last block is " +
              CountText(table_header.last_block));
    }
    if (chain_blocks != table_header.blocks_in_use) {
      problem("header: the chain has " + CountText(chain_blocks) + " blocks, the header says " +
              CountText(table_header.blocks_in_use) + " are in use");
    }
    if (survey.chain_records != table_header.record_count) {
      // A whole chain that ends where the header says with its count of blocks: either the
      // header's count of records is wrong or a block's count is. The records the header counts
      // beyond the chain's are reported lost; fewer can not be.
      problem("header: the chain holds " + Records(survey.chain_records) + ", the header counts " +
              CountText(table_header.record_count));
      if (survey.header_count && survey.chain_records > *survey.header_count) {
        survey.header_count = survey.chain_records;
      }
    }
    // A count that no file of these blocks could hold, beside a whole chain: the chain's own.
    if (!survey.header_count && count_believed && previous == table_header.last_block &&
        chain_blocks == table_header.blocks_in_use) {
      survey.header_count = survey.chain_records;
    }
  }
  // Blocks off the chain are taken only when the chain does not hold the table's records.
  const bool search =
      chain_broken || !survey.header_count || survey.chain_records < *survey.header_count;

  // 2. The free list.
  previous = 0;
  for (uint16_t free_block = first_free_block; free_block != 0;) {
    const std::string from = previous == 0 ? std::string("header") : BlockName(previous);
    if (free_block > blocks) {
      problem(from + ": the free list's next block " + CountText(free_block) +
              " lies outside the file (" + CountText(blocks) + " blocks)");
      break;
    }
    if (state[free_block] == 1) {
      problem(BlockName(free_block) + ": it is on the free list and on the chain");
      break;
    }
    if (state[free_block] == 2) {
      problem(from + ": the free list loops back to " + BlockName(free_block));
      break;
    }
    state[free_block] = 2;
    BlockView view;
    std::string why;
    if (!read_block(free_block, &view, &why)) {
      problem(BlockName(free_block) + " (free): " + why);
      break;
    }
    previous = free_block;
    free_block = view.header.next;
  }

  // 3. Blocks on neither list. Without a chain (a wiped header) or past its break they are what
  // is left of the table, and each is named only when it cannot be taken.
  const bool chain_lost = chain_broken || table_header.first_block == 0;
  std::vector<BlockView> found;
  for (uint32_t b = 1; b <= blocks; ++b) {
    if (state[b] != 0) continue;
    const auto n = static_cast<uint16_t>(b);
    BlockView view;
    std::string why;
    if (!read_block(n, &view, &why)) {
      // Not on the chain and unreadable: nothing of it can be told, not even whether it held
      // records.
      if (chain_lost) {
        survey.skipped.push_back(BlockName(n) + ": " + why);
        problem(BlockName(n) + ": skipped: " + why);
      } else {
        problem(BlockName(n) + ": on neither the chain nor the free list, and " + why);
      }
      continue;
    }
    if (view.count == 0) {
      if (chain_lost) continue;  // an empty block: nothing to say once the chain is lost
      problem(BlockName(n) + ": on neither the chain nor the free list (empty)");
      continue;
    }
    // Its links are not asked about: a block whose link is damaged still holds sound records.
    std::string reason;
    for (size_t i = 0; reason.empty() && i < view.count; ++i) {
      const uint8_t* record = view.records.data() + i * record_size;
      // Zeroed bytes (a block wiped, or never written) read as a record of blank fields: off
      // the chain nothing tells such a record from nothing at all.
      if (std::all_of(record, record + record_size, [](uint8_t byte) { return byte == 0; })) {
        reason = "record " + std::to_string(i + 1) + " is nothing but zero bytes";
        break;
      }
      const std::string fault = RecordFault(header, record);
      if (!fault.empty()) reason = "record " + std::to_string(i + 1) + ", " + fault;
    }
    if (reason.empty() && first_key_fall(view, nullptr) < view.count) {
      reason = "its records are out of key order";
    }
    if (reason.empty()) {
      const auto same = taken_contents.find(contents(view));
      if (same != taken_contents.end()) {
        reason = "its records repeat those of " + BlockName(same->second);
      }
    }
    if (!reason.empty()) {
      const std::string text =
          BlockName(n) + ": skipped (" + Records(view.count) + " by its header): " + reason;
      survey.skipped.push_back(text);
      problem(text);
      continue;
    }
    if (!search) {
      problem(BlockName(n) + ": " + Records(view.count) +
              " on neither the chain nor the free list; not taken: the chain holds all the "
              "table's records");
      continue;
    }
    if (!chain_lost) {
      problem(BlockName(n) + ": " + Records(view.count) +
              " on neither the chain nor the free list");
    }
    taken_contents.emplace(contents(view), n);
    found.push_back(std::move(view));
  }

  // Found blocks in the order of their own links where those hold: each run starts at a block
  // that no other found block links to.
  std::map<uint16_t, size_t> by_number;
  for (size_t i = 0; i < found.size(); ++i) by_number[found[i].number] = i;
  std::vector<bool> placed(found.size(), false);
  auto linked_from = [&](const BlockView& view) {
    const auto p = by_number.find(view.header.previous);
    return p != by_number.end() && found[p->second].header.next == view.number;
  };
  auto place_run = [&](size_t start) {
    for (size_t i = start; !placed[i];) {
      placed[i] = true;
      for (size_t s = 0; s < found[i].count; ++s) {
        survey.positions.push_back((uint32_t{found[i].number} << 16) | static_cast<uint32_t>(s));
      }
      survey.found_records += static_cast<uint32_t>(found[i].count);
      const auto next = by_number.find(found[i].header.next);
      if (next == by_number.end() || found[next->second].header.previous != found[i].number) break;
      i = next->second;
    }
  };
  for (size_t i = 0; i < found.size(); ++i) {
    if (!placed[i] && !linked_from(found[i])) place_run(i);
  }
  for (size_t i = 0; i < found.size(); ++i) {
    if (!placed[i]) place_run(i);  // runs that link in a circle
  }
  survey.chain_sound = !chain_broken && survey.problems.empty();
  return survey;
}

}  // namespace corvell::engine
