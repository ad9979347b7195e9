// .Call routines for standard SEG-Y files: the reading of its reel headers
// and traces, and the trace header's fields for write_segy.
//
// The reel headers come from the first bytes read_seis looked at; segyio
// opens the file once for the trace headers and samples, and the vectors
// allocated while it is open are allocated under R_UnwindProtect, whose
// cleanup closes it; failures come back as a reason for read_seis to word.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include "host/host.h"
#include "host/r_values.h"
#include "readers/identify.h"
#include "readers/segy_standard.h"
#include "util/sample_window.h"

using tremora_host::named_list;

namespace {

int64_t size_of(SEXP size) {
  const double bytes = Rf_asReal(size);
  return ISNAN(bytes) || bytes < 0 || bytes > 9.0e15 ? -1 : static_cast<int64_t>(bytes);
}


// The refusal as read_seis gives it, naming the file as the user did.
SEXP worded(const char* name, const char* reason) {
  char msg[1024];
  std::snprintf(msg, sizeof msg, "cannot read '%s': %s", name, reason);
  return Rf_mkString(msg);
}

struct segy_fill {
  segy_file_handle* fp;
  const tremora::segy_std_layout* l;
  const int64_t* numbers;
  int64_t count;
  int32_t* fields;
  double* starts;
  tremora::segy_start_note* notes;
  int64_t* first;
  int64_t* kept;
  double** targets;
  const tremora_util::time_window* window;
  double dt;
  bool cut;
  SEXP out;
  int status;
  int64_t failed;
};

// With a window the trace headers come first, so that each trace's vector
// holds only the samples its start and the window keep; then the samples,
// through the same handle.  Runs under R_UnwindProtect, whose cleanup
// closes the file.
SEXP fill_traces(void* data) {
  segy_fill& f = *static_cast<segy_fill*>(data);
  const tremora::segy_std_layout& l = *f.l;
  if (f.cut) {
    f.status = tremora::segy_std_read_traces_in(f.fp, l, f.numbers, f.count, nullptr, f.fields,
                                                &f.failed);
    if (f.status != TREMORA_OK) return R_NilValue;
    tremora::segy_std_trace_starts(f.fields, f.count, f.starts, f.notes);
    for (int64_t k = 0; k < f.count; ++k) {
      if (std::isnan(f.starts[k])) f.kept[k] = 0;
      else tremora_util::window_samples(f.starts[k], f.dt, l.samples, *f.window, &f.first[k],
                                        &f.kept[k]);
    }
  }
  SEXP vectors = Rf_allocVector(VECSXP, static_cast<R_xlen_t>(f.count));
  SET_VECTOR_ELT(f.out, 2, vectors);
  for (int64_t k = 0; k < f.count; ++k) {
    SEXP y = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(f.kept[k]));
    SET_VECTOR_ELT(vectors, k, y);
    f.targets[k] = REAL(y);
  }
  f.status = tremora::segy_std_read_traces_in(f.fp, l, f.numbers, f.count, f.targets, f.fields,
                                              &f.failed, f.first, f.kept);
  return R_NilValue;
}

void close_segy(void* data, Rboolean /*jump*/) {
  segy_fill& f = *static_cast<segy_fill*>(data);
  tremora::segy_std_close(f.fp);
  f.fp = nullptr;
}

}  // namespace

// list(text, binary, data, headers, fields, reason): reason NULL on
// success, else the refusal naming the file as name gives it.  which:
// 1-based trace numbers, or NULL for every trace.
extern "C" SEXP tremora_segy_read(SEXP file, SEXP head, SEXP size, SEXP which, SEXP name,
                                  SEXP starttime, SEXP endtime) {
  const tremora_util::time_window window = tremora_host::window_of(starttime, endtime);
  const bool cut = window.has_start || window.has_end;
  if (!Rf_isString(file) || XLENGTH(file) != 1 || STRING_ELT(file, 0) == NA_STRING)
    Rf_error("'file' must be a single file name");
  if (!Rf_isString(name) || XLENGTH(name) != 1 || STRING_ELT(name, 0) == NA_STRING)
    Rf_error("'name' must be a single file name");
  const char* shown = Rf_translateChar(STRING_ELT(name, 0));
  if (TYPEOF(head) != RAWSXP) Rf_error("'head' must be a raw vector");
  if (which != R_NilValue && TYPEOF(which) != REALSXP) Rf_error("'which' must be NULL or double");
  const char* path = R_ExpandFileName(Rf_translateChar(STRING_ELT(file, 0)));
  const tremora::segy_std_layout l =
      tremora::probe_segy_standard(RAW(head), static_cast<size_t>(XLENGTH(head)), size_of(size));
  const char* const names[] = {"text", "binary", "data", "headers", "fields", "reason",
                               "little", "format", "revision", "interval_us", "starts",
                               "start_notes"};
  SEXP out = PROTECT(named_list(12, names));
  char reason[512];
  if (l.verdict != tremora::segy_std_ok) {
    tremora::segy_std_reason_text(reason, sizeof reason, l);
    SET_VECTOR_ELT(out, 5, worded(shown, reason));
    UNPROTECT(1);
    return out;
  }
  const int64_t count = which == R_NilValue ? l.traces : XLENGTH(which);
  if (count > INT_MAX) {
    std::snprintf(reason, sizeof reason, "it holds %.0f traces, more than are read at once; pick some with 'traces'",
                  static_cast<double>(count));
    SET_VECTOR_ELT(out, 5, worded(shown, reason));
    UNPROTECT(1);
    return out;
  }
  int64_t* numbers = reinterpret_cast<int64_t*>(R_alloc(count > 0 ? count : 1, sizeof(int64_t)));
  for (int64_t k = 0; k < count; ++k) {
    if (which == R_NilValue) {
      numbers[k] = k;
      continue;
    }
    const double v = REAL(which)[k];
    if (!(v >= 1 && v <= static_cast<double>(l.traces))) {
      std::snprintf(reason, sizeof reason,
                    "'traces' asks for trace %.0f; the file holds %.0f traces", v,
                    static_cast<double>(l.traces));
      SET_VECTOR_ELT(out, 5, worded(shown, reason));
      UNPROTECT(1);
      return out;
    }
    numbers[k] = static_cast<int64_t>(v) - 1;
  }
  // The fields, one column a trace.
  SEXP fields = Rf_allocMatrix(INTSXP, tremora::segy_trace_field_count, static_cast<int>(count));
  SET_VECTOR_ELT(out, 4, fields);
  const size_t slots = static_cast<size_t>(count > 0 ? count : 1);
  double* starts = reinterpret_cast<double*>(R_alloc(slots, sizeof(double)));
  tremora::segy_start_note* notes =
      reinterpret_cast<tremora::segy_start_note*>(R_alloc(slots, sizeof(tremora::segy_start_note)));
  int64_t* first = reinterpret_cast<int64_t*>(R_alloc(slots, sizeof(int64_t)));
  int64_t* kept = reinterpret_cast<int64_t*>(R_alloc(slots, sizeof(int64_t)));
  unsigned char text[tremora::segy_text_bytes];
  unsigned char binary[tremora::segy_binary_bytes];
  // The reel headers are among the first bytes read_seis has looked at.
  int status = tremora::segy_std_reel(RAW(head), static_cast<size_t>(XLENGTH(head)), text, binary);
  int64_t failed = -1;
  const double dt = static_cast<double>(l.interval_us) / 1e6;
  for (int64_t k = 0; k < count; ++k) {
    first[k] = 0;
    kept[k] = l.samples;
  }
  double** targets = reinterpret_cast<double**>(R_alloc(slots, sizeof(double*)));
  // Made before segyio opens the file: the vectors are allocated while it
  // is open, under the unwind protection that closes it.
  SEXP cont = PROTECT(R_MakeUnwindCont());
  segy_fill fill = {nullptr, &l, numbers, count, INTEGER(fields), starts, notes, first, kept,
                    targets, &window, dt, cut, out, TREMORA_OK, -1};
  if (status == TREMORA_OK) fill.fp = tremora::segy_std_open(path, l, &status);
  if (status == TREMORA_OK) {
    // The cleanup runs whichever way fill_traces leaves, and closes the file.
    R_UnwindProtect(fill_traces, &fill, close_segy, &fill, cont);
    status = fill.status;
    failed = fill.failed;
  }
  UNPROTECT(1);
  if (status != TREMORA_OK) {
    if (status == TREMORA_ERR_COUNT) {
      int64_t at = 0;
      while (at < count && numbers[at] != failed) ++at;
      // TRACE_SAMPLE_COUNT is the 39th field.
      const int own = INTEGER(fields)[at * tremora::segy_trace_field_count + 38] & 0xffff;
      std::snprintf(reason, sizeof reason,
                    "trace %.0f gives %d samples, not the binary header's %d; traces of varying "
                    "length are not read",
                    static_cast<double>(failed + 1), own, l.samples);
    }
    else if (status == TREMORA_ERR_OPEN)
      std::snprintf(reason, sizeof reason, "segyio cannot open the file");
    else if (status == TREMORA_ERR_NOMEM)
      std::snprintf(reason, sizeof reason, "memory for a trace cannot be allocated");
    else if (failed >= 0)
      std::snprintf(reason, sizeof reason, "segyio cannot read trace %.0f (the file changed?)",
                    static_cast<double>(failed + 1));
    else
      std::snprintf(reason, sizeof reason, "segyio cannot read its reel headers");
    SET_VECTOR_ELT(out, 2, R_NilValue);
    SET_VECTOR_ELT(out, 4, R_NilValue);
    SET_VECTOR_ELT(out, 5, worded(shown, reason));
    UNPROTECT(1);
    return out;
  }

  // The textual header, 40 lines of 80 characters without trailing blanks.
  char ascii[tremora::segy_text_bytes];
  tremora::segy_text_lines(text, ascii);
  SEXP lines = Rf_allocVector(STRSXP, 40);
  SET_VECTOR_ELT(out, 0, lines);
  for (int i = 0; i < 40; ++i) {
    int len = 80;
    while (len > 0 && ascii[80 * i + len - 1] == ' ') --len;
    SET_STRING_ELT(lines, i, Rf_mkCharLen(ascii + 80 * i, len));
  }
  const char* bin_names[tremora::segy_binary_field_count];
  for (int i = 0; i < tremora::segy_binary_field_count; ++i)
    bin_names[i] = tremora::segy_binary_fields[i].name;
  SEXP bin = named_list(tremora::segy_binary_field_count, bin_names);
  SET_VECTOR_ELT(out, 1, bin);
  for (int i = 0; i < tremora::segy_binary_field_count; ++i) {
    const tremora::segy_field& f = tremora::segy_binary_fields[i];
    SET_VECTOR_ELT(bin, i, Rf_ScalarInteger(tremora::segy_field_value(binary + f.byte - 3201, f.size, l.little)));
  }
  // Each trace's header as a named list, the names shared.
  SEXP headers = Rf_allocVector(VECSXP, static_cast<R_xlen_t>(count));
  SET_VECTOR_ELT(out, 3, headers);
  SEXP field_names = PROTECT(Rf_allocVector(STRSXP, tremora::segy_trace_field_count));
  for (int i = 0; i < tremora::segy_trace_field_count; ++i)
    SET_STRING_ELT(field_names, i, Rf_mkChar(tremora::segy_trace_fields[i].name));
  const int* values = INTEGER(fields);
  for (int64_t k = 0; k < count; ++k) {
    SEXP h = Rf_allocVector(VECSXP, tremora::segy_trace_field_count);
    SET_VECTOR_ELT(headers, k, h);
    Rf_setAttrib(h, R_NamesSymbol, field_names);
    for (int i = 0; i < tremora::segy_trace_field_count; ++i)
      SET_VECTOR_ELT(h, i, Rf_ScalarInteger(values[k * tremora::segy_trace_field_count + i]));
  }
  SET_VECTOR_ELT(out, 6, Rf_ScalarLogical(l.little));
  SET_VECTOR_ELT(out, 7, Rf_ScalarInteger(l.format));
  SET_VECTOR_ELT(out, 8, Rf_ScalarInteger(l.revision));
  SET_VECTOR_ELT(out, 9, Rf_ScalarInteger(l.interval_us));
  // Each trace's start, that of its first sample kept (NA when it has none,
  // or when the window keeps none of its samples), and what its time
  // fields say of it.
  if (!cut) tremora::segy_std_trace_starts(values, count, starts, notes);
  SEXP start_out = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(count));
  SET_VECTOR_ELT(out, 10, start_out);
  SEXP note_out = Rf_allocVector(STRSXP, static_cast<R_xlen_t>(count));
  SET_VECTOR_ELT(out, 11, note_out);
  for (int64_t k = 0; k < count; ++k) {
    REAL(start_out)[k] = std::isnan(starts[k]) || kept[k] == 0
                             ? NA_REAL
                             : tremora_util::window_start(starts[k], dt, l.samples, first[k], kept[k]);
    SET_STRING_ELT(note_out, k, Rf_mkChar(notes[k] == tremora::segy_start_unset ? "unset"
                                          : notes[k] == tremora::segy_start_two_digit_year
                                              ? "two_digit_year" : ""));
  }
  UNPROTECT(2);
  return out;
}

// The trace header's fields by segyio's names: list(name, byte, size).
extern "C" SEXP tremora_segy_fields() {
  const char* const names[] = {"name", "byte", "size"};
  SEXP out = PROTECT(named_list(3, names));
  const int n = tremora::segy_trace_field_count;
  SEXP name = Rf_allocVector(STRSXP, n);
  SET_VECTOR_ELT(out, 0, name);
  SEXP byte = Rf_allocVector(INTSXP, n);
  SET_VECTOR_ELT(out, 1, byte);
  SEXP size = Rf_allocVector(INTSXP, n);
  SET_VECTOR_ELT(out, 2, size);
  for (int i = 0; i < n; ++i) {
    SET_STRING_ELT(name, i, Rf_mkChar(tremora::segy_trace_fields[i].name));
    INTEGER(byte)[i] = tremora::segy_trace_fields[i].byte;
    INTEGER(size)[i] = tremora::segy_trace_fields[i].size;
  }
  UNPROTECT(1);
  return out;
}
