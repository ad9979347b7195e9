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

namespace {

// An index near where time reaches `at`, within [low, high].
int64_t estimate(int64_t t0_us, double dt_us, int64_t at, bool up, int64_t low, int64_t high) {
  const double k = static_cast<double>(at - t0_us) / dt_us;
  const double e = up ? std::ceil(k) : std::floor(k);
  if (!(e > static_cast<double>(low))) return low;
  if (e > static_cast<double>(high)) return high;
  return static_cast<int64_t>(e);
}

}  // namespace

int64_t first_at_or_after(int64_t t0_us, double dt_us, int64_t start_us, int64_t low,
                          int64_t high) {
  // The estimate in doubles, then steps to the exact bound by the sample
  // times themselves, so that the cut agrees with the times samples get.
  int64_t k = estimate(t0_us, dt_us, start_us, true, low, high);
  while (k > low && sample_microsecond(t0_us, dt_us, k - 1) >= start_us) --k;
  while (k < high && sample_microsecond(t0_us, dt_us, k) < start_us) ++k;
  return k;
}

int64_t last_at_or_before(int64_t t0_us, double dt_us, int64_t end_us, int64_t low,
                          int64_t high) {
  int64_t k = estimate(t0_us, dt_us, end_us, false, low, high);
  while (k < high && sample_microsecond(t0_us, dt_us, k + 1) <= end_us) ++k;
  while (k > low && sample_microsecond(t0_us, dt_us, k) > end_us) --k;
  return k;
}

void window_samples_us(int64_t t0_us, double dt_us, int64_t n, bool has_start, int64_t start_us,
                       bool has_end, int64_t end_us, int64_t* first, int64_t* count) {
  int64_t lo = 0, hi = n - 1;
  if (n > 0 && dt_us > 0 && std::isfinite(dt_us)) {
    // n when no sample is late enough, -1 when none is early enough.
    if (has_start) lo = first_at_or_after(t0_us, dt_us, start_us, 0, n);
    if (has_end) hi = last_at_or_before(t0_us, dt_us, end_us, -1, n - 1);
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
