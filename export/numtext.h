// Number texts: the general number text of a double, the integer text and the currency text.
//
// The buffer forms write into a caller's buffer of at least kNumberTextCapacity bytes (bytes
// behind the text may be overwritten too), take the decimal separator as an argument, allocate
// nothing and return the length of the text (no NUL). The string forms use the current format
// settings. No text is longer than 22 characters.
//
// The general number text is computed as in the x87 80-bit extended format: the double is
// widened exactly, scaled by 10^(18 - E) with three tables of extended powers of ten (each
// product and quotient rounded to 64 significant bits, ties to even), rounded to an 18-digit
// window and cut to 15 digits by the 16th digit alone (half up). The arithmetic is modelled
// exactly with integers, so the texts are the same on every CPU.
//
//   GeneralNumberText(0.1)       -> "0.1"
//   GeneralNumberText(1e15)      -> "1E15"
//   GeneralNumberText(-1.5)      -> "-1.5"    (with ',' as separator: "-1,5")
//   GeneralNumberText(1.0/3)     -> "0.333333333333333"
//   IntegerText(-45)             -> "-45"
//   CurrencyText(125000)         -> "12.5"
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvell {

inline constexpr size_t kNumberTextCapacity = 32;

// 15 significant digits; throws EInvalidOp for a signalling NaN. "INF", "NAN", "0" unsigned.
size_t GeneralNumberText(double value, char decimal_separator, char* out);
std::string GeneralNumberText(double value);

size_t IntegerText(int32_t value, char* out);
std::string IntegerText(int32_t value);

// value counts ten-thousandths.
size_t CurrencyText(int64_t value, char decimal_separator, char* out);
std::string CurrencyText(int64_t value);

// A BCD value as a count of ten-thousandths: the decimal digits (each '0'..'9', most significant
// first, leading zeros allowed) read as a whole number in the extended working format, negated
// when negative, scaled by 10^(4 - decimal_places) with the power-of-ten tables and rounded to
// the nearest integer, ties to even. All digits zero give 0. nullopt when the result does not fit
// into 64 bits.
//
// The whole number is accumulated digit by digit as value = value * 10 + digit, the product and
// the sum each rounded to 64 significant bits, ties to even (exact up to 19 digits). nullopt also
// for an empty digit string, a character that is not a digit, or decimal_places outside 0..63.
std::optional<int64_t> BcdToCurrency(std::string_view digits, bool negative, int decimal_places);

namespace numtext_internal {
// The general number text computed by the exact integer model of every step alone, without the
// fast scaling that GeneralNumberText tries first. For tests and benchmarks.
size_t GeneralNumberTextExact(double value, char decimal_separator, char* out);
// The extended value significand * 2^(exponent - 63) (bit 63 of significand set) scaled by 10^n
// with the power-of-ten tables, each product or quotient rounded to 64 bits; |n| < 5120.
void ScaleExtendedByPowerOfTen(uint64_t* significand, int32_t* exponent, int n);
}  // namespace numtext_internal

}  // namespace corvell
