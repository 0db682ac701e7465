#include "export/numtext.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "base/errors.h"
#include "export/format_settings.h"

namespace corvell {
namespace {

std::string General(double v, char separator = '.') {
  char buf[kNumberTextCapacity];
  return std::string(buf, GeneralNumberText(v, separator, buf));
}

std::string GeneralExact(double v, char separator = '.') {
  char buf[kNumberTextCapacity];
  return std::string(buf, numtext_internal::GeneralNumberTextExact(v, separator, buf));
}

struct GeneralCase {
  double value;
  const char* text;
};

TEST(GeneralNumberTextTest, EdgeCases) {
  const double inf = std::numeric_limits<double>::infinity();
  const GeneralCase cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {100.0, "100"},
      {123.456, "123.456"},
      {0.30000000000000004, "0.3"},
      {3.141592653589793, "3.14159265358979"},
      {1e14, "100000000000000"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {1e16, "1E16"},
      {1e21, "1E21"},
      {1234567890123456.0, "1.23456789012346E15"},
      {123456789012345678.0, "1.23456789012346E17"},
      {999999999999999.9, "1E15"},
      {0.9999999999999999, "1"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {9.999999999999999e-5, "0.0001"},
      {9.99999999999999e-5, "9.99999999999999E-5"},
      {0.00001, "1E-5"},
      {0.000012345, "1.2345E-5"},
      {1e-20, "1E-20"},
      {-1e-100, "-1E-100"},
      {std::ldexp(1.0, -22), "2.38418579101563E-7"},
      {3.364745344507725e-6, "3.36474534450773E-6"},
      {1.229294942982475e-11, "1.22929494298248E-11"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {2.2250738585072014e-308, "2.2250738585072E-308"},
      {4.9406564584124654e-324, "4.94065645841247E-324"},
      {-4.9406564584124654e-324, "-4.94065645841247E-324"},
      {std::ldexp(1.0, -877), "9.9241610332961E-265"},
      {-2147483648.0, "-2147483648"},
      {inf, "INF"},
      {-inf, "INF"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NAN"},
      // Layout around the positional range.
      {123456789012345.0, "123456789012345"},
      {0.001, "0.001"},
      {12.5, "12.5"},
      {-0.5, "-0.5"},
      {1e308, "1E308"},
      {1e-323, "9.88131291682493E-324"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(General(c.value), c.text);
    EXPECT_EQ(GeneralExact(c.value), c.text);
  }
}

TEST(GeneralNumberTextTest, LongestTextFitsTheBuffer) {
  EXPECT_EQ(General(-4.9406564584124654e-324).size(), 22u);
  EXPECT_LE(22u, kNumberTextCapacity);
}

TEST(GeneralNumberTextTest, DecimalSeparatorIsTheArgument) {
  const GeneralCase cases[] = {
      {-1.5, "-1,5"},
      {0.0001, "0,0001"},
      {1.2345e-5, "1,2345E-5"},
      {1e15, "1E15"},
      {123.456, "123,456"},
      {100.0, "100"},
      {0.1, "0,1"},
      {1234567890123456.0, "1,23456789012346E15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(General(c.value, ','), c.text);
  }
}

TEST(GeneralNumberTextTest, SignallingNanIsAnInvalidOperation) {
  const uint64_t patterns[] = {0x7FF0000000000001ULL, 0xFFF0000000000001ULL, 0x7FF7FFFFFFFFFFFFULL};
  for (const uint64_t bits : patterns) {
    SCOPED_TRACE(bits);
    const double v = std::bit_cast<double>(bits);
    char buf[kNumberTextCapacity];
    try {
      GeneralNumberText(v, '.', buf);
      ADD_FAILURE() << "no error";
    } catch (const EInvalidOp& e) {
      EXPECT_EQ(e.ClassName(), "EInvalidOp");
      EXPECT_EQ(e.Message(), "Invalid floating point operation");
    }
    EXPECT_THROW(numtext_internal::GeneralNumberTextExact(v, '.', buf), EInvalidOp);
    EXPECT_THROW(GeneralNumberText(v), EInvalidOp);
  }
  // The quiet NaN with the highest payload is still a NaN text.
  EXPECT_EQ(General(std::bit_cast<double>(0x7FFFFFFFFFFFFFFFULL)), "NAN");
}

TEST(NumberTextTest, StringFormsUseTheCurrentSeparator) {
  const FormatSettings saved = CurrentFormatSettings();
  FormatSettings comma;
  comma.decimal_separator = ',';
  SetFormatSettings(comma);
  EXPECT_EQ(GeneralNumberText(-1.5), "-1,5");
  EXPECT_EQ(CurrencyText(125000), "12,5");
  EXPECT_EQ(IntegerText(-45), "-45");
  SetFormatSettings(saved);
  EXPECT_EQ(GeneralNumberText(-1.5), "-1.5");
}

TEST(IntegerTextTest, Examples) {
  const struct {
    int32_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-45, "-45"},
      {2147483647, "2147483647"},
      {-2147483647 - 1, "-2147483648"},
      {12, "12"},
      {3400, "3400"},
      {9, "9"},
      {10, "10"},
      {-1, "-1"},
      {1000000000, "1000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char buf[kNumberTextCapacity];
    EXPECT_EQ(std::string(buf, IntegerText(c.value, buf)), c.text);
    EXPECT_EQ(IntegerText(c.value), c.text);
  }
}

TEST(CurrencyTextTest, Examples) {
  const struct {
    int64_t value;
    char separator;
    const char* text;
  } cases[] = {
      {0, '.', "0"},
      {125000, '.', "12.5"},
      {5000, '.', "0.5"},
      {1000000, '.', "100"},
      {-1, '.', "-0.0001"},
      {9223372036854775807, '.', "922337203685477.5807"},
      {-9223372036854775807 - 1, '.', "-922337203685477.5808"},
      {10, '.', "0.001"},
      {123456, '.', "12.3456"},
      {-125000, ',', "-12,5"},
      {5000, ',', "0,5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char buf[kNumberTextCapacity];
    EXPECT_EQ(std::string(buf, CurrencyText(c.value, c.separator, buf)), c.text);
  }
}

TEST(BcdToCurrencyTest, Examples) {
  const struct {
    const char* digits;
    bool negative;
    int places;
    std::optional<int64_t> expected;
  } cases[] = {
      {"0000", false, 2, 0},
      {"0000", true, 2, 0},
      {"12345", false, 2, 1234500},
      {"0012345", true, 2, -1234500},
      {"125", false, 0, 1250000},
      {"123456789", false, 8, 12346},  // 1.23456789 -> 12345.6789 ten-thousandths -> 12346
      {"15", false, 5, 2},             // 1.5 ten-thousandths: a tie goes to even
      {"25", false, 5, 2},
      {"35", false, 5, 4},
      {"25", true, 5, -2},
      {"9223372036854775807", false, 4, INT64_MAX},
      {"9223372036854775808", true, 4, INT64_MIN},
      {"9223372036854775808", false, 4, std::nullopt},
      {"922337203685477", false, 0, 9223372036854770000},
      {"922337203685478", false, 0, std::nullopt},
      {"1", false, 63, 0},
      {"", false, 2, std::nullopt},
      {"12a", false, 2, std::nullopt},
      {"12", false, 64, std::nullopt},
      {"12", false, -1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.digits) + " places " + std::to_string(c.places));
    EXPECT_EQ(BcdToCurrency(c.digits, c.negative, c.places), c.expected);
  }
}

}  // namespace
}  // namespace corvell
