// The samples of a trace that a time window keeps, by one rule for every
// format read_seis cuts: a sample is kept when its time lies from the
// window's start to its end, both included, to the microsecond.  Internal
// to the library.
#ifndef TREMORA_UTIL_SAMPLE_WINDOW_H
#define TREMORA_UTIL_SAMPLE_WINDOW_H

#include <cstdint>

namespace tremora_util {

// Seconds since 1970, to the microsecond; an open side has its flag unset.
struct time_window {
  bool has_start;
  bool has_end;
  double start;
  double end;
};

// Seconds rounded to the nearest microsecond (halves to even), as R holds
// every time read_seis gives.
double to_microsecond(double seconds);

// Sample k's time in whole microseconds: the first sample's, t0_us, plus
// k * dt_us rounded (halves away from zero).  Every reader gives a cut trace
// this start.
int64_t sample_microsecond(int64_t t0_us, double dt_us, int64_t k);

// The first sample, by index from the trace's first (before or past its
// ends, within [low, high]), whose time is at or after start_us; and the
// last whose time is at or before end_us; the bound itself when none is.
// The times are those of sample_microsecond, which never decrease with the
// index (dt_us > 0).
int64_t first_at_or_after(int64_t t0_us, double dt_us, int64_t start_us, int64_t low,
                          int64_t high);
int64_t last_at_or_before(int64_t t0_us, double dt_us, int64_t end_us, int64_t low,
                          int64_t high);

// The samples of a trace of n samples dt_us microseconds apart, the first
// at t0_us, whose times (sample_microsecond) lie from start_us to end_us,
// both included (an open side has its flag unset): *first and *count (0
// when none).  The one rule of every format's window.
void window_samples_us(int64_t t0_us, double dt_us, int64_t n, bool has_start, int64_t start_us,
                       bool has_end, int64_t end_us, int64_t* first, int64_t* count);

// The same for times in seconds since 1970 (t0 finite, dt > 0), each taken
// to the microsecond first.
void window_samples(double t0, double dt, int64_t n, const time_window& w, int64_t* first,
                    int64_t* count);

// The start of the samples kept from first on: t0 itself when nothing is
// cut at the front or back (kept == n), else sample first's time
// (sample_microsecond) in seconds.
double window_start(double t0, double dt, int64_t n, int64_t first, int64_t kept);

}  // namespace tremora_util

#endif
