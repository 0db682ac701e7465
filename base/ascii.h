// Whether a text is plain ASCII: such a text reads the same in every supported character set.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace corvell {

inline bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

}  // namespace corvell
