// The pipelined cascade, written once for any vector of doubles. cascade.cpp
// includes this file once per instruction set, inside a namespace that
// provides:
//   vec                    kLanes doubles; + - * act lane by lane as the
//                          scalar operators do
//   kLanes, kMaxVectors    doubles per vec; vecs per group
//   load(p), store(p, v)   kLanes doubles, p aligned to sizeof(vec)
//   widen(p)               kLanes adjacent floats widened to double (exact)
//   narrow(p, v)           kLanes doubles rounded to float and stored, as a
//                          scalar static_cast<float> rounds them
// No include guard: it is meant to be included more than once.
//
// A group runs up to kLanes * kMaxVectors sections side by side, each in its
// own lane: the recursion of every lane is the plain one, and a vector
// operation is kLanes scalar operations at once.

constexpr int kMaxLanes = kLanes * kMaxVectors;

// Coefficients and delay values of the lanes of a group, lane by lane.
// An idle lane has all of them 0, sees 0 and so computes exact zeros.
struct lanes {
  alignas(sizeof(vec)) double b0[kMaxLanes], b1[kMaxLanes], b2[kMaxLanes], a1[kMaxLanes], a2[kMaxLanes];
  alignas(sizeof(vec)) double x1[kMaxLanes], x2[kMaxLanes], y1[kMaxLanes], y2[kMaxLanes];
};

// One row: sample i of every lane. The new x and y overwrite the oldest delay
// values, x2 and y2, which thereby become the newest; the caller swaps the
// roles for the next row instead of copying x2 = x1, x1 = x.
template <int P>
inline __attribute__((always_inline)) void step_row(float* row, const lanes& L, vec (&x1)[P], vec (&x2)[P],
                                                    vec (&y1)[P], vec (&y2)[P]) {
#pragma GCC unroll 4
  for (int v = 0; v < P; ++v) {
    const int o = kLanes * v;
    const vec b0 = load(L.b0 + o), b1 = load(L.b1 + o), b2 = load(L.b2 + o);
    const vec a1 = load(L.a1 + o), a2 = load(L.a2 + o);
    const vec x = widen(row + o);
    const vec y = ((b0 * x + b1 * x1[v]) + b2 * x2[v]) - (a1 * y1[v] + a2 * y2[v]);
    narrow(row + o, y);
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

  // Both blocks are whole.
  bool whole(int block) const { return out && in && out_rows == block && in_rows == block; }
  // Rows 0..count-1, after the filtering.
  void rows(int count) const {
    for (int r = 0; r < count; ++r) {
      float* c = column + r * width;
      if (r < out_rows) out[step * r] = *c;
      *c = r < in_rows ? in[step * r] : 0.0f;
    }
  }
};

// The first `count` rows of a group of P vectors (rows are kLanes * P floats
// wide). With Exchange, each row of the exchange column goes out and the next
// block's row comes in as soon as the last section has filtered it: done
// inside the filter loop, these loads and stores run beside the arithmetic.
// Kept out of line, so that the filter loop gets the registers to itself.
template <int P, bool Exchange>
__attribute__((noinline)) void run_rows(float* rows, int count, lanes& L, const exchange& ex) {
  constexpr int width = kLanes * P;
  vec xa[P], xb[P], ya[P], yb[P];
  for (int v = 0; v < P; ++v) {
    xa[v] = load(L.x1 + kLanes * v);
    xb[v] = load(L.x2 + kLanes * v);
    ya[v] = load(L.y1 + kLanes * v);
    yb[v] = load(L.y2 + kLanes * v);
  }
  const ptrdiff_t step = ex.step;
  float* c = ex.column;
  float* out = ex.out;
  const float* in = ex.in;
  auto pass_on = [&]() __attribute__((always_inline)) {
    if (Exchange) {
      *out = *c;
      *c = *in;
      c += width, out += step, in += step;
    }
  };
  int i = 0;
  for (; i + 1 < count; i += 2) {
    step_row<P>(rows + i * width, L, xa, xb, ya, yb);
    pass_on();
    step_row<P>(rows + (i + 1) * width, L, xb, xa, yb, ya);
    pass_on();
  }
  if (i < count) {
    step_row<P>(rows + i * width, L, xa, xb, ya, yb);
    pass_on();
    for (int v = 0; v < P; ++v) {
      const vec x = xb[v], y = yb[v];
      xb[v] = xa[v];
      xa[v] = x;
      yb[v] = ya[v];
      ya[v] = y;
    }
  }
  for (int v = 0; v < P; ++v) {
    store(L.x1 + kLanes * v, xa[v]);
    store(L.x2 + kLanes * v, xb[v]);
    store(L.y1 + kLanes * v, ya[v]);
    store(L.y2 + kLanes * v, yb[v]);
  }
}

// Sections first_k .. first_k+m-1 (m at most kLanes * P) over one pass,
// pipelined over blocks. At stage s, section g of the group filters block
// s-g, in place, in column (s-g) mod m of the rows: column c always holds the
// block b with b mod m == c, which enters before stage b and leaves during
// stage b+m-1, having passed the sections in ascending order. A section works
// only on blocks that the section before it has finished, and on its own
// blocks in ascending order, so it sees exactly its input of the plain form.
// While the pipeline fills and drains, the lanes without a block are idle.
// The last block may be short: its rows past the end of the series start as
// zeros, and what the sections make of them is never copied back; it comes
// after every real sample, so no real output depends on it.
template <int P>
void run_group(float* first, ptrdiff_t step, int count, int first_k, int m, int block) {
  constexpr int width = kLanes * P;
  alignas(sizeof(vec)) float rows[cascade_blocking::kBlock * width];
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
  for (int p = 0; p < kMaxLanes; ++p) set_idle(p);
  const exchange first_in{rows, width, nullptr, 0, start(0), length(0), step};
  first_in.rows(block);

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
      run_rows<P, true>(rows, block, L, ex);
    } else {
      run_rows<P, false>(rows, block, L, ex);
      ex.rows(block);
    }

    for (int p = 0, g = s % m; p < m; ++p, g = g == 0 ? m - 1 : g - 1) {
      state[g][0] = L.x1[p];
      state[g][1] = L.x2[p];
      state[g][2] = L.y1[p];
      state[g][3] = L.y2[p];
    }
  }
}

template <int P>
void run_group_of(int vectors, float* first, ptrdiff_t step, int count, int first_k, int m, int block) {
  if (vectors == P)
    run_group<P>(first, step, count, first_k, m, block);
  else if constexpr (P > 1)
    run_group_of<P - 1>(vectors, first, step, count, first_k, m, block);
}

// One pass of sections 1..n, pipelined in groups: as even as possible, made
// of whole vectors (with pairs, 10 sections run as 6 + 4, not 8 + 2), and
// smaller on short series, so that each section gets
// kMinBlocksPerSection blocks of a useful length. count is at least
// kMinPipelined. A lone section left over takes the plain form.
void run_pass(float* series, int count, int n, bool backward) {
  using namespace cascade_blocking;
  int max_vectors = count / (kLanes * kMinBlocksPerSection * kMinBlock);
  if (max_vectors > kMaxVectors) max_vectors = kMaxVectors;
  if (max_vectors < 1) max_vectors = 1;
  float* first = backward ? series + (count - 1) : series;
  const ptrdiff_t step = backward ? -1 : 1;
  const int vectors = (n + kLanes - 1) / kLanes;
  const int groups = (vectors + max_vectors - 1) / max_vectors;
  for (int q = 0, k = 1; q < groups; ++q) {
    const int group_vectors = vectors / groups + (q < vectors % groups ? 1 : 0);
    const int m = kLanes * group_vectors <= n - k + 1 ? kLanes * group_vectors : n - k + 1;
    int block = count / (kMinBlocksPerSection * m);
    if (block > kBlock) block = kBlock;
    if (m == 1)
      run_section(first, step, count, k);
    else
      run_group_of<kMaxVectors>(group_vectors, first, step, count, k, m, block);
    k += m;
  }
}
