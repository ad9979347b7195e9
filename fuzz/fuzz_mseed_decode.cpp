// Fuzz target: arbitrary bytes as a miniSEED file, read with the records'
// samples decoded side by side (on three threads) and read with libmseed
// decoding and joining each record in turn.  Checked: the same status, the
// same account of the bytes, the same segments holding the same sample
// bytes, and the same messages in the same order.  Once more with the
// samples left in the file's bytes and decoded as doubles, a part of each
// segment (cut inside records) or none of it: the same values and messages.
#include "fuzz_util.h"
#include "readers/mseed_reader.h"

namespace {

using tremora::mseed_options;
using tremora::mseed_result;

FUZZ_NO_COVERAGE void check_same(const mseed_result& a, const mseed_result& b) {
  FUZZ_CHECK(a.file_bytes == b.file_bytes && a.records == b.records &&
             a.records_read == b.records_read && a.records_selected == b.records_selected &&
             a.records_refused == b.records_refused && a.record_bytes == b.record_bytes &&
             a.skipped_bytes == b.skipped_bytes && a.skip_count == b.skip_count &&
             a.skips_dropped == b.skips_dropped && a.has_cut == b.has_cut &&
             a.shortened_count == b.shortened_count && a.bad_name_count == b.bad_name_count);
  for (int i = 0; i < a.skip_count; ++i)
    FUZZ_CHECK(a.skips[i].offset == b.skips[i].offset && a.skips[i].bytes == b.skips[i].bytes &&
               a.skips[i].reason == b.skips[i].reason);
  FUZZ_CHECK(a.log.count == b.log.count && a.log.dropped == b.log.dropped);
  for (int i = 0; i < a.log.count; ++i) FUZZ_CHECK(std::strcmp(a.log.text[i], b.log.text[i]) == 0);
  const MSTraceID* ia = a.traces->traces;
  const MSTraceID* ib = b.traces->traces;
  for (; ia && ib; ia = ia->next, ib = ib->next) {
    FUZZ_CHECK(std::strcmp(ia->srcname, ib->srcname) == 0 && ia->numsegments == ib->numsegments);
    const MSTraceSeg* sa = ia->first;
    const MSTraceSeg* sb = ib->first;
    for (; sa && sb; sa = sa->next, sb = sb->next) {
      FUZZ_CHECK(sa->starttime == sb->starttime && sa->endtime == sb->endtime &&
                 sa->samplecnt == sb->samplecnt && sa->numsamples == sb->numsamples &&
                 sa->sampletype == sb->sampletype);
      FUZZ_CHECK(std::memcmp(&sa->samprate, &sb->samprate, sizeof sa->samprate) == 0);
      const size_t bytes = static_cast<size_t>(sa->numsamples) * ms_samplesize(sa->sampletype);
      FUZZ_CHECK(bytes == 0 || std::memcmp(sa->datasamples, sb->datasamples, bytes) == 0);
    }
    FUZZ_CHECK(sa == nullptr && sb == nullptr);
  }
  FUZZ_CHECK(ia == nullptr && ib == nullptr);
}

FUZZ_NO_COVERAGE double sample_at(const MSTraceSeg* seg, int64_t k) {
  switch (seg->sampletype) {
    case 'i': return static_cast<const int32_t*>(seg->datasamples)[k];
    case 'f': return static_cast<const float*>(seg->datasamples)[k];
    default: return static_cast<const double*>(seg->datasamples)[k];
  }
}

// A deferred read d against the record-by-record read b.
FUZZ_NO_COVERAGE void check_deferred(mseed_result* d, const mseed_result& b, size_t size) {
  const MSTraceID* ib = b.traces->traces;
  int k = 0;
  for (const MSTraceID* id = d->traces->traces; id && ib; id = id->next, ib = ib->next) {
    const MSTraceSeg* sb = ib->first;
    for (const MSTraceSeg* seg = id->first; seg && sb; seg = seg->next, sb = sb->next, ++k) {
      FUZZ_CHECK(seg->datasamples == nullptr && seg->numsamples == sb->numsamples);
      if ((size >> (k % 8)) & 1) continue;  // this one never asked for
      const int64_t n = seg->numsamples;
      const int64_t first = n > 2 ? static_cast<int64_t>(size % static_cast<size_t>(n / 2)) : 0;
      const int64_t count = n - first - (n > 3 ? static_cast<int64_t>(size % 3) : 0);
      std::vector<double> y(static_cast<size_t>(count > 0 ? count : 1));
      FUZZ_CHECK(tremora::mseed_samples(d, seg, first, count, y.data(), 3));
      for (int64_t i = 0; i < count; ++i) {
        const double want = sample_at(sb, first + i);
        FUZZ_CHECK(std::memcmp(&y[static_cast<size_t>(i)], &want, sizeof want) == 0 ||
                   (want != want && y[static_cast<size_t>(i)] != y[static_cast<size_t>(i)]));
      }
    }
  }
  FUZZ_CHECK(tremora::mseed_settle(d));
  FUZZ_CHECK(d->log.count == b.log.count && d->log.dropped == b.log.dropped);
  for (int i = 0; i < b.log.count; ++i) FUZZ_CHECK(std::strcmp(d->log.text[i], b.log.text[i]) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzz_write_file(data, size);
  mseed_result* a = static_cast<mseed_result*>(std::malloc(sizeof(mseed_result)));
  mseed_result* b = static_cast<mseed_result*>(std::malloc(sizeof(mseed_result)));
  FUZZ_CHECK(a != nullptr && b != nullptr);
  mseed_options side;
  std::memset(&side, 0, sizeof side);
  side.threads = 3;
  mseed_options by_record;
  std::memset(&by_record, 0, sizeof by_record);
  by_record.record_by_record = 1;
  const int sa = tremora::read_mseed(path, &side, a);
  const int sb = tremora::read_mseed(path, &by_record, b);
  FUZZ_CHECK(sa == sb);
  if (sa == TREMORA_OK) {
    check_same(*a, *b);
    tremora::mseed_free_result(a);
    side.defer_samples = 1;
    FUZZ_CHECK(tremora::read_mseed(path, &side, a) == TREMORA_OK);
    if (a->side_by_side) check_deferred(a, *b, size);
    else FUZZ_CHECK(a->pending == nullptr);
    tremora::mseed_free_result(a);
    tremora::mseed_free_result(b);
  }
  std::free(a);
  std::free(b);
  return 0;
}
