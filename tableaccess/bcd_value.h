// The engine's BCD form and its value as a count of ten-thousandths.
//
// The engine delivers a BCD value in 34 bytes:
//   byte 0      the digit count (1..64)
//   byte 1      bit 7: sign (set: negative); bits 0..5: decimal places
//   bytes 2..33 packed decimal digits, two per byte, high half first, most significant first
// Digits stop at the first half-byte above 9: it and every digit behind it count as zero (tables
// written from a double carry junk there). So digits 1 2 2 9 ... 9 8 B 0 ... read as 1229...980..0.
//
//   digit count 3, places 1, digits 1 2 5 (+) -> 125000 (12.5)
//   digit count 32, places 2, all digits 0    -> 0
//   digit count 0                             -> nullopt (no digits)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corvell {

inline constexpr size_t kBcdDataSize = 34;
inline constexpr size_t kBcdMaxDigits = 64;

// nullopt when the digit count is 0 or above 64, or the value does not fit into 64 bits.
std::optional<int64_t> BcdValue(std::span<const uint8_t, kBcdDataSize> bcd);

}  // namespace corvell
