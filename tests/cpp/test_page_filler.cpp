// The page filler faults memory in beside its owner: whatever it does, the
// bytes of the ranges and around them must be what the owner wrote, while
// the owner writes them during the filling (built under ThreadSanitizer
// too, which reports any access of the filler to the owner's bytes).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "util/page_filler.h"

namespace {

using tremora_util::byte_range;
using tremora_util::page_filler;

struct filler_case {
  const char* name;
  size_t bytes;       // of each range
  int ranges;
  size_t offset;      // of each range from a page boundary of its block
  bool owner_writes;  // during the filling, from the start of each range
  bool written_before;  // the first half of each range, before the filling
  bool starts;        // a thread is worth it
};

const filler_case filler_cases[] = {
    {"one long range, written meanwhile", size_t{24} << 20, 1, 0, true, false, true},
    {"unaligned ranges, written meanwhile", size_t{3} << 20, 3, 1000, true, false, true},
    {"half written before, then left alone", size_t{8} << 20, 1, 8, false, true, true},
    {"too short for a thread", size_t{1} << 16, 2, 0, true, false, false},
};

TEST(PageFiller, KeepsEveryByteItsOwnerWrote) {
  for (const filler_case& c : filler_cases) {
    SCOPED_TRACE(c.name);
    const size_t guard = 4096, block = c.bytes + c.offset + 2 * guard;
    std::vector<unsigned char*> blocks;
    std::vector<byte_range> ranges;
    for (int r = 0; r < c.ranges; ++r) {
      // Fresh memory from the kernel, as R's long vectors are.
      unsigned char* b = static_cast<unsigned char*>(std::malloc(block));
      ASSERT_NE(b, nullptr);
      std::memset(b, 0xA5, guard + c.offset);                             // before the range
      std::memset(b + guard + c.offset + c.bytes, 0x5A, block - guard - c.offset - c.bytes);
      if (c.written_before)
        for (size_t i = 0; i < c.bytes / 2; ++i) b[guard + c.offset + i] = static_cast<unsigned char>(i * 3 + 1);
      blocks.push_back(b);
      ranges.push_back({b + guard + c.offset, c.bytes});
    }
    page_filler filler;
    filler.start(ranges.data(), c.ranges);
    EXPECT_EQ(filler.running(), c.starts);
    if (c.owner_writes)
      for (int r = 0; r < c.ranges; ++r) {
        unsigned char* p = static_cast<unsigned char*>(ranges[r].first);
        for (size_t i = 0; i < c.bytes; ++i) p[i] = static_cast<unsigned char>(i * 7 + r);
      }
    filler.stop();
    EXPECT_FALSE(filler.running());
    filler.stop();  // a second stop is nothing
    for (int r = 0; r < c.ranges; ++r) {
      const unsigned char* b = blocks[r];
      const unsigned char* p = static_cast<const unsigned char*>(ranges[r].first);
      size_t wrong = 0;
      for (size_t i = 0; i < guard + c.offset; ++i) wrong += b[i] != 0xA5;
      for (size_t i = guard + c.offset + c.bytes; i < block; ++i) wrong += b[i] != 0x5A;
      if (c.owner_writes)
        for (size_t i = 0; i < c.bytes; ++i) wrong += p[i] != static_cast<unsigned char>(i * 7 + r);
      if (c.written_before)
        for (size_t i = 0; i < c.bytes / 2; ++i) wrong += p[i] != static_cast<unsigned char>(i * 3 + 1);
      EXPECT_EQ(wrong, 0u) << "range " << r;
      std::free(blocks[r]);
    }
  }
}

TEST(PageFiller, StopsEarlyAndCanBeDestroyedRunning) {
  const size_t bytes = size_t{64} << 20;
  unsigned char* b = static_cast<unsigned char*>(std::malloc(bytes));
  ASSERT_NE(b, nullptr);
  const byte_range range{b, bytes};
  {
    page_filler filler;
    filler.start(&range, 1);
    filler.start(&range, 1);  // already running: nothing more starts
  }  // the destructor stops and joins
  {
    // Once done, it no longer counts as busy, though not yet joined.
    page_filler filler;
    const byte_range small{b, size_t{8} << 20};
    filler.start(&small, 1);
    EXPECT_TRUE(filler.running());
    for (int i = 0; i < 10000 && filler.busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(filler.busy());
    EXPECT_TRUE(filler.running());
    filler.stop();
    EXPECT_FALSE(filler.running());
  }
  page_filler idle;
  idle.start(nullptr, 1);
  idle.start(&range, 0);
  EXPECT_FALSE(idle.running());
  std::free(b);
}

}  // namespace
