// The miniSEED read that decodes records side by side against the read
// that has libmseed decode and join each record in turn: the same segments,
// samples and messages, on one thread and on several (also under TSan).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "reader_fixtures.h"
#include "readers/mseed_decode.h"
#include "readers/mseed_reader.h"

namespace {

using fixtures::bytes;
using fixtures::read_file;
using fixtures::scratch_dir;
using fixtures::write_file;

constexpr int64_t day_start = 1709251200LL * 1000000;  // 2024-03-01, microseconds

// A swell with a little noise of its own, so that Steim-2 uses all its codes.
std::vector<int32_t> wave(size_t n, uint32_t seed) {
  std::vector<int32_t> v(n);
  uint32_t r = seed;
  for (size_t i = 0; i < n; ++i) {
    r = r * 1664525u + 1013904223u;
    v[i] = static_cast<int32_t>((i * 7919) % 40001) / 8 - 2500 + static_cast<int32_t>(r >> 27);
  }
  return v;
}

void write_trace(FILE* f, const char* channel, int64_t start, const std::vector<int32_t>& s,
                 int encoding, int32_t* seq) {
  tremora::mseed_trace_out t{"XX", "DEC", "00", channel, start, 100.0, s.data(),
                             static_cast<int64_t>(s.size()), 'i', encoding, 512, 1};
  int err = 0;
  tremora::mseed_messages log;
  EXPECT_EQ(tremora::write_mseed_trace(f, &t, seq, &err, &log), TREMORA_OK);
}

// Every segment of a against b: ids, times, rates and the samples' bytes.
void expect_same(const tremora::mseed_result& a, const tremora::mseed_result& b) {
  const MSTraceID* ia = a.traces->traces;
  const MSTraceID* ib = b.traces->traces;
  for (; ia && ib; ia = ia->next, ib = ib->next) {
    EXPECT_STREQ(ia->srcname, ib->srcname);
    ASSERT_EQ(ia->numsegments, ib->numsegments);
    const MSTraceSeg* sa = ia->first;
    const MSTraceSeg* sb = ib->first;
    for (; sa && sb; sa = sa->next, sb = sb->next) {
      EXPECT_EQ(sa->starttime, sb->starttime);
      EXPECT_EQ(sa->endtime, sb->endtime);
      EXPECT_EQ(sa->samprate, sb->samprate);
      ASSERT_EQ(sa->numsamples, sb->numsamples);
      ASSERT_EQ(sa->sampletype, sb->sampletype);
      const size_t size = sa->sampletype == 'd' ? 8 : 4;
      EXPECT_EQ(std::memcmp(sa->datasamples, sb->datasamples,
                            static_cast<size_t>(sa->numsamples) * size),
                0);
    }
    EXPECT_EQ(sa == nullptr, sb == nullptr);
  }
  EXPECT_EQ(ia == nullptr, ib == nullptr);
  EXPECT_EQ(a.records, b.records);
  EXPECT_EQ(a.records_read, b.records_read);
  EXPECT_EQ(a.record_bytes, b.record_bytes);
  EXPECT_EQ(a.skipped_bytes, b.skipped_bytes);
  ASSERT_EQ(a.log.count, b.log.count);
  for (int i = 0; i < a.log.count; ++i) EXPECT_STREQ(a.log.text[i], b.log.text[i]);
}

}  // namespace

TEST(MseedDecode, SideBySideReadsAsRecordByRecord) {
  scratch_dir dir;
  const std::string path = dir.file("day.mseed");
  // Three channels, one with a gap and an overlap; Steim-2, Steim-1 and
  // INT32; enough samples that four threads each take a share.
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  int32_t seq = 1;
  write_trace(f, "HHZ", day_start, wave(200000, 1), DE_STEIM2, &seq);
  write_trace(f, "HHZ", day_start + 2100LL * 1000000, wave(50000, 2), DE_STEIM2, &seq);
  write_trace(f, "HHZ", day_start + 2550LL * 1000000, wave(30000, 3), DE_STEIM2, &seq);
  write_trace(f, "HHN", day_start, wave(150000, 4), DE_STEIM1, &seq);
  write_trace(f, "HHE", day_start, wave(120000, 5), DE_INT32, &seq);
  std::fclose(f);
  bytes b = read_file(path);
  // Two damaged last values (Xn) of Steim-2 records: two messages, in order.
  for (size_t rec : {size_t(3), size_t(40)}) b[rec * 512 + 64 + 8 + 3] ^= 0x5a;
  write_file(path, b);

  tremora::mseed_options by_record{};
  by_record.record_by_record = 1;
  tremora::mseed_result ref;
  ASSERT_EQ(tremora::read_mseed(path.c_str(), &by_record, &ref), TREMORA_OK);
  EXPECT_EQ(ref.side_by_side, 0);
  EXPECT_EQ(ref.log.count, 2);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    tremora::mseed_options opt{};
    opt.threads = threads;
    tremora::mseed_result got;
    ASSERT_EQ(tremora::read_mseed(path.c_str(), &opt, &got), TREMORA_OK);
    EXPECT_EQ(got.side_by_side, 1);
    expect_same(got, ref);
    tremora::mseed_free_result(&got);
  }
  tremora::mseed_free_result(&ref);
}

// The samples [first, first + count) of a decoded segment as doubles.
std::vector<double> as_doubles(const MSTraceSeg* seg, int64_t first, int64_t count) {
  std::vector<double> y(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const int64_t k = first + i;
    switch (seg->sampletype) {
      case 'i': y[i] = static_cast<const int32_t*>(seg->datasamples)[k]; break;
      case 'f': y[i] = static_cast<const float*>(seg->datasamples)[k]; break;
      default: y[i] = static_cast<const double*>(seg->datasamples)[k];
    }
  }
  return y;
}

TEST(MseedDecode, DeferredSamplesGoStraightToTheCallersArray) {
  scratch_dir dir;
  const std::string path = dir.file("deferred.mseed");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  int32_t seq = 1;
  write_trace(f, "HHZ", day_start, wave(250000, 7), DE_STEIM2, &seq);
  write_trace(f, "HHN", day_start, wave(90000, 8), DE_INT32, &seq);
  write_trace(f, "HHE", day_start, wave(3000, 9), DE_STEIM1, &seq);
  std::fclose(f);
  bytes b = read_file(path);
  // A damaged last value in a record of each Steim channel: one in the
  // part asked for, one in a segment never asked for.
  b[5 * 512 + 64 + 8 + 3] ^= 0x11;
  b[b.size() - 2 * 512 + 64 + 8 + 3] ^= 0x22;
  write_file(path, b);

  tremora::mseed_options by_record{};
  by_record.record_by_record = 1;
  tremora::mseed_result ref;
  ASSERT_EQ(tremora::read_mseed(path.c_str(), &by_record, &ref), TREMORA_OK);
  ASSERT_EQ(ref.log.count, 2);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    tremora::mseed_options opt{};
    opt.threads = threads;
    opt.defer_samples = 1;
    tremora::mseed_result got;
    ASSERT_EQ(tremora::read_mseed(path.c_str(), &opt, &got), TREMORA_OK);
    ASSERT_NE(got.pending, nullptr);
    const MSTraceID* ib = ref.traces->traces;
    int asked = 0;
    for (const MSTraceID* ia = got.traces->traces; ia && ib; ia = ia->next, ib = ib->next) {
      const MSTraceSeg* sa = ia->first;
      const MSTraceSeg* sb = ib->first;
      ASSERT_TRUE(sa && sb);
      EXPECT_EQ(sa->datasamples, nullptr);
      ASSERT_EQ(sa->numsamples, sb->numsamples);
      if (std::strcmp(ia->channel, "HHE") == 0) continue;  // never asked for
      // A part that starts and ends inside records.
      const int64_t first = sa->numsamples / 3 + 17, count = sa->numsamples / 2 + 5;
      std::vector<double> y(static_cast<size_t>(count), -1.0);
      ASSERT_TRUE(tremora::mseed_samples(&got, sa, first, count, y.data(), threads));
      EXPECT_EQ(y, as_doubles(sb, first, count));
      ++asked;
    }
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(got.log.count, 0);  // until settled
    ASSERT_TRUE(tremora::mseed_settle(&got));
    ASSERT_EQ(got.log.count, ref.log.count);
    for (int i = 0; i < ref.log.count; ++i) EXPECT_STREQ(got.log.text[i], ref.log.text[i]);
    tremora::mseed_free_result(&got);
  }
  tremora::mseed_free_result(&ref);
}

TEST(MseedDecode, RecordsItCannotDecodeAreLeftToLibmseed) {
  scratch_dir dir;
  const std::string path = dir.file("odd.mseed");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  int32_t seq = 1;
  write_trace(f, "HHZ", day_start, wave(3000, 6), DE_STEIM2, &seq);
  std::fclose(f);
  bytes b = read_file(path);
  // The second record's first data word given code 3 with the
  // differences' code 3, which no Steim-2 decoder takes; its count lowered
  // by the most differences a word holds, so that the frames still hold
  // what it claims.
  const size_t rec = 512;
  const int count = (b[rec + 30] << 8 | b[rec + 31]) - 7;
  b[rec + 30] = static_cast<unsigned char>(count >> 8);
  b[rec + 31] = static_cast<unsigned char>(count);
  b[rec + 64] |= 0x03;
  b[rec + 64 + 12] = static_cast<unsigned char>(b[rec + 64 + 12] | 0xc0);
  write_file(path, b);

  tremora::mseed_options by_record{};
  by_record.record_by_record = 1;
  tremora::mseed_result ref;
  ASSERT_EQ(tremora::read_mseed(path.c_str(), &by_record, &ref), TREMORA_OK);
  tremora::mseed_options opt{};
  opt.threads = 2;
  tremora::mseed_result got;
  ASSERT_EQ(tremora::read_mseed(path.c_str(), &opt, &got), TREMORA_OK);
  EXPECT_EQ(got.side_by_side, 0);
  expect_same(got, ref);
  tremora::mseed_free_result(&got);
  tremora::mseed_free_result(&ref);

  // The decoder alone says so, and decodes the frames it takes.
  tremora::mseed_record_job job{};
  job.data = &b[rec + 64];
  job.bytes = 512 - 64;
  job.encoding = DE_STEIM2;
  job.big = true;
  job.check = true;
  job.count = count;
  std::vector<int32_t> out(static_cast<size_t>(count));
  job.out = out.data();
  tremora::mseed_decode_record(&job);
  EXPECT_FALSE(job.ok);
}
