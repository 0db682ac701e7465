#include "engine/collation.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "engine/code_page.h"
#include "platform/code_page.h"

namespace corvell::engine {
namespace {

// Letters of an alphabet beyond A-Z, by their upper-case code points.
constexpr char32_t kAE = 0xC6;      // Æ
constexpr char32_t kARing = 0xC5;   // Å
constexpr char32_t kAUml = 0xC4;    // Ä
constexpr char32_t kOUml = 0xD6;    // Ö
constexpr char32_t kOSlash = 0xD8;  // Ø
constexpr char32_t kNTilde = 0xD1;  // Ñ
constexpr char32_t kThorn = 0xDE;   // Þ

// The letters of an alphabet in their order, each the upper-case code point that stands for it.
std::vector<char32_t> Letters(Collation::Alphabet alphabet) {
  std::vector<char32_t> letters;
  for (char32_t c = 'A'; c <= 'Z'; ++c) {
    letters.push_back(c);
    if (c == 'N' && alphabet == Collation::Alphabet::kSpanish) letters.push_back(kNTilde);
  }
  if (alphabet == Collation::Alphabet::kNordic)
    letters.insert(letters.end(), {kAE, kOSlash, kARing});
  if (alphabet == Collation::Alphabet::kSwedish)
    letters.insert(letters.end(), {kARing, kAUml, kOUml});
  letters.push_back(kThorn);
  return letters;
}

// The letter of the alphabet that the upper-case letter `upper` is a form of, or 0 when it is
// no letter. Accented Latin letters count as their base letter, unless the alphabet has them
// (or a letter they are a form of) as letters of their own.
char32_t BaseLetter(char32_t upper, Collation::Alphabet alphabet) {
  using A = Collation::Alphabet;
  if (upper >= 'A' && upper <= 'Z') return upper;
  if (alphabet == A::kNordic) {
    if (upper == kAE || upper == kAUml) return kAE;
    if (upper == kOSlash || upper == kOUml) return kOSlash;
    if (upper == kARing) return kARing;
    if (upper == 0xDC) return 'Y';  // Ü
  }
  if (alphabet == A::kSwedish) {
    if (upper == kAUml || upper == kAE) return kAUml;
    if (upper == kOUml || upper == kOSlash) return kOUml;
    if (upper == kARing) return kARing;
    if (upper == 0xDC) return 'Y';
  }
  if (alphabet == A::kSpanish && upper == kNTilde) return kNTilde;
  // Latin-1 upper-case letters U+00C0 ... U+00DE ('*': ×, not a letter).
  static constexpr std::string_view kLatin1 = "AAAAAAACEEEEIIIIDNOOOOO*OUUUUY";
  if (upper >= 0xC0 && upper < 0xDE) {
    const char base = kLatin1[upper - 0xC0];
    return base == '*' ? 0 : static_cast<char32_t>(base);
  }
  if (upper == kThorn) return kThorn;
  switch (upper) {
    case 0x152:
      return 'O';  // Œ
    case 0x160:
      return 'S';  // Š
    case 0x178:
      return 'Y';  // Ÿ
    case 0x17D:
      return 'Z';  // Ž
    case 0x130:
      return 'I';  // İ
    default:
      return 0;
  }
}

struct CharClass {
  int group = 0;        // 0 end of text, 1 other character, 2 digit, 3 letter
  char32_t order = 0;   // other: its code point; digit: its value; letter: its base letter
  char32_t accent = 0;  // letter: 0 plain, else its lower-case code point
  bool upper = false;
};

CharClass Classify(uint8_t byte, char32_t c, Collation::Alphabet alphabet) {
  CharClass k;
  if (byte == 0) return k;
  if (c >= '0' && c <= '9') return {2, c - '0', 0, false};
  char32_t upper = platform::UpperCase(c);
  if (c == 0xDF || c == 0xFF) upper = c == 0xDF ? U'S' : 0x178;  // ß, ÿ: no single upper case
  if (c == 0x131) upper = 'I';                                   // dotless ı
  const char32_t base = BaseLetter(upper, alphabet);
  if (base == 0) {
    // Undefined bytes after every character.
    return {1, c == 0 ? 0x10000u + byte : c, 0, false};
  }
  k.group = 3;
  k.order = base;
  k.upper = upper == c && c != 0xDF;
  // An accented letter and its other case share the accent's weight.
  char32_t lower = c;
  if (k.upper) {
    if (c < 0x80 || (c >= 0xC0 && c <= 0xDE))
      lower = c + 0x20;
    else if (c == 0x178)
      lower = 0xFF;
    else if (c >= 0x100 && c < 0x180)
      lower = c + 1;
  }
  const bool plain = upper == base && (c == base || c == base + 32);
  k.accent = plain ? 0 : lower;
  return k;
}

// Ranks of the distinct values of `values` (sorted), from `first`.
template <typename T>
std::map<T, uint8_t> Ranks(std::vector<T> values, int first) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::map<T, uint8_t> ranks;
  int rank = first;
  for (const T& v : values) ranks[v] = static_cast<uint8_t>(std::min(rank++, 255));
  return ranks;
}

}  // namespace

Collation::Collation(Alphabet alphabet, const std::string& character_set) {
  std::array<CharClass, 256> classes{};
  for (size_t b = 1; b < 256; ++b) {
    const char32_t c =
        b < 0x80 ? static_cast<char32_t>(b) : CharacterOf(static_cast<uint8_t>(b), character_set);
    classes[b] = Classify(static_cast<uint8_t>(b), c, alphabet);
  }
  std::vector<char32_t> others;
  std::vector<char32_t> accents;
  for (const CharClass& k : classes) {
    if (k.group == 1) others.push_back(k.order);
    if (k.group == 3 && k.accent != 0) accents.push_back(k.accent);
  }
  const auto other_rank = Ranks(others, 1);
  const int digits_from = 1 + static_cast<int>(other_rank.size());
  const std::vector<char32_t> letters = Letters(alphabet);
  const auto accent_rank = Ranks(accents, 1);
  for (size_t b = 1; b < 256; ++b) {
    const CharClass& k = classes[b];
    if (k.group == 1) {
      primary_[b] = other_rank.at(k.order);
    } else if (k.group == 2) {
      primary_[b] = static_cast<uint8_t>(digits_from + static_cast<int>(k.order));
    } else {
      const auto at = std::find(letters.begin(), letters.end(), k.order);
      primary_[b] = static_cast<uint8_t>(
          std::min(digits_from + 10 + static_cast<int>(at - letters.begin()), 255));
      secondary_[b] = k.accent == 0 ? 0 : accent_rank.at(k.accent);
      tertiary_[b] = k.upper ? 1 : 0;
    }
  }
}

void Collation::Weigh(const uint8_t* text, size_t width, uint8_t* out) const {
  for (size_t i = 0; i < width; ++i) {
    const uint8_t c = text[i];
    out[i] = primary_[c];
    out[width + i] = secondary_[c];
    out[2 * width + i] = tertiary_[c];
    out[3 * width + i] = c;
  }
}

namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto up = [](char x) { return x >= 'a' && x <= 'z' ? static_cast<char>(x - 32) : x; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

std::optional<Collation::Alphabet> AlphabetOf(std::string_view name, uint8_t code) {
  using A = Collation::Alphabet;
  struct Driver {
    std::string_view name;
    A alphabet;
  };
  static constexpr Driver kDrivers[] = {
      {"ANSII850", A::kWestern}, {"ANSIINTL", A::kWestern}, {"DBWINUS0", A::kWestern},
      {"DBWINWE0", A::kWestern}, {"intl", A::kWestern},     {"intl850", A::kWestern},
      {"BLLT1US0", A::kWestern}, {"BLLT1UK0", A::kWestern}, {"BLLT1DE0", A::kWestern},
      {"BLLT1FR0", A::kWestern}, {"BLLT1CA0", A::kWestern}, {"BLLT1IT0", A::kWestern},
      {"BLLT1NL0", A::kWestern}, {"BLLT1PT0", A::kWestern}, {"DB437US0", A::kWestern},
      {"DB437UK0", A::kWestern}, {"DB437DE0", A::kWestern}, {"DB437FR0", A::kWestern},
      {"DB437IT0", A::kWestern}, {"DB437NL0", A::kWestern}, {"DB850US0", A::kWestern},
      {"DB850UK0", A::kWestern}, {"DB850DE0", A::kWestern}, {"DB850FR0", A::kWestern},
      {"DB850CF0", A::kWestern}, {"DB850IT1", A::kWestern}, {"DB850NL0", A::kWestern},
      {"DB850PT0", A::kWestern}, {"DB860PT0", A::kWestern}, {"DB863CF1", A::kWestern},
      {"nordan", A::kNordic},    {"nordan40", A::kNordic},  {"ANSINOR4", A::kNordic},
      {"DB865DA0", A::kNordic},  {"DB865NO0", A::kNordic},  {"BLLT1DA0", A::kNordic},
      {"BLLT1NO0", A::kNordic},  {"swedfin", A::kSwedish},  {"ANSISWFN", A::kSwedish},
      {"DB437SV0", A::kSwedish}, {"DB437FI0", A::kSwedish}, {"DB850SV1", A::kSwedish},
      {"BLLT1SV0", A::kSwedish}, {"BLLT1FI0", A::kSwedish}, {"SPANISH", A::kSpanish},
      {"ANSISPAN", A::kSpanish}, {"DBWINES0", A::kSpanish}, {"DB437ES1", A::kSpanish},
      {"DB850ES0", A::kSpanish}, {"BLLT1ES0", A::kSpanish},
  };
  if (!name.empty()) {
    for (const Driver& d : kDrivers) {
      if (SameName(d.name, name)) return d.alphabet;
    }
    return std::nullopt;
  }
  // Files that name no sort order (3.x) carry its code alone.
  switch (code) {
    case 0xB7:
      return A::kWestern;
    case 0x82:
    case 0xE6:
      return A::kNordic;
    case 0xF0:
      return A::kSwedish;
    default:
      return std::nullopt;
  }
}

}  // namespace

TextOrder TextOrderOf(std::string_view name, uint8_t code, const std::string& character_set) {
  TextOrder order;
  if (name.empty() ? code == 0 : SameName(name, "ascii")) {
    order.bytes = true;
    return order;
  }
  const std::optional<Collation::Alphabet> alphabet = AlphabetOf(name, code);
  if (!alphabet) return order;
  static std::mutex mutex;
  static std::map<std::pair<int, std::string>, std::unique_ptr<Collation>> cache;
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = cache[{static_cast<int>(*alphabet), character_set}];
  if (!slot) slot = std::make_unique<Collation>(*alphabet, character_set);
  order.collation = slot.get();
  return order;
}

}  // namespace corvell::engine
