#include "host/r_values.h"

#include <cmath>

#include <stdint.h>

namespace tremora_host {

namespace {

// Whether len bytes are well-formed UTF-8: no overlong forms, no
// surrogates, nothing beyond U+10FFFF.
bool valid_utf8(const unsigned char* s, size_t len) {
  size_t i = 0;
  while (i < len) {
    const unsigned char c = s[i];
    size_t more;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      more = 1;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      more = 2;
      cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      more = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (len - i <= more) return false;
    for (size_t k = 1; k <= more; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3f);
    }
    if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += more + 1;
  }
  return true;
}

}  // namespace

SEXP named_list(int n, const char* const* names) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
  SEXP nm = Rf_allocVector(STRSXP, n);
  Rf_setAttrib(out, R_NamesSymbol, nm);
  for (int i = 0; i < n; ++i) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  UNPROTECT(1);
  return out;
}

SEXP list_column(SEXP list, R_xlen_t i, SEXPTYPE type, R_xlen_t n) {
  SEXP v = Rf_allocVector(type, n);
  SET_VECTOR_ELT(list, i, v);
  return v;
}

SEXP file_text(const char* at, size_t len) {
  const unsigned char* u = reinterpret_cast<const unsigned char*>(at);
  bool ascii = true;
  for (size_t i = 0; i < len && ascii; ++i) ascii = u[i] < 0x80;
  const cetype_t enc = ascii ? CE_NATIVE : valid_utf8(u, len) ? CE_UTF8 : CE_LATIN1;
  return Rf_mkCharLenCE(at, static_cast<int>(len), enc);
}

void set_identity(SEXP out, int first, const tremora::file_identity& id) {
  SEXP f = Rf_allocVector(STRSXP, 1);
  SET_VECTOR_ELT(out, first, f);
  SET_STRING_ELT(f, 0, id.format == tremora::file_none ? NA_STRING
                                                         : Rf_mkChar(tremora::format_key(id.format)));
  SEXP c = Rf_allocVector(STRSXP, 1);
  SET_VECTOR_ELT(out, first + 1, c);
  SET_STRING_ELT(c, 0, id.compression == tremora::compression_none
                           ? NA_STRING
                           : Rf_mkChar(tremora::compression_name(id.compression)));
  SET_VECTOR_ELT(out, first + 2, Rf_mkString(id.message));
  SET_VECTOR_ELT(out, first + 3, Rf_ScalarLogical(id.mseed3));
  SET_VECTOR_ELT(out, first + 4, Rf_ScalarLogical(id.segy_standard));
  SET_VECTOR_ELT(out, first + 5, Rf_ScalarLogical(id.su_fits));
}

tremora_util::time_window window_of(SEXP starttime, SEXP endtime) {
  tremora_util::time_window w = {false, false, 0.0, 0.0};
  const SEXP sides[2] = {starttime, endtime};
  for (int i = 0; i < 2; ++i) {
    if (Rf_isNull(sides[i])) continue;
    if (!Rf_isReal(sides[i]) || XLENGTH(sides[i]) != 1 || !std::isfinite(REAL(sides[i])[0]))
      Rf_error("'%s' must be one finite time", i == 0 ? "starttime" : "endtime");
    (i == 0 ? w.has_start : w.has_end) = true;
    (i == 0 ? w.start : w.end) = REAL(sides[i])[0];
  }
  return w;
}

}  // namespace tremora_host
