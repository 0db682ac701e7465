/*
 * Turns values in the engine's forms into texts that read the same in every locale, always
 * appending to the caller's string. Dates and timestamps share AppendDate, which splits a day
 * number through DateOfDayNumber; times and timestamps share AppendTime, which the public
 * functions call only after checking the range. The BCD decoder reads a digit count, a
 * sign-and-places byte, then one digit per nibble. Hex and Base64 grow the string once and fill it
 * through a pointer; the only state is their constant tables.
 */
#include "writers/portable_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "export/calendar.h"

namespace corvell {
namespace {

// 64 digits fill the 32 bytes behind the count and sign bytes, two per byte: 2 + 32 =
// kPortableBcdSize.
constexpr size_t kBcdMaxDigits = 64;

// `value` (0 <= value) with at least `width` digits, zeros in front.
void AppendDigits(uint64_t value, int width, std::string& out) {
  // Room for the 20 digits of the largest 64-bit value.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof(digits), value);
  // Zeros for the digits that are missing from the width: 7 with width 2 gives one '0', then "7".
  for (int i = static_cast<int>(result.ptr - digits); i < width; ++i) out += '0';
  out.append(digits, result.ptr);
}

void AppendDate(int64_t day_number, std::string& out) {
  const CivilDate date = DateOfDayNumber(day_number);
  // Year 0 gets no sign ("0000"); a negative year is written as its magnitude behind '-', so -1
  // gives "-0001".
  if (date.year < 0) {
    out += '-';
  } else if (date.year > 9999) {
    out += '+';
  }
  AppendDigits(static_cast<uint64_t>(date.year < 0 ? -date.year : date.year), 4, out);
  out += '-';
  AppendDigits(static_cast<uint64_t>(date.month), 2, out);
  out += '-';
  AppendDigits(static_cast<uint64_t>(date.day), 2, out);
}

// milliseconds: 0..86,399,999.
void AppendTime(int64_t milliseconds, std::string& out) {
  const int64_t seconds = milliseconds / 1000;
  AppendDigits(static_cast<uint64_t>(seconds / 3600), 2, out);
  out += ':';
  AppendDigits(static_cast<uint64_t>(seconds / 60 % 60), 2, out);
  out += ':';
  AppendDigits(static_cast<uint64_t>(seconds % 60), 2, out);
  // 45,296,789 ms: 45,296 s give 12:34:56, and the remaining 789 ms add ".789".
  if (milliseconds % 1000 != 0) {
    out += '.';
    AppendDigits(static_cast<uint64_t>(milliseconds % 1000), 3, out);
  }
}

}  // namespace

void AppendPortableDate(int32_t day_number, std::string& out) { AppendDate(day_number, out); }

bool AppendPortableTime(int32_t milliseconds, std::string& out) {
  if (milliseconds < 0 || milliseconds >= kMillisecondsPerDay) return false;
  AppendTime(milliseconds, out);
  return true;
}

bool AppendPortableTimestamp(double milliseconds, std::string& out) {
  if (!std::isfinite(milliseconds)) return false;
  // Rounding comes before the day split, so 86,399,999.6 becomes midnight of the next day rather
  // than a second with 1000 ms.
  const double rounded = std::round(milliseconds);
  const double day = std::floor(rounded / static_cast<double>(kMillisecondsPerDay));
  // Checked as a double, before any integer cast, so the cast below cannot overflow.
  if (day < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
      day > static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return false;
  }
  // A whole number of at most about 1.9e17 in magnitude: exact as a 64-bit integer.
  const auto total = static_cast<int64_t>(rounded);
  // Integer division truncates toward zero: -1 ms gives day 0 and -1, which the correction turns
  // into day -1 at 23:59:59.999.
  int64_t day_number = total / kMillisecondsPerDay;
  int64_t of_day = total % kMillisecondsPerDay;
  if (of_day < 0) {
    of_day += kMillisecondsPerDay;
    --day_number;
  }
  AppendDate(day_number, out);
  out += ' ';
  AppendTime(of_day, out);
  return true;
}

void AppendPortableDouble(double value, std::string& out) {
  // Handled before to_chars, so that every NaN, whatever its sign bit, gives the same text.
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // 32 characters hold the longest shortest form, such as "-1.7976931348623157e+308".
  char text[32];
  const auto result = std::to_chars(text, text + sizeof(text), value);
  out.append(text, result.ptr);
}

bool AppendPortableBcd(std::span<const uint8_t, kPortableBcdSize> bcd, std::string& out) {
  const size_t digit_count = bcd[0];
  if (digit_count == 0 || digit_count > kBcdMaxDigits) return false;
  // The high bit is the sign and the low six bits count the places, so there are at most 63
  // places.
  const bool negative = (bcd[1] & 0x80) != 0;
  const size_t places = bcd[1] & 0x3F;

  // The digits, with enough zeros in front that at least one lies before the decimal point.
  char digits[2 * kBcdMaxDigits + 1];
  // 2 places with the one digit 1: pad 2 gives "001", one integer digit, and the text "0.01".
  const size_t pad = places >= digit_count ? places - digit_count + 1 : 0;
  size_t length = 0;
  for (size_t i = 0; i < pad; ++i) digits[length++] = '0';
  bool junk = false;
  bool nonzero = false;
  for (size_t i = 0; i < digit_count; ++i) {
    const uint8_t byte = bcd[2 + i / 2];
    const uint8_t nibble = (i % 2 == 0) ? static_cast<uint8_t>(byte >> 4) : (byte & 0x0F);
    // Once a nibble above 9 is met, it and every later digit count as '0'.
    if (nibble > 9) junk = true;
    const char digit = junk ? '0' : static_cast<char>('0' + nibble);
    nonzero |= digit != '0';
    digits[length++] = digit;
  }
  const size_t integer_digits = length - places;
  size_t first = 0;
  while (first + 1 < integer_digits && digits[first] == '0') ++first;

  // A negative zero such as "-0.00" is written without its sign.
  if (negative && nonzero) out += '-';
  out.append(digits + first, integer_digits - first);
  if (places > 0) {
    out += '.';
    out.append(digits + integer_digits, places);
  }
  return true;
}

void AppendHex(std::span<const uint8_t> bytes, std::string& out) {
  // The two digits of every byte value, side by side: one copy of two characters per byte.
  static constexpr std::array<char, 512> kPairs = [] {
    constexpr char kDigits[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (size_t b = 0; b < 256; ++b) {
      pairs[2 * b] = kDigits[b >> 4];
      pairs[2 * b + 1] = kDigits[b & 0x0F];
    }
    return pairs;
  }();
  const size_t start = out.size();
  // Sized once for two characters per byte, then filled through `p`.
  out.resize(start + 2 * bytes.size());
  char* p = out.data() + start;
  for (const uint8_t b : bytes) {
    std::memcpy(p, &kPairs[2 * size_t{b}], 2);
    p += 2;
  }
}

void AppendBase64(std::span<const uint8_t> bytes, std::string& out) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t start = out.size();
  // Four characters for each started group of three bytes: 4 bytes give 8.
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* p = out.data() + start;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group =
        (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    *p++ = kAlphabet[group >> 18];
    *p++ = kAlphabet[(group >> 12) & 0x3F];
    *p++ = kAlphabet[(group >> 6) & 0x3F];
    *p++ = kAlphabet[group & 0x3F];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // With one byte left, two characters and "==" follow; with two, three characters and one '='.
    uint32_t group = uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= uint32_t{bytes[i + 1]} << 8;
    *p++ = kAlphabet[group >> 18];
    *p++ = kAlphabet[(group >> 12) & 0x3F];
    *p++ = rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    *p++ = '=';
  }
}

}  // namespace corvell
