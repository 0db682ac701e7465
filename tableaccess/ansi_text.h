// Comparing names without regard to case, the way the table source compares field and index
// names.
//
// Names are single-byte text in the ANSI code page (Windows-1252). Case is folded for the ASCII
// letters and for the letters of Windows-1252 that have both cases: À..Þ with à..þ (but not
// × and ÷), Š/š, Œ/œ, Ž/ž and Ÿ/ÿ. Every other byte compares exactly. No other linguistic rule
// applies (ß stays ß, accents are not ignored).
//
//   SameTextAnsi("Weight", "weight")       -> true
//   SameTextAnsi("STRAßE", "straße")       -> true   (in Windows-1252 bytes)
//   SameTextAnsi("Ä", "A")                 -> false
#pragma once

#include <cstdint>
#include <string_view>

namespace corvell {

// The upper-case form of one Windows-1252 byte.
uint8_t AnsiUpperByte(uint8_t c);

bool SameTextAnsi(std::string_view a, std::string_view b);

// Whether `text` ends with `suffix`, ASCII letters compared without regard to case.
bool EndsWithAsciiNoCase(std::string_view text, std::string_view suffix);

}  // namespace corvell
