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
// finished that block. The fast path keeps up to eight sections busy at once,
// each on its own block, and runs their recursions side by side in one loop
// body, two sections per SSE2 register.
//
// Why the result is the same to the last bit: every section still sees
// exactly the samples it sees in the plain order (the float outputs of the
// section before it, in the order of the pass), starts from rest, carries its
// own four delay values from block to block, and computes every output with
// the same double operations in the same grouping. Packed SSE2 arithmetic
// rounds each lane exactly as scalar double arithmetic does, float/double
// conversions are exact or round as the scalar ones do, and nothing is fused
// or reassociated (-ffp-contract=off; no FMA instructions).
#include <stddef.h>

#include "filter/cascade.h"
#include "filter/section_store.h"

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
#define TREMORA_PAIRED_CASCADE 1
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

#if TREMORA_PAIRED_CASCADE

using cascade_blocking::kBlock;
using cascade_blocking::kMaxPairs;
using cascade_blocking::kMinBlock;
using cascade_blocking::kMinBlocksPerSection;
using cascade_blocking::kMinPipelined;
constexpr int kMaxLanes = 2 * kMaxPairs;

// Two lanes of doubles; +, -, * act on each lane as the scalar operators do.
typedef __m128d pair;

inline pair load_pair(const double* p) { return _mm_load_pd(p); }
inline void store_pair(double* p, pair v) { _mm_store_pd(p, v); }
// Two adjacent floats, widened to double (exact).
inline pair widen(const float* p) {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
// Two doubles rounded to float, as a scalar static_cast<float> rounds them.
inline void narrow(float* p, pair v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
}

// Coefficients and delay values of the lanes of a group, lane by lane.
// An idle lane has all of them 0, sees 0 and so computes exact zeros.
struct lanes {
  alignas(16) double b0[kMaxLanes], b1[kMaxLanes], b2[kMaxLanes], a1[kMaxLanes], a2[kMaxLanes];
  alignas(16) double x1[kMaxLanes], x2[kMaxLanes], y1[kMaxLanes], y2[kMaxLanes];
};

// One row: sample i of every lane. The new x and y overwrite the oldest delay
// values, x2 and y2, which thereby become the newest; the caller swaps the
// roles for the next row instead of copying x2 = x1, x1 = x.
template <int P>
inline __attribute__((always_inline)) void step_row(float* row, const lanes& L, pair (&x1)[P],
                                                    pair (&x2)[P], pair (&y1)[P], pair (&y2)[P]) {
#pragma GCC unroll 4
  for (int v = 0; v < P; ++v) {
    const pair b0 = load_pair(L.b0 + 2 * v), b1 = load_pair(L.b1 + 2 * v), b2 = load_pair(L.b2 + 2 * v);
    const pair a1 = load_pair(L.a1 + 2 * v), a2 = load_pair(L.a2 + 2 * v);
    const pair x = widen(row + 2 * v);
    const pair y = ((b0 * x + b1 * x1[v]) + b2 * x2[v]) - (a1 * y1[v] + a2 * y2[v]);
    narrow(row + 2 * v, y);
    x2[v] = x;
    y2[v] = y;
  }
}

// The column through which blocks enter and leave a group: during a stage
// it hands the block that the last section is finishing back to the series
// and takes the next block in.
struct exchange {
  float* column;     // rows[0] of the column, rows are `width` floats apart
  int width;
  float* out;        // where row 0 of the finished block goes (nullptr: none)
  int out_rows;
  const float* in;   // row 0 of the next block (nullptr: none)
  int in_rows;       // rows past these are set to 0
  ptrdiff_t step;    // 1 forward, -1 backward

  // Every block is whole: rows from..to-1 in and out, both ways.
  bool whole(int block) const { return out && in && out_rows == block && in_rows == block; }
  void rows(int from, int to) const {
    for (int r = from; r < to; ++r) {
      float* c = column + r * width;
      if (r < out_rows) out[step * r] = *c;
      *c = r < in_rows ? in[step * r] : 0.0f;
    }
  }
};

// Rows from..to-1 of a group of P lane pairs (rows are 2P floats wide). With
// Exchange, each row of the exchange column goes out and the next block's
// row comes in as soon as the last section has filtered it: done inside the
// filter loop, these loads and stores run beside the arithmetic.
template <int P, bool Exchange>
void run_rows(float* rows, int from, int to, lanes& L, const exchange& ex) {
  constexpr int width = 2 * P;
  pair xa[P], xb[P], ya[P], yb[P];
  for (int v = 0; v < P; ++v) {
    xa[v] = load_pair(L.x1 + 2 * v);
    xb[v] = load_pair(L.x2 + 2 * v);
    ya[v] = load_pair(L.y1 + 2 * v);
    yb[v] = load_pair(L.y2 + 2 * v);
  }
  const ptrdiff_t step = ex.step;
  float* c = ex.column + from * width;
  float* out = Exchange ? ex.out + step * from : nullptr;
  const float* in = Exchange ? ex.in + step * from : nullptr;
  auto pass_on = [&]() __attribute__((always_inline)) {
    if (Exchange) {
      *out = *c;
      *c = *in;
      c += width;
      out += step;
      in += step;
    }
  };
  int i = from;
  for (; i + 1 < to; i += 2) {
    step_row<P>(rows + i * width, L, xa, xb, ya, yb);
    pass_on();
    step_row<P>(rows + (i + 1) * width, L, xb, xa, yb, ya);
    pass_on();
  }
  if (i < to) {
    step_row<P>(rows + i * width, L, xa, xb, ya, yb);
    pass_on();
    for (int v = 0; v < P; ++v) {
      const pair x = xb[v], y = yb[v];
      xb[v] = xa[v];
      xa[v] = x;
      yb[v] = ya[v];
      ya[v] = y;
    }
  }
  for (int v = 0; v < P; ++v) {
    store_pair(L.x1 + 2 * v, xa[v]);
    store_pair(L.x2 + 2 * v, xb[v]);
    store_pair(L.y1 + 2 * v, ya[v]);
    store_pair(L.y2 + 2 * v, yb[v]);
  }
}

// Sections first_k .. first_k+m-1 (m is 2P or 2P-1) over one pass, pipelined
// over blocks. At stage s, section g of the group filters block s-g, in
// place, in column (s-g) mod m of the rows: column c always holds the block b
// with b mod m == c, which enters before stage b and leaves during stage
// b+m-1, having passed the sections in ascending order. A section works only
// on blocks that the section before it has finished, and on its own blocks in
// ascending order, so it sees exactly its input of the plain form. While the
// pipeline fills and drains, the lanes without a block are idle. The last
// block may be short: its rows past the end of the series start as zeros, and
// what the sections make of them is never copied back; it comes after every
// real sample, so no real output depends on it.
template <int P>
void run_group(float* first, ptrdiff_t step, int count, int first_k, int m, int block) {
  constexpr int width = 2 * P;
  alignas(16) float rows[kBlock * width];
  double state[kMaxLanes][4];  // x1, x2, y1, y2 of each section of the group
  lanes L;

  const int blocks = (count + block - 1) / block;
  const int last = count - (blocks - 1) * block;  // length of the last block
  auto length = [&](int b) { return b == blocks - 1 ? last : block; };
  auto start = [&](int b) { return first + step * static_cast<ptrdiff_t>(b) * block; };
  auto set_idle = [&](int p) {
    L.b0[p] = L.b1[p] = L.b2[p] = L.a1[p] = L.a2[p] = 0.0;
    L.x1[p] = L.x2[p] = L.y1[p] = L.y2[p] = 0.0;
  };

  for (int i = 0; i < block * width; ++i) rows[i] = 0.0f;
  for (int p = 0; p < width; ++p) set_idle(p);
  const exchange first_in{rows, width, nullptr, 0, start(0), length(0), step};
  first_in.rows(0, block);

  const int stages = blocks + m - 1;
  for (int s = 0; s < stages; ++s) {
    for (int p = 0, g = s % m; p < m; ++p, g = g == 0 ? m - 1 : g - 1) {
      const int b = s - g;  // column p: section g on block b
      if (b < 0 || b >= blocks) {
        set_idle(p);
        continue;
      }
      const int k = first_k + g;
      if (b == 0) state[g][0] = state[g][1] = state[g][2] = state[g][3] = 0.0;
      L.b0[p] = sos_num[3 * k - 2];
      L.b1[p] = sos_num[3 * k - 1];
      L.b2[p] = sos_num[3 * k];
      L.a1[p] = sos_den[3 * k - 1];
      L.a2[p] = sos_den[3 * k];
      L.x1[p] = state[g][0];
      L.x2[p] = state[g][1];
      L.y1[p] = state[g][2];
      L.y2[p] = state[g][3];
    }

    const int leaving = s + 1 - m, entering = s + 1;
    const exchange ex{rows + entering % m, width,
                      leaving >= 0 ? start(leaving) : nullptr, leaving >= 0 ? length(leaving) : 0,
                      entering < blocks ? start(entering) : nullptr,
                      entering < blocks ? length(entering) : 0, step};
    if (ex.whole(block)) {
      run_rows<P, true>(rows, 0, block, L, ex);
    } else {
      run_rows<P, false>(rows, 0, block, L, ex);
      ex.rows(0, block);
    }

    for (int p = 0, g = s % m; p < m; ++p, g = g == 0 ? m - 1 : g - 1) {
      state[g][0] = L.x1[p];
      state[g][1] = L.x2[p];
      state[g][2] = L.y1[p];
      state[g][3] = L.y2[p];
    }
  }
}

void run_group_of(int pairs, float* first, ptrdiff_t step, int count, int first_k, int m, int block) {
  switch (pairs) {
    case 1: run_group<1>(first, step, count, first_k, m, block); break;
    case 2: run_group<2>(first, step, count, first_k, m, block); break;
    case 3: run_group<3>(first, step, count, first_k, m, block); break;
    default: run_group<4>(first, step, count, first_k, m, block); break;
  }
}

// One pass of sections 1..n, pipelined in groups. Groups have up to eight
// sections, as even as possible and made of whole lane pairs (10 sections
// run as 6 + 4, not 8 + 2), and fewer on short series, so that each section
// gets enough blocks of a useful length.
void run_pass_pipelined(float* series, int count, int n, bool backward) {
  int max_pairs = count / kMinPipelined;
  if (max_pairs > kMaxPairs) max_pairs = kMaxPairs;
  float* first = backward ? series + (count - 1) : series;
  const ptrdiff_t step = backward ? -1 : 1;
  const int pairs = (n + 1) / 2;
  const int groups = (pairs + max_pairs - 1) / max_pairs;
  for (int q = 0, k = 1; q < groups; ++q) {
    const int group_pairs = pairs / groups + (q < pairs % groups ? 1 : 0);
    const int m = 2 * group_pairs <= n - k + 1 ? 2 * group_pairs : n - k + 1;
    int block = count / (kMinBlocksPerSection * m);
    if (block > kBlock) block = kBlock;
    run_group_of(group_pairs, first, step, count, k, m, block);
    k += m;
  }
}

#endif  // TREMORA_PAIRED_CASCADE

}  // namespace

extern "C" void apply(float* series, int count, int zero_phase) {
  const int n = sos_count;
  if (count <= 0 || n <= 0 || !series) return;
#if TREMORA_PAIRED_CASCADE
  // One section has nothing to overlap with; short series do not fill the
  // pipeline.
  if (n > 1 && count >= kMinPipelined) {
    run_pass_pipelined(series, count, n, false);
    if (zero_phase) run_pass_pipelined(series, count, n, true);
    return;
  }
#endif
  for (int k = 1; k <= n; ++k) run_section(series, 1, count, k);
  if (zero_phase)
    for (int k = 1; k <= n; ++k) run_section(series + (count - 1), -1, count, k);
}
