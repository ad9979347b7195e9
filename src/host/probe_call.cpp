// .Call routines that look at a file before the file index reads it: its
// kind, size and first bytes without opening what is not a regular file,
// and the format those bytes show (read_seis looks and reads in one call,
// tremora_read_seis in read_call.cpp).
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
#include "host/r_values.h"
#include "host/status_text.h"
#include "host/trace_formats.h"
#include "readers/reader_common.h"
#include "readers/identify.h"
#include "readers/su_layout.h"
#include "readers/trace_stream.h"
#include "tremora.h"
#include "util/single.h"

extern "C" SEXP tremora_file_head(SEXP file, SEXP bytes, SEXP name) {
  if (!Rf_isString(file) || XLENGTH(file) != 1 || STRING_ELT(file, 0) == NA_STRING)
    Rf_error("'file' must be a single file name");
  if (!Rf_isString(name) || XLENGTH(name) != 1 || STRING_ELT(name, 0) == NA_STRING)
    Rf_error("'name' must be a single file name");
  constexpr int head_capacity = 4096;
  const int want = Rf_asInteger(bytes);
  if (want == NA_INTEGER || want < 0 || want > head_capacity)
    Rf_error("'bytes' must lie in 0..%d", head_capacity);
  const char* path = R_ExpandFileName(Rf_translateChar(STRING_ELT(file, 0)));

  // Decided from the name before anything opens it: opening a FIFO would
  // wait for a writer.
  struct stat st;
  const char* kind = "file";
  int err = 0;
  unsigned char head[head_capacity];
  size_t got = 0;
  if (stat(path, &st) != 0) {
    err = errno;
    kind = "error";
  } else if (S_ISDIR(st.st_mode)) {
    kind = "directory";
  } else if (!S_ISREG(st.st_mode)) {
    kind = "special";
  } else {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
      err = errno;
      kind = "error";
    } else {
      got = std::fread(head, 1, static_cast<size_t>(want), f);
      if (std::ferror(f)) {
        err = errno;
        kind = "error";
      }
      std::fclose(f);
    }
  }

  SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
  SEXP names = Rf_allocVector(STRSXP, 4);
  Rf_setAttrib(out, R_NamesSymbol, names);
  const char* const field[4] = {"kind", "size", "head", "reason"};
  for (int i = 0; i < 4; ++i) SET_STRING_ELT(names, i, Rf_mkChar(field[i]));
  SET_VECTOR_ELT(out, 0, Rf_mkString(kind));
  SET_VECTOR_ELT(out, 1, Rf_ScalarReal(std::strcmp(kind, "error") == 0 ? NA_REAL
                                                                        : static_cast<double>(st.st_size)));
  SEXP raw = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(got));
  SET_VECTOR_ELT(out, 2, raw);
  if (got) std::memcpy(RAW(raw), head, got);
  // Why the file cannot be read, naming it as the user gave it ("" when
  // it can).
  const char* shown = Rf_translateChar(STRING_ELT(name, 0));
  char reason[tremora::condition_bytes] = "";
  if (std::strcmp(kind, "error") == 0) {
    seis_read_report report = {};
    report.sys_errno = err;
    tremora::status_text(reason, sizeof reason, TREMORA_ERR_OPEN, &report, shown);
  } else if (std::strcmp(kind, "special") == 0) {
    tremora::status_text(reason, sizeof reason, TREMORA_ERR_NOT_REGULAR, nullptr, shown);
  } else if (std::strcmp(kind, "directory") == 0) {
    std::snprintf(reason, sizeof reason, "cannot read '%s': it is a directory", shown);
  }
  SET_VECTOR_ELT(out, 3, Rf_mkString(reason));
  UNPROTECT(1);
  return out;
}

// list(format, compression, message, mseed3, segy_standard, su_fits): the
// format to read a file's first bytes as (NA when refused, message then
// says why, naming the file), or the compression to undo first.
extern "C" SEXP tremora_identify(SEXP head, SEXP size, SEXP format, SEXP inner, SEXP name) {
  if (TYPEOF(head) != RAWSXP) Rf_error("'head' must be a raw vector");
  if (!Rf_isString(format) || XLENGTH(format) != 1 || STRING_ELT(format, 0) == NA_STRING)
    Rf_error("'format' must be a single string");
  if (!Rf_isString(name) || XLENGTH(name) != 1 || STRING_ELT(name, 0) == NA_STRING)
    Rf_error("'name' must be a single file name");
  const char* key = CHAR(STRING_ELT(format, 0));
  tremora::file_format asked = tremora::file_none;
  if (std::strcmp(key, "auto") != 0 && !tremora::format_of_key(key, &asked))
    Rf_error("'format' must be \"auto\", \"mseed\", \"sac\", \"su\" or \"segy\"");
  const double bytes = Rf_asReal(size);
  const int64_t file_bytes = ISNAN(bytes) || bytes < 0 || bytes > 9.0e15 ? -1
                                                                        : static_cast<int64_t>(bytes);
  const tremora::file_identity id =
      tremora::identify_file(RAW(head), static_cast<size_t>(XLENGTH(head)), file_bytes, asked,
                             Rf_asLogical(inner) == TRUE, Rf_translateChar(STRING_ELT(name, 0)));
  const char* const field[6] = {"format", "compression", "message", "mseed3", "segy_standard",
                                "su_fits"};
  SEXP out = PROTECT(tremora_host::named_list(6, field));
  tremora_host::set_identity(out, 0, id);
  UNPROTECT(1);
  return out;
}
