// Work cut in parts, each part on a thread of its own and part 0 on the
// calling one; a part no thread can be had for runs on the calling thread
// too, after its own.  The parts must not depend on each other, and those
// on other threads must not throw.  Internal to the library.
#ifndef TREMORA_UTIL_RUN_PARTS_H
#define TREMORA_UTIL_RUN_PARTS_H

#include <cstdint>
#include <thread>
#include <vector>

namespace tremora_util {

template <class Part>
void run_parts(int64_t parts, Part&& part) {
  std::vector<std::thread> workers;
  int64_t started = 1;
  try {
    workers.reserve(static_cast<size_t>(parts > 1 ? parts - 1 : 0));
  } catch (...) {
  }
  for (int64_t w = 1; w < parts; ++w) {
    try {
      workers.emplace_back([&part, w] { part(w); });
      ++started;
    } catch (...) {
      break;  // no thread to be had: the rest on this one
    }
  }
  // What this thread runs may throw: the threads are joined first.
  try {
    if (parts > 0) part(0);
    for (int64_t w = started; w < parts; ++w) part(w);
  } catch (...) {
    for (std::thread& t : workers) t.join();
    throw;
  }
  for (std::thread& t : workers) t.join();
}

}  // namespace tremora_util

#endif
