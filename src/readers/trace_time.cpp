#include "readers/trace_time.h"

#include <climits>
#include <cmath>

#include "readers/sac_fields.h"
#include "util/calendar.h"
#include "util/sample_window.h"
#include "util/single.h"

namespace tremora {

namespace {

// 10 to the n (n >= 0) by repeated squaring: exact up to 10^22, and
// beyond that rounded as R's own powers of ten are.
double power_of_ten(int n) {
  double x = 10.0, p = 1.0;
  for (;;) {
    if (n & 1) p *= x;
    if (n >>= 1)
      x *= x;
    else
      break;
  }
  return p;
}

// x to the given significant decimal digits, as R's signif() forms them:
// the nearest multiple of the power of ten that keeps them, by one scaling
// and one correctly rounded division (or multiplication), so that
// 0.0099999998 to 1 digit is the double nearest 0.01.
double significant(double x, int digits) {
  if (x == 0 || !std::isfinite(x)) return x;
  const double sign = x < 0 ? -1.0 : 1.0;
  x = std::fabs(x);
  const double l10 = std::log10(x);
  if (std::fabs(l10) >= 306) return sign * x;  // no interval is that far out
  const int e10 = static_cast<int>(digits - 1 - std::floor(l10));
  if (e10 > 0) {
    const double p = power_of_ten(e10);
    return sign * (std::nearbyint(x * p) / p);
  }
  const double p = power_of_ten(-e10);
  return sign * (std::nearbyint(x / p) * p);
}

bool sac_int_undefined(int32_t v) { return v == -12345 || v == INT32_MIN; }

}  // namespace

double calendar_seconds(double year, double jday, double hour, double minute, double sec) {
  // Header years are whole numbers of 32 bits at most.
  const double days =
      static_cast<double>(tremora_util::days_to_year(static_cast<int64_t>(year))) + (jday - 1);
  return ((days * 86400 + hour * 3600) + minute * 60) + sec;
}

double sac_reference_seconds(const double nz[6]) {
  return calendar_seconds(nz[0], nz[1], nz[2], nz[3], nz[4] + nz[5] / 1000);
}

double sac_interval(float delta) {
  const double dt = delta;
  for (int digits = 1; digits <= 9; ++digits) {
    const double d = significant(dt, digits);
    if (static_cast<double>(f32(d)) == dt) return d;
  }
  return dt;
}

trace_timing sac_timing(const sac_header& h) {
  trace_timing t = {};
  t.interval = sac_interval(h.fhdr[0]);
  t.note = start_given;
  for (int i = 0; i < 6; ++i)
    if (sac_int_undefined(h.nhdr[i])) {
      t.note = start_no_reference;
      return t;
    }
  double nz[6];
  for (int i = 0; i < 6; ++i) nz[i] = h.nhdr[i];
  const double ref = sac_reference_seconds(nz);
  double b = h.fhdr[5];
  if (h.fhdr[5] == sac_undefined || std::isnan(b)) {
    t.note = start_no_begin;
    b = 0;
  }
  t.has_start = true;
  t.start = tremora_util::to_microsecond(ref + b);
  return t;
}

trace_timing segy_timing(const segy_trace_header& h, float delta) {
  trace_timing t = {};
  t.note = start_given;
  const double dt = delta;
  // A 16-bit interval of 0 or 1 (or negative: the top bit set) lives in
  // the 32-bit field; INT32_MIN there is no value.
  const int64_t us = h.dt16_us >= 2 ? h.dt16_us : h.dt32_us == INT32_MIN ? 0 : h.dt32_us;
  t.interval = us > 0 && static_cast<double>(f32(static_cast<double>(us) / 1e6)) == dt
                   ? static_cast<double>(us) / 1e6
                   : dt;
  t.has_start = true;
  t.start = tremora_util::to_microsecond(
      calendar_seconds(h.t_year, h.t_jday, h.t_hour, h.t_minute,
                       static_cast<double>(h.t_second) + static_cast<double>(h.t_msec) / 1000));
  return t;
}

trace_timing su_timing(const su_layout& l) {
  trace_timing t = {};
  t.interval = static_cast<double>(l.dt_us) / 1e6;
  t.note = start_given;
  if (l.year == 0 && l.day == 0 && l.hour == 0 && l.minute == 0 && l.second == 0) {
    t.note = start_unset;
    return t;
  }
  const int year = su_full_year(l);
  if (year != l.year) {
    t.note = start_two_digit_year;
    t.year_stored = l.year;
    t.year_read = year;
  }
  t.has_start = true;
  t.start = calendar_seconds(year, l.day, l.hour, l.minute, l.second);
  return t;
}

}  // namespace tremora
