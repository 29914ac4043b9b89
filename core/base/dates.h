// Calendar dates of the proleptic Gregorian calendar, without time of day or
// time zone.
//
// Reservation dates travel as "YYYY-MM-DD" texts and period bounds as "MM-DD".
// The reader is lenient about digit counts (a month or day of one digit, a
// year of one to four digits) so that callers can tell a text that names a
// real date but is not in its canonical form from one that names no date at
// all; callers that need the canonical form format the date again and compare.
// A text that does not read fails with exactly one of these messages:
//   "premature end of input"            the text ends where a field or a
//                                        hyphen is due
//   "input contains invalid characters" a field does not start with a digit,
//                                        or the separator is not a hyphen
//   "input is out of range"             month, day or year outside the
//                                        calendar (13-01, 02-30 in 2023)
//   "trailing input"                    text after the day's digits
//
// Day arithmetic goes through day numbers counted from 1970-01-01
// (days-from-civil), never through time_t or the local time zone.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace dates {

inline constexpr const char* kTooShort = "premature end of input";
inline constexpr const char* kInvalid = "input contains invalid characters";
inline constexpr const char* kOutOfRange = "input is out of range";
inline constexpr const char* kTrailing = "trailing input";

// The years a Date can hold. Years have at most four digits, so every date
// formats to exactly ten bytes.
inline constexpr int kMinYear = 0;
inline constexpr int kMaxYear = 9999;

// A valid calendar date between 0000-01-01 and 9999-12-31. Dates compare in
// calendar order.
struct Date {
  int32_t year = 1970;
  int32_t month = 1;  // 1..12
  int32_t day = 1;    // 1..days_in_month(year, month)

  friend constexpr auto operator<=>(const Date&, const Date&) = default;
};

constexpr bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int days_in_month(int64_t y, int64_t m) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && is_leap(y)) ? 29 : kDays[m - 1];
}

// Builds a date, or nothing when the three numbers name no date in range.
std::optional<Date> make(int64_t year, int64_t month, int64_t day);

// Reads "%Y-%m-%d": a year of one to four digits, a hyphen, a month of one or
// two digits, a hyphen, a day of one or two digits, and nothing after it.
Result<Date> parse_ymd(std::string_view text);

// Reads "%m-%d" as a day of `year` (a leap year by default, so that 02-29 is a
// day): the same rules and messages as parse_ymd on the text preceded by the
// year and a hyphen.
Result<Date> parse_md(std::string_view text, int32_t year = 2000);

// "YYYY-MM-DD", always ten bytes.
std::string format_ymd(const Date& d);
// "MM-DD", always five bytes.
std::string format_md(const Date& d);
// The same, written into a caller's buffer (no terminator).
void write_ymd(const Date& d, char out[10]);
void write_md(const Date& d, char out[5]);

// The following day, or nothing after 9999-12-31.
std::optional<Date> next_day(const Date& d);

// Day number counted from 1970-01-01 (negative before it).
int64_t to_days(const Date& d);
// The date of a day number; nothing outside the range of Date.
std::optional<Date> from_days(int64_t days);

// Days from `from` to `to` (negative when `to` comes first).
inline int64_t days_between(const Date& from, const Date& to) { return to_days(to) - to_days(from); }

}  // namespace dates
