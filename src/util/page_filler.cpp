#include "util/page_filler.h"

#include <stdint.h>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tremora_util {

namespace {

#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels answer EINVAL
#endif

// Pages per request: small enough that the owner, working from the start
// of the range, rarely waits on a page that the filler holds.
constexpr size_t piece_bytes = size_t{1} << 20;

}  // namespace

void page_filler::start(const byte_range* ranges, int count) {
#if defined(__linux__)
  if (worker_.joinable() || !ranges || count <= 0) return;
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += ranges[i].bytes;
  if (total < least_bytes) return;
  stopping_.store(false);
  finished_.store(false);
  try {
    worker_ = std::thread(&page_filler::run, this, ranges, count);
  } catch (...) {
    // no thread to be had: the pages fault in as they are written
  }
#else
  (void)ranges, (void)count;
#endif
}

void page_filler::stop() {
  if (!worker_.joinable()) return;
  stopping_.store(true);
  worker_.join();
}

void page_filler::run(const byte_range* ranges, int count) {
  fill(ranges, count);
  finished_.store(true);
}

void page_filler::fill(const byte_range* ranges, int count) {
#if defined(__linux__)
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return;
  const uintptr_t page = static_cast<uintptr_t>(page_size);
  for (int i = 0; i < count && !stopping_.load(std::memory_order_relaxed); ++i) {
    // Whole pages inside the range only: the pages at its ends may hold
    // someone else's data, which a write fault would not change, but there
    // is no need to go near them.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(ranges[i].first) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(ranges[i].first) + ranges[i].bytes) & ~(page - 1);
    for (uintptr_t p = begin; p < end; p += piece_bytes) {
      if (stopping_.load(std::memory_order_relaxed)) return;
      const size_t len = end - p < piece_bytes ? end - p : piece_bytes;
      if (madvise(reinterpret_cast<void*>(p), len, MADV_POPULATE_WRITE) != 0) return;
    }
  }
#else
  (void)ranges, (void)count;
#endif
}

}  // namespace tremora_util
