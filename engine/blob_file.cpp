#include "engine/blob_file.h"

#include <utility>

#include "base/bytes.h"
#include "engine/crypto.h"
#include "engine/engine_errors.h"

namespace corvell::engine {
namespace {

constexpr uint32_t kMbUnit = 4096;
constexpr uint8_t kSingleBlobBlock = 2;
constexpr uint8_t kSuballocatedBlock = 3;
constexpr uint32_t kSingleBlobSlot = 0xFF;
constexpr uint32_t kLastSlot = 0x3F;
constexpr size_t kSingleBlobHeader = 9;
constexpr size_t kSlotTable = 0x0C;
constexpr size_t kSlotSize = 5;
constexpr size_t kFirstDataOffset = 0x150;
constexpr size_t kSubUnit = 16;

size_t RoundUpToChunk(size_t n) {
  return (n + kCryptChunkSize - 1) / kCryptChunkSize * kCryptChunkSize;
}

}  // namespace

BlobDescriptor BlobDescriptor::Decode(std::span<const uint8_t> field) {
  BlobDescriptor d;
  const size_t s = field.size();
  d.leader = field.subspan(0, s - 10);
  d.location = ReadU32LE(field.data() + s - 10);
  d.length = ReadU32LE(field.data() + s - 6);
  d.modification = ReadU16LE(field.data() + s - 2);
  return d;
}

BlobFile::BlobFile(ParadoxFile file, uint32_t key) : file_(std::move(file)), key_(key) {}

void BlobFile::ReadChunks(uint64_t offset, size_t length, std::vector<uint8_t>& out,
                          const std::string& what) const {
  // Reads whole 256-byte chunks from a chunk boundary so that an encrypted file decrypts.
  const size_t rounded = key_ != 0 ? RoundUpToChunk(length) : length;
  out.resize(rounded);
  file_.ReadExact(offset, out, kErrCorruptBlob, what);
  if (key_ != 0) DecryptBlobBytes(out, key_);
}

void BlobFile::Read(const BlobDescriptor& d, std::vector<uint8_t>& out,
                    const std::string& what) const {
  const uint64_t block_offset = d.location & 0xFFFFFF00u;
  const uint32_t slot = d.location & 0xFFu;
  auto corrupt = [&](const std::string& why) { file_.Fail(kErrCorruptBlob, what + ": " + why); };

  if (block_offset < kMbUnit || block_offset % kMbUnit != 0) {
    corrupt("the BLOB location " + std::to_string(block_offset) + " is not a block of the file");
  }
  if (block_offset + kMbUnit > file_.Size()) {
    corrupt("the BLOB block at " + std::to_string(block_offset) +
            " lies beyond the end of the file");
  }
  std::vector<uint8_t> head;
  ReadChunks(block_offset, kCryptChunkSize, head, what);
  const uint8_t type = head[0];
  const uint32_t units = ReadU16LE(head.data() + 1);
  if (units == 0 || block_offset + uint64_t{units} * kMbUnit > file_.Size()) {
    corrupt("the BLOB block at " + std::to_string(block_offset) + " of " + std::to_string(units) +
            " units does not fit in the file");
  }

  if (type == kSingleBlobBlock && slot == kSingleBlobSlot) {
    const uint32_t stored = ReadU32LE(head.data() + 3);
    if (stored != d.length) {
      corrupt("the BLOB block holds " + std::to_string(stored) + " bytes, the record says " +
              std::to_string(d.length));
    }
    if (kSingleBlobHeader + uint64_t{d.length} > uint64_t{units} * kMbUnit) {
      corrupt("the BLOB of " + std::to_string(d.length) + " bytes does not fit in its block");
    }
    ReadChunks(block_offset, kSingleBlobHeader + d.length, out, what);
    out.erase(out.begin(), out.begin() + kSingleBlobHeader);
    out.resize(d.length);
    return;
  }
  if (type == kSuballocatedBlock && slot <= kLastSlot) {
    std::vector<uint8_t> block;
    ReadChunks(block_offset, kMbUnit, block, what);
    const uint8_t* entry = block.data() + kSlotTable + kSlotSize * slot;
    const size_t data_offset = size_t{entry[0]} * kSubUnit;
    const size_t length_units = entry[1];
    const size_t last = entry[4];
    if (data_offset == 0 || length_units == 0 || last < 1 || last > kSubUnit) {
      corrupt("slot " + std::to_string(slot) + " of the BLOB block is not in use");
    }
    const size_t length = kSubUnit * (length_units - 1) + last;
    if (data_offset < kFirstDataOffset || data_offset + length > kMbUnit) {
      corrupt("slot " + std::to_string(slot) + " lies outside its block");
    }
    if (length != d.length) {
      corrupt("slot " + std::to_string(slot) + " holds " + std::to_string(length) +
              " bytes, the record says " + std::to_string(d.length));
    }
    out.assign(block.begin() + static_cast<std::ptrdiff_t>(data_offset),
               block.begin() + static_cast<std::ptrdiff_t>(data_offset + length));
    return;
  }
  corrupt("block type " + std::to_string(type) + " at " + std::to_string(block_offset) +
          " does not fit slot " + std::to_string(slot));
}

}  // namespace corvell::engine
