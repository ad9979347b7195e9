// Decimation: the mean taken out, the anti-alias cascade run forward and
// backward in place on the work copy, every factor-th sample kept and the
// mean (times the filter's gain at 0 Hz) put back; the same operations in
// the same order as the R form it replaces, so the same bits.
#include "process/decimate.h"

#include <climits>
#include <cmath>

namespace tremora_process {

namespace {

// Whole numbers up to this size are summed as integers: 2^31 of them at
// most stay within 2^62, where every partial sum is a long double (a 64-bit
// significand), so the long double sum is exact and the same.
constexpr double whole_limit = 2147483648.0;  // 2^31

// The first pass's sum over the leading whole numbers of x (raw counts as a
// digitizer gives them), as integers, where the long double sum would wait
// on each addition; returns how many samples it took.
size_t whole_prefix(const double* x, size_t n, long long* sum) {
  const size_t most = size_t{1} << 31;
  const size_t stop = n < most ? n : most;
  long long s = 0;
  size_t i = 0;
  for (; i < stop; ++i) {
    const double v = x[i];
    // NaN fails the first test, so the long double pass sees it.
    if (!(v <= whole_limit && v >= -whole_limit)) break;
    const long long k = static_cast<long long>(v);
    if (static_cast<double>(k) != v) break;
    s += k;
  }
  *sum = s;
  return i;
}

}  // namespace

bool decimate_mean(const double* x, size_t n, double* mean, sample_kinds* kinds) {
  *kinds = sample_kinds::finite;
  if (n == 0) return false;
  long long whole = 0;
  const size_t first = whole_prefix(x, n, &whole);
  long double s = static_cast<long double>(whole);
  bool infinite = false, missing = false;
  for (size_t i = first; i < n; ++i) {
    const double v = x[i];
    s += v;
    // One test for both kinds in the common case.
    if (!std::isfinite(v)) {
      if (std::isnan(v))
        missing = true;
      else
        infinite = true;
    }
  }
  if (missing || infinite) {
    *kinds = missing ? sample_kinds::missing : sample_kinds::infinite;
    return false;
  }
  if (!std::isfinite(static_cast<double>(s))) return false;
  s /= static_cast<long double>(n);
  if (std::isfinite(static_cast<double>(s))) {
    long double t = 0;
    for (size_t i = 0; i < n; ++i) t += (x[i] - s);
    s += t / static_cast<long double>(n);
  }
  *mean = static_cast<double>(s);
  return true;
}

int decimate(const double* x, size_t n, const tremora_sos_double* sos, int factor, double mean,
             double gain, double* work, double* out, tremora_interrupt_check check,
             void* context) {
  if (!x || !sos || !work || !out || factor < 1 || n > static_cast<size_t>(INT_MAX))
    return TREMORA_ERR_ARGUMENT;
  for (size_t i = 0; i < n; ++i) work[i] = x[i] - mean;
  const int status = tremora_apply_sos_double_checked(sos, work, static_cast<int>(n), 1, check,
                                                      context);
  if (status != TREMORA_OK) return status;
  const double back = mean * gain;
  const size_t step = static_cast<size_t>(factor);
  for (size_t i = 0, j = 0; i < n; i += step, ++j) out[j] = work[i] + back;
  return TREMORA_OK;
}

}  // namespace tremora_process
