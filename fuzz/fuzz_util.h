// Helpers shared by the fuzz targets: the input as a file on disk, and a
// check that reports a broken invariant as a crash libFuzzer records.
#ifndef TREMORA_FUZZ_UTIL_H
#define TREMORA_FUZZ_UTIL_H

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tremora.h"

#define FUZZ_CHECK(cond)                                                         \
  do {                                                                           \
    if (!(cond)) {                                                               \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, \
                   #cond);                                                       \
      std::abort();                                                              \
    }                                                                            \
  } while (0)

// One file per process, rewritten for every input; in memory where possible.
inline const std::string& fuzz_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string d = (dir && *dir) ? dir : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    std::string p = d + "/tremora-fuzz-" + std::to_string(getpid()) + ".bin";
    return p;
  }();
  return path;
}

inline void fuzz_remove_file() { std::remove(fuzz_path().c_str()); }

inline const char* fuzz_write_file(const uint8_t* data, size_t size) {
  static bool registered = false;
  if (!registered) {
    std::atexit(fuzz_remove_file);
    registered = true;
  }
  const std::string& p = fuzz_path();
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) {
    std::perror(p.c_str());
    std::abort();
  }
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return p.c_str();
}

// The checks of a result need no coverage feedback, and their loops over
// every sample would slow the fuzzer down.
#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))

// Headers whose count is accepted but lies far beyond the bytes of the
// input (at most TREMORA_MAX_ZERO_FILL zeros are added) run the same code as
// small counts, only over millions of samples: too slow to fuzz.  The
// refusal of larger counts is cheap and stays fuzzed.
constexpr int64_t kFuzzMaxSamples = 8192;
inline bool fuzz_skip_count(int64_t count, int64_t present) {
  return count > kFuzzMaxSamples && count - present <= TREMORA_MAX_ZERO_FILL;
}

inline uint32_t bswap32(uint32_t v) { return __builtin_bswap32(v); }

inline uint32_t load_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline bool same_value(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

inline bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A name field read up to its first blank or NUL, cut to what the record holds.
inline std::string field_name(const char* field, size_t width, size_t room) {
  std::string s;
  for (size_t i = 0; i < width && s.size() < room; ++i) {
    if (field[i] == ' ' || field[i] == '\0') break;
    s.push_back(field[i]);
  }
  return s;
}

// A name in the record: NUL-terminated inside its array, no blank in it.
inline bool record_name_ok(const char* name, size_t size, const std::string& expected) {
  const void* nul = std::memchr(name, '\0', size);
  return nul && std::strchr(name, ' ') == nullptr && expected == name;
}

#endif
