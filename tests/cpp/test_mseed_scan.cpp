// The record-header scan of the archive index against files our writer made
// (and then joined or damaged): the runs it finds, the bytes it cannot
// place, the byte range of a window, and the same answer on many threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/mseed_scan.h"
#include "reader_fixtures.h"
#include "readers/mseed_reader.h"

namespace {

using fixtures::scratch_dir;
using bytes = std::vector<unsigned char>;

constexpr int64_t t0 = 1709251200LL * 1000000 + 123456;  // 2024-03-01, microseconds

// n samples at 100 Hz from start as big-endian STEIM2 records of reclen bytes.
bytes records(const scratch_dir& dir, const char* sta, int64_t start, size_t n, int reclen) {
  std::vector<int32_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<int32_t>((i * 37) % 2001) - 1000;
  // The same scratch name is rewritten by every call, which is why the records are handed back as
  // bytes and not as a path.
  const std::string path = dir.file("part.mseed");
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  tremora::mseed_trace_out t{"XX", sta, "00", "HHZ", start, 100.0, s.data(),
                             static_cast<int64_t>(n), 'i', DE_STEIM2, reclen, 1};
  int32_t seq = 1;
  int err = 0;
  tremora::mseed_messages log;
  EXPECT_EQ(tremora::write_mseed_trace(f, &t, &seq, &err, &log), TREMORA_OK);
  // The records must be flushed by closing before the file is opened again for reading.
  std::fclose(f);
  bytes b;
  FILE* g = std::fopen(path.c_str(), "rb");
  // An int, since EOF has to stay distinct from a data byte of 0xFF.
  int c;
  while ((c = std::fgetc(g)) != EOF) b.push_back(static_cast<unsigned char>(c));
  std::fclose(g);
  return b;
}

std::string put(const scratch_dir& dir, const std::string& name, const bytes& b) {
  const std::string path = dir.file(name);
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  // An empty vector may have no storage to point at; the file is created with no bytes all the
  // same.
  if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
  return path;
}

// The first argument is taken by value, so the pieces stay unchanged and can be used in several
// cases.
bytes join(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(MseedScan, RunsOfJoinedFilesAndDamage) {
  scratch_dir dir;
  const bytes a = records(dir, "AAA", t0, 3000, 512);
  // 3000 samples at 10000 microseconds reach to 29.99 s, so a start at 30 s is the very next
  // sample and must extend the run; the start at 50 s below must open a new one.
  const bytes a_next = records(dir, "AAA", t0 + 3000 * 10000, 1000, 512);  // continues a
  const bytes a_late = records(dir, "AAA", t0 + 5000 * 10000, 1000, 512);  // after a gap
  const bytes b = records(dir, "BBB", t0, 500, 512);
  const int64_t na = static_cast<int64_t>(a.size()), nn = static_cast<int64_t>(a_next.size());
  struct expected_run {
    const char* station;
    // A start or sample count of -1 is not compared; it marks values that depend on how many
    // samples the encoder put into a record.
    int64_t offset, length, start, samples;
  };
  struct scan_case {
    const char* name;
    bytes content;
    int status;
    int64_t skipped;
    std::vector<expected_run> runs;
  };
  bytes cut = join(a, b);
  // The last record of b keeps 412 of its 512 bytes. The scan counts these as skipped and its run
  // ends with the whole record before them.
  cut.resize(cut.size() - 100);
  bytes stray = a;
  // One byte after the first record parts the file into two runs, the second from 513 with the
  // remaining na - 512 bytes.
  stray.insert(stray.begin() + 512, 0x20);
  const std::vector<scan_case> cases = {
      {"one", a, TREMORA_OK, 0, {{"AAA", 0, na, t0, 3000}}},
      {"continued", join(a, a_next), TREMORA_OK, 0, {{"AAA", 0, na + nn, t0, 4000}}},
      {"gap and id", join(join(a, a_late), b), TREMORA_OK, 0,
       {{"AAA", 0, na, t0, 3000},
        {"AAA", na, static_cast<int64_t>(a_late.size()), t0 + 5000 * 10000, 1000},
        {"BBB", na + static_cast<int64_t>(a_late.size()), static_cast<int64_t>(b.size()), t0,
         500}}},
      {"cut short", cut, TREMORA_OK, 512 - 100,
       {{"AAA", 0, na, t0, 3000}, {"BBB", na, 512, t0, -1}}},
      {"stray byte", stray, TREMORA_OK, 1,
       {{"AAA", 0, 512, t0, -1}, {"AAA", 513, na - 512, -1, -1}}},
      {"text", bytes(1000, 'x'), TREMORA_ERR_NO_RECORD, 0, {}},
      {"empty", bytes(), TREMORA_ERR_NO_RECORD, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tremora::mseed_scan_result r;
    tremora::scan_mseed_file(put(dir, "f.mseed", c.content).c_str(), &r);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.size, static_cast<int64_t>(c.content.size()));
    EXPECT_EQ(r.skipped_bytes, c.skipped);
    // Fatal, because the loop indexes both lists with one counter.
    ASSERT_EQ(r.runs.size(), c.runs.size());
    int64_t total = 0;
    for (size_t i = 0; i < c.runs.size(); ++i) {
      EXPECT_STREQ(r.runs[i].station, c.runs[i].station);
      EXPECT_EQ(r.runs[i].offset, c.runs[i].offset);
      EXPECT_EQ(r.runs[i].length, c.runs[i].length);
      if (c.runs[i].start >= 0) {
        EXPECT_EQ(r.runs[i].start, c.runs[i].start);
      }
      if (c.runs[i].samples >= 0) {
        EXPECT_EQ(r.runs[i].samples, c.runs[i].samples);
        // The end of a run is the time of its last sample, not one step later: 3000 samples end
        // 2999 * 10000 microseconds after the start.
        EXPECT_EQ(r.runs[i].end, r.runs[i].start + (c.runs[i].samples - 1) * 10000);
      }
      EXPECT_DOUBLE_EQ(r.runs[i].samprate, 100.0);
      total += r.runs[i].samples;
    }
    if (c.name == std::string("stray byte")) {
      // Neither run's count is known beforehand, but the stray byte costs no record, so together
      // they hold all 3000 samples.
      EXPECT_EQ(total, 3000);
    }
  }
  tremora::mseed_scan_result r;
  tremora::scan_mseed_file(dir.file("no-such-file").c_str(), &r);
  EXPECT_EQ(r.status, TREMORA_ERR_OPEN);
  EXPECT_NE(r.sys_errno, 0);
}

TEST(MseedScan, WindowBytesHoldTheWindowsSamples) {
  scratch_dir dir;
  // The trace lasts 200 s, so the window from 60 s lies well inside it, with records before and
  // after.
  const std::string path = put(dir, "w.mseed", records(dir, "AAA", t0, 20000, 512));
  // 60 s to 61 s: the reader given only the range finds the 101 samples.
  const int64_t start = t0 + 60 * 1000000, end = t0 + 61 * 1000000;
  // Starting from -1 shows whether the call really set them.
  int64_t offset = -1, length = -1;
  // A result of 1 means a range was found, 0 that no data falls in the window, and -1 that no
  // range can be given.
  ASSERT_EQ(tremora::mseed_window_bytes(path.c_str(), start, end, &offset, &length), 1);
  EXPECT_GT(offset, 0);
  // Fewer than four records for a window of 101 samples: the range has to be narrow, not merely
  // sufficient.
  EXPECT_LT(length, 2048);
  EXPECT_EQ(offset % 512, 0);
  tremora::mseed_options opt{};
  opt.has_start = opt.has_end = 1;
  opt.start = start;
  opt.end = end;
  opt.has_range = 1;
  opt.range_offset = offset;
  opt.range_length = length;
  tremora::mseed_result res;
  ASSERT_EQ(tremora::read_mseed(path.c_str(), &opt, &res), TREMORA_OK);
  // The range begins and ends on record boundaries, so the reader meets no partial record in it.
  EXPECT_EQ(res.skipped_bytes, 0);
  ASSERT_NE(res.traces->traces, nullptr);
  MSTraceSeg* seg = res.traces->traces->first;
  int64_t first, count;
  // The range holds whole records and so more than the window; the indices of the window proper
  // are worked out here.
  tremora::mseed_window_range(seg, &opt, &first, &count);
  EXPECT_EQ(count, 101);
  EXPECT_EQ(tremora::mseed_sample_time(seg, first), start);
  tremora::mseed_free_result(&res);
  // before the data: nothing; a byte the scan cannot place: read it whole
  EXPECT_EQ(tremora::mseed_window_bytes(path.c_str(), t0 - 10000000, t0 - 5000000, &offset,
                                        &length), 0);
  bytes b = records(dir, "AAA", t0, 2000, 512);
  // The byte sits between the second and the third record. This file lasts just 20 s and has
  // nothing at 60 s, yet the answer must be -1 and not 0.
  b.insert(b.begin() + 1024, 0x20);
  const std::string stray = put(dir, "s.mseed", b);
  EXPECT_EQ(tremora::mseed_window_bytes(stray.c_str(), start, end, &offset, &length), -1);
}

TEST(MseedScan, ManyFilesOnThreadsGiveTheSameRuns) {
  scratch_dir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i)
    paths.push_back(put(dir, "m" + std::to_string(i) + ".mseed",
                        records(dir, "AAA", t0 + i * 86400LL * 1000000, 100 + 50 * i, 256)));
  // A path that cannot be opened goes last; its failure must stay in its own result and leave the
  // other files' results alone.
  paths.push_back(dir.file("missing"));
  std::vector<tremora::mseed_scan_result> one, many;
  // The scan on one thread is the reference for the one on six.
  tremora::scan_mseed_files(paths, 1, &one);
  tremora::scan_mseed_files(paths, 6, &many);
  ASSERT_EQ(one.size(), paths.size());
  ASSERT_EQ(many.size(), paths.size());
  // Results must stand in the order of the paths, whichever thread finished first. The files
  // differ in start and sample count, so a swapped pair would show.
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(one[i].status, many[i].status);
    ASSERT_EQ(one[i].runs.size(), many[i].runs.size());
    for (size_t k = 0; k < one[i].runs.size(); ++k) {
      EXPECT_EQ(one[i].runs[k].start, many[i].runs[k].start);
      EXPECT_EQ(one[i].runs[k].length, many[i].runs[k].length);
      // The full count of file i, from 100 to 2050 samples, must be in a single run.
      EXPECT_EQ(one[i].runs[k].samples, static_cast<int64_t>(100 + 50 * i));
    }
  }
  EXPECT_EQ(many.back().status, TREMORA_ERR_OPEN);
}
