#include <cstring>

#include "tremora.h"

// Integer-only Gregorian day number, the year counted from 1 March so that
// the leap day falls at its end.  C++ division truncates toward zero, as
// the formula wants, also for years of 0 and below.
extern "C" void tojul(int32_t year, int32_t month, int32_t day, int32_t* jd) {
  if (!jd) return;
  int64_t m, y;
  if (month > 2) {
    m = static_cast<int64_t>(month) - 3;
    y = year;
  } else {
    m = static_cast<int64_t>(month) + 9;
    y = static_cast<int64_t>(year) - 1;
  }
  const int64_t century = y / 100;
  const int64_t yy = y - 100 * century;
  const int64_t r = (146097 * century) / 4 + (1461 * yy) / 4 + (153 * m + 2) / 5 +
                    static_cast<int64_t>(day) + 1721119;
  *jd = static_cast<int32_t>(r);
}

extern "C" int32_t gblank(const char* s) {
  if (!s) return 0;
  const size_t len = std::strlen(s);
  for (size_t i = 0; i < len; ++i)
    if (s[i] == ' ') return static_cast<int32_t>(i);
  return static_cast<int32_t>(len);
}
