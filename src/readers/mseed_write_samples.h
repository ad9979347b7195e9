// The samples of a trace as the miniSEED packer takes them: one pass that
// decides whether an encoding keeps every double as it is and, where it
// does, writes the 32-bit integers (or floats) the packer reads, on several
// threads for a long trace.
#ifndef TREMORA_READERS_MSEED_WRITE_SAMPLES_H
#define TREMORA_READERS_MSEED_WRITE_SAMPLES_H

#include <cstdint>

namespace tremora {

// Why an encoding cannot keep the samples; the first of whole, beyond and
// steps that any sample has is the one reported, whatever its position.
enum {
  mseed_samples_kept = 0,
  mseed_samples_not_single = 1,  // FLOAT32: a value that is no single-precision number
  mseed_samples_not_whole = 2,   // integer encodings: not finite or not a whole number
  mseed_samples_beyond = 3,      // whole numbers beyond the encoding's bits
  mseed_samples_steps = 4        // Steim: neighbours differ by more than its bits keep
};

// Encodings by the packer's DE_* codes (libmseed.h): 1 INT16, 3 INT32,
// 4 FLOAT32, 5 FLOAT64, 10 STEIM1, 11 STEIM2.
//
// Checks x[0..n) for `encoding` and, when `out` is not null and every sample
// is kept, writes them there: n int32_t for the integer and Steim encodings,
// n floats for FLOAT32 (FLOAT64 writes nothing; its samples go as they are).
// On a refusal `out` holds nothing of use. Runs on up to `threads` threads
// (fewer for a short trace). Returns one of mseed_samples_*, or -1 for an
// encoding it does not know. *single (may be null) is set on a refusal of an
// integer encoding: whether every sample is a single-precision number.
int mseed_samples_for_encoding(const double* x, int64_t n, int encoding, void* out, int threads,
                               bool* single);

// Whether every sample is the same as a float (NaN other than R's NA stays
// a NaN; a value beyond the floats' range becomes an infinity and differs).
bool mseed_samples_all_single(const double* x, int64_t n);

}  // namespace tremora

#endif
