/*
 * Tests for the functions that append dates, times, timestamps, doubles, packed decimals and bytes
 * as text. Each call is made on a string that already holds "x". The expected text is "x" plus the
 * output, which checks that the function appends rather than replaces. For refused input, the
 * string must stay "x" and the call must return false. The local Bcd helper builds the engine's
 * packed-decimal bytes so that the BCD cases can be written as digit strings.
 */
#include "writers/portable_text.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace corvell {
namespace {

// Day numbers count from day 1 = 0001-01-01 on a calendar that follows the century rule. Days
// 693654 and 693655 are 1900-02-28 and 1900-03-01, so 1900 gets no leap day. Day 0 and negative
// days reach year 0 and earlier, and both int32 extremes must still print.
TEST(PortableTextTest, Dates) {
  const struct {
    int32_t day;
    const char* text;
  } cases[] = {
      {1, "0001-01-01"},
      {36160, "0100-01-01"},
      {389270, "1066-10-14"},
      {693594, "1899-12-30"},
      {693654, "1900-02-28"},
      {693655, "1900-03-01"},  // 1900 has no 29 February
      {726111, "1989-01-09"},
      {730179, "2000-02-29"},
      {738945, "2024-02-29"},
      {3652059, "9999-12-31"},
      // Outside the years 1..9999: ISO 8601's expanded form, year 0 being 1 BC.
      {0, "0000-12-31"},
      {-365, "0000-01-01"},  // the year 0 is a leap year
      {-366, "-0001-12-31"},
      {3652060, "+10000-01-01"},
      {std::numeric_limits<int32_t>::max(), "+5879611-07-11"},
      {std::numeric_limits<int32_t>::min(), "-5879610-06-22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day);
    std::string text("x");  // appends, keeping what is there
    AppendPortableDate(c.day, text);
    EXPECT_EQ(text, std::string("x") + c.text);
  }
}

// A time is milliseconds since midnight, valid from 0 to 86399999. The fraction appears only when
// the milliseconds are nonzero, and then always with three digits: 45296010 gives ".010".
TEST(PortableTextTest, TimesAndTimestamps) {
  const struct {
    int32_t ms;
    const char* text;  // nullptr: refused
  } times[] = {
      {0, "00:00:00"},
      {3601000, "01:00:01"},
      {45296789, "12:34:56.789"},
      {45296001, "12:34:56.001"},
      {45296010, "12:34:56.010"},
      {86399999, "23:59:59.999"},
      {86400000, nullptr},
      {-1, nullptr},
  };
  for (const auto& c : times) {
    SCOPED_TRACE(c.ms);
    std::string text("x");
    EXPECT_EQ(AppendPortableTime(c.ms, text), c.text != nullptr);
    EXPECT_EQ(text, std::string("x") + (c.text != nullptr ? c.text : ""));
  }

  // Milliseconds in a day, so that day number * kDay is midnight of that day. For example, 738945
  // * kDay is 2024-02-29 00:00:00.
  constexpr double kDay = 86'400'000.0;
  const struct {
    double value;
    const char* text;
  } stamps[] = {
      {63716202001000.0, "2020-02-01 01:00:01"},
      {738945 * kDay, "2024-02-29 00:00:00"},
      {693594 * kDay + 45296789, "1899-12-30 12:34:56.789"},
      {1 * kDay, "0001-01-01 00:00:00"},
      {3652059 * kDay + 86399999, "9999-12-31 23:59:59.999"},
      {730179 * kDay + 0.4, "2000-02-29 00:00:00"},  // whole milliseconds
      {730179 * kDay + 1.5, "2000-02-29 00:00:00.002"},
      {-1.0, "0000-12-30 23:59:59.999"},
      {0.0, "0000-12-31 00:00:00"},
      {std::nan(""), nullptr},
      {std::numeric_limits<double>::infinity(), nullptr},
      {-std::numeric_limits<double>::infinity(), nullptr},
      {1e300, nullptr},
      {-1e300, nullptr},
  };
  // Timestamps round to the nearest millisecond: +0.4 adds nothing and +1.5 gives .002. The split
  // into day and time floors, so -1.0 lands on 0000-12-30 23:59:59.999, one millisecond before day
  // 0. NaN, the infinities and ±1e300 are refused.
  for (const auto& c : stamps) {
    SCOPED_TRACE(c.value);
    std::string text("x");
    EXPECT_EQ(AppendPortableTimestamp(c.value, text), c.text != nullptr);
    EXPECT_EQ(text, std::string("x") + (c.text != nullptr ? c.text : ""));
  }
}

// Doubles print in their shortest form that reads back. -0 keeps its sign, large values switch to
// exponent form such as "1e+22", and a NaN of either sign, quiet or signalling, prints "nan".
TEST(PortableTextTest, DoublesAreShortestAndReadBackExactly) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {-1.5, "-1.5"},
      {100.0, "100"},
      {1.0 / 3, "0.3333333333333333"},
      {123456789012345680.0, "123456789012345680"},
      {1e22, "1e+22"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::lowest(), "-1.7976931348623157e+308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::signaling_NaN(), "nan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text("x");
    AppendPortableDouble(c.value, text);
    EXPECT_EQ(text, std::string("x") + c.text);
  }

  // Random bit patterns read back to the same bits (strtod as a reader independent of
  // to_chars), with '.' whatever the locale.
  std::mt19937_64 random(12);
  // The fixed seed makes every run draw the same 20000 patterns. NaNs are skipped because their
  // bits print as "nan" and cannot be recovered.
  for (int i = 0; i < 20000; ++i) {
    const uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    if (std::isnan(value)) continue;
    std::string text;
    AppendPortableDouble(value, text);
    // A decimal comma would mean the output followed the locale.
    ASSERT_EQ(text.find(','), std::string::npos) << text;
    const double back = std::strtod(text.c_str(), nullptr);
    uint64_t back_bits;
    std::memcpy(&back_bits, &back, sizeof(back));
    ASSERT_EQ(back_bits, bits) << text;
  }
}

// The engine's BCD form: digit count, sign and places, then packed digits.
std::array<uint8_t, kPortableBcdSize> Bcd(bool negative, int places, const char* nibbles,
                                          uint8_t digit_count = 32) {
  // Byte 0 holds the digit count. Byte 1 holds the sign in bit 0x80 and the number of places in
  // the low bits. The packed digits start at byte 2.
  std::array<uint8_t, kPortableBcdSize> bcd{};
  bcd[0] = digit_count;
  bcd[1] = static_cast<uint8_t>((negative ? 0x80 : 0) | places);
  // `nibbles` are the last digits of the 32 (hex digits, so that junk can be written).
  const size_t n = std::strlen(nibbles);
  for (size_t i = 0; i < n; ++i) {
    // This right-aligns the nibbles. For "123" with 32 digits, they land at positions 29, 30 and
    // 31.
    const size_t at = digit_count - n + i;
    const char c = nibbles[i];
    const uint8_t nibble = static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    // An even position takes the high half of its byte and an odd one the low half. Position 29 is
    // the low half of bcd[16], and 30 and 31 fill bcd[17].
    bcd[2 + at / 2] |= static_cast<uint8_t>(at % 2 == 0 ? nibble << 4 : nibble);
  }
  return bcd;
}

// Places set the decimal point and pad with zeros when they exceed the digits: one digit with 3
// places gives "0.001". A zero value prints no sign.
TEST(PortableTextTest, BcdIsItsExactDecimalText) {
  const struct {
    std::array<uint8_t, kPortableBcdSize> bcd;
    const char* text;
  } cases[] = {
      {Bcd(false, 2, "123"), "1.23"},
      {Bcd(true, 2, "123"), "-1.23"},
      {Bcd(false, 0, "1"), "1"},
      {Bcd(true, 0, "1"), "-1"},
      {Bcd(false, 2, ""), "0.00"},
      {Bcd(true, 2, ""), "0.00"},  // no negative zero
      {Bcd(false, 0, ""), "0"},
      {Bcd(false, 4, "12345678901234567890123456789012"),
       "1234567890123456789012345678.9012"},  // beyond 64 bits
      {Bcd(false, 0, "99999999999999999999999999999999"), "99999999999999999999999999999999"},
      {Bcd(false, 32, "1"), "0.00000000000000000000000000000001"},
      // Junk from the first digit above 9 on counts as zero.
      {Bcd(false, 32, "12299999999999999980B00E000"), "0.00000122999999999999999800000000"},
      {Bcd(false, 3, "1", 1), "0.001"},  // more places than digits
      {Bcd(true, 5, "12", 2), "-0.00012"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text("x");
    EXPECT_TRUE(AppendPortableBcd(c.bcd, text));
    EXPECT_EQ(text, std::string("x") + c.text);
  }
  // Digit counts of 0, 65 and 255 are refused, and nothing is appended.
  for (const int digit_count : {0, 65, 255}) {
    SCOPED_TRACE(digit_count);
    std::string text;
    auto bcd = Bcd(false, 2, "");
    bcd[0] = static_cast<uint8_t>(digit_count);
    EXPECT_FALSE(AppendPortableBcd(bcd, text));
    EXPECT_EQ(text, "");
  }
}

// Hex uses lowercase digits. Base64 uses the standard alphabet with "=" padding, so one byte gives
// two "=" and two bytes give one.
TEST(PortableTextTest, HexAndBase64) {
  const struct {
    std::vector<uint8_t> bytes;
    const char* hex;
    const char* base64;
  } cases[] = {
      {{}, "", ""},
      {{0x00}, "00", "AA=="},
      {{'M', 'a'}, "4d61", "TWE="},
      {{'M', 'a', 'n'}, "4d616e", "TWFu"},
      {{0x31, 0x00, 0x32, 0x00}, "31003200", "MQAyAA=="},
      {{0xFF, 0xFE, 0xFD, 0xFC, 0xFB}, "fffefdfcfb", "//79/Ps="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    std::string hex("x");
    AppendHex(c.bytes, hex);
    EXPECT_EQ(hex, std::string("x") + c.hex);
    std::string base64("x");
    AppendBase64(c.bytes, base64);
    EXPECT_EQ(base64, std::string("x") + c.base64);
  }
}

}  // namespace
}  // namespace corvell
