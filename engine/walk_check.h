// The checks of a walk in an index's order, and the way out when they fail.
//
//   CheckIndexEntries  before a walk through a keyed table's secondary index: reads the X file's
//                      entries alone (far smaller than the records) and tells what is wrong with
//                      them: a chain that does not hold the header's count of entries, entries
//                      out of the index's order, two entries that name one record. Faults that
//                      would show only late in the walk are found here, before a record is read.
//   CheckedSource      wraps the record source of any walk in an index's order (primary or
//                      secondary, from the file or built in memory) and checks, per record, a
//                      bit per record slot (each record once) and the record's own sort key
//                      against the last one (the index's order); at the end, that every record
//                      of the table came. On a fault it builds the order in memory from the
//                      records, as for an index out of date, and delivers the records not yet
//                      delivered in that order, after one warning naming the index file and the
//                      fault. When the records already delivered are not the start of that order
//                      (their last key lies after the first one left), no walk can repair what
//                      was read: the walk fails with kErrCorruptIndex, naming the file and fault.
//                      A walk of index entries whose order CheckIndexEntries found right needs
//                      no key per record: a record that holds its entry's key bytes, after a
//                      record that did too, sorts where its entry does.
//
// Cost per record: one sort key made, one comparison and one bit (a walk of checked entries:
// a memcmp of the key bytes against the entry and one bit; a walk of the table's chain, which
// gives each record once by itself: the comparison alone); memory: a bit per record slot of
// the table file and two keys.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/index_order.h"
#include "engine/paradox_file.h"
#include "engine/record_source.h"
#include "engine/table_header.h"

namespace corvell::engine {

// The entries of the X file `index` (header `index_header`) of a keyed table, walked along their
// chain: `entry_key` (the indexed fields as the index orders them, then for a keyed table the
// primary key) must not fall from entry to entry, and for a keyed table (`key_width` > 0) must
// grow, and the `key_width` bytes of the primary key at `key_offset` of each entry must differ
// from every other entry's. Returns "" when they do, else what is wrong (one line, without the
// file's name).
std::string CheckIndexEntries(const ParadoxFile& index, const TableHeader& index_header,
                              const SortKey& entry_key, size_t key_offset, size_t key_width);

// What an engine message says went wrong: its last line (the first ones give the kind of
// failure and the file, which a warning names itself).
std::string FaultDetail(const std::string& message);

// Where the bytes of an index's key lie in a record and in the index's entry (one run).
struct EntryKeyBytes {
  size_t record_offset = 0;
  size_t entry_offset = 0;
  size_t width = 0;
};

// The key bytes of an index whose entry holds, from its first field, the record's fields
// `table_fields` (field numbers of `table_header`, in the entry's order): runs of fields that are
// neighbours in both taken as one.
std::vector<EntryKeyBytes> EntryKeyLayout(const TableHeader& table_header,
                                          const std::vector<uint16_t>& table_fields,
                                          const TableHeader& index_header);

// The ordinals of the records that the entries of a keyed table's secondary index name, in the
// entries' order: each entry's primary key is looked for in its hint block, else among all
// records. Every entry must name a record that holds the entry's key bytes (`entry_key`), no
// record twice, and every record once; else nullopt, and *fault says what is wrong (an entry
// whose record was edited after the index was written, a damaged entry).
std::optional<std::vector<uint32_t>> ResolveEntries(
    const RecordStore& store, const TableHeader& header, const ParadoxFile& index,
    const TableHeader& index_header, size_t indexed_fields,
    const std::vector<EntryKeyBytes>& entry_key, std::string* fault);

// Reports a fault that the walk went round (the warning's text).
using WalkWarning = std::function<void(const std::string& text)>;

class CheckedSource : public RecordSource {
 public:
  // `inner` walks `table` in the order that `order_key` (made from a record) describes, ties in
  // table order; `index_file` names the file whose order it is, for messages. `in_memory`: the
  // inner walk is already the order built in memory (a fault there cannot be gone round).
  // `entry_key` (not empty): the inner walk gives each record's index entry (RecordSource::
  // Entry), the entries' order was checked (CheckIndexEntries with the same order), and the
  // key's bytes lie there in the entry and in the record.
  CheckedSource(const ParadoxFile& table, const TableHeader& header,
                std::unique_ptr<RecordSource> inner, SortKey order_key, std::string index_file,
                bool in_memory, WalkWarning warn, std::vector<EntryKeyBytes> entry_key = {});
  ~CheckedSource() override;

  void Reset() override;
  const uint8_t* Next() override;
  uint32_t Position() const override;

 private:
  // A walk of the table's own chain by its primary key, not gone round: the chain gives each
  // record once and the key is the record's first bytes.
  bool ChainWalk() const { return !keep_bits_ && plain_; }
  // The slot's bit in `seen_`, or false when the position is not a slot of the table file.
  bool SlotOf(uint32_t position, size_t* slot) const;
  bool Seen(size_t slot) const { return (seen_[slot / 64] >> (slot % 64)) & 1u; }
  // Whether `record` at `position` may be delivered: a record slot not delivered before, its
  // key not before the last one. *slot receives its slot; fitted_key_ points at its key (the
  // record itself for a plain key, else key_) unless its entry vouches for its place (by_entry_).
  bool Fits(const uint8_t* record, uint32_t position, size_t* slot);
  // Whether `record` holds the key bytes of the entry that named it.
  bool HoldsEntryKey(const uint8_t* record) const;
  // Makes last_key_ when the last record came by its entry.
  void MakeLastKey();
  // Sets the bits of the records delivered by a walk of the table's chain: its first ones.
  void MarkChainStart();
  // What is wrong with the record at `position` that does not fit.
  std::string Fault(uint32_t position) const;
  void Accept(size_t slot, uint32_t position);
  // Goes over to the order in memory after `fault`; throws when the records delivered are not
  // the start of that order.
  void GoRound(const std::string& fault);
  const uint8_t* NextInMemory();

  const ParadoxFile& table_;
  const TableHeader& header_;
  std::unique_ptr<RecordSource> inner_;
  SortKey order_key_;
  std::string index_file_;
  bool in_memory_ = false;
  WalkWarning warn_ = nullptr;
  size_t slots_per_block_ = 0;
  size_t slots_ = 0;
  std::vector<uint64_t> seen_;  // a bit per record slot: delivered
  std::vector<uint8_t> last_key_;
  std::vector<uint8_t> key_;
  std::vector<EntryKeyBytes> entry_key_;
  bool plain_ = false;  // order_key_.Plain()
  // The bits are kept: the inner walk does not give each record once by itself, or it has
  // been gone round.
  bool keep_bits_ = true;
  const uint8_t* fitted_key_ = nullptr;     // the key of the record Fits() took
  std::unique_ptr<RecordFetcher> fetcher_;  // for MakeLastKey
  bool have_last_ = false;
  // The record being checked, and the last one delivered, sort where their entries do; the
  // last one's key is then not made.
  bool by_entry_ = false;
  bool last_by_entry_ = false;
  uint64_t delivered_ = 0;
  uint32_t position_ = 0;
  // After a fault: the table in the index's order, and the next of it to look at.
  std::vector<uint32_t> order_;
  std::unique_ptr<PositionListSource> memory_;
  bool gone_round_ = false;
};

}  // namespace corvell::engine
