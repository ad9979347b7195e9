// .Call routines of the miniSEED path: a file read into a list of segments
// (data and fields) with the warnings that R raises for it, and traces
// written as records.
//
// The trace list of a read is C heap memory: the R objects are built under
// R_UnwindProtect, whose cleanup releases it should R leave by a long jump.
// A read whose records are decoded side by side keeps them in the file's
// bytes until each segment's R vector exists, and decodes them into it.
// Writing converts every sample before the file is opened, so no R
// allocation happens while it is open.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include "host/host.h"
#include "host/r_values.h"
#include "host/interrupt.h"
#include "host/mseed_read.h"
#include "host/status_text.h"
#include "readers/mseed_reader.h"
#include "util/run_parts.h"

using tremora_host::named_list;

namespace {

// Size of the stack buffers that messages are formatted into. snprintf cuts a longer text at 1023
// bytes plus the terminator, so a very long path shortens a message instead of overrunning the
// buffer.
constexpr int text_bytes = 1024;

// Makes an R string from a name field, taking at most 10 bytes, so a field that fills its space
// without a terminator is not read past that. One byte of 0x80 or above marks the whole string as
// Latin-1, where a single byte stands for a single character; otherwise R would read such bytes in
// the session's own encoding.
SEXP name_string(const char* name) {
  const size_t len = strnlen(name, 10);
  cetype_t enc = CE_NATIVE;
  for (size_t i = 0; i < len; ++i)
    if (static_cast<unsigned char>(name[i]) >= 0x80) enc = CE_LATIN1;
  return Rf_mkCharLenCE(name, static_cast<int>(len), enc);
}

// The inner string needs no PROTECT here, because Rf_ScalarString protects its argument while it
// allocates the vector.
SEXP scalar_name(const char* name) { return Rf_ScalarString(name_string(name)); }

// Maps libmseed's DE_* code to the text stored in header$encoding. A code outside the list gives
// "unknown", not an error, so an unfamiliar value does not stop a read.
const char* encoding_name(int encoding) {
  switch (encoding) {
    case DE_STEIM1: return "STEIM1";
    case DE_STEIM2: return "STEIM2";
    case DE_INT16: return "INT16";
    case DE_INT32: return "INT32";
    case DE_FLOAT32: return "FLOAT32";
    case DE_FLOAT64: return "FLOAT64";
    case DE_ASCII: return "ASCII";
    case DE_GEOSCOPE24: return "GEOSCOPE24";
    case DE_GEOSCOPE163: return "GEOSCOPE163";
    case DE_GEOSCOPE164: return "GEOSCOPE164";
    case DE_CDSN: return "CDSN";
    case DE_SRO: return "SRO";
    case DE_DWWSSN: return "DWWSSN";
    default: return "unknown";
  }
}


// Bundles what fill_read needs, since R_UnwindProtect passes its function a single void pointer.
// The struct owns nothing: res is released by release_read or by mseed_read_list.
struct read_fill {
  // The file's name as messages show it. fill_read puts it in texts and does not open it.
  const char* path;
  tremora::mseed_result* res;
  const tremora::mseed_options* opt;
  int threads;  // the samples' conversion may use this many
};

// Counts the segments that have at least one sample inside the time window. The count sizes the
// list of traces, so the loops that fill that list must use the same mseed_window_range test with
// the same options, or the list would end up with unset or missing elements.
int count_pieces(const tremora::mseed_result* res, const tremora::mseed_options* opt) {
  int n = 0;
  for (MSTraceID* id = res->traces->traces; id; id = id->next)
    for (MSTraceSeg* seg = id->first; seg; seg = seg->next) {
      int64_t first, count;
      tremora::mseed_window_range(seg, opt, &first, &count);
      if (count > 0) ++n;
    }
  return n;
}

// The samples [first, first + count) of a segment as doubles.
void convert(const MSTraceSeg* seg, int64_t first, int64_t count, double* y) {
  // Integers and floats widen to double without loss. An integer of -2147483648, which R uses as
  // NA in integer vectors, arrives as that number and not as NA. A sample type other than 'i', 'f'
  // or 'd' (ASCII text, for instance) has no numeric value, so the vector keeps its length and is
  // filled with NA.
  switch (seg->sampletype) {
    case 'i': {
      const int32_t* s = static_cast<const int32_t*>(seg->datasamples) + first;
      for (int64_t i = 0; i < count; ++i) y[i] = s[i];
      break;
    }
    case 'f': {
      const float* s = static_cast<const float*>(seg->datasamples) + first;
      for (int64_t i = 0; i < count; ++i) y[i] = s[i];
      break;
    }
    case 'd':
      std::memcpy(y, static_cast<const double*>(seg->datasamples) + first,
                  static_cast<size_t>(count) * sizeof(double));
      break;
    default:
      for (int64_t i = 0; i < count; ++i) y[i] = NA_REAL;
  }
}

// convert() in pieces on up to threads threads.  The kernel's zeroing of
// the fresh vector's pages costs about what the conversion does, and it is
// done by the thread that first writes a page: the pieces share it out.
// Nothing here can leave by an R error, so every thread is joined here; a
// thread that cannot be had leaves its piece to this one.
void convert_on_threads(const MSTraceSeg* seg, int64_t first, int64_t count, double* y,
                        int threads) {
  // 2^19 = 524288 samples, the least that justifies a thread of its own.
  constexpr int64_t least_per_thread = int64_t{1} << 19;
  constexpr int most_threads = 16;
  // Limits the request to 1..16, so zero or a negative count means one thread.
  int parts = threads < 1 ? 1 : threads > most_threads ? most_threads : threads;
  // Lowers the number of parts until each has at least 524288 samples. With 2000000 samples and 4
  // threads, 2000000 / 524288 gives 3 parts; below 1048576 samples the quotient is 0 or 1 and the
  // calling thread converts alone.
  if (count / least_per_thread < parts) parts = static_cast<int>(count / least_per_thread);
  if (parts < 2) {
    convert(seg, first, count, y);
    return;
  }
  // Rounded up, so that the parts together cover the remainder. For 2000000 samples in 3 parts the
  // step is 666667: the parts start at 0, 666667 and 1333334, and the last one holds 666666.
  const int64_t step = (count + parts - 1) / parts;
  tremora_util::run_parts(parts, [&](int64_t p) {
    // The parts write disjoint stretches of y, so they need no locking. They touch plain memory
    // and call no R function, which matters because R's API may be used from the main thread only.
    const int64_t lo = step * p;
    const int64_t n = lo + step > count ? count - lo : step;
    if (n > 0) convert(seg, first + lo, n, y + lo);
  });
}

// Builds one trace's R list from a segment's samples [first, first + count). A null res means that
// the samples are already in seg->datasamples. R_NilValue reports a failed decode, which the
// caller has to turn into an error. The list comes back unprotected, so the caller must store or
// protect it before the next R allocation.
SEXP trace_list(tremora::mseed_result* res, const MSTraceID* id, MSTraceSeg* seg,
                int64_t first, int64_t count, int threads) {
  static const char* const names[] = {"data", "dt", "start", "network", "station",
                                      "location", "channel", "header"};
  static const char* const header_names[] = {"dataquality", "samprate", "encoding", "reclen",
                                             "byteorder"};
  SEXP tr = PROTECT(named_list(8, names));
  SEXP y = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(count));
  // Stored in the protected list at once, which keeps y alive through the allocations below
  // without a PROTECT of its own.
  SET_VECTOR_ELT(tr, 0, y);
  // Records decoded side by side go straight from the file's bytes into y.
  if (res && res->pending) {
    if (!tremora::mseed_samples(res, seg, first, count, REAL(y), threads)) {
      // Balances the protect stack before the early return; the half-built list is left to the
      // garbage collector.
      UNPROTECT(1);
      return R_NilValue;
    }
  } else {
    convert_on_threads(seg, first, count, REAL(y), threads);
  }
  SET_VECTOR_ELT(tr, 1, Rf_ScalarReal(1.0 / seg->samprate));
  // Time of the first sample inside the window, not of the segment's own start. It is in ticks,
  // and dividing by HPTMODULUS gives seconds: 1500000 ticks become 1.5.
  const int64_t start = tremora::mseed_sample_time(seg, first);
  SET_VECTOR_ELT(tr, 2, Rf_ScalarReal(static_cast<double>(start) / HPTMODULUS));
  SET_VECTOR_ELT(tr, 3, scalar_name(id->network));
  SET_VECTOR_ELT(tr, 4, scalar_name(id->station));
  SET_VECTOR_ELT(tr, 5, scalar_name(id->location));
  SET_VECTOR_ELT(tr, 6, scalar_name(id->channel));
  SEXP hd = named_list(5, header_names);
  // Attached to tr before it is filled, so the allocations for its elements cannot collect it.
  SET_VECTOR_ELT(tr, 7, hd);
  const tremora::mseed_id_info* info = static_cast<const tremora::mseed_id_info*>(id->prvtptr);
  // The quality kept in the id's private data wins when it is set, otherwise the trace list's own
  // is taken. The second element ends the string, and a zero quality gives "".
  const char quality[2] = {info && info->dataquality ? info->dataquality : id->dataquality, 0};
  SET_VECTOR_ELT(hd, 0, Rf_mkString(quality[0] ? quality : ""));
  SET_VECTOR_ELT(hd, 1, Rf_ScalarReal(seg->samprate));
  SET_VECTOR_ELT(hd, 2, Rf_mkString(info ? encoding_name(info->encoding) : "unknown"));
  // Without the private data the record length is NA, the encoding "unknown" and the byte order
  // "", so header has the same five elements either way.
  SET_VECTOR_ELT(hd, 3, Rf_ScalarInteger(info ? info->reclen : NA_INTEGER));
  SET_VECTOR_ELT(hd, 4, Rf_mkString(info ? (info->byteorder ? "big" : "little") : ""));
  UNPROTECT(1);
  return tr;
}

// Turns the account of a read into one string per finding: libmseed's messages, shortened records,
// skipped bytes, odd names, then a cut last record. The first four kinds have a stored list and a
// count of those that did not fit, which adds one closing line when it is above zero.
SEXP warning_texts(const char* path, const tremora::mseed_result* res) {
  // This sum has to match the SET_STRING_ELT calls below, one term per block. A block added below
  // without its term here would write past the end of w. For example, 3 skips with 2 dropped and a
  // cut record make 3 + 1 + 1 = 5 strings. has_cut is added as a number, so it must be 0 or 1.
  const int n = res->skip_count + (res->skips_dropped > 0) + res->shortened_count +
                (res->shortened_dropped > 0) + res->log.count + (res->log.dropped > 0) +
                res->bad_name_count + (res->bad_names_dropped > 0) + res->has_cut;
  SEXP w = PROTECT(Rf_allocVector(STRSXP, n));
  char text[text_bytes];
  int k = 0;
  for (int i = 0; i < res->log.count; ++i) {
    std::snprintf(text, sizeof text, "'%s': libmseed: %s", path, res->log.text[i]);
    SET_STRING_ELT(w, k++, Rf_mkChar(text));
  }
  if (res->log.dropped > 0) {
    std::snprintf(text, sizeof text, "'%s': libmseed said %lld things more", path,
                  static_cast<long long>(res->log.dropped));
    SET_STRING_ELT(w, k++, Rf_mkChar(text));
  }
  for (int i = 0; i < res->shortened_count; ++i) {
    const tremora::mseed_shortened& s = res->shortened[i];
    std::snprintf(text, sizeof text,
                  "'%s': the record at byte offset %lld claims %d bytes, but another record "
                  "starts %d bytes on; read as %d bytes",
                  path, static_cast<long long>(s.offset), s.claimed, s.used, s.used);
    SET_STRING_ELT(w, k++, Rf_mkChar(text));
  }
  if (res->shortened_dropped > 0) {
    std::snprintf(text, sizeof text, "'%s': %lld more records claim more bytes than they hold",
                  path, static_cast<long long>(res->shortened_dropped));
    SET_STRING_ELT(w, k++, Rf_mkChar(text));
  }
  for (int i = 0; i < res->skip_count; ++i) {
    const tremora::mseed_skip& s = res->skips[i];
    // A bad header has a field and a value to quote together with the allowed range. The other
    // reasons are explained by a fixed text.
    if (s.reason == tremora::skip_bad_header)
      std::snprintf(text, sizeof text,
                    "'%s': %lld byte%s at byte offset %lld not read: a record whose %s is %lld "
                    "(allowed: %s)",
                    path, static_cast<long long>(s.bytes), s.bytes == 1 ? "" : "s",
                    static_cast<long long>(s.offset), tremora::mseed_field_text(s.field),
                    static_cast<long long>(s.value), tremora::mseed_field_range(s.field));
    else
      std::snprintf(text, sizeof text, "'%s': %lld byte%s at byte offset %lld not read: %s",
                    path, static_cast<long long>(s.bytes), s.bytes == 1 ? "" : "s",
                    static_cast<long long>(s.offset), tremora::mseed_skip_text(s.reason));
    SET_STRING_ELT(w, k++, Rf_mkChar(text));
  }
  if (res->skips_dropped > 0) {
    std::snprintf(text, sizeof text,
                  "'%s': %lld more runs of bytes not read (%lld bytes not read in all)", path,
                  static_cast<long long>(res->skips_dropped),
                  static_cast<long long>(res->skipped_bytes));
    SET_STRING_ELT(w, k++, Rf_mkChar(text));
  }
  static const char* const which[] = {"network", "station", "location", "channel"};
  for (int i = 0; i < res->bad_name_count; ++i) {
    const tremora::mseed_bad_name& b = res->bad_names[i];
    // The field's bytes, those outside printable ASCII as \xNN.
    char shown[64];
    // An escaped byte takes four characters, so the 64-byte buffer has room for 15 of them with
    // the terminator; b.width must not exceed that.
    size_t at = 0;
    for (int j = 0; j < b.width; ++j) {
      const unsigned char c = static_cast<unsigned char>(b.raw[j]);
      // Backslash and double quote are escaped too, though printable, so that a \x in the message
      // can only come from an escape and a quote cannot seem to end the name. A backslash shows as
      // \x5C, a byte 7 as \x07.
      if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"')
        shown[at++] = static_cast<char>(c);
      else
        at += static_cast<size_t>(std::snprintf(shown + at, sizeof shown - at, "\\x%02X", c));
    }
    shown[at] = '\0';
    std::snprintf(text, sizeof text,
                  "'%s': the record at byte offset %lld has the %s name \"%s\", with characters "
                  "miniSEED names do not hold (upper-case letters, digits, '-', '_', then "
                  "padding); kept as read",
                  path, static_cast<long long>(b.offset), which[b.which & 3], shown);
    SET_STRING_ELT(w, k++, Rf_mkChar(text));
  }
  if (res->bad_names_dropped > 0) {
    std::snprintf(text, sizeof text, "'%s': %lld more records with such names", path,
                  static_cast<long long>(res->bad_names_dropped));
    SET_STRING_ELT(w, k++, Rf_mkChar(text));
  }
  if (res->has_cut) {
    // Samples lost are the record's declared count less those kept: with 400 declared and 150
    // kept, the text says 250 lost.
    const tremora::mseed_cut& c = res->cut;
    std::snprintf(text, sizeof text,
                  "'%s': the record at byte offset %lld is cut short by the end of the file "
                  "(%d of its %d bytes): %lld of its %lld samples read, %lld lost",
                  path, static_cast<long long>(c.offset), c.present, c.claimed,
                  static_cast<long long>(c.kept), static_cast<long long>(c.samples),
                  static_cast<long long>(c.samples - c.kept));
    SET_STRING_ELT(w, k++, Rf_mkChar(text));
  }
  UNPROTECT(1);
  return w;
}

// list(traces = list(...), warnings = character(), records = n, records_read = n,
// records_selected = n, records_refused = n, version3_seen = TRUE/FALSE,
// side_by_side = TRUE/FALSE)
SEXP fill_read(void* data) {
  read_fill* f = static_cast<read_fill*>(data);
  static const char* const names[] = {"traces",           "warnings",        "records",
                                      "records_read",     "records_selected", "records_refused",
                                      "version3_seen",    "side_by_side"};
  // The root of the result: the vectors below are stored in it as soon as they exist, so one
  // PROTECT covers them. An R error from here on jumps out through R_UnwindProtect, which runs
  // release_read.
  SEXP out = PROTECT(named_list(8, names));
  SET_VECTOR_ELT(out, 7, Rf_ScalarLogical(f->res->side_by_side != 0));
  SET_VECTOR_ELT(out, 6, Rf_ScalarLogical(f->res->version3_seen != 0));
  SET_VECTOR_ELT(out, 5, Rf_ScalarReal(static_cast<double>(f->res->records_refused)));
  SET_VECTOR_ELT(out, 2, Rf_ScalarReal(static_cast<double>(f->res->records)));
  SET_VECTOR_ELT(out, 3, Rf_ScalarReal(static_cast<double>(f->res->records_read)));
  SET_VECTOR_ELT(out, 4, Rf_ScalarReal(static_cast<double>(f->res->records_selected)));
  // Needs the segments' sample counts, so it must run before the loop below sets numsamples to 0.
  SEXP traces = Rf_allocVector(VECSXP, count_pieces(f->res, f->opt));
  SET_VECTOR_ELT(out, 0, traces);
  int k = 0;
  for (MSTraceID* id = f->res->traces->traces; id; id = id->next) {
    for (MSTraceSeg* seg = id->first; seg; seg = seg->next) {
      int64_t first, count;
      tremora::mseed_window_range(seg, f->opt, &first, &count);
      if (count > 0) {
        // Nothing is allocated between this return and the SET_VECTOR_ELT below, so tr needs no
        // PROTECT.
        SEXP tr = trace_list(f->res, id, seg, first, count, f->threads);
        if (tr == R_NilValue)
          Rf_errorcall(R_NilValue, "cannot read '%s': a miniSEED record could not be decoded",
                       f->path);
        SET_VECTOR_ELT(traces, k++, tr);
      }
      // Released as soon as R holds its copy: the peak stays one
      // segment's samples above the result.
      std::free(seg->datasamples);
      // The trace list still points to this segment and mseed_free_result walks it later. The null
      // pointer keeps the samples from being freed a second time.
      seg->datasamples = nullptr;
      seg->numsamples = 0;
    }
  }
  // The decode's own messages (Steim checks) are known once every record
  // is decoded.
  if (f->res->pending && !tremora::mseed_settle(f->res))
    Rf_errorcall(R_NilValue, "cannot read '%s': a miniSEED record could not be decoded",
                 f->path);
  // Has to follow the loop and mseed_settle, which complete the messages that warning_texts counts
  // and copies. Made earlier, the vector would miss what the decode reported.
  SET_VECTOR_ELT(out, 1, warning_texts(f->path, f->res));
  UNPROTECT(1);
  return out;
}

// R_UnwindProtect calls its cleanup after a normal return as well as before a jump goes on. The
// release is the same in both cases, so the flag is not looked at.
void release_read(void* data, Rboolean /*jump*/) {
  tremora::mseed_free_result(static_cast<tremora::mseed_result*>(data));
}

// Reads a time bound in seconds as ticks, 1.5 becoming 1500000. The return value says whether a
// bound was given: for NULL it is false and *ticks is left alone, so callers set it to zero first.
// NA, NaN and infinite values raise an error, as does an integer vector, since Rf_isReal accepts
// doubles only.
bool optional_time(SEXP x, const char* what, int64_t* ticks) {
  if (Rf_isNull(x)) return false;
  if (!Rf_isReal(x) || XLENGTH(x) != 1 || !std::isfinite(REAL(x)[0]))
    Rf_error("'%s' must be one finite time", what);
  *ticks = static_cast<int64_t>(std::llround(REAL(x)[0] * HPTMODULUS));
  return true;
}

// Offset of the record the end of the file cuts short before any of its
// samples, or -1.
long long cut_record(const tremora::mseed_result* res) {
  // Gives the first such entry among the stored skips. Skips that were only counted as dropped
  // cannot be found here.
  for (int i = 0; i < res->skip_count; ++i)
    if (res->skips[i].reason == tremora::skip_truncated) return res->skips[i].offset;
  return -1;
}

// The sentence of a read that failed, for the whole file or a range of it
// (where a record cut short is cut by the range, not named).
void failure_text(char* text, size_t size, int status, const tremora::mseed_result& res,
                  const char* shown, bool whole_file) {
  // A system error takes precedence over the two special sentences, since the cause is then
  // outside the records. Next comes a record cut short, then libmseed's first message; what
  // remains gets the general text for the status.
  if (!res.sys_errno && status == TREMORA_ERR_NO_RECORD && whole_file && cut_record(&res) >= 0)
    std::snprintf(text, size,
                  "cannot read '%s': no miniSEED record could be read; the record at byte "
                  "offset %lld is cut short by the end of the file before its first whole "
                  "frame or sample",
                  shown, cut_record(&res));
  else if (!res.sys_errno && status == TREMORA_ERR_NO_RECORD && res.log.count > 0)
    std::snprintf(text, size, "cannot read '%s': %s (libmseed: %s)", shown,
                  tremora_status_text(status), res.log.text[0]);
  else {
    // Zeroed so that status_text sees no leftover values in the fields not set here.
    seis_read_report report = {};
    report.sys_errno = res.sys_errno;
    tremora::status_text(text, size, status, &report, shown);
  }
}

}  // namespace

namespace {

// The patterns of select into opt, without raising: the error's text, or
// null when they are fine.  R_alloc'd, so a caller may run it before it
// opens a file.
const char* parse_select(SEXP select, tremora::mseed_options* opt) {
  // NULL leaves select and select_count as the caller zeroed them.
  if (Rf_isNull(select)) return nullptr;
  if (!Rf_isString(select)) return "'select' must be a character vector";
  const R_xlen_t n = XLENGTH(select);
  // Asks for at least one element, so an empty vector does not lead to a request for zero bytes.
  // The array lives until the .Call returns, which outlasts the read that uses it.
  const char** pats = reinterpret_cast<const char**>(R_alloc(n > 0 ? n : 1, sizeof(char*)));
  for (R_xlen_t i = 0; i < n; ++i) {
    if (STRING_ELT(select, i) == NA_STRING) return "'select' must not hold NA";
    pats[i] = Rf_translateCharUTF8(STRING_ELT(select, i));
  }
  opt->select = pats;
  opt->select_count = static_cast<int>(n);
  return nullptr;
}

// Does not return: both R calls leave by a long jump. without_call drops the "Error in f(...)"
// part from the message. The text goes through "%s" so that a percent sign in a file name is not
// taken for a format. R copies the text before it jumps, so it may lie in the caller's stack
// frame.
void raise_text(bool without_call, const char* text) {
  if (without_call) Rf_errorcall(R_NilValue, "%s", text);
  Rf_error("%s", text);
}

}  // namespace

namespace tremora_host {

// Checks the arguments of a read and fills req, with no file opened. Wrong types of threads,
// record_by_record and the times raise an R error here, while a problem with select comes back as
// text for the caller to raise, null meaning none.
const char* mseed_read_arguments(SEXP starttime, SEXP endtime, SEXP select, SEXP threads,
                                 SEXP record_by_record, mseed_request* req) {
  if (!Rf_isInteger(threads) || XLENGTH(threads) != 1)
    Rf_error("'threads' must be a single integer");
  if (!Rf_isLogical(record_by_record) || XLENGTH(record_by_record) != 1 ||
      LOGICAL(record_by_record)[0] == NA_LOGICAL)
    Rf_error("'record_by_record' must be TRUE or FALSE");
  tremora::mseed_options& opt = req->opt;
  // Must come before the times and patterns are stored. It makes an absent bound, an absent select
  // and opt.opened read as zero or null.
  std::memset(&opt, 0, sizeof opt);
  opt.has_start = optional_time(starttime, "starttime", &opt.start);
  opt.has_end = optional_time(endtime, "endtime", &opt.end);
  const char* refused = parse_select(select, &opt);
  req->threads = INTEGER(threads)[0];
  // Only the space for the result, its contents unset: read_mseed fills it. As R_alloc memory the
  // struct itself goes when the .Call ends, but the C heap memory it points to needs
  // mseed_free_result.
  req->res = reinterpret_cast<tremora::mseed_result*>(R_alloc(1, sizeof(tremora::mseed_result)));
  opt.check = tremora_r_interrupt_pending;
  opt.threads = req->threads;
  opt.record_by_record = LOGICAL(record_by_record)[0];
  // Lets the read leave samples undecoded, with res->pending set, until trace_list has an R vector
  // to decode them into.
  opt.defer_samples = 1;
  return refused;
}

// Reads the file and builds the R result. cont must have been made and protected by the caller
// beforehand, because making it allocates in R, and an R error after the read would lose the heap
// memory in res. The list returned is unprotected.
SEXP mseed_read_list(const char* path, const char* shown, mseed_request* req, SEXP cont,
                     bool without_call) {
  tremora::mseed_options& opt = req->opt;
  tremora::mseed_result* res = req->res;
  const int status = tremora::read_mseed(path, &opt, res);
  // The file given open is ours to close, before R is called again.
  if (opt.opened) std::fclose(opt.opened);
  // Cleared so that no later use of the same request closes the stream twice.
  opt.opened = nullptr;
  if (status == TREMORA_ERR_INTERRUPTED) {
    // Nothing of the read is left; R acts on the interrupt from here.
    tremora::raise_read_failure(status, nullptr, shown);
  }
  if (status != TREMORA_OK) {
    char text[text_bytes];
    // The text is made first, since raise_text does not come back and the sentence draws on the
    // skips and messages in res.
    failure_text(text, sizeof text, status, *res, shown, true);
    raise_text(without_call, text);
  }
  read_fill fill = {shown, res, &opt, req->threads};
  // fill_read has dropped its own protection by the time it returns, so the result is protected
  // again here while the read is released.
  SEXP out = PROTECT(R_UnwindProtect(fill_read, &fill, release_read, res, cont));
  tremora::mseed_free_result(res);
  UNPROTECT(1);
  return out;
}

}  // namespace tremora_host

// Entry point for a read of one whole file. The arguments are checked before the file is touched,
// so a refused argument costs no reading.
extern "C" SEXP tremora_mseed_read(SEXP file, SEXP starttime, SEXP endtime, SEXP select,
                                   SEXP threads, SEXP record_by_record) {
  tremora_host::mseed_request req;
  if (!Rf_isString(file) || XLENGTH(file) != 1 || STRING_ELT(file, 0) == NA_STRING)
    Rf_error("'file' must be a single file name");
  const char* refused =
      tremora_host::mseed_read_arguments(starttime, endtime, select, threads, record_by_record, &req);
  if (refused) Rf_error("%s", refused);
  const char* shown = Rf_translateChar(STRING_ELT(file, 0));
  const char* path = R_ExpandFileName(shown);
  // Messages quote the name as the user gave it, before the tilde is expanded, from a copy that
  // does not depend on R's own buffers.
  char* shown_copy = R_alloc(std::strlen(shown) + 1, 1);
  std::strcpy(shown_copy, shown);
  // Made before the read starts: it allocates, and if it failed now there would be no C heap
  // memory to lose.
  SEXP cont = PROTECT(R_MakeUnwindCont());
  SEXP out = PROTECT(tremora_host::mseed_read_list(path, shown_copy, &req, cont, false));
  UNPROTECT(2);
  return out;
}

// traces: list of list(data, network, station, location, channel, start
// (ticks as a double), dt); encoding a DE_* code; Steim records packed
// on `threads` threads.  The R side has
// checked that every sample fits the encoding; data are doubles or the
// samples that check wrote (integers, or raw bytes of floats).
extern "C" SEXP tremora_mseed_write(SEXP file, SEXP traces, SEXP encoding, SEXP reclen,
                                    SEXP big_endian, SEXP threads) {
  if (!Rf_isString(file) || XLENGTH(file) != 1 || STRING_ELT(file, 0) == NA_STRING)
    Rf_error("'file' must be a single file name");
  if (TYPEOF(traces) != VECSXP) Rf_error("'traces' must be a list");
  const int enc = Rf_asInteger(encoding);
  const int rl = Rf_asInteger(reclen);
  const int big = Rf_asLogical(big_endian) == TRUE;
  const int nthreads = Rf_asInteger(threads);
  if (nthreads == NA_INTEGER || nthreads < 1) Rf_error("'threads' must be a positive count");
  // The type the packer takes for the encoding: doubles for FLOAT64, floats for FLOAT32, 32-bit
  // integers for the rest, Steim included.
  const char sampletype = enc == DE_FLOAT64 ? 'd' : enc == DE_FLOAT32 ? 'f' : 'i';
  const R_xlen_t nt = XLENGTH(traces);
  tremora::mseed_trace_out* out = reinterpret_cast<tremora::mseed_trace_out*>(
      R_alloc(nt > 0 ? nt : 1, sizeof(tremora::mseed_trace_out)));
  for (R_xlen_t k = 0; k < nt; ++k) {
    SEXP tr = VECTOR_ELT(traces, k);
    if (TYPEOF(tr) != VECSXP || XLENGTH(tr) != 7) Rf_error("trace %d is malformed", (int)k + 1);
    SEXP data = VECTOR_ELT(tr, 0);
    // Doubles, or the samples as the packer takes them (write_mseed's
    // check writes them so): 32-bit integers, or a FLOAT32's floats as raw
    // bytes.
    const bool taken = sampletype == 'i' ? TYPEOF(data) == INTSXP
                                         : sampletype == 'f' && TYPEOF(data) == RAWSXP;
    if (!Rf_isReal(data) && !taken) Rf_error("trace %d: data must be double", (int)k + 1);
    // A raw vector counts bytes, so 12 bytes are 3 samples, while 10 would leave half a float and
    // are refused.
    if (TYPEOF(data) == RAWSXP && XLENGTH(data) % sizeof(float) != 0)
      Rf_error("trace %d: data must be whole floats", (int)k + 1);
    const R_xlen_t n =
        TYPEOF(data) == RAWSXP ? XLENGTH(data) / static_cast<R_xlen_t>(sizeof(float)) : XLENGTH(data);
    tremora::mseed_trace_out& t = out[k];
    // Elements 1 to 4 are the network, station, location and channel. They are checked before
    // STRING_ELT reads them below, which needs a character vector.
    for (int j = 1; j <= 4; ++j) {
      SEXP s = VECTOR_ELT(tr, j);
      if (!Rf_isString(s) || XLENGTH(s) != 1 || STRING_ELT(s, 0) == NA_STRING)
        Rf_error("trace %d: names must be strings", (int)k + 1);
    }
    // The pointers stay good until the .Call ends: they lead either into the strings of traces,
    // which R keeps as an argument, or to R_alloc memory.
    t.network = Rf_translateChar(STRING_ELT(VECTOR_ELT(tr, 1), 0));
    t.station = Rf_translateChar(STRING_ELT(VECTOR_ELT(tr, 2), 0));
    t.location = Rf_translateChar(STRING_ELT(VECTOR_ELT(tr, 3), 0));
    t.channel = Rf_translateChar(STRING_ELT(VECTOR_ELT(tr, 4), 0));
    // Ticks arrive as a double because R has no 64-bit integer; whole numbers up to 2^53 are exact
    // that way.
    t.start = static_cast<int64_t>(std::llround(Rf_asReal(VECTOR_ELT(tr, 5))));
    const double dt = Rf_asReal(VECTOR_ELT(tr, 6));
    double kept;
    // An interval in single precision (as SAC headers hold it) is written as
    // the interval it rounds from: 0.01f as 0.01 s.
    const bool single_of_kept =
        !tremora::mseed_interval_kept(dt, &kept) && std::isfinite(kept) &&
        static_cast<float>(kept) == static_cast<float>(dt) &&
        static_cast<double>(static_cast<float>(dt)) == dt;
    // The float comparisons in this test accept a dt that is exactly a single-precision value and
    // the one that kept rounds to. 0.01f is 0.0099999997764825821 as a double: kept is 0.01, and
    // the rate becomes 100 instead of about 100.0000022. A double merely close to 0.01 fails the
    // test and ends in the error below.
    if (single_of_kept) {
      t.samprate = 1.0 / kept;
    } else if (!tremora::mseed_interval_kept(dt, &kept)) {
      char text[text_bytes];
      const char* path = Rf_translateChar(STRING_ELT(file, 0));
      // NaN in kept means that no interval can be offered. Otherwise the message names the one the
      // header would hold, with 17 digits so that two nearly equal doubles print differently.
      if (std::isnan(kept))
        std::snprintf(text, sizeof text,
                      "cannot write '%s': trace %d: dt = %.17g s is no sampling interval "
                      "miniSEED keeps (a rate of at most 1 MHz that its factor and "
                      "multiplier express)",
                      path, static_cast<int>(k) + 1, dt);
      else
        std::snprintf(text, sizeof text,
                      "cannot write '%s': trace %d: miniSEED's rate factor and multiplier keep "
                      "dt = %.17g s, not %.17g s; round dt to an interval they keep",
                      path, static_cast<int>(k) + 1, kept, dt);
      Rf_error("%s", text);
    } else {
      t.samprate = 1.0 / dt;
    }
    t.count = n;
    t.sampletype = sampletype;
    t.encoding = enc;
    t.reclen = rl;
    t.big_endian = big;
    t.threads = nthreads;
    // These samples are used where they lie, without a copy. The vector belongs to traces, which
    // stays alive for the whole call.
    if (taken) {
      t.samples = TYPEOF(data) == INTSXP ? static_cast<const void*>(INTEGER(data))
                                         : static_cast<const void*>(RAW(data));
    } else if (sampletype == 'd') {
      t.samples = REAL(data);
    } else if (sampletype == 'f') {
      const double* x = REAL(data);
      float* s = reinterpret_cast<float*>(R_alloc(n > 0 ? n : 1, sizeof(float)));
      // Rounds to the nearest float, so digits beyond single precision are lost.
      for (R_xlen_t i = 0; i < n; ++i) s[i] = static_cast<float>(x[i]);
      t.samples = s;
    } else {
      const double* x = REAL(data);
      int32_t* s = reinterpret_cast<int32_t*>(R_alloc(n > 0 ? n : 1, sizeof(int32_t)));
      // The cast drops a fraction (2.9 becomes 2) and is undefined outside the 32-bit range or for
      // NaN, which is why the samples must have been checked in R first.
      for (R_xlen_t i = 0; i < n; ++i) s[i] = static_cast<int32_t>(x[i]);
      t.samples = s;
    }
  }
  const char* shown = Rf_translateChar(STRING_ELT(file, 0));
  const char* path = R_ExpandFileName(shown);
  tremora::mseed_messages* log =
      reinterpret_cast<tremora::mseed_messages*>(R_alloc(1, sizeof(tremora::mseed_messages)));
  log->count = 0;
  char text[text_bytes];
  text[0] = '\0';
  // "wb" empties an existing file at once. From here to fclose no R function may be called, since
  // an R error would jump away with the file open.
  FILE* f = std::fopen(path, "wb");
  if (!f) {
    std::snprintf(text, sizeof text, "cannot write '%s': %s", shown, std::strerror(errno));
    Rf_error("%s", text);
  }
  // One counter for the whole file, passed by address for each trace, so the numbering of records
  // runs on from one trace to the next.
  int32_t sequence = 1;
  int status = TREMORA_OK, sys_errno = 0;
  R_xlen_t failed = 0;
  for (R_xlen_t k = 0; k < nt && status == TREMORA_OK; ++k) {
    status = tremora::write_mseed_trace(f, &out[k], &sequence, &sys_errno, log);
    // Set on success too. As the loop stops at the first bad status, it then holds the index of
    // the trace that failed.
    failed = k;
  }
  // fclose writes out what is still buffered, so a full disk may show up only here. The file is
  // closed whatever the status, but an earlier failure keeps its own status and error number.
  if (std::fclose(f) != 0 && status == TREMORA_OK) {
    status = TREMORA_ERR_WRITE;
    sys_errno = errno;
  }
  if (status != TREMORA_OK) {
    // Takes away the partial file, so a failed write does not leave something that looks complete.
    // The error number was saved before, because remove may change errno.
    std::remove(path);
    if (sys_errno)
      std::snprintf(text, sizeof text, "cannot write '%s': %s (%s)", shown,
                    tremora_status_text(status), std::strerror(sys_errno));
    else
      std::snprintf(text, sizeof text, "cannot write '%s': trace %d: %s%s%s", shown,
                    static_cast<int>(failed) + 1, tremora_status_text(status),
                    log->count > 0 ? ": libmseed: " : "", log->count > 0 ? log->text[0] : "");
    Rf_error("%s", text);
  }
  return file;
}

// ---- several byte ranges read as one --------------------------------------
//
// The ranges (of one file or many, an archive's day files) are read one by
// one; the segments of one id that follow each other across them (the next
// starting one interval after the last ended, within half of it) become one
// trace, so that a window across midnight arrives as one vector, converted
// once.

namespace {

// Shared by fill_ranges and release_ranges: arrays with one entry per range, in the order of the
// arguments.
struct ranges_fill {
  // Number of results that were read successfully and hold memory. Entries from n on may be unset
  // and must not be looked at or released.
  int n;
  const char** shown;
  tremora::mseed_result* res;
  tremora::mseed_options* opt;
};

// One segment's part inside the window, as sorted and joined across ranges. It borrows id and seg
// from the results, so it is of use only until release_ranges runs.
struct range_piece {
  int r;  // result
  MSTraceID* id;
  MSTraceSeg* seg;
  // first and count are sample positions within the segment; start is the time of sample first, in
  // ticks.
  int64_t first, count, start;
};

// Orders by network, station, location and channel, as bytes. Zero means that all four agree,
// which is what makes pieces candidates for one trace.
int compare_ids(const MSTraceID* a, const MSTraceID* b) {
  int c = std::strcmp(a->network, b->network);
  if (c == 0) c = std::strcmp(a->station, b->station);
  if (c == 0) c = std::strcmp(a->location, b->location);
  if (c == 0) c = std::strcmp(a->channel, b->channel);
  return c;
}

// Sorts by id, rate, then start, so that pieces which can join lie next to each other; run_end
// looks at neighbours only. Rates are compared exactly, so 100 and 100.001 Hz stay apart. With
// equal starts the earlier range comes first, and the subtraction cannot overflow because there
// are at most 4096 ranges.
int compare_pieces(const void* a, const void* b) {
  const range_piece* p = static_cast<const range_piece*>(a);
  const range_piece* q = static_cast<const range_piece*>(b);
  const int c = compare_ids(p->id, q->id);
  if (c != 0) return c;
  if (p->seg->samprate != q->seg->samprate) return p->seg->samprate < q->seg->samprate ? -1 : 1;
  if (p->start != q->start) return p->start < q->start ? -1 : 1;
  return p->r - q->r;
}

// The end of the run of pieces from j: each next piece of the same id and
// rate whose first sample lies one interval after the run's last (within
// half an interval); *total receives the run's samples.
int64_t run_end(const range_piece* pieces, int64_t n, int64_t j, int64_t* total) {
  *total = pieces[j].count;
  // Ticks per sample: 10000 at 100 Hz.
  const double period = HPTMODULUS / pieces[j].seg->samprate;
  int64_t end = j + 1;
  while (end < n && compare_ids(pieces[end].id, pieces[j].id) == 0 &&
         pieces[end].seg->samprate == pieces[j].seg->samprate) {
    // Reckoned from the run's first sample and the samples so far, not from the previous piece, so
    // small offsets cannot add up unseen. At 100 Hz a run from tick 0 with 360000 samples expects
    // the next piece at 3600000000, give or take 5000 ticks.
    const double expected =
        static_cast<double>(pieces[j].start) + static_cast<double>(*total) * period;
    // The difference counts in both directions: a gap ends the run, and so does an overlap, as
    // when the same range is given twice. The piece then starts a trace of its own.
    if (std::fabs(static_cast<double>(pieces[end].start) - expected) > 0.5 * period) break;
    *total += pieces[end].count;
    ++end;
  }
  return end;
}

// Joins the pieces of the successful results into traces and gathers their warnings. It first
// collects and sorts the pieces, then counts the runs to size the list, then fills one vector per
// run.
SEXP fill_ranges(void* data) {
  ranges_fill* f = static_cast<ranges_fill*>(data);
  int64_t n = 0;
  for (int i = 0; i < f->n; ++i) n += count_pieces(&f->res[i], &f->opt[i]);
  range_piece* pieces =
      reinterpret_cast<range_piece*>(R_alloc(n > 0 ? n : 1, sizeof(range_piece)));
  int64_t k = 0;
  for (int i = 0; i < f->n; ++i)
    for (MSTraceID* id = f->res[i].traces->traces; id; id = id->next)
      for (MSTraceSeg* seg = id->first; seg; seg = seg->next) {
        int64_t first, count;
        tremora::mseed_window_range(seg, &f->opt[i], &first, &count);
        if (count > 0)
          pieces[k++] =
              range_piece{i, id, seg, first, count, tremora::mseed_sample_time(seg, first)};
      }
  // Puts the traces in id order whatever the order of the files; the warnings keep the order of
  // the ranges.
  std::qsort(pieces, static_cast<size_t>(n), sizeof(range_piece), compare_pieces);
  int64_t runs = 0, total = 0;
  // A first pass that just counts. The pass that fills the list calls run_end on the same sorted
  // pieces and so finds the same runs.
  for (int64_t j = 0; j < n; j = run_end(pieces, n, j, &total)) ++runs;

  static const char* const names[] = {"traces", "warnings"};
  SEXP out = PROTECT(named_list(2, names));
  // Holds the warnings of each range, protected, until their total is known and one vector of that
  // size can take them.
  SEXP each = PROTECT(Rf_allocVector(VECSXP, f->n));
  R_xlen_t nw = 0;
  for (int i = 0; i < f->n; ++i) {
    SET_VECTOR_ELT(each, i, warning_texts(f->shown[i], &f->res[i]));
    nw += XLENGTH(VECTOR_ELT(each, i));
  }
  SEXP warnings = Rf_allocVector(STRSXP, nw);
  SET_VECTOR_ELT(out, 1, warnings);
  R_xlen_t at = 0;
  for (int i = 0; i < f->n; ++i) {
    SEXP w = VECTOR_ELT(each, i);
    for (R_xlen_t m = 0; m < XLENGTH(w); ++m) SET_STRING_ELT(warnings, at++, STRING_ELT(w, m));
  }
  SEXP traces = Rf_allocVector(VECSXP, static_cast<R_xlen_t>(runs));
  SET_VECTOR_ELT(out, 0, traces);
  int64_t r = 0;
  for (int64_t j = 0; j < n;) {
    const int64_t end = run_end(pieces, n, j, &total);
    // A count of 0 asks for the fields alone: start, names and header come from the run's first
    // piece, and the empty data vector is replaced below by one for the whole run.
    SEXP tr = trace_list(nullptr, pieces[j].id, pieces[j].seg, pieces[j].first, 0, 1);
    SET_VECTOR_ELT(traces, r++, tr);
    SEXP y = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(total));
    SET_VECTOR_ELT(tr, 0, y);
    int64_t filled = 0;
    for (int64_t m = j; m < end; ++m) {
      // Pieces are laid end to end in time order. run_end summed the same counts into total, so
      // they fill y exactly. The source samples are kept until release_ranges, so memory holds
      // both copies at this point.
      convert(pieces[m].seg, pieces[m].first, pieces[m].count, REAL(y) + filled);
      filled += pieces[m].count;
    }
    // run_end returns at least j + 1, so the loop moves on even when a piece stands alone.
    j = end;
  }
  UNPROTECT(2);
  return out;
}

// Releases the first n results. R_UnwindProtect uses it as its cleanup, and the reading loop calls
// it when a later range fails.
void release_ranges(void* data, Rboolean /*jump*/) {
  ranges_fill* f = static_cast<ranges_fill*>(data);
  for (int i = 0; i < f->n; ++i) tremora::mseed_free_result(&f->res[i]);
}

}  // namespace

// Entry point for reading byte ranges as one. Arguments, names and options are dealt with before
// the first read, since after it an R error would jump past the results on the C heap.
extern "C" SEXP tremora_mseed_read_ranges(SEXP files, SEXP offsets, SEXP lengths,
                                          SEXP starttime, SEXP endtime, SEXP select) {
  if (!Rf_isString(files)) Rf_error("'files' must be a character vector");
  const R_xlen_t nf = XLENGTH(files);
  // Each range's result holds its account of skipped bytes and messages
  // (some 10 kB) until the traces are made.
  if (nf > 4096) Rf_error("'files': at most 4096 ranges per call");
  if (!Rf_isReal(offsets) || XLENGTH(offsets) != nf || !Rf_isReal(lengths) ||
      XLENGTH(lengths) != nf)
    Rf_error("'offsets' and 'lengths' must be numbers, one per file");
  // Written as !(x >= 0) so that NaN and NA are refused along with negative numbers. The limit
  // 9e18 lies below 2^63, about 9.22e18, which keeps the casts to int64_t further down defined and
  // shuts out infinity.
  for (R_xlen_t i = 0; i < nf; ++i)
    if (STRING_ELT(files, i) == NA_STRING || !(REAL(offsets)[i] >= 0) ||
        !(REAL(lengths)[i] >= 0) || REAL(offsets)[i] > 9e18 || REAL(lengths)[i] > 9e18)
      Rf_error("range %d: a file name and byte counts are needed", static_cast<int>(i) + 1);
  const int n = static_cast<int>(nf);
  tremora::mseed_options base;
  // defer_samples stays 0, unlike in mseed_read_arguments: fill_ranges takes the samples from
  // seg->datasamples and does not go through mseed_samples.
  std::memset(&base, 0, sizeof base);
  base.has_start = optional_time(starttime, "starttime", &base.start);
  base.has_end = optional_time(endtime, "endtime", &base.end);
  if (!Rf_isNull(select)) {
    if (!Rf_isString(select)) Rf_error("'select' must be a character vector");
    const R_xlen_t m = XLENGTH(select);
    const char** pats = reinterpret_cast<const char**>(R_alloc(m > 0 ? m : 1, sizeof(char*)));
    for (R_xlen_t i = 0; i < m; ++i) {
      if (STRING_ELT(select, i) == NA_STRING) Rf_error("'select' must not hold NA");
      pats[i] = Rf_translateCharUTF8(STRING_ELT(select, i));
    }
    base.select = pats;
    base.select_count = static_cast<int>(m);
  }
  base.check = tremora_r_interrupt_pending;
  ranges_fill fill;
  // No result is held yet; the reading loop raises this as ranges succeed.
  fill.n = 0;
  fill.shown = reinterpret_cast<const char**>(R_alloc(n > 0 ? n : 1, sizeof(char*)));
  fill.res = reinterpret_cast<tremora::mseed_result*>(
      R_alloc(n > 0 ? n : 1, sizeof(tremora::mseed_result)));
  fill.opt = reinterpret_cast<tremora::mseed_options*>(
      R_alloc(n > 0 ? n : 1, sizeof(tremora::mseed_options)));
  const char** paths = reinterpret_cast<const char**>(R_alloc(n > 0 ? n : 1, sizeof(char*)));
  for (int i = 0; i < n; ++i) {
    const char* shown = Rf_translateChar(STRING_ELT(files, i));
    // Both names are copied, because R_ExpandFileName may hand back a buffer that its next call
    // overwrites, and the paths are needed after the whole loop.
    char* s = R_alloc(std::strlen(shown) + 1, 1);
    std::strcpy(s, shown);
    fill.shown[i] = s;
    const char* p = R_ExpandFileName(shown);
    char* q = R_alloc(std::strlen(p) + 1, 1);
    std::strcpy(q, p);
    paths[i] = q;
    fill.opt[i] = base;
    fill.opt[i].has_range = 1;
    fill.opt[i].range_offset = static_cast<int64_t>(REAL(offsets)[i]);
    fill.opt[i].range_length = static_cast<int64_t>(REAL(lengths)[i]);
  }
  // Allocated before the first read for the same reason as the names: R may raise an error here.
  SEXP cont = PROTECT(R_MakeUnwindCont());
  char text[text_bytes];
  for (int i = 0; i < n; ++i) {
    const int status = tremora::read_mseed(paths[i], &fill.opt[i], &fill.res[i]);
    if (status == TREMORA_OK) {
      // Counted only after success, so a failure at range 2 releases results 0 and 1 and leaves
      // the failed one out.
      fill.n = i + 1;
      continue;
    }
    // The sentence is made before the release and before R is called, as it reads the failed
    // result. One failed range fails the whole call, and the traces of the earlier ones are
    // dropped.
    failure_text(text, sizeof text, status, fill.res[i], fill.shown[i], false);
    release_ranges(&fill, FALSE);
    UNPROTECT(1);
    // An interrupt is passed to R as such and not as an error text, once the earlier results are
    // released.
    if (status == TREMORA_ERR_INTERRUPTED)
      tremora::raise_read_failure(status, nullptr, fill.shown[i]);
    Rf_error("%s", text);
  }
  SEXP out = PROTECT(R_UnwindProtect(fill_ranges, &fill, release_ranges, &fill, cont));
  release_ranges(&fill, FALSE);
  UNPROTECT(2);
  return out;
}
