// Texts of dates and times in the patterns of the format settings.
#pragma once

#include <cstdint>
#include <string>

#include "export/format_settings.h"

namespace corvell {

// The character set that texts of the locale (literal text of a pattern, names, AM and PM) are
// appended in: the ANSI code page, as the window shows them, or UTF-8.
enum class LocaleTextTarget { kAnsi, kUtf8 };

// day_number: day 1 = 1 January of the year 1 (proleptic Gregorian). Appends to out.
void AppendDateText(int32_t day_number, const FormatSettings& settings, std::string& out,
                    LocaleTextTarget target = LocaleTextTarget::kAnsi);
// milliseconds since midnight, in the long time format. Appends to out.
void AppendTimeText(int32_t milliseconds, const FormatSettings& settings, std::string& out,
                    LocaleTextTarget target = LocaleTextTarget::kAnsi);
// A timestamp's milliseconds since day 0: the date, then a space and the time unless it is
// midnight to the second. A value that is not finite or lies outside the years 1 to 9999 shows
// midnight of day 0. Appends to out.
void AppendTimestampText(double milliseconds, const FormatSettings& settings, std::string& out,
                         LocaleTextTarget target = LocaleTextTarget::kAnsi);
// Any pattern of the pattern language for a day number and milliseconds of that day.
void AppendDateTimeText(const std::string& pattern, int32_t day_number, int32_t milliseconds,
                        const FormatSettings& settings, std::string& out,
                        LocaleTextTarget target = LocaleTextTarget::kAnsi);

}  // namespace corvell
