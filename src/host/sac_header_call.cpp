// .Call routines of write_sac: the 632 bytes of a SAC header from a named
// list of its fields, and the reference time of its NZ fields (which the
// picks are placed by too).
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <R.h>
#include <Rinternals.h>

#include "host/host.h"
#include "host/interrupt.h"
#include "host/status_text.h"
#include "host/trace_formats.h"
#include "readers/reader_common.h"
#include "readers/sac_fields.h"
#include "readers/su_layout.h"
#include "readers/trace_stream.h"
#include "readers/trace_time.h"
#include "tremora.h"
#include "util/single.h"

namespace {

// The element of a named list called name, or R_NilValue.
SEXP list_element(SEXP list, SEXP names, const char* name) {
  if (names == R_NilValue) return R_NilValue;
  const R_xlen_t n = XLENGTH(list);
  for (R_xlen_t i = 0; i < n; ++i)
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  return R_NilValue;
}

bool is_missing_value(SEXP v) {
  if (v == R_NilValue) return true;
  if (XLENGTH(v) != 1) return false;
  if (Rf_isLogical(v)) return LOGICAL(v)[0] == NA_LOGICAL;
  if (Rf_isReal(v)) return ISNA(REAL(v)[0]);
  if (Rf_isInteger(v)) return INTEGER(v)[0] == NA_INTEGER;
  if (Rf_isString(v)) return STRING_ELT(v, 0) == NA_STRING;
  return false;
}

}  // namespace

extern "C" SEXP tremora_sac_header_bytes(SEXP fields, SEXP swap, SEXP what) {
  if (!Rf_isNewList(fields)) Rf_error("'fields' must be a list");
  const char* label = Rf_isString(what) && XLENGTH(what) == 1 ? CHAR(STRING_ELT(what, 0)) : "header";
  SEXP names = Rf_getAttrib(fields, R_NamesSymbol);
  // Checked and encoded into a plain buffer first: an error leaves nothing
  // allocated.
  sac_header h;
  for (int i = 0; i < 70; ++i) {
    SEXP v = list_element(fields, names, sac_float_names[i]);
    float out = sac_undefined;
    if (!is_missing_value(v)) {
      const double d = (Rf_isReal(v) || Rf_isInteger(v)) && XLENGTH(v) == 1 ? Rf_asReal(v) : R_NaN;
      if (!std::isfinite(d) || std::fabs(d) > 3.4028234663852886e38)
        Rf_errorcall(R_NilValue, "'%s$%s' must be a single finite number or NA", label,
                     sac_float_names[i]);
      out = static_cast<float>(d);
    }
    h.fhdr[i] = out;
  }
  for (int i = 0; i < 40; ++i) {
    SEXP v = list_element(fields, names, sac_int_names[i]);
    int32_t out = -12345;
    if (!is_missing_value(v)) {
      const double d = (Rf_isReal(v) || Rf_isInteger(v) || Rf_isLogical(v)) && XLENGTH(v) == 1
                           ? Rf_asReal(v) : R_NaN;
      if (!std::isfinite(d) || d != std::floor(d) || d < -2147483647.0 || d > 2147483647.0)
        Rf_errorcall(R_NilValue, "'%s$%s' must be a single whole number (32 bits) or NA", label,
                     sac_int_names[i]);
      out = static_cast<int32_t>(d);
    }
    h.nhdr[i] = out;
  }
  size_t offset = 0;
  for (int i = 0; i < sac_text_count; ++i) {
    const size_t width = i == 1 ? 16 : 8;
    SEXP v = list_element(fields, names, sac_text_names[i]);
    const char* text = "-12345";
    if (!is_missing_value(v)) {
      if (!Rf_isString(v) || XLENGTH(v) != 1)
        Rf_errorcall(R_NilValue, "'%s$%s' must be a single character string or NA", label,
                     sac_text_names[i]);
      // Text goes into the file as UTF-8, which the reader marks as such
      // again; a string read as Latin-1 (bytes of a file that are no
      // UTF-8) or marked as bytes keeps the bytes it had.
      SEXP s = STRING_ELT(v, 0);
      const cetype_t enc = Rf_getCharCE(s);
      bool ascii = true;
      for (const char* c = CHAR(s); *c && ascii; ++c) ascii = static_cast<unsigned char>(*c) < 0x80;
      const bool as_held = ascii || enc == CE_LATIN1 || enc == CE_BYTES;
      text = as_held ? CHAR(s) : Rf_translateCharUTF8(s);
      if (std::strlen(text) > width)
        Rf_errorcall(R_NilValue, "'%s$%s' must be at most %d bytes for SAC (it has %d%s)", label,
                     sac_text_names[i], static_cast<int>(width),
                     static_cast<int>(std::strlen(text)), as_held ? "" : " in UTF-8");
    }
    const size_t len = std::strlen(text);
    std::memset(h.khdr + offset, ' ', width);
    std::memcpy(h.khdr + offset, text, len);
    offset += width;
  }
  if (Rf_asLogical(swap) == TRUE) tremora::byte_swap32_words(&h, 110);
  SEXP out = PROTECT(Rf_allocVector(RAWSXP, SAC_HEADER_BYTES));
  std::memcpy(RAW(out), &h, SAC_HEADER_BYTES);
  UNPROTECT(1);
  return out;
}

// Seconds since 1970 of NZYEAR ... NZMSEC (six numbers, none NA), by the
// rule the reader gives a SAC trace its start.
extern "C" SEXP tremora_sac_reference(SEXP nz) {
  if (!Rf_isNumeric(nz) || Rf_isFactor(nz) || XLENGTH(nz) != 6)
    Rf_error("'nz' must be the six numbers NZYEAR ... NZMSEC");
  double v[6];
  for (int i = 0; i < 6; ++i) {
    v[i] = Rf_isReal(nz) ? REAL(nz)[i] : INTEGER(nz)[i] == NA_INTEGER ? NA_REAL : INTEGER(nz)[i];
    if (ISNAN(v[i])) return Rf_ScalarReal(NA_REAL);
  }
  return Rf_ScalarReal(tremora::sac_reference_seconds(v));
}
