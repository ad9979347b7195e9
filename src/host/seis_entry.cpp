// .C entry points that read one seismogram file for R.
//
//   CALL_GETSEIS(fname, fmt, y, n, dt, tvec, tsec)
//   CALL_SETSEIS(fname, fmt, n, dt, tvec, tsec, sta, cmp)
//
// fmt 2 reads SAC, 3 selects no reader (an R error), every other value
// reads SEG-Y.  tvec receives year, day of year, hour and minute; tsec the
// seconds of the minute.
//
// The caller's contract, which .C cannot check: y holds at least as many
// doubles as the file has samples (ask CALL_SETSEIS for the count first),
// and sta and cmp are strings of at least 6 characters (e.g. "      ") so
// that a full name fits.  Names are written cut to the length of the
// string R passed, never beyond it.
//
// A file that cannot be read is an R error naming the file and the reason,
// raised once the file is closed; R keeps none of the outputs then.  A file whose
// samples end early gives the zero-padded trace and an R warning.
#include <R.h>
#include <Rinternals.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "readers/trace_stream.h"
#include "tremora.h"

namespace {

constexpr int sac_format = 2;
constexpr int no_reader_format = 3;

const char* shown_path(char** fname) { return fname && fname[0] ? fname[0] : ""; }

void describe(char** fname, int status, const seis_read_report& report, char* msg,
              size_t msg_size) {
  if (report.sys_errno)
    std::snprintf(msg, msg_size, "cannot read '%s': %s (%s)", shown_path(fname),
                  tremora_status_text(status), std::strerror(report.sys_errno));
  else
    std::snprintf(msg, msg_size, "cannot read '%s': %s", shown_path(fname),
                  tremora_status_text(status));
}

// Opens the file with the reader that fmt selects and reads its header.
// On failure msg holds the R error text and nothing is left open.
int open_trace(char** fname, const int* fmt, seis_record* rec, tremora::trace_stream* stream,
               seis_read_report* report, char* msg, size_t msg_size) {
  msg[0] = '\0';
  if (fmt[0] == no_reader_format) {
    std::snprintf(msg, msg_size, "%s", tremora_status_text(TREMORA_ERR_NO_READER));
    return TREMORA_ERR_NO_READER;
  }
  const char* path = fname ? fname[0] : nullptr;
  const int status = fmt[0] == sac_format ? tremora::open_sac_trace(path, rec, stream, report)
                                          : tremora::open_segy_trace(path, rec, stream, report);
  if (status) describe(fname, status, *report, msg, msg_size);
  return status;
}

// Reads every sample (into y, or into nothing when y is null) and closes
// the file.  On failure msg holds the R error text; otherwise msg holds a
// warning when the file ended early, or is empty.
int read_samples_and_close(char** fname, tremora::trace_stream* stream, double* y,
                           seis_read_report* report, char* msg, size_t msg_size) {
  const int status = tremora::read_doubles(stream, y, report);
  tremora::close_trace(stream);
  if (status) {
    describe(fname, status, *report, msg, msg_size);
    return status;
  }
  if (report->samples_read < report->samples_expected)
    std::snprintf(msg, msg_size, "'%s' holds %d of the header's %d samples; the rest are 0",
                  shown_path(fname), static_cast<int>(report->samples_read),
                  static_cast<int>(report->samples_expected));
  return TREMORA_OK;
}

void write_header_values(const seis_record& rec, int* n, double* dt, int* tvec,
                         double* tsec) {
  n[0] = rec.npts;
  dt[0] = static_cast<double>(rec.delta);
  tvec[0] = rec.start.year;
  tvec[1] = rec.start.jday;
  tvec[2] = rec.start.hour;
  tvec[3] = rec.start.minute;
  tsec[0] = rec.start.sec;
}

// R gave a buffer of strlen(buffer) + 1 bytes: the name goes in cut to that.
void write_name(char** out, const char* name) {
  if (!out || !out[0]) return;
  const size_t room = std::strlen(out[0]);
  const size_t len = std::strlen(name);
  const size_t n = len < room ? len : room;
  std::memcpy(out[0], name, n);
  out[0][n] = '\0';
}

}  // namespace

// Both entry points raise R conditions only as their last statement, when
// no object with a destructor is alive and the file is closed: an R error
// unwinds the C stack without running anything.  The samples go straight
// from the file into y, piece by piece; .C hands the routine copies of R's
// vectors and drops them on an error, so a read that fails part-way shows
// R nothing of what was written.  CALL_SETSEIS reads and converts every
// sample too, so that it refuses the files that CALL_GETSEIS refuses.

extern "C" void CALL_GETSEIS(char** fname, int* fmt, double* y, int* n, double* dt,
                             int* tvec, double* tsec) {
  char msg[1024];
  seis_record rec;
  seis_read_report report;
  tremora::trace_stream stream;
  if (open_trace(fname, fmt, &rec, &stream, &report, msg, sizeof msg) != TREMORA_OK ||
      read_samples_and_close(fname, &stream, y, &report, msg, sizeof msg) != TREMORA_OK) {
    Rf_error("%s", msg);
    return;
  }
  write_header_values(rec, n, dt, tvec, tsec);
  if (msg[0]) Rf_warning("%s", msg);
}

extern "C" void CALL_SETSEIS(char** fname, int* fmt, int* n, double* dt, int* tvec,
                             double* tsec, char** sta, char** cmp) {
  char msg[1024];
  seis_record rec;
  seis_read_report report;
  tremora::trace_stream stream;
  if (open_trace(fname, fmt, &rec, &stream, &report, msg, sizeof msg) != TREMORA_OK ||
      read_samples_and_close(fname, &stream, nullptr, &report, msg, sizeof msg) != TREMORA_OK) {
    Rf_error("%s", msg);
    return;
  }
  write_header_values(rec, n, dt, tvec, tsec);
  write_name(sta, rec.station);
  write_name(cmp, rec.component);
  if (msg[0]) Rf_warning("%s", msg);
}
