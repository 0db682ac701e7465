#include "export/date_time_text.h"

#include <gtest/gtest.h>

#include <string>

#include "base/char_sets.h"

namespace corvell {
namespace {

FormatSettings German() {
  FormatSettings s;
  s.decimal_separator = ',';
  s.date_separator = '.';
  s.short_date_format = "dd/mm/yyyy";
  return s;
}

TEST(DateTimeTextTest, DatesInTheShortDateFormat) {
  const FormatSettings c_settings;
  const struct {
    int32_t day;
    const char* c_text;
    const char* german_text;
  } cases[] = {
      {1, "1/1/01", "01.01.0001"},
      {693594, "12/30/99", "30.12.1899"},
      {693654, "2/28/00", "28.02.1900"},
      {693655, "3/1/00", "01.03.1900"},  // 1900 has no 29 February
      {730179, "2/29/00", "29.02.2000"},
      {738945, "2/29/24", "29.02.2024"},
      {719163, "1/1/70", "01.01.1970"},
      {3652059, "12/31/99", "31.12.9999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day);
    std::string text;
    AppendDateText(c.day, c_settings, text);
    EXPECT_EQ(text, c.c_text);
    std::string appended("x");  // appends, keeping what is there
    AppendDateText(c.day, German(), appended);
    EXPECT_EQ(appended, std::string("x") + c.german_text);
  }
}

TEST(DateTimeTextTest, TimesInTheLongTimeFormat) {
  const struct {
    const char* format;
    char separator;
    int32_t ms;
    const char* text;
  } cases[] = {
      {"hh:mm:ss", ':', 0, "00:00:00"},
      {"hh:mm:ss", ':', 45296789, "12:34:56"},  // milliseconds are not shown
      {"hh:mm:ss", '.', 45296789, "12.34.56"},
      {"h:mm:ss", ':', 32700000, "9:05:00"},
      {"h:mm:ss AMPM", ':', 0, "12:00:00 AM"},
      {"h:mm:ss AMPM", ':', 43200000, "12:00:00 PM"},
      {"h:mm:ss AMPM", ':', 47109000, "1:05:09 PM"},
      {"AMPM h:mm:ss", ':', 32700000, "AM 9:05:00"},
      {"hh:mm:ss", ':', -1000, "23:59:59"},  // wraps into the day
      {"hh:mm:ss", ':', 86400000, "00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.ms));
    FormatSettings s;
    s.long_time_format = c.format;
    s.time_separator = c.separator;
    std::string text;
    AppendTimeText(c.ms, s, text);
    EXPECT_EQ(text, c.text);
  }
}

TEST(DateTimeTextTest, PatternLanguage) {
  FormatSettings s;
  s.time_am = "vorm.";
  s.time_pm = "nachm.";
  const int32_t day = 738945;                          // Thursday 29 February 2024
  const int32_t ms = (21 * 3600 + 7 * 60 + 3) * 1000;  // 21:07:03
  const struct {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"yyyy-mm-dd hh:nn:ss", "2024-02-29 21:07:03"},
      {"d/m/yy", "29/2/24"},
      {"h:m:s", "21:7:3"},  // m after h is the minute
      {"hh mm", "21 07"},   // also with a blank between them
      {"mm/dd hh:mm", "02/29 21:07"},
      {"ddd dddd mmm mmmm", "Thu Thursday Feb February"},
      {"hh:nn ampm", "09:07 nachm."},
      {"HH:NN AMPM", "09:07 nachm."},  // letters in either case
      {"h am/pm", "9 pm"},
      {"h a/p", "9 p"},
      {"\"day\" d 'of' yyyy", "day 29 of 2024"},
      {"'unclosed", "unclosed"},
      {"y yyy", "24 2024"},
      {"q#", "q#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string text;
    AppendDateTimeText(c.pattern, day, ms, s, text);
    EXPECT_EQ(text, c.text);
  }
}

// Texts of the locale are UTF-8; the date and time texts are in the ANSI code page (CP1252 unless
// set otherwise), characters that it cannot hold becoming '?'.
TEST(DateTimeTextTest, LocaleTextsAreConvertedToTheAnsiCodePage) {
  FormatSettings s;
  s.long_month_names[1] = "f\xC3\xA9vrier";  // février
  s.short_day_names[4] = "\xE6\x9C\xA8";     // 木 (Thursday)
  s.time_pm = "\xE5\x8D\x88\xE5\xBE\x8C";    // 午後
  const int32_t day = 738945;                // Thursday 29 February 2024
  const int32_t ms = (21 * 3600 + 7 * 60 + 3) * 1000;
  const struct {
    const char* pattern;
    const char* cp1252;
    const char* utf8;
  } cases[] = {
      {"yyyy\xE5\xB9\xB4mm\xE6\x9C\x88"
       "dd\xE6\x97\xA5",
       "2024?02?29?",
       "2024\xE5\xB9\xB4"
       "02\xE6\x9C\x88"
       "29\xE6\x97\xA5"},
      {"d mmmm yyyy", "29 f\xE9vrier 2024", "29 f\xC3\xA9vrier 2024"},
      {"'\xC3\xA0 'h'h'nn", "\xE0 21h07", "\xC3\xA0 21h07"},  // quoted literal text
      {"ddd ampm", "? ??", "\xE6\x9C\xA8 \xE5\x8D\x88\xE5\xBE\x8C"},
      {"dd\xE9mm",
       "29\xE9"
       "02",
       "29\xE9"
       "02"},  // not UTF-8: single-byte text already
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string text;
    AppendDateTimeText(c.pattern, day, ms, s, text);
    EXPECT_EQ(text, c.cp1252);
    SetAnsiCodePage("UTF-8");
    text.clear();
    AppendDateTimeText(c.pattern, day, ms, s, text);
    SetAnsiCodePage("CP1252");
    EXPECT_EQ(text, c.utf8);
  }
}

TEST(DateTimeTextTest, JapaneseDatesAreAnsiText) {
  const FormatSettings japanese = FormatSettingsForLocale("C", "ja_JP.UTF-8");
  if (japanese.short_date_format == FormatSettings().short_date_format) {
    GTEST_SKIP() << "the locale ja_JP.UTF-8 is not installed (scripts/setup.sh generates it)";
  }
  std::string text;
  AppendDateText(736695, japanese, text);  // 1 January 2018
  EXPECT_EQ(text, "2018?01?01?");
}

}  // namespace
}  // namespace corvell
