// Format settings: the process-wide values read from the user's locale.
//
// The decimal separator is used by every number text; the short date and long time formats by
// the texts of date, time and timestamp fields. Patterns use this pattern language:
//   d dd      day of month without / with leading zero
//   m mm      month without / with leading zero (after h or hh: minutes)
//   mmm mmmm  short / long month name          ddd dddd  short / long day name
//   yy yyyy   two- / four-digit year
//   h hh      hour without / with leading zero (12-hour when the pattern holds ampm)
//   n nn      minutes                          s ss      seconds
//   ampm      the locale's AM or PM text
//   /         the date separator               :         the time separator
//   "..." '...' literal text; every other character is copied unchanged.
#pragma once

#include <array>
#include <string>

namespace corvell {

struct FormatSettings {
  char decimal_separator = '.';
  char date_separator = '/';
  char time_separator = ':';
  std::string short_date_format = "m/d/yy";
  std::string long_time_format = "hh:mm:ss";
  std::string time_am = "AM";
  std::string time_pm = "PM";
  // Names for mmm, mmmm (January first) and ddd, dddd (Sunday first).
  std::array<std::string, 12> short_month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> long_month_names = {"January",   "February", "March",    "April",
                                                  "May",       "June",     "July",     "August",
                                                  "September", "October",  "November", "December"};
  std::array<std::string, 7> short_day_names = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> long_day_names = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};
};

// The short date pattern for a strftime date format ("%d.%m.%Y" -> "dd/mm/yyyy" with '.' as
// the date separator). The first separator character between two fields becomes the date
// separator; *date_separator is left alone when there is none.
std::string DatePatternFromStrftime(const std::string& format, char* date_separator);

// The long time pattern for a strftime time format and the locale's 12-hour format (used where
// the time format is "%r"): "h" or "hh" by the hour's padding, then ":mm:ss"; for a 12-hour
// clock "AMPM " in front when the AM/PM mark comes before the hour, else " AMPM" behind. The
// character after the hour becomes the time separator (':' when there is none).
std::string TimePatternFromStrftime(const std::string& format, const std::string& format_ampm,
                                    char* time_separator);

// The same for Windows pictures: the short date ("dd.MM.yyyy", "d/M/yy", "dddd, MMMM d, yyyy")
// and the time format ("HH:mm:ss", "h:mm:ss tt"), with '...' quoting literal text.
std::string DatePatternFromPicture(const std::string& picture, char* date_separator);
std::string TimePatternFromPicture(const std::string& picture, char* time_separator);

// The current process-wide settings. Not thread-safe: the program has one thread.
const FormatSettings& CurrentFormatSettings();

// Replaces the current settings (tests inject settings this way).
void SetFormatSettings(const FormatSettings& settings);

// Reads the settings from the environment's locale (LC_NUMERIC for the decimal separator, LC_TIME
// for the date and time formats; on Windows the user's settings) without touching the process's
// global locale (platform/locale_settings.h), and makes them current. Called at start-up and again on a locale change.
void ReadFormatSettings();

// The settings of one named locale ("C", "de_DE.UTF-8", ...); C settings when it does not exist.
FormatSettings FormatSettingsForLocale(const char* numeric_locale, const char* time_locale);

}  // namespace corvell
