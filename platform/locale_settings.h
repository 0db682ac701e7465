// The user's locale items that number, date and time texts follow, read without touching the
// process's global locale.
//
// POSIX: newlocale/nl_langinfo_l for a locale name (LC_NUMERIC and LC_TIME, strftime formats).
// Windows: GetLocaleInfoEx for a locale name ("de-DE"; the user's own settings for the default),
// date and time formats as Windows pictures ("dd.MM.yyyy", "h:mm:ss tt").
#pragma once

#include <array>
#include <string>

namespace corvell::platform {

enum class FormatNotation {
  kStrftime,  // "%d.%m.%Y", "%H:%M:%S"
  kPicture,   // "dd.MM.yyyy", "HH:mm:ss", "h:mm:ss tt"
};

struct LocaleItems {
  bool numeric_known = false;  // false: the C locale's values apply
  std::string decimal_separator;
  bool time_known = false;
  FormatNotation notation = FormatNotation::kStrftime;
  std::string date_format;
  std::string time_format;
  std::string time_format_ampm;  // strftime only: what "%r" stands for
  std::string am;
  std::string pm;
  std::array<std::string, 12> short_month_names;  // January first
  std::array<std::string, 12> long_month_names;
  std::array<std::string, 7> short_day_names;  // Sunday first
  std::array<std::string, 7> long_day_names;
};

// The environment's locale name for a category ("LC_NUMERIC", "LC_TIME"): LC_ALL, then the
// category's variable, then LANG, else "C" (POSIX); "" for the user's settings (Windows).
std::string EnvironmentLocaleName(const char* category_variable);

// Whether `name` stands for the C locale's fixed values ("C", "POSIX", "C.UTF-8"; on POSIX
// also "").
bool IsCLocaleName(const char* name);

// The items of the locales named (texts in UTF-8, or the locale's own character set on POSIX).
LocaleItems ReadLocaleItems(const char* numeric_locale, const char* time_locale);

// The character set of the terminal or console, an iconv name ("UTF-8", "CP850", ...).
std::string ConsoleCharacterSet();

}  // namespace corvell::platform
