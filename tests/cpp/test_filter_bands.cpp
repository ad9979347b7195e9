/*
 * Checks two numerical steps of filter design on their own: the complex square root, and the
 * transforms that turn an analog prototype into band-pass or band-reject sections. The Bands
 * fixture holds the prototype, the corners and the output. A test fills prototype entries, runs a
 * transform and compares the sections it left in out. Entries stay in place between runs, so a
 * test can apply both transforms to one prototype or replace a single entry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "filter/filter_internal.h"

namespace {

// The signs of zero are checked apart because EXPECT_EQ takes +0 and -0 as equal. For -4 the
// imaginary part is +2 whichever sign the zero has, and that sign shows in the real part instead.
// The case 1e30 would overflow if its square were formed in single precision.
TEST(ComplexSqrt, PrincipalRoots) {
  const float z = 0.0f, nz = -0.0f;
  struct Case {
    complex_f in, out;
  } cases[] = {
      {{z, z}, {0, 0}},     {{nz, nz}, {0, 0}},   {{3, 4}, {2, 1}},    {{-3, 4}, {1, 2}},
      {{-3, -4}, {1, -2}},  {{-4, z}, {0, 2}},    {{-4, nz}, {nz, 2}}, {{0, 2}, {1, 1}},
      {{4, z}, {2, 0}},     {{1e30f, 0}, {1e15f, 0}},
  };
  for (const Case& c : cases) {
    const complex_f r = complex_sqrt<float>(c.in);
    EXPECT_EQ(r.re, c.out.re) << c.in.re << "," << c.in.im;
    EXPECT_EQ(r.im, c.out.im) << c.in.re << "," << c.in.im;
    EXPECT_EQ(std::signbit(r.re), std::signbit(c.out.re)) << c.in.re << "," << c.in.im;
    EXPECT_EQ(std::signbit(r.im), std::signbit(c.out.im)) << c.in.re << "," << c.in.im;
  }
}

// Prototype entries for the band transforms, gain 1, fl 0.1 and fh 0.4.
struct Bands : ::testing::Test {
  analog_proto proto = {};
  tremora_sos out = {};
  float fl = 0.1f, fh = 0.4f;
  // About 1.579, and bw about 1.885. Both are computed in double from the single-precision corners
  // and rounded once, because the tests compare them exactly with the coefficients.
  float w0_sq = static_cast<float>(39.47842 * double(0.1f) * double(0.4f));
  float bw = static_cast<float>((double(0.4f) - double(0.1f)) * 6.2831855);

  // Entries are numbered from 1. A tag of two characters is copied with its terminator, so "SP"
  // written over "CPZ" leaves no Z behind; a tag of three fills the field without one.
  void entry(int j, const char* tag, complex_f pole, complex_f zero = {0, 0}) {
    proto.poles[j - 1] = pole;
    proto.zeros[j - 1] = zero;
    std::memcpy(proto.kinds[j - 1], tag, std::strlen(tag) < 3 ? std::strlen(tag) + 1 : 3);
  }
  void band_pass(int entries) {
    proto.gain = 1.0f;
    proto.entries = entries;
    to_bandpass<float>(proto, fl, fh, out);
  }
  void band_reject(int entries) {
    proto.gain = 1.0f;
    proto.entries = entries;
    to_bandreject<float>(proto, fl, fh, out);
  }
  // Sections are numbered from 1, and section k lies at positions 3k - 3 to 3k - 1. Coefficients
  // run from the constant term up to s^2.
  void expect_section(int k, float c0, float c1, float c2, float d0, float d1, float d2) {
    EXPECT_EQ(out.num[3 * k - 3], c0) << "section " << k;
    EXPECT_EQ(out.num[3 * k - 2], c1) << "section " << k;
    EXPECT_EQ(out.num[3 * k - 1], c2) << "section " << k;
    EXPECT_EQ(out.den[3 * k - 3], d0) << "section " << k;
    EXPECT_EQ(out.den[3 * k - 2], d1) << "section " << k;
    EXPECT_EQ(out.den[3 * k - 1], d2) << "section " << k;
  }
};

const float kInvSqrt2 = static_cast<float>(1.0 / std::sqrt(2.0));

// For a pole at -1 the prototype is 1/(s + 1). Band-pass replaces s by (s^2 + w0^2)/(bw s), giving
// bw s/(s^2 + bw s + w0^2); band-reject uses the inverse of that fraction.
TEST_F(Bands, SinglePoles) {
  entry(1, "SP", {-1, 0});
  band_pass(1);
  EXPECT_EQ(out.count, 1);
  expect_section(1, 0, bw, 0, w0_sq, bw, 1);

  band_reject(1);
  EXPECT_EQ(out.count, 1);
  expect_section(1, w0_sq, 0, 1, w0_sq, bw, 1);

  // DC value 0.5 before the normalisation; the s^2 term is not monic.
  entry(1, "SP", {-2, 0});
  band_reject(1);
  expect_section(1, 2 * w0_sq, 0, 2, 2 * w0_sq, bw, 2);

  // Reversed corners: a negative bandwidth, built all the same.
  entry(1, "SP", {-1, 0});
  fl = 0.4f;
  fh = 0.1f;
  band_pass(1);
  EXPECT_LT(out.num[1], 0.0f);
  expect_section(1, 0, -bw, 0, w0_sq, -bw, 1);
}

TEST_F(Bands, PolePairSplitsIntoTwoSections) {
  entry(1, "CP", {-kInvSqrt2, kInvSqrt2});
  band_pass(1);
  ASSERT_EQ(out.count, 2);
  EXPECT_NEAR(out.num[1], bw, 2e-7 * bw);  // factor 1 up to rounding
  EXPECT_EQ(out.num[0], 0.0f);
  EXPECT_EQ(out.num[2], 0.0f);
  EXPECT_NEAR(out.den[0], 0.510, 1e-3);
  EXPECT_NEAR(out.den[1], 0.651, 1e-3);
  EXPECT_EQ(out.den[2], 1.0f);
  EXPECT_EQ(out.num[4], bw);
  EXPECT_NEAR(out.den[3], 4.89, 1e-2);
  EXPECT_NEAR(out.den[4], 2.02, 1e-2);
  EXPECT_EQ(out.den[5], 1.0f);
  // The two sections are factors of one quartic, so their constant terms multiply to w0^4: 0.510
  // times 4.89 is about 2.49, as is 1.579 squared.
  EXPECT_NEAR(double(out.den[0]) * out.den[3], double(w0_sq) * w0_sq, 1e-6 * w0_sq * w0_sq);

  // A zero pair on the imaginary axis: the factor is |p|^2/|z|^2 = 1/4.
  const float pair_den[6] = {out.den[0], out.den[1], out.den[2],
                             out.den[3], out.den[4], out.den[5]};
  entry(1, "CPZ", {-kInvSqrt2, kInvSqrt2}, {0, 2});
  band_pass(1);
  ASSERT_EQ(out.count, 2);
  // Section 1: (|z+|^2, 0, 1) / 4; section 2: (|z-|^2, 0, 1); real parts 0.
  const double z_plus_sq = double(out.num[0]) / out.num[2], z_minus_sq = out.num[3];
  EXPECT_NEAR(out.num[2], 0.25, 1e-7);
  EXPECT_NEAR(z_plus_sq, 17.2, 0.05);
  EXPECT_NEAR(z_minus_sq, 0.145, 1e-3);
  EXPECT_NEAR(z_plus_sq * z_minus_sq, double(w0_sq) * w0_sq, 1e-5);
  EXPECT_EQ(out.num[1], 0.0f);
  EXPECT_EQ(out.num[4], 0.0f);
  EXPECT_EQ(out.num[5], 1.0f);
  // Adding zeros to the entry must leave the denominators exactly as they were.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out.den[i + 1 - 1], pair_den[i]) << i;
}

TEST_F(Bands, SectionsFollowTheEntries) {
  // A pair, then a single pole: the pair's two sections come first.
  entry(1, "CP", {-kInvSqrt2, kInvSqrt2});
  entry(2, "SP", {-1, 0});
  band_pass(2);
  EXPECT_EQ(out.count, 3);
  expect_section(3, 0, bw, 0, w0_sq, bw, 1);

  band_reject(2);
  EXPECT_EQ(out.count, 3);
  EXPECT_EQ(out.num[3], w0_sq);  // section 2: (w0^2, 0, 1), not scaled
  EXPECT_EQ(out.num[5], 1.0f);
  EXPECT_EQ(out.den[8], 1.0f);

  // An entry of no known kind writes nothing and takes no section.
  entry(1, "XY", {-3, 0});
  band_pass(2);
  EXPECT_EQ(out.count, 1);
  // The single pole is still entry 2 but now fills section 1: sections are counted as they are
  // written, not by entry number.
  expect_section(1, 0, bw, 0, w0_sq, bw, 1);
  band_reject(2);
  EXPECT_EQ(out.count, 1);
  expect_section(1, w0_sq, 0, 1, w0_sq, bw, 1);

  // No entries: nothing written.
  out.num[0] = out.den[0] = 42.0f;
  band_pass(0);
  EXPECT_EQ(out.count, 0);
  band_reject(0);
  EXPECT_EQ(out.count, 0);
  EXPECT_EQ(out.num[0], 42.0f);
  EXPECT_EQ(out.den[0], 42.0f);
}

}  // namespace
