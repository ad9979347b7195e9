/*
 * Does for single-trace SEGY files what a reader test needs: it fills a trace header, writes it
 * with integer counts, reads the file back and checks the scaled samples, times, names and
 * extremes. Successful reads pass through read_ok, which also checks the general record
 * invariants, and the arrays are freed before the record is filled again. The raw reader read_segy
 * is tested separately, since it returns unscaled counts in memory that its caller frees. The last
 * test gathers the files that must be refused and runs them through all three entry points.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "reader_fixtures.h"
#include "tremora.h"

namespace {

using fixtures::scratch_dir;

// A failure is reported with path and status text without ending the test. The record is looked at
// only after a success, when the report must also say that no bytes were swapped.
seis_read_report read_ok(const std::string& path, seis_record* rec) {
  seis_read_report rep;
  const int status = get_one_segy_report(path.c_str(), rec, &rep);
  EXPECT_EQ(status, TREMORA_OK) << path << ": " << tremora_status_text(status);
  if (status == TREMORA_OK) {
    fixtures::expect_record_invariants(*rec);
    EXPECT_EQ(rep.byte_swapped, 0);
  }
  return rep;
}

using fixtures::release;

TEST(SegyReader, IntervalAndCount) {
  struct test_case { int16_t dt16; int32_t dt32; int16_t nsamp16; int32_t nsamp32;
                     double interval; int32_t npts; } cases[] = {
      {1, 40000, 3, 0, 0.04, 3},      // 16-bit field 1: the 32-bit one holds it
      {0, 20000, 3, 0, 0.02, 3},
      {-32768, 10000, 3, 0, 0.01, 3}, // top bit set reads as negative
      {-1, 250, 3, 0, 0.00025, 3},
      {2, 777, 3, 0, 0.000002, 3},
      {500, 999999, 3, 0, 0.0005, 3},
      {10000, 0, 100, 0, 0.01, 100},  // spans 1 s
      {10000, 0, 600, 0, 0.01, 600},  // nsamp16 when nsamp32 is 0
      {10000, 0, 600, 5, 0.01, 5},    // nsamp32 takes precedence
      {10000, 0, -7, 4, 0.01, 4},
      {10000, 0, 0, 0, 0.01, 0},
  };
  scratch_dir dir;
  for (const auto& c : cases) {
    segy_trace_header h = fixtures::blank_segy_header();
    h.dt16_us = c.dt16;
    h.dt32_us = c.dt32;
    h.nsamp16 = c.nsamp16;
    h.nsamp32 = c.nsamp32;
    h.sample_format = 1;
    const std::string path = dir.file("t.segy");
    fixtures::write_file(path, fixtures::segy_image(h, std::vector<int32_t>(c.npts, 1)));
    seis_record rec;
    read_ok(path, &rec);
    EXPECT_EQ(rec.npts, c.npts) << c.dt16 << " " << c.nsamp16 << " " << c.nsamp32;
    // delta is the interval rounded to float, while t_end below is formed from the double.
    // Deriving t_end from delta would fail the exact comparison.
    EXPECT_EQ(rec.delta, static_cast<float>(c.interval)) << c.dt16;
    // The span is the interval times the full count, so 100 samples at 0.01 s span 1 s, not 0.99
    // s.
    EXPECT_EQ(rec.t_end, c.interval * c.npts) << c.dt16;
    release(&rec);
  }
}

// The hours combine all parts of the time of day: 06:30:07.25 is 6 + 30 / 60 + 7.25 / 3600, about
// 6.50201. Negative years and days are not rejected but carried over with their sign.
TEST(SegyReader, StartTime) {
  struct test_case { int16_t year, jday, hour, minute, second, msec; double sec, hours; } cases[] = {
      {2026, 307, 6, 30, 7, 250, 7.25, 6 + 30 / 60.0 + 7.25 / 3600.0},
      {2024, 45, 10, 20, 30, 500, 30.5, 10 + 20 / 60.0 + 30.5 / 3600.0},
      {1970, 1, 0, 0, 0, 0, 0.0, 0.0},
      {-1, -2, 23, 59, 59, 500, 59.5, 23 + 59 / 60.0 + 59.5 / 3600.0},
  };
  scratch_dir dir;
  for (const auto& c : cases) {
    segy_trace_header h = fixtures::blank_segy_header();
    h.t_year = c.year;
    h.t_jday = c.jday;
    h.t_hour = c.hour;
    h.t_minute = c.minute;
    h.t_second = c.second;
    h.t_msec = c.msec;
    h.nsamp16 = 1;
    h.sample_format = 0;
    const std::string path = dir.file("t.segy");
    fixtures::write_file(path, fixtures::segy_image(h, {1}));
    seis_record rec;
    read_ok(path, &rec);
    EXPECT_EQ(rec.start.year, c.year);
    // The record keeps the year in a 32-bit form as well, and -1 has to stay -1 when widened.
    EXPECT_EQ(rec.start32.year, static_cast<int32_t>(c.year));
    EXPECT_EQ(rec.start.jday, c.jday);
    EXPECT_EQ(rec.start.hour, c.hour);
    EXPECT_EQ(rec.start.minute, c.minute);
    EXPECT_EQ(rec.start.sec, c.sec);
    // The match is exact, so the reader must add the terms in an order that gives the same double
    // as the expression in the table.
    EXPECT_EQ(rec.start_hours, c.hours);
    release(&rec);
  }
}

TEST(SegyReader, AmplitudesAndExtremes) {
  const float nan_f = std::numeric_limits<float>::quiet_NaN();
  struct test_case { const char* what; int16_t format, gain; float scale; std::vector<int32_t> counts;
                     double factor; std::vector<float> values; double max_value, min_value; } cases[] = {
      {"scale 0.5 gain 2", 1, 2, 0.5f, {8, -4}, 0.25, {2.0f, -1.0f}, 2.0, -1.0},
      // 2^24 + 1 rounds to 2^24 in the arrays; the unrounded first value starts the maximum.
      {"gain 0 scale 0", 1, 0, 0.0f, {16777217, 3, -5}, 1.0, {16777216.0f, 3.0f, -5.0f}, 16777217.0, -5.0},
      {"scale -0", 1, 0, -0.0f, {7}, 1.0, {7.0f}, 7.0, 7.0},
      {"16-bit -1", 0, 0, 0.0f, {-1}, 1.0, {-1.0f}, -1.0, -1.0},
      {"16-bit range, scaled", 0, 4, 2.0f, {-32768, 32767, -1, 0, 1}, 0.5,
       {-16384.0f, 16383.5f, -0.5f, 0.0f, 0.5f}, 16383.5, -16384.0},
      {"32-bit range", 1, 1, 1.0f, {INT32_MIN, INT32_MAX}, 1.0,
       {-2147483648.0f, 2147483648.0f}, 2147483648.0, -2147483648.0},
      {"negative gain", 1, -2, 1.0f, {4, -6}, -0.5, {-2.0f, 3.0f}, 3.0, -2.0},
      {"constant trace", 1, 0, 0.0f, {9, 9, 9}, 1.0, {9.0f, 9.0f, 9.0f}, 9.0, 9.0},
      // The extremes start unrounded; the rounded sample then beats one of them.
      {"gain 3", 1, 3, 0.0f, {1}, 1.0 / 3, {static_cast<float>(1.0 / 3)},
       static_cast<double>(static_cast<float>(1.0 / 3)), 1.0 / 3},
      {"NaN scale", 1, 0, nan_f, {1, 2}, std::nan(""), {nan_f, nan_f}, 0.0, 0.0},
      {"no samples", 1, 0, 0.0f, {}, 1.0, {}, 0.0, 0.0},
  };
  scratch_dir dir;
  for (const auto& c : cases) {
    segy_trace_header h = fixtures::blank_segy_header();
    h.sample_format = c.format;
    h.amp_gain = c.gain;
    h.amp_scale = c.scale;
    h.nsamp32 = static_cast<int32_t>(c.counts.size());
    // In a case with several samples, a reader that took this field first would come back with
    // npts 1.
    h.nsamp16 = h.nsamp32 == 0 ? 0 : 1;  // ignored unless nsamp32 is 0
    const std::string path = dir.file("a.segy");
    fixtures::write_file(path, fixtures::segy_image(h, c.counts));
    seis_record rec;
    read_ok(path, &rec);
    // A wrong count ends the test here, before the loop below can index past the end of the array.
    ASSERT_EQ(rec.npts, static_cast<int32_t>(c.counts.size())) << c.what;
    // A NaN factor cannot be checked by equality, so it is tested for being NaN; the samples below
    // are treated in the same way.
    if (std::isnan(c.factor))
      EXPECT_TRUE(std::isnan(rec.scale)) << c.what;
    else
      EXPECT_EQ(rec.scale, c.factor) << c.what;
    for (size_t i = 0; i < c.values.size(); ++i) {
      if (std::isnan(c.values[i]))
        EXPECT_TRUE(std::isnan(rec.samples[i])) << c.what << " " << i;
      else
        EXPECT_EQ(rec.samples[i], c.values[i]) << c.what << " " << i;
    }
    // For a gain of 3 the float nearest 1 / 3 is a little above the double, so it becomes the
    // maximum while the unrounded value stays the minimum.
    EXPECT_EQ(rec.max_value, c.max_value) << c.what;
    EXPECT_EQ(rec.min_value, c.min_value) << c.what;
    release(&rec);
  }
}

// Names end at the first blank or NUL, even if more text follows: "A B" gives "A". A field filled
// to its last byte has no terminator, so the reader must stop at the field width of 6 or 4.
TEST(SegyReader, Names) {
  struct test_case { const char* station; const char* channel; const char* e_station; const char* e_channel; } cases[] = {
      {"TRM01 ", "HHZ ", "TRM01", "HHZ"},
      {"ABCDEF", "HHZE", "ABCDEF", "HHZE"},  // fields filled to the end
      {" X    ", " Z  ", "", ""},
      {"AB\0CDE", "H\0Z ", "AB", "H"},
      {"A B   ", "E N ", "A", "E"},
  };
  scratch_dir dir;
  for (const auto& c : cases) {
    segy_trace_header h = fixtures::blank_segy_header();
    // Exactly the field widths are copied, without the terminator of the literals, so NUL bytes
    // inside a name survive.
    std::memcpy(h.station_id, c.station, 6);
    std::memcpy(h.channel_id, c.channel, 4);
    h.sample_format = 1;
    // The trace has no samples: names must be read even when there is no data to follow.
    fixtures::expect_names(dir.file("n.segy"), fixtures::segy_image(h, {}), read_ok, c.e_station,
                           c.e_channel);
  }
}

// As for SAC files, a long path must still open the file, while the record holds a shortened copy.
TEST(SegyReader, FileNamesAreCutInTheRecordOnly) {
  scratch_dir dir;
  segy_trace_header h = fixtures::blank_segy_header();
  h.sample_format = 1;
  h.nsamp16 = 1;
  fixtures::expect_names_cut(dir, fixtures::segy_image(h, {5}), 'g',
                             {size_t{99}, size_t{150}, size_t{221}, size_t{260}}, read_ok);
}

// Ten 16-bit samples take 20 bytes; cutting 13 leaves 7, which is three samples and one byte. Ten
// 32-bit samples take 40; cutting 27 leaves 13, again three and one byte. The last case keeps the
// header alone, which is still a good file with a full trace of zeros.
TEST(SegyReader, DataEndingEarlyStayZero) {
  struct test_case { int16_t format; size_t cut_bytes; int32_t complete; } cases[] = {
      {0, 2 * 6 + 1, 3},  // 16-bit: three samples and one byte of the fourth
      {1, 4 * 6 + 3, 3},  // 32-bit: three samples and one byte of the fourth
      {0, 2 * 10, 0},
  };
  scratch_dir dir;
  for (const auto& c : cases) {
    segy_trace_header h = fixtures::blank_segy_header();
    h.sample_format = c.format;
    h.nsamp16 = 10;
    fixtures::bytes image = fixtures::segy_image(h, {-3, -3, -3, -3, -3, -3, -3, -3, -3, -3});
    image.resize(image.size() - c.cut_bytes);
    const std::string path = dir.file("short.segy");
    fixtures::write_file(path, image);
    seis_record rec;
    const seis_read_report rep = read_ok(path, &rec);
    EXPECT_EQ(rep.samples_expected, 10);
    // Only whole samples are counted, so the width given by the sample format decides how far the
    // remaining bytes reach.
    EXPECT_EQ(rep.samples_read, c.complete);
    ASSERT_EQ(rec.npts, 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(rec.samples[i], i < c.complete ? -3.0f : 0.0f) << i;
    // The stored samples are all negative, so a maximum of 0 shows that the filled zeros take part
    // in the search.
    EXPECT_EQ(rec.max_value, 0.0);
    release(&rec);
  }
}

// read_segy returns the counts as stored: the 16-bit values are widened with their sign, and the
// gain of 2 in the header is not applied.
TEST(SegyReader, ReadSegyReturnsHeaderAndWidenedData) {
  scratch_dir dir;
  segy_trace_header h = fixtures::blank_segy_header();
  h.sample_format = 0;
  h.nsamp16 = 4;
  h.amp_gain = 2;
  const std::string path = dir.file("r.segy");
  fixtures::write_file(path, fixtures::segy_image(h, {-1, 32767, -32768, 2}));
  segy_trace* t = read_segy(path.c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::memcmp(&t->header, &h, sizeof h), 0);
  ASSERT_NE(t->data, nullptr);
  const int32_t expected[4] = {-1, 32767, -32768, 2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t->data[i], expected[i]) << i;
  // The caller owns both blocks. The data go first because their pointer is kept in the trace.
  std::free(t->data);
  std::free(t);
}

TEST(SegyReader, Refusals) {
  scratch_dir dir;
  // Writes a header with the given format and counts, followed by present words of four bytes.
  // With sample format 0 each word holds two samples.
  auto with = [&](const std::string& name, int16_t format, int16_t nsamp16, int32_t nsamp32,
                  size_t present) {
    segy_trace_header h = fixtures::blank_segy_header();
    h.sample_format = format;
    h.nsamp16 = nsamp16;
    h.nsamp32 = nsamp32;
    const std::string path = dir.file(name);
    fixtures::bytes image = fixtures::segy_image(h, {});
    image.resize(image.size() + 4 * present);
    fixtures::write_file(path, image);
    return path;
  };
  // sys_errno is 0 where the refusal comes from the content or the arguments and not from a system
  // call.
  struct test_case { std::string what, path; int status, sys_errno; };
  // A negative nsamp32 is refused and does not fall back to nsamp16, although that holds a usable
  // 5. In the zero fill case 4 samples are present and TREMORA_MAX_ZERO_FILL + 5 are announced,
  // one more missing than allowed. The sample format is checked even if there are no samples to
  // convert.
  std::vector<test_case> cases = {
      {"missing file", dir.file("nothing.segy"), TREMORA_ERR_OPEN, ENOENT},
      {"directory", dir.path(), TREMORA_ERR_READ, EISDIR},
      {"empty path", "", TREMORA_ERR_ARGUMENT, 0},
      {"negative nsamp32", with("n32.segy", 1, 5, -1, 0), TREMORA_ERR_COUNT, 0},
      {"negative nsamp16", with("n16.segy", 0, -1, 0, 0), TREMORA_ERR_COUNT, 0},
      {"largest count", with("big.segy", 1, 0, INT32_MAX, 1), TREMORA_ERR_COUNT, 0},
      {"one past the zero fill", with("fill.segy", 0, 0, TREMORA_MAX_ZERO_FILL + 5, 2),
       TREMORA_ERR_COUNT, 0},  // 2 four-byte words hold 4 16-bit samples
      {"sample format 2", with("f2.segy", 2, 1, 0, 1), TREMORA_ERR_SAMPLE_FORMAT, 0},
      {"sample format -1", with("fm.segy", -1, 1, 0, 1), TREMORA_ERR_SAMPLE_FORMAT, 0},
      {"sample format 5, no samples", with("f5.segy", 5, 0, 0, 0), TREMORA_ERR_SAMPLE_FORMAT, 0},
  };
  const fixtures::bytes image = fixtures::segy_image(fixtures::blank_segy_header(), {});
  for (size_t len = 0; len < SEGY_HEADER_BYTES; ++len) {
    // Each length needs a file of its own, because the cases are run only after all files have
    // been written; with a shared name they would all see the last length.
    const std::string path = dir.file("cut" + std::to_string(len) + ".segy");
    fixtures::write_file(path, fixtures::bytes(image.begin(), image.begin() + len));
    cases.push_back({"header cut to " + std::to_string(len), path, TREMORA_ERR_SHORT_HEADER, 0});
  }
  for (const auto& c : cases) {
    fixtures::expect_report_refusal(get_one_segy_report, c.what, c.path, c.status, c.sys_errno);
    seis_record rec;
    EXPECT_EQ(get_one_segy(c.path.c_str(), &rec), c.status) << c.what;
    // read_segy has no status to return, so null is its only sign of failure, and there is nothing
    // to free.
    EXPECT_EQ(read_segy(c.path.c_str()), nullptr) << c.what;
  }
  // The zero fill just within the limit is read.
  seis_record rec;
  // The 4 samples present leave exactly TREMORA_MAX_ZERO_FILL to be filled, the largest gap
  // accepted.
  read_ok(with("edge.segy", 0, 0, TREMORA_MAX_ZERO_FILL + 4, 2), &rec);
  EXPECT_EQ(rec.npts, TREMORA_MAX_ZERO_FILL + 4);
  release(&rec);

  EXPECT_EQ(get_one_segy_report(nullptr, &rec, nullptr), TREMORA_ERR_ARGUMENT);
  // The file is valid here, so the null record alone is the reason for the refusal.
  EXPECT_EQ(get_one_segy(with("ok.segy", 1, 1, 0, 1).c_str(), nullptr), TREMORA_ERR_ARGUMENT);
  EXPECT_EQ(read_segy(nullptr), nullptr);
}

}  // namespace
