// The cascade: a caller's sections run over a series in place, forward and,
// on request, a second time backward.
//
// Every section is the direct-form-I recursion
//     y = ((b0*x + b1*x1) + b2*x2) - (a1*y1 + a2*y2)
// in double, with the feedback y1, y2 unrounded and the output rounded to
// float. Run one section after the other over the whole series, each output
// waits for the one before it (a multiply and two additions), so the
// processor mostly idles. Sections are independent given their input,
// though: section k+1 can filter a block of samples as soon as section k has
// finished that block. The pipelined form (cascade_pipeline.inc) keeps a
// group of sections busy at once, each on its own block, and runs their
// recursions side by side in one loop body, one section per lane of a vector
// register: two per SSE2 register, four per AVX register where the
// processor has AVX.
//
// Why the result is the same to the last bit: every section still sees
// exactly the samples it sees in the plain order (the float outputs of the
// section before it, in the order of the pass), starts from rest, carries its
// own four delay values from block to block, and computes every output with
// the same double operations in the same grouping. Packed arithmetic rounds
// each lane exactly as scalar double arithmetic does, the float/double
// conversions are exact or round as the scalar ones do, and nothing is fused
// or reassociated (-ffp-contract=off; no FMA instructions are enabled).
//
// Nothing here reads or writes a global filter: any number of threads may
// filter at once. The path selection is an atomic read.
#include <stddef.h>

#include <algorithm>
#include <atomic>

#include "filter/cascade.h"
#include "filter/section_store.h"

#if defined(__GNUC__) && defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define TREMORA_PIPELINED_CASCADE 1
#endif

namespace {

// The plain form: section k (from 0) over the whole pass. Sample j of the
// pass is first[step * j] (step 1 forward, -1 backward). S is the sample
// type; the arithmetic is double for both.
template <typename S>
void plain_section(const S* num, const S* den, int k, S* first, ptrdiff_t step, int count,
                   cascade_progress* progress) {
  const double b0 = num[3 * k], b1 = num[3 * k + 1], b2 = num[3 * k + 2];
  const double a1 = den[3 * k + 1], a2 = den[3 * k + 2];
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  S* s = first;
  // Pieces of kCheckEvery samples when an interrupt check is to be called.
  const int piece = progress ? static_cast<int>(cascade_blocking::kCheckEvery) : count;
  for (int done = 0; done < count;) {
    const int stop = count - done > piece ? done + piece : count;
    for (int j = done; j < stop; ++j, s += step) {
      const double x = *s;
      const double y = ((b0 * x + b1 * x1) + b2 * x2) - (a1 * y1 + a2 * y2);
      *s = static_cast<S>(y);
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
    }
    if (progress && progress->tick(static_cast<long long>(stop - done))) return;
    done = stop;
  }
}

void plain_float_section(const float* num, const float* den, int k, float* first, ptrdiff_t step,
                         int count, cascade_progress* progress) {
  plain_section<float>(num, den, k, first, step, count, progress);
}

template <typename S>
void plain_pass(const S* num, const S* den, int n, S* series, int count, bool backward,
                cascade_progress* progress) {
  S* first = backward ? series + (count - 1) : series;
  const ptrdiff_t step = backward ? -1 : 1;
  for (int k = 0; k < n; ++k) {
    if (progress && progress->stopped) return;
    plain_section<S>(num, den, k, first, step, count, progress);
  }
}

#if TREMORA_PIPELINED_CASCADE

namespace sse2 {

typedef __m128d vec;
constexpr int kLanes = 2;
constexpr int kMaxVectors = 4;  // eight sections; more do not fit the registers

inline vec load(const double* p) { return _mm_load_pd(p); }
inline void store(double* p, vec v) { _mm_store_pd(p, v); }
inline vec widen(const float* p) {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
inline void narrow(float* p, vec v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
}

#include "filter/cascade_pipeline.inc"

}  // namespace sse2

// The same code once more with AVX enabled for these functions only; they
// run only where the processor has AVX (the build assumes no more than SSE2).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx")
#endif

namespace avx {

typedef __m256d vec;
constexpr int kLanes = 4;
constexpr int kMaxVectors = 3;  // twelve sections

inline vec load(const double* p) { return _mm256_load_pd(p); }
inline void store(double* p, vec v) { _mm256_store_pd(p, v); }
inline vec widen(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
inline void narrow(float* p, vec v) { _mm_storeu_ps(p, _mm256_cvtpd_ps(v)); }

#include "filter/cascade_pipeline.inc"

}  // namespace avx

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

cascade_path widest_path() {
  static const cascade_path widest = __builtin_cpu_supports("avx") ? cascade_path::avx : cascade_path::sse2;
  return widest;
}

#else

cascade_path widest_path() { return cascade_path::plain; }

#endif  // TREMORA_PIPELINED_CASCADE

std::atomic<int> selected{static_cast<int>(cascade_path::best)};

cascade_path narrowed(cascade_path wanted) {
  const cascade_path widest = widest_path();
  return static_cast<int>(wanted) < static_cast<int>(widest) ? wanted : widest;
}

// One pass of the single-series cascade on the path for n sections.
void float_pass(const float* num, const float* den, int n, float* series, int count,
                bool backward, cascade_progress* progress) {
#if TREMORA_PIPELINED_CASCADE
  // One section has nothing to overlap with; short series do not fill the
  // pipeline.
  if (n > 1 && count >= cascade_blocking::kMinPipelined) {
    switch (cascade_path_for(n)) {
      case cascade_path::avx512:
      case cascade_path::best:
      case cascade_path::avx:
        avx::run_pass(num, den, n, series, count, backward, plain_float_section, progress);
        return;
      case cascade_path::sse2:
        sse2::run_pass(num, den, n, series, count, backward, plain_float_section, progress);
        return;
      case cascade_path::plain:
        break;
    }
  }
#endif
  plain_pass<float>(num, den, n, series, count, backward, progress);
}

int float_cascade(const tremora_sos* sos, float* series, int count, int zero_phase,
                  cascade_progress* progress) {
  if (!sos || !series || count <= 0) return TREMORA_OK;
  const int n = std::min(sos->count, TREMORA_SOS_CAPACITY);
  if (n <= 0) return TREMORA_OK;
  float_pass(sos->num, sos->den, n, series, count, false, progress);
  if (zero_phase) float_pass(sos->num, sos->den, n, series, count, true, progress);
  return progress && progress->stopped ? TREMORA_ERR_INTERRUPTED : TREMORA_OK;
}

int double_cascade(const tremora_sos_double* sos, double* series, int count, int zero_phase,
                   cascade_progress* progress) {
  if (!sos || !series || count <= 0) return TREMORA_OK;
  const int n = std::min(sos->count, TREMORA_SOS_CAPACITY);
  if (n <= 0) return TREMORA_OK;
  plain_pass<double>(sos->num, sos->den, n, series, count, false, progress);
  if (zero_phase) plain_pass<double>(sos->num, sos->den, n, series, count, true, progress);
  return progress && progress->stopped ? TREMORA_ERR_INTERRUPTED : TREMORA_OK;
}

std::atomic<int> package_threads{1};

}  // namespace

cascade_path cascade_select(cascade_path wanted) {
  selected.store(static_cast<int>(wanted));
  return cascade_path_in_use();
}

cascade_path cascade_path_in_use() {
  const cascade_path s = static_cast<cascade_path>(selected.load());
  return s == cascade_path::best ? widest_path() : narrowed(s);
}

cascade_path cascade_path_for(int sections) {
  const cascade_path s = static_cast<cascade_path>(selected.load());
  if (s != cascade_path::best) return narrowed(s);
  // As measured: two sections run faster in pairs than in fours.
  if (sections <= 2) return narrowed(cascade_path::sse2);
  return narrowed(cascade_path::avx);
}

const char* cascade_path_name(cascade_path path) {
  switch (path) {
    case cascade_path::plain: return "plain";
    case cascade_path::sse2: return "sse2";
    case cascade_path::avx: return "avx";
    case cascade_path::avx512: return "avx512";
    case cascade_path::best: return "best";
  }
  return "?";
}

extern "C" void tremora_apply_sos(const tremora_sos* sos, float* series, int count,
                                  int zero_phase) {
  float_cascade(sos, series, count, zero_phase, nullptr);
}

extern "C" int tremora_apply_sos_checked(const tremora_sos* sos, float* series, int count,
                                         int zero_phase, tremora_interrupt_check check,
                                         void* context) {
  cascade_progress progress{check, context, 0, false};
  return float_cascade(sos, series, count, zero_phase, &progress);
}

extern "C" void tremora_apply_sos_double(const tremora_sos_double* sos, double* series,
                                         int count, int zero_phase) {
  double_cascade(sos, series, count, zero_phase, nullptr);
}

extern "C" int tremora_apply_sos_double_checked(const tremora_sos_double* sos, double* series,
                                                int count, int zero_phase,
                                                tremora_interrupt_check check, void* context) {
  cascade_progress progress{check, context, 0, false};
  return double_cascade(sos, series, count, zero_phase, &progress);
}

extern "C" int tremora_apply_sos_many(const tremora_sos* sos, float* const* series,
                                      const int* counts, int n_series, int zero_phase,
                                      int threads) {
  if (!sos || n_series < 0 || (n_series > 0 && (!series || !counts))) return TREMORA_ERR_ARGUMENT;
  if (threads < 0) return TREMORA_ERR_ARGUMENT;
  for (int i = 0; i < n_series; ++i)
    if (counts[i] < 0 || (counts[i] > 0 && !series[i])) return TREMORA_ERR_ARGUMENT;
  for (int i = 0; i < n_series; ++i) tremora_apply_sos(sos, series[i], counts[i], zero_phase);
  return TREMORA_OK;
}

extern "C" int tremora_set_threads(int threads) {
  if (threads < 1) return TREMORA_ERR_ARGUMENT;
  package_threads.store(threads);
  return TREMORA_OK;
}

extern "C" int tremora_get_threads(void) { return package_threads.load(); }

extern "C" void apply(float* series, int count, int zero_phase) {
  tremora_apply_sos(&sos_store, series, count, zero_phase);
}
