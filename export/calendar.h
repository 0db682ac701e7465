// The calendar behind the date texts: a day number (day 1 is 1 January of the year 1, as the
// engine stores dates) as year, month, day and weekday of the proleptic Gregorian calendar.
#pragma once

#include <cstdint>

namespace corvell {

inline constexpr int64_t kMillisecondsPerDay = 86'400'000;

struct CivilDate {
  int64_t year;
  int month;    // 1..12
  int day;      // 1..31
  int weekday;  // 0 = Sunday
};

inline CivilDate DateOfDayNumber(int64_t day_number) {
  // Days relative to 1 March of the year 0, so that the leap day ends each 4-year cycle.
  const int64_t z = day_number + 305;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;                                       // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  CivilDate date;
  date.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  date.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  date.year = yoe + era * 400 + (date.month <= 2 ? 1 : 0);
  // 1 January of the year 1 was a Monday.
  date.weekday = static_cast<int>((day_number % 7 + 7) % 7);  // day 1 -> 1
  return date;
}

}  // namespace corvell
