// .Call routines behind the R functions: one trace read into R vectors, day
// numbers (the filter's routines are in filter_call.cpp).
//
// R may leave any allocation by a long jump (memory exhausted, an
// interrupt, a warning turned into an error).  So heap memory and open
// files of ours are either released before R allocates, or released by
// R_UnwindProtect's cleanup; scratch memory comes from R_alloc, which R
// reclaims itself.
// Errors are raised as the last statement of the routine R called, when
// nothing of ours is left allocated.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include "host/host.h"
#include "host/interrupt.h"
#include "host/status_text.h"
#include "host/trace_formats.h"
#include "readers/trace_stream.h"
#include "tremora.h"
#include "util/single.h"

namespace {

// Names and order of the list that tremora_read_trace returns.
enum {
  kData, kDelta, kCount, kYear, kJday, kHour, kMinute, kSec, kStation,
  kComponent, kScale, kTimeEnd, kSamplesRead, kSamplesExpected,
  kByteSwapped, kTraceFields
};
const char* const kTraceNames[kTraceFields] = {
    "data", "dt", "n", "year", "jday", "hour", "minute", "sec", "station",
    "component", "scale", "t_end", "samples_read", "samples_expected",
    "byte_swapped"};

// A name from the record as an R string.  The bytes come from the file:
// ASCII stays native; anything else is taken as Latin-1, in which every
// byte is a character, so R never meets an invalid multibyte string.
SEXP name_string(const char* name, size_t field) {
  const size_t len = strnlen(name, field);
  cetype_t enc = CE_NATIVE;
  for (size_t i = 0; i < len; ++i)
    if (static_cast<unsigned char>(name[i]) >= 0x80) enc = CE_LATIN1;
  return Rf_ScalarString(Rf_mkCharLenCE(name, static_cast<int>(len), enc));
}

struct TraceFill {
  const seis_record* rec;
  seis_read_report* report;
  tremora::trace_stream* stream;
  int status;  // of reading the samples
};

// Builds the result list, reading the samples straight into its data
// vector; runs under R_UnwindProtect, whose cleanup closes the file.
SEXP fill_trace(void* data) {
  TraceFill* f = static_cast<TraceFill*>(data);
  const seis_record& rec = *f->rec;
  SEXP out = PROTECT(Rf_allocVector(VECSXP, kTraceFields));
  SEXP names = Rf_allocVector(STRSXP, kTraceFields);
  Rf_setAttrib(out, R_NamesSymbol, names);
  for (int i = 0; i < kTraceFields; ++i) SET_STRING_ELT(names, i, Rf_mkChar(kTraceNames[i]));

  const R_xlen_t n = rec.npts > 0 ? rec.npts : 0;
  SEXP y = Rf_allocVector(REALSXP, n);
  SET_VECTOR_ELT(out, kData, y);
  f->status = tremora::read_doubles(f->stream, REAL(y), f->report);
  if (f->status != TREMORA_OK) {
    UNPROTECT(1);
    return R_NilValue;
  }

  SET_VECTOR_ELT(out, kDelta, Rf_ScalarReal(rec.delta));
  SET_VECTOR_ELT(out, kCount, Rf_ScalarInteger(rec.npts));
  SET_VECTOR_ELT(out, kYear, Rf_ScalarInteger(rec.start.year));
  SET_VECTOR_ELT(out, kJday, Rf_ScalarInteger(rec.start.jday));
  SET_VECTOR_ELT(out, kHour, Rf_ScalarInteger(rec.start.hour));
  SET_VECTOR_ELT(out, kMinute, Rf_ScalarInteger(rec.start.minute));
  SET_VECTOR_ELT(out, kSec, Rf_ScalarReal(rec.start.sec));
  SET_VECTOR_ELT(out, kStation, name_string(rec.station, sizeof rec.station));
  SET_VECTOR_ELT(out, kComponent, name_string(rec.component, sizeof rec.component));
  SET_VECTOR_ELT(out, kScale, Rf_ScalarReal(rec.scale));
  SET_VECTOR_ELT(out, kTimeEnd, Rf_ScalarReal(rec.t_end));
  SET_VECTOR_ELT(out, kSamplesRead, Rf_ScalarInteger(f->report->samples_read));
  SET_VECTOR_ELT(out, kSamplesExpected, Rf_ScalarInteger(f->report->samples_expected));
  SET_VECTOR_ELT(out, kByteSwapped, Rf_ScalarLogical(f->report->byte_swapped != 0));
  UNPROTECT(1);
  return out;
}

void close_input(void* data, Rboolean /*jump*/) {
  tremora::close_trace(static_cast<tremora::trace_stream*>(data));
}

// The format as a .C format code (every int is one); false when it is
// neither a known name nor a number.
bool format_code(SEXP format, int* code) {
  if (Rf_isString(format) && XLENGTH(format) == 1 && STRING_ELT(format, 0) != NA_STRING) {
    return tremora::format_code_of_name(CHAR(STRING_ELT(format, 0)), code);
  }
  if ((Rf_isInteger(format) || Rf_isReal(format)) && XLENGTH(format) == 1) {
    *code = Rf_asInteger(format);
    return *code != NA_INTEGER;
  }
  return false;
}

}  // namespace

extern "C" SEXP tremora_read_trace(SEXP file, SEXP format) {
  char msg[tremora::condition_bytes];
  if (!Rf_isString(file) || XLENGTH(file) != 1 || STRING_ELT(file, 0) == NA_STRING) {
    Rf_error("'file' must be a single file name");
  }
  int code = 0;
  if (!format_code(format, &code))
    Rf_error("'format' must be \"sac\", \"segy\" or a format code");
  const char* path = R_ExpandFileName(Rf_translateChar(STRING_ELT(file, 0)));
  if (code == tremora::format_none) tremora::raise_read_failure(TREMORA_ERR_NO_READER, nullptr, path);
  // Made before the file is opened: while it is open, every R allocation
  // runs under the unwind protection below, which closes it.
  SEXP cont = PROTECT(R_MakeUnwindCont());

  seis_record rec;
  seis_read_report report;
  tremora::trace_stream stream;
  std::memset(&rec, 0, sizeof rec);
  const int status = tremora::open_trace_by_code(code, path, &rec, &stream, &report);
  if (status != TREMORA_OK) {
    UNPROTECT(1);
    tremora::raise_read_failure(status, &report, path);
  }
  tremora::set_interrupt_check(&stream, tremora_r_interrupt_pending, nullptr);

  TraceFill fill = {&rec, &report, &stream, TREMORA_OK};
  SEXP out = PROTECT(R_UnwindProtect(fill_trace, &fill, close_input, &stream, cont));
  if (fill.status != TREMORA_OK) {
    UNPROTECT(2);
    tremora::raise_read_failure(fill.status, &report, path);
  }
  if (tremora::short_read_text(msg, sizeof msg, path, report)) Rf_warning("%s", msg);
  UNPROTECT(2);
  return out;
}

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
