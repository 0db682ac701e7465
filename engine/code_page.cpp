#include "engine/code_page.h"

#include "base/char_sets.h"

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
  return corvell::SameCharacterSet(a, b);
}

std::string ConvertText(std::string_view text, const std::string& from, const std::string& to) {
  return corvell::ConvertText(text, from, to);
}

namespace {

// Decodes one UTF-8 character; 0 when `text` is not exactly one.
char32_t SingleCodePoint(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  if (n == 1 && p[0] < 0x80) return p[0];
  if (n == 2 && (p[0] & 0xE0) == 0xC0) return char32_t((p[0] & 0x1F) << 6 | (p[1] & 0x3F));
  if (n == 3 && (p[0] & 0xF0) == 0xE0) {
    return char32_t((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
  }
  return 0;
}

}  // namespace

char32_t CharacterOf(uint8_t byte, const std::string& character_set) {
  const char32_t c =
      SingleCodePoint(ConvertText(std::string(1, static_cast<char>(byte)), character_set, "UTF-8"));
  return c == U'?' && byte != '?' ? 0 : c;
}

}  // namespace corvell::engine
