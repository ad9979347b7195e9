// Blocking of the pipelined cascade (cascade.cpp); the unit tests probe the
// series lengths around these boundaries.
#ifndef TREMORA_FILTER_CASCADE_H
#define TREMORA_FILTER_CASCADE_H

namespace cascade_blocking {

// Samples per block. A group's rows, kBlock * 8 floats (8 KiB), stay in the
// first-level cache while its sections pass the blocks on to each other.
constexpr int kBlock = 256;
// Lane pairs of a group: eight sections at most.
constexpr int kMaxPairs = 4;
// A group gets at least kMinBlocksPerSection blocks per section, of at least
// kMinBlock samples; on shorter series the pipeline's filling and draining
// and the work per block cost more than they save.
constexpr int kMinBlock = 16;
constexpr int kMinBlocksPerSection = 4;
// Shortest series that is pipelined: enough blocks for a group of two.
constexpr int kMinPipelined = 2 * kMinBlocksPerSection * kMinBlock;

}  // namespace cascade_blocking

#endif
