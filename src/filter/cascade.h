// Blocking and instruction sets of the cascade (cascade.cpp); the unit tests
// probe the series lengths around these boundaries and force each path.
#ifndef TREMORA_FILTER_CASCADE_H
#define TREMORA_FILTER_CASCADE_H

#include <stddef.h>

#include "tremora.h"

namespace cascade_blocking {

// Samples per block. A group's rows, kBlock * 16 floats at most (16 KiB),
// stay in the first-level cache while its sections pass the blocks on.
constexpr int kBlock = 256;
// A group gets at least kMinBlocksPerSection blocks per section, of at least
// kMinBlock samples; on shorter series the pipeline's filling and draining
// and the work per block cost more than they save.
constexpr int kMinBlock = 24;
constexpr int kMinBlocksPerSection = 4;
// Shortest series that is pipelined: enough blocks for a group of two
// sections.
constexpr int kMinPipelined = 2 * kMinBlocksPerSection * kMinBlock;
// Samples times sections between two calls of an interrupt check.
constexpr long long kCheckEvery = 1 << 20;

}  // namespace cascade_blocking

// The instruction set of the single-series cascade, narrowest first; best
// picks among those the processor has by the number of sections.
enum class cascade_path { plain, sse2, avx, avx512, best };

// Selects `wanted`, or the widest below it that the processor has, and
// returns the path now in use (for best: the widest); the results are the
// same on every path. By default best runs. For the tests and the benchmarks.
cascade_path cascade_select(cascade_path wanted);
cascade_path cascade_path_in_use();
// The path that a cascade of `sections` sections takes now.
cascade_path cascade_path_for(int sections);
const char* cascade_path_name(cascade_path path);

// The interrupt check of a checked filtering, called between pieces of work.
struct cascade_progress {
  tremora_interrupt_check check;
  void* context;
  long long since;  // work since the last call
  bool stopped;

  // Counts `work` samples times sections; true once the check asked to stop.
  bool tick(long long work) {
    if (stopped) return true;
    since += work;
    if (since >= cascade_blocking::kCheckEvery) {
      since = 0;
      if (check && check(context)) stopped = true;
    }
    return stopped;
  }
};

#endif
