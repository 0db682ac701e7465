// Raw field values: from the record's bytes to the engine's byte form.
//
// Numbers in records are in "data order": big-endian with the sign bit flipped, all zero bytes
// meaning blank. Negative doubles are stored with every bit inverted. The engine's forms:
//   string     the characters up to the first NUL, then a zero byte (no conversion)
//   int16/32   little-endian two's complement (short, long, autoincrement, date, time)
//   Boolean    16-bit little-endian 0 or 1
//   double     little-endian IEEE (number, money, timestamp)
//   BCD        34 bytes: digit count 32, sign (bit 7 set: negative) + decimal places, then the
//              32 stored digits packed two per byte (high nibble first) and 16 zero bytes;
//              digits are kept as stored, also a nibble above 9
//   bytes      as stored
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "engine/table_header.h"

namespace corvell::engine {

inline constexpr size_t kBcdRawSize = 34;
inline constexpr uint8_t kBcdDigitCount = 32;

enum class RawResult { kValue, kBlank, kInvalid };

namespace field_value_internal {

// Every kind but alpha and bytes. Those two are read inline below: they make up most records,
// and a walk that reads every field pays for each call.
RawResult ReadOtherValue(const FieldDescriptor& field, const uint8_t* bytes,
                         std::span<uint8_t> dest, size_t* delivered);

// Thirty-two bytes at a time, stopping at the first group that holds a nonzero byte: a bytes
// field is blank only when all of it is zero, and most values are not.
inline bool AllZero(const uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    // Four separate loads: a copy into one array would go through the stack.
    uint64_t a, b, c, d;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, p + i + 8, 8);
    std::memcpy(&c, p + i + 16, 8);
    std::memcpy(&d, p + i + 24, 8);
    if ((a | b | c | d) != 0) return false;
  }
  uint64_t any = 0;
  for (; i < n; ++i) any |= p[i];
  return any == 0;
}

}  // namespace field_value_internal

// Decodes a non-blob field into `dest` (at most dest.size() bytes, *delivered set). A blank
// field delivers nothing, except a bytes field, which always delivers its bytes.
inline RawResult ReadRawValue(const FieldDescriptor& field, const uint8_t* bytes,
                              std::span<uint8_t> dest, size_t* delivered) {
  if (field.type == FieldType::kAlpha) {
    *delivered = 0;
    if (bytes[0] == 0) return RawResult::kBlank;
    const void* nul = std::memchr(bytes, 0, field.width);
    const size_t length =
        nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes) : field.width;
    const size_t n = std::min(length, dest.size());
    if (n > 0) std::memcpy(dest.data(), bytes, n);
    if (n < dest.size()) {
      dest[n] = 0;
      *delivered = n + 1;
    } else {
      *delivered = n;
    }
    return RawResult::kValue;
  }
  if (field.type == FieldType::kBytes) {
    // Copy first (the library copy streams best from memory), then test the copy, which is
    // in the cache by now.
    using field_value_internal::AllZero;
    const size_t n = std::min<size_t>(field.width, dest.size());
    if (n > 0) std::memcpy(dest.data(), bytes, n);
    *delivered = n;
    const bool blank = AllZero(dest.data(), n) && AllZero(bytes + n, field.width - n);
    return blank ? RawResult::kBlank : RawResult::kValue;
  }
  return field_value_internal::ReadOtherValue(field, bytes, dest, delivered);
}

// Data-order decoders (exposed for index keys and tests). Each returns false for blank.
bool DecodeDataInt16(const uint8_t* p, int16_t* out);
bool DecodeDataInt32(const uint8_t* p, int32_t* out);
bool DecodeDataDouble(const uint8_t* p, double* out);

}  // namespace corvell::engine
