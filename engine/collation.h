// The sort orders (language drivers) whose order of text this engine knows, as weights.
//
// A table's header names its sort order (the name after the field-number array, 4.x and later;
// the code at 0x29 in older files). Its alpha keys are ordered by it in the primary index and in
// every secondary index. Known here:
//
//   byte order     "ascii" (or no name and code 0): the stored bytes, compared as they are
//   Western        the international orders of the Windows and DOS drivers (ANSII850, ANSIINTL,
//                  DBWINUS0, DBWINWE0, intl, intl850, the BLLT1.. and DB437/DB850 drivers of
//                  English, German, French, Dutch, Italian, Portuguese and Canadian French)
//   Nordic         Danish and Norwegian (nordan, nordan40, ANSINOR4, DB865DA0, DB865NO0,
//                  BLLT1DA0, BLLT1NO0): Æ, Ø, Å after Z
//   Swedish        Swedish and Finnish (swedfin, ANSISWFN, DB437SV0, DB437FI0, DB850SV1,
//                  BLLT1SV0, BLLT1FI0): Å, Ä, Ö after Z
//   Spanish        (SPANISH, ANSISPAN, DBWINES0, DB437ES1, DB850ES0, BLLT1ES0): Ñ after N
//
// The order compares whole texts level by level, the first level that differs deciding:
//   1. letters without their accents and case, digits, and the other characters (blanks and
//      punctuation before digits, digits before letters; the end of a text first)
//   2. the accents: the plain letter first, then by the accented character's code point
//   3. the case: lower case before upper case
//   4. the stored bytes (two characters that the levels hold equal)
// So "éclair" < "École" < "Ñandú" < "Øre" < "Über" < "zoo" in the Western order, and the Nordic
// and Swedish orders put their own letters after "zoo".
//
// What the real tables at hand show (checked by the engine's tests on every index they hold):
// blanks and punctuation before letters ("--" < "AB"), digits before letters, lower-case letters
// in their alphabet's order, text ending before a longer one. Levels 2 to 4 and the places of
// the accented and national letters follow the drivers' documented alphabets; no real index at
// hand holds such keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvell::engine {

class Collation {
 public:
  // Key bytes per stored character: the weight of each of the four levels.
  static constexpr size_t kLevels = 4;

  // The weights of the code page `character_set` (an iconv name) in the order `alphabet`.
  enum class Alphabet { kWestern, kNordic, kSwedish, kSpanish };
  Collation(Alphabet alphabet, const std::string& character_set);

  // Writes kLevels * width bytes: the field's primary weights, then its secondary ones, its
  // tertiary ones and its bytes. Comparing two outputs with memcmp gives the order.
  void Weigh(const uint8_t* text, size_t width, uint8_t* out) const;

  uint8_t Primary(uint8_t c) const { return primary_[c]; }

 private:
  std::array<uint8_t, 256> primary_{};
  std::array<uint8_t, 256> secondary_{};
  std::array<uint8_t, 256> tertiary_{};
};

// How a table's alpha keys are ordered.
struct TextOrder {
  bool bytes = false;                    // byte order ("ascii")
  const Collation* collation = nullptr;  // a known sort order; both unset: not known
  bool Known() const { return bytes || collation != nullptr; }
};

// The order of the sort order `name` (or, when empty, its code) for text in `character_set`.
TextOrder TextOrderOf(std::string_view name, uint8_t code, const std::string& character_set);

}  // namespace corvell::engine
