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

#include <cstdint>
#include <span>

#include "engine/table_header.h"

namespace corvell::engine {

inline constexpr size_t kBcdRawSize = 34;
inline constexpr uint8_t kBcdDigitCount = 32;

enum class RawResult { kValue, kBlank, kInvalid };

// Decodes a non-blob field into `dest` (at most dest.size() bytes, *delivered set). A blank
// field delivers nothing, except a bytes field, which always delivers its bytes.
RawResult ReadRawValue(const FieldDescriptor& field, const uint8_t* bytes, std::span<uint8_t> dest,
                       size_t* delivered);

// Data-order decoders (exposed for index keys and tests). Each returns false for blank.
bool DecodeDataInt16(const uint8_t* p, int16_t* out);
bool DecodeDataInt32(const uint8_t* p, int32_t* out);
bool DecodeDataDouble(const uint8_t* p, double* out);

}  // namespace corvell::engine
