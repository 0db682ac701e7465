#include "export/format_settings.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <string>

namespace corvell {
namespace {

TEST(FormatSettingsTest, DatePatternFromStrftime) {
  const struct {
    const char* format;
    const char* pattern;
    char separator;
  } cases[] = {
      {"%m/%d/%y", "mm/dd/yy", '/'},
      {"%d.%m.%Y", "dd/mm/yyyy", '.'},
      {"%Y-%m-%d", "yyyy/mm/dd", '-'},
      {"%D", "mm/dd/yy", '/'},
      {"%F", "yyyy/mm/dd", '-'},
      {"%e/%-m/%Y", "d/m/yyyy", '/'},
      {"%d %B %Y", "dd mmmm yyyy", '?'},  // no separator character: left alone
      {"%a %d %b %Y", "ddd dd mmm yyyy", '?'},
      {"%Y. %m. %d.", "yyyy/ mm/ dd/", '.'},
      {"%d-%m-%Y:", "dd/mm/yyyy\":\"", '-'},  // a literal ':' is quoted
      {"%d de %B", "dd \"d\"\"e\" mmmm", '?'},
      {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5",
       "yyyy\xE5\xB9\xB4mm\xE6\x9C\x88"
       "dd\xE6\x97\xA5",
       '?'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    char separator = '?';
    EXPECT_EQ(DatePatternFromStrftime(c.format, &separator), c.pattern);
    EXPECT_EQ(separator, c.separator);
  }
}

TEST(FormatSettingsTest, TimePatternFromStrftime) {
  const struct {
    const char* format;
    const char* pattern;
    char separator;
  } cases[] = {
      {"%H:%M:%S", "hh:mm:ss", ':'},
      {"%T", "hh:mm:ss", ':'},
      {"%r", "hh:mm:ss AMPM", ':'},  // through the 12-hour format below
      {"%I:%M:%S %p", "hh:mm:ss AMPM", ':'},
      {"%p %I:%M:%S", "AMPM hh:mm:ss", ':'},
      {"%k:%M:%S", "h:mm:ss", ':'},
      {"%l:%M:%S %p", "h:mm:ss AMPM", ':'},
      {"%-I.%M.%S %p", "h:mm:ss AMPM", '.'},
      {"%H.%M.%S", "hh:mm:ss", '.'},
      {"%Hh%M", "hh:mm:ss", ':'},  // a letter after the hour is no separator
      {"", "hh:mm:ss", ':'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    char separator = '?';
    EXPECT_EQ(TimePatternFromStrftime(c.format, "%I:%M:%S %p", &separator), c.pattern);
    EXPECT_EQ(separator, c.separator);
  }
}

void ExpectCSettings(const FormatSettings& s) {
  EXPECT_EQ(s.decimal_separator, '.');
  EXPECT_EQ(s.date_separator, '/');
  EXPECT_EQ(s.time_separator, ':');
  EXPECT_EQ(s.short_date_format, "m/d/yy");
  EXPECT_EQ(s.long_time_format, "hh:mm:ss");
  EXPECT_EQ(s.time_am, "AM");
  EXPECT_EQ(s.time_pm, "PM");
}

TEST(FormatSettingsTest, CLocaleAndUnknownLocalesGiveTheDefaults) {
  for (const char* name : {"C", "POSIX", "C.UTF-8", "", "xx_YY.no-such-locale"}) {
    SCOPED_TRACE(name);
    ExpectCSettings(FormatSettingsForLocale(name, name));
  }
}

bool HaveLocale(const char* name) {
  const locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
  if (l == static_cast<locale_t>(0)) return false;
  freelocale(l);
  return true;
}

TEST(FormatSettingsTest, GermanLocale) {
  if (!HaveLocale("de_DE.UTF-8")) {
    GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/setup.sh generates it as root)";
  }
  const FormatSettings s = FormatSettingsForLocale("de_DE.UTF-8", "de_DE.UTF-8");
  EXPECT_EQ(s.decimal_separator, ',');
  EXPECT_EQ(s.short_date_format, "dd/mm/yyyy");
  EXPECT_EQ(s.date_separator, '.');
  EXPECT_EQ(s.long_time_format, "hh:mm:ss");
  EXPECT_EQ(s.time_separator, ':');
  // The categories are independent: German numbers with C dates.
  const FormatSettings mixed = FormatSettingsForLocale("de_DE.UTF-8", "C");
  EXPECT_EQ(mixed.decimal_separator, ',');
  EXPECT_EQ(mixed.short_date_format, "m/d/yy");
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(FormatSettingsTest, ReadFormatSettingsFollowsTheEnvironmentAndKeepsTheGlobalLocale) {
  const FormatSettings saved = CurrentFormatSettings();
  const std::string global_before = setlocale(LC_ALL, nullptr);
  {
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv lang("LANG", "C");
    ScopedEnv numeric("LC_NUMERIC", HaveLocale("de_DE.UTF-8") ? "de_DE.UTF-8" : nullptr);
    ScopedEnv time("LC_TIME", nullptr);
    FormatSettings odd;
    odd.decimal_separator = '#';
    SetFormatSettings(odd);
    ReadFormatSettings();
    EXPECT_EQ(CurrentFormatSettings().decimal_separator, HaveLocale("de_DE.UTF-8") ? ',' : '.');
    EXPECT_EQ(CurrentFormatSettings().short_date_format, "m/d/yy");
    {
      ScopedEnv all_c("LC_ALL", "C");  // LC_ALL wins over LC_NUMERIC
      ReadFormatSettings();
      ExpectCSettings(CurrentFormatSettings());
    }
  }
  EXPECT_EQ(setlocale(LC_ALL, nullptr), global_before);
  SetFormatSettings(saved);
}

}  // namespace
}  // namespace corvell
