// Format settings read from the environment's locale without touching the global locale.
#include "export/format_settings.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>

namespace corvell {
namespace {

FormatSettings& Current() {
  static FormatSettings settings;
  return settings;
}

bool IsCLocaleName(const char* name) {
  return name == nullptr || *name == '\0' || std::strcmp(name, "C") == 0 ||
         std::strcmp(name, "POSIX") == 0 || std::strncmp(name, "C.", 2) == 0;
}

// The name that the C library resolves for a category of the environment, as setlocale(cat, "")
// would: LC_ALL, then the category's variable, then LANG.
std::string EnvironmentLocaleName(const char* category_variable) {
  for (const char* variable : {"LC_ALL", category_variable, "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

// Owns one locale object of a single category.
class Locale {
 public:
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
    const char* text = nl_langinfo_l(item, locale_);
    return text == nullptr ? std::string() : std::string(text);
  }

 private:
  locale_t locale_;
};

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Replaces the composite conversions by their parts.
std::string ExpandComposites(const std::string& format, const std::string& format_ampm) {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    const char c = format[i + 1];
    if (c == 'D') {
      out += "%m/%d/%y";
    } else if (c == 'F') {
      out += "%Y-%m-%d";
    } else if (c == 'T') {
      out += "%H:%M:%S";
    } else if (c == 'R') {
      out += "%H:%M";
    } else if (c == 'r') {
      out += format_ampm.empty() ? std::string("%I:%M:%S %p") : format_ampm;
    } else {
      out += format[i];
      out += c;
    }
    ++i;
  }
  return out;
}

// One conversion of a strftime format: its letter and whether a '-' or '_' flag dropped the
// zero padding. Returns the index behind it.
size_t ReadConversion(const std::string& format, size_t i, char* letter, bool* unpadded) {
  *unpadded = false;
  ++i;  // '%'
  while (i < format.size() && (format[i] == '-' || format[i] == '_' || format[i] == '0' ||
                               format[i] == '^' || format[i] == '#')) {
    if (format[i] == '-' || format[i] == '_') *unpadded = true;
    ++i;
  }
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;  // field width
  if (i < format.size() && (format[i] == 'E' || format[i] == 'O')) ++i;
  *letter = i < format.size() ? format[i] : '\0';
  return i < format.size() ? i + 1 : i;
}

void AppendLiteral(char c, std::string& out) {
  // Letters, quotes and the two separator marks would be read as pattern tokens: quote them.
  if (IsAsciiLetter(c) || c == '/' || c == ':' || c == '\'') {
    out += '"';
    out += c;
    out += '"';
  } else if (c == '"') {
    out += "'\"'";
  } else {
    out += c;
  }
}

}  // namespace

const FormatSettings& CurrentFormatSettings() { return Current(); }

void SetFormatSettings(const FormatSettings& settings) { Current() = settings; }

std::string DatePatternFromStrftime(const std::string& format, char* date_separator) {
  const std::string expanded = ExpandComposites(format, std::string());
  std::string out;
  bool separator_found = false;
  bool after_field = false;
  for (size_t i = 0; i < expanded.size();) {
    if (expanded[i] != '%') {
      const char c = expanded[i++];
      const bool separator_like = !IsAsciiLetter(c) && !(c >= '0' && c <= '9') && c != ' ' &&
                                  c != '"' && c != '\'' && static_cast<unsigned char>(c) < 0x80;
      if (separator_like && after_field && !separator_found) {
        separator_found = true;
        *date_separator = c;
      }
      if (separator_found && c == *date_separator) {
        out += '/';
      } else {
        AppendLiteral(c, out);
      }
      continue;
    }
    char letter = '\0';
    bool unpadded = false;
    i = ReadConversion(expanded, i, &letter, &unpadded);
    after_field = true;
    switch (letter) {
      case 'd':
        out += unpadded ? "d" : "dd";
        break;
      case 'e':
        out += "d";
        break;
      case 'm':
        out += unpadded ? "m" : "mm";
        break;
      case 'y':
        out += "yy";
        break;
      case 'Y':
      case 'G':
        out += "yyyy";
        break;
      case 'b':
      case 'h':
        out += "mmm";
        break;
      case 'B':
        out += "mmmm";
        break;
      case 'a':
        out += "ddd";
        break;
      case 'A':
        out += "dddd";
        break;
      case '%':
        out += '%';
        after_field = false;
        break;
      default:  // a conversion without a counterpart is left out
        after_field = false;
        break;
    }
  }
  return out;
}

std::string TimePatternFromStrftime(const std::string& format, const std::string& format_ampm,
                                    char* time_separator) {
  const std::string expanded = ExpandComposites(format, format_ampm);
  bool hour_found = false;
  bool leading_zero = true;
  bool twelve_hour = false;
  bool mark_before_hour = false;
  bool mark_found = false;
  char separator = ':';
  for (size_t i = 0; i < expanded.size();) {
    if (expanded[i] != '%') {
      ++i;
      continue;
    }
    char letter = '\0';
    bool unpadded = false;
    const size_t next = ReadConversion(expanded, i, &letter, &unpadded);
    if (letter == 'H' || letter == 'I' || letter == 'k' || letter == 'l') {
      if (!hour_found) {
        hour_found = true;
        leading_zero = !unpadded && (letter == 'H' || letter == 'I');
        if (letter == 'I' || letter == 'l') twelve_hour = true;
        if (next < expanded.size()) {
          const char c = expanded[next];
          if (!IsAsciiLetter(c) && !(c >= '0' && c <= '9') && c != ' ' && c != '%' &&
              static_cast<unsigned char>(c) < 0x80) {
            separator = c;
          }
        }
      }
    } else if (letter == 'p' || letter == 'P') {
      if (!mark_found) {
        mark_found = true;
        mark_before_hour = !hour_found;
      }
      twelve_hour = true;
    }
    i = next;
  }
  *time_separator = separator;
  std::string pattern = leading_zero ? "hh:mm:ss" : "h:mm:ss";
  if (twelve_hour) pattern = mark_before_hour ? "AMPM " + pattern : pattern + " AMPM";
  return pattern;
}

FormatSettings FormatSettingsForLocale(const char* numeric_locale, const char* time_locale) {
  FormatSettings settings;
  const Locale numeric(LC_NUMERIC_MASK, numeric_locale);
  if (numeric.Valid()) {
    const std::string radix = numeric.Item(RADIXCHAR);
    settings.decimal_separator = radix.size() == 1 ? radix[0] : '.';
  }
  const Locale time(LC_TIME_MASK, time_locale);
  if (time.Valid()) {
    settings.short_date_format =
        DatePatternFromStrftime(time.Item(D_FMT), &settings.date_separator);
    if (settings.short_date_format.empty()) settings.short_date_format = "m/d/yy";
    settings.long_time_format =
        TimePatternFromStrftime(time.Item(T_FMT), time.Item(T_FMT_AMPM), &settings.time_separator);
    settings.time_am = time.Item(AM_STR);
    settings.time_pm = time.Item(PM_STR);
    for (int i = 0; i < 12; ++i) {
      const auto index = static_cast<size_t>(i);
      settings.short_month_names[index] = time.Item(static_cast<nl_item>(ABMON_1 + i));
      settings.long_month_names[index] = time.Item(static_cast<nl_item>(MON_1 + i));
    }
    for (int i = 0; i < 7; ++i) {
      const auto index = static_cast<size_t>(i);
      settings.short_day_names[index] = time.Item(static_cast<nl_item>(ABDAY_1 + i));
      settings.long_day_names[index] = time.Item(static_cast<nl_item>(DAY_1 + i));
    }
  }
  return settings;
}

void ReadFormatSettings() {
  const std::string numeric = EnvironmentLocaleName("LC_NUMERIC");
  const std::string time = EnvironmentLocaleName("LC_TIME");
  SetFormatSettings(FormatSettingsForLocale(numeric.c_str(), time.c_str()));
}

}  // namespace corvell
