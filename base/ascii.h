// Whether a text is plain ASCII: such a text reads the same in every supported character set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace corvell {

// Eight bytes at a time: a text is ASCII when no byte has its top bit set.
inline bool IsAscii(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  uint64_t bits = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, p + i, 8);
    bits |= word;
  }
  for (; i < n; ++i) bits |= static_cast<uint8_t>(p[i]);
  return (bits & 0x8080808080808080ull) == 0;
}

}  // namespace corvell
