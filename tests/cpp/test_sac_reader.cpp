/*
 * Writes small SAC files into a scratch directory, reads them back and compares the resulting
 * record with values worked out by hand. A typical test fills a blank header, turns header and
 * samples into a file image, reads it through read_ok and frees the arrays with release before the
 * record is used again. read_ok adds the checks that hold for any good file, so the tests state
 * only what is particular to their case. Files that must be turned down go through expect_refused
 * instead, which tries the same path on three entry points and expects the same status from them.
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

// NaN compares unequal even to itself, so samples holding it are compared by their bytes and not
// with EXPECT_EQ.
const float nan_f = std::numeric_limits<float>::quiet_NaN();

// Reads path and checks the record invariants that hold after every
// successful read.
seis_read_report read_ok(const std::string& path, seis_record* rec) {
  // A failed read is reported with its path and status text but does not stop the test, and the
  // report is returned either way. The record is examined only after a success.
  seis_read_report rep;
  const int status = get_one_sac_report(path.c_str(), rec, &rep);
  EXPECT_EQ(status, TREMORA_OK) << path << ": " << tremora_status_text(status);
  EXPECT_EQ(rep.status, status);
  if (status == TREMORA_OK) {
    fixtures::expect_record_invariants(*rec);
  }
  return rep;
}

using fixtures::release;

// The test (4.5 - 0) / 0.5 + 1 = 10 agrees with NPTS, so t_end is 4.5. With E = 4 the quotient
// gives 9, not 10, and t_end becomes 10 * 0.5 = 5. A quotient that is not finite or is too large
// for a count must take the second way too, without being converted to an integer first.
TEST(SacReader, SpanRule) {
  // (E - B) / DELTA + 1, truncated, equal to NPTS keeps E - B as t_end;
  // anything else gives NPTS * DELTA.
  struct test_case { float delta, b, e; int32_t npts; double t_end; } cases[] = {
      {0.5f, 0.0f, 4.5f, 10, 4.5},
      {0.5f, 0.0f, 4.0f, 10, 5.0},
      {0.5f, 1.0f, 5.5f, 10, 4.5},
      {0.25f, -1.0f, 1.0f, 9, 2.0},
      {0.0f, 0.0f, 0.0f, 10, 0.0},  // 0/0: not finite
      {0.0f, 0.0f, 3.0f, 10, 0.0},  // x/0: not finite
      {1e-30f, 0.0f, 1e30f, 4, 4 * static_cast<double>(1e-30f)},  // quotient beyond any count
      // Single-precision header values whose quotient falls just short of 6.
      {0.1f, 0.0f, 0.5f, 6, 6 * static_cast<double>(0.1f)},
  };
  // The float nearest 0.1 lies slightly above it, so the quotient is just under 6 and truncates to
  // 5. This makes sure that the last case really exercises truncation: rounding to nearest would
  // give 6 and keep 0.5 as t_end.
  ASSERT_LT(0.5 / static_cast<double>(0.1f) + 1.0, 6.0);
  scratch_dir dir;
  for (const auto& c : cases) {
    sac_header h = fixtures::blank_sac_header();
    h.fhdr[SAC_DELTA] = c.delta;
    h.fhdr[SAC_B] = c.b;
    h.fhdr[SAC_E] = c.e;
    h.nhdr[SAC_NPTS] = c.npts;
    const std::string path = dir.file("span.sac");
    // As many samples as NPTS announces are written, so no zero fill takes part. The file is
    // overwritten in each round.
    fixtures::write_file(path, fixtures::sac_image(h, std::vector<float>(c.npts, 1.0f)));
    seis_record rec;
    read_ok(path, &rec);
    EXPECT_EQ(rec.npts, c.npts);
    EXPECT_EQ(rec.delta, c.delta);
    // Exact comparison is intended: the differences E - B used here are exact in binary, and the
    // products are formed in double from the float DELTA, as the expected values are.
    EXPECT_EQ(rec.t_end, c.t_end) << "delta " << c.delta << " b " << c.b << " e " << c.e;
    release(&rec);
  }
}

// Seconds and milliseconds are joined into one double: 5 + 250 / 1000 = 5.25. The calendar fields
// narrow from 32 to 16 bits by dropping the high half: 70000 - 65536 = 4464, and -65536 - 3
// becomes -3. The scale passes through as stored, including 0 and SAC's undefined value -12345.
TEST(SacReader, StartTimeAndScale) {
  struct test_case { int32_t year, jday, hour, minute, sec, msec; float scale;
                     int16_t e_year, e_jday, e_hour, e_minute; double e_sec; } cases[] = {
      {2026, 307, 14, 22, 5, 250, 1.0f, 2026, 307, 14, 22, 5.25},
      {2024, 45, 10, 20, 30, 500, 2.5f, 2024, 45, 10, 20, 30.5},
      {1999, 1, 0, 0, 12, 500, -12345.0f, 1999, 1, 0, 0, 12.5},
      {0, 0, 0, 0, 0, 999, 0.0f, 0, 0, 0, 0, 0.999},
      // Only the low 16 bits of the calendar fields reach the record.
      {70000, -1, 65536 + 7, -65536 - 3, 59, 1, 1.0f, 4464, -1, 7, -3, 59 + 1 / 1000.0},
  };
  scratch_dir dir;
  for (const auto& c : cases) {
    sac_header h = fixtures::blank_sac_header();
    h.fhdr[SAC_DELTA] = 0.01f;
    h.fhdr[SAC_SCALE] = c.scale;
    h.nhdr[SAC_NZYEAR] = c.year;
    h.nhdr[SAC_NZJDAY] = c.jday;
    h.nhdr[SAC_NZHOUR] = c.hour;
    h.nhdr[SAC_NZMIN] = c.minute;
    h.nhdr[SAC_NZSEC] = c.sec;
    h.nhdr[SAC_NZMSEC] = c.msec;
    h.nhdr[SAC_NPTS] = 2;
    const std::string path = dir.file("time.sac");
    fixtures::write_file(path, fixtures::sac_image(h, {1.0f, 2.0f}));
    seis_record rec;
    read_ok(path, &rec);
    EXPECT_EQ(rec.start.year, c.e_year);
    EXPECT_EQ(rec.start.jday, c.e_jday);
    EXPECT_EQ(rec.start.hour, c.e_hour);
    EXPECT_EQ(rec.start.minute, c.e_minute);
    EXPECT_EQ(rec.start.sec, c.e_sec);
    // The record holds the scale as a double, so the expected float is widened first; no rounding
    // happens on the way.
    EXPECT_EQ(rec.scale, static_cast<double>(c.scale));
    release(&rec);
  }
}

TEST(SacReader, SamplesAndExtremes) {
  struct test_case { std::vector<float> samples; double max_value, min_value; } cases[] = {
      {{3.0f}, 3.0, 2.0},                 // single sample: min = max - 1
      {{5.5f, 5.5f, 5.5f}, 5.5, 4.5},     // constant trace
      {{1.0f, -2.0f, 7.0f, 0.0f}, 7.0, -2.0},
      {{-0.0f, 0.0f}, 0.0, -1.0},         // -0 equals 0: constant
      {{nan_f, 1.0f, 2.0f}, 2.0, 1.0},    // a NaN never becomes an extreme
      {{1.0f, nan_f, -1.0f}, 1.0, -1.0},
      {{nan_f}, 0.0, -1.0},               // no number at all: as for no samples
      {{}, 0.0, -1.0},
  };
  scratch_dir dir;
  for (const auto& c : cases) {
    sac_header h = fixtures::blank_sac_header();
    h.fhdr[SAC_DELTA] = 1.0f;
    h.nhdr[SAC_NPTS] = static_cast<int32_t>(c.samples.size());
    const std::string path = dir.file("x.sac");
    fixtures::write_file(path, fixtures::sac_image(h, c.samples));
    seis_record rec;
    read_ok(path, &rec);
    // This must stop the test on a mismatch, since the comparison below reads that many samples
    // from the record.
    ASSERT_EQ(rec.npts, static_cast<int32_t>(c.samples.size()));
    // An empty vector may have a null data pointer, which memcmp must not be given even for a
    // length of zero.
    if (!c.samples.empty()) {  // bit for bit, NaN and -0 included
      EXPECT_EQ(std::memcmp(rec.samples, c.samples.data(), c.samples.size() * sizeof(float)), 0);
    }
    EXPECT_EQ(rec.max_value, c.max_value);
    EXPECT_EQ(rec.min_value, c.min_value);
    release(&rec);
  }
}

// A name ends at the first blank or NUL or after 6 characters, whichever comes first, although the
// header field is 8 bytes wide.
TEST(SacReader, Names) {
  struct test_case { const char* field; size_t len; const char* name; } cases[] = {
      {"TRM1    ", 8, "TRM1"},
      {"ABCDEF  ", 8, "ABCDEF"},   // exactly 6
      {"ABCDEFGH", 8, "ABCDEF"},   // fills the field: cut to 6
      {"ABCDEFG ", 8, "ABCDEF"},
      {" HZ     ", 8, ""},         // a leading blank gives an empty name
      {"AB\0CD   ", 8, "AB"},      // NUL ends the name
      {"\0\0\0\0\0\0\0\0", 8, ""},
  };
  scratch_dir dir;
  for (const auto& c : cases) {
    sac_header h = fixtures::blank_sac_header();
    h.fhdr[SAC_DELTA] = 1.0f;
    h.nhdr[SAC_NPTS] = 1;
    // The fields are copied by length because some contain NUL bytes, where a string copy would
    // stop. Station and component get the same bytes, hence the same expected name twice below.
    std::memcpy(h.khdr + SAC_KSTNM, c.field, c.len);
    std::memcpy(h.khdr + SAC_KCMPNM, c.field, c.len);
    fixtures::expect_names(dir.file("n.sac"), fixtures::sac_image(h, {0.0f}), read_ok, c.name,
                           c.name);
  }
}

// The path is used in full to open the file, however long it is; only the copy kept in the record
// is shortened. read_ok is handed over as the reader, so its checks apply to these files too.
TEST(SacReader, FileNamesAreCutInTheRecordOnly) {
  scratch_dir dir;
  sac_header h = fixtures::blank_sac_header();
  h.fhdr[SAC_DELTA] = 1.0f;
  h.nhdr[SAC_NPTS] = 1;
  fixtures::expect_names_cut(dir, fixtures::sac_image(h, {1.0f}), 'f',
                             {size_t{99}, size_t{100}, size_t{221}, size_t{222}, size_t{300}},
                             read_ok);
}

TEST(SacReader, DataEndingEarlyStayZero) {
  scratch_dir dir;
  sac_header h = fixtures::blank_sac_header();
  h.fhdr[SAC_DELTA] = 1.0f;
  h.nhdr[SAC_NPTS] = 10;
  // The fifth sample has nonzero bytes in its first half.
  fixtures::bytes image = fixtures::sac_image(h, {5.0f, 6.0f, 7.0f, 8.0f, 0.1f});
  // Five samples take 20 bytes and 18 are left: four whole samples and two bytes. Those two bytes
  // must not leak into the fifth value, which has to be a plain zero.
  image.resize(image.size() - 2);  // half of the fifth sample
  const std::string path = dir.file("short.sac");
  fixtures::write_file(path, image);
  seis_record rec;
  const seis_read_report rep = read_ok(path, &rec);
  // The expected count comes from NPTS and the read count covers whole samples only. The shortfall
  // shows in the report, while the status is still a success.
  EXPECT_EQ(rep.samples_expected, 10);
  EXPECT_EQ(rep.samples_read, 4);
  ASSERT_EQ(rec.npts, 10);
  const float expected[10] = {5, 6, 7, 8, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(rec.samples[i], expected[i]) << i;
  EXPECT_EQ(rec.max_value, 8.0);
  EXPECT_EQ(rec.min_value, 0.0);  // the zeros count
  release(&rec);

  // Complete files report every sample.
  fixtures::write_file(path, fixtures::sac_image(h, std::vector<float>(10, 1.0f)));
  const seis_read_report full = read_ok(path, &rec);
  EXPECT_EQ(full.samples_read, 10);
  EXPECT_EQ(full.byte_swapped, 0);
  release(&rec);
}

// The same header and samples are stored in both byte orders and must yield the same record, apart
// from the byte_swapped flag. The text fields are not numbers and must come through unswapped.
TEST(SacReader, OtherByteOrderIsSwapped) {
  scratch_dir dir;
  sac_header h = fixtures::blank_sac_header();
  h.fhdr[SAC_DELTA] = 0.02f;
  h.fhdr[SAC_B] = 1.5f;
  h.fhdr[SAC_E] = 1.5f + 3 * 0.02f;
  h.fhdr[SAC_SCALE] = 3.25f;
  h.nhdr[SAC_NZYEAR] = 2026;
  h.nhdr[SAC_NZJDAY] = 307;
  h.nhdr[SAC_NZHOUR] = 14;
  h.nhdr[SAC_NZMIN] = 22;
  h.nhdr[SAC_NZSEC] = 5;
  h.nhdr[SAC_NZMSEC] = 250;
  h.nhdr[SAC_NPTS] = 4;
  fixtures::put_text(h.khdr + SAC_KSTNM, 8, "TRM01");
  fixtures::put_text(h.khdr + SAC_KCMPNM, 8, "HHZ");
  const std::vector<float> samples = {1.5f, -2.25f, 1e-3f, 4096.0f};
  const std::string native = dir.file("native.sac"), other = dir.file("other.sac");
  fixtures::write_file(native, fixtures::sac_image(h, samples));
  fixtures::write_file(other, fixtures::sac_image_other_order(h, samples));

  seis_record a, b;
  EXPECT_EQ(read_ok(native, &a).byte_swapped, 0);
  EXPECT_EQ(read_ok(other, &b).byte_swapped, 1);
  ASSERT_EQ(b.npts, 4);
  // The swapped samples are compared with the original ones bit for bit, so a swap that is
  // incomplete or done twice would show.
  EXPECT_EQ(std::memcmp(b.samples, samples.data(), 4 * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(a.samples, samples.data(), 4 * sizeof(float)), 0);
  for (const seis_record* r : {&a, &b}) {
    EXPECT_EQ(r->delta, 0.02f);
    EXPECT_EQ(r->scale, 3.25);
    EXPECT_EQ(r->start.year, 2026);
    EXPECT_EQ(r->start.jday, 307);
    EXPECT_EQ(r->start.sec, 5.25);
    EXPECT_STREQ(r->station, "TRM01");
    EXPECT_STREQ(r->component, "HHZ");
    EXPECT_EQ(r->max_value, 4096.0);
    EXPECT_EQ(r->min_value, -2.25);
  }
  // Only equality is asked for, since the float arithmetic behind E leaves open which branch of
  // the span rule applies. Both files must take the same one.
  EXPECT_EQ(a.t_end, b.t_end);
  release(&a);
  release(&b);

  // A version that is 6 in neither order leaves the file as stored.
  h.nhdr[SAC_NVHDR] = 7;
  fixtures::write_file(native, fixtures::sac_image(h, samples));
  EXPECT_EQ(read_ok(native, &a).byte_swapped, 0);
  EXPECT_EQ(a.npts, 4);
  EXPECT_EQ(a.delta, 0.02f);
  release(&a);
}

// read_sac owns the pointer it is given: it frees the old array and stores a new one or null. The
// pointer passed in must therefore be null or come from the malloc family. The second call frees
// the array of the first, so nothing is left to free at the end.
TEST(SacReader, ReadSacReplacesTheRawArray) {
  scratch_dir dir;
  sac_header h = fixtures::blank_sac_header();
  h.nhdr[SAC_NPTS] = 3;
  const std::string path = dir.file("raw.sac");
  fixtures::write_file(path, fixtures::sac_image(h, {1.0f, 2.0f, 3.0f}));
  sac_header got;
  float* raw = static_cast<float*>(std::calloc(8, sizeof(float)));  // freed by read_sac
  ASSERT_EQ(read_sac(path.c_str(), &got, &raw), TREMORA_OK);
  ASSERT_NE(raw, nullptr);
  // The whole header is compared, which also shows that a file in native order is handed back
  // without any change.
  EXPECT_EQ(std::memcmp(&got, &h, sizeof h), 0);
  EXPECT_EQ(raw[0], 1.0f);
  EXPECT_EQ(raw[2], 3.0f);
  // A failing read frees the array it was given and leaves null behind.
  EXPECT_EQ(read_sac(dir.file("missing.sac").c_str(), &got, &raw), TREMORA_ERR_OPEN);
  EXPECT_EQ(raw, nullptr);
}

// A file that must be turned down. sys_errno is the expected system error, or 0 where the reader
// itself rejects the content or the arguments.
struct refusal { std::string what, path; int status, sys_errno; };

// Takes one path through the reader with a report, the one without, and the raw one. The raw array
// starts as null and must still be null afterwards, so there is nothing to free.
void expect_refused(const refusal& r) {
  fixtures::expect_report_refusal(get_one_sac_report, r.what, r.path, r.status, r.sys_errno);
  seis_record rec;
  EXPECT_EQ(get_one_sac(r.path.c_str(), &rec), r.status) << r.what;
  sac_header h;
  float* raw = nullptr;
  EXPECT_EQ(read_sac(r.path.c_str(), &h, &raw), r.status) << r.what;
  EXPECT_EQ(raw, nullptr) << r.what;
}

TEST(SacReader, Refusals) {
  scratch_dir dir;
  // Writes a header whose count need not match the samples that follow, and returns the path for
  // the table.
  auto with_count = [&](const std::string& name, int32_t npts, size_t samples_present) {
    sac_header h = fixtures::blank_sac_header();
    h.nhdr[SAC_NPTS] = npts;
    const std::string path = dir.file(name);
    fixtures::write_file(path, fixtures::sac_image(h, std::vector<float>(samples_present, 1.0f)));
    return path;
  };
  // On Linux a directory can be opened for reading and fails only at the first read, hence a read
  // error with EISDIR. In the zero fill case 2 samples are present and TREMORA_MAX_ZERO_FILL + 3
  // are announced, so one more than the limit is missing.
  const refusal cases[] = {
      {"missing file", dir.file("nothing.sac"), TREMORA_ERR_OPEN, ENOENT},
      {"directory", dir.path(), TREMORA_ERR_READ, EISDIR},
      {"empty path", "", TREMORA_ERR_ARGUMENT, 0},
      {"negative count", with_count("neg.sac", -1, 0), TREMORA_ERR_COUNT, 0},
      {"most negative count", with_count("neg2.sac", INT32_MIN, 4), TREMORA_ERR_COUNT, 0},
      {"largest count", with_count("big.sac", INT32_MAX, 4), TREMORA_ERR_COUNT, 0},
      {"one past the zero fill", with_count("fill.sac", TREMORA_MAX_ZERO_FILL + 3, 2),
       TREMORA_ERR_COUNT, 0},
  };
  for (const auto& r : cases) expect_refused(r);

  seis_record rec;
  // A null path is refused, and so is a null record even though the file in the second call is
  // valid.
  EXPECT_EQ(get_one_sac_report(nullptr, &rec, nullptr), TREMORA_ERR_ARGUMENT);
  EXPECT_EQ(get_one_sac(with_count("ok.sac", 1, 1).c_str(), nullptr), TREMORA_ERR_ARGUMENT);

  // Every length short of the header.
  const fixtures::bytes image = fixtures::sac_image(fixtures::blank_sac_header(), {});
  const std::string path = dir.file("cut.sac");
  // The lengths start at 0, so an empty file counts as a short header and not as a read error. One
  // path serves for all lengths because each file is checked before the next overwrites it.
  for (size_t len = 0; len < SAC_HEADER_BYTES; ++len) {
    fixtures::write_file(path, fixtures::bytes(image.begin(), image.begin() + len));
    expect_refused({"header cut to " + std::to_string(len), path, TREMORA_ERR_SHORT_HEADER, 0});
  }
}

TEST(SacReader, ZeroFillUpToTheLimit) {
  scratch_dir dir;
  sac_header h = fixtures::blank_sac_header();
  // With 2 samples present, exactly TREMORA_MAX_ZERO_FILL are missing, the largest gap still
  // accepted; one more is refused in the test above.
  h.nhdr[SAC_NPTS] = TREMORA_MAX_ZERO_FILL + 2;
  const std::string path = dir.file("fill.sac");
  fixtures::write_file(path, fixtures::sac_image(h, {-1.0f, 2.0f}));
  seis_record rec;
  const seis_read_report rep = read_ok(path, &rec);
  EXPECT_EQ(rep.samples_read, 2);
  EXPECT_EQ(rec.npts, TREMORA_MAX_ZERO_FILL + 2);
  EXPECT_EQ(rec.samples[TREMORA_MAX_ZERO_FILL + 1], 0.0f);
  // The filled zeros lie between the two stored values, so the extremes are those of the stored
  // samples.
  EXPECT_EQ(rec.max_value, 2.0);
  EXPECT_EQ(rec.min_value, -1.0);
  release(&rec);
}

}  // namespace
