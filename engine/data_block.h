// Data blocks of a table or X file, and the walk along their chain.
//
// Block n (from 1) starts at headerSize + (n - 1) * blockSize. Block header (little-endian):
//   0x00 u16 next block on the chain (0: last)
//   0x02 u16 previous block on the chain (0: first)
//   0x04 s16 offset of the last record from 0x06; -recordSize when the block is empty
//   0x06     the records, contiguous; bytes after the last record are stale, never read
// The last block of a file may be cut short as long as its records are all present.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/paradox_file.h"
#include "engine/table_header.h"

namespace corvell::engine {

inline constexpr size_t kDataBlockHeaderSize = 6;

struct DataBlockHeader {
  uint16_t next = 0;
  uint16_t previous = 0;
  int16_t last_record_offset = 0;

  static DataBlockHeader Decode(std::span<const uint8_t> block);
};

// Reads blocks through a window of consecutive blocks: one pread fills a buffer, which is then
// decrypted when the file has a key. The file is never mapped: a file that another program
// shortens while we read it gives a short read and a clear error, not a fault. A span handed out
// stays valid until the next call of Block().
class BlockReader {
 public:
  static constexpr size_t kReadWindowBytes = 1024 * 1024;  // largest buffer when reading
  static constexpr size_t kLookupWindowBytes = 1;          // one block: reads by position

  BlockReader(const ParadoxFile& file, const TableHeader& header, size_t window_bytes);
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // The bytes of block `number` that the file holds (at least the block header); fails when
  // the number is outside 1 ... blocksInFile or the block is not in the file.
  std::span<const uint8_t> Block(uint16_t number);

  // Validates block `number` and gives its header and record count; `present` is the block's
  // span. Fails on an offset that is not a whole number of records or records not in the file.
  size_t RecordsIn(uint16_t number, std::span<const uint8_t> present,
                   DataBlockHeader* header) const;

  const ParadoxFile& File() const { return file_; }

  // Asks the processor to start loading block `number` when the window holds it already.
  void Prefetch(uint16_t number) const;

 private:
  const ParadoxFile& file_;
  const TableHeader& header_;
  std::vector<uint8_t> window_;
  const uint8_t* view_ = nullptr;  // the window's first byte
  uint32_t window_first_ = 0;      // first block in the window, 0 when empty
  uint32_t window_blocks_ = 0;     // blocks (whole or partial) in the window
  size_t window_valid_ = 0;        // bytes read into the window
  uint32_t capacity_blocks_ = 1;
};

// Walks the chain of a file from its first block, record by record, checking the chain as it
// goes: block numbers in range, no block met twice, back-links, at most blocksInUse blocks and
// recordCount records, and at the end lastBlock, blocksInUse and recordCount all met exactly.
class ChainWalker {
 public:
  ChainWalker(BlockReader& reader, const TableHeader& header);

  void Reset();
  // The next record's bytes (recordSize of them, valid until the next call), or nullptr at the
  // end of the chain.
  const uint8_t* Next();
  // The block of the record that Next() returned last.
  uint16_t CurrentBlock() const { return block_; }
  // Its slot in that block, from 0.
  size_t CurrentSlot() const { return index_ - 1; }

 private:
  void EnterBlock(uint16_t number);
  void CheckEnd() const;

  BlockReader& reader_;
  const TableHeader& header_;
  std::vector<bool> visited_;
  std::span<const uint8_t> block_bytes_;
  uint16_t block_ = 0;
  uint16_t next_ = 0;
  size_t index_ = 0;
  size_t count_ = 0;
  uint32_t blocks_seen_ = 0;
  uint32_t records_seen_ = 0;
  bool started_ = false;
  bool done_ = false;
};

}  // namespace corvell::engine
