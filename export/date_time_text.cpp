// Texts of dates and times.
//
// Tokens are matched without regard to case. A run of one letter is one token ("dd", "yyyy").
// "m" or "mm" whose last letter token before it was an hour is the minute. The hour is on a
// 12-hour clock (12, 1, ..., 11) when the pattern holds an AM/PM token anywhere outside quotes.
//
// Texts that come from the locale (literal text of the pattern, month and day names, the AM and
// PM texts) are UTF-8. For the ANSI target they are converted into the ANSI code page like every
// other text, a character that it cannot hold becoming '?' (under ja_JP "yyyy年mm月dd日" gives
// "2018?01?01?" in CP1252); a text that is not valid UTF-8 is single-byte text already and is
// copied as it is. For the UTF-8 target they are copied as they are, and single-byte text (and a
// separator beyond ASCII) is converted from the ANSI code page.
#include "export/date_time_text.h"

#include <cmath>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "base/char_sets.h"
#include "export/calendar.h"

namespace corvell {
namespace {

bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    if (c < 0x80) {
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += extra + 1;
  }
  return true;
}

// Appends single-byte text of the ANSI code page in UTF-8.
void AppendAnsiAsUtf8(std::string_view text, std::string& out) {
  out += ConvertText(text, AnsiCodePage(), "UTF-8");
}

// Appends a text of the locale in the target character set. Conversions into the ANSI code page
// are kept per thread: a pattern's few literal parts and names recur for every value.
void AppendLocaleText(std::string_view text, LocaleTextTarget target, std::string& out) {
  if (IsAscii(text)) {
    out.append(text);
    return;
  }
  const bool utf8 = IsUtf8(text);
  if (target == LocaleTextTarget::kUtf8) {
    if (utf8) {
      out.append(text);
    } else {
      AppendAnsiAsUtf8(text, out);
    }
    return;
  }
  if (!utf8) {
    out.append(text);
    return;
  }
  constexpr size_t kMaxKept = 256;
  thread_local std::unordered_map<std::string, std::string> kept;
  thread_local std::string kept_for;  // the ANSI code page of the kept conversions
  const std::string& ansi = AnsiCodePage();
  if (kept_for != ansi) {
    kept.clear();
    kept_for = ansi;
  }
  std::string key(text);
  auto it = kept.find(key);
  if (it == kept.end()) {
    if (kept.size() >= kMaxKept) kept.clear();
    it = kept.emplace(std::move(key), ConvertText(text, "UTF-8", ansi)).first;
  }
  out += it->second;
}

// Appends a date or time separator, a byte of the ANSI code page, in the target character set.
void AppendSeparator(char separator, LocaleTextTarget target, std::string& out) {
  if (target == LocaleTextTarget::kUtf8 && static_cast<unsigned char>(separator) >= 0x80) {
    AppendAnsiAsUtf8(std::string_view(&separator, 1), out);
  } else {
    out += separator;
  }
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWithNoCase(const std::string& text, size_t at, const char* word) {
  for (size_t i = 0; word[i] != '\0'; ++i) {
    if (at + i >= text.size() || Upper(text[at + i]) != Upper(word[i])) return false;
  }
  return true;
}

void AppendNumber(int64_t value, int width, std::string& out) {
  if (value < 0) {
    out += '-';
    value = -value;
  }
  const std::string digits = std::to_string(value);
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
  out += digits;
}

// True when the pattern holds an AM/PM token outside quotes.
bool HasAmPm(const std::string& pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '"' || c == '\'') {
      const size_t close = pattern.find(c, i + 1);
      if (close == std::string::npos) return false;
      i = close;
    } else if (StartsWithNoCase(pattern, i, "ampm") || StartsWithNoCase(pattern, i, "am/pm") ||
               StartsWithNoCase(pattern, i, "a/p")) {
      return true;
    }
  }
  return false;
}

}  // namespace

void AppendDateTimeText(const std::string& pattern, int32_t day_number, int32_t milliseconds,
                        const FormatSettings& settings, std::string& out, LocaleTextTarget target) {
  const CivilDate date = DateOfDayNumber(day_number);
  // A time outside one day wraps into it, as whole days belong to the date.
  int64_t ms = milliseconds % kMillisecondsPerDay;
  if (ms < 0) ms += kMillisecondsPerDay;
  const int hour = static_cast<int>(ms / 3600000);
  const int minute = static_cast<int>(ms / 60000 % 60);
  const int second = static_cast<int>(ms / 1000 % 60);
  const bool twelve_hour = HasAmPm(pattern);

  char last_letter = '\0';
  for (size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c == '"' || c == '\'') {
      size_t close = pattern.find(c, i + 1);
      if (close == std::string::npos) close = pattern.size();
      AppendLocaleText(std::string_view(pattern).substr(i + 1, close - i - 1), target, out);
      i = close + 1;
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      // A run of characters beyond ASCII: literal text, never a token.
      size_t end = i + 1;
      while (end < pattern.size() && static_cast<unsigned char>(pattern[end]) >= 0x80) ++end;
      AppendLocaleText(std::string_view(pattern).substr(i, end - i), target, out);
      i = end;
      continue;
    }
    if (c == '/') {
      AppendSeparator(settings.date_separator, target, out);
      ++i;
      continue;
    }
    if (c == ':') {
      AppendSeparator(settings.time_separator, target, out);
      ++i;
      continue;
    }
    const char token = Upper(c);
    if (token == 'A') {
      if (StartsWithNoCase(pattern, i, "ampm")) {
        AppendLocaleText(hour < 12 ? settings.time_am : settings.time_pm, target, out);
        i += 4;
      } else if (StartsWithNoCase(pattern, i, "am/pm")) {
        const std::string word = pattern.substr(hour < 12 ? i : i + 3, 2);
        out += word;
        i += 5;
      } else if (StartsWithNoCase(pattern, i, "a/p")) {
        out += pattern[hour < 12 ? i : i + 2];
        i += 3;
      } else {
        out += c;
        ++i;
      }
      last_letter = 'A';
      continue;
    }
    if (token != 'D' && token != 'M' && token != 'Y' && token != 'H' && token != 'N' &&
        token != 'S') {
      if (token >= 'A' && token <= 'Z') last_letter = token;
      out += c;
      ++i;
      continue;
    }
    size_t count = 1;
    while (i + count < pattern.size() && Upper(pattern[i + count]) == token) ++count;
    i += count;
    switch (token) {
      case 'D':
        if (count <= 2) {
          AppendNumber(date.day, static_cast<int>(count), out);
        } else if (count == 3) {
          AppendLocaleText(settings.short_day_names[static_cast<size_t>(date.weekday)], target,
                           out);
        } else {
          AppendLocaleText(settings.long_day_names[static_cast<size_t>(date.weekday)], target, out);
        }
        break;
      case 'M':
        if (last_letter == 'H' && count <= 2) {
          AppendNumber(minute, static_cast<int>(count), out);
        } else if (count <= 2) {
          AppendNumber(date.month, static_cast<int>(count), out);
        } else if (count == 3) {
          AppendLocaleText(settings.short_month_names[static_cast<size_t>(date.month - 1)], target,
                           out);
        } else {
          AppendLocaleText(settings.long_month_names[static_cast<size_t>(date.month - 1)], target,
                           out);
        }
        break;
      case 'Y':
        if (count <= 2) {
          AppendNumber((date.year % 100 + 100) % 100, 2, out);
        } else {
          AppendNumber(date.year, 4, out);
        }
        break;
      case 'H': {
        int shown = hour;
        if (twelve_hour) {
          shown = hour % 12;
          if (shown == 0) shown = 12;
        }
        AppendNumber(shown, count >= 2 ? 2 : 1, out);
        break;
      }
      case 'N':
        AppendNumber(minute, count >= 2 ? 2 : 1, out);
        break;
      case 'S':
        AppendNumber(second, count >= 2 ? 2 : 1, out);
        break;
      default:
        break;
    }
    last_letter = token;
  }
}

void AppendDateText(int32_t day_number, const FormatSettings& settings, std::string& out,
                    LocaleTextTarget target) {
  AppendDateTimeText(settings.short_date_format, day_number, 0, settings, out, target);
}

void AppendTimeText(int32_t milliseconds, const FormatSettings& settings, std::string& out,
                    LocaleTextTarget target) {
  AppendDateTimeText(settings.long_time_format, 0, milliseconds, settings, out, target);
}

void AppendTimestampText(double milliseconds, const FormatSettings& settings, std::string& out,
                         LocaleTextTarget target) {
  // Day number of 31 December 9999: the last day a date text can show.
  constexpr double kLastDay = 3'652'059.0;
  int32_t day = 0;
  int32_t of_day = 0;
  if (std::isfinite(milliseconds)) {
    const double rounded = std::nearbyint(milliseconds);
    if (rounded >= 0 && rounded < (kLastDay + 1) * kMillisecondsPerDay) {
      const auto total = static_cast<int64_t>(rounded);
      day = static_cast<int32_t>(total / kMillisecondsPerDay);
      of_day = static_cast<int32_t>(total % kMillisecondsPerDay);
    }
  }
  AppendDateText(day, settings, out, target);
  // Midnight (hours, minutes and seconds all zero) shows the date alone.
  if (of_day >= 1000) {
    out.push_back(' ');
    AppendTimeText(of_day, settings, out, target);
  }
}

}  // namespace corvell
