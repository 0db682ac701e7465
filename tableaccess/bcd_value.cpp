#include "tableaccess/bcd_value.h"

#include <string_view>

#include "export/numtext.h"

namespace corvell {

std::optional<int64_t> BcdValue(std::span<const uint8_t, kBcdDataSize> bcd) {
  const size_t digit_count = bcd[0];
  if (digit_count == 0 || digit_count > kBcdMaxDigits) return std::nullopt;
  const bool negative = (bcd[1] & 0x80) != 0;
  const int decimal_places = bcd[1] & 0x3F;

  char digits[kBcdMaxDigits];
  bool junk = false;
  for (size_t i = 0; i < digit_count; ++i) {
    const uint8_t byte = bcd[2 + i / 2];
    const uint8_t nibble = (i % 2 == 0) ? static_cast<uint8_t>(byte >> 4) : (byte & 0x0F);
    if (nibble > 9) junk = true;
    digits[i] = junk ? '0' : static_cast<char>('0' + nibble);
  }
  return BcdToCurrency(std::string_view(digits, digit_count), negative, decimal_places);
}

}  // namespace corvell
