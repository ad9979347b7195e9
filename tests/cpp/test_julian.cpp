#include <gtest/gtest.h>

#include "tremora.h"

namespace {

int32_t jd(int y, int m, int d) {
  int32_t r = 0;
  tojul(y, m, d, &r);
  return r;
}

TEST(Tojul, KnownDayNumbers) {
  struct test_case { int y, m, d; int32_t expected; } cases[] = {
      {2000, 1, 1, 2451545},             // the J2000 epoch day
      {1858, 11, 17, 2400001},           // modified Julian day 0 starts here
      {0, 3, 1, 1721119 + 1},            // every term but the constant is 0
      {0, 1, 1, 1721119 - 365 + 306 + 1},// (1461 * -1) / 4 truncates to -365
      {0, 2, 28, 1721119},
      {-1, 3, 1, 1721120 - 365},
  };
  for (const auto& c : cases)
    EXPECT_EQ(jd(c.y, c.m, c.d), c.expected) << c.y << "-" << c.m << "-" << c.d;
}

TEST(Tojul, LeapDaysOfPositiveYears) {
  for (int y : {400, 2000, 2400}) {
    EXPECT_EQ(jd(y, 2, 29), jd(y, 2, 28) + 1) << y;
    EXPECT_EQ(jd(y, 3, 1), jd(y, 2, 29) + 1) << y;
  }
  for (int y : {1, 100, 1900, 2001, 2023}) EXPECT_EQ(jd(y, 3, 1), jd(y, 2, 28) + 1) << y;
  struct test_case { int y; int days; } jan_to_mar[] = {{1, 59}, {100, 59}, {1900, 59}, {4, 60}, {400, 60}, {2024, 60}};
  for (const auto& c : jan_to_mar) EXPECT_EQ(jd(c.y, 3, 1) - jd(c.y, 1, 1), c.days) << c.y;
}

TEST(Tojul, YearZeroAndBelowFollowTruncatingDivision) {
  // 28 February and 1 March of year 0 are one day apart: no leap day there.
  EXPECT_EQ(jd(0, 3, 1) - jd(0, 2, 28), 1);
  // Out-of-range months and days go through the same formula.
  EXPECT_EQ(jd(2000, 1, 32), jd(2000, 2, 1));
}

TEST(Gblank, FirstBlankOrLength) {
  struct test_case { const char* s; int32_t expected; } cases[] = {
      {" abc", 0}, {"ab cd", 2}, {"abcd  ", 4}, {"abc", 3}, {"", 0}, {"a\tb", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(gblank(c.s), c.expected) << '"' << c.s << '"';
}

}  // namespace
