// .Call routine of the processing steps that map a trace's samples to as
// many new ones (demean, linear detrend, taper): the samples are checked
// as every step checks them, then the core writes the new vector.
#include <cmath>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include "host/host.h"
#include "process/steps.h"
#include "util/page_filler.h"
#include "util/sample_window.h"

namespace {

// The checks every step makes, with its sentences: samples present, none
// NaN or infinite, not all NA. `id` is the trace's NET.STA.LOC.CHA.
void check_samples(SEXP x, const char* id) {
  const R_xlen_t n = XLENGTH(x);
  if (n < 1) Rf_error("trace %s has 0 samples; this step needs at least 1", id);
  const double* d = REAL(x);
  R_xlen_t missing = 0;
  for (R_xlen_t i = 0; i < n; ++i) {
    const double v = d[i];
    if (std::isnan(v)) {
      if (!R_IsNA(v)) Rf_error("trace %s holds NaN or infinite samples", id);
      ++missing;
    } else if (std::isinf(v)) {
      Rf_error("trace %s holds NaN or infinite samples", id);
    }
  }
  if (missing == n) Rf_error("trace %s holds only NA samples", id);
}

}  // namespace

namespace {

// The step on the samples into out, with the output's fresh pages faulted
// in on a second thread meanwhile when threads allow: the sums read the
// input for most of the time, so the kernel's zeroing of the output's
// pages is done by the time they are written. Raises nothing: every check
// is made before, so no thread is left behind by an R error.
void run_step(const char* s, const double* x, size_t n, const double* p, int threads, double* out) {
  tremora_util::page_filler filler;
  tremora_util::byte_range range{out, n * sizeof(double)};
  if (threads >= 2) filler.start(&range, 1);
  if (std::strcmp(s, "demean") == 0) {
    tremora_process::demean(x, n, out);
  } else if (std::strcmp(s, "detrend") == 0) {
    tremora_process::detrend_linear(x, n, out);
  } else {
    tremora_process::taper(x, n, static_cast<size_t>(p[0]),
                           p[1] == 0 ? tremora_process::taper_shape::hann
                                     : tremora_process::taper_shape::cosine,
                           p[2] == 0 ? tremora_process::taper_side::both
                           : p[2] == 1 ? tremora_process::taper_side::left
                                       : tremora_process::taper_side::right,
                           out);
  }
}

}  // namespace

// step: "demean", "detrend" or "taper"; for the taper, params =
// c(ramp samples, shape 0 hann / 1 cosine, side 0 both / 1 left / 2 right);
// threads: how many the step may use (2 lets a second fault pages in).
extern "C" SEXP tremora_process_step(SEXP x, SEXP step, SEXP params, SEXP id, SEXP threads) {
  if (TYPEOF(x) != REALSXP) Rf_error("samples must be a double vector");
  const char* trace = CHAR(STRING_ELT(id, 0));
  check_samples(x, trace);
  const char* s = CHAR(STRING_ELT(step, 0));
  const size_t n = static_cast<size_t>(XLENGTH(x));
  if (std::strcmp(s, "demean") != 0 && std::strcmp(s, "detrend") != 0 && std::strcmp(s, "taper") != 0)
    Rf_error("unknown processing step '%s'", s);
  if (TYPEOF(params) != REALSXP || XLENGTH(params) < 3) Rf_error("the step's parameters must be three numbers");
  SEXP out = PROTECT(Rf_allocVector(REALSXP, XLENGTH(x)));
  run_step(s, REAL(x), n, REAL(params), Rf_asInteger(threads), REAL(out));
  UNPROTECT(1);
  return out;
}

// The first and last sample (from 0, before or past the trace's ends) of
// the samples of a trace starting at `start` (seconds since 1970), `dt`
// apart, whose times lie in [from, to]; NA for an open side (NULL).  The
// window rule every reader cuts by, for seis_window and its padding.
extern "C" SEXP tremora_window_bounds(SEXP start, SEXP dt, SEXP from, SEXP to) {
  auto one = [](SEXP v, const char* what) {
    if (!Rf_isReal(v) || XLENGTH(v) != 1 || !std::isfinite(REAL(v)[0]) ||
        std::fabs(REAL(v)[0]) > 9.2e9)
      Rf_error("'%s' must be one finite time", what);
    return REAL(v)[0];
  };
  const double t0 = one(start, "start");
  const double step = one(dt, "dt");
  if (!(step > 0)) Rf_error("'dt' must be positive");
  const int64_t t0_us = static_cast<int64_t>(std::nearbyint(t0 * 1e6));
  const double dt_us = step * 1e6;
  constexpr int64_t most = int64_t{1} << 52;
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
  REAL(out)[0] = REAL(out)[1] = NA_REAL;
  if (!Rf_isNull(from))
    REAL(out)[0] = static_cast<double>(tremora_util::first_at_or_after(
        t0_us, dt_us, static_cast<int64_t>(std::nearbyint(one(from, "from") * 1e6)), -most, most));
  if (!Rf_isNull(to))
    REAL(out)[1] = static_cast<double>(tremora_util::last_at_or_before(
        t0_us, dt_us, static_cast<int64_t>(std::nearbyint(one(to, "to") * 1e6)), -most, most));
  UNPROTECT(1);
  return out;
}
