#include "util/sample_window.h"

#include <cmath>

namespace tremora_util {

double to_microsecond(double seconds) { return std::nearbyint(seconds * 1e6) / 1e6; }

void window_samples(double t0, double dt, int64_t n, const time_window& w, int64_t* first,
                    int64_t* count) {
  // Half a microsecond: below the resolution of the times, above the
  // rounding of seconds since 1970 in doubles (a quarter microsecond).
  const double tol = 5e-7;
  double lo = 0.0;
  double hi = static_cast<double>(n - 1);
  if (w.has_start) {
    const double k = std::ceil(((w.start - t0) - tol) / dt);
    if (k > lo) lo = k;
  }
  if (w.has_end) {
    const double k = std::floor(((w.end - t0) + tol) / dt);
    if (k < hi) hi = k;
  }
  if (n <= 0 || !(lo <= hi)) {
    *first = 0;
    *count = 0;
    return;
  }
  *first = static_cast<int64_t>(lo);
  *count = static_cast<int64_t>(hi) - *first + 1;
}

double window_start(double t0, double dt, int64_t n, int64_t first, int64_t kept) {
  if (first == 0 && kept == n) return t0;
  // In whole microseconds: the start's and the offset's apart.  Their sum in
  // seconds since 1970 carries a quarter microsecond of rounding, which put
  // a time near half a microsecond on the wrong one.
  return (std::nearbyint(t0 * 1e6) + std::nearbyint(static_cast<double>(first) * dt * 1e6)) / 1e6;
}

}  // namespace tremora_util
