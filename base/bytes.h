// Fixed-width integer loads from file bytes, one way, in one place.
//
// The *LE and *BE loads read from a raw pointer and do no bounds checks: callers check the
// length first (usually through ByteReader, which does). memcpy compiles to a plain load.
// Paradox stores header fields little-endian and field values in "data order" (big-endian with
// the sign bit flipped); the data-order decoders live with the field decoders in the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace corvell {

inline uint16_t ReadU16LE(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t ReadU32LE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t ReadU64LE(const uint8_t* p) {
  return static_cast<uint64_t>(ReadU32LE(p)) | (static_cast<uint64_t>(ReadU32LE(p + 4)) << 32);
}
inline int16_t ReadS16LE(const uint8_t* p) { return static_cast<int16_t>(ReadU16LE(p)); }
inline int32_t ReadS32LE(const uint8_t* p) { return static_cast<int32_t>(ReadU32LE(p)); }

inline uint16_t ReadU16BE(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t ReadU32BE(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline uint64_t ReadU64BE(const uint8_t* p) {
  return (static_cast<uint64_t>(ReadU32BE(p)) << 32) | static_cast<uint64_t>(ReadU32BE(p + 4));
}

inline void WriteU16LE(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void WriteU32LE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void WriteU64LE(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline double DoubleFromBits(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline uint64_t BitsFromDouble(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// A bounds-checked view over bytes. Every accessor checks that the bytes it reads lie inside the
// view and reports false (or an empty span) otherwise; it never reads past the end.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t size() const { return bytes_.size(); }
  bool Has(size_t offset, size_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  bool U8(size_t offset, uint8_t* out) const {
    if (!Has(offset, 1)) return false;
    *out = bytes_[offset];
    return true;
  }
  bool U16LE(size_t offset, uint16_t* out) const {
    if (!Has(offset, 2)) return false;
    *out = ReadU16LE(bytes_.data() + offset);
    return true;
  }
  bool U32LE(size_t offset, uint32_t* out) const {
    if (!Has(offset, 4)) return false;
    *out = ReadU32LE(bytes_.data() + offset);
    return true;
  }
  // The bytes [offset, offset + length), or an empty span when they are not all inside.
  std::span<const uint8_t> Sub(size_t offset, size_t length) const {
    if (!Has(offset, length)) return {};
    return bytes_.subspan(offset, length);
  }

 private:
  std::span<const uint8_t> bytes_;
};

}  // namespace corvell
