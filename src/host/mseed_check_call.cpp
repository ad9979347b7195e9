// .Call routines of write_mseed's sample check: whether an encoding keeps
// every sample as it is, in one compiled pass (R's own vector checks made
// several passes and a copy of the samples for each), and the samples as
// the packer takes them, written by that same pass.
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include "host/host.h"
#include "readers/mseed_write_samples.h"

namespace {

// The DE_* code of one of write_mseed's encoding names, or -1.
int encoding_code(SEXP encoding) {
  if (!Rf_isString(encoding) || XLENGTH(encoding) != 1) Rf_error("'encoding' must be one string");
  const char* e = CHAR(STRING_ELT(encoding, 0));
  static const struct {
    const char* name;
    int code;
  } codes[] = {{"STEIM2", 11}, {"STEIM1", 10}, {"INT32", 3},
               {"INT16", 1},   {"FLOAT32", 4}, {"FLOAT64", 5}};
  for (const auto& c : codes)
    if (std::strcmp(e, c.name) == 0) return c.code;
  Rf_error("'encoding' must be one of write_mseed's encodings");
  return -1;
}

SEXP reason_of(int reason, bool single, int code) {
  SEXP out = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(out)[0] = reason;
  // Worked out for a refusal of an integer encoding only.
  INTEGER(out)[1] = reason == 0 ? NA_INTEGER : (code == 4 ? 0 : single ? 1 : 0);
  UNPROTECT(1);
  return out;
}

}  // namespace

// `d` a double vector, `encoding` one of write_mseed's names. Returns
// c(reason, single): reason 0 when the encoding keeps every sample, 1 values
// that are not single-precision numbers, 2 not whole numbers (or not
// finite), 3 whole numbers beyond the encoding's bits, 4 differences of
// neighbours beyond Steim's bits (the first of 2, 3, 4 that any sample has,
// in that order); single 1 when every sample is a float (only worked out on
// a refusal, else NA).
extern "C" SEXP tremora_mseed_sample_check(SEXP d, SEXP encoding) {
  if (!Rf_isReal(d)) Rf_error("'x' samples must be a double vector");
  const int code = encoding_code(encoding);
  bool single = false;
  const int reason =
      tremora::mseed_samples_for_encoding(REAL(d), XLENGTH(d), code, nullptr, 1, &single);
  return reason_of(reason, single, code);
}

// As tremora_mseed_sample_check on `threads` threads, with the samples:
// list(c(reason, single), samples), samples the packer's (an integer vector
// of the 32-bit samples for the integer and Steim encodings, the floats'
// bytes in a raw vector for FLOAT32, `d` itself for FLOAT64), NULL on a
// refusal.
extern "C" SEXP tremora_mseed_samples(SEXP d, SEXP encoding, SEXP threads) {
  if (!Rf_isReal(d)) Rf_error("'x' samples must be a double vector");
  const int code = encoding_code(encoding);
  const int nthreads = Rf_asInteger(threads);
  if (nthreads == NA_INTEGER || nthreads < 1) Rf_error("'threads' must be a positive count");
  const R_xlen_t n = XLENGTH(d);
  SEXP samples = R_NilValue;
  if (code == 4)
    samples = Rf_allocVector(RAWSXP, n * static_cast<R_xlen_t>(sizeof(float)));
  else if (code != 5)
    samples = Rf_allocVector(INTSXP, n);
  PROTECT(samples);
  void* into = samples == R_NilValue ? nullptr
               : TYPEOF(samples) == RAWSXP ? static_cast<void*>(RAW(samples))
                                           : static_cast<void*>(INTEGER(samples));
  bool single = false;
  const int reason =
      tremora::mseed_samples_for_encoding(REAL(d), n, code, into, nthreads, &single);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, reason_of(reason, single, code));
  SET_VECTOR_ELT(out, 1, reason != 0 ? R_NilValue : code == 5 ? d : samples);
  UNPROTECT(2);
  return out;
}
