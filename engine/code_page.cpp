#include "engine/code_page.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/code_page.h"

namespace corvell::engine {
namespace {

struct DriverCodePage {
  std::string_view driver;
  uint16_t code_page;
};

// Language drivers (sort-order names) and the code page their text is stored in.
constexpr DriverCodePage kDrivers[] = {
    {"intl", 437},      {"intl850", 850},   {"nordan", 865},    {"nordan40", 865},
    {"swedfin", 437},   {"SPANISH", 437},   {"iceland", 861},   {"turk", 857},
    {"czech", 852},     {"polish", 852},    {"slovene", 852},   {"hun852dc", 852},
    {"cskamen", 867},   {"cyrr", 866},      {"grcp437", 737},   {"hebrew", 862},
    {"thai", 437},      {"china", 936},     {"ANSIINTL", 1252}, {"ANSII850", 1252},
    {"ANSINOR4", 1252}, {"ANSISPAN", 1252}, {"ANSISWFN", 1252}, {"anthai", 1252},
    {"DBWINUS0", 1252}, {"DBWINWE0", 1252}, {"DBWINES0", 1252}, {"BLLT1DA0", 1252},
    {"BLLT1DE0", 1252}, {"BLLT1UK0", 1252}, {"BLLT1US0", 1252}, {"BLLT1ES0", 1252},
    {"BLLT1FI0", 1252}, {"BLLT1FR0", 1252}, {"BLLT1CA0", 1252}, {"BLLT1IS0", 1252},
    {"BLLT1IT0", 1252}, {"BLLT1NL0", 1252}, {"BLLT1NO0", 1252}, {"BLLT1PT0", 1252},
    {"BLLT1SV0", 1252}, {"anczech", 1250},  {"anhundc", 1250},  {"anpolish", 1250},
    {"ansislov", 1250}, {"ancyrr", 1251},   {"angreek1", 1253}, {"ANTURK", 1254},
    {"ANHEBREW", 1255}, {"DB437US0", 437},  {"DB437UK0", 437},  {"DB437DE0", 437},
    {"DB437FR0", 437},  {"DB437IT0", 437},  {"DB437NL0", 437},  {"DB437FI0", 437},
    {"DB437SV0", 437},  {"DB437ES1", 437},  {"db437th0", 437},  {"SYDC437", 437},
    {"DB850US0", 850},  {"DB850UK0", 850},  {"DB850DE0", 850},  {"DB850FR0", 850},
    {"DB850CF0", 850},  {"DB850IT1", 850},  {"DB850NL0", 850},  {"DB850PT0", 850},
    {"DB850SV1", 850},  {"DB850ES0", 850},  {"ORAWE850", 850},  {"SYDC850", 850},
    {"DB852CZ0", 852},  {"db852po0", 852},  {"db852sl0", 852},  {"db852hdc", 852},
    {"DB865DA0", 865},  {"DB865NO0", 865},  {"DB857TR0", 857},  {"DB860PT0", 860},
    {"DB863CF1", 863},  {"db866ru0", 866},  {"DB867CZ0", 867},  {"db437gr0", 737},
    {"dbHebrew", 862},
};

constexpr uint16_t kDefaultDosCodePage = 437;
constexpr uint16_t kNordanCodePage = 865;
constexpr uint8_t kNordanSortCode = 0x82;
constexpr uint8_t kNordan40SortCode = 0xE6;
constexpr std::string_view kRoman8Driver = "BLROM800";
constexpr std::string_view kRoman8Iconv = "HP-ROMAN8";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string Normalized(std::string_view name) {
  std::string out;
  for (char c : name) out += Lower(c);
  if (out.rfind("windows-", 0) == 0) out = "cp" + out.substr(8);
  if (out == "roman8") out = "hp-roman8";
  return out;
}

// One converter per (from, to) pair, opened on first use and kept for the process. A mutex
// guards the map and each conversion, since a converter carries state.
class ConverterCache {
 public:
  std::string Convert(std::string_view text, const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto key = std::make_pair(from, to);
    auto it = converters_.find(key);
    if (it == converters_.end()) {
      const std::string source = Normalized(from);
      Converter converter{platform::CharsetConverter::Open(to, from),
                          source == "utf-8" || source == "utf8"};
      it = converters_.emplace(key, std::move(converter)).first;
    }
    Converter& converter = it->second;
    if (!converter.handle) return AsciiOnly(text);
    return Run(*converter.handle, text, converter.utf8_source);
  }

 private:
  struct Converter {
    std::unique_ptr<platform::CharsetConverter> handle;
    bool utf8_source;  // `from` is UTF-8
  };

  // Without a converter (a character set the system does not know) only ASCII passes.
  static std::string AsciiOnly(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
    return out;
  }

  // From UTF-8, a character that the target cannot hold gives one '?', not one per byte.
  static std::string Run(platform::CharsetConverter& converter, std::string_view text,
                         bool utf8_source) {
    using Result = platform::CharsetConverter::Result;
    converter.Reset();
    std::string out;
    out.reserve(text.size());
    char buffer[1024];
    const char* in = text.data();
    size_t in_left = text.size();
    while (in_left > 0) {
      char* dest = buffer;
      size_t dest_left = sizeof buffer;
      const Result result = converter.Convert(&in, &in_left, &dest, &dest_left);
      out.append(buffer, static_cast<size_t>(dest - buffer));
      if (result == Result::kDone || result == Result::kOutputFull) continue;
      // A byte the source does not define or a character the target cannot hold, or an
      // incomplete multibyte sequence at the end. Either way: '?' and go on.
      out += '?';
      ++in;
      --in_left;
      while (utf8_source && in_left > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
        ++in;
        --in_left;
      }
      converter.Reset();
    }
    return out;
  }

  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Converter> converters_;
};

ConverterCache& Cache() {
  static ConverterCache cache;
  return cache;
}

}  // namespace

std::string IconvNameForCodePage(uint16_t code_page) { return "CP" + std::to_string(code_page); }

SourceCodePage DecideCodePage(uint8_t file_version, uint16_t header_code_page,
                              std::string_view sort_order_name, uint8_t sort_order_code) {
  constexpr uint8_t kFirstVersionWithCodePage = 0x05;
  if (file_version >= kFirstVersionWithCodePage) {
    if (header_code_page != 0) {
      return {header_code_page, IconvNameForCodePage(header_code_page)};
    }
    if (EqualIgnoringCase(sort_order_name, kRoman8Driver)) {
      return {0, std::string(kRoman8Iconv)};
    }
    for (const DriverCodePage& driver : kDrivers) {
      if (driver.driver == sort_order_name) {
        return {driver.code_page, IconvNameForCodePage(driver.code_page)};
      }
    }
    for (const DriverCodePage& driver : kDrivers) {
      if (EqualIgnoringCase(driver.driver, sort_order_name)) {
        return {driver.code_page, IconvNameForCodePage(driver.code_page)};
      }
    }
    return {kDefaultDosCodePage, IconvNameForCodePage(kDefaultDosCodePage)};
  }
  if (sort_order_code == kNordanSortCode || sort_order_code == kNordan40SortCode) {
    return {kNordanCodePage, IconvNameForCodePage(kNordanCodePage)};
  }
  return {kDefaultDosCodePage, IconvNameForCodePage(kDefaultDosCodePage)};
}

bool SameCharacterSet(std::string_view a, std::string_view b) {
  return Normalized(a) == Normalized(b);
}

std::string ConvertText(std::string_view text, const std::string& from, const std::string& to) {
  if (SameCharacterSet(from, to)) return std::string(text);
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  // Every supported code page agrees with ASCII below 0x80 except the double-byte ones, whose
  // lead bytes are all >= 0x80, so pure ASCII needs no conversion.
  if (ascii) return std::string(text);
  return Cache().Convert(text, from, to);
}

}  // namespace corvell::engine
