// Blocking of the pipelined cascade (cascade.cpp); the unit tests probe the
// series lengths around these boundaries.
#ifndef TREMORA_FILTER_CASCADE_H
#define TREMORA_FILTER_CASCADE_H

namespace cascade_blocking {

// Samples per block. A group's rows, kBlock * 12 floats at most (12 KiB),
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

}  // namespace cascade_blocking

// The instruction set of the pipelined cascade, narrowest first.
enum class cascade_path { plain, sse2, avx };

// Selects `wanted`, or the widest below it that the processor has, and
// returns the path now in use; the results are the same on every path. By
// default the widest path runs. For the tests and the benchmarks.
cascade_path cascade_select(cascade_path wanted);
cascade_path cascade_path_in_use();

#endif
