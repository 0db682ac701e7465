// Character sets of Paradox tables and their conversion to the ANSI code page.
//
// Where a table's text code page comes from (first rule that applies):
//   version 4.x and later, header word 0x6A not 0   that code page
//   version 4.x and later, 0x6A = 0                 the sort-order (language driver) name;
//                                                   BLROM800 is HP Roman-8
//   3.0 / 3.5 tables (no code page, no name)        CP437, or CP865 for the nordan sort codes
//                                                   0x82 and 0xE6
// Conversion uses iconv with one cached handle per pair of character sets. A character that the
// target cannot represent, or a byte the source does not define, becomes '?'. Equal source and
// target take an identity fast path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvell::engine {

struct SourceCodePage {
  uint16_t code_page = 0;  // Windows/DOS number; 0 for HP Roman-8
  std::string iconv_name;  // e.g. "CP1252", "HP-ROMAN8"
};

// The character set of a table from its header values (version byte 0x39, word 0x6A, the
// sort-order name and the sort-order code 0x29).
SourceCodePage DecideCodePage(uint8_t file_version, uint16_t header_code_page,
                              std::string_view sort_order_name, uint8_t sort_order_code);

// The iconv name for a Windows/DOS code page number ("CP437", ...).
std::string IconvNameForCodePage(uint16_t code_page);

// Converts `text` from character set `from` to `to` (iconv names).
std::string ConvertText(std::string_view text, const std::string& from, const std::string& to);

// The character (code point) that `byte` stands for in the single-byte `character_set`; 0 when
// it stands for none, or for more than one (a lead byte of a double-byte set).
char32_t CharacterOf(uint8_t byte, const std::string& character_set);

// Whether two iconv names denote the same character set (case and "WINDOWS-" / "CP" spelling).
bool SameCharacterSet(std::string_view a, std::string_view b);

}  // namespace corvell::engine
