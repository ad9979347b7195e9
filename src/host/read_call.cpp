// .Call routines that read one trace into R vectors: read_seis's look at a
// file and its reading in one (the file index's look at first bytes is in
// probe_call.cpp, the SAC header of write_sac in sac_header_call.cpp, day
// numbers in julian_call.cpp).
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
#include "host/r_values.h"
#include "host/interrupt.h"
#include "host/mseed_read.h"
#include "host/status_text.h"
#include "host/trace_formats.h"
#include "readers/identify.h"
#include "readers/reader_common.h"
#include "readers/sac_fields.h"
#include "readers/su_layout.h"
#include "readers/trace_stream.h"
#include "readers/trace_time.h"
#include "tremora.h"
#include "util/sample_window.h"
#include "util/single.h"

using tremora_host::file_text;
using tremora_host::named_list;

namespace {

// Names and order of the list that tremora_read_trace returns: the
// record's fields first (names cut to its 6 characters), then the file's
// header by its own field names and the byte counts of the file.
enum {
  slot_data, slot_delta, slot_count, slot_year, slot_jday, slot_hour, slot_minute, slot_sec, slot_station,
  slot_component, slot_scale, slot_time_end, slot_samples_read, slot_samples_expected,
  slot_byte_swapped, slot_header, slot_file_bytes, slot_header_bytes, slot_sample_bytes, trace_field_count,
  // read_seis's list adds the trace's interval and start as the file means
  // them, why the start is what it is, and what the time window left.
  slot_interval = trace_field_count, slot_start, slot_start_note, slot_window, seis_field_count
};
const char* const trace_field_names[seis_field_count] = {
    "data", "dt", "n", "year", "jday", "hour", "minute", "sec", "station",
    "component", "scale", "t_end", "samples_read", "samples_expected",
    "byte_swapped", "header", "file_bytes", "header_bytes", "sample_bytes",
    "interval", "start", "start_note", "window"};

// The SEG-Y trace header fields that the reader decodes, by the names of
// segy_trace_header.
constexpr int segy_field_count = 15;
const char* const segy_field_names[segy_field_count] = {
    "nsamp16", "dt16_us", "amp_gain", "t_year", "t_jday", "t_hour", "t_minute", "t_second",
    "station_id", "channel_id", "dt32_us", "sample_format", "t_msec", "amp_scale", "nsamp32"};

// The Seismic Unix header fields that the reader decodes.
constexpr int su_field_count = 9;
const char* const su_field_names[su_field_count] = {
    "nsamp16", "dt16_us", "t_year", "t_jday", "t_hour", "t_minute", "t_second",
    "sample_format", "byte_order"};

// The header as the file holds it, in the machine's byte order, read
// beside the samples from the same open file.
struct header_image {
  tremora::trace_reader reader;
  union {
    sac_header sac_hdr;
    segy_trace_header segy_hdr;
  };
  tremora::su_layout su;
  double file_bytes;  // NA_REAL-free: -1 when the size is unknown
  int sample_bytes;
};


// A name from the record as an R string.
SEXP name_string(const char* name, size_t field) {
  return Rf_ScalarString(file_text(name, strnlen(name, field)));
}

// A text field of a header: up to width bytes, cut at the first NUL, its
// trailing blanks removed.
SEXP text_field(const char* at, size_t width) {
  size_t len = strnlen(at, width);
  while (len > 0 && at[len - 1] == ' ') --len;
  return file_text(at, len);
}

// Every SAC header field by its name; SAC's undefined value as NA.
SEXP sac_fields(const sac_header& h) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, sac_field_count));
  SEXP names = Rf_allocVector(STRSXP, sac_field_count);
  Rf_setAttrib(out, R_NamesSymbol, names);
  int k = 0;
  for (int i = 0; i < 70; ++i, ++k) {
    SET_STRING_ELT(names, k, Rf_mkChar(sac_float_names[i]));
    const float v = h.fhdr[i];
    SET_VECTOR_ELT(out, k, Rf_ScalarReal(v == sac_undefined ? NA_REAL : static_cast<double>(v)));
  }
  for (int i = 0; i < 40; ++i, ++k) {
    SET_STRING_ELT(names, k, Rf_mkChar(sac_int_names[i]));
    const int32_t v = h.nhdr[i];
    // INT_MIN is R's NA already.
    SET_VECTOR_ELT(out, k, Rf_ScalarInteger(v == -12345 ? NA_INTEGER : v));
  }
  size_t offset = 0;
  for (int i = 0; i < sac_text_count; ++i, ++k) {
    const size_t width = i == 1 ? 16 : 8;
    SET_STRING_ELT(names, k, Rf_mkChar(sac_text_names[i]));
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
  SEXP out = PROTECT(Rf_allocVector(VECSXP, segy_field_count));
  SEXP names = Rf_allocVector(STRSXP, segy_field_count);
  Rf_setAttrib(out, R_NamesSymbol, names);
  for (int i = 0; i < segy_field_count; ++i) SET_STRING_ELT(names, i, Rf_mkChar(segy_field_names[i]));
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

bool machine_little_endian() {
  const uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

SEXP su_fields(const tremora::su_layout& l) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, su_field_count));
  SEXP names = Rf_allocVector(STRSXP, su_field_count);
  Rf_setAttrib(out, R_NamesSymbol, names);
  for (int i = 0; i < su_field_count; ++i) SET_STRING_ELT(names, i, Rf_mkChar(su_field_names[i]));
  const int ints[] = {l.ns, l.dt_us, l.year, l.day, l.hour, l.minute, l.second, l.format_code};
  for (int i = 0; i < 8; ++i) SET_VECTOR_ELT(out, i, Rf_ScalarInteger(ints[i]));
  const bool little = machine_little_endian() != l.swapped;
  SET_VECTOR_ELT(out, 8, Rf_mkString(little ? "little" : "big"));
  UNPROTECT(1);
  return out;
}

// The header image and the size of the file the stream has open, read
// without moving the stream from its first sample.
bool read_image(const tremora::trace_stream& ts, tremora::trace_reader reader,
                header_image* img) {
  img->reader = reader;
  const bool sac = reader == tremora::reader_sac;
  const int fd = fileno(ts.file);
  struct stat st;
  img->file_bytes = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<double>(st.st_size) : -1.0;
  img->sample_bytes = ts.kind == tremora::trace_segy16 ? 2 : 4;
  void* at = sac ? static_cast<void*>(&img->sac_hdr) : static_cast<void*>(&img->segy_hdr);
  const size_t bytes = sac ? SAC_HEADER_BYTES : SEGY_HEADER_BYTES;
  if (pread(fd, at, bytes, 0) != static_cast<ssize_t>(bytes)) return false;
  if (reader == tremora::reader_su) {
    // Decoded by the rule that opened the file, on the same bytes.
    img->su = tremora::probe_su(reinterpret_cast<const unsigned char*>(&img->segy_hdr),
                                SEGY_HEADER_BYTES, static_cast<int64_t>(img->file_bytes));
    if (img->su.verdict != tremora::su_ok) return false;
  }
  // The stream swapped the numeric fields of a SAC file of the other
  // byte order; so must its image.
  if (sac && ts.swapped) tremora::byte_swap32_words(&img->sac_hdr, 110);
  return true;
}

struct trace_fill {
  const seis_record* rec;
  seis_read_report* report;
  tremora::trace_stream* stream;
  const header_image* image;
  const tremora_util::time_window* window;  // read_seis's (null: the whole trace, as before)
  int status;  // of reading the samples
};

const char* start_note_key(tremora::start_note note) {
  switch (note) {
    case tremora::start_no_reference: return "no_reference";
    case tremora::start_no_begin: return "no_begin";
    case tremora::start_unset: return "unset";
    case tremora::start_two_digit_year: return "two_digit_year";
    case tremora::start_given: break;
  }
  return "";
}

// The samples of the header's count that the file holds, by its size.
int64_t samples_held(const header_image& img, int64_t n) {
  if (img.file_bytes < 0) return n;
  const int64_t header = img.reader == tremora::reader_sac ? SAC_HEADER_BYTES : SEGY_HEADER_BYTES;
  const int64_t held = (static_cast<int64_t>(img.file_bytes) - header) / img.sample_bytes;
  return held < 0 ? 0 : held > n ? n : held;
}

// Builds the result list, reading the samples straight into its data
// vector; runs under R_UnwindProtect, whose cleanup closes the file.
SEXP fill_trace(void* data) {
  trace_fill* f = static_cast<trace_fill*>(data);
  const seis_record& rec = *f->rec;
  const int fields = f->window ? seis_field_count : trace_field_count;
  SEXP out = PROTECT(Rf_allocVector(VECSXP, fields));
  SEXP names = Rf_allocVector(STRSXP, fields);
  Rf_setAttrib(out, R_NamesSymbol, names);
  for (int i = 0; i < fields; ++i) SET_STRING_ELT(names, i, Rf_mkChar(trace_field_names[i]));

  const R_xlen_t n = rec.npts > 0 ? rec.npts : 0;
  const header_image& img = *f->image;
  if (!f->window) {
    SEXP y = Rf_allocVector(REALSXP, n);
    SET_VECTOR_ELT(out, slot_data, y);
    f->status = tremora::read_doubles(f->stream, REAL(y), f->report);
    if (f->status != TREMORA_OK) {
      UNPROTECT(1);
      return R_NilValue;
    }
  } else {
    // The start and interval the trace is given, the window cut by them,
    // and only the samples kept read; those the file lacks are NA.
    const tremora::trace_timing t =
        img.reader == tremora::reader_sac ? tremora::sac_timing(img.sac_hdr)
        : img.reader == tremora::reader_su ? tremora::su_timing(img.su)
                                           : tremora::segy_timing(img.segy_hdr, rec.delta);
    const tremora_util::time_window& w = *f->window;
    const double delta = rec.delta;
    int64_t first = 0, kept = n;
    double start = t.has_start ? t.start : NA_REAL;
    const char* left = "";
    // An unusable interval is refused by read_seis, whatever the window.
    if ((w.has_start || w.has_end) && std::isfinite(delta) && delta > 0) {
      if (!t.has_start) {
        kept = 0;
        left = "no_start";
      } else {
        tremora_util::window_samples(t.start, t.interval, n, w, &first, &kept);
        if (kept == 0) left = "none";
        else start = tremora_util::window_start(t.start, t.interval, n, first, kept);
      }
    }
    const int64_t held = samples_held(img, n);
    SEXP y = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(kept));
    SET_VECTOR_ELT(out, slot_data, y);
    f->status = tremora::read_double_range(f->stream, static_cast<size_t>(first),
                                           static_cast<size_t>(kept), REAL(y), f->report);
    if (f->status != TREMORA_OK) {
      UNPROTECT(1);
      return R_NilValue;
    }
    for (int64_t i = held > first ? held - first : 0; i < kept; ++i) REAL(y)[i] = NA_REAL;
    f->report->samples_read = static_cast<int32_t>(held);
    SET_VECTOR_ELT(out, slot_interval, Rf_ScalarReal(t.interval));
    SET_VECTOR_ELT(out, slot_start, Rf_ScalarReal(start));
    SET_VECTOR_ELT(out, slot_start_note, Rf_mkString(start_note_key(t.note)));
    SET_VECTOR_ELT(out, slot_window, Rf_mkString(left));
  }

  SET_VECTOR_ELT(out, slot_delta, Rf_ScalarReal(rec.delta));
  SET_VECTOR_ELT(out, slot_count, Rf_ScalarInteger(rec.npts));
  SET_VECTOR_ELT(out, slot_year, Rf_ScalarInteger(rec.start.year));
  SET_VECTOR_ELT(out, slot_jday, Rf_ScalarInteger(rec.start.jday));
  SET_VECTOR_ELT(out, slot_hour, Rf_ScalarInteger(rec.start.hour));
  SET_VECTOR_ELT(out, slot_minute, Rf_ScalarInteger(rec.start.minute));
  SET_VECTOR_ELT(out, slot_sec, Rf_ScalarReal(rec.start.sec));
  SET_VECTOR_ELT(out, slot_station, name_string(rec.station, sizeof rec.station));
  SET_VECTOR_ELT(out, slot_component, name_string(rec.component, sizeof rec.component));
  SET_VECTOR_ELT(out, slot_scale, Rf_ScalarReal(rec.scale));
  SET_VECTOR_ELT(out, slot_time_end, Rf_ScalarReal(rec.t_end));
  SET_VECTOR_ELT(out, slot_samples_read, Rf_ScalarInteger(f->report->samples_read));
  SET_VECTOR_ELT(out, slot_samples_expected, Rf_ScalarInteger(f->report->samples_expected));
  SET_VECTOR_ELT(out, slot_byte_swapped, Rf_ScalarLogical(f->report->byte_swapped != 0));
  SET_VECTOR_ELT(out, slot_header, img.reader == tremora::reader_sac ? sac_fields(img.sac_hdr)
                                   : img.reader == tremora::reader_su ? su_fields(img.su)
                                   : segy_fields(img.segy_hdr));
  SET_VECTOR_ELT(out, slot_file_bytes, Rf_ScalarReal(img.file_bytes < 0 ? NA_REAL : img.file_bytes));
  SET_VECTOR_ELT(out, slot_header_bytes,
                 Rf_ScalarInteger(img.reader == tremora::reader_sac ? SAC_HEADER_BYTES
                                                                    : SEGY_HEADER_BYTES));
  SET_VECTOR_ELT(out, slot_sample_bytes, Rf_ScalarInteger(img.sample_bytes));
  UNPROTECT(1);
  return out;
}

void close_input(void* data, Rboolean /*jump*/) {
  tremora::close_trace(static_cast<tremora::trace_stream*>(data));
}

// The reader of a format name, or of a .C format code (every int is
// one); false when it is neither a known name nor a number.
bool format_reader(SEXP format, tremora::trace_reader* reader) {
  if (Rf_isString(format) && XLENGTH(format) == 1 && STRING_ELT(format, 0) != NA_STRING) {
    return tremora::reader_of_name(CHAR(STRING_ELT(format, 0)), reader);
  }
  if ((Rf_isInteger(format) || Rf_isReal(format)) && XLENGTH(format) == 1) {
    const int code = Rf_asInteger(format);
    if (code == NA_INTEGER) return false;
    *reader = tremora::reader_of_code(code);
    return true;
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
// opened: the file open already (see open_trace_with), with cont, the
// unwind continuation made (and protected) before it was opened.
SEXP read_list(const char* path, tremora::trace_reader reader,
               const tremora_util::time_window* window, int* status_out,
               seis_read_report* report, FILE* opened = nullptr, SEXP cont = nullptr) {
  if (reader == tremora::reader_none) {
    if (opened) std::fclose(opened);
    *status_out = TREMORA_ERR_NO_READER;
    return R_NilValue;
  }
  // Made before the file is opened: while it is open, every R allocation
  // runs under the unwind protection below, which closes it.
  int own = 0;
  if (!cont) {
    cont = PROTECT(R_MakeUnwindCont());
    own = 1;
  }

  seis_record rec;
  tremora::trace_stream stream;
  std::memset(&rec, 0, sizeof rec);
  int status = tremora::open_trace_with(reader, path, &rec, &stream, report, opened);
  header_image image;
  if (status == TREMORA_OK && !read_image(stream, reader, &image)) {
    report->sys_errno = errno;
    tremora::close_trace(&stream);
    status = TREMORA_ERR_READ;
  }
  if (status != TREMORA_OK) {
    UNPROTECT(own);
    *status_out = status;
    return R_NilValue;
  }
  tremora::set_interrupt_check(&stream, tremora_r_interrupt_pending, nullptr);

  trace_fill fill = {&rec, report, &stream, &image, window, TREMORA_OK};
  SEXP out = PROTECT(R_UnwindProtect(fill_trace, &fill, close_input, &stream, cont));
  if (fill.status != TREMORA_OK) {
    UNPROTECT(1 + own);
    *status_out = fill.status;
    return R_NilValue;
  }
  *status_out = TREMORA_OK;
  UNPROTECT(1 + own);
  PROTECT(out);
  return out;
}

}  // namespace

namespace {

// tremora_read_trace's reading, which also takes .C format codes: a
// failure is the R error naming the path, a short file a warning.  An
// interrupt stays R's interrupt.
SEXP read_one(SEXP file, SEXP format) {
  char msg[tremora::condition_bytes];
  if (!Rf_isString(file) || XLENGTH(file) != 1 || STRING_ELT(file, 0) == NA_STRING)
    Rf_error("'file' must be a single file name");
  tremora::trace_reader reader = tremora::reader_none;
  if (!format_reader(format, &reader))
    Rf_error("'format' must be \"sac\", \"segy\", \"su\" or a format code");
  const char* path = R_ExpandFileName(Rf_translateChar(STRING_ELT(file, 0)));
  seis_read_report report = {};
  int status = TREMORA_OK;
  SEXP out = read_list(path, reader, nullptr, &status, &report);
  if (status != TREMORA_OK) tremora::raise_read_failure(status, &report, path);
  if (tremora::short_read_text(msg, sizeof msg, path, report)) Rf_warning("%s", msg);
  UNPROTECT(1);
  return out;
}

}  // namespace

extern "C" SEXP tremora_read_trace(SEXP file, SEXP format) {
  return read_one(file, format);
}

namespace {

constexpr size_t head_bytes = 3840;  // what the format rule looks at

// Why a file cannot be read before its bytes are looked at, naming it as
// the user gave it; "" when it can.  Decided from the name before anything
// opens it: opening a FIFO would wait for a writer.
void kind_refusal(const char* path, const char* shown, struct stat* st, char* reason,
                  size_t size) {
  reason[0] = '\0';
  if (stat(path, st) != 0) {
    seis_read_report report = {};
    report.sys_errno = errno;
    tremora::status_text(reason, size, TREMORA_ERR_OPEN, &report, shown);
  } else if (S_ISDIR(st->st_mode)) {
    std::snprintf(reason, size, "cannot read '%s': it is a directory", shown);
  } else if (!S_ISREG(st->st_mode)) {
    tremora::status_text(reason, size, TREMORA_ERR_NOT_REGULAR, nullptr, shown);
  }
}

// Opens a regular file and reads its first bytes; the open file, or null
// with *status and report saying why.
FILE* open_with_head(const char* path, unsigned char* head, size_t bytes, size_t* got,
                     int* status, seis_read_report* report) {
  tremora::input_file input;
  *got = 0;
  *status = tremora::open_input(path, &input, report);
  if (*status != TREMORA_OK) return nullptr;
  errno = 0;
  *got = std::fread(head, 1, bytes, input.stream);
  if (std::ferror(input.stream)) {
    report->sys_errno = errno;
    *status = TREMORA_ERR_OPEN;
    return nullptr;
  }
  FILE* f = input.stream;
  input.stream = nullptr;
  return f;
}

}  // namespace

// read_seis's look at one file: list(reason, format, compression, message,
// mseed3, segy_standard, su_fits, head, size, record).  reason: why the file
// cannot be opened ("" when it can); the next six: the format rule on its
// first bytes (see tremora_identify); head and size: those bytes and the
// file's size.  A SAC, Seismic Unix or PASSCAL SEG-Y trace is read at once
// from the file the look opened, cut to the window from starttime to
// endtime (NULL: open on that side), into record (as tremora_read_trace's
// list, with the trace's interval, start, start_note and what the window
// left).  A miniSEED 2 file (not the content of a compressed one) is read
// from it too, with the patterns select on threads threads (and
// record_by_record, as tremora_mseed_read), into record as
// tremora_mseed_read's list; other formats leave record NULL for their own
// readers.  inner: the file holds the content of the compressed file name.
extern "C" SEXP tremora_read_seis(SEXP file, SEXP format, SEXP name, SEXP inner, SEXP starttime,
                                  SEXP endtime, SEXP select, SEXP threads,
                                  SEXP record_by_record) {
  if (!Rf_isString(file) || XLENGTH(file) != 1 || STRING_ELT(file, 0) == NA_STRING)
    Rf_error("'file' must be a single file name");
  if (!Rf_isString(name) || XLENGTH(name) != 1 || STRING_ELT(name, 0) == NA_STRING)
    Rf_error("'name' must be a single file name");
  if (!Rf_isString(format) || XLENGTH(format) != 1 || STRING_ELT(format, 0) == NA_STRING)
    Rf_error("'format' must be a single string");
  tremora::file_format asked = tremora::file_none;
  const char* key = CHAR(STRING_ELT(format, 0));
  if (std::strcmp(key, "auto") != 0 && !tremora::format_of_key(key, &asked))
    Rf_error("'format' must be \"auto\", \"mseed\", \"sac\", \"su\" or \"segy\"");
  const tremora_util::time_window window = tremora_host::window_of(starttime, endtime);
  const bool content = Rf_asLogical(inner) == TRUE;
  const char* shown = Rf_translateChar(STRING_ELT(name, 0));
  // The miniSEED read's arguments, taken before the file is opened; its
  // messages name the file as tremora_mseed_read's do.
  tremora_host::mseed_request mseed;
  const char* select_refused =
      tremora_host::mseed_read_arguments(starttime, endtime, select, threads, record_by_record,
                                         &mseed);
  const char* file_text_in = Rf_translateChar(STRING_ELT(file, 0));
  char* mseed_shown = R_alloc(std::strlen(file_text_in) + 1, 1);
  std::strcpy(mseed_shown, file_text_in);
  const char* path = R_ExpandFileName(file_text_in);

  const char* const names[] = {"reason", "format", "compression", "message", "mseed3",
                               "segy_standard", "su_fits", "head", "size", "record"};
  SEXP out = PROTECT(named_list(10, names));
  // Made before the file is opened, for the reading below.
  SEXP cont = PROTECT(R_MakeUnwindCont());
  char reason[tremora::condition_bytes];
  struct stat st;
  kind_refusal(path, shown, &st, reason, sizeof reason);
  SET_VECTOR_ELT(out, 0, Rf_mkString(reason));
  if (reason[0]) {
    UNPROTECT(2);
    return out;
  }
  // From here until the trace is read or the file closed, nothing calls R.
  unsigned char head[head_bytes];
  size_t got = 0;
  seis_read_report report = {};
  int status = TREMORA_OK;
  FILE* opened = open_with_head(path, head, sizeof head, &got, &status, &report);
  if (!opened) {
    tremora::status_text(reason, sizeof reason, status == TREMORA_ERR_NOT_REGULAR
                                                    ? status : TREMORA_ERR_OPEN,
                         &report, shown);
    SET_VECTOR_ELT(out, 0, Rf_mkString(reason));
    UNPROTECT(2);
    return out;
  }
  const int64_t size = static_cast<int64_t>(st.st_size);
  const tremora::file_identity id = tremora::identify_file(head, got, size, asked, content, shown);
  tremora::trace_reader reader = tremora::reader_none;
  const bool here = id.format != tremora::file_none && id.format != tremora::file_mseed &&
                    id.compression == tremora::compression_none && !id.segy_standard &&
                    !id.message[0] && tremora::reader_of_name(tremora::format_key(id.format),
                                                               &reader);
  const bool mseed_here = !content && id.format == tremora::file_mseed && !id.mseed3 &&
                          id.compression == tremora::compression_none && !id.message[0];
  SEXP record = R_NilValue;
  if (mseed_here && select_refused) {
    std::fclose(opened);
    UNPROTECT(2);
    Rf_errorcall(R_NilValue, "%s", select_refused);
  } else if (mseed_here) {
    // The read takes the open file over and closes it.
    mseed.opt.opened = opened;
    record = PROTECT(tremora_host::mseed_read_list(path, mseed_shown, &mseed, cont, true));
  } else if (here) {
    // The trace takes the open file over and closes it.
    record = read_list(path, reader, &window, &status, &report, opened, cont);
    if (status != TREMORA_OK) {
      UNPROTECT(2);
      if (status == TREMORA_ERR_INTERRUPTED) tremora::raise_read_failure(status, &report, path);
      // From read_seis, whose errors show no call.
      tremora::status_text(reason, sizeof reason, status, &report, shown);
      Rf_errorcall(R_NilValue, "%s", reason);
    }
  } else {
    std::fclose(opened);
    PROTECT(record);
  }
  SET_VECTOR_ELT(out, 9, record);
  tremora_host::set_identity(out, 1, id);
  SEXP raw = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(got));
  SET_VECTOR_ELT(out, 7, raw);
  if (got) std::memcpy(RAW(raw), head, got);
  SET_VECTOR_ELT(out, 8, Rf_ScalarReal(static_cast<double>(size)));
  UNPROTECT(3);
  return out;
}
