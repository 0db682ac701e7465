#include "engine/data_block.h"

#include <algorithm>
#include <string>

#include "base/bytes.h"
#include "engine/crypto.h"
#include "engine/engine_errors.h"

namespace corvell::engine {
namespace {

std::string BlockText(uint32_t number) { return "Block " + std::to_string(number) + ": "; }

}  // namespace

DataBlockHeader DataBlockHeader::Decode(std::span<const uint8_t> block) {
  DataBlockHeader h;
  h.next = ReadU16LE(block.data());
  h.previous = ReadU16LE(block.data() + 2);
  h.last_record_offset = ReadS16LE(block.data() + 4);
  return h;
}

BlockReader::BlockReader(const ParadoxFile& file, const TableHeader& header, size_t window_bytes)
    : file_(file), header_(header) {
  const size_t bytes = std::min(window_bytes, kReadWindowBytes);
  capacity_blocks_ = static_cast<uint32_t>(std::max<size_t>(1, bytes / header.block_size));
}

std::span<const uint8_t> BlockReader::Block(uint16_t number) {
  if (number < 1 || number > header_.blocks_in_file) {
    file_.Fail(kErrCorruptBlock, BlockText(number) + "the block number lies outside the " +
                                     std::to_string(header_.blocks_in_file) +
                                     " blocks of the file");
  }
  const size_t block_size = header_.block_size;
  if (window_first_ == 0 || number < window_first_ || number >= window_first_ + window_blocks_) {
    const uint32_t blocks =
        std::min<uint32_t>(capacity_blocks_, header_.blocks_in_file - number + 1u);
    const uint64_t offset = header_.header_size + uint64_t{number - 1u} * block_size;
    window_first_ = 0;
    window_valid_ = 0;
    if (window_.size() < blocks * block_size) window_.resize(blocks * block_size);
    view_ = window_.data();
    window_valid_ = file_.ReadUpTo(offset, std::span<uint8_t>(window_.data(), blocks * block_size));
    window_blocks_ = static_cast<uint32_t>((window_valid_ + block_size - 1) / block_size);
    if (window_blocks_ == 0) {
      file_.Fail(kErrCorruptBlock, BlockText(number) +
                                       "the block lies beyond the end of the file (" +
                                       std::to_string(file_.Size()) + " bytes)");
    }
    window_first_ = number;
    if (header_.key != 0) {
      for (uint32_t i = 0; i < window_blocks_; ++i) {
        const size_t begin = i * block_size;
        const size_t length = std::min(block_size, window_valid_ - begin);
        DecryptTableBlock(std::span<uint8_t>(window_.data() + begin, length), header_.key,
                          window_first_ + i);
      }
    }
  }
  const size_t begin = (number - window_first_) * block_size;
  const size_t length = std::min(block_size, window_valid_ - begin);
  if (length < kDataBlockHeaderSize) {
    file_.Fail(kErrCorruptBlock, BlockText(number) + "the file ends inside the block header");
  }
  return std::span<const uint8_t>(view_ + begin, length);
}

void BlockReader::Prefetch(uint16_t number) const {
  if (window_first_ == 0 || number < window_first_ || number >= window_first_ + window_blocks_) {
    return;
  }
  const size_t begin = (number - window_first_) * header_.block_size;
  const size_t end = std::min<size_t>(begin + header_.block_size, window_valid_);
  constexpr size_t kCacheLine = 64;
  for (size_t offset = begin; offset < end; offset += kCacheLine) {
    __builtin_prefetch(view_ + offset);
  }
}

size_t BlockReader::RecordsIn(uint16_t number, std::span<const uint8_t> present,
                              DataBlockHeader* header) const {
  *header = DataBlockHeader::Decode(present);
  const int record_size = header_.record_size;
  const int last = header->last_record_offset;
  if (last < 0) {
    if (last != -record_size) {
      file_.Fail(kErrCorruptBlock, BlockText(number) + "last record offset " +
                                       std::to_string(last) + " is not valid");
    }
    return 0;
  }
  if (last % record_size != 0 ||
      static_cast<size_t>(last) + static_cast<size_t>(record_size) + kDataBlockHeaderSize >
          header_.block_size) {
    file_.Fail(kErrCorruptBlock, BlockText(number) + "last record offset " + std::to_string(last) +
                                     " does not fit records of " + std::to_string(record_size) +
                                     " bytes in a block of " + std::to_string(header_.block_size));
  }
  const size_t needed =
      kDataBlockHeaderSize + static_cast<size_t>(last) + static_cast<size_t>(record_size);
  if (present.size() < needed) {
    file_.Fail(kErrCorruptBlock, BlockText(number) + "the file ends inside the block's records");
  }
  return static_cast<size_t>(last / record_size) + 1;
}

ChainWalker::ChainWalker(BlockReader& reader, const TableHeader& header)
    : reader_(reader), header_(header), visited_(size_t{header.blocks_in_file} + 1, false) {}

void ChainWalker::Reset() {
  std::fill(visited_.begin(), visited_.end(), false);
  block_bytes_ = {};
  block_ = 0;
  next_ = 0;
  index_ = 0;
  count_ = 0;
  blocks_seen_ = 0;
  records_seen_ = 0;
  started_ = false;
  done_ = false;
}

void ChainWalker::EnterBlock(uint16_t number) {
  const ParadoxFile& file = reader_.File();
  if (number > header_.blocks_in_file) {
    file.Fail(kErrCorruptBlock, BlockText(block_) + "the next block " + std::to_string(number) +
                                    " lies outside the " + std::to_string(header_.blocks_in_file) +
                                    " blocks of the file");
  }
  if (visited_[number]) {
    file.Fail(kErrCorruptBlock,
              BlockText(block_) + "the block chain loops back to block " + std::to_string(number));
  }
  if (blocks_seen_ >= header_.blocks_in_use) {
    file.Fail(kErrCorruptBlock, BlockText(number) + "the block chain is longer than the " +
                                    std::to_string(header_.blocks_in_use) +
                                    " blocks in use of the header");
  }
  visited_[number] = true;
  ++blocks_seen_;
  std::span<const uint8_t> bytes = reader_.Block(number);
  DataBlockHeader block_header;
  const size_t count = reader_.RecordsIn(number, bytes, &block_header);
  if (block_header.previous != block_) {
    file.Fail(kErrCorruptBlock, BlockText(number) + "the back-link names block " +
                                    std::to_string(block_header.previous) + " instead of " +
                                    std::to_string(block_));
  }
  if (records_seen_ + count > header_.record_count) {
    file.Fail(kErrCorruptBlock, BlockText(number) + "the blocks hold more records than the " +
                                    std::to_string(header_.record_count) + " of the header");
  }
  block_ = number;
  next_ = block_header.next;
  if (next_ != 0) reader_.Prefetch(next_);
  block_bytes_ = bytes;
  index_ = 0;
  count_ = count;
  records_seen_ += static_cast<uint32_t>(count);
}

void ChainWalker::CheckEnd() const {
  const ParadoxFile& file = reader_.File();
  if (block_ != header_.last_block) {
    file.Fail(kErrCorruptBlock, "The block chain ends at block " + std::to_string(block_) +
                                    ", not at the last block " +
                                    std::to_string(header_.last_block) + " of the header");
  }
  if (blocks_seen_ != header_.blocks_in_use) {
    file.Fail(kErrCorruptBlock, "The block chain has " + std::to_string(blocks_seen_) +
                                    " blocks, the header says " +
                                    std::to_string(header_.blocks_in_use));
  }
  if (records_seen_ != header_.record_count) {
    file.Fail(kErrCorruptBlock, "The blocks hold " + std::to_string(records_seen_) +
                                    " records, the header says " +
                                    std::to_string(header_.record_count));
  }
}

const uint8_t* ChainWalker::Next() {
  if (done_) return nullptr;
  while (index_ >= count_) {
    const uint16_t number = started_ ? next_ : header_.first_block;
    if (number == 0) {
      done_ = true;
      CheckEnd();
      return nullptr;
    }
    started_ = true;
    EnterBlock(number);
  }
  return block_bytes_.data() + kDataBlockHeaderSize + (index_++) * header_.record_size;
}

}  // namespace corvell::engine
