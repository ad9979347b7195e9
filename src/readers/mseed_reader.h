// miniSEED reading through libmseed: the records of one file, filtered by a
// time window and source-id patterns before their samples are unpacked,
// gathered into libmseed's trace list (one segment per continuous run of
// one source id), with every byte of the file accounted for.  The samples
// are decoded on several threads once every record's segment is known.
//
// Plain structures throughout, so that a caller that may be left by a long
// jump (the R host) can release a result from a cleanup routine.
#ifndef TREMORA_READERS_MSEED_READER_H
#define TREMORA_READERS_MSEED_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <libmseed.h>

#include "tremora.h"
#include "util/id_glob.h"

namespace tremora {

// Status codes are the library's (tremora.h), worded by
// tremora_status_text: TREMORA_OK; TREMORA_ERR_OPEN and TREMORA_ERR_READ
// (errno in sys_errno), TREMORA_ERR_NO_RECORD, TREMORA_ERR_NOMEM,
// TREMORA_ERR_ARGUMENT (a null pointer, an empty path or a bad pattern),
// TREMORA_ERR_INTERRUPTED; writing adds TREMORA_ERR_ENCODING,
// TREMORA_ERR_WRITE (errno in sys_errno) and TREMORA_ERR_PACK.

// Why a run of bytes is not part of any record that was read.
enum mseed_skip_reason {
  skip_not_record = 0,   // no record starts there
  skip_truncated = 1,    // a record the end of the file cuts short before any of its samples
  skip_undecodable = 2,  // a record whose samples libmseed cannot decode
  skip_bad_rate = 3,     // a record with samples and a rate that is not positive, above
                         // 1 MHz, or puts its last sample beyond the 64-bit ticks
  skip_no_trace = 4,      // a record that cannot join its trace (libmseed refused it)
  skip_bad_header = 5,    // a record whose header holds a field out of range (see field)
  skip_reasons = 6
};
const char* mseed_skip_text(int reason);

// The header fields whose range is checked; for skip_bad_header.
enum mseed_field {
  field_none = -1,
  field_year = 0,       // 1900-2100, the years a header may hold
  field_day = 1,        // 1-365, 366 in leap years
  field_hour = 2,       // 0-23
  field_minute = 3,     // 0-59
  field_second = 4,     // 0-60 (a leap second)
  field_fraction = 5,   // 0-9999, in 0.0001 s
  field_rate_factor = 6,      // nonzero when the record holds samples
  field_rate_multiplier = 7,  // nonzero when the record holds samples
  field_count = 8
};
const char* mseed_field_text(int field);
// The range a field must lie in, as text ("1-366").
const char* mseed_field_range(int field);

struct mseed_skip {
  int64_t offset;  // of the first byte
  int64_t bytes;
  int reason;
  int field;       // for skip_bad_header, else field_none
  int64_t value;   // the field's value
};

// A record name (network, station, location, channel) holding characters
// that miniSEED names do not allow: kept as read, reported once per name.
enum { name_network = 0, name_station = 1, name_location = 2, name_channel = 3 };
struct mseed_bad_name {
  int64_t offset;  // of the first record with that name
  int which;       // name_*
  char raw[6];     // the header field's bytes, NUL-terminated
  int width;       // bytes of the field
};
constexpr int mseed_max_bad_names = 8;

// The last record, cut short by the end of the file, read as far as its
// whole frames (Steim) or whole samples go.
struct mseed_cut {
  int64_t offset;
  int32_t claimed;   // bytes the record claims
  int32_t present;   // bytes the file holds of it
  int64_t samples;   // the header's count
  int64_t kept;      // read
};

// A record that claims more bytes than lie before the next record header:
// read with the length up to that header.
struct mseed_shortened {
  int64_t offset;
  int32_t claimed;
  int32_t used;
};

constexpr int mseed_max_skips = 32;     // kept in detail; the rest are counted
constexpr int mseed_max_messages = 32;  // libmseed's messages kept per call
constexpr int mseed_message_bytes = 256;

// What libmseed said during one call, without its trailing newlines.
struct mseed_messages {
  char text[mseed_max_messages][mseed_message_bytes];
  int count;
  int64_t dropped;
};

// What to read.  Times in libmseed's ticks (microseconds since 1970).
struct mseed_options {
  int has_start;
  int64_t start;
  int has_end;
  int64_t end;
  // Patterns "NET.STA.LOC.CHA" with * and ?; a record is read when it
  // matches any.  No patterns: every record.
  const char* const* select;
  int select_count;
  // Asked between records and before each piece of the file; nonzero ends
  // the read with TREMORA_ERR_INTERRUPTED, nothing left to release.
  tremora_interrupt_check check;
  void* check_context;
  // Nonzero: only the bytes [range_offset, range_offset + range_length) of
  // the file are read (offsets in the result stay those of the file).
  int has_range;
  int64_t range_offset;
  int64_t range_length;
  // The records' samples are decoded on up to this many threads (0 or 1:
  // this one), each record into its place in a segment sized once.
  int threads;
  // Nonzero: each record decoded and joined to its segment by libmseed in
  // turn, as the reader did before it decoded side by side; the two agree
  // in every sample, warning and account (a file the side-by-side decode
  // cannot take, such as records that overlap or come out of order, or an
  // encoding it does not decode, is read so anyway).
  int record_by_record;
  // Nonzero: a read whose samples are decoded side by side leaves them in
  // the file's bytes; the segments are sized (numsamples) without samples
  // (datasamples null) and mseed_samples decodes them where the caller
  // wants them, mseed_settle then completes the messages.
  int defer_samples;
  // Not null: the file, open already, is read from it (sought to where the
  // read starts) instead of opening path; it stays open for the caller.
  FILE* opened;
};

// First record of a source id, for the trace's header fields.  Lives in the
// id's prvtptr and is released with the list.
struct mseed_id_info {
  int8_t encoding;
  int8_t byteorder;
  int32_t reclen;
  char dataquality;
};

struct mseed_result {
  MSTraceList* traces;  // never null after a successful read
  int64_t file_bytes;
  int64_t records;       // accepted records, read or skipped by the window
  int64_t records_read;  // of them, unpacked into the list
  int64_t records_selected;  // accepted records whose id the patterns match
  int64_t records_refused;   // of the records, refused for a reason of mseed_skip
  int64_t record_bytes;  // covered by accepted records; with skipped_bytes, the file
  mseed_skip skips[mseed_max_skips];
  int skip_count;         // kept in skips
  int64_t skips_dropped;  // runs beyond mseed_max_skips
  int64_t skipped_bytes;  // every run together
  mseed_shortened shortened[mseed_max_skips];
  int shortened_count;
  int64_t shortened_dropped;
  mseed_bad_name bad_names[mseed_max_bad_names];
  int bad_name_count;
  int64_t bad_names_dropped;  // records with other such names
  // Bytes passed over that start as a miniSEED 3 record does ("MS", version
  // 3): the file mixes the versions, and the version 3 reader takes both.
  int version3_seen;
  // Nonzero when the samples were decoded side by side (see
  // mseed_options.record_by_record), zero when record by record.
  int side_by_side;
  int has_cut;                // cut describes the last record
  mseed_cut cut;
  mseed_messages log;
  int sys_errno;
  void* pending;  // the records still to decode (defer_samples), else null
};

// Sets libmseed's printers to our collector (once; later calls do nothing).
// Everything libmseed says from then on is kept for the running read.
void mseed_install_log();

// Reads path (or options->opened).  On TREMORA_OK, *out holds the trace list (possibly without any
// trace, when the window or the patterns leave nothing) and the account of
// the bytes; release it with mseed_free_result.  On failure (a status above,
// or TREMORA_ERR_INTERRUPTED from the options' check) nothing is left to
// release, but out's account and messages stay readable.
int read_mseed(const char* path, const mseed_options* options, mseed_result* out);
void mseed_free_result(mseed_result* out);

// For a read with defer_samples whose pending is not null: the samples
// [first, first + count) of seg as doubles into y, decoded on up to threads
// threads; each segment is asked for once.  Then mseed_settle decodes the
// records no call asked for (their Steim checks still count) and puts every
// message into out->log in the order of the record-by-record read.  Both
// return false should a record not decode (not expected: the read checks
// every queued record's frames).
bool mseed_samples(mseed_result* out, const MSTraceSeg* seg, int64_t first, int64_t count,
                   double* y, int threads);
bool mseed_settle(mseed_result* out);

// The samples of seg whose times (mseed_sample_time) lie in [start, end],
// both included, as the first index and a count (0 when none).
void mseed_window_range(const MSTraceSeg* seg, const mseed_options* options, int64_t* first,
                        int64_t* count);

// Time of sample i of a segment, in ticks.
int64_t mseed_sample_time(const MSTraceSeg* seg, int64_t i);

// The general id matcher (util/id_glob.h), under the name this reader's
// callers know.
inline bool mseed_glob(const char* pattern, const char* text) {
  return tremora_util::id_glob(pattern, text);
}

// Writing.  One trace per call into an open file; records are numbered
// from *sequence on and *sequence is advanced.
struct mseed_trace_out {
  const char* network;
  const char* station;
  const char* location;
  const char* channel;
  int64_t start;    // ticks
  double samprate;  // Hz
  const void* samples;
  int64_t count;
  char sampletype;  // 'i' (int32), 'f' (float), 'd' (double)
  int encoding;     // DE_*
  int reclen;
  int big_endian;
  int threads = 1;  // Steim records may be packed on this many threads
};
// Whether miniSEED's header (a rate factor and multiplier) keeps the
// sampling interval dt exactly; *kept receives the interval it keeps (NaN
// when it keeps none: a rate above 1 MHz or beyond the header's range).
bool mseed_interval_kept(double dt, double* kept);

int write_mseed_trace(FILE* file, const mseed_trace_out* trace, int32_t* sequence,
                      int* sys_errno, mseed_messages* log);

}  // namespace tremora

#endif
