// The .Call routine that matches ids against read_seis's and seis_select's
// patterns with the rule the miniSEED reader applies while it reads, so a
// pattern selects the same traces whichever format or object they come
// from.
#include <R.h>
#include <Rinternals.h>

#include "host/host.h"
#include "util/id_glob.h"

// Whether each id matches any of the patterns.
extern "C" SEXP tremora_id_matches(SEXP ids, SEXP patterns) {
  if (!Rf_isString(ids)) Rf_error("'ids' must be a character vector");
  if (!Rf_isString(patterns)) Rf_error("'patterns' must be a character vector");
  const R_xlen_t n = XLENGTH(ids);
  const R_xlen_t np = XLENGTH(patterns);
  SEXP out = PROTECT(Rf_allocVector(LGLSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) {
    int hit = 0;
    const void* vmax = vmaxget();
    if (STRING_ELT(ids, i) != NA_STRING) {
      const char* id = Rf_translateCharUTF8(STRING_ELT(ids, i));
      for (R_xlen_t k = 0; k < np && !hit; ++k)
        if (STRING_ELT(patterns, k) != NA_STRING &&
            tremora_util::id_glob(Rf_translateCharUTF8(STRING_ELT(patterns, k)), id))
          hit = 1;
    }
    vmaxset(vmax);
    LOGICAL(out)[i] = hit;
  }
  UNPROTECT(1);
  return out;
}
