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

}  // namespace tremora_util

#endif
