// The proleptic Gregorian calendar, once for every reader and writer that
// turns a year and day into a count of days.  Internal to the library.
#ifndef TREMORA_UTIL_CALENDAR_H
#define TREMORA_UTIL_CALENDAR_H

#include <cstdint>

namespace tremora_util {

// Floored division: files may hold year 0 or less.
constexpr int64_t floor_div(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Days from 1970-01-01 to 1 January of year, any year.
constexpr int64_t days_to_year(int64_t year) {
  const int64_t y = year - 1;
  return y * 365 + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400) - 719162;
}

constexpr bool leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The year and day of the year (1-366) of a day counted from 1970-01-01.
inline void year_and_day(int64_t days, int64_t* year, int64_t* day_of_year) {
  // 146097 days make 400 years; the guess from them is at most one year
  // off on either side.
  int64_t y = 1970 + floor_div(days * 400, 146097);
  while (days_to_year(y + 1) <= days) ++y;
  while (days_to_year(y) > days) --y;
  *year = y;
  *day_of_year = days - days_to_year(y) + 1;
}

}  // namespace tremora_util

#endif
