// Portable field texts: one text per stored value, the same in every locale, that today's tools
// read back to exactly the stored value (Python's float(), datetime.fromisoformat, decimal,
// pandas, spreadsheets).
//
// Each function takes a value in the form the engine delivers it (see tableaccess/fields.h) and
// appends its text to `out`, keeping what is there. Nothing here reads the locale or any other
// global state.
//
//   AppendPortableDate(726111)                -> "1989-01-09"
//   AppendPortableTime(3601000)               -> "01:00:01"
//   AppendPortableTime(45296789)              -> "12:34:56.789"
//   AppendPortableTimestamp(63716202001000.0) -> "2020-02-01 01:00:01"
//   AppendPortableDouble(0.1)                 -> "0.1"
//   AppendPortableDouble(-INFINITY)           -> "-inf"
//   AppendPortableBcd(2 places, digits 123)   -> "1.23"
//   AppendHex({0x31, 0x00})                   -> "3100"
//   AppendBase64({'M', 'a'})                  -> "TWE="
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace corvell {

// Bytes of the engine's BCD form (see tableaccess/bcd_value.h).
inline constexpr size_t kPortableBcdSize = 34;

// A date's day number (day 1 = 1 January of the year 1, proleptic Gregorian calendar) as
// "YYYY-MM-DD". Years 1..9999 have four digits. Any other year is written in the expanded form
// of ISO 8601, so that no day number is lost: "0000-12-31" for day 0, "-0001-12-31" for the last
// day of the year -1, "+10000-01-01" after the year 9999.
void AppendPortableDate(int32_t day_number, std::string& out);

// Milliseconds since midnight as "hh:mm:ss", followed by ".mmm" when the milliseconds of the
// second are not zero. false (nothing appended) outside 0..86,399,999.
bool AppendPortableTime(int32_t milliseconds, std::string& out);

// A timestamp's double (day number * 86,400,000 + milliseconds of the day) as
// "YYYY-MM-DD hh:mm:ss" with ".mmm" when there are milliseconds; the date part as for
// AppendPortableDate. The value is rounded to whole milliseconds (half away from zero). false
// (nothing appended) when it is not finite or its day number lies outside the 32-bit range.
bool AppendPortableTimestamp(double milliseconds, std::string& out);

// The shortest text with '.' as decimal point that reads back to the same double (plain digits
// or with an exponent, whichever is shorter: "0.1", "1e+16", "1.7976931348623157e+308",
// "5e-324", "-0"); "inf", "-inf", and "nan" for every NaN.
void AppendPortableDouble(double value, std::string& out);

// A BCD value as its exact decimal text: a '-' for a negative nonzero value, the integer digits
// without leading zeros ("0" when there are none), then '.' and exactly as many digits as the
// value has decimal places (none and no '.' for 0 places). Digits from the first one above 9 on
// count as zero. "1.23", "-1", "0.00", "0.122999999999999998000...". false (nothing appended)
// when the digit count is 0 or above 64.
bool AppendPortableBcd(std::span<const uint8_t, kPortableBcdSize> bcd, std::string& out);

// Two lower-case hexadecimal digits per byte; nothing for no bytes.
void AppendHex(std::span<const uint8_t> bytes, std::string& out);

// Base64 with the standard alphabet (A-Z a-z 0-9 + /) and '=' padding; nothing for no bytes.
void AppendBase64(std::span<const uint8_t> bytes, std::string& out);

}  // namespace corvell
