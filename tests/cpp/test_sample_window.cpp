// The samples a time window keeps, by the rule every format read_seis cuts
// shares: times to the microsecond, both edges included, open sides, a
// window outside the trace, and starts of seconds since 1970 whose doubles
// round the edge arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "util/sample_window.h"

namespace {

using tremora_util::time_window;

struct window_case {
  const char* name;
  double t0, dt;
  int64_t n;
  time_window w;
  int64_t first, count;  // expected
};

constexpr double epoch = 1613298030.0;  // a start of 2021, where a double holds 0.24 us

TEST(SampleWindow, KeptRangeByTable) {
  const window_case cases[] = {
      {"no window", epoch, 0.01, 50, {false, false, 0, 0}, 0, 50},
      {"inside, on samples", epoch, 0.01, 50, {true, true, epoch + 0.1, epoch + 0.2}, 10, 11},
      {"between samples", epoch, 0.01, 50, {true, true, epoch + 0.105, epoch + 0.2149}, 11, 11},
      {"a microsecond off each edge", epoch, 0.01, 50,
       {true, true, epoch + 0.100001, epoch + 0.199999}, 11, 9},
      {"half a microsecond off: kept", epoch, 0.01, 50,
       {true, true, epoch + 0.1000004, epoch + 0.1999996}, 10, 11},
      {"open start", epoch, 0.01, 50, {false, true, 0, epoch + 0.05}, 0, 6},
      {"open end", epoch, 0.01, 50, {true, false, epoch + 0.45, 0}, 45, 5},
      {"before the trace", epoch, 0.01, 50, {true, true, epoch - 2, epoch - 1}, 0, 0},
      {"after the trace", epoch, 0.01, 50, {true, true, epoch + 1, epoch + 2}, 0, 0},
      {"around the trace", epoch, 0.01, 50, {true, true, epoch - 2, epoch + 2}, 0, 50},
      {"between two samples only", epoch, 0.01, 50,
       {true, true, epoch + 0.101, epoch + 0.109}, 0, 0},
      {"no samples", epoch, 0.01, 0, {true, false, epoch, 0}, 0, 0},
      {"one sample, on it", epoch, 0.5, 1, {true, true, epoch, epoch}, 0, 1},
      {"a third of a second", 0.0, 1.0 / 3, 10, {true, true, 0.333333, 1.0}, 1, 3},
  };
  for (const window_case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t first = -1, count = -1;
    tremora_util::window_samples(c.t0, c.dt, c.n, c.w, &first, &count);
    EXPECT_EQ(count, c.count);
    if (c.count) EXPECT_EQ(first, c.first);
  }
}

TEST(SampleWindow, StartOfTheKeptSamples) {
  // Nothing cut: the start as it was, to the last bit.
  EXPECT_EQ(tremora_util::window_start(epoch + 1e-7, 0.01, 50, 0, 50), epoch + 1e-7);
  // Cut: the time of the first sample kept, to the microsecond.
  EXPECT_EQ(tremora_util::window_start(epoch, 0.01, 50, 10, 11),
            tremora_util::to_microsecond(epoch + 0.1));
  EXPECT_EQ(tremora_util::window_start(epoch, 0.01, 50, 0, 49), epoch);
  EXPECT_EQ(tremora_util::to_microsecond(-1.0000004), -1.0);
}

}  // namespace
