// Conversion between character sets, by iconv names ("CP1252", "HP-ROMAN8", "UTF-8", ...).
//
// POSIX: glibc's iconv. Windows: MultiByteToWideChar/WideCharToMultiByte for the code pages
// Windows has, and this program's own tables where it has none (HP Roman-8), with the same
// results as glibc's converters: a byte a code page leaves undefined is an invalid sequence, and
// a character the target cannot hold is never replaced by a look-alike.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace corvell::platform {

class CharsetConverter {
 public:
  enum class Result {
    kDone,        // all input converted
    kOutputFull,  // the output ran out of room; call again with more
    kInvalid,     // *in points at a sequence the source does not define or the target cannot hold
    kIncomplete,  // the input ends inside a multibyte sequence
  };

  // A converter from `from` to `to`; null when either is unknown.
  static std::unique_ptr<CharsetConverter> Open(const std::string& to, const std::string& from);

  virtual ~CharsetConverter() = default;

  // Converts from *in (advancing it and *in_left) into *out (advancing it and *out_left), as
  // iconv(3) does. A target that begins with a byte order mark writes it once per converter's
  // life (or after Reset).
  virtual Result Convert(const char** in, size_t* in_left, char** out, size_t* out_left) = 0;

  // Returns the converter to its initial state.
  virtual void Reset() = 0;
};

// Where a user learns the character-set names this system takes, for a message that refuses one:
// "iconv --list shows the names" (POSIX), the list of what Windows offers.
const char* CharacterSetNamesHint();

// Whether `c` is changed by the upper-case mapping of Unicode and which character it becomes
// (C.UTF-8's towupper on POSIX, CharUpperBuffW on Windows).
char32_t UpperCase(char32_t c);

}  // namespace corvell::platform
