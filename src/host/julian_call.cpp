// .Call routines of julian_day (day numbers of integer vectors) and of the
// calendar R's time parser and archive listings use.
#include <cmath>
#include <cstdint>

#include <R.h>
#include <Rinternals.h>

#include "host/host.h"
#include "host/r_values.h"
#include "tremora.h"
#include "util/calendar.h"

extern "C" SEXP tremora_julian_day(SEXP year, SEXP month, SEXP day) {
  if (!Rf_isInteger(year) || !Rf_isInteger(month) || !Rf_isInteger(day) ||
      XLENGTH(month) != XLENGTH(year) || XLENGTH(day) != XLENGTH(year))
    Rf_error("'year', 'month' and 'day' must be integer vectors of one length");
  const R_xlen_t n = XLENGTH(year);
  SEXP out = PROTECT(Rf_allocVector(INTSXP, n));
  const int *y = INTEGER(year), *mo = INTEGER(month), *d = INTEGER(day);
  int* jd = INTEGER(out);
  for (R_xlen_t i = 0; i < n; ++i) {
    if (y[i] == NA_INTEGER || mo[i] == NA_INTEGER || d[i] == NA_INTEGER) {
      jd[i] = NA_INTEGER;
      continue;
    }
    int32_t value = 0;
    tojul(y[i], mo[i], d[i], &value);
    jd[i] = value;
  }
  UNPROTECT(1);
  return out;
}

// The calendar of the time parser and the archive listings: days from
// 1970-01-01 to 1 January of each year, and back from day numbers to year
// and day of the year.  NA (or a number that is not whole) gives NA.
namespace {

bool whole_in_range(double v) { return std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e12; }

}  // namespace

extern "C" SEXP tremora_days_to_year(SEXP year) {
  if (!Rf_isReal(year)) Rf_error("'year' must be a double vector");
  const R_xlen_t n = XLENGTH(year);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) {
    const double y = REAL(year)[i];
    REAL(out)[i] = whole_in_range(y)
                       ? static_cast<double>(tremora_util::days_to_year(static_cast<int64_t>(y)))
                       : NA_REAL;
  }
  UNPROTECT(1);
  return out;
}

extern "C" SEXP tremora_year_and_day(SEXP days) {
  if (!Rf_isReal(days)) Rf_error("'days' must be a double vector");
  const R_xlen_t n = XLENGTH(days);
  const char* const names[] = {"year", "doy"};
  SEXP out = PROTECT(tremora_host::named_list(2, names));
  int* year = INTEGER(tremora_host::list_column(out, 0, INTSXP, n));
  int* doy = INTEGER(tremora_host::list_column(out, 1, INTSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) {
    const double d = REAL(days)[i];
    int64_t y = 0, k = 0;
    if (whole_in_range(d) && std::fabs(d) < 7e11) {
      tremora_util::year_and_day(static_cast<int64_t>(d), &y, &k);
      year[i] = static_cast<int>(y);
      doy[i] = static_cast<int>(k);
    } else {
      year[i] = doy[i] = NA_INTEGER;
    }
  }
  UNPROTECT(1);
  return out;
}
