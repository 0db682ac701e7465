#include "engine/field_value.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"

namespace corvell::engine {
namespace {

constexpr uint8_t kLogicalFalse = 0x80;
constexpr uint8_t kLogicalTrue = 0x81;
constexpr uint8_t kBcdPositive = 0x80;
constexpr uint8_t kBcdPlacesMask = 0x3F;
constexpr size_t kBcdStoredDigitBytes = 16;

size_t Deliver(std::span<uint8_t> dest, const uint8_t* value, size_t length) {
  const size_t n = std::min(length, dest.size());
  if (n > 0) std::memcpy(dest.data(), value, n);
  return n;
}

}  // namespace

bool DecodeDataInt16(const uint8_t* p, int16_t* out) {
  const uint16_t u = ReadU16BE(p);
  if (u == 0) return false;
  *out = static_cast<int16_t>(u ^ 0x8000u);
  return true;
}

bool DecodeDataInt32(const uint8_t* p, int32_t* out) {
  const uint32_t u = ReadU32BE(p);
  if (u == 0) return false;
  *out = static_cast<int32_t>(u ^ 0x80000000u);
  return true;
}

bool DecodeDataDouble(const uint8_t* p, double* out) {
  uint64_t u = ReadU64BE(p);
  if (u == 0) return false;
  if (u & 0x8000000000000000ull) {
    u &= ~0x8000000000000000ull;
  } else {
    u = ~u;
  }
  *out = DoubleFromBits(u);
  return true;
}

namespace field_value_internal {

RawResult ReadOtherValue(const FieldDescriptor& field, const uint8_t* bytes,
                         std::span<uint8_t> dest, size_t* delivered) {
  *delivered = 0;
  uint8_t value[kBcdRawSize];
  switch (field.type) {
    case FieldType::kShort: {
      int16_t v = 0;
      if (!DecodeDataInt16(bytes, &v)) return RawResult::kBlank;
      WriteU16LE(value, static_cast<uint16_t>(v));
      *delivered = Deliver(dest, value, 2);
      return RawResult::kValue;
    }
    case FieldType::kLong:
    case FieldType::kAutoInc:
    case FieldType::kDate:
    case FieldType::kTime: {
      int32_t v = 0;
      if (!DecodeDataInt32(bytes, &v)) return RawResult::kBlank;
      WriteU32LE(value, static_cast<uint32_t>(v));
      *delivered = Deliver(dest, value, 4);
      return RawResult::kValue;
    }
    case FieldType::kMoney:
    case FieldType::kNumber:
    case FieldType::kTimestamp: {
      double v = 0;
      if (!DecodeDataDouble(bytes, &v)) return RawResult::kBlank;
      WriteU64LE(value, BitsFromDouble(v));
      *delivered = Deliver(dest, value, 8);
      return RawResult::kValue;
    }
    case FieldType::kLogical: {
      if (bytes[0] == 0) return RawResult::kBlank;
      if (bytes[0] != kLogicalFalse && bytes[0] != kLogicalTrue) return RawResult::kInvalid;
      WriteU16LE(value, bytes[0] == kLogicalTrue ? 1 : 0);
      *delivered = Deliver(dest, value, 2);
      return RawResult::kValue;
    }
    case FieldType::kBcd: {
      if (AllZero(bytes, kBcdWidth)) return RawResult::kBlank;
      const bool negative = (bytes[0] & kBcdPositive) == 0;
      std::memset(value, 0, sizeof value);
      value[0] = kBcdDigitCount;
      value[1] = static_cast<uint8_t>((negative ? 0x80 : 0x00) | (bytes[0] & kBcdPlacesMask));
      for (size_t i = 0; i < kBcdStoredDigitBytes; ++i) {
        value[2 + i] = negative ? static_cast<uint8_t>(~bytes[1 + i]) : bytes[1 + i];
      }
      *delivered = Deliver(dest, value, kBcdRawSize);
      return RawResult::kValue;
    }
    default:
      return RawResult::kInvalid;  // blobs are read through the blob path
  }
}

}  // namespace field_value_internal

}  // namespace corvell::engine
