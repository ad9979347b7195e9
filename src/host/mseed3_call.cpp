// .Call routines of miniSEED 3: a file read into a list of traces (cut to
// read_seis's window) with the warnings R raises for it, and traces written
// as version 3 records.
//
// The read's result is C heap memory: the R objects are built under
// R_UnwindProtect, whose cleanup releases it should R leave by a long jump.
// Writing takes every value from R before the file is opened.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include "host/host.h"
#include "host/r_values.h"
#include "host/status_text.h"
#include "host/interrupt.h"
#include "readers/mseed3_reader.h"
#include "util/sample_window.h"

using tremora_host::named_list;
using tremora_host::file_text;

namespace {


SEXP scalar_text(const char* s) { return Rf_ScalarString(file_text(s, std::strlen(s))); }

// The start to the nanosecond as ISO 8601 text.
void iso_time(int64_t ns, char* buf, size_t size) {
  int64_t sec = ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
  const int64_t frac = ns - sec * 1000000000;
  int64_t days = sec >= 0 ? sec / 86400 : -((-sec + 86399) / 86400);
  const int64_t tod = sec - days * 86400;
  // Civil date from days since 1970 (proleptic Gregorian).
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  std::snprintf(buf, size, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%09lldZ",
                static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                static_cast<long long>(tod / 3600), static_cast<long long>((tod / 60) % 60),
                static_cast<long long>(tod % 60), static_cast<long long>(frac));
}

struct read_fill {
  const char* path;
  tremora::mseed3_result* res;
  const tremora_util::time_window* window;  // read_seis's, each trace cut to it
};

// A trace as R gets it: only the samples the window keeps (none, and R
// drops the trace, when it keeps none), its start that of the first of them.
SEXP trace_list(const tremora::mseed3_result& r, tremora::mseed3_trace& t,
                const tremora_util::time_window& w) {
  static const char* const names[] = {"data", "dt", "start", "network", "station",
                                      "location", "channel", "header"};
  static const char* const header_names[] = {"sid", "format_version", "encoding", "samprate",
                                             "publication_version", "flags", "start_ns",
                                             "extra_headers", "records"};
  // Seconds to the microsecond, from whole microseconds: exact.
  const int64_t us = t.start_ns >= 0 ? (t.start_ns + 500) / 1000 : -((-t.start_ns + 499) / 1000);
  double start = static_cast<double>(us) / 1e6;
  int64_t first = 0, kept = t.count;
  if (w.has_start || w.has_end) {
    tremora_util::window_samples(start, t.dt, t.count, w, &first, &kept);
    start = tremora_util::window_start(start, t.dt, t.count, first, kept);
  }
  SEXP tr = PROTECT(named_list(8, names));
  SEXP y = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(kept));
  SET_VECTOR_ELT(tr, 0, y);
  double* out = REAL(y);
  if (t.integer)
    for (int64_t i = 0; i < kept; ++i) out[i] = t.ints[first + i];
  else if (kept)
    std::memcpy(out, t.samples + first, static_cast<size_t>(kept) * sizeof(double));
  // Released as soon as R holds its copy.
  std::free(t.samples);
  std::free(t.ints);
  t.samples = nullptr;
  t.ints = nullptr;
  SET_VECTOR_ELT(tr, 1, Rf_ScalarReal(t.dt));
  SET_VECTOR_ELT(tr, 2, Rf_ScalarReal(start));
  SET_VECTOR_ELT(tr, 3, scalar_text(t.network));
  SET_VECTOR_ELT(tr, 4, scalar_text(t.station));
  SET_VECTOR_ELT(tr, 5, scalar_text(t.location));
  SET_VECTOR_ELT(tr, 6, scalar_text(t.channel));
  SEXP hd = named_list(9, header_names);
  SET_VECTOR_ELT(tr, 7, hd);
  SET_VECTOR_ELT(hd, 0, scalar_text(t.sid));
  SET_VECTOR_ELT(hd, 1, Rf_ScalarInteger(t.format_version));
  SET_VECTOR_ELT(hd, 2, Rf_mkString(tremora::mseed3_encoding_name(t.encoding)));
  SET_VECTOR_ELT(hd, 3, Rf_ScalarReal(t.rate));
  if (t.format_version == 2) {
    const char q[2] = {static_cast<char>(t.publication_version), 0};
    SET_VECTOR_ELT(hd, 4, Rf_mkString(q));
  } else {
    SET_VECTOR_ELT(hd, 4, Rf_ScalarInteger(t.publication_version));
  }
  SET_VECTOR_ELT(hd, 5, Rf_ScalarInteger(t.flags));
  char when[64];
  iso_time(t.start_ns, when, sizeof when);
  SET_VECTOR_ELT(hd, 6, Rf_mkString(when));
  SET_VECTOR_ELT(hd, 7, Rf_ScalarString(file_text(
                            reinterpret_cast<const char*>(r.file + t.extra_offset),
                            static_cast<size_t>(t.extra_bytes))));
  SET_VECTOR_ELT(hd, 8, Rf_ScalarReal(static_cast<double>(t.records)));
  UNPROTECT(1);
  return tr;
}

SEXP fill_read(void* data) {
  read_fill* f = static_cast<read_fill*>(data);
  tremora::mseed3_result& r = *f->res;
  static const char* const names[] = {"traces", "warnings", "records", "records_outside"};
  SEXP out = PROTECT(named_list(4, names));
  const int nw = r.skip_count + (r.skips_dropped > 0) + (r.mismatches > 0);
  SEXP w = Rf_allocVector(STRSXP, nw);
  SET_VECTOR_ELT(out, 1, w);
  char text[1024];
  int k = 0;
  for (int i = 0; i < r.skip_count; ++i) {
    const tremora::mseed3_skip& s = r.skips[i];
    char detail[96] = "";
    if (s.reason == tremora::skip3_crc)
      std::snprintf(detail, sizeof detail, " (stored 0x%08x, computed 0x%08x)", s.stored,
                    s.computed);
    else if (s.reason == tremora::skip3_encoding)
      std::snprintf(detail, sizeof detail, " (encoding %d)", s.encoding);
    std::snprintf(text, sizeof text, "'%s': %lld byte%s at byte offset %lld not read: %s%s",
                  f->path, static_cast<long long>(s.bytes), s.bytes == 1 ? "" : "s",
                  static_cast<long long>(s.offset), tremora::mseed3_skip_text(s.reason), detail);
    SET_STRING_ELT(w, k++, Rf_mkChar(text));
  }
  if (r.skips_dropped > 0) {
    std::snprintf(text, sizeof text, "'%s': %lld more runs of bytes not read (%lld bytes not read in all)",
                  f->path, static_cast<long long>(r.skips_dropped),
                  static_cast<long long>(r.skipped_bytes));
    SET_STRING_ELT(w, k++, Rf_mkChar(text));
  }
  if (r.mismatches > 0) {
    std::snprintf(text, sizeof text,
                  "'%s': in %lld Steim records the last sample differs from the record's reverse "
                  "integration constant; the samples are kept",
                  f->path, static_cast<long long>(r.mismatches));
    SET_STRING_ELT(w, k++, Rf_mkChar(text));
  }
  SET_VECTOR_ELT(out, 2, Rf_ScalarReal(static_cast<double>(r.records)));
  SET_VECTOR_ELT(out, 3, Rf_ScalarReal(static_cast<double>(r.records_outside)));
  SEXP traces = Rf_allocVector(VECSXP, static_cast<R_xlen_t>(r.trace_count));
  SET_VECTOR_ELT(out, 0, traces);
  for (int64_t i = 0; i < r.trace_count; ++i)
    SET_VECTOR_ELT(traces, i, trace_list(r, r.traces[i], *f->window));
  UNPROTECT(1);
  return out;
}

void release_read(void* data, Rboolean /*jump*/) {
  tremora::mseed3_free_result(static_cast<tremora::mseed3_result*>(data));
}

}  // namespace

// name is the file as the user gave it: every message names it so.
extern "C" SEXP tremora_mseed3_read(SEXP file, SEXP name, SEXP starttime, SEXP endtime) {
  if (!Rf_isString(file) || XLENGTH(file) != 1 || STRING_ELT(file, 0) == NA_STRING)
    Rf_error("'file' must be a single file name");
  if (!Rf_isString(name) || XLENGTH(name) != 1 || STRING_ELT(name, 0) == NA_STRING)
    Rf_error("'name' must be a single file name");
  const tremora_util::time_window cut = tremora_host::window_of(starttime, endtime);
  // The records to decode, by nanoseconds (which must fit), from the
  // seconds to the microsecond that read_seis holds.
  tremora::mseed3_window window = {cut.has_start, cut.has_end, 0, 0};
  const double sides[2] = {cut.start, cut.end};
  for (int i = 0; i < 2; ++i) {
    if (!(i == 0 ? cut.has_start : cut.has_end)) continue;
    if (std::fabs(sides[i]) > 9.2e9)
      Rf_error("'%s' must be one finite time", i == 0 ? "starttime" : "endtime");
    (i == 0 ? window.start_ns : window.end_ns) =
        static_cast<int64_t>(std::llround(sides[i] * 1e6)) * 1000;
  }
  const char* shown = Rf_translateChar(STRING_ELT(name, 0));
  char* shown_copy = R_alloc(std::strlen(shown) + 1, 1);
  std::strcpy(shown_copy, shown);
  const char* path = R_ExpandFileName(Rf_translateChar(STRING_ELT(file, 0)));
  tremora::mseed3_result* res =
      reinterpret_cast<tremora::mseed3_result*>(R_alloc(1, sizeof(tremora::mseed3_result)));
  SEXP cont = PROTECT(R_MakeUnwindCont());
  const int status = tremora::read_mseed3(path, res, tremora_r_interrupt_pending, nullptr, &window);
  if (status != TREMORA_OK) {
    // Worded by the one sentence every reader's failures share.
    seis_read_report report = {};
    report.sys_errno = res->sys_errno;
    tremora::mseed3_free_result(res);
    UNPROTECT(1);
    tremora::raise_read_failure(status, &report, shown_copy);
  }
  read_fill fill = {shown_copy, res, &cut};
  SEXP out = PROTECT(R_UnwindProtect(fill_read, &fill, release_read, res, cont));
  tremora::mseed3_free_result(res);
  UNPROTECT(2);
  return out;
}

// traces: a list of list(data, sid, extra (NULL or a string), start_us,
// rate, publication_version).
extern "C" SEXP tremora_mseed3_write(SEXP file, SEXP traces, SEXP encoding, SEXP reclen) {
  if (!Rf_isString(file) || XLENGTH(file) != 1 || STRING_ELT(file, 0) == NA_STRING)
    Rf_error("'file' must be a single file name");
  if (!Rf_isNewList(traces)) Rf_error("'traces' must be a list");
  const int enc = Rf_asInteger(encoding);
  const int max_bytes = Rf_asInteger(reclen);
  const R_xlen_t n = XLENGTH(traces);
  tremora::mseed3_trace_out* outs = reinterpret_cast<tremora::mseed3_trace_out*>(
      R_alloc(n > 0 ? n : 1, sizeof(tremora::mseed3_trace_out)));
  for (R_xlen_t k = 0; k < n; ++k) {
    SEXP t = VECTOR_ELT(traces, k);
    if (!Rf_isNewList(t) || XLENGTH(t) != 6 || !Rf_isReal(VECTOR_ELT(t, 0)) ||
        !Rf_isString(VECTOR_ELT(t, 1)))
      Rf_error("'traces' must hold list(data, sid, extra, start_us, rate, version)");
    tremora::mseed3_trace_out& o = outs[k];
    o.samples = REAL(VECTOR_ELT(t, 0));
    o.count = XLENGTH(VECTOR_ELT(t, 0));
    o.sid = Rf_translateCharUTF8(STRING_ELT(VECTOR_ELT(t, 1), 0));
    SEXP extra = VECTOR_ELT(t, 2);
    o.extra = Rf_isString(extra) && XLENGTH(extra) == 1 && STRING_ELT(extra, 0) != NA_STRING
                  ? Rf_translateCharUTF8(STRING_ELT(extra, 0)) : nullptr;
    o.start_ns = static_cast<int64_t>(std::llround(Rf_asReal(VECTOR_ELT(t, 3)))) * 1000;
    o.rate = Rf_asReal(VECTOR_ELT(t, 4));
    o.publication_version = Rf_asInteger(VECTOR_ELT(t, 5));
    o.encoding = enc;
    o.max_record_bytes = max_bytes;
  }
  const char* path = R_ExpandFileName(Rf_translateChar(STRING_ELT(file, 0)));
  std::FILE* f = std::fopen(path, "wb");
  char text[1200];
  if (!f) {
    std::snprintf(text, sizeof text, "cannot write '%s': %s", path, std::strerror(errno));
    Rf_errorcall(R_NilValue, "%s", text);
  }
  int status = TREMORA_OK, err = 0;
  R_xlen_t failed = 0;
  for (R_xlen_t k = 0; k < n && status == TREMORA_OK; ++k) {
    status = tremora::write_mseed3_trace(f, &outs[k], &err);
    failed = k;
  }
  if (std::fclose(f) != 0 && status == TREMORA_OK) {
    status = TREMORA_ERR_WRITE;
    err = errno;
  }
  if (status == TREMORA_ERR_WRITE)
    std::snprintf(text, sizeof text, "cannot write '%s': %s", path, std::strerror(err));
  else if (status == TREMORA_ERR_NOMEM)
    std::snprintf(text, sizeof text, "cannot write '%s': memory cannot be allocated", path);
  else if (status == TREMORA_ERR_NO_ROOM)
    std::snprintf(text, sizeof text,
                  "cannot write '%s': trace %lld's identifier and extra headers leave no room "
                  "for samples in records of %d bytes",
                  path, static_cast<long long>(failed + 1), max_bytes);
  if (status != TREMORA_OK) Rf_errorcall(R_NilValue, "%s", text);
  return R_NilValue;
}
