// miniSEED 3 records, parsed here: the fixed 40-byte header (little-endian),
// the FDSN source identifier, the extra headers (JSON text, kept as it is)
// and the data payload, every record checked by its CRC-32C.  A file that
// starts with a version 3 record is read by read_mseed3, which also takes
// version 2 records among them (through libmseed's record parser), so a
// file of both kinds reads whole.  Records are joined into traces, one per
// continuous run of one source id, as the version 2 reader does.
//
// Plain structures, released by one call, so that the R host can free a
// result from a cleanup routine.  Internal to the library.
#ifndef TREMORA_READERS_MSEED3_READER_H
#define TREMORA_READERS_MSEED3_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tremora.h"

namespace tremora {

constexpr int mseed3_fixed_bytes = 40;

// Payload encodings of version 3 (the same codes as version 2).
enum {
  mseed3_text = 0,
  mseed3_int16 = 1,
  mseed3_int32 = 3,
  mseed3_float32 = 4,
  mseed3_float64 = 5,
  mseed3_steim1 = 10,
  mseed3_steim2 = 11,
  mseed3_opaque = 100
};
const char* mseed3_encoding_name(int encoding);

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), continued from
// crc (0 to start).
uint32_t crc32c(const unsigned char* bytes, size_t count, uint32_t crc);

struct mseed3_header {
  uint8_t flags;
  uint32_t nanosecond;
  uint16_t year, day;
  uint8_t hour, minute, second;
  uint8_t encoding;
  double rate;         // as stored: Hz when positive, minus the period in seconds when negative
  uint32_t samples;
  uint32_t crc;
  uint8_t publication_version;
  uint8_t sid_bytes;
  uint16_t extra_bytes;
  uint32_t payload_bytes;
  int64_t record_bytes;  // 40 + the three lengths
};

// Whether the bytes start a version 3 record: "MS", format version 3 and
// at least 40 bytes.  The R format check and the reader ask this alone.
bool probe_mseed3(const unsigned char* head, size_t head_bytes);

// The fixed header of the record at p (at least 40 bytes).
void parse_mseed3_header(const unsigned char* p, mseed3_header* h);

// The record's CRC-32C, its own CRC field taken as 0.
uint32_t mseed3_record_crc(const unsigned char* record, size_t bytes);

// Steim-1 (level 1) or Steim-2 (level 2) frames, big-endian, into count
// integers.  0 on success; 1 when the frames end before count samples or
// hold a code that is not defined.  *last_ok: the last sample equals the
// frames' reverse integration constant.
int steim_decode(int level, const unsigned char* frames, size_t bytes, uint32_t count,
                 int32_t* out, bool* last_ok);

// Packs samples x[0..n) (previous: the sample before x[0], for the first
// difference) into at most max_frames Steim frames at out.  Returns the
// samples packed (at least 1 when max_frames >= 1), *frames the frames
// used.  The caller has checked that the differences fit (32 bits for
// Steim-1, 30 for Steim-2).
int64_t steim_encode(int level, const int32_t* x, int64_t n, int32_t previous, int max_frames,
                     unsigned char* out, int* frames);

// The names of an FDSN source identifier "FDSN:NET_STA_LOC_B_S_SS": the
// channel is B, S and SS joined when each is one character, else joined
// by '_'.  false (names empty) for an identifier of another form.
bool fdsn_sid_names(const char* sid, size_t len, char* network, char* station, char* location,
                    char* channel, size_t name_bytes);

// Why bytes of the file were not read.
enum mseed3_skip_reason {
  skip3_not_record = 0,  // no record starts there
  skip3_truncated,       // the end of the file, or the next record, cuts the record short
  skip3_crc,             // its CRC-32C does not match
  skip3_encoding,        // an encoding without samples, or one that is not read
  skip3_undecodable,     // its payload does not hold its sample count
  skip3_rate,            // samples and a rate that is not positive and finite
  skip3_time,            // a time out of range (beyond the years 1678-2261, or fields out of range)
  skip3_reasons
};
const char* mseed3_skip_text(int reason);

struct mseed3_skip {
  int64_t offset;
  int64_t bytes;
  int reason;
  int encoding;     // skip3_encoding
  uint32_t stored;  // skip3_crc
  uint32_t computed;
};

// A continuous run of records of one source id.
struct mseed3_trace {
  char sid[256];
  char network[16], station[16], location[16], channel[16];
  int format_version;    // of its first record: 2 or 3
  int64_t start_ns;      // first sample, nanoseconds since 1970
  double rate;           // Hz
  double dt;             // seconds: the period as stored, or 1 / rate
  int encoding;          // of the first record
  int publication_version;  // version 3; version 2: the quality letter
  int flags;
  int64_t extra_offset;  // first record's extra headers in the file, and their length
  int extra_bytes;
  int64_t records;
  // The samples: whole numbers in ints while every record held integers
  // (integer encodings, Steim), else doubles in samples; the other null.
  bool integer;
  int32_t* ints;
  double* samples;
  int64_t count;
  int64_t capacity;
  bool last_mismatch;    // a Steim record whose last sample differs from its constant
};

constexpr int mseed3_max_skips = 32;

struct mseed3_result {
  unsigned char* file;  // the file's bytes
  int64_t file_bytes;
  mseed3_trace* traces;
  int64_t trace_count;
  int64_t trace_capacity;
  int64_t records;      // read
  int64_t records_v2;   // of them version 2
  mseed3_skip skips[mseed3_max_skips];
  int skip_count;
  int64_t skips_dropped;
  int64_t skipped_bytes;
  int64_t mismatches;   // Steim records whose last sample differs from their constant
  int64_t records_outside;  // records left unread, wholly outside the window
  // The window asked for (nanoseconds since 1970): records wholly outside
  // it, by more than a sample, are neither checked nor decoded.
  bool has_start, has_end;
  int64_t start_ns, end_ns;
  int sys_errno;
};

struct mseed3_window {
  bool has_start, has_end;
  int64_t start_ns, end_ns;
};

// Status codes are the library's (tremora.h): TREMORA_OK;
// TREMORA_ERR_OPEN or TREMORA_ERR_READ (errno in sys_errno),
// TREMORA_ERR_NOT_REGULAR, TREMORA_ERR_NOMEM, TREMORA_ERR_NO_RECORD, and
// TREMORA_ERR_INTERRUPTED when the check asked to stop.

// Asked between records; nonzero ends the read with TREMORA_ERR_INTERRUPTED.
typedef int (*mseed3_interrupt_check)(void* context);

// Reads path into *out (zeroed here first); release with
// mseed3_free_result whatever the status.  check may be null.
int read_mseed3(const char* path, mseed3_result* out, mseed3_interrupt_check check = nullptr,
                void* context = nullptr, const mseed3_window* window = nullptr);
void mseed3_free_result(mseed3_result* out);

// Writing one trace as version 3 records into an open file.
struct mseed3_trace_out {
  const char* sid;         // "FDSN:..."
  const char* extra;       // JSON text or null
  int64_t start_ns;
  double rate;             // as stored: Hz, or minus the period in seconds
  const double* samples;   // whole numbers for the integer and Steim encodings
  int64_t count;
  int encoding;
  int max_record_bytes;
  int publication_version;
};
// TREMORA_OK; TREMORA_ERR_WRITE (errno in *sys_errno), TREMORA_ERR_NOMEM,
// or TREMORA_ERR_NO_ROOM when the identifier and extra headers do not fit
// a record.
int write_mseed3_trace(std::FILE* file, const mseed3_trace_out* trace, int* sys_errno);

}  // namespace tremora

#endif
