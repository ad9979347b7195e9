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
#include "readers/trace_stream.h"
#include "tremora.h"
#include "util/single.h"

namespace {

// Names and order of the list that tremora_read_trace returns: the
// record's fields first (names cut to its 6 characters), then the file's
// header by its own field names and the byte counts of the file.
enum {
  kData, kDelta, kCount, kYear, kJday, kHour, kMinute, kSec, kStation,
  kComponent, kScale, kTimeEnd, kSamplesRead, kSamplesExpected,
  kByteSwapped, kHeader, kFileBytes, kHeaderBytes, kSampleBytes, kTraceFields
};
const char* const kTraceNames[kTraceFields] = {
    "data", "dt", "n", "year", "jday", "hour", "minute", "sec", "station",
    "component", "scale", "t_end", "samples_read", "samples_expected",
    "byte_swapped", "header", "file_bytes", "header_bytes", "sample_bytes"};

// The SAC header's fields in their order: 70 floats, 40 integers, then
// the text fields (KEVNM 16 bytes, every other 8).
const char* const kSacFloatNames[70] = {
    "DELTA", "DEPMIN", "DEPMAX", "SCALE", "ODELTA", "B", "E", "O", "A", "FMT",
    "T0", "T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8", "T9",
    "F", "RESP0", "RESP1", "RESP2", "RESP3", "RESP4", "RESP5", "RESP6", "RESP7", "RESP8",
    "RESP9", "STLA", "STLO", "STEL", "STDP", "EVLA", "EVLO", "EVEL", "EVDP", "MAG",
    "USER0", "USER1", "USER2", "USER3", "USER4", "USER5", "USER6", "USER7", "USER8", "USER9",
    "DIST", "AZ", "BAZ", "GCARC", "SB", "SDELTA", "DEPMEN", "CMPAZ", "CMPINC", "XMINIMUM",
    "XMAXIMUM", "YMINIMUM", "YMAXIMUM", "UNUSED6", "UNUSED7", "UNUSED8", "UNUSED9",
    "UNUSED10", "UNUSED11", "UNUSED12"};
const char* const kSacIntNames[40] = {
    "NZYEAR", "NZJDAY", "NZHOUR", "NZMIN", "NZSEC", "NZMSEC", "NVHDR", "NORID", "NEVID", "NPTS",
    "NSNPTS", "NWFID", "NXSIZE", "NYSIZE", "UNUSED15", "IFTYPE", "IDEP", "IZTYPE", "UNUSED16",
    "IINST", "ISTREG", "IEVREG", "IEVTYP", "IQUAL", "ISYNTH", "IMAGTYP", "IMAGSRC",
    "UNUSED17", "UNUSED18", "UNUSED19", "UNUSED20", "UNUSED21", "UNUSED22", "UNUSED23",
    "UNUSED24", "LEVEN", "LPSPOL", "LOVROK", "LCALDA", "UNUSED25"};
constexpr int kSacTextFields = 23;
const char* const kSacTextNames[kSacTextFields] = {
    "KSTNM", "KEVNM", "KHOLE", "KO", "KA", "KT0", "KT1", "KT2", "KT3", "KT4", "KT5", "KT6",
    "KT7", "KT8", "KT9", "KF", "KUSER0", "KUSER1", "KUSER2", "KCMPNM", "KNETWK", "KDATRD",
    "KINST"};
constexpr int kSacFields = 70 + 40 + kSacTextFields;
constexpr float kSacUndefined = -12345.0f;

// The SEG-Y trace header fields that the reader decodes, by the names of
// segy_trace_header.
constexpr int kSegyFields = 15;
const char* const kSegyNames[kSegyFields] = {
    "nsamp16", "dt16_us", "amp_gain", "t_year", "t_jday", "t_hour", "t_minute", "t_second",
    "station_id", "channel_id", "dt32_us", "sample_format", "t_msec", "amp_scale", "nsamp32"};

// The header as the file holds it, in the machine's byte order, read
// beside the samples from the same open file.
struct HeaderImage {
  bool sac;
  union {
    sac_header sac_hdr;
    segy_trace_header segy_hdr;
  };
  double file_bytes;  // NA_REAL-free: -1 when the size is unknown
  int sample_bytes;
};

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

// A text field of a header: up to width bytes, cut at the first NUL, its
// trailing blanks removed.
SEXP text_field(const char* at, size_t width) {
  size_t len = strnlen(at, width);
  while (len > 0 && at[len - 1] == ' ') --len;
  cetype_t enc = CE_NATIVE;
  for (size_t i = 0; i < len; ++i)
    if (static_cast<unsigned char>(at[i]) >= 0x80) enc = CE_LATIN1;
  return Rf_mkCharLenCE(at, static_cast<int>(len), enc);
}

// Every SAC header field by its name; SAC's undefined value as NA.
SEXP sac_fields(const sac_header& h) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, kSacFields));
  SEXP names = Rf_allocVector(STRSXP, kSacFields);
  Rf_setAttrib(out, R_NamesSymbol, names);
  int k = 0;
  for (int i = 0; i < 70; ++i, ++k) {
    SET_STRING_ELT(names, k, Rf_mkChar(kSacFloatNames[i]));
    const float v = h.fhdr[i];
    SET_VECTOR_ELT(out, k, Rf_ScalarReal(v == kSacUndefined ? NA_REAL : static_cast<double>(v)));
  }
  for (int i = 0; i < 40; ++i, ++k) {
    SET_STRING_ELT(names, k, Rf_mkChar(kSacIntNames[i]));
    const int32_t v = h.nhdr[i];
    // INT_MIN is R's NA already.
    SET_VECTOR_ELT(out, k, Rf_ScalarInteger(v == -12345 ? NA_INTEGER : v));
  }
  size_t offset = 0;
  for (int i = 0; i < kSacTextFields; ++i, ++k) {
    const size_t width = i == 1 ? 16 : 8;
    SET_STRING_ELT(names, k, Rf_mkChar(kSacTextNames[i]));
    SEXP text = PROTECT(text_field(h.khdr + offset, width));
    const bool undefined = std::strcmp(CHAR(text), "-12345") == 0;
    SET_VECTOR_ELT(out, k, Rf_ScalarString(undefined ? NA_STRING : text));
    UNPROTECT(1);
    offset += width;
  }
  UNPROTECT(1);
  return out;
}

SEXP segy_fields(const segy_trace_header& h) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, kSegyFields));
  SEXP names = Rf_allocVector(STRSXP, kSegyFields);
  Rf_setAttrib(out, R_NamesSymbol, names);
  for (int i = 0; i < kSegyFields; ++i) SET_STRING_ELT(names, i, Rf_mkChar(kSegyNames[i]));
  const int ints[] = {h.nsamp16, h.dt16_us, h.amp_gain, h.t_year, h.t_jday, h.t_hour,
                      h.t_minute, h.t_second};
  for (int i = 0; i < 8; ++i) SET_VECTOR_ELT(out, i, Rf_ScalarInteger(ints[i]));
  SEXP text = PROTECT(text_field(h.station_id, sizeof h.station_id));
  SET_VECTOR_ELT(out, 8, Rf_ScalarString(text));
  text = PROTECT(text_field(h.channel_id, sizeof h.channel_id));
  SET_VECTOR_ELT(out, 9, Rf_ScalarString(text));
  UNPROTECT(2);
  // A 32-bit field of INT_MIN would read as NA, which is what it can only mean.
  SET_VECTOR_ELT(out, 10, Rf_ScalarInteger(h.dt32_us));
  SET_VECTOR_ELT(out, 11, Rf_ScalarInteger(h.sample_format));
  SET_VECTOR_ELT(out, 12, Rf_ScalarInteger(h.t_msec));
  SET_VECTOR_ELT(out, 13, Rf_ScalarReal(static_cast<double>(h.amp_scale)));
  SET_VECTOR_ELT(out, 14, Rf_ScalarInteger(h.nsamp32));
  UNPROTECT(1);
  return out;
}

// The header image and the size of the file the stream has open, read
// without moving the stream from its first sample.
bool read_image(const tremora::trace_stream& ts, bool sac, HeaderImage* img) {
  img->sac = sac;
  const int fd = fileno(ts.file);
  struct stat st;
  img->file_bytes = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<double>(st.st_size) : -1.0;
  img->sample_bytes = ts.kind == tremora::trace_segy16 ? 2 : 4;
  void* at = sac ? static_cast<void*>(&img->sac_hdr) : static_cast<void*>(&img->segy_hdr);
  const size_t bytes = sac ? SAC_HEADER_BYTES : SEGY_HEADER_BYTES;
  if (pread(fd, at, bytes, 0) != static_cast<ssize_t>(bytes)) return false;
  // The stream swapped the numeric fields of a SAC file of the other
  // byte order; so must its image.
  if (sac && ts.swapped) tremora::byte_swap32_words(&img->sac_hdr, 110);
  return true;
}

struct TraceFill {
  const seis_record* rec;
  seis_read_report* report;
  tremora::trace_stream* stream;
  const HeaderImage* image;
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
  const HeaderImage& img = *f->image;
  SET_VECTOR_ELT(out, kHeader, img.sac ? sac_fields(img.sac_hdr) : segy_fields(img.segy_hdr));
  SET_VECTOR_ELT(out, kFileBytes, Rf_ScalarReal(img.file_bytes < 0 ? NA_REAL : img.file_bytes));
  SET_VECTOR_ELT(out, kHeaderBytes,
                 Rf_ScalarInteger(img.sac ? SAC_HEADER_BYTES : SEGY_HEADER_BYTES));
  SET_VECTOR_ELT(out, kSampleBytes, Rf_ScalarInteger(img.sample_bytes));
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

namespace {

// Reads path as the .C format code says, asking R's interrupt check
// between pieces.  Returns the list, protected once for the caller to
// release, with *status_out TREMORA_OK; or R_NilValue, nothing protected,
// with the failing status and report.  Nothing of ours is left open or
// allocated either way.
SEXP read_list(const char* path, int code, int* status_out, seis_read_report* report) {
  if (code == tremora::format_none) {
    *status_out = TREMORA_ERR_NO_READER;
    return R_NilValue;
  }
  // Made before the file is opened: while it is open, every R allocation
  // runs under the unwind protection below, which closes it.
  SEXP cont = PROTECT(R_MakeUnwindCont());

  seis_record rec;
  tremora::trace_stream stream;
  std::memset(&rec, 0, sizeof rec);
  int status = tremora::open_trace_by_code(code, path, &rec, &stream, report);
  HeaderImage image;
  if (status == TREMORA_OK && !read_image(stream, code == tremora::format_sac, &image)) {
    report->sys_errno = errno;
    tremora::close_trace(&stream);
    status = TREMORA_ERR_READ;
  }
  if (status != TREMORA_OK) {
    UNPROTECT(1);
    *status_out = status;
    return R_NilValue;
  }
  tremora::set_interrupt_check(&stream, tremora_r_interrupt_pending, nullptr);

  TraceFill fill = {&rec, report, &stream, &image, TREMORA_OK};
  SEXP out = PROTECT(R_UnwindProtect(fill_trace, &fill, close_input, &stream, cont));
  if (fill.status != TREMORA_OK) {
    UNPROTECT(2);
    *status_out = fill.status;
    return R_NilValue;
  }
  *status_out = TREMORA_OK;
  UNPROTECT(2);
  PROTECT(out);
  return out;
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
  seis_read_report report = {};
  int status = TREMORA_OK;
  SEXP out = read_list(path, code, &status, &report);
  if (status != TREMORA_OK) tremora::raise_read_failure(status, &report, path);
  if (tremora::short_read_text(msg, sizeof msg, path, report)) Rf_warning("%s", msg);
  UNPROTECT(1);
  return out;
}

extern "C" SEXP tremora_read_seis(SEXP file, SEXP format) {
  char msg[tremora::condition_bytes];
  if (!Rf_isString(file) || XLENGTH(file) != 1 || STRING_ELT(file, 0) == NA_STRING)
    Rf_error("'file' must be a single file name");
  int code = 0;
  if (!Rf_isString(format) || !format_code(format, &code))
    Rf_error("'format' must be \"sac\" or \"segy\"");
  const char* path = R_ExpandFileName(Rf_translateChar(STRING_ELT(file, 0)));
  seis_read_report report = {};
  int status = TREMORA_OK;
  SEXP out = read_list(path, code, &status, &report);
  if (status == TREMORA_OK) {
    UNPROTECT(1);
    return out;
  }
  // An interrupt stays R's interrupt.
  if (status == TREMORA_ERR_INTERRUPTED) tremora::raise_read_failure(status, &report, path);
  // Otherwise the reason alone: the caller words the message around the
  // name the user gave.
  tremora::status_text(msg, sizeof msg, status, &report, nullptr);
  SEXP failure = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP names = Rf_allocVector(STRSXP, 2);
  Rf_setAttrib(failure, R_NamesSymbol, names);
  SET_STRING_ELT(names, 0, Rf_mkChar("status"));
  SET_STRING_ELT(names, 1, Rf_mkChar("reason"));
  SET_VECTOR_ELT(failure, 0, Rf_ScalarInteger(status));
  SET_VECTOR_ELT(failure, 1, Rf_mkString(msg));
  UNPROTECT(1);
  return failure;
}

extern "C" SEXP tremora_file_head(SEXP file, SEXP bytes) {
  if (!Rf_isString(file) || XLENGTH(file) != 1 || STRING_ELT(file, 0) == NA_STRING)
    Rf_error("'file' must be a single file name");
  constexpr int kHeadCapacity = 4096;
  const int want = Rf_asInteger(bytes);
  if (want == NA_INTEGER || want < 0 || want > kHeadCapacity)
    Rf_error("'bytes' must lie in 0..%d", kHeadCapacity);
  const char* path = R_ExpandFileName(Rf_translateChar(STRING_ELT(file, 0)));

  // Decided from the name before anything opens it: opening a FIFO would
  // wait for a writer.
  struct stat st;
  const char* kind = "file";
  int err = 0;
  unsigned char head[kHeadCapacity];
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
  SET_VECTOR_ELT(out, 3, Rf_mkString(err ? std::strerror(err) : ""));
  UNPROTECT(1);
  return out;
}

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
    SEXP v = list_element(fields, names, kSacFloatNames[i]);
    float out = kSacUndefined;
    if (!is_missing_value(v)) {
      const double d = (Rf_isReal(v) || Rf_isInteger(v)) && XLENGTH(v) == 1 ? Rf_asReal(v) : R_NaN;
      if (!std::isfinite(d) || std::fabs(d) > 3.4028234663852886e38)
        Rf_errorcall(R_NilValue, "'%s$%s' must be a single finite number or NA", label,
                     kSacFloatNames[i]);
      out = static_cast<float>(d);
    }
    h.fhdr[i] = out;
  }
  for (int i = 0; i < 40; ++i) {
    SEXP v = list_element(fields, names, kSacIntNames[i]);
    int32_t out = -12345;
    if (!is_missing_value(v)) {
      const double d = (Rf_isReal(v) || Rf_isInteger(v) || Rf_isLogical(v)) && XLENGTH(v) == 1
                           ? Rf_asReal(v) : R_NaN;
      if (!std::isfinite(d) || d != std::floor(d) || d < -2147483647.0 || d > 2147483647.0)
        Rf_errorcall(R_NilValue, "'%s$%s' must be a single whole number (32 bits) or NA", label,
                     kSacIntNames[i]);
      out = static_cast<int32_t>(d);
    }
    h.nhdr[i] = out;
  }
  size_t offset = 0;
  for (int i = 0; i < kSacTextFields; ++i) {
    const size_t width = i == 1 ? 16 : 8;
    SEXP v = list_element(fields, names, kSacTextNames[i]);
    const char* text = "-12345";
    if (!is_missing_value(v)) {
      if (!Rf_isString(v) || XLENGTH(v) != 1)
        Rf_errorcall(R_NilValue, "'%s$%s' must be a single character string or NA", label,
                     kSacTextNames[i]);
      // The bytes as R holds them: a name read from a file comes back as
      // the bytes it had.
      text = CHAR(STRING_ELT(v, 0));
      if (std::strlen(text) > width)
        Rf_errorcall(R_NilValue, "'%s$%s' must be at most %d bytes for SAC", label,
                     kSacTextNames[i], static_cast<int>(width));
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
