// Format settings read from the environment's locale without touching the global locale.
#include "export/format_settings.h"

#include <cstdlib>
#include <cstring>

#include "platform/locale_settings.h"

namespace corvell {
namespace {

FormatSettings& Current() {
  static FormatSettings settings;
  return settings;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether `c` may separate the fields of a date or a time: no letter, digit, space or byte
// above ASCII, nor `escape` (a sign of the format's own notation).
bool IsSeparatorLike(char c, char escape) {
  return !IsAsciiLetter(c) && !(c >= '0' && c <= '9') && c != ' ' && c != escape &&
         static_cast<unsigned char>(c) < 0x80;
}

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

// Appends a literal character of a date format: the first separator-like character after a date
// field becomes the date separator, written (as each later one) as the pattern's '/'; every other
// character is quoted where it would be read as a token. `no_separator` is one more character
// that is never taken for the separator.
void AppendDateLiteral(char c, char no_separator, bool after_field, bool* separator_found,
                       char* date_separator, std::string& out) {
  const bool separator_like = IsSeparatorLike(c, no_separator) && c != '"';
  if (separator_like && after_field && !*separator_found) {
    *separator_found = true;
    *date_separator = c;
  }
  if (*separator_found && c == *date_separator) {
    out += '/';
  } else {
    AppendLiteral(c, out);
  }
}

// What a time format says, in either notation: whether the hour has a leading zero, whether
// the clock has 12 hours, where the AM/PM mark stands, and the separator after the hour. The
// first hour and the first mark decide.
class TimeShape {
 public:
  // An hour field; `format[next]`, what follows it, is the separator when it is like one.
  void Hour(bool leading_zero, bool twelve_hour, const std::string& format, size_t next,
            char escape) {
    if (hour_found_) return;
    hour_found_ = true;
    twelve_hour_ = twelve_hour_ || twelve_hour;
    leading_zero_ = leading_zero;
    if (next < format.size() && IsSeparatorLike(format[next], escape)) separator_ = format[next];
  }
  // An AM/PM mark: a 12-hour clock.
  void Mark() {
    if (!mark_found_) {
      mark_found_ = true;
      mark_before_hour_ = !hour_found_;
    }
    twelve_hour_ = true;
  }
  // The pattern of the settings ("hh:mm:ss", "h:mm:ss AMPM", "AMPM hh:mm:ss", ...).
  std::string Pattern(char* time_separator) const {
    *time_separator = separator_;
    std::string pattern = leading_zero_ ? "hh:mm:ss" : "h:mm:ss";
    if (twelve_hour_) pattern = mark_before_hour_ ? "AMPM " + pattern : pattern + " AMPM";
    return pattern;
  }

 private:
  bool hour_found_ = false;
  bool leading_zero_ = true;
  bool twelve_hour_ = false;
  bool mark_found_ = false;
  bool mark_before_hour_ = false;
  char separator_ = ':';
};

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
      AppendDateLiteral(expanded[i++], '\'', after_field, &separator_found, date_separator, out);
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
  TimeShape shape;
  for (size_t i = 0; i < expanded.size();) {
    if (expanded[i] != '%') {
      ++i;
      continue;
    }
    char letter = '\0';
    bool unpadded = false;
    const size_t next = ReadConversion(expanded, i, &letter, &unpadded);
    if (letter == 'H' || letter == 'I' || letter == 'k' || letter == 'l') {
      shape.Hour(!unpadded && (letter == 'H' || letter == 'I'), letter == 'I' || letter == 'l',
                 expanded, next, '%');
    } else if (letter == 'p' || letter == 'P') {
      shape.Mark();
    }
    i = next;
  }
  return shape.Pattern(time_separator);
}

std::string DatePatternFromPicture(const std::string& picture, char* date_separator) {
  std::string out;
  bool separator_found = false;
  bool after_field = false;
  for (size_t i = 0; i < picture.size();) {
    const char c = picture[i];
    if (c == '\'') {  // quoted literal text; '' is one quote
      const size_t end = picture.find('\'', i + 1);
      const std::string text =
          picture.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      if (text.empty() && end != std::string::npos) {
        AppendLiteral('\'', out);
      } else {
        for (const char t : text) AppendLiteral(t, out);
      }
      i = end == std::string::npos ? picture.size() : end + 1;
      continue;
    }
    size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    if (c == 'd' || c == 'M' || c == 'y') {
      after_field = true;
      if (c == 'd') {
        out += run == 1 ? "d" : run == 2 ? "dd" : run == 3 ? "ddd" : "dddd";
      } else if (c == 'M') {
        out += run == 1 ? "m" : run == 2 ? "mm" : run == 3 ? "mmm" : "mmmm";
      } else {
        out += run <= 2 ? "yy" : "yyyy";
      }
      i += run;
      continue;
    }
    if (c == 'g') {  // the era has no counterpart
      i += run;
      continue;
    }
    for (size_t k = 0; k < run; ++k) {
      AppendDateLiteral(c, '"', after_field, &separator_found, date_separator, out);
    }
    i += run;
  }
  return out;
}

std::string TimePatternFromPicture(const std::string& picture, char* time_separator) {
  TimeShape shape;
  for (size_t i = 0; i < picture.size();) {
    const char c = picture[i];
    if (c == '\'') {
      const size_t end = picture.find('\'', i + 1);
      i = end == std::string::npos ? picture.size() : end + 1;
      continue;
    }
    size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    if (c == 'h' || c == 'H') {
      shape.Hour(run >= 2, c == 'h', picture, i + run, '\'');
    } else if (c == 't') {
      shape.Mark();
    }
    i += run;
  }
  return shape.Pattern(time_separator);
}

FormatSettings FormatSettingsForLocale(const char* numeric_locale, const char* time_locale) {
  FormatSettings settings;
  const platform::LocaleItems items = platform::ReadLocaleItems(numeric_locale, time_locale);
  if (items.numeric_known) {
    const std::string& radix = items.decimal_separator;
    settings.decimal_separator = radix.size() == 1 ? radix[0] : '.';
  }
  if (items.time_known) {
    if (items.notation == platform::FormatNotation::kStrftime) {
      settings.short_date_format =
          DatePatternFromStrftime(items.date_format, &settings.date_separator);
      settings.long_time_format = TimePatternFromStrftime(items.time_format, items.time_format_ampm,
                                                          &settings.time_separator);
    } else {
      settings.short_date_format =
          DatePatternFromPicture(items.date_format, &settings.date_separator);
      settings.long_time_format =
          TimePatternFromPicture(items.time_format, &settings.time_separator);
    }
    if (settings.short_date_format.empty()) settings.short_date_format = "m/d/yy";
    settings.time_am = items.am;
    settings.time_pm = items.pm;
    settings.short_month_names = items.short_month_names;
    settings.long_month_names = items.long_month_names;
    settings.short_day_names = items.short_day_names;
    settings.long_day_names = items.long_day_names;
  }
  return settings;
}

void ReadFormatSettings() {
  const std::string numeric = platform::EnvironmentLocaleName("LC_NUMERIC");
  const std::string time = platform::EnvironmentLocaleName("LC_TIME");
  SetFormatSettings(FormatSettingsForLocale(numeric.c_str(), time.c_str()));
}

}  // namespace corvell
