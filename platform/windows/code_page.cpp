/*
 * Converts text between character sets given by iconv-style names, using Windows code page
 * services where they exist and built-in tables otherwise. A name is folded to upper case,
 * resolved once to a Charset and cached. A Charset describes UTF-8, one of the UTF-16 forms, a
 * byte-to-character table, or a multi-byte Windows code page. The converter then moves one
 * character at a time: Decode reads it from the source set as a code point, Encode writes it into
 * the target set, and only a character that fits whole is copied out. Case mapping and a hint
 * listing the accepted names sit alongside.
 */
#include "platform/code_page.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <cstdint>
#include <optional>
#include <utility>
#include <string_view>
#include <unordered_map>

#include "platform/windows/wide.h"

namespace corvell::platform {
namespace {

// Marks a byte with no character in a decode table. SingleByte never puts this value into an
// encode map, so U+FFFF can never be encoded into a single-byte set.
constexpr char32_t kUndefined = 0xFFFF;

// HP Roman-8, bytes 0x80-0xFF (below 0x80 it is ASCII); Windows has no converter for it.
constexpr std::array<char16_t, 128> kRoman8 = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087,
    0x0088, 0x0089, 0x008A, 0x008B, 0x008C, 0x008D, 0x008E, 0x008F,
    0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097,
    0x0098, 0x0099, 0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F,
    0x00A0, 0x00C0, 0x00C2, 0x00C8, 0x00CA, 0x00CB, 0x00CE, 0x00CF,
    0x00B4, 0x02CB, 0x02C6, 0x00A8, 0x02DC, 0x00D9, 0x00DB, 0x20A4,
    0x00AF, 0x00DD, 0x00FD, 0x00B0, 0x00C7, 0x00E7, 0x00D1, 0x00F1,
    0x00A1, 0x00BF, 0x00A4, 0x00A3, 0x00A5, 0x00A7, 0x0192, 0x00A2,
    0x00E2, 0x00EA, 0x00F4, 0x00FB, 0x00E1, 0x00E9, 0x00F3, 0x00FA,
    0x00E0, 0x00E8, 0x00F2, 0x00F9, 0x00E4, 0x00EB, 0x00F6, 0x00FC,
    0x00C5, 0x00EE, 0x00D8, 0x00C6, 0x00E5, 0x00ED, 0x00F8, 0x00E6,
    0x00C4, 0x00EC, 0x00D6, 0x00DC, 0x00C9, 0x00EF, 0x00DF, 0x00D4,
    0x00C1, 0x00C3, 0x00E3, 0x00D0, 0x00F0, 0x00CD, 0x00CC, 0x00D3,
    0x00D2, 0x00D5, 0x00F5, 0x0160, 0x0161, 0x00DA, 0x0178, 0x00FF,
    0x00DE, 0x00FE, 0x00B7, 0x00B5, 0x00B6, 0x00BE, 0x2014, 0x00BC,
    0x00BD, 0x00AA, 0x00BA, 0x00AB, 0x25A0, 0x00BB, 0x00B1, 0xFFFF,
};

// kUtf16 and kUtf16Le are both read and written little-endian; kUtf16 differs only by the byte
// order mark written when it is the target. kSingleByte uses the tables in Charset, while
// kMultiByte asks Windows for each character.
enum class Kind { kUtf8, kUtf16, kUtf16Le, kUtf16Be, kSingleByte, kMultiByte };

struct Charset {
  Kind kind = Kind::kUtf8;
  // Set only for kMultiByte; the other kinds ignore it.
  UINT code_page = 0;
  // Single-byte sets: what each byte decodes to (kUndefined where it has no character).
  std::array<char32_t, 256> decode{};
  // Reverse of decode for kSingleByte, built by SingleByte; empty for the other kinds.
  std::unordered_map<char32_t, uint8_t> encode;
};

// Lets names compare without regard to ASCII case or underscores, e.g. "utf_16le" becomes
// "UTF-16LE"; all other bytes pass through unchanged.
std::string Folded(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '_') c = '-';
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

// Reads the decimal digits after prefix, e.g. ("CP1252", "CP") gives 1252. A missing prefix, no
// digits or any non-digit gives nullopt. Once the value passes 100000 the next digit also gives
// nullopt, so the multiply cannot overflow unsigned.
std::optional<unsigned> NumberAfter(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix || name.size() == prefix.size()) return std::nullopt;
  unsigned value = 0;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9' || value > 100000) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// The Windows code page of an iconv name; 0 when there is none.
UINT CodePageOf(const std::string& name) {
  if (name == "ASCII" || name == "US-ASCII" || name == "ANSI-X3.4-1968") return 20127;
  if (name == "LATIN1") return 28591;
  if (name == "KOI8-R") return 20866;
  if (name == "KOI8-U") return 21866;
  if (name == "SHIFT-JIS" || name == "SJIS") return 932;
  if (name == "GBK") return 936;
  if (name == "BIG5") return 950;
  if (name == "EUC-KR") return 949;
  if (name == "MACINTOSH" || name == "MAC") return 10000;
  if (name == "GB18030") return 54936;
  if (name == "EUC-JP" || name == "EUCJP") return 20932;
  if (name == "EBCDIC-CP-US") return 37;  // glibc's alias of IBM037 (EBCDIC-US is another set)
  // glibc's Mac code pages by their Windows numbers.
  static const std::pair<std::string_view, UINT> kMac[] = {
      {"MACCYRILLIC", 10007}, {"MAC-CYRILLIC", 10007},       {"MAC-UK", 10017},
      {"MACUK", 10017},       {"MACUKRAINIAN", 10017},       {"MAC-IS", 10079},
      {"MACIS", 10079},       {"MAC-CENTRALEUROPE", 10029}};
  for (const auto& [mac, code_page] : kMac) {
    if (name == mac) return code_page;
  }
  // The number after these prefixes is taken as the code page itself and is not checked here;
  // Lookup then asks Windows whether it exists.
  for (std::string_view prefix : {"CP", "WINDOWS-", "IBM", "MS-"}) {
    if (auto number = NumberAfter(name, prefix)) return *number;
  }
  // Part n maps to Windows code page 28590 + n, e.g. ISO-8859-5 gives 28595.
  if (auto part = NumberAfter(name, "ISO-8859-")) return 28590 + *part;
  if (auto part = NumberAfter(name, "ISO8859-")) return 28590 + *part;
  return 0;
}

// Builds a single-byte set from a decode table and derives its encode map from it. When two bytes
// decode to the same character, emplace keeps the first, so encoding picks the lower byte.
std::shared_ptr<const Charset> SingleByte(const std::array<char32_t, 256>& decode) {
  auto set = std::make_shared<Charset>();
  set->kind = Kind::kSingleByte;
  set->decode = decode;
  for (size_t b = 0; b < 256; ++b) {
    if (decode[b] != kUndefined) set->encode.emplace(decode[b], static_cast<uint8_t>(b));
  }
  return set;
}

// Resolves a folded name to a Charset, or to nullptr when neither the built-in names nor Windows
// know it. The UTF forms need no table, and a fresh Charset already has kind kUtf8.
std::shared_ptr<const Charset> Lookup(const std::string& iconv_name) {
  const std::string name = Folded(iconv_name);
  auto set = std::make_shared<Charset>();
  if (name == "UTF-8" || name == "UTF8") return set;
  if (name == "UTF-16") {
    set->kind = Kind::kUtf16;
    return set;
  }
  if (name == "UTF-16LE") {
    set->kind = Kind::kUtf16Le;
    return set;
  }
  if (name == "UTF-16BE") {
    set->kind = Kind::kUtf16Be;
    return set;
  }
  std::array<char32_t, 256> decode{};
  // Bytes below 0x80 map to themselves and the rest come from kRoman8; any entry equal to
  // kUndefined leaves that byte invalid.
  if (name == "HP-ROMAN8" || name == "ROMAN8" || name == "R8") {
    for (size_t b = 0; b < 128; ++b) decode[b] = static_cast<char32_t>(b);
    for (size_t b = 128; b < 256; ++b) decode[b] = kRoman8[b - 128];
    return SingleByte(decode);
  }
  const UINT code_page = CodePageOf(name);
  CPINFO info{};
  // Code page 0 means CodePageOf found nothing. A number naming UTF-8, such as CP65001, is refused
  // here, so UTF-8 is reached only by its names above.
  if (code_page == 0 || code_page == CP_UTF8 || !IsValidCodePage(code_page) ||
      !GetCPInfo(code_page, &info)) {
    return nullptr;
  }
  // Sets with one byte per character become tables once, so conversion no longer calls Windows for
  // them.
  if (info.MaxCharSize == 1) {
    // Each byte on its own; a byte Windows maps only by a best fit (no character of its own) is
    // undefined, as in glibc's tables.
    for (size_t b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      wchar_t wide[2] = {};
      const int got = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, &byte, 1, wide, 2);
      decode[b] = got == 1 ? static_cast<char32_t>(wide[0]) : kUndefined;
      // A high byte counts only if encoding its character back without best fit gives the same
      // byte.
      if (got == 1 && b >= 0x80) {
        char back = 0;
        BOOL used_default = FALSE;
        const int put = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide, 1, &back, 1,
                                            nullptr, &used_default);
        if (put != 1 || used_default || back != byte) decode[b] = kUndefined;
      }
      // Windows gives the bytes that its ANSI code pages leave undefined the C1 control of the
      // same number; they define no character, and glibc refuses them.
      const bool ansi = (code_page >= 1250 && code_page <= 1258) || code_page == 874;
      if (ansi && b >= 0x80 && decode[b] >= 0x80 && decode[b] <= 0x9F) decode[b] = kUndefined;
    }
    return SingleByte(decode);
  }
  // Wider sets are left to Windows, which is called with the code page number for each character.
  set->kind = Kind::kMultiByte;
  set->code_page = code_page;
  return set;
}

// Caches each name as given, before folding, with its result. Unknown names are cached as nullptr,
// so Lookup and its Windows calls run once per name. The lock also covers Lookup, so concurrent
// first requests for one name do not both build it.
std::shared_ptr<const Charset> Find(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const Charset>> known;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = known.find(name);
  if (it == known.end()) it = known.emplace(name, Lookup(name)).first;
  return it->second;
}

// kIncomplete means the input ended inside a character; more bytes may still make it valid.
enum class Step { kOk, kInvalid, kIncomplete };

// Decodes one character from `in`; *used is the number of bytes it took.
Step Decode(const Charset& set, const unsigned char* in, size_t left, char32_t* c, size_t* used) {
  // Callers must pass left of at least one, because the single-byte and UTF-8 branches read in[0]
  // without checking.
  switch (set.kind) {
    case Kind::kSingleByte:
      *c = set.decode[in[0]];
      *used = 1;
      return *c == kUndefined ? Step::kInvalid : Step::kOk;
    case Kind::kUtf8: {
      const unsigned char lead = in[0];
      size_t length;
      char32_t value;
      // Leads C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF.
      // These, like stray continuation bytes, fall to the invalid branch.
      if (lead < 0x80) {
        *c = lead;
        *used = 1;
        return Step::kOk;
      } else if (lead >= 0xC2 && lead < 0xE0) {
        length = 2;
        value = lead & 0x1F;
      } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
        value = lead & 0x0F;
      } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4;
        value = lead & 0x07;
      } else {
        return Step::kInvalid;
      }
      // kIncomplete is returned only when every byte present so far is a valid continuation.
      for (size_t i = 1; i < length; ++i) {
        if (i >= left) return Step::kIncomplete;
        if ((in[i] & 0xC0) != 0x80) return Step::kInvalid;
        value = (value << 6) | (in[i] & 0x3F);
      }
      static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
      // Rejects overlong forms, values past U+10FFFF and surrogates. For example, C3 A9 gives 0x03
      // << 6 | 0x29 = U+00E9, while E0 80 80 gives 0, which is below 0x800 and so invalid.
      if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) {
        return Step::kInvalid;
      }
      *c = value;
      *used = length;
      return Step::kOk;
    }
    case Kind::kUtf16:
    case Kind::kUtf16Le:
    case Kind::kUtf16Be: {
      const bool big = set.kind == Kind::kUtf16Be;
      auto unit = [&](size_t at) -> char32_t {
        return big ? static_cast<char32_t>(in[at] << 8 | in[at + 1])
                   : static_cast<char32_t>(in[at + 1] << 8 | in[at]);
      };
      if (left < 2) return Step::kIncomplete;
      const char32_t first = unit(0);
      // A low surrogate cannot start a character.
      if (first >= 0xDC00 && first < 0xE000) return Step::kInvalid;
      if (first < 0xD800 || first >= 0xE000) {
        *c = first;
        *used = 2;
        return Step::kOk;
      }
      if (left < 4) return Step::kIncomplete;
      const char32_t second = unit(2);
      // The second unit must be a low surrogate; e.g. D83D DE00 gives 0x10000 + (0x3D << 10) +
      // 0x200 = U+1F600.
      if (second < 0xDC00 || second >= 0xE000) return Step::kInvalid;
      *c = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
      *used = 4;
      return Step::kOk;
    }
    case Kind::kMultiByte: {
      size_t length = 1;
      // A lead byte of the code page makes a two-byte character; any other byte is taken alone.
      if (IsDBCSLeadByteEx(set.code_page, in[0])) {
        if (left < 2) return Step::kIncomplete;
        length = 2;
      }
      wchar_t wide[2] = {};
      const int got = MultiByteToWideChar(set.code_page, MB_ERR_INVALID_CHARS,
                                          reinterpret_cast<const char*>(in),
                                          static_cast<int>(length), wide, 2);
      // MB_ERR_INVALID_CHARS makes Windows fail on bad sequences, and any result other than one
      // UTF-16 unit is also treated as invalid.
      if (got != 1) return Step::kInvalid;
      *c = static_cast<char32_t>(wide[0]);
      *used = length;
      return Step::kOk;
    }
  }
  return Step::kInvalid;
}

// Encodes `c` into `out` (room for 8 bytes); returns the byte count, 0 when the set cannot hold
// it.
size_t Encode(const Charset& set, char32_t c, unsigned char* out) {
  switch (set.kind) {
    case Kind::kSingleByte: {
      const auto it = set.encode.find(c);
      if (it == set.encode.end()) return 0;
      out[0] = it->second;
      return 1;
    }
    // Picks the form by range: below 0x80 one byte, below 0x800 two, below 0x10000 three,
    // otherwise four.
    case Kind::kUtf8:
      if (c < 0x80) {
        out[0] = static_cast<unsigned char>(c);
        return 1;
      }
      if (c < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
      }
      if (c < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
      }
      out[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
      out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      return 4;
    case Kind::kUtf16:
    case Kind::kUtf16Le:
    case Kind::kUtf16Be: {
      const bool big = set.kind == Kind::kUtf16Be;
      auto put = [&](size_t at, char32_t unit) {
        out[at + (big ? 0 : 1)] = static_cast<unsigned char>(unit >> 8);
        out[at + (big ? 1 : 0)] = static_cast<unsigned char>(unit & 0xFF);
      };
      if (c < 0x10000) {
        put(0, c);
        return 2;
      }
      // Characters above U+FFFF become a surrogate pair. For example, U+1F600 leaves 0xF600, which
      // splits into 0x3D and 0x200 and gives D83D then DE00.
      put(0, 0xD800 + ((c - 0x10000) >> 10));
      put(2, 0xDC00 + ((c - 0x10000) & 0x3FF));
      return 4;
    }
    case Kind::kMultiByte: {
      wchar_t wide[2];
      int units = 1;
      if (c < 0x10000) {
        wide[0] = static_cast<wchar_t>(c);
      } else {
        wide[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
        wide[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        units = 2;
      }
      BOOL used_default = FALSE;
      // WC_NO_BEST_FIT_CHARS together with used_default turns any substitute into a refusal
      // instead of writing a look-alike. The limit of 8 matches the room callers give Encode.
      const int put = WideCharToMultiByte(set.code_page, WC_NO_BEST_FIT_CHARS, wide, units,
                                          reinterpret_cast<char*>(out), 8, nullptr, &used_default);
      if (put <= 0 || used_default) return 0;
      return static_cast<size_t>(put);
    }
  }
  return 0;
}

// Holds both resolved sets and whether the byte order mark has gone out, so one instance carries a
// stream across many Convert calls.
class CodePageConverter final : public CharsetConverter {
 public:
  CodePageConverter(std::shared_ptr<const Charset> to, std::shared_ptr<const Charset> from)
      : to_(std::move(to)), from_(std::move(from)) {}

  // Stops at the first character it cannot finish and leaves *in pointing at it with the counts
  // consistent, so a caller can free output or add input and call again. Each character is built
  // whole in encoded before anything is copied, so output never holds part of one.
  Result Convert(const char** in, size_t* in_left, char** out, size_t* out_left) override {
    while (*in_left > 0) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(*in);
      char32_t c = 0;
      size_t used = 0;
      const Step step = Decode(*from_, bytes, *in_left, &c, &used);
      if (step == Step::kInvalid) return Result::kInvalid;
      if (step == Step::kIncomplete) return Result::kIncomplete;
      // Room for two mark bytes plus the up to eight that Encode may write.
      unsigned char encoded[12];
      size_t size = 0;
      // The mark FF FE goes only before the first character, matching the little-endian order
      // Encode uses for kUtf16. If that character does not fit, the mark is retried with it on the
      // next call.
      if (to_->kind == Kind::kUtf16 && !bom_written_) {
        encoded[0] = 0xFF;
        encoded[1] = 0xFE;
        size = 2;
      }
      const size_t put = Encode(*to_, c, encoded + size);
      if (put == 0) return Result::kInvalid;
      size += put;
      if (size > *out_left) return Result::kOutputFull;
      std::memcpy(*out, encoded, size);
      *out += size;
      *out_left -= size;
      *in += used;
      *in_left -= used;
      // Set only after the mark has actually been copied out.
      if (to_->kind == Kind::kUtf16) bom_written_ = true;
    }
    return Result::kDone;
  }

  void Reset() override {}

 private:
  std::shared_ptr<const Charset> to_;
  std::shared_ptr<const Charset> from_;
  bool bom_written_ = false;
};

}  // namespace

// Resolves both names through the cache and returns nullptr if either is unknown. The target name
// comes first, then the source.
std::unique_ptr<CharsetConverter> CharsetConverter::Open(const std::string& to,
                                                         const std::string& from) {
  auto target = Find(to);
  auto source = Find(from);
  if (!target || !source) return nullptr;
  return std::make_unique<CodePageConverter>(std::move(target), std::move(source));
}

// Characters above U+FFFF come back unchanged; the rest are upper-cased in place by Windows as a
// single UTF-16 unit.
char32_t UpperCase(char32_t c) {
  if (c >= 0x10000) return c;
  wchar_t wide = static_cast<wchar_t>(c);
  CharUpperBuffW(&wide, 1);
  return static_cast<char32_t>(wide);
}

// Text for users listing the names accepted above; name resolution never consults it.
const char* CharacterSetNamesHint() {
  return "Windows offers UTF-8, UTF-16, UTF-16LE, UTF-16BE, the code pages CPnnn, WINDOWS-nnnn and "
         "IBMnnn, ISO-8859-n, KOI8-R, KOI8-U, GB18030, GBK, BIG5, EUC-KR, EUC-JP, SHIFT-JIS, "
         "HP-ROMAN8, MACINTOSH, MAC-CYRILLIC, MAC-UK, MAC-IS and MAC-CENTRALEUROPE; not the stateful "
         "ISO-2022 sets or UTF-7";
}

}  // namespace corvell::platform
