#include "util/sample_window.h"

#include <cmath>

namespace tremora_util {

namespace {

int64_t microseconds(double seconds) { return static_cast<int64_t>(std::nearbyint(seconds * 1e6)); }

}  // namespace

double to_microsecond(double seconds) { return std::nearbyint(seconds * 1e6) / 1e6; }

int64_t sample_microsecond(int64_t t0_us, double dt_us, int64_t k) {
  if (k == 0) return t0_us;
  return t0_us + static_cast<int64_t>(std::llround(static_cast<double>(k) * dt_us));
}

void window_samples_us(int64_t t0_us, double dt_us, int64_t n, bool has_start, int64_t start_us,
                       bool has_end, int64_t end_us, int64_t* first, int64_t* count) {
  int64_t lo = 0, hi = n - 1;
  if (n > 0 && dt_us > 0 && std::isfinite(dt_us)) {
    // An estimate in doubles, then steps to the exact bounds by the sample
    // times themselves (whole microseconds, non-decreasing in the index),
    // so that the cut agrees with the times the samples are given.
    auto clamp = [n](double k, int64_t low) {
      if (!(k > static_cast<double>(low))) return low;
      if (k > static_cast<double>(n)) return n;
      return static_cast<int64_t>(k);
    };
    if (has_start) {
      lo = clamp(std::ceil(static_cast<double>(start_us - t0_us) / dt_us), 0);
      while (lo > 0 && sample_microsecond(t0_us, dt_us, lo - 1) >= start_us) --lo;
      while (lo < n && sample_microsecond(t0_us, dt_us, lo) < start_us) ++lo;
    }
    if (has_end) {
      hi = clamp(std::floor(static_cast<double>(end_us - t0_us) / dt_us), -1);
      if (hi > n - 1) hi = n - 1;
      while (hi < n - 1 && sample_microsecond(t0_us, dt_us, hi + 1) <= end_us) ++hi;
      while (hi >= 0 && sample_microsecond(t0_us, dt_us, hi) > end_us) --hi;
    }
  }
  *first = hi >= lo ? lo : 0;
  *count = hi >= lo ? hi - lo + 1 : 0;
}

void window_samples(double t0, double dt, int64_t n, const time_window& w, int64_t* first,
                    int64_t* count) {
  window_samples_us(microseconds(t0), dt * 1e6, n, w.has_start, w.has_start ? microseconds(w.start) : 0,
                    w.has_end, w.has_end ? microseconds(w.end) : 0, first, count);
}

double window_start(double t0, double dt, int64_t n, int64_t first, int64_t kept) {
  if (first == 0 && kept == n) return t0;
  return static_cast<double>(sample_microsecond(microseconds(t0), dt * 1e6, first)) / 1e6;
}

}  // namespace tremora_util
