// Fuzz target: arbitrary bytes as a miniSEED file, through the archive
// index's record-header scan and the byte range of a window.  Checked: the
// runs lie inside the file in order and do not overlap, their bytes and the
// bytes not placed add up to no more than the file, their times and rates
// are usable, and a window's range lies inside the file.
#include <cmath>

#include "archive/mseed_scan.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzz_write_file(data, size);
  tremora::mseed_scan_result r;
  tremora::scan_mseed_file(path, &r);
  FUZZ_CHECK(r.status == TREMORA_OK || r.status == TREMORA_ERR_NO_RECORD);
  FUZZ_CHECK(r.size == static_cast<int64_t>(size));
  if (r.status == TREMORA_ERR_NO_RECORD) {
    FUZZ_CHECK(r.runs.empty());
  }
  int64_t prev_end = 0, placed = 0;
  for (const auto& run : r.runs) {
    FUZZ_CHECK(run.offset >= prev_end && run.length > 0 &&
               run.offset + run.length <= static_cast<int64_t>(size));
    FUZZ_CHECK(std::isfinite(run.samprate) && run.samprate > 0 && run.samprate <= 1e6);
    FUZZ_CHECK(run.samples > 0 && run.end >= run.start);
    prev_end = run.offset + run.length;
    placed += run.length;
  }
  FUZZ_CHECK(r.skipped_bytes >= 0 && placed + r.skipped_bytes <= static_cast<int64_t>(size));
  if (!r.runs.empty()) {
    const auto& first = r.runs.front();
    int64_t offset = -1, length = -1;
    const int w = tremora::mseed_window_bytes(path, first.start, first.start + 1000000, &offset,
                                              &length);
    FUZZ_CHECK(w == 1 || w == -1);
    if (w == 1) {
      FUZZ_CHECK(offset >= 0 && length > 0 && offset + length <= static_cast<int64_t>(size));
    }
  }
  fuzz_remove_file();
  return 0;
}
