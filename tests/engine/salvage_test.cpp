// The value checks of a salvage walk and of a verification: where a stored value stops being
// one, at the edges of each range.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/salvage.h"
#include "engine/table_header.h"

namespace corvell::engine {
namespace {

// A 32-bit value in data order: big-endian with the sign bit flipped.
std::vector<uint8_t> DataOrder32(int64_t value) {
  const auto u = static_cast<uint32_t>(value) ^ 0x80000000u;
  return {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
}

// A blob field of width 20 (a leader of 10): location and length, little-endian.
std::vector<uint8_t> Blob(uint32_t location, uint32_t length) {
  std::vector<uint8_t> bytes(20, 0);
  for (int i = 0; i < 4; ++i) {
    bytes[10 + i] = static_cast<uint8_t>(location >> (8 * i));
    bytes[14 + i] = static_cast<uint8_t>(length >> (8 * i));
  }
  return bytes;
}

// A BCD value of 2 decimal places (byte 0: positive, places), then the 32 digits given.
std::vector<uint8_t> Bcd(uint8_t places, const std::string& digits) {
  std::vector<uint8_t> bytes(17, 0);
  bytes[0] = static_cast<uint8_t>(0xC0 | places);
  for (size_t i = 0; i < digits.size() && i < 32; ++i) {
    const char c = digits[i];
    const auto nibble = static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    bytes[1 + i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? nibble << 4 : nibble);
  }
  return bytes;
}

TEST(SalvageTest, ValueFaultMarksWhatIsNoValueAtTheEdgesOfEachRange) {
  struct Case {
    const char* what;
    uint8_t type;
    uint8_t size;
    std::vector<uint8_t> bytes;
    bool fault;
  };
  const std::vector<Case> cases = {
      {"blank date", 0x02, 4, {0, 0, 0, 0}, false},
      {"day 1", 0x02, 4, DataOrder32(1), false},
      {"9999-12-31", 0x02, 4, DataOrder32(3652059), false},
      {"the day after 9999-12-31", 0x02, 4, DataOrder32(3652060), true},
      {"day 0", 0x02, 4, DataOrder32(0), true},
      {"a negative day", 0x02, 4, DataOrder32(-5), true},
      {"midnight", 0x14, 4, DataOrder32(0), false},
      {"the last millisecond of a day", 0x14, 4, DataOrder32(86399999), false},
      {"a whole day of milliseconds", 0x14, 4, DataOrder32(86400000), true},
      {"logical blank", 0x09, 1, {0x00}, false},
      {"logical false", 0x09, 1, {0x80}, false},
      {"logical true", 0x09, 1, {0x81}, false},
      {"logical 0x82", 0x09, 1, {0x82}, true},
      {"BCD 1.23", 0x17, 2, Bcd(2, "00000000000000000000000000000123"), false},
      {"BCD of other places", 0x17, 2, Bcd(3, "00000000000000000000000000000123"), true},
      {"BCD digit A among the first", 0x17, 2, Bcd(2, "000000000000000000000000000001A3"), true},
      // Written from a double: junk after the 15th significant digit reads as zeros.
      {"BCD junk after 15 digits", 0x17, 2, Bcd(2, "00000012299999999999999980B00E00"), false},
      {"inline BLOB within the leader", 0x0C, 20, Blob(0, 10), false},
      {"inline BLOB longer than the leader", 0x0C, 20, Blob(0, 11), true},
      {"single BLOB block", 0x0C, 20, Blob(0x2000FF, 5000), false},
      {"suballocated slot 0x3F", 0x0C, 20, Blob(0x20003F, 100), false},
      {"slot 0x40", 0x0C, 20, Blob(0x200040, 100), true},
      {"a block inside the MB header", 0x0C, 20, Blob(0x0FFF, 100), true},
      {"a blank BLOB", 0x0C, 20, Blob(0x12345, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FieldDescriptor field;
    ASSERT_TRUE(DecodeFieldDescriptor(c.type, c.size, &field));
    std::vector<uint8_t> bytes = c.bytes;
    bytes.resize(field.width, 0);
    EXPECT_EQ(!ValueFault(field, bytes.data()).empty(), c.fault) << ValueFault(field, bytes.data());
  }
}

TEST(SalvageTest, CountTextGroupsThousands) {
  EXPECT_EQ(CountText(0), "0");
  EXPECT_EQ(CountText(999), "999");
  EXPECT_EQ(CountText(4913), "4,913");
  EXPECT_EQ(CountText(1234567), "1,234,567");
}

}  // namespace
}  // namespace corvell::engine
