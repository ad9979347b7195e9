// Faulting in fresh output memory on a thread of its own.
//
// Memory fresh from the kernel is zeroed page by page when it is first
// written. On some machines (virtual ones above all) that costs as much as
// filtering the samples that are written there: a day of samples at 100 Hz
// is 69 MB of output, some 17,000 pages. A page_filler asks the kernel to
// fault such pages in (madvise MADV_POPULATE_WRITE, which leaves their
// contents alone), in order and a few at a time, while its owner works on
// the first of them. Where the kernel cannot, it does nothing: the pages
// are then faulted in by their first write, as without it.
#ifndef TREMORA_UTIL_PAGE_FILLER_H
#define TREMORA_UTIL_PAGE_FILLER_H

#include <stddef.h>

#include <atomic>
#include <thread>

namespace tremora_util {

struct byte_range {
  void* first;
  size_t bytes;
};

class page_filler {
 public:
  // Below this many bytes in all, a thread costs more than it saves.
  static constexpr size_t least_bytes = size_t{1} << 22;

  page_filler() = default;
  page_filler(const page_filler&) = delete;
  page_filler& operator=(const page_filler&) = delete;
  ~page_filler() { stop(); }

  // Starts on ranges[0..count), which must stay valid until stop(); returns
  // at once. Nothing starts when the ranges are small or a thread cannot be
  // had; the filling is a help, never needed.
  void start(const byte_range* ranges, int count);
  // Stops at the next piece and waits for the thread; the pages faulted in
  // so far stay.
  void stop();
  bool running() const { return worker_.joinable(); }
  // Still faulting pages in: a thread of its owner's count is in use.
  bool busy() const { return worker_.joinable() && !finished_.load(); }

 private:
  void run(const byte_range* ranges, int count);
  void fill(const byte_range* ranges, int count);

  std::thread worker_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> finished_{false};
};

}  // namespace tremora_util

#endif
