#include <gtest/gtest.h>

#include "util/calendar.h"

namespace {

// Days from 1970-01-01 to 1 January, against day numbers counted from
// outside the formula: 1 January 2000 is 10957 days on, 0001-01-01 is
// 719162 days back, year 0 (a leap year in this calendar) holds 366 days
// and year -1 holds 365.
TEST(Calendar, DaysToYearAcrossEras) {
  struct test_case { int64_t year, days; } cases[] = {
      {1970, 0}, {1971, 365}, {1973, 1096}, {2000, 10957}, {2001, 11323}, {2100, 47482},
      {1900, -25567}, {1, -719162}, {0, -719528}, {-1, -719893}, {-400, -865625},
  };
  for (const auto& c : cases) EXPECT_EQ(tremora_util::days_to_year(c.year), c.days) << c.year;
}

TEST(Calendar, EveryYearHoldsItsDays) {
  for (int64_t y = -1200; y <= 2400; ++y) {
    const int64_t held = tremora_util::days_to_year(y + 1) - tremora_util::days_to_year(y);
    EXPECT_EQ(held, tremora_util::leap_year(y) ? 366 : 365) << y;
  }
}

}  // namespace
