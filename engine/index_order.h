// Orders of a table built in memory, and the record sources that walk them.
//
// A record position names one record: its block (high 16 bits) and its slot in the block, from
// 0 (low 16 bits). Positions are collected by one walk along the table's chain, so each of them
// has been checked once; a fetch checks the block again, in case the file changed since.
//
//   SortKey            the bytes an index orders by, made from a record: the indexed fields side
//                      by side; an alpha field of a case-insensitive index with its letters folded
//                      to upper case (in the table's character set); an alpha field of a table
//                      whose sort order is known as its collation weights; a descending field
//                      with its bytes inverted. Stored values are in data order, so one memcmp of
//                      two sort keys orders them as the index does (blank first, numbers by value,
//                      alpha fields by their sort order). Only an alpha field of a sort order
//                      that is not known needs more (Compare, Less).
//   RecordStore        every record of a table read once, for the walks in another order
//   OrderInMemory      every record in an index's order, ties in table order: for an index
//                      that is out of date, damaged or whose file is missing
//   MatchEntriesByValue  the records in the order of a secondary index whose entries cannot be
//                      trusted to name their records (an unkeyed table's, an index that is not
//                      maintained): each X entry taken to the next record, in table order, that
//                      holds the same values
//   StoreSource, PositionListSource  record sources over a store's ordinals, over positions
//
// Memory: the records up to RecordStore's budget, a position per record, plus a sort key per
// record while an order is built; the finished order keeps one 32-bit number per record.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/collation.h"
#include "engine/data_block.h"
#include "engine/paradox_file.h"
#include "engine/record_source.h"
#include "engine/table_header.h"

namespace corvell::engine {

class SortKey {
 public:
  struct Segment {
    size_t offset = 0;  // in the record the key is made from
    size_t width = 0;
    bool fold = false;  // alpha field of a case-insensitive index
    bool descending = false;
    // Alpha field of a table whose sort order is not byte order (any but "ascii") and not
    // known: ordered by its text folded to upper case, ties by its bytes (Less); Compare()
    // decides on it only where the order of every sort order is known.
    bool collated = false;
    // Alpha field of a table whose sort order is known (collation.h): the key holds its
    // weights, Collation::kLevels bytes per character, and compares as bytes.
    const Collation* collation = nullptr;

    size_t KeyWidth() const { return collation ? width * Collation::kLevels : width; }
  };

  SortKey() = default;
  SortKey(std::vector<Segment> segments, const std::string& character_set);

  size_t Width() const { return width_; }
  // Whether the key is the record's first Width() bytes as they are (Compare and Less may still
  // collate them).
  bool Plain() const;
  // Compares two keys made by Make(): below 0 when `a` sorts before `b` in the index's order, 0
  // when they are equal or their order cannot be told (a collated field: the first folded
  // character that differs is not an ASCII letter, digit or the end of the text in both, or
  // the folded texts are equal and the stored ones are not), above 0 when `a` sorts after.
  // Without collated fields: memcmp.
  int Compare(const uint8_t* a, const uint8_t* b) const;
  // A total order of keys that Compare() never contradicts: memcmp without collated fields.
  bool Less(const uint8_t* a, const uint8_t* b) const;
  bool Collated() const { return collated_; }
  // The key's length up to the end of each of its fields (fields side by side taken as one).
  const std::vector<size_t>& FieldEnds() const { return segment_end_; }
  // Writes Width() bytes.
  void Make(const uint8_t* record, uint8_t* out) const;

 private:
  std::vector<Segment> segments_;
  // For every byte of a key, the segment that holds it; for every segment, the key offset
  // just after it.
  std::vector<uint8_t> segment_of_;
  std::vector<size_t> segment_end_;
  size_t width_ = 0;
  bool collated_ = false;
  const std::array<uint8_t, 256>* upper_ = nullptr;
};

// Reads records by position: of an unencrypted table the record's bytes alone, of an encrypted
// one the whole block (through a one-block window), which is then decrypted.
class RecordFetcher {
 public:
  RecordFetcher(const ParadoxFile& table, const TableHeader& header);
  const uint8_t* Fetch(uint32_t position);

 private:
  const ParadoxFile& file_;
  const TableHeader& header_;
  BlockReader reader_;
  std::vector<uint8_t> record_;
};

// Every record of the table, ordered by `key` (ties in table order).
std::vector<uint32_t> OrderInMemory(const ParadoxFile& table, const TableHeader& header,
                                    const SortKey& key);

// Every record of a table, read once along its chain (each block read, and decrypted, once) and
// numbered from 0 in chain order (ordinals). A walk in an order other than the chain's takes its
// records from here: a walk that read each record where it lies would read (and decrypt) a block
// per record.
//
// Memory: a position per record, and the records themselves while they fit in the budget given
// (kMemoryBudget unless a caller sets another). A bigger table's records stay in the file: the
// store then reads a record's block when asked for it (decrypting it), keeping the last few
// blocks it read, and the walks in another order (StoreSource) read their records a window at a
// time, each window's blocks in chain order.
//
// Not for use by two threads at once: Record() of a store above its budget reads into buffers of
// the store's own.
class RecordStore {
 public:
  // Record bytes kept in memory. A table of this size or less is read once; a bigger one keeps
  // only its positions, so that a big table's walk needs no more memory than its order (a
  // 32-bit process has little room for a table of a gigabyte or more).
  static constexpr size_t kMemoryBudget = 128 * 1024 * 1024;
  // Record bytes a walk over a store above its budget reads at once (StoreSource): the more, the
  // fewer times a block is read (and decrypted) again for a later window.
  static constexpr size_t kWindowBytes = 32 * 1024 * 1024;

  RecordStore(const ParadoxFile& table, const TableHeader& header,
              size_t memory_budget = kMemoryBudget);
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  uint32_t Count() const { return static_cast<uint32_t>(positions_.size()); }
  size_t RecordSize() const { return record_size_; }
  // Whether the records are held in memory (the table fits in the budget).
  bool InMemory() const { return !in_file_; }
  // The bytes of a walk's window: kWindowBytes, or the budget when that is smaller.
  size_t WindowBytes() const { return window_bytes_; }
  // The record's bytes: valid while the store lives when InMemory(), else until the next call
  // of Record() (hold no two records of a store above its budget at once: copy what must stay).
  const uint8_t* Record(uint32_t ordinal) const {
    if (in_file_) return RecordFromFile(ordinal);
    return chunks_[ordinal / per_chunk_].data() + size_t{ordinal % per_chunk_} * record_size_;
  }
  uint32_t Position(uint32_t ordinal) const { return positions_[ordinal]; }
  // The number of records of block `block` and (in *first) the ordinal of its first; 0 when the
  // block is not on the chain.
  uint32_t BlockRecords(uint32_t block, uint32_t* first) const;

 private:
  // The records in chunks of kChunkBytes (whole records): a 32-bit process may lack one free
  // range of addresses for a big table's records.
  static constexpr size_t kChunkBytes = 16 * 1024 * 1024;
  // Blocks kept by a store above its budget: records of one block have ordinals side by side,
  // and a window of a walk reads them in chain order, so a few suffice.
  static constexpr size_t kCachedBlocks = 8;

  const uint8_t* RecordFromFile(uint32_t ordinal) const;

  const ParadoxFile& file_;
  size_t record_size_ = 0;
  bool in_file_ = false;
  size_t window_bytes_ = kWindowBytes;
  uint32_t per_chunk_ = 1;  // records per chunk
  std::vector<std::vector<uint8_t>> chunks_;
  std::vector<uint32_t> positions_;
  std::vector<uint32_t> block_first_;  // per block number: the ordinal of its first record
  std::vector<uint16_t> block_count_;  // per block number: its records on the chain
  // A store above its budget: the blocks read last, each through a one-block reader.
  struct CachedBlock {
    std::unique_ptr<BlockReader> reader;
    uint32_t block = 0;  // 0: none
    const uint8_t* bytes = nullptr;
    size_t records = 0;
    uint64_t used = 0;
  };
  mutable std::vector<CachedBlock> cache_;
  mutable uint64_t uses_ = 0;
};

// The ordinals of every record of `store`, ordered by `key` (ties in chain order).
std::vector<uint32_t> OrderInMemory(const RecordStore& store, const SortKey& key);

// The ordinals of the records that the entries of `index` (walked along its chain) name, by
// value: `table_key` made from a record must equal `entry_key` made from the entry; of records
// with equal values, each entry takes the first not yet taken. nullopt when an entry's values
// are held by no record left over, or an entry is missing (the index is out of date).
std::optional<std::vector<uint32_t>> MatchEntriesByValue(const RecordStore& store,
                                                         const SortKey& table_key,
                                                         const ParadoxFile& index,
                                                         const TableHeader& index_header,
                                                         const SortKey& entry_key);

// A record source over ordinals of a record store. Over a store above its budget, it reads the
// records of the next WindowBytes() of the walk at once, in chain order (each block read, and
// decrypted, once per window), into a window of its own.
class StoreSource : public RecordSource {
 public:
  StoreSource(std::shared_ptr<const RecordStore> store, std::vector<uint32_t> ordinals)
      : store_(std::move(store)), ordinals_(std::move(ordinals)) {}
  void Reset() override {
    next_ = 0;
    window_begin_ = window_end_ = 0;
  }
  const uint8_t* Next() override;
  uint32_t Position() const override {
    return next_ > 0 ? store_->Position(ordinals_[next_ - 1]) : 0;
  }

 private:
  void FillWindow();

  std::shared_ptr<const RecordStore> store_;
  std::vector<uint32_t> ordinals_;
  size_t next_ = 0;
  std::vector<uint8_t> window_;  // the records of ordinals_[window_begin_, window_end_)
  size_t window_begin_ = 0;
  size_t window_end_ = 0;
};

// A hash of `size` bytes, for tables of keys.
uint64_t HashOfBytes(const uint8_t* bytes, size_t size);

class PositionListSource : public RecordSource {
 public:
  PositionListSource(const ParadoxFile& table, const TableHeader& header,
                     std::vector<uint32_t> positions);
  void Reset() override { next_ = 0; }
  const uint8_t* Next() override;
  uint32_t Position() const override { return next_ > 0 ? positions_[next_ - 1] : 0; }

 private:
  RecordFetcher fetcher_;
  std::vector<uint32_t> positions_;
  size_t next_ = 0;
};

}  // namespace corvell::engine
