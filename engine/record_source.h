// Record sources: what drives a cursor's order.
//
//   TableOrderSource   the table's own block chain: primary-key order for a keyed table, the
//                      stored order for an unkeyed one
// The orders of secondary indexes and those built in memory come from a record store
// (index_order.h): their entries are taken to their records before a walk starts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/data_block.h"
#include "engine/paradox_file.h"
#include "engine/table_header.h"

namespace corvell::engine {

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

}  // namespace corvell::engine
