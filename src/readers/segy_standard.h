// Standard SEG-Y files: a 3200-byte textual header, a 400-byte binary
// header, extended textual headers, then traces of a 240-byte header and
// samples of one fixed length.  The file is opened and its headers and
// traces are read through segyio; the samples are decoded here (IBM
// floats exactly, which segyio 1.8 does not do for every value).  The rule
// that tells such a file and its byte order lives in probe_segy_standard
// alone: the reader, the R format check and the fuzz target all ask it.
// Internal to the library.
#ifndef TREMORA_READERS_SEGY_STANDARD_H
#define TREMORA_READERS_SEGY_STANDARD_H

#include <cstddef>
#include <cstdint>

// segyio's file handle (segy_file).
struct segy_file_handle;

namespace tremora {

constexpr int segy_text_bytes = 3200;
constexpr int segy_binary_bytes = 400;
constexpr int segy_reel_bytes = segy_text_bytes + segy_binary_bytes;
constexpr int segy_trace_header_bytes = 240;
// The trace header fields by segyio's names, in the order of their bytes.
constexpr int segy_trace_field_count = 91;
constexpr int segy_binary_field_count = 30;

enum segy_std_verdict {
  segy_std_ok,
  segy_std_short,           // shorter than the reel headers and one trace header
  segy_std_not_reel,        // no textual header, or no sample format code 1-16 either way
  segy_std_format,          // a known code that is not read (4, 6, 7, 9-16)
  segy_std_samples,         // no positive sample count in the binary or first trace header
  segy_std_interval,        // no positive interval in the binary or first trace header
  segy_std_ext_headers,     // a negative count of extended textual headers
  segy_std_trace_headers,   // revision 2: traces with additional 240-byte trace headers
  segy_std_size             // the traces do not fill the file in whole
};

struct segy_std_layout {
  segy_std_verdict verdict;
  bool little;            // the file's numbers are little-endian
  int format;             // sample format code (1, 2, 3, 5, 8 are read)
  int sample_bytes;       // of that format
  int32_t samples;        // per trace
  int32_t interval_us;    // the sampling interval in microseconds
  int revision;           // the major revision: 0, 1 or 2
  int32_t ext_headers;    // extended textual headers after the binary header
  int64_t extra_trace_headers;  // revision 2, bytes 3507-3510: refused when not 0
  int64_t first_trace;    // byte offset of the first trace header
  int64_t trace_bytes;    // header and samples of one trace
  int64_t traces;         // whole traces in the file
  int64_t leftover;       // segy_std_size: bytes after the last whole trace
  int64_t file_bytes;     // as given
};

// The rule.  The first 3200 bytes hold text (EBCDIC or ASCII: no control
// characters but tab, line feed, carriage return and EBCDIC's new line);
// the binary header's sample format code (bytes 3225-3226) is 1-16 read
// big-endian, else little-endian, which decides the byte order; samples per
// trace come from bytes 3221-3222, or the first trace header's 115-116 when
// 0; the interval likewise from 3217-3218 or 117-118; the revision is the
// high byte of 3501-3502 (a value 1 or 2 there also counts); extended
// headers (3505-3506) count from revision 1 on; from revision 2 on,
// additional trace headers (their maximum count at 3507-3510) are refused.  The traces, each 240 bytes
// and samples * sample_bytes, must fill the rest of the file exactly.
// head holds the first head_bytes bytes of a file of file_bytes bytes
// (negative: unknown, which fails the size check).
segy_std_layout probe_segy_standard(const unsigned char* head, size_t head_bytes,
                                    int64_t file_bytes);

// Bytes a sample of a format code takes; 0 for codes that are not read.
int segy_sample_bytes(int format);

// The value of an IBM System/360 single-precision float (4 bytes, most
// significant first), exact in double precision.
double ibm_to_double(const unsigned char* bytes);

// The textual header as 3200 ASCII characters: EBCDIC (code page 037)
// converted, ASCII kept; control characters as blanks, characters without
// a printable ASCII form as '?'.
void segy_text_lines(const unsigned char* raw, char* out);

// Samples of a trace from its bytes as stored, as doubles.
void segy_decode_samples(int format, bool little, const unsigned char* bytes, int32_t count,
                         double* out);

// A header field of 2 (signed) or 4 bytes at `at`, in the file's order.
int32_t segy_field_value(const unsigned char* at, int size, bool little);

// The names of the trace header fields (segy_trace_field_count) and of the
// binary header fields, with the 1-based byte each starts at and its size.
struct segy_field {
  const char* name;
  int byte;
  int size;
};
extern const segy_field segy_trace_fields[segy_trace_field_count];
extern const segy_field segy_binary_fields[segy_binary_field_count];

// The textual header (3200 bytes) and the binary header (400 bytes) as
// stored, from the file's first bytes (head_bytes of them; the format rule
// looks at as many): the file need not be opened for them.  0 on success,
// TREMORA_ERR_SHORT_HEADER when head holds fewer.
int segy_std_reel(const unsigned char* head, size_t head_bytes, unsigned char* text,
                  unsigned char* binary);

// Reads the traces of path whose 0-based numbers are in which[0..count):
// samples into data[k] (layout.samples doubles each), the trace header
// fields into fields[k * segy_trace_field_count ...].  Nothing is
// allocated but segyio's handle, closed on every path.  0 on success, else
// a TREMORA_ERR code with the trace that failed in *failed_trace:
// TREMORA_ERR_COUNT when its header's sample count is set and differs from
// layout.samples (traces of varying length are not read).
// segyio's handle of a standard SEG-Y file, set to read its samples as
// stored; null with *status on failure.  Release it with segy_std_close.
segy_file_handle* segy_std_open(const char* path, const segy_std_layout& layout, int* status);
void segy_std_close(segy_file_handle* fp);

// segy_std_read_traces on a file opened by segy_std_open, which stays open:
// headers first and samples then come through one handle.
int segy_std_read_traces_in(segy_file_handle* fp, const segy_std_layout& layout,
                            const int64_t* which, int64_t count, double* const* data,
                            int32_t* fields, int64_t* failed_trace,
                            const int64_t* first = nullptr, const int64_t* kept = nullptr);

// data null: the trace headers alone, every check made all the same.
// first and kept (both null or both given): of trace k only the samples
// first[k] .. first[k] + kept[k] - 1 are decoded, into data[k] (kept[k]
// doubles).
int segy_std_read_traces(const char* path, const segy_std_layout& layout, const int64_t* which,
                         int64_t count, double* const* data, int32_t* fields,
                         int64_t* failed_trace, const int64_t* first = nullptr,
                         const int64_t* kept = nullptr);

// What the time fields of a trace header say of its start.
enum segy_start_note { segy_start_given, segy_start_two_digit_year, segy_start_unset };

// The start of each of count traces (seconds since 1970, to the
// microsecond) from their fields as segy_std_read_traces gives them:
// YearDataRecorded ... SecondOfMinute, years 0-99 (0 with a time set) read
// as 1970-2069; no start (NaN) when all five are 0.  notes[k] says which.
void segy_std_trace_starts(const int32_t* fields, int64_t count, double* starts,
                           segy_start_note* notes);

}  // namespace tremora

#endif
