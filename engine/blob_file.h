// Blob values: the descriptor at the end of a blob field, and the .MB file.
//
// A blob field of width s: [0, s-10) leader (a copy of the value's first bytes),
// s-10 u32 location (0: the whole value is in the leader; else the MB block offset with the
// low byte replaced by a slot: 0xFF a single-blob block, 0x00-0x3F a slot of a suballocated
// block), s-6 u32 length (0: blank), s-2 u16 modification number. All little-endian.
//
// The MB file is a sequence of blocks of 4096-byte units; each starts with u8 type (0 header,
// 2 single blob, 3 suballocated, 4 free) and u16 units.
//   type 2: 0x03 u32 length, 0x07 u16 modification number, 0x09 the value
//   type 3: one unit; at 0x0C 64 slots of 5 bytes: u8 offset (16-byte units, 0: unused),
//           u8 length in 16-byte units, u16 modification number, u8 bytes used in the last unit
// An encrypted MB file is decrypted in 256-byte chunks, all with the same parameters.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/paradox_file.h"

namespace corvell::engine {

struct BlobDescriptor {
  std::span<const uint8_t> leader;
  uint32_t location = 0;
  uint32_t length = 0;
  uint16_t modification = 0;

  // Decodes the descriptor from the field's bytes (at least 10 of them).
  static BlobDescriptor Decode(std::span<const uint8_t> field);
};

class BlobFile {
 public:
  BlobFile(ParadoxFile file, uint32_t key);

  // Reads the value that `descriptor` places in this file into `out` (replacing its content),
  // with every check of the block and slot; a value that fails one is kErrCorruptBlob.
  // `what` names the value in messages (field and record).
  void Read(const BlobDescriptor& descriptor, std::vector<uint8_t>& out,
            const std::string& what) const;

 private:
  void ReadChunks(uint64_t offset, size_t length, std::vector<uint8_t>& out,
                  const std::string& what) const;

  ParadoxFile file_;
  uint32_t key_;
};

}  // namespace corvell::engine
