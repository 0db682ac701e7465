/*
 * Converts UTF-8 text to a named character set through a platform converter, treating any UTF-8
 * spelling as a pass-through with no converter. Known and the constructor both test the name with
 * IsUtf8Name first, then try to open a converter. Encode drives that converter through a fixed
 * output buffer until the input is used up or a character fails.
 */
#include "writers/text_encoder.h"

#include <algorithm>
#include <stdexcept>

#include "platform/code_page.h"

namespace corvell {
namespace {

// The length of the UTF-8 sequence that begins with `lead` (1 for a stray byte).
size_t SequenceLength(unsigned char lead) {
  // The tests run from the highest lead byte down, so 0xE3 falls to the second test and gives 3.
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

bool TextEncoder::IsUtf8Name(std::string_view name) {
  std::string folded;
  for (const char c : name) {
    if (c == '-' || c == '_') continue;
    // Only ASCII letters are upper-cased, so "Utf_8" folds to "UTF8".
    folded += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return folded == "UTF8";
}

bool TextEncoder::Known(const std::string& name) {
  if (name.empty()) return false;
  if (IsUtf8Name(name)) return true;
  return platform::CharsetConverter::Open(name, "UTF-8") != nullptr;
}

TextEncoder::TextEncoder(const std::string& name) : name_(name) {
  if (IsUtf8Name(name)) return;
  converter_ = platform::CharsetConverter::Open(name, "UTF-8");
  if (!converter_) throw std::invalid_argument("unknown character set '" + name + "'");
}

TextEncoder::~TextEncoder() = default;

std::string_view TextEncoder::CharacterAt(std::string_view utf8, size_t offset) {
  if (offset >= utf8.size()) return {};
  const size_t length = SequenceLength(static_cast<unsigned char>(utf8[offset]));
  // Clamped for a sequence cut off at the end: with size 5, offset 4 and lead 0xE2, one byte is
  // returned.
  return utf8.substr(offset, std::min(length, utf8.size() - offset));
}

bool TextEncoder::Encode(std::string_view utf8, std::string& out, size_t* failed_at) {
  if (!converter_) {
    out.append(utf8);
    return true;
  }
  using Result = platform::CharsetConverter::Result;
  const char* in = utf8.data();
  size_t in_left = utf8.size();
  char buffer[4096];
  while (in_left > 0) {
    char* dest = buffer;
    size_t dest_left = sizeof buffer;
    const Result result = converter_->Convert(&in, &in_left, &dest, &dest_left);
    // Appended before the result is checked, so `out` keeps the text converted before a failing
    // character.
    out.append(buffer, static_cast<size_t>(dest - buffer));
    if (result == Result::kInvalid || result == Result::kIncomplete) {
      // `in` has moved past the bytes already converted, so this difference is the failing
      // character's offset.
      if (failed_at != nullptr) *failed_at = static_cast<size_t>(in - utf8.data());
      return false;
    }
  }
  return true;
}

}  // namespace corvell
