#include "readers/mseed_write_samples.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/run_parts.h"

namespace tremora {

namespace {

constexpr int de_int16 = 1, de_int32 = 3, de_float32 = 4, de_float64 = 5, de_steim1 = 10,
              de_steim2 = 11;

// Samples per block: a block's flags are looked at once it is done, so a
// refusal stops the pass soon and the loop inside stays free of branches.
constexpr int64_t block = 4096;
// Below this many samples per thread, starting one costs more than it saves.
constexpr int64_t least_per_thread = int64_t{1} << 18;

// R's NA: a NaN whose low word is 1954.
bool is_r_na(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return std::isnan(v) && static_cast<uint32_t>(bits) == 1954u;
}

struct piece_flags {
  bool fails = false;  // a sample the encoding does not keep
  bool jumps = false;  // Steim: a step between neighbours beyond its bits
};

// Whole numbers within [-lim, lim) are those that adding and taking away
// 1.5 * 2^52 leaves as they are (exact below 2^51; NaN fails every
// comparison), and the low 32 bits of the sum are then the number in two's
// complement: the test and the conversion are one pass.
void whole_piece(const double* v, int64_t begin, int64_t end, double lim, bool steim, double step,
                 int32_t* out, std::atomic<bool>* stop, piece_flags* flags) {
  constexpr double round_shift = 0x1.8p52;
  for (int64_t start = begin; start < end; start += block) {
    if (stop->load(std::memory_order_relaxed)) return;
    const int64_t stop_at = start + block < end ? start + block : end;
    int fails = 0, jumps = 0;
    int64_t i = start;
#if defined(__SSE2__)
    {
      // Two samples at a time; the integers are the low words of the sums.
      const __m128d shift = _mm_set1_pd(round_shift), low = _mm_set1_pd(-lim),
                    high = _mm_set1_pd(lim), down = _mm_set1_pd(-step), up = _mm_set1_pd(step);
      __m128d kept = _mm_castsi128_pd(_mm_set1_epi32(-1)), far = _mm_setzero_pd();
      for (; i + 2 <= stop_at; i += 2) {
        const __m128d x = _mm_loadu_pd(v + i);
        const __m128d y = _mm_add_pd(x, shift);
        kept = _mm_and_pd(kept, _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(x, low), _mm_cmplt_pd(x, high)),
                                           _mm_cmpeq_pd(_mm_sub_pd(y, shift), x)));
        if (out)
          _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i),
                           _mm_shuffle_epi32(_mm_castpd_si128(y), _MM_SHUFFLE(3, 1, 2, 0)));
        if (steim) {
          // The steps into samples i and i + 1 (the trace's first sample has none).
          if (i > 0) {
            const __m128d d = _mm_sub_pd(x, _mm_loadu_pd(v + i - 1));
            far = _mm_or_pd(far, _mm_or_pd(_mm_cmplt_pd(d, down), _mm_cmpge_pd(d, up)));
          } else {
            const double d = v[1] - v[0];
            jumps |= d < -step || d >= step;
          }
        }
      }
      fails |= _mm_movemask_pd(kept) != 3;
      jumps |= _mm_movemask_pd(far) != 0;
    }
#endif
    for (; i < stop_at; ++i) {
      const double x = v[i];
      const double y = x + round_shift;
      fails |= !(x >= -lim && x < lim && y - round_shift == x);
      if (out) {
        uint64_t bits;
        std::memcpy(&bits, &y, sizeof bits);
        out[i] = static_cast<int32_t>(static_cast<uint32_t>(bits));
      }
      // The step into a piece's first sample is the piece's own (the
      // sample before it is read, never written, by this thread).
      if (steim && i > 0) {
        const double d = x - v[i - 1];
        jumps |= d < -step || d >= step;
      }
    }
    if (fails) {
      flags->fails = true;
      stop->store(true, std::memory_order_relaxed);
      return;
    }
    flags->jumps = flags->jumps || jumps != 0;
  }
}

void single_piece(const double* v, int64_t begin, int64_t end, float* out,
                  std::atomic<bool>* stop, piece_flags* flags) {
  for (int64_t start = begin; start < end; start += block) {
    if (stop->load(std::memory_order_relaxed)) return;
    const int64_t stop_at = start + block < end ? start + block : end;
    bool fails = false;
    for (int64_t i = start; i < stop_at; ++i) {
      const double x = v[i];
      const float f = static_cast<float>(x);
      if (out) out[i] = f;
      if (static_cast<double>(f) != x && !(std::isnan(x) && !is_r_na(x))) fails = true;
    }
    if (fails) {
      flags->fails = true;
      stop->store(true, std::memory_order_relaxed);
      return;
    }
  }
}

// The exact pass of a refusal, in order: the first reason any sample has
// (not whole before beyond before steps).
int integer_reason(const double* v, int64_t n, double lim, bool steim, double step) {
  bool beyond = false, steps = false;
  for (int64_t i = 0; i < n; ++i) {
    const double x = v[i];
    // NaN and the infinities fail the first test.
    if (!(std::isfinite(x) && x == std::trunc(x))) return mseed_samples_not_whole;
    beyond |= x < -lim || x >= lim;
    if (steim && i > 0) {
      const double d = x - v[i - 1];
      steps |= d < -step || d >= step;
    }
  }
  return beyond ? mseed_samples_beyond : steps ? mseed_samples_steps : mseed_samples_kept;
}

// Runs piece(begin, end, flags) over n samples cut into up to `threads`
// pieces; any piece's refusal is the whole's. A thread that cannot be had
// leaves its piece to the calling thread.
template <typename Piece>
piece_flags run_pieces(int64_t n, int threads, Piece piece) {
  int64_t count = n / least_per_thread;
  if (count > threads) count = threads;
  if (count < 1) count = 1;
  std::vector<piece_flags> flags;
  try {
    flags.resize(static_cast<size_t>(count));
  } catch (...) {
    count = 1;
  }
  if (count == 1) {
    piece_flags one;
    piece(0, n, &one);
    return one;
  }
  // Pieces cut on whole blocks, so that each thread writes whole cache lines.
  auto bound = [&](int64_t k) {
    const int64_t at = (n / count * k) / block * block;
    return k == count ? n : at;
  };
  tremora_util::run_parts(count, [&](int64_t k) {
    piece(bound(k), bound(k + 1), &flags[static_cast<size_t>(k)]);
  });
  piece_flags all;
  for (const piece_flags& f : flags) {
    all.fails = all.fails || f.fails;
    all.jumps = all.jumps || f.jumps;
  }
  return all;
}

}  // namespace

bool mseed_samples_all_single(const double* x, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    const double v = x[i];
    if (std::isnan(v)) {
      if (is_r_na(v)) return false;
    } else if (static_cast<double>(static_cast<float>(v)) != v) {
      return false;
    }
  }
  return true;
}

int mseed_samples_for_encoding(const double* x, int64_t n, int encoding, void* out, int threads,
                               bool* single) {
  if (single) *single = false;
  if (n < 0 || (n > 0 && !x)) return -1;
  if (encoding == de_float64) return mseed_samples_kept;
  std::atomic<bool> stop{false};
  if (encoding == de_float32) {
    float* o = static_cast<float*>(out);
    const piece_flags f = run_pieces(n, threads, [&](int64_t b, int64_t e, piece_flags* p) {
      single_piece(x, b, e, o, &stop, p);
    });
    return f.fails ? mseed_samples_not_single : mseed_samples_kept;
  }
  if (encoding != de_int16 && encoding != de_int32 && encoding != de_steim1 &&
      encoding != de_steim2)
    return -1;
  const double lim = encoding == de_int16 ? 32768.0 : 2147483648.0;
  const bool steim = encoding == de_steim1 || encoding == de_steim2;
  const double step = encoding == de_steim1 ? 2147483648.0 : 536870912.0;
  int32_t* o = static_cast<int32_t*>(out);
  const piece_flags f = run_pieces(n, threads, [&](int64_t b, int64_t e, piece_flags* p) {
    whole_piece(x, b, e, lim, steim, step, o, &stop, p);
  });
  int reason = f.fails ? integer_reason(x, n, lim, steim, step)
                       : f.jumps ? mseed_samples_steps : mseed_samples_kept;
  if (reason != mseed_samples_kept && single) *single = mseed_samples_all_single(x, n);
  return reason;
}

}  // namespace tremora
