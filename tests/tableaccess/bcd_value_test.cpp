#include "tableaccess/bcd_value.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace corvell {
namespace {

// The engine's 34-byte form of a value: `digits` is the digit text ("12A" puts a half-byte
// of 10 in third place), `places` the decimal places.
std::array<uint8_t, kBcdDataSize> Bcd(size_t digit_count, const std::string& digits, int places,
                                      bool negative) {
  std::array<uint8_t, kBcdDataSize> bcd{};
  bcd[0] = static_cast<uint8_t>(digit_count);
  bcd[1] = static_cast<uint8_t>((negative ? 0x80 : 0) | places);
  for (size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    const int nibble = c >= 'A' ? c - 'A' + 10 : c - '0';
    bcd[2 + i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? nibble << 4 : nibble);
  }
  return bcd;
}

TEST(BcdValueTest, DigitsBecomeTenThousandths) {
  struct Case {
    const char* label;
    std::array<uint8_t, kBcdDataSize> bcd;
    std::optional<int64_t> value;
  };
  const Case cases[] = {
      {"12.5", Bcd(3, "125", 1, false), 125000},
      {"-1.23 in 32 digits", Bcd(32, std::string(29, '0') + "123", 2, true), -12300},
      {"all zero digits", Bcd(32, "", 2, false), 0},
      {"all zero digits, negative", Bcd(32, "", 2, true), 0},
      {"leading zeros", Bcd(6, "000042", 0, false), 420000},
      {"places above four round to nearest", Bcd(6, "123456", 6, false), 1235},
      {"ties round to even", Bcd(5, "12345", 5, false), 1234},
      {"digits after a half-byte above 9 count as zero", Bcd(6, "12A345", 0, false), 1200000000},
      {"half-byte above 9 first", Bcd(4, "F123", 0, false), 0},
      {"odd digit count ignores the last half-byte", Bcd(3, "1259", 0, false), 1250000},
      {"no digits", Bcd(0, "123", 2, false), std::nullopt},
      {"digit count above 64", Bcd(65, "1", 0, false), std::nullopt},
      {"does not fit into 64 bits", Bcd(32, std::string(32, '9'), 0, false), std::nullopt},
      {"largest that fits", Bcd(15, "922337203685477", 0, false), 9223372036854770000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(BcdValue(c.bcd), c.value);
  }
}

}  // namespace
}  // namespace corvell
