/*
 * Reads the numeric and time items of named locales through private locale_t objects, leaving the
 * process's global locale alone. Locale owns one such object; for a C-locale name it holds none
 * and is not Valid. In that case ReadLocaleItems leaves the matching *_known flag false and the
 * fields empty.
 */
#include "platform/locale_settings.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>

namespace corvell::platform {
namespace {

// Owns one locale object of a single category.
class Locale {
 public:
  // An unknown name makes newlocale return 0, which is treated like the C locale: not Valid.
  Locale(int category_mask, const char* name)
      : locale_(IsCLocaleName(name) ? static_cast<locale_t>(0)
                                    : newlocale(category_mask, name, static_cast<locale_t>(0))) {}
  ~Locale() {
    if (locale_ != static_cast<locale_t>(0)) freelocale(locale_);
  }
  Locale(const Locale&) = delete;
  Locale& operator=(const Locale&) = delete;

  bool Valid() const { return locale_ != static_cast<locale_t>(0); }
  std::string Item(nl_item item) const {
    // Called only on a Valid object, since a zero locale_t would be passed to nl_langinfo_l as it
    // is.
    const char* text = nl_langinfo_l(item, locale_);
    return text == nullptr ? std::string() : std::string(text);
  }

 private:
  locale_t locale_;
};

}  // namespace

std::string EnvironmentLocaleName(const char* category_variable) {
  // The first non-empty variable wins, so LC_ALL=de_DE.UTF-8 overrides LC_TIME and LANG.
  for (const char* variable : {"LC_ALL", category_variable, "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

bool IsCLocaleName(const char* name) {
  // A null or empty name and any "C." name, such as "C.UTF-8", count as the C locale.
  return name == nullptr || *name == '\0' || std::strcmp(name, "C") == 0 ||
         std::strcmp(name, "POSIX") == 0 || std::strncmp(name, "C.", 2) == 0;
}

LocaleItems ReadLocaleItems(const char* numeric_locale, const char* time_locale) {
  LocaleItems items;
  const Locale numeric(LC_NUMERIC_MASK, numeric_locale);
  if (numeric.Valid()) {
    items.numeric_known = true;
    items.decimal_separator = numeric.Item(RADIXCHAR);
  }
  const Locale time(LC_TIME_MASK, time_locale);
  if (time.Valid()) {
    items.time_known = true;
    items.notation = FormatNotation::kStrftime;
    items.date_format = time.Item(D_FMT);
    items.time_format = time.Item(T_FMT);
    items.time_format_ampm = time.Item(T_FMT_AMPM);
    items.am = time.Item(AM_STR);
    items.pm = time.Item(PM_STR);
    for (int i = 0; i < 12; ++i) {
      const auto index = static_cast<size_t>(i);
      // The ABMON, MON, ABDAY and DAY items are consecutive constants, and ABDAY_1 and DAY_1 are
      // Sunday.
      items.short_month_names[index] = time.Item(static_cast<nl_item>(ABMON_1 + i));
      items.long_month_names[index] = time.Item(static_cast<nl_item>(MON_1 + i));
    }
    for (int i = 0; i < 7; ++i) {
      const auto index = static_cast<size_t>(i);
      items.short_day_names[index] = time.Item(static_cast<nl_item>(ABDAY_1 + i));
      items.long_day_names[index] = time.Item(static_cast<nl_item>(DAY_1 + i));
    }
  }
  return items;
}

std::string ConsoleCharacterSet() {
  // "" takes LC_CTYPE from the environment (LC_ALL, LC_CTYPE, LANG); "ASCII" is used when that
  // fails or names no codeset.
  const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return "ASCII";
  std::string codeset = nl_langinfo_l(CODESET, locale);
  freelocale(locale);
  return codeset.empty() ? std::string("ASCII") : codeset;
}

}  // namespace corvell::platform
