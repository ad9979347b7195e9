// The cascade: the stored sections run over a series in place, forward and,
// on request, a second time backward.
//
// Every section is the direct-form-I recursion
//     y = ((b0*x + b1*x1) + b2*x2) - (a1*y1 + a2*y2)
// in double, with the feedback y1, y2 unrounded and the output rounded to
// float. Run one section after the other over the whole series, each output
// waits for the one before it (a multiply and two additions), so the
// processor mostly idles. Sections are independent given their input,
// though: section k+1 can filter a block of samples as soon as section k has
// finished that block. The pipelined form (cascade_pipeline.h) keeps a group
// of sections busy at once, each on its own block, and runs their recursions
// side by side in one loop body, one section per lane of a vector register:
// two per SSE2 register, four per AVX register where the processor has AVX.
//
// Why the result is the same to the last bit: every section still sees
// exactly the samples it sees in the plain order (the float outputs of the
// section before it, in the order of the pass), starts from rest, carries its
// own four delay values from block to block, and computes every output with
// the same double operations in the same grouping. Packed arithmetic rounds
// each lane exactly as scalar double arithmetic does, the float/double
// conversions are exact or round as the scalar ones do, and nothing is fused
// or reassociated (-ffp-contract=off; no FMA instructions are enabled).
#include <stddef.h>

#include "filter/cascade.h"
#include "filter/section_store.h"

#if defined(__GNUC__) && defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define TREMORA_PIPELINED_CASCADE 1
#endif

namespace {

// The plain form: one section over the whole pass. Sample j of the pass is
// first[step * j] (step 1 forward, -1 backward).
void run_section(float* first, ptrdiff_t step, int count, int k) {
  const double b0 = sos_num[3 * k - 2], b1 = sos_num[3 * k - 1], b2 = sos_num[3 * k];
  const double a1 = sos_den[3 * k - 1], a2 = sos_den[3 * k];
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  float* s = first;
  for (int j = 0; j < count; ++j, s += step) {
    const double x = *s;
    const double y = ((b0 * x + b1 * x1) + b2 * x2) - (a1 * y1 + a2 * y2);
    *s = static_cast<float>(y);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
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

#include "filter/cascade_pipeline.h"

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

#include "filter/cascade_pipeline.h"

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

cascade_path selected = cascade_path::avx;  // narrowed to what the processor has

}  // namespace

cascade_path cascade_select(cascade_path wanted) {
  selected = wanted;
  return cascade_path_in_use();
}

cascade_path cascade_path_in_use() {
  const cascade_path widest = widest_path();
  return static_cast<int>(selected) < static_cast<int>(widest) ? selected : widest;
}

extern "C" void apply(float* series, int count, int zero_phase) {
  const int n = sos_count;
  if (count <= 0 || n <= 0 || !series) return;
#if TREMORA_PIPELINED_CASCADE
  // One section has nothing to overlap with; short series do not fill the
  // pipeline.
  if (n > 1 && count >= cascade_blocking::kMinPipelined) {
    switch (cascade_path_in_use()) {
      case cascade_path::avx:
        avx::run_pass(series, count, n, false);
        if (zero_phase) avx::run_pass(series, count, n, true);
        return;
      case cascade_path::sse2:
        sse2::run_pass(series, count, n, false);
        if (zero_phase) sse2::run_pass(series, count, n, true);
        return;
      case cascade_path::plain:
        break;
    }
  }
#endif
  for (int k = 1; k <= n; ++k) run_section(series, 1, count, k);
  if (zero_phase)
    for (int k = 1; k <= n; ++k) run_section(series + (count - 1), -1, count, k);
}
