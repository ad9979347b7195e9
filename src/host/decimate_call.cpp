// .Call routine of seis_decimate on one trace: the sample checks and R's
// mean in one first pass, then the anti-alias cascade and the decimation in
// the compiled core (process/decimate.cpp), with the fresh pages of the work
// copy and of the result faulted in on a second thread when threads allow.
#include <climits>

#include <R.h>
#include <Rinternals.h>

#include "host/host.h"
#include "host/interrupt.h"
#include "process/decimate.h"
#include "util/page_filler.h"

// x: the samples; sos: the design's sections in double (rows b0 b1 b2 a0
// a1 a2); factor; gain: the filter's gain at 0 Hz; id: the trace's
// NET.STA.LOC.CHA for the errors. NULL when the mean needs R's own
// handling of an overflowing sum (the caller then takes the R form).
extern "C" SEXP tremora_decimate(SEXP x, SEXP sos, SEXP factor, SEXP gain, SEXP id,
                                 SEXP threads) {
  if (!Rf_isReal(x)) Rf_errorcall(R_NilValue, "'x' samples must be a double vector");
  if (!Rf_isReal(sos) || !Rf_isMatrix(sos) || Rf_ncols(sos) != 6 || Rf_nrows(sos) < 1 ||
      Rf_nrows(sos) > TREMORA_SOS_CAPACITY)
    Rf_errorcall(R_NilValue, "'sos' must be a numeric matrix of sections with 6 columns");
  const int f = Rf_asInteger(factor);
  if (f == NA_INTEGER || f < 1) Rf_errorcall(R_NilValue, "'factor' must be a whole number of 1 or more");
  const double g = Rf_asReal(gain);
  const char* name = Rf_isString(id) && XLENGTH(id) == 1 ? CHAR(STRING_ELT(id, 0)) : "?";
  const int thr = Rf_asInteger(threads);
  const R_xlen_t n = XLENGTH(x);
  if (n < 1 || n > INT_MAX) return R_NilValue;
  const double* d = REAL(x);
  tremora_sos_double s;
  const int rows = Rf_nrows(sos);
  const double* m = REAL(sos);
  s.count = rows;
  for (int i = 0; i < 3 * TREMORA_SOS_CAPACITY; ++i) s.num[i] = s.den[i] = 0;
  for (int k = 0; k < rows; ++k)
    for (int j = 0; j < 3; ++j) {
      s.num[3 * k + j] = m[k + rows * j];
      s.den[3 * k + j] = m[k + rows * (3 + j)];
    }
  // Both vectors before the mean: their pages fault in on the filler's
  // thread while this one takes the mean (two passes in long double, as
  // long as the cascade's forward pass), not while it filters.
  SEXP work = PROTECT(Rf_allocVector(REALSXP, n));
  SEXP out = PROTECT(Rf_allocVector(REALSXP, (n + f - 1) / f));
  double mean = 0;
  tremora_process::sample_kinds kinds;
  bool finite;
  int status = TREMORA_OK;
  {
    tremora_util::page_filler filler;
    const tremora_util::byte_range ranges[2] = {
        {REAL(work), static_cast<size_t>(n) * sizeof(double)},
        {REAL(out), static_cast<size_t>(XLENGTH(out)) * sizeof(double)}};
    if (thr >= 2) filler.start(ranges, 2);
    finite = tremora_process::decimate_mean(d, static_cast<size_t>(n), &mean, &kinds);
    if (finite)
      status = tremora_process::decimate(d, static_cast<size_t>(n), &s, f, mean, g, REAL(work),
                                         REAL(out), tremora_r_interrupt_pending, nullptr);
  }
  if (kinds == tremora_process::sample_kinds::missing) {
    UNPROTECT(2);
    Rf_errorcall(R_NilValue,
                 "trace %s holds NA samples, which the anti-alias filter cannot take; fill the "
                 "gaps first",
                 name);
  }
  if (kinds == tremora_process::sample_kinds::infinite) {
    UNPROTECT(2);
    Rf_errorcall(R_NilValue, "trace %s holds NaN or infinite samples", name);
  }
  if (!finite) {
    UNPROTECT(2);
    return R_NilValue;
  }
  if (status == TREMORA_ERR_INTERRUPTED) {
    UNPROTECT(2);
    tremora_r_raise_interrupt("seis_decimate");
  }
  if (status != TREMORA_OK) {
    UNPROTECT(2);
    Rf_errorcall(R_NilValue, "seis_decimate: the cascade failed (status %d)", status);
  }
  UNPROTECT(2);
  return out;
}
