// A trace file read in two steps: its header first, then its samples in
// pieces straight into memory of the caller's choosing.  Every reading of
// samples goes through it: the record readers fill their two arrays,
// read_sac and read_segy their raw arrays, and the R entry points fill R's
// vectors without an intermediate array.  Internal to the library.
#ifndef TREMORA_READERS_TRACE_STREAM_H
#define TREMORA_READERS_TRACE_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tremora.h"

namespace tremora {

// IEEE floats in the file's byte order are read alike, SAC or Seismic Unix.
enum trace_kind { trace_sac, trace_segy16, trace_segy32, trace_ieee32 = trace_sac };

// Plain data with no destructor, so that a host can keep it open across
// calls that may leave its frame by a long jump, and close it from a
// cleanup handler.
struct trace_stream {
  FILE* file;
  trace_kind kind;
  bool swapped;      // IEEE floats in the other byte order
  double factor;     // SEG-Y amplitude factor
  size_t count;      // samples the header gives
  size_t delivered;  // samples handed out so far
  bool at_end;       // the file ended before the count was complete
  // Asked before each piece is read; nonzero stops the reading with
  // TREMORA_ERR_INTERRUPTED.  Null (as opened) never stops.
  tremora_interrupt_check check;
  void* check_context;
};

// Samples per piece: a piece and its widened doubles stay in the
// second-level cache while they are converted and copied.
constexpr size_t trace_piece = 16384;

// Opens a file, reads and checks its header exactly as get_one_sac_report
// and get_one_segy_report do, and fills every field of rec except the two
// arrays (left null) and the extremes.  On failure the file is closed and
// report holds the reason.  report is cleared first, as the record readers
// clear it.
int open_sac_trace(const char* path, seis_record* rec, trace_stream* ts,
                   seis_read_report* report);
int open_segy_trace(const char* path, seis_record* rec, trace_stream* ts,
                    seis_read_report* report);
int open_su_trace(const char* path, seis_record* rec, trace_stream* ts,
                  seis_read_report* report);

// The same on a file the caller has open already (read from its first
// byte; the trace then owns it and closes it, on failure too), so that a
// file whose first bytes were looked at is not opened a second time.
int open_sac_trace_in(FILE* opened, const char* path, seis_record* rec, trace_stream* ts,
                      seis_read_report* report);
int open_segy_trace_in(FILE* opened, const char* path, seis_record* rec, trace_stream* ts,
                       seis_read_report* report);
int open_su_trace_in(FILE* opened, const char* path, seis_record* rec, trace_stream* ts,
                     seis_read_report* report);

// Sets the interrupt check of an opened trace.
void set_interrupt_check(trace_stream* ts, tremora_interrupt_check check, void* context);

// The next min(room, count - delivered) samples into out, as the record's
// samples hold them (SAC as stored, SEG-Y scaled and rounded to single
// precision); samples missing at the end of the file take the value a
// zero there gives.  *got receives how many were delivered;
// report->samples_read is kept up to date.  A read error is
// TREMORA_ERR_READ with errno, a stop asked by the interrupt check
// TREMORA_ERR_INTERRUPTED (nothing delivered then).  SEG-Y products that
// are numbers: the first
// one, unrounded, goes to *first_number with *have_first set, if the
// caller asks for it (both may be null).
int next_samples(trace_stream* ts, float* out, size_t room, size_t* got,
                 seis_read_report* report, double* first_number, bool* have_first);

// The next min(room, count - delivered) samples as the integers the file
// stores (SEG-Y; 16-bit ones sign-extended), 0 where the file ended; the
// rest as next_samples.
int next_counts(trace_stream* ts, int32_t* out, size_t room, size_t* got,
                seis_read_report* report);

// Every remaining sample into out, as next_samples gives them.
int read_floats(trace_stream* ts, float* out, seis_read_report* report);

// Every remaining sample into out, as next_counts gives them.
int read_counts(trace_stream* ts, int32_t* out, seis_read_report* report);

// Every remaining sample into out, widened to double precision: the same
// values as the record's samples.  out == nullptr reads and converts them
// all the same, into a buffer of its own, and keeps nothing.
int read_doubles(trace_stream* ts, double* out, seis_read_report* report);

// Samples first .. first + count - 1 of a trace just opened (nothing
// delivered yet), widened as read_doubles widens them; those before first
// are passed over unread.  count must not reach beyond the trace.
int read_double_range(trace_stream* ts, size_t first, size_t count, double* out,
                      seis_read_report* report);

// The record's two arrays from the remaining samples, and their extremes:
// the first value that is a number starts both (with SEG-Y its unrounded
// product), later values replace one only when strictly beyond it, so a
// NaN never does; with no number at all both are 0.  On failure nothing
// is left allocated and rec is untouched.
int fill_record_samples(trace_stream* ts, seis_record* rec, seis_read_report* report);

// Hands an opened file, its header read, to ts as a trace of count samples;
// file no longer owns the stream.
void attach_trace(trace_stream* ts, FILE** stream, trace_kind kind, bool swapped,
                  double factor, size_t count);

// Closes the file; safe to call again.
void close_trace(trace_stream* ts);

// A whole record through one of the open functions above: header fields,
// both arrays and their extremes; report (which may be null) holds the
// outcome.  On failure the record has no arrays and npts 0.
typedef int (*trace_opener)(const char*, seis_record*, trace_stream*, seis_read_report*);
int read_record(trace_opener open, const char* path, seis_record* rec,
                seis_read_report* report);

}  // namespace tremora

#endif
