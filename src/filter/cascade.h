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
// Samples between two flushes of the feedback in the plain recursion.
constexpr int kFlushEvery = kBlock;

}  // namespace cascade_blocking

// Feedback below 2^-996 is set to 0 between blocks. A decaying tail (an
// impulse, a series ending in zeros) otherwise runs for tens of thousands of
// samples on subnormal doubles, many times slower, and may never reach 0.
// Such feedback cannot change the value of any float output: each term it
// adds is below 2^-995, under half a unit in the last place of every sum
// that rounds to a float other than 0, so only the sign of an output 0 can
// differ from the plain recursion (+0 for -0). Above 2^-996 a product with
// a coefficient of 2^-26 or more is still normal. Done explicitly: a
// processor mode would also flush the float subnormal outputs.
constexpr double kFlushBelow = 0x1p-996;
inline double flushed(double v) { return v < kFlushBelow && v > -kFlushBelow ? 0.0 : v; }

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

// The instruction set of tremora_apply_sos_many's lanes (one series per
// lane), narrowest first; none: every series alone. best: the widest.
enum class lanes_path { none, sse2, avx2, avx512, best };

// As cascade_select, for the lanes.
lanes_path lanes_select(lanes_path wanted);
lanes_path lanes_path_in_use();
const char* lanes_path_name(lanes_path path);
// Series side by side on a path.
int lanes_width(lanes_path path);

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
