// Allocation failures: a child process with a capped address space reads a
// file whose arrays do not fit.  AddressSanitizer reserves far more address
// space than any such cap, so the sanitized build leaves this test out.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "reader_fixtures.h"
#include "tremora.h"

#if defined(__SANITIZE_ADDRESS__)
#define TREMORA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TREMORA_UNDER_ASAN 1
#endif
#endif

namespace {

#ifndef TREMORA_UNDER_ASAN

// Caps the address space at its present size plus headroom bytes.
bool cap_address_space(size_t headroom) {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return false;
  unsigned long pages = 0;
  const bool ok = std::fscanf(f, "%lu", &pages) == 1;
  std::fclose(f);
  if (!ok) return false;
  const rlim_t limit = static_cast<rlim_t>(pages) * 4096 + headroom;
  const struct rlimit r = {limit, limit};
  return setrlimit(RLIMIT_AS, &r) == 0;
}

// Exits 0 when the read fails with TREMORA_ERR_NOMEM and leaves no arrays.
void read_capped(int (*reader)(const char*, seis_record*, seis_read_report*),
                 const std::string& path, size_t headroom) {
  if (!cap_address_space(headroom)) std::exit(2);
  seis_record rec;
  seis_read_report rep;
  const int status = reader(path.c_str(), &rec, &rep);
  const bool refused = status == TREMORA_ERR_NOMEM && rec.samples == nullptr &&
                       rec.samples_copy == nullptr && rec.npts == 0;
  std::exit(refused ? 0 : 1);
}

TEST(ReaderMemory, ArraysThatCannotBeAllocatedAreRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fixtures::scratch_dir dir;
  const int32_t count = TREMORA_MAX_ZERO_FILL + 2;  // 64 MiB per array
  sac_header sh = fixtures::blank_sac_header();
  sh.nhdr[SAC_NPTS] = count;
  const std::string sac = dir.file("big.sac");
  fixtures::write_file(sac, fixtures::sac_image(sh, {1.0f, 2.0f}));
  segy_trace_header gh = fixtures::blank_segy_header();
  gh.sample_format = 1;
  gh.nsamp32 = count;
  const std::string segy = dir.file("big.segy");
  fixtures::write_file(segy, fixtures::segy_image(gh, {1, 2}));
  // 16 MiB of room fails the first array; 100 MiB fails a later one.
  for (size_t headroom : {size_t{16} << 20, size_t{100} << 20}) {
    EXPECT_EXIT(read_capped(get_one_sac_report, sac, headroom), ::testing::ExitedWithCode(0), "")
        << headroom;
    EXPECT_EXIT(read_capped(get_one_segy_report, segy, headroom), ::testing::ExitedWithCode(0), "")
        << headroom;
  }
}

#endif

}  // namespace
