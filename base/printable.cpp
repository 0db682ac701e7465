#include "base/printable.h"

#include <cstddef>
#include <cstdint>

namespace corvell {
namespace {

// The length of the valid UTF-8 sequence at `text[at]`, or 0 when there is none.
size_t Utf8SequenceLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  size_t length = 0;
  uint32_t code = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3Fu);
  }
  // Overlong forms, surrogates and values past U+10FFFF are no valid UTF-8.
  if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return length;
}

bool IsC0OrDelete(uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

void AppendEscaped(std::string& out, uint8_t byte) {
  switch (byte) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\v':
      out += "\\v";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      out += '\\';
      out += static_cast<char>('0' + (byte >> 6));
      out += static_cast<char>('0' + ((byte >> 3) & 7));
      out += static_cast<char>('0' + (byte & 7));
  }
}

// Walks `text`, handing each run of bytes to `keep` or each byte to escape to `escape`.
template <class Keep, class Escape>
void Walk(std::string_view text, bool utf8, Keep&& keep, Escape&& escape) {
  size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<uint8_t>(text[at]);
    if (IsC0OrDelete(byte)) {
      escape(byte);
      ++at;
      continue;
    }
    if (byte < 0x80) {
      keep(text.substr(at, 1));
      ++at;
      continue;
    }
    if (!utf8) {
      if (byte <= 0x9F) {
        escape(byte);
      } else {
        keep(text.substr(at, 1));
      }
      ++at;
      continue;
    }
    const size_t length = Utf8SequenceLength(text, at);
    // U+0080..U+009F is C2 80..C2 9F.
    if (length == 0 || (length == 2 && byte == 0xC2 && static_cast<uint8_t>(text[at + 1]) < 0xA0)) {
      const size_t count = length == 0 ? 1 : 2;
      for (size_t i = 0; i < count; ++i) escape(static_cast<uint8_t>(text[at + i]));
      at += count;
      continue;
    }
    keep(text.substr(at, length));
    at += length;
  }
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text, bool utf8) {
  std::string out;
  out.reserve(text.size());
  Walk(
      text, utf8, [&](std::string_view kept) { out.append(kept); },
      [&](uint8_t byte) { AppendEscaped(out, byte); });
  return out;
}

bool HasControlCharacters(std::string_view text, bool utf8) {
  bool found = false;
  Walk(
      text, utf8, [](std::string_view) {}, [&](uint8_t) { found = true; });
  return found;
}

}  // namespace corvell
