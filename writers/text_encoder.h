// Text in a chosen character set: UTF-8 text re-encoded (iconv on POSIX, the code page
// functions on Windows: platform/code_page.h), strictly.
//
// A character that the target cannot hold is never replaced: Encode stops there and says which
// character it was, so that an export file never silently holds '?' where the table held a
// letter. UTF-8 as the target passes the text through unchanged.
//
// One encoder keeps its conversion state for its whole life: a target that begins with a byte
// order mark ("UTF-16") writes it once, before the first text, not before each one.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace corvell {
namespace platform {
class CharsetConverter;
}

class TextEncoder {
 public:
  // Whether UTF-8 text can be converted to `name`.
  static bool Known(const std::string& name);
  // Whether `name` denotes UTF-8 ("UTF-8", "utf8", ...).
  static bool IsUtf8Name(std::string_view name);

  // An encoder from UTF-8 to `name`; throws std::invalid_argument for a name the
  // system does not know.
  explicit TextEncoder(const std::string& name);
  ~TextEncoder();
  TextEncoder(const TextEncoder&) = delete;
  TextEncoder& operator=(const TextEncoder&) = delete;

  const std::string& Name() const { return name_; }
  bool IsUtf8() const { return converter_ == nullptr; }

  // Appends `utf8` in the target character set to `out`. On a character the target cannot hold
  // (or a byte sequence that is not UTF-8), returns false with the character's offset in `utf8`
  // in *failed_at; `out` then holds the text before it.
  bool Encode(std::string_view utf8, std::string& out, size_t* failed_at = nullptr);

  // The UTF-8 character that begins at `offset` of `utf8` (one byte where it is not UTF-8).
  static std::string_view CharacterAt(std::string_view utf8, size_t offset);

 private:
  std::string name_;
  std::unique_ptr<platform::CharsetConverter> converter_;  // null for UTF-8
};

}  // namespace corvell
