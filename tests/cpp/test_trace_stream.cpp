// Traces longer than one piece of the piecewise reading, through the record
// readers and through the reading into doubles that the R entry points use:
// every sample, the count read and the extremes agree with what the test
// wrote, across piece boundaries, a file that ends inside a later piece, a
// SAC file of the other byte order and SEG-Y factors that turn the missing
// zeros into -0 or NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "reader_fixtures.h"
#include "readers/trace_stream.h"
#include "tremora.h"

namespace {

using fixtures::scratch_dir;
using tremora::trace_piece;

enum class file_kind { sac, sac_other_order, segy16, segy32 };

struct stream_case {
  const char* name;
  file_kind kind;
  float amp_scale;  // SEG-Y: the factor (gain 1)
  int series;       // which series below
  size_t kept;      // complete samples left in the file
  bool half;        // and the first bytes of one more
};

constexpr size_t count = 3 * trace_piece + 77;
const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

// 0: NaN over the whole first piece, then values of both signs.
// 1: negative values and zeros of both signs, -0 first, in later pieces.
// SEG-Y takes the values as integer counts (NaN as 0).
float series_value(int series, size_t i) {
  const float v = static_cast<float>(static_cast<int>((i * 7919u) % 20011u) - 10000) / 8.0f;
  if (series == 0) return i < trace_piece + 5 ? nan : v;
  if (i == trace_piece + 3) return -0.0f;
  if (i == 2 * trace_piece + 1) return 0.0f;
  return -1.0f - std::fabs(v);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct expected_trace {
  std::vector<float> samples;
  double max_value = 0.0, min_value = 0.0;
};

// The samples and extremes by the readers' rules, sample by sample: SAC
// values as stored, 0 where the file ended; SEG-Y count x factor rounded
// to single precision, the count 0 where the file ended, the extremes
// starting at the first product that is a number, unrounded.
expected_trace expect(const stream_case& c, const std::vector<float>& values) {
  expected_trace e;
  const bool sac = c.kind == file_kind::sac || c.kind == file_kind::sac_other_order;
  bool started = false;
  for (size_t i = 0; i < count; ++i) {
    double start = 0.0;
    float v = 0.0f;
    if (sac) {
      v = i < c.kept ? values[i] : 0.0f;
      start = v;
    } else {
      const int32_t n = i < c.kept ? static_cast<int32_t>(std::isnan(values[i]) ? 0 : values[i]) : 0;
      start = static_cast<double>(n) * static_cast<double>(c.amp_scale);
      v = static_cast<float>(start);
    }
    e.samples.push_back(v);
    if (!started && !std::isnan(v)) {
      started = true;
      e.max_value = e.min_value = start;
    }
    if (started && v > e.max_value) e.max_value = v;
    if (started && v < e.min_value) e.min_value = v;
  }
  if (sac && e.max_value == e.min_value) e.min_value = e.max_value - 1.0;
  return e;
}

std::string write_case(const scratch_dir& dir, const stream_case& c,
                       const std::vector<float>& values) {
  fixtures::bytes image;
  size_t header = 0, width = 4;
  if (c.kind == file_kind::sac || c.kind == file_kind::sac_other_order) {
    sac_header h = fixtures::blank_sac_header();
    h.fhdr[SAC_DELTA] = 0.01f;
    h.nhdr[SAC_NPTS] = static_cast<int32_t>(count);
    image = c.kind == file_kind::sac ? fixtures::sac_image(h, values)
                                     : fixtures::sac_image_other_order(h, values);
    header = SAC_HEADER_BYTES;
  } else {
    segy_trace_header h = fixtures::blank_segy_header();
    h.sample_format = c.kind == file_kind::segy16 ? 0 : 1;
    h.nsamp32 = static_cast<int32_t>(count);
    h.dt32_us = 10000;
    h.amp_gain = 1;
    h.amp_scale = c.amp_scale;
    std::vector<int32_t> counts;
    for (float v : values) counts.push_back(static_cast<int32_t>(std::isnan(v) ? 0 : v));
    image = fixtures::segy_image(h, counts);
    header = SEGY_HEADER_BYTES;
    width = c.kind == file_kind::segy16 ? 2 : 4;
  }
  image.resize(header + width * c.kept + (c.half ? 1 : 0));
  const std::string path = dir.file(std::string(c.name) + ".bin");
  fixtures::write_file(path, image);
  return path;
}

const stream_case cases[] = {
    {"sac_whole", file_kind::sac, 0, 0, count, false},
    {"sac_other_order_cut", file_kind::sac_other_order, 0, 0, 2 * trace_piece + 9, true},
    {"sac_zeros_cut", file_kind::sac, 0, 1, 3 * trace_piece, true},
    {"segy32_whole", file_kind::segy32, 0.25f, 0, count, false},
    {"segy16_negative_factor_cut", file_kind::segy16, -0.5f, 1, trace_piece + 1, true},
    {"segy32_infinite_factor_cut", file_kind::segy32, inf, 0, 2 * trace_piece + 100, false},
    {"segy16_no_samples_present", file_kind::segy16, -0.5f, 1, 0, false},
};

TEST(TraceStream, LongTracesAcrossPieces) {
  scratch_dir dir;
  for (const stream_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i) values[i] = series_value(c.series, i);
    const std::string path = write_case(dir, c, values);
    const expected_trace want = expect(c, values);
    const bool sac = c.kind == file_kind::sac || c.kind == file_kind::sac_other_order;

    seis_record rec;
    seis_read_report rep;
    const int status = sac ? get_one_sac_report(path.c_str(), &rec, &rep)
                           : get_one_segy_report(path.c_str(), &rec, &rep);
    ASSERT_EQ(status, TREMORA_OK) << tremora_status_text(status);
    EXPECT_EQ(rep.samples_read, static_cast<int32_t>(c.kept));
    EXPECT_EQ(rep.byte_swapped, c.kind == file_kind::sac_other_order ? 1 : 0);
    ASSERT_EQ(rec.npts, static_cast<int32_t>(count));
    size_t wrong = 0;
    for (size_t i = 0; i < count; ++i)
      if (!same_bits(rec.samples[i], want.samples[i]) ||
          !same_bits(rec.samples_copy[i], want.samples[i]))
        ++wrong;
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(same_bits(rec.max_value, want.max_value)) << rec.max_value << " " << want.max_value;
    EXPECT_TRUE(same_bits(rec.min_value, want.min_value)) << rec.min_value << " " << want.min_value;
    std::free(rec.samples);
    std::free(rec.samples_copy);

    // The raw arrays of read_sac and read_segy: SAC values as stored
    // (native order), SEG-Y integer counts, 0 where the file ended.
    if (sac) {
      sac_header h;
      float* raw = nullptr;
      ASSERT_EQ(read_sac(path.c_str(), &h, &raw), TREMORA_OK);
      EXPECT_EQ(h.nhdr[SAC_NPTS], static_cast<int32_t>(count));
      wrong = 0;
      for (size_t i = 0; i < count; ++i)
        if (!same_bits(raw[i], i < c.kept ? values[i] : 0.0f)) ++wrong;
      EXPECT_EQ(wrong, 0u) << "read_sac";
      std::free(raw);
    } else {
      segy_trace* t = read_segy(path.c_str());
      ASSERT_NE(t, nullptr);
      wrong = 0;
      for (size_t i = 0; i < count; ++i) {
        int32_t n = i < c.kept ? static_cast<int32_t>(std::isnan(values[i]) ? 0 : values[i]) : 0;
        if (c.kind == file_kind::segy16) n = static_cast<int16_t>(n);
        if (t->data[i] != n) ++wrong;
      }
      EXPECT_EQ(wrong, 0u) << "read_segy";
      std::free(t->data);
      std::free(t);
    }

    // Into doubles, as R's vectors receive them, and into nothing.
    for (bool keep : {true, false}) {
      seis_record head;
      tremora::trace_stream ts;
      ASSERT_EQ(sac ? tremora::open_sac_trace(path.c_str(), &head, &ts, &rep)
                    : tremora::open_segy_trace(path.c_str(), &head, &ts, &rep),
                TREMORA_OK);
      EXPECT_EQ(head.npts, static_cast<int32_t>(count));
      EXPECT_EQ(head.samples, nullptr);
      std::vector<double> out(keep ? count : 0, 1.0);
      const int read = tremora::read_doubles(&ts, keep ? out.data() : nullptr, &rep);
      tremora::close_trace(&ts);
      tremora::close_trace(&ts);
      ASSERT_EQ(read, TREMORA_OK);
      EXPECT_EQ(rep.samples_read, static_cast<int32_t>(c.kept));
      EXPECT_EQ(rep.samples_expected, static_cast<int32_t>(count));
      wrong = 0;
      for (size_t i = 0; i < out.size(); ++i)
        if (!same_bits(out[i], static_cast<double>(want.samples[i]))) ++wrong;
      EXPECT_EQ(wrong, 0u) << (keep ? "into doubles" : "into nothing");
    }

    // A range of samples, those before it passed over unread, through a
    // file opened by path or handed over open: the same values as the
    // whole reading gives there, the missing ones past the file's end too.
    const size_t ranges[][2] = {{0, count},       {trace_piece - 3, trace_piece + 7},
                                {count - 1, 1},   {2 * trace_piece + 50, count - 2 * trace_piece - 50},
                                {5, 0},           {count, 0}};
    for (const auto& r : ranges)
      for (bool handed : {false, true}) {
        SCOPED_TRACE(std::to_string(r[0]) + "+" + std::to_string(r[1]) +
                     (handed ? " handed over" : " by path"));
        seis_record head;
        tremora::trace_stream ts;
        FILE* opened = handed ? std::fopen(path.c_str(), "rb") : nullptr;
        if (opened) ASSERT_EQ(std::fseek(opened, 17, SEEK_SET), 0);  // read from its start all the same
        const int open_status =
            sac ? (handed ? tremora::open_sac_trace_in(opened, path.c_str(), &head, &ts, &rep)
                          : tremora::open_sac_trace(path.c_str(), &head, &ts, &rep))
                : (handed ? tremora::open_segy_trace_in(opened, path.c_str(), &head, &ts, &rep)
                          : tremora::open_segy_trace(path.c_str(), &head, &ts, &rep));
        ASSERT_EQ(open_status, TREMORA_OK);
        std::vector<double> out(r[1] + 1, 1.5);
        const int read = tremora::read_double_range(&ts, r[0], r[1], out.data(), &rep);
        tremora::close_trace(&ts);
        ASSERT_EQ(read, TREMORA_OK);
        wrong = 0;
        for (size_t i = 0; i < r[1]; ++i)
          if (!same_bits(out[i], static_cast<double>(want.samples[r[0] + i]))) ++wrong;
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(out[r[1]], 1.5);  // nothing written past the range
      }
    // A range beyond the trace is refused, nothing read.
    seis_record head;
    tremora::trace_stream ts;
    ASSERT_EQ(sac ? tremora::open_sac_trace(path.c_str(), &head, &ts, &rep)
                  : tremora::open_segy_trace(path.c_str(), &head, &ts, &rep),
              TREMORA_OK);
    double one = 0;
    EXPECT_EQ(tremora::read_double_range(&ts, count, 1, &one, &rep), TREMORA_ERR_ARGUMENT);
    tremora::close_trace(&ts);
  }
}

// An interrupt check that asks to stop at its call number stop_at (never
// when 0), counting its calls.
struct counting_check {
  int calls = 0;
  int stop_at = 0;
  static int ask(void* context) {
    counting_check* c = static_cast<counting_check*>(context);
    ++c->calls;
    return c->stop_at != 0 && c->calls >= c->stop_at;
  }
};

// The check is asked once before each piece; a stop ends the reading with
// TREMORA_ERR_INTERRUPTED and nothing more of the file, whichever way the
// samples go, and a check that never stops leaves the reading as it is.
TEST(TraceStream, InterruptCheckBetweenPieces) {
  scratch_dir dir;
  const size_t n = 2 * trace_piece + 10;  // three pieces of trace_piece
  sac_header h = fixtures::blank_sac_header();
  h.fhdr[SAC_DELTA] = 0.01f;
  h.nhdr[SAC_NPTS] = static_cast<int32_t>(n);
  std::vector<float> values(n);
  for (size_t i = 0; i < n; ++i) values[i] = static_cast<float>(i);
  const std::string path = dir.file("long.sac");
  fixtures::write_file(path, fixtures::sac_image(h, values));
  segy_trace_header g = fixtures::blank_segy_header();
  g.sample_format = 0;
  g.nsamp32 = static_cast<int32_t>(n);
  const std::string segy = dir.file("long.segy");
  fixtures::write_file(segy, fixtures::segy_image(g, std::vector<int32_t>(n, -2)));

  enum how { doubles, nothing, floats, counts };
  struct interrupt_case {
    const char* name;
    how into;
    int stop_at;
    int status;
    int calls;          // the check's calls
    size_t delivered;   // samples handed out before the stop
  };
  // read_doubles into nothing goes in pieces of its own buffer (8192).
  const interrupt_case cases[] = {
      {"doubles, never", doubles, 0, TREMORA_OK, 3, n},
      {"doubles, at once", doubles, 1, TREMORA_ERR_INTERRUPTED, 1, 0},
      {"doubles, third piece", doubles, 3, TREMORA_ERR_INTERRUPTED, 3, 2 * trace_piece},
      {"nothing, never", nothing, 0, TREMORA_OK, 5, n},
      {"nothing, fifth piece", nothing, 5, TREMORA_ERR_INTERRUPTED, 5, 4 * 8192},
      {"floats, second piece", floats, 2, TREMORA_ERR_INTERRUPTED, 2, trace_piece},
      {"counts, never", counts, 0, TREMORA_OK, 3, n},
      {"counts, second piece", counts, 2, TREMORA_ERR_INTERRUPTED, 2, trace_piece},
  };
  for (const interrupt_case& c : cases) {
    SCOPED_TRACE(c.name);
    seis_record head;
    seis_read_report rep;
    tremora::trace_stream ts;
    const bool sac = c.into != counts;
    ASSERT_EQ(sac ? tremora::open_sac_trace(path.c_str(), &head, &ts, &rep)
                  : tremora::open_segy_trace(segy.c_str(), &head, &ts, &rep),
              TREMORA_OK);
    counting_check check;
    check.stop_at = c.stop_at;
    tremora::set_interrupt_check(&ts, counting_check::ask, &check);
    std::vector<double> out_d(n, -1.0);
    std::vector<float> out_f(n, -1.0f);
    std::vector<int32_t> out_i(n, -1);
    int status = TREMORA_OK;
    switch (c.into) {
      case doubles: status = tremora::read_doubles(&ts, out_d.data(), &rep); break;
      case nothing: status = tremora::read_doubles(&ts, nullptr, &rep); break;
      case floats: status = tremora::read_floats(&ts, out_f.data(), &rep); break;
      case counts: status = tremora::read_counts(&ts, out_i.data(), &rep); break;
    }
    tremora::close_trace(&ts);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(rep.status, c.status);
    EXPECT_EQ(check.calls, c.calls);
    EXPECT_EQ(ts.delivered, c.delivered);
    EXPECT_EQ(rep.samples_read, static_cast<int32_t>(c.delivered));
    // What was delivered is right; nothing past it was written.
    size_t wrong = 0;
    for (size_t i = 0; i < n; ++i) {
      const bool in = i < c.delivered;
      switch (c.into) {
        case doubles: wrong += out_d[i] != (in ? static_cast<double>(i) : -1.0); break;
        case floats: wrong += out_f[i] != (in ? static_cast<float>(i) : -1.0f); break;
        case counts: wrong += out_i[i] != (in ? -2 : -1); break;
        case nothing: break;
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

}  // namespace
