// Timing entry points for tools/bench_compare.py, loaded with ctypes. The
// timing loop runs here, so neither the Python call nor the copying of the
// input counts; the script interleaves these calls with its scipy timings.
#include <chrono>
#include <cstring>
#include <vector>

#include "filter/cascade.h"
#include "straightforward.h"
#include "tremora.h"

extern "C" {

// Loads the sections into the library's store (layout of set_sections).
__attribute__((visibility("default"))) int timing_set_sections(const float* num, const float* den, int count) {
  return set_sections(num, den, count);
}

// Selects the instruction set of apply (0 plain, 1 SSE2, 2 AVX, or the
// widest below that the processor has) and returns the one in use.
__attribute__((visibility("default"))) int timing_select_path(int path) {
  return static_cast<int>(cascade_select(static_cast<cascade_path>(path)));
}

// Filters a copy of input `calls` times, with apply (form 0) or the
// straightforward cascade (form 1), and returns the fastest call in
// nanoseconds. work holds the last output.
__attribute__((visibility("default"))) double timing_run(int form, const float* input, float* work, int count,
                                                         int zero_phase, int calls) {
  std::vector<float> num(3 * TREMORA_SOS_CAPACITY + 1), den(3 * TREMORA_SOS_CAPACITY + 1);
  const int sections = get_sections(num.data() + 1, den.data() + 1, TREMORA_SOS_CAPACITY);
  double best = -1;
  for (int c = 0; c < calls; ++c) {
    std::memcpy(work, input, sizeof(float) * static_cast<size_t>(count));
    const auto t0 = std::chrono::steady_clock::now();
    if (form == 0)
      apply(work, count, zero_phase);
    else
      straightforward_apply(num.data(), den.data(), sections, work, count, zero_phase);
    const auto t1 = std::chrono::steady_clock::now();
    const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
    if (best < 0 || ns < best) best = ns;
  }
  return best;
}

}  // extern "C"
