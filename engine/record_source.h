// Record sources: what drives a cursor's order.
//
//   TableOrderSource   the table's own block chain: primary-key order for a keyed table, the
//                      stored order for an unkeyed one
//   IndexOrderSource   a secondary index: the X file's chain gives the order; each X record
//                      names its data record by the primary-key bytes and a hint block
//
// X record of a keyed table with k key fields and an index on m fields:
//   the m indexed fields | the k primary-key fields | Blk Num (short, data order): the table
//   block that held the record when the entry was written
// The hint is tried first (only when the block is on the table's chain). The first stale hint
// makes one pass over the table that maps every primary key to its record; from then on each
// entry is found through that map, so a walk stays near-linear whatever the hints say.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/data_block.h"
#include "engine/paradox_file.h"
#include "engine/table_header.h"

namespace corvell::engine {

class PrimaryKeyLocator;
class RecordFetcher;

class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // Back to before the first record.
  virtual void Reset() = 0;
  // The next record's bytes (the table's record size, valid until the next call), or nullptr
  // at the end.
  virtual const uint8_t* Next() = 0;
  // The position (index_order.h) of the record that Next() returned last.
  virtual uint32_t Position() const = 0;
  // The index entry that named that record (valid until the next call), or nullptr when the
  // order does not come from an index file's entries.
  virtual const uint8_t* Entry() const { return nullptr; }
  // Whether the source walks the table's own chain, which gives each record once and checks
  // their count at its end (ChainWalker).
  virtual bool WalksChain() const { return false; }
};

class TableOrderSource : public RecordSource {
 public:
  TableOrderSource(const ParadoxFile& table, const TableHeader& header);
  void Reset() override { walker_.Reset(); }
  const uint8_t* Next() override { return walker_.Next(); }
  uint32_t Position() const override {
    return (uint32_t{walker_.CurrentBlock()} << 16) | static_cast<uint32_t>(walker_.CurrentSlot());
  }
  bool WalksChain() const override { return true; }

 private:
  BlockReader reader_;
  ChainWalker walker_;
};

// The secondary index `index_file` with header `index_header`, of the keyed table `table`.
// `indexed_fields` is m, the number of indexed fields.
class IndexOrderSource : public RecordSource {
 public:
  IndexOrderSource(const ParadoxFile& table, const TableHeader& table_header,
                   std::unique_ptr<ParadoxFile> index_file, TableHeader index_header,
                   size_t indexed_fields);
  ~IndexOrderSource() override;
  void Reset() override;
  const uint8_t* Next() override;
  uint32_t Position() const override { return position_; }
  const uint8_t* Entry() const override { return entry_bytes_; }

 private:
  const uint8_t* Lookup(const uint8_t* key, uint16_t hint);
  void CollectChainBlocks();

  const ParadoxFile& table_;
  const TableHeader& table_header_;
  std::unique_ptr<ParadoxFile> index_file_;
  TableHeader index_header_;
  size_t key_offset_ = 0;  // of the primary-key bytes in the X record
  size_t key_width_ = 0;
  size_t hint_offset_ = 0;
  BlockReader index_reader_;
  ChainWalker index_walker_;
  BlockReader lookup_reader_;
  BlockReader scan_reader_;
  ChainWalker scan_walker_;
  std::unique_ptr<PrimaryKeyLocator> locator_;  // made on the first stale hint
  std::unique_ptr<RecordFetcher> fetcher_;
  std::vector<bool> on_chain_;
  bool chain_known_ = false;
  uint32_t entry_ = 0;
  const uint8_t* entry_bytes_ = nullptr;
  uint32_t position_ = 0;
};

}  // namespace corvell::engine
