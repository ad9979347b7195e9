// The samples of miniSEED records decoded apart from libmseed, so that the
// records of a file can be decoded side by side on several threads, each
// into its own place in its segment: nothing here logs, allocates or
// touches global state.  Steim-1, Steim-2, INT16, INT32, FLOAT32 and
// FLOAT64, as libmseed 2 decodes them; any other encoding, and Steim frames
// holding a code that no decoder takes, are left to libmseed.
#ifndef TREMORA_READERS_MSEED_DECODE_H
#define TREMORA_READERS_MSEED_DECODE_H

#include <cstddef>
#include <cstdint>

namespace tremora {

// One record: its data section (the bytes from its data offset to its end),
// where its samples go, and what the decode found.
struct mseed_record_job {
  const unsigned char* data;
  int64_t bytes;
  int encoding;  // DE_*
  bool big;      // the data's byte order
  bool check;    // compare the last Steim sample with the frames' own (not for a cut record)
  int64_t count; // samples the header claims (of a cut record, those its whole frames hold)
  void* out;     // room for count samples: int32_t, float or double as the encoding gives,
                 // or double whatever the encoding when as_double is set
  bool as_double;
  // Results.
  bool ok;             // count samples decoded
  bool integrity_off;  // Steim: the last sample is not the frames' last value
  int32_t last;        // Steim: the last sample decoded
  int32_t xn;          // Steim: the frames' last value
};

// The sample type ('i', 'f', 'd') and size in bytes of an encoding decoded
// here; false for one left to libmseed.
bool mseed_decoded_here(int encoding, char* type, int* size);

// Decodes one record's samples into job->out and sets its results.  The
// differences are integrated from the first frame's first value, the first
// difference of a record skipped, as libmseed 2 does.
void mseed_decode_record(mseed_record_job* job);

// Whether Steim frames hold no code that no decoder takes before their
// first count differences (those that mseed_decode_record decodes).
bool mseed_steim_valid(const unsigned char* data, int64_t bytes, int encoding, bool big,
                       int64_t count);

// Every job, on up to threads threads; each thread takes a run of jobs that
// holds about its share of the samples.  Returns whether every job was
// decoded (ok).
bool mseed_decode_records(mseed_record_job* jobs, size_t n, int threads);

}  // namespace tremora

#endif
