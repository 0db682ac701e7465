/*
 * Checks an index's entries and guards a record walk that follows an index or the table's chain.
 * CheckIndexEntries walks an index's entry chain and checks three things: that entries sort in
 * order, that equal keys stay together where the order cannot be told, and that no two entries
 * name the same primary key. CheckedSource wraps another RecordSource and checks each record it
 * yields against the last record's key. When it is not walking the chain, it also keeps one bit
 * per record slot. On a fault it builds the order from the records in memory and goes on, once,
 * with the records not yet given. EntryKeyLayout and ResolveEntries map entries to record bytes
 * and record ordinals.
 */
#include "engine/walk_check.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "base/bytes.h"
#include "base/errors.h"
#include "engine/data_block.h"
#include "engine/engine_errors.h"

namespace corvell::engine {
namespace {}  // namespace

// Returns the last line of a message: trailing CR and LF are dropped, then the text back to the
// previous line break is kept. Example: "A\nB\r\n" gives "B"; a message with no line break comes
// back whole.
std::string FaultDetail(const std::string& message) {
  size_t end = message.size();
  while (end > 0 && (message[end - 1] == '\r' || message[end - 1] == '\n')) --end;
  size_t start = end;
  while (start > 0 && message[start - 1] != '\r' && message[start - 1] != '\n') --start;
  return message.substr(start, end - start);
}

namespace {

// A position holds the block number (from 1) in its high 16 bits and the record index within the
// block (from 0) in its low 16 bits; 0x00030001 reads as "record 2 of block 3".
std::string PositionText(uint32_t position) {
  return "record " + std::to_string((position & 0xFFFFu) + 1) + " of block " +
         std::to_string(position >> 16);
}

}  // namespace

// Returns an empty string when the entries hold, or else the first fault found. A read error
// during the walk becomes the last line of its message instead of being thrown on. A key_width of
// 0 skips the duplicate primary key check.
std::string CheckIndexEntries(const ParadoxFile& index, const TableHeader& index_header,
                              const SortKey& entry_key, size_t key_offset, size_t key_width) {
  const size_t width = entry_key.Width();
  std::vector<uint8_t> last(width);
  std::vector<uint8_t> key(width);
  // The primary keys seen so far, and an open-addressed table of their ordinals (+1).
  const size_t room = static_cast<size_t>(std::min<uint64_t>(
      index_header.record_count, index.Size() / std::max<size_t>(index_header.record_size, 1)));
  std::vector<uint8_t> keys;
  std::vector<uint32_t> slots;
  size_t mask = 0;
  if (key_width > 0) {
    // The slot count is a power of two at least twice room, and never below 16. mask can then
    // replace a modulo, and linear probing always finds an empty slot.
    size_t size = 16;
    while (size < room * 2) size *= 2;
    slots.assign(size, 0);
    mask = size - 1;
    keys.resize(room * key_width);
  }
  // With a plain key, the sort key is the entry's own first bytes, compared in place without
  // making a key.
  const bool plain = entry_key.Plain();
  // A sort order not known: where Compare() cannot tell two keys' order, the entries must still
  // keep each key (and each leading run of its fields) together: a key met again after another
  // one came means two entries out of any order. The keys whose run ended, as hashes.
  const bool runs = entry_key.Collated();
  std::unordered_set<uint64_t> ended;
  uint32_t count = 0;
  try {
    BlockReader reader(index, index_header, BlockReader::kReadWindowBytes);
    ChainWalker walker(reader, index_header);
    while (const uint8_t* entry = walker.Next()) {
      ++count;
      const uint8_t* now = entry;
      if (!plain) {
        entry_key.Make(entry, key.data());
        now = key.data();
      }
      if (count > 1) {
        // Compare() gives 0 for equal keys and for keys whose order it cannot tell.
        const int order = entry_key.Compare(now, last.data());
        // Equal sort keys are allowed, unless a primary key is carried (key_width > 0) and the two
        // keys are identical byte for byte.
        if (order < 0 ||
            (order == 0 && key_width > 0 && std::memcmp(now, last.data(), width) == 0)) {
          return "entry " + std::to_string(count) + " does not sort after entry " +
                 std::to_string(count - 1);
        }
      }
      if (runs && count > 1) {
        // For each leading run of fields: when the run changes, the previous entry's run is
        // recorded as ended, and meeting an ended run again fails. Example: keys A, B, A fail at
        // the third entry, because A was recorded as ended when B came.
        for (const size_t end : entry_key.FieldEnds()) {
          if (std::memcmp(now, last.data(), end) == 0) continue;
          ended.insert(HashOfBytes(last.data(), end));
          if (ended.count(HashOfBytes(now, end)) != 0) {
            return "entry " + std::to_string(count) +
                   " holds a key that entries of other keys came between";
          }
        }
      }
      // last becomes this entry's key: the bytes are copied when the key is plain; otherwise the
      // buffers swap and the next Make overwrites key.
      if (plain) {
        std::memcpy(last.data(), entry, width);
      } else {
        std::swap(key, last);
      }
      if (key_width == 0) continue;
      // This is checked before the copy below, so keys is never written past room records.
      if (count > room) return "the index holds more entries than its header counts";
      const uint8_t* primary = entry + key_offset;
      // Open addressing with linear probing: a slot holds the 1-based entry number, and 0 marks it
      // empty.
      for (size_t at = static_cast<size_t>(HashOfBytes(primary, key_width) & mask);;
           at = (at + 1) & mask) {
        const uint32_t earlier = slots[at];
        if (earlier == 0) {
          slots[at] = count;
          std::memcpy(keys.data() + size_t{count - 1} * key_width, primary, key_width);
          break;
        }
        if (std::memcmp(keys.data() + size_t{earlier - 1} * key_width, primary, key_width) == 0) {
          return "entries " + std::to_string(earlier) + " and " + std::to_string(count) +
                 " name the same record";
        }
      }
    }
  } catch (const EDBEngineError& e) {
    return FaultDetail(e.Message());
  }
  return std::string();
}

// Lists, for each indexed table field, where its bytes lie in a record and in an entry, and joins
// a field to the previous run when it follows directly in both. Example: fields at record offsets
// 4 and 8, each 4 bytes wide, at entry offsets 0 and 4, become one 8-byte run from record offset 4
// and entry offset 0.
std::vector<EntryKeyBytes> EntryKeyLayout(const TableHeader& table_header,
                                          const std::vector<uint16_t>& table_fields,
                                          const TableHeader& index_header) {
  std::vector<EntryKeyBytes> runs;
  for (size_t i = 0; i < table_fields.size(); ++i) {
    // Table field numbers start at 1, and entry field i holds table_fields[i].
    const size_t f = table_fields[i] - 1u;
    const EntryKeyBytes field{table_header.field_offsets[f], index_header.field_offsets[i],
                              table_header.fields[f].width};
    EntryKeyBytes* last = runs.empty() ? nullptr : &runs.back();
    if (last != nullptr && last->record_offset + last->width == field.record_offset &&
        last->entry_offset + last->width == field.entry_offset) {
      last->width += field.width;
    } else {
      runs.push_back(field);
    }
  }
  return runs;
}

CheckedSource::CheckedSource(const ParadoxFile& table, const TableHeader& header,
                             std::unique_ptr<RecordSource> inner, SortKey order_key,
                             std::string index_file, bool in_memory, WalkWarning warn,
                             std::vector<EntryKeyBytes> entry_key)
    : table_(table),
      header_(header),
      inner_(std::move(inner)),
      order_key_(std::move(order_key)),
      index_file_(std::move(index_file)),
      in_memory_(in_memory),
      warn_(std::move(warn)),
      last_key_(order_key_.Width()),
      key_(order_key_.Width()),
      entry_key_(std::move(entry_key)),
      plain_(order_key_.Plain()),
      keep_bits_(!inner_->WalksChain()) {
  // The slots per block are counted in the space after the block's header; a zero block size or
  // record size gives 0 slots, so every position falls outside.
  slots_per_block_ = header_.block_size > kDataBlockHeaderSize && header_.record_size > 0
                         ? (header_.block_size - kDataBlockHeaderSize) / header_.record_size
                         : 0;
  // Only blocks that the file holds can deliver records.
  uint64_t blocks = header_.blocks_in_file;
  // The block count is capped by the file's size, with a partial last block rounded up. Example: a
  // 2048-byte header and 2048-byte blocks in an 8202-byte file give (6154 + 2047) / 2048 = 4
  // blocks.
  if (header_.block_size > 0 && table_.Size() > header_.header_size) {
    blocks = std::min<uint64_t>(
        blocks, (table_.Size() - header_.header_size + header_.block_size - 1) / header_.block_size);
  } else {
    blocks = 0;
  }
  slots_ = static_cast<size_t>(blocks) * slots_per_block_;
  // There is one bit per slot, 64 slots to a word.
  seen_.assign((slots_ + 63) / 64, 0);
}

CheckedSource::~CheckedSource() = default;

void CheckedSource::Reset() {
  std::fill(seen_.begin(), seen_.end(), 0);
  have_last_ = false;
  last_by_entry_ = false;
  delivered_ = 0;
  position_ = 0;
  // After going round, the walk restarts from the whole in-memory order, not only the records that
  // were left, and gone_round_ stays set.
  if (gone_round_) {
    // The index is known to be wrong: the whole walk follows the order in memory.
    memory_ = std::make_unique<PositionListSource>(table_, header_, order_);
  } else {
    inner_->Reset();
  }
}

// Maps a position to a slot: with 20 slots per block, position 0x00020005 is slot (2 - 1) * 20 + 5
// = 25. Block 0, an index past the block's slots or a block past the file gives false.
inline bool CheckedSource::SlotOf(uint32_t position, size_t* slot) const {
  const uint32_t block = position >> 16;
  const uint32_t index = position & 0xFFFFu;
  if (block < 1 || index >= slots_per_block_) return false;
  const size_t at = size_t{block - 1} * slots_per_block_ + index;
  if (at >= slots_) return false;
  *slot = at;
  return true;
}

// Compares each key run of the record with the inner source's current index entry; when there is
// no current entry, the record cannot be accepted by its entry.
inline bool CheckedSource::HoldsEntryKey(const uint8_t* record) const {
  const uint8_t* entry = inner_->Entry();
  if (entry == nullptr) return false;
  for (const EntryKeyBytes& run : entry_key_) {
    if (std::memcmp(record + run.record_offset, entry + run.entry_offset, run.width) != 0) {
      return false;
    }
  }
  return true;
}

// The last key is made only when it was skipped: a record that was accepted by its entry is
// fetched again by position_, just before a comparison needs its key.
void CheckedSource::MakeLastKey() {
  if (!last_by_entry_) return;
  if (!fetcher_) fetcher_ = std::make_unique<RecordFetcher>(table_, header_);
  order_key_.Make(fetcher_->Fetch(position_), last_key_.data());
  last_by_entry_ = false;
}

// Decides whether a record may come next and leaves its key in fitted_key_ for Accept; when
// keep_bits_ is off, *slot is left unchanged.
inline bool CheckedSource::Fits(const uint8_t* record, uint32_t position, size_t* slot) {
  by_entry_ = false;
  if (keep_bits_ && (!SlotOf(position, slot) || Seen(*slot))) return false;
  // Entries in their checked order: a record holding its entry's key, after one that did too,
  // needs no comparison of its own.
  by_entry_ = !entry_key_.empty() && !gone_round_ && (!have_last_ || last_by_entry_) &&
              HoldsEntryKey(record);
  if (by_entry_) return true;
  MakeLastKey();
  // A key that is the record's first bytes as they are is compared where it lies.
  if (plain_) {
    fitted_key_ = record;
  } else {
    order_key_.Make(record, key_.data());
    fitted_key_ = key_.data();
  }
  // Equal keys fit, so records with the same key may come in any order.
  return !have_last_ || order_key_.Compare(fitted_key_, last_key_.data()) >= 0;
}

// Names why a position did not fit, testing in the same order as Fits: not a slot, then given
// before, and otherwise out of order.
std::string CheckedSource::Fault(uint32_t position) const {
  size_t slot = 0;
  if (!SlotOf(position, &slot)) return "it names " + PositionText(position) + ", not a record";
  if (Seen(slot)) return "it gives " + PositionText(position) + " a second time";
  return "it gives " + PositionText(position) + " out of its order";
}

inline void CheckedSource::Accept(size_t slot, uint32_t position) {
  if (keep_bits_) seen_[slot / 64] |= uint64_t{1} << (slot % 64);
  if (by_entry_) {
    // Its key is not made.
  } else if (plain_) {
    // fitted_key_ points into the record itself, so its key bytes are copied.
    std::memcpy(last_key_.data(), fitted_key_, last_key_.size());
  } else {
    // key_ holds the key just made: swapping turns it into the last key and frees the old buffer
    // for the next Make.
    std::swap(key_, last_key_);
  }
  last_by_entry_ = by_entry_;
  have_last_ = true;
  ++delivered_;
  position_ = position;
}

// A chain walk keeps no bits, so before leaving it, the first delivered_ records of the table's
// chain are walked again and marked as given.
void CheckedSource::MarkChainStart() {
  TableOrderSource chain(table_, header_);
  for (uint64_t n = 0; n < delivered_ && chain.Next() != nullptr; ++n) {
    size_t slot = 0;
    if (!SlotOf(chain.Position(), &slot)) {
      table_.Fail(kErrCorruptBlock, PositionText(chain.Position()) + " lies outside the table");
    }
    seen_[slot / 64] |= uint64_t{1} << (slot % 64);
  }
}

void CheckedSource::GoRound(const std::string& fault) {
  // Going round happens only once: a second fault, or a fault in a walk that was already in
  // memory, means the table changed during the walk.
  if (in_memory_ || gone_round_) {
    table_.Fail(kErrCorruptBlock, "The order built from the records does not hold (" + fault +
                                      "); the table changed while it was read");
  }
  order_ = OrderInMemory(table_, header_, order_key_);
  if (!keep_bits_) {
    MarkChainStart();
    keep_bits_ = true;
  }
  std::vector<uint32_t> rest;
  rest.reserve(order_.size() - static_cast<size_t>(std::min<uint64_t>(order_.size(), delivered_)));
  for (const uint32_t position : order_) {
    size_t slot = 0;
    if (!SlotOf(position, &slot)) {
      table_.Fail(kErrCorruptBlock, PositionText(position) + " lies outside the table");
    }
    if (!Seen(slot)) rest.push_back(position);
  }
  // order_ is expected to sort by order_key_ (NextInMemory fails otherwise), so its first
  // remaining record has the smallest key left. If that key sorts before the last record given,
  // the walk cannot go on in order.
  if (have_last_ && !rest.empty()) {
    // The records delivered must be the start of the order: none of the rest may sort before.
    MakeLastKey();
    RecordFetcher fetcher(table_, header_);
    order_key_.Make(fetcher.Fetch(rest.front()), key_.data());
    if (order_key_.Compare(key_.data(), last_key_.data()) < 0) {
      ThrowEngineError(kErrCorruptIndex,
                       {"Index " + index_file_ + ": " + fault + ", after " +
                            std::to_string(delivered_) +
                            " records that its order built from the records would not give "
                            "first: the walk cannot go on in its order",
                        "Table: " + table_.Path()});
    }
  }
  // Every record given must be in order_. Example: with 10 records in order_ and 4 given, 6 must
  // be left; a given position missing from order_ leaves 7 and fails.
  if (rest.size() + delivered_ != order_.size()) {
    table_.Fail(kErrCorruptBlock, "The records read are not those of the table");
  }
  gone_round_ = true;
  memory_ = std::make_unique<PositionListSource>(table_, header_, std::move(rest));
  if (warn_) {
    warn_("index " + index_file_ + " is damaged (" + fault +
          "); the records follow its order built from the table");
  }
}

const uint8_t* CheckedSource::NextInMemory() {
  // Records from memory still pass through Fits and Accept, so a change to the table during the
  // walk is caught; the list ending before order_.size() records is such a change too.
  const uint8_t* record = memory_->Next();
  if (record == nullptr) {
    if (delivered_ != order_.size()) {
      table_.Fail(kErrCorruptBlock, "The table changed while it was read");
    }
    return nullptr;
  }
  const uint32_t position = memory_->Position();
  size_t slot = 0;
  if (!Fits(record, position, &slot)) {
    table_.Fail(kErrCorruptBlock, "The order built from the records does not hold (" +
                                      Fault(position) + "); the table changed while it was read");
  }
  Accept(slot, position);
  return record;
}

const uint8_t* CheckedSource::Next() {
  if (gone_round_) return NextInMemory();
  const uint8_t* record = nullptr;
  try {
    record = inner_->Next();
  } catch (const EDBEngineError& e) {
    // An entry that names no record of the table, a damaged block of the index.
    if (in_memory_ || (e.ErrorCode() != kErrCorruptIndex && e.ErrorCode() != kErrCorruptBlock)) {
      throw;
    }
    GoRound(FaultDetail(e.Message()));
    return NextInMemory();
  }
  if (record == nullptr) {
    // The inner source has ended, and this counts as the end only when it gave exactly the
    // header's record count.
    if (delivered_ == header_.record_count) return nullptr;
    const std::string fault = "it gives " + std::to_string(delivered_) + " of the table's " +
                              std::to_string(header_.record_count) + " records";
    if (in_memory_) table_.Fail(kErrCorruptBlock, fault);
    GoRound(fault);
    return NextInMemory();
  }
  // In a chain walk, the record's leading bytes are compared and copied directly as its key, and
  // no slot bits are kept.
  if (ChainWalk()) {
    // The chain gives each record once: its key alone is checked, where it lies.
    if (have_last_ && order_key_.Compare(record, last_key_.data()) < 0) {
      GoRound(Fault(inner_->Position()));
      return NextInMemory();
    }
    std::memcpy(last_key_.data(), record, last_key_.size());
    have_last_ = true;
    ++delivered_;
    return record;
  }
  const uint32_t position = inner_->Position();
  size_t slot = 0;
  if (!Fits(record, position, &slot)) {
    GoRound(Fault(position));
    return NextInMemory();
  }
  Accept(slot, position);
  return record;
}

uint32_t CheckedSource::Position() const {
  return ChainWalk() ? inner_->Position() : position_;
}

}  // namespace corvell::engine

namespace corvell::engine {

// Maps each index entry, in chain order, to the ordinal of its record in store, and returns the
// ordinals in entry order; otherwise it returns nullopt with the first fault in *fault. Each entry
// carries the indexed fields, then the primary key, then a hint that points to the record's block.
std::optional<std::vector<uint32_t>> ResolveEntries(
    const RecordStore& store, const TableHeader& header, const ParadoxFile& index,
    const TableHeader& index_header, size_t indexed_fields,
    const std::vector<EntryKeyBytes>& entry_key, std::string* fault) {
  size_t key_width = 0;
  // The primary key is made of the first key_field_count fields, taken from the start of each
  // record.
  for (size_t i = 0; i < header.key_field_count; ++i) key_width += header.fields[i].width;
  const size_t key_offset = index_header.field_offsets[indexed_fields];
  const size_t hint_offset = index_header.field_offsets[indexed_fields + header.key_field_count];
  const uint32_t count = store.Count();
  // A store whose records stay in the file: every record's primary key is copied (the records
  // read in chain order, each block once), so that an entry is taken to its record without a
  // block read; the entries' values are checked after all are taken, record by record in chain
  // order, through a hash of them (an entry that the hash would let through wrongly still meets
  // the walk's check of the order).
  const bool in_file = !store.InMemory();
  std::vector<uint8_t> keys;
  if (in_file && key_width > 0) {
    keys.resize(size_t{count} * key_width);
    for (uint32_t i = 0; i < count; ++i) {
      std::memcpy(keys.data() + size_t{i} * key_width, store.Record(i), key_width);
    }
  }
  // key_of reads a record's key from the copies when they were made, and from the store otherwise.
  auto key_of = [&](uint32_t ordinal) {
    return keys.empty() ? store.Record(ordinal) : keys.data() + size_t{ordinal} * key_width;
  };
  auto holds_entry = [&](const uint8_t* record, const uint8_t* entry) {
    for (const EntryKeyBytes& run : entry_key) {
      if (std::memcmp(record + run.record_offset, entry + run.entry_offset, run.width) != 0) {
        return false;
      }
    }
    return true;
  };
  // Combines the per-run hashes in run order and multiplies after each one, so the same bytes in
  // different runs give a different hash.
  auto values_hash = [&](const uint8_t* bytes, bool of_entry) {
    uint64_t h = 0;
    for (const EntryKeyBytes& run : entry_key) {
      h = (h ^ HashOfBytes(bytes + (of_entry ? run.entry_offset : run.record_offset), run.width)) *
          0x9E3779B97F4A7C15ull;
    }
    return h;
  };
  // Made on the first hint that misses: every record by its primary key (ordinal + 1).
  std::vector<uint32_t> by_key;
  size_t mask = 0;
  // The table is built on the first call with linear probing, 1-based ordinals and at least twice
  // count slots; a lookup returns the first record that holds the key.
  auto find_by_key = [&](const uint8_t* key) -> std::optional<uint32_t> {
    if (by_key.empty()) {
      size_t size = 16;
      while (size < size_t{count} * 2) size *= 2;
      by_key.assign(size, 0);
      mask = size - 1;
      for (uint32_t i = 0; i < count; ++i) {
        size_t at = static_cast<size_t>(HashOfBytes(key_of(i), key_width) & mask);
        while (by_key[at] != 0) at = (at + 1) & mask;
        by_key[at] = i + 1;
      }
    }
    for (size_t at = static_cast<size_t>(HashOfBytes(key, key_width) & mask); by_key[at] != 0;
         at = (at + 1) & mask) {
      if (std::memcmp(key_of(by_key[at] - 1), key, key_width) == 0) return by_key[at] - 1;
    }
    return std::nullopt;
  };
  auto other_values = [](uint32_t n) {
    return "entry " + std::to_string(n) + " holds other values than its record";
  };
  std::vector<uint64_t> taken((size_t{count} + 63) / 64, 0);
  std::vector<uint32_t> order;
  order.reserve(count);
  std::vector<uint64_t> entry_hashes;  // of the entries in `order`, when checked afterwards
  std::string first_fault;  // of an entry after those in `order`
  uint32_t n = 0;
  BlockReader reader(index, index_header, BlockReader::kReadWindowBytes);
  ChainWalker walker(reader, index_header);
  while (const uint8_t* entry = walker.Next()) {
    ++n;
    const uint8_t* key = entry + key_offset;
    // The hint is the stored big-endian u16 with its top bit flipped.
    const uint32_t hint = ReadU16BE(entry + hint_offset) ^ 0x8000u;
    std::optional<uint32_t> found;
    uint32_t first = 0;
    // After the first hint that missed (a table in long use: most hints are stale) every entry
    // goes through the primary keys' hash.
    const uint32_t in_block = by_key.empty() ? store.BlockRecords(hint, &first) : 0;
    for (uint32_t i = first; i < first + in_block; ++i) {
      if (std::memcmp(key_of(i), key, key_width) == 0) {
        found = i;
        break;
      }
    }
    if (!found) found = find_by_key(key);
    if (!found) {
      first_fault = "entry " + std::to_string(n) + " names a record that the table does not hold";
      break;
    }
    uint64_t& bit = taken[*found / 64];
    const uint64_t mask_bit = uint64_t{1} << (*found % 64);
    const bool named_before = (bit & mask_bit) != 0;
    // A store in memory has its values checked at once. A store in the file has them checked here
    // only when a record is named a second time, and otherwise in the hash pass below. The values
    // fault is reported before the named-before fault.
    if ((!in_file || named_before) && !holds_entry(store.Record(*found), entry)) {
      first_fault = other_values(n);
      break;
    }
    if (named_before) {
      first_fault = "entry " + std::to_string(n) + " names a record named before";
      break;
    }
    bit |= mask_bit;
    order.push_back(*found);
    if (in_file) entry_hashes.push_back(values_hash(entry, true));
  }
  if (in_file) {
    // The first entry (of those taken) whose values its record does not hold comes before the
    // fault that ended the entries.
    constexpr uint32_t kNone = ~uint32_t{0};
    std::vector<uint32_t> entry_of(count, kNone);
    // Records are visited in ordinal order, each read once, and the lowest entry number whose hash
    // differs wins; records that no entry took hold kNone and are skipped.
    for (uint32_t j = 0; j < order.size(); ++j) entry_of[order[j]] = j;
    uint32_t first_other = kNone;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t j = entry_of[i];
      if (j < first_other && values_hash(store.Record(i), false) != entry_hashes[j]) {
        first_other = j;
      }
    }
    // Every entry that was taken came before the one that ended the walk, so a values fault found
    // here replaces that fault.
    if (first_other != kNone) first_fault = other_values(first_other + 1);
  }
  if (!first_fault.empty()) {
    *fault = first_fault;
    return std::nullopt;
  }
  // Every entry matched, but a record that no entry named makes the counts differ.
  if (order.size() != count) {
    *fault = "it names " + std::to_string(order.size()) + " of the table's " +
             std::to_string(count) + " records";
    return std::nullopt;
  }
  return order;
}

}  // namespace corvell::engine
