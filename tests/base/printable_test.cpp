#include "base/printable.h"

#include <gtest/gtest.h>

namespace corvell {
namespace {

TEST(PrintableTest, ControlCharactersAreEscapedAndTheRestKept) {
  struct Case {
    std::string text;
    bool utf8;
    std::string printed;
  };
  const Case cases[] = {
      {"INVENT.DB", true, "INVENT.DB"},
      {"a\x1b[2J\x1b]0;owned\x07z.DB", true, "a\\033[2J\\033]0;owned\\az.DB"},
      {"fake\rcorvell-export: done\n", true, "fake\\rcorvell-export: done\\n"},
      {std::string("nul\0del\x7f", 8), true, "nul\\000del\\177"},
      {"tab\tvt\vff\fbs\b", true, "tab\\tvt\\vff\\fbs\\b"},
      {"back\\slash", true, "back\\slash"},
      {"Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80", true,
       "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80"},
      // C1 controls as UTF-8 (U+009B is the 8-bit CSI), a lone byte and a cut sequence.
      {"\xC2\x9B\x32J", true, "\\302\\2332J"},
      {"\xC2\xA0nbsp", true, "\xC2\xA0nbsp"},
      {"Z\xFCrich", true, "Z\\374rich"},
      {"cut\xE2\x82", true, "cut\\342\\202"},
      {"\xC0\xAF overlong", true, "\\300\\257 overlong"},
      // A single-byte terminal: 0x80..0x9F are its C1 controls, the rest its letters.
      {"Z\xFCrich\x9B", false, "Z\xFCrich\\233"},
      {"\x1b", false, "\\033"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    EXPECT_EQ(EscapeControlCharacters(c.text, c.utf8), c.printed);
    EXPECT_EQ(HasControlCharacters(c.text, c.utf8), c.text != c.printed);
  }
}

}  // namespace
}  // namespace corvell
