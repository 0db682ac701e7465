// Texts of dates and times in the patterns of the format settings.
#pragma once

#include <cstdint>
#include <string>

#include "export/format_settings.h"

namespace corvell {

// day_number: day 1 = 1 January of the year 1 (proleptic Gregorian). Appends to out.
void AppendDateText(int32_t day_number, const FormatSettings& settings, std::string& out);
// milliseconds since midnight, in the long time format. Appends to out.
void AppendTimeText(int32_t milliseconds, const FormatSettings& settings, std::string& out);
// Any pattern of the pattern language for a day number and milliseconds of that day.
void AppendDateTimeText(const std::string& pattern, int32_t day_number, int32_t milliseconds,
                        const FormatSettings& settings, std::string& out);

}  // namespace corvell
