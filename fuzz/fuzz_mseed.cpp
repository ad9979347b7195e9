// Fuzz target: arbitrary bytes as a miniSEED file, through read_mseed (our
// record scan and libmseed's parsing and decoding), read whole and again
// cut to a window and a pattern taken from the first read.  Checked: the
// bytes are accounted for, every segment's count matches its samples, the
// names fit their header fields, times and rates are usable, the window
// keeps only samples inside it, and the reader stays silent.
#include <cmath>

#include "fuzz_util.h"
#include "readers/mseed_reader.h"

namespace {

using tremora::mseed_options;
using tremora::mseed_result;

FUZZ_NO_COVERAGE void check_account(const mseed_result& r, size_t size) {
  FUZZ_CHECK(r.file_bytes == static_cast<int64_t>(size));
  FUZZ_CHECK(r.record_bytes >= 0 && r.skipped_bytes >= 0);
  // Every byte lies in exactly one accepted record or skipped run.
  FUZZ_CHECK(r.record_bytes + r.skipped_bytes == r.file_bytes);
  FUZZ_CHECK(r.skip_count >= 0 && r.skip_count <= tremora::mseed_max_skips);
  int64_t prev_end = 0, kept = 0;
  for (int i = 0; i < r.skip_count; ++i) {
    const tremora::mseed_skip& s = r.skips[i];
    FUZZ_CHECK(s.bytes > 0 && s.offset >= prev_end && s.offset + s.bytes <= r.file_bytes);
    FUZZ_CHECK(s.reason >= 0 && s.reason < tremora::skip_reasons);
    prev_end = s.offset + s.bytes;
    kept += s.bytes;
  }
  FUZZ_CHECK(kept <= r.skipped_bytes);
  if (r.skips_dropped == 0) FUZZ_CHECK(kept == r.skipped_bytes);
  FUZZ_CHECK(r.records_read <= r.records);
  FUZZ_CHECK(r.records_refused >= 0 && r.records_read + r.records_refused <= r.records);
  // A cut record is the file's last, read in part.
  if (r.has_cut)
    FUZZ_CHECK(r.cut.kept > 0 && r.cut.kept <= r.cut.samples && r.cut.present < r.cut.claimed &&
               r.cut.offset + r.cut.present == r.file_bytes);
  FUZZ_CHECK(r.bad_name_count >= 0 && r.bad_name_count <= tremora::mseed_max_bad_names);
  for (int i = 0; i < r.skip_count; ++i)
    FUZZ_CHECK((r.skips[i].reason == tremora::skip_bad_header) ==
               (r.skips[i].field != tremora::field_none));
  FUZZ_CHECK(r.log.count >= 0 && r.log.count <= tremora::mseed_max_messages);
  for (int i = 0; i < r.log.count; ++i)
    FUZZ_CHECK(std::memchr(r.log.text[i], '\0', tremora::mseed_message_bytes) != nullptr);
}

FUZZ_NO_COVERAGE bool name_fits(const char* name, size_t width) {
  const void* nul = std::memchr(name, '\0', 11);
  return nul && std::strlen(name) <= width;
}

FUZZ_NO_COVERAGE int64_t check_traces(const mseed_result& r, const mseed_options* opt) {
  FUZZ_CHECK(r.traces != nullptr);
  int64_t total = 0;
  int ids = 0;
  for (MSTraceID* id = r.traces->traces; id; id = id->next) {
    ++ids;
    FUZZ_CHECK(name_fits(id->network, 2) && name_fits(id->station, 5) &&
               name_fits(id->location, 2) && name_fits(id->channel, 3));
    FUZZ_CHECK(id->prvtptr != nullptr);
    for (MSTraceSeg* seg = id->first; seg; seg = seg->next) {
      FUZZ_CHECK(seg->numsamples > 0 && seg->numsamples == seg->samplecnt);
      FUZZ_CHECK(seg->datasamples != nullptr);
      FUZZ_CHECK(seg->sampletype == 'i' || seg->sampletype == 'f' || seg->sampletype == 'd');
      FUZZ_CHECK(std::isfinite(seg->samprate) && seg->samprate > 0);
      // The times R gets: the start, the interval and the last sample's
      // time.  (libmseed's own endtime may lie before the start: a record
      // flagged as holding a leap second ends a second early.)
      FUZZ_CHECK(std::isfinite(static_cast<double>(seg->starttime) / HPTMODULUS));
      FUZZ_CHECK(std::isfinite(1.0 / seg->samprate) && 1.0 / seg->samprate > 0);
      FUZZ_CHECK(std::isfinite(static_cast<double>(seg->starttime) / HPTMODULUS +
                               static_cast<double>(seg->numsamples - 1) / seg->samprate));
      // Touch every sample: the count must be backed by memory.
      const size_t bytes = static_cast<size_t>(seg->numsamples) * ms_samplesize(seg->sampletype);
      volatile unsigned char sink = 0;
      const unsigned char* p = static_cast<const unsigned char*>(seg->datasamples);
      for (size_t i = 0; i < bytes; ++i) sink ^= p[i];
      (void)sink;
      int64_t first, count;
      tremora::mseed_window_range(seg, opt, &first, &count);
      FUZZ_CHECK(first >= 0 && count >= 0 && first + count <= seg->numsamples);
      if (count > 0 && opt) {
        const int64_t t0 = tremora::mseed_sample_time(seg, first);
        const int64_t t1 = tremora::mseed_sample_time(seg, first + count - 1);
        if (opt->has_start) FUZZ_CHECK(t0 >= opt->start);
        if (opt->has_end) FUZZ_CHECK(t1 <= opt->end);
      }
      total += count;
    }
  }
  FUZZ_CHECK(ids == r.traces->numtraces);
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzz_write_file(data, size);
  mseed_result* r = static_cast<mseed_result*>(std::malloc(sizeof(mseed_result)));
  FUZZ_CHECK(r != nullptr);
  const int status = tremora::read_mseed(path, nullptr, r);
  FUZZ_CHECK(status == TREMORA_OK || status == TREMORA_ERR_NO_RECORD ||
             status == TREMORA_ERR_NOMEM);
  if (status != TREMORA_OK) {
    FUZZ_CHECK(r->traces == nullptr);
    std::free(r);
    return 0;
  }
  check_account(*r, size);
  const int64_t whole = check_traces(*r, nullptr);

  // A window around the middle of the first segment and the first id's
  // pattern with a wildcard: a subset of the whole read.
  mseed_options opt;
  std::memset(&opt, 0, sizeof opt);
  char pattern[64] = "*";
  const MSTraceID* id = r->traces->traces;
  if (id && id->first) {
    const MSTraceSeg* seg = id->first;
    const int64_t mid = seg->starttime + (seg->endtime - seg->starttime) / 2;
    opt.has_start = 1;
    opt.start = mid - (size & 0xFF) * 1000;
    opt.has_end = 1;
    opt.end = mid + (size & 0xF00);
    std::snprintf(pattern, sizeof pattern, "%s.%s.*.%s", id->network, id->station, id->channel);
  }
  const char* pats[1] = {pattern};
  opt.select = pats;
  opt.select_count = 1;
  mseed_result* w = static_cast<mseed_result*>(std::malloc(sizeof(mseed_result)));
  FUZZ_CHECK(w != nullptr);
  const int wstatus = tremora::read_mseed(path, &opt, w);
  FUZZ_CHECK(wstatus == TREMORA_OK || wstatus == TREMORA_ERR_NOMEM);
  if (wstatus == TREMORA_OK) {
    check_account(*w, size);
    FUZZ_CHECK(w->records == r->records);
    // Without patterns every record is selected; with them, some.
    FUZZ_CHECK(r->records_selected == r->records && w->records_selected <= w->records);
    const int64_t part = check_traces(*w, &opt);
    FUZZ_CHECK(part <= whole);
    tremora::mseed_free_result(w);
  }
  std::free(w);
  tremora::mseed_free_result(r);
  std::free(r);
  return 0;
}
