// Record decoders for the parallel read of miniSEED (see mseed_decode.h).
// The Steim layouts are those of the SEED manual: 64-byte frames of 16
// words, word 0 holding a 2-bit code per word; the first frame's words 1
// and 2 hold the record's first sample and its last.
#include "readers/mseed_decode.h"

#include <cstring>

#include <libmseed.h>

#include "util/run_parts.h"

namespace tremora {

namespace {

// Assembling the word from single bytes gives the same value on a host of either byte order and
// asks no alignment of p.
inline uint32_t load32(const unsigned char* p, bool big) {
  return big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
             : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

inline uint16_t load16(const unsigned char* p, bool big) {
  return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

// The low bits of v as a signed number.
inline int32_t signed_bits(uint32_t v, int bits) {
  // The 32-bit case is apart because shifting a 32-bit value by 32 is undefined. Flipping the sign
  // bit and subtracting it again extends the sign: with 4 bits, 15 becomes 7 and then -1, while 7
  // becomes 15 and then 7.
  const uint32_t mask = bits == 32 ? 0xffffffffu : (uint32_t{1} << bits) - 1;
  const uint32_t sign = uint32_t{1} << (bits - 1);
  return static_cast<int32_t>(((v & mask) ^ sign) - sign);
}

// Steim-1 or Steim-2 into out (int32_t or double): returns false for a
// code no decoder takes.
template <class T>
bool decode_steim(mseed_record_job* job, T* out) {
  const bool steim2 = job->encoding == DE_STEIM2;
  // Whole frames count; bytes after the last full 64 are ignored.
  const int64_t frames = job->bytes / 64;
  const int64_t count = job->count;
  if (frames <= 0) return false;
  const int32_t x0 = static_cast<int32_t>(load32(job->data + 4, job->big));
  const int32_t xn = static_cast<int32_t>(load32(job->data + 8, job->big));
  int64_t n = 0;
  // The running sum is unsigned so that a sum past 32 bits wraps, where signed overflow would be
  // undefined.
  uint32_t acc = 0;
  // Seven is the most differences one word yields: Steim-2 with code 3 and a dnib of 2.
  int32_t diffs[7];
  int32_t last = 0;
  for (int64_t f = 0; f < frames && n < count; ++f) {
    const unsigned char* frame = job->data + 64 * f;
    const uint32_t control = load32(frame, job->big);
    // The first frame starts at word 3, past the two constants read above. The code of word w sits
    // 30 - 2w bits up, so word 3 has its code at bits 24 and 25 of the control word.
    for (int w = f == 0 ? 3 : 1; w < 16 && n < count; ++w) {
      const unsigned code = (control >> (30 - 2 * w)) & 3u;
      if (code == 0) continue;
      const unsigned char* p = frame + 4 * w;
      const uint32_t word = load32(p, job->big);
      int k = 0;
      if (code == 1) {
        // Four 8-bit differences, in the order of the bytes.
        for (int b = 0; b < 4; ++b) diffs[k++] = static_cast<int8_t>(p[b]);
      } else if (!steim2) {
        if (code == 2) {
          diffs[k++] = static_cast<int16_t>(load16(p, job->big));
          diffs[k++] = static_cast<int16_t>(load16(p + 2, job->big));
        } else {
          diffs[k++] = static_cast<int32_t>(word);
        }
      } else {
        // In Steim-2 the top two bits of the word choose the layout together with its code, except
        // for code 1, whose four bytes are all data.
        const unsigned dnib = word >> 30;
        int bits = 0, many = 0;
        if (code == 2) {
          if (dnib == 1) bits = 30, many = 1;
          else if (dnib == 2) bits = 15, many = 2;
          else if (dnib == 3) bits = 10, many = 3;
        } else {
          if (dnib == 0) bits = 6, many = 5;
          else if (dnib == 1) bits = 5, many = 6;
          else if (dnib == 2) bits = 4, many = 7;
        }
        // Code 2 with a dnib of 0, or code 3 with a dnib of 3, has no layout. Samples written so
        // far stay in out, and ok keeps the false that mseed_decode_record set.
        if (many == 0) return false;
        // The earliest difference lies in the highest bits: three of 10 bits are taken with shifts
        // of 20, 10 and 0.
        for (int i = many - 1; i >= 0; --i)
          diffs[k++] = signed_bits(word >> (bits * i), bits);
      }
      // The last word may carry more differences than the record has samples left; stopping at
      // count keeps the writes within out.
      for (int i = 0; i < k && n < count; ++i) {
        // The record's first difference is taken from the record before:
        // its first sample is the frames' own.
        acc = n == 0 ? static_cast<uint32_t>(x0) : acc + static_cast<uint32_t>(diffs[i]);
        last = static_cast<int32_t>(acc);
        out[n++] = static_cast<T>(last);
      }
    }
  }
  // Frames that run out before count samples leave ok false although the function returns true, so
  // the job's ok is what tells whether the record was decoded.
  job->ok = n == count;
  job->xn = xn;
  job->last = last;
  job->integrity_off = job->ok && job->check && count > 0 && job->last != xn;
  return true;
}

template <class T>
void decode_fixed(mseed_record_job* job, T* out) {
  const int64_t n = job->count;
  const unsigned char* p = job->data;
  const bool big = job->big;
  switch (job->encoding) {
    case DE_INT16:
      // The length is checked before anything is written, so a payload too short leaves out
      // untouched and ok false.
      if (n * 2 > job->bytes) return;
      for (int64_t i = 0; i < n; ++i) out[i] = static_cast<T>(static_cast<int16_t>(load16(p + 2 * i, big)));
      break;
    case DE_INT32:
      if (n * 4 > job->bytes) return;
      for (int64_t i = 0; i < n; ++i) out[i] = static_cast<T>(static_cast<int32_t>(load32(p + 4 * i, big)));
      break;
    default: return;
  }
  job->ok = true;
}

}  // namespace

// Walks the frames as decode_steim does but only counts. True does not mean that count samples are
// there: frames that end early pass too, and the decode then reports them through ok.
bool mseed_steim_valid(const unsigned char* data, int64_t bytes, int encoding, bool big,
                       int64_t count) {
  if (encoding != DE_STEIM2) return true;  // every Steim-1 code is decoded
  int64_t n = 0;
  for (int64_t f = 0; f < bytes / 64 && n < count; ++f) {
    const unsigned char* frame = data + 64 * f;
    const uint32_t control = load32(frame, big);
    for (int w = f == 0 ? 3 : 1; w < 16 && n < count; ++w) {
      const unsigned code = (control >> (30 - 2 * w)) & 3u;
      if (code == 0) continue;
      if (code == 1) {
        n += 4;
        continue;
      }
      const unsigned dnib = load32(frame + 4 * w, big) >> 30;
      if (code == 2 ? dnib == 0 : dnib == 3) return false;
      n += code == 2 ? (dnib == 1 ? 1 : dnib == 2 ? 2 : 3) : (dnib == 0 ? 5 : dnib == 1 ? 6 : 7);
    }
  }
  return true;
}

bool mseed_decoded_here(int encoding, char* type, int* size) {
  switch (encoding) {
    case DE_STEIM1:
    case DE_STEIM2:
    case DE_INT16:
    case DE_INT32: *type = 'i'; *size = 4; return true;
    case DE_FLOAT32: *type = 'f'; *size = 4; return true;
    case DE_FLOAT64: *type = 'd'; *size = 8; return true;
    default: return false;
  }
}

// The results are cleared first, so every early return below stands for failure and a job can be
// decoded again without stale values.
void mseed_decode_record(mseed_record_job* job) {
  job->ok = false;
  job->integrity_off = false;
  job->last = job->xn = 0;
  const int64_t n = job->count;
  const unsigned char* p = job->data;
  const bool big = job->big;
  switch (job->encoding) {
    case DE_STEIM1:
    case DE_STEIM2:
      if (job->as_double) decode_steim(job, static_cast<double*>(job->out));
      else decode_steim(job, static_cast<int32_t*>(job->out));
      return;
    case DE_INT16:
    case DE_INT32:
      if (job->as_double) decode_fixed(job, static_cast<double*>(job->out));
      else decode_fixed(job, static_cast<int32_t*>(job->out));
      return;
    case DE_FLOAT32: {
      if (n * 4 > job->bytes) return;
      for (int64_t i = 0; i < n; ++i) {
        const uint32_t bits = load32(p + 4 * i, big);
        float v;
        std::memcpy(&v, &bits, 4);
        if (job->as_double) static_cast<double*>(job->out)[i] = v;
        else static_cast<float*>(job->out)[i] = v;
      }
      break;
    }
    case DE_FLOAT64: {
      if (n * 8 > job->bytes) return;
      double* out = static_cast<double*>(job->out);
      for (int64_t i = 0; i < n; ++i) {
        // The two halves are loaded apart: the high one comes first in big-endian data and four
        // bytes later in little-endian data.
        const uint64_t hi = load32(p + 8 * i + (big ? 0 : 4), big);
        const uint64_t lo = load32(p + 8 * i + (big ? 4 : 0), big);
        const uint64_t bits = hi << 32 | lo;
        std::memcpy(out + i, &bits, 8);
      }
      break;
    }
    default: return;
  }
  job->ok = true;
}

namespace {

// A failed job does not end the run: the jobs after it are still decoded, and each job's own ok
// shows which ones failed.
void decode_run(mseed_record_job* jobs, size_t from, size_t to, bool* ok) {
  bool all = true;
  for (size_t i = from; i < to; ++i) {
    mseed_decode_record(&jobs[i]);
    all = all && jobs[i].ok;
  }
  *ok = all;
}

}  // namespace

bool mseed_decode_records(mseed_record_job* jobs, size_t n, int threads) {
  // Below this many samples a thread costs more than it saves.
  constexpr int64_t least_per_thread = int64_t{1} << 16;
  constexpr int most_threads = 16;
  int64_t total = 0;
  for (size_t i = 0; i < n; ++i) total += jobs[i].count;
  int parts = threads < 1 ? 1 : threads > most_threads ? most_threads : threads;
  // For example, 200000 samples with 8 threads asked for give 200000 / 65536 = 3 parts; fewer than
  // 131072 samples stay on the calling thread.
  if (total / least_per_thread < parts) parts = static_cast<int>(total / least_per_thread);
  if (parts < 2) {
    bool ok = true;
    decode_run(jobs, 0, n, &ok);
    return ok;
  }
  // Runs of jobs of about total / parts samples each: a thread writes
  // one stretch of a segment, so the pages it first touches are its own.
  size_t bounds[most_threads + 1];
  bounds[0] = 0;
  {
    size_t i = 0;
    int64_t seen = 0;
    // Jobs are never split, so a boundary falls after the job that reaches the goal. With 500 jobs
    // of 400 samples and 3 parts, the goals 66666 and 133332 give boundaries at jobs 167 and 334.
    // One very long job can pass several goals, which leaves empty runs that count as decoded.
    for (int p = 1; p < parts; ++p) {
      const int64_t goal = total / parts * p;
      while (i < n && seen < goal) seen += jobs[i++].count;
      bounds[p] = i;
    }
    // The last run goes to the end whatever the division rounded away.
    bounds[parts] = n;
  }
  // Each part writes its own element, so the flags need no lock; they are combined after the
  // parallel call.
  bool ok[most_threads];
  tremora_util::run_parts(parts, [&](int64_t p) {
    ok[p] = true;
    decode_run(jobs, bounds[p], bounds[p + 1], &ok[p]);
  });
  bool all = true;
  for (int p = 0; p < parts; ++p) all = all && ok[p];
  return all;
}

}  // namespace tremora
