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

// The samples of a trace of n samples dt apart, the first at t0 (all
// finite, dt > 0), that lie in the window: *first and *count (0 when none).
// Sample times and window are taken to the microsecond: the window's edges
// are widened by half a microsecond, so that a sample the file puts on an
// edge stays whatever the last bits of the arithmetic.
void window_samples(double t0, double dt, int64_t n, const time_window& w, int64_t* first,
                    int64_t* count);

// The start of the samples kept from first on: t0 itself when nothing is
// cut at the front or back (kept == n), else the time of sample first to the
// microsecond (t0 to the microsecond plus first * dt to the microsecond).
double window_start(double t0, double dt, int64_t n, int64_t first, int64_t kept);

}  // namespace tremora_util

#endif
