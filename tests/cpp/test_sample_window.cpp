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

TEST(SampleWindow, BoundsBeforeAndPastTheEnds) {
  // Sample k at t0 + k * dt, in whole microseconds, halves away from zero:
  // at 16 kHz (62.5 us) sample 1 lies at 63 us and sample -1 at -63 us.
  constexpr int64_t big = int64_t{1} << 52;
  struct bound_case {
    const char* name;
    int64_t t0;
    double dt;
    int64_t at, first, last;  // first sample at or after `at`, last at or before
  } cases[] = {
      {"on a sample", 1000, 10000.0, 31000, 3, 3},
      {"between samples", 1000, 10000.0, 31001, 4, 3},
      {"before the start", 1000, 10000.0, -19000, -2, -2},
      {"just before a sample before the start", 1000, 10000.0, -19001, -2, -3},
      {"16 kHz, odd sample", 0, 62.5, 63, 1, 1},
      {"16 kHz, a microsecond early", 0, 62.5, 62, 1, 0},
      {"16 kHz, negative odd sample", 0, 62.5, -63, -1, -1},
      {"a third of a second", 0, 1e6 / 3, 333333, 1, 1},
  };
  for (const bound_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tremora_util::first_at_or_after(c.t0, c.dt, c.at, -big, big), c.first);
    EXPECT_EQ(tremora_util::last_at_or_before(c.t0, c.dt, c.at, -big, big), c.last);
  }
  // Within the bounds given: none late or early enough gives the bound.
  EXPECT_EQ(tremora_util::first_at_or_after(0, 10.0, 1000, 0, 50), 50);
  EXPECT_EQ(tremora_util::last_at_or_before(0, 10.0, -5, -1, 49), -1);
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
