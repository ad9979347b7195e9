/*
 * Checks analog low-pass prototypes of the Butterworth, Bessel and Chebyshev families by their
 * poles, zeros, gain and frequency response. A design function fills an analog_proto; kind() then
 * reads an entry's label, and response() multiplies the labelled factors into a complex gain at s.
 * A conjugate pair takes one entry, so an order n needs (n + 1) / 2 of them. Response checks sit
 * on the imaginary axis, where s = iw stands for the frequency w.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "filter/filter_internal.h"

namespace {

using cd = std::complex<double>;

// Entries count from 1 here, while the arrays count from 0. CPZ is asked before CP because the
// shorter label is a prefix of the longer one.
std::string kind(const analog_proto& p, int entry) {
  const char* k = p.kinds[entry - 1];
  if (is_cpz(k)) return "CPZ";
  if (is_cp(k)) return "CP";
  if (is_sp(k)) return "SP";
  return "?";
}

// The prototype's response at s, from the factors its entries stand for.
cd response(const analog_proto& p, int entries, cd s) {
  // Every factor below equals 1 at s = 0, so the gain alone sets the response at zero frequency.
  cd h = p.gain;
  for (int j = 1; j <= entries; ++j) {
    const cd pole(p.poles[j - 1].re, p.poles[j - 1].im), zero(p.zeros[j - 1].re, p.zeros[j - 1].im);
    const std::string k = kind(p, j);
    if (k == "SP") h *= -pole.real() / (s - pole.real());
    // The entry stores one member of the pair and the conjugate is supplied here, so the sign of
    // the stored imaginary part does not matter.
    if (k == "CP") h *= std::norm(pole) / ((s - pole) * (s - std::conj(pole)));
    if (k == "CPZ")
      h *= std::norm(pole) / std::norm(zero) * ((s - zero) * (s - std::conj(zero))) /
           ((s - pole) * (s - std::conj(pole)));
  }
  return h;
}

TEST(Prototypes, ButterworthEntries) {
  analog_proto p = {};
  butter_poles<float>(p, 1);
  EXPECT_EQ(p.entries, 1);
  EXPECT_EQ(kind(p, 1), "SP");
  EXPECT_EQ(p.poles[0].re, -1.0f);
  EXPECT_EQ(p.poles[0].im, 0.0f);
  EXPECT_EQ(p.gain, 1.0f);

  p = {};
  butter_poles<float>(p, 2);
  EXPECT_EQ(p.entries, 1);
  EXPECT_EQ(kind(p, 1), "CP");
  EXPECT_FLOAT_EQ(p.poles[0].re, static_cast<float>(-1.0 / std::sqrt(2.0)));
  EXPECT_FLOAT_EQ(p.poles[0].im, static_cast<float>(1.0 / std::sqrt(2.0)));

  p = {};
  butter_poles<float>(p, 3);
  EXPECT_EQ(p.entries, 2);
  EXPECT_EQ(kind(p, 1), "SP");
  EXPECT_EQ(p.poles[0].re, -1.0f);
  EXPECT_EQ(kind(p, 2), "CP");
  // The pair of order 3 lies on the unit circle at 120 degrees: cosine -1/2, sine sqrt(3)/2.
  EXPECT_FLOAT_EQ(p.poles[1].re, -0.5f);
  EXPECT_FLOAT_EQ(p.poles[1].im, static_cast<float>(std::sqrt(3.0) / 2.0));

  for (int n = 1; n <= 20; ++n) {
    p = {};
    butter_poles<float>(p, n);
    EXPECT_EQ(p.entries, (n + 1) / 2);
    // Butterworth power is 1 / (1 + w^(2n)), which is 1/2 at w = 1 whatever the order.
    EXPECT_NEAR(std::abs(response(p, p.entries, cd(0, 1))), 1.0 / std::sqrt(2.0), 1e-6) << n;
  }
}

TEST(Prototypes, BesselTableRows) {
  analog_proto p = {};
  bessel_poles<float>(p, 1);
  EXPECT_EQ(p.entries, 1);
  EXPECT_EQ(kind(p, 1), "SP");
  EXPECT_EQ(p.poles[0].re, -1.0f);

  p = {};
  bessel_poles<float>(p, 8);
  EXPECT_EQ(p.entries, 4);
  for (int j = 1; j <= 4; ++j) EXPECT_EQ(kind(p, j), "CP");
  EXPECT_EQ(p.poles[0].re, -0.892871f);
  EXPECT_EQ(p.poles[3].im, 0.2728679f);
  EXPECT_EQ(p.gain, 1.0f);

  p = {};
  bessel_poles<float>(p, 7);
  // Order 7 has three pairs and then the real pole, so SP comes last here, whereas the Butterworth
  // design puts it first.
  EXPECT_EQ(kind(p, 4), "SP");
  EXPECT_EQ(p.poles[3].re, -1.6843683f);
}

// The computed poles reproduce the table, which was scaled the same way.
// The row of order 8 lies about 1.4e-6 (relative) above the exact poles.
TEST(Prototypes, ComputedBesselPolesMatchTheTable) {
  for (int n = 1; n <= 8; ++n) {
    // With the relative offset of 1.4e-6, a pole part of size 1.7 is off by about 2.4e-6, which
    // 4e-7 would reject and 4e-6 admits.
    const double tolerance = n < 8 ? 4e-7 : 4e-6;
    analog_proto table = {};
    bessel_poles<float>(table, n);
    const int entries = table.entries;
    complex_f poles[kProtoEntries] = {};
    char kinds[kProtoEntries][3] = {};
    ASSERT_TRUE(bessel_poles_computed<float>(poles, kinds, n)) << n;
    for (int j = 0; j < entries; ++j) {
      EXPECT_NEAR(poles[j].re, table.poles[j].re, tolerance) << n << " entry " << j + 1;
      EXPECT_NEAR(poles[j].im, table.poles[j].im, tolerance) << n << " entry " << j + 1;
      EXPECT_EQ(std::string(kinds[j], 2), std::string(table.kinds[j], 2));
    }
  }
}

TEST(Prototypes, BesselOrdersBeyondTheTable) {
  for (int n = 9; n <= 20; ++n) {
    analog_proto p = {};
    ASSERT_TRUE(bessel_poles<float>(p, n)) << n;
    ASSERT_EQ(p.entries, n - n / 2);
    EXPECT_NEAR(std::abs(response(p, p.entries, cd(0, 1))), 1.0 / std::sqrt(2.0), 1e-6) << n;
    double previous_damping = 0.0;
    for (int j = 1; j <= n / 2; ++j) {
      EXPECT_EQ(kind(p, j), "CP") << n;
      EXPECT_GT(p.poles[j - 1].im, 0.0f);
      // Damping is the cosine of the pole's angle from the negative real axis. Starting from 0 and
      // demanding a strict rise proves that the pairs lie in the left half-plane, are distinct and
      // run towards the real axis.
      const double damping = -p.poles[j - 1].re / std::hypot(p.poles[j - 1].re, p.poles[j - 1].im);
      EXPECT_GT(damping, previous_damping) << n << " entry " << j;
      previous_damping = damping;
    }
    if (n % 2) {
      EXPECT_EQ(kind(p, p.entries), "SP") << n;
      EXPECT_LT(p.poles[p.entries - 1].re, 0.0f);
      EXPECT_EQ(p.poles[p.entries - 1].im, 0.0f);
    }
  }
  analog_proto p = {};
  EXPECT_FALSE(bessel_poles<float>(p, 21));
}

TEST(Prototypes, ChebyshevTypeIEntriesAndGain) {
  const float eps = cheby1_ripple<float>(30.0f, 0.3f, 3);
  analog_proto p = {};
  cheby1_poles<float>(p, 3, eps);
  EXPECT_EQ(p.entries, 2);
  EXPECT_EQ(kind(p, 1), "CP");
  EXPECT_EQ(kind(p, 2), "SP");
  EXPECT_EQ(p.poles[1].im, 0.0f);
  EXPECT_EQ(p.gain, 1.0f);

  const float eps4 = cheby1_ripple<float>(30.0f, 0.3f, 4);
  p = {};
  cheby1_poles<float>(p, 4, eps4);
  EXPECT_EQ(p.entries, 2);
  EXPECT_EQ(kind(p, 1), "CP");
  EXPECT_EQ(kind(p, 2), "CP");
  // An even Chebyshev polynomial is 1 in size at w = 0, so the response starts at the bottom of
  // the ripple: eps4 is about 2.90, giving a gain near 0.326. An odd one is 0 there, hence the
  // gain of 1 for order 3.
  EXPECT_FLOAT_EQ(p.gain, static_cast<float>(1.0 / std::sqrt(1.0 + double(eps4) * eps4)));
  EXPECT_LT(p.gain, 1.0f);
}

TEST(Prototypes, ChebyshevMagnitudes) {
  analog_proto c1 = {};
  cheby1_poles<float>(c1, 4, cheby1_ripple<float>(30.0f, 0.3f, 4));
  const int c1_entries = c1.entries;
  analog_proto c2 = {};
  cheby2_poles<float>(c2, 4, 30.0f, 0.3f);
  const int c2_entries = c2.entries;
  EXPECT_EQ(c2_entries, 2);

  struct Case {
    const analog_proto* p;
    int entries;
    double w, magnitude, tolerance;
  } cases[] = {
      {&c1, c1_entries, 1.0, 0.326, 5e-4},       {&c1, c1_entries, 1.3, 1.0 / 30.0, 1e-6},
      {&c2, c2_entries, 0.0, 1.0, 1e-6},         {&c2, c2_entries, 1.0, 0.326, 5e-4},
      {&c2, c2_entries, 1.3, 1.0 / 30.0, 1e-6},
  };
  // Both types share the edges: T4(1.3) is about 10.33, which gives 0.326 at w = 1 once the
  // response at 1.3 is fixed at 1/30. The wider tolerance covers the rounding of 0.326.
  for (const Case& c : cases)
    EXPECT_NEAR(std::abs(response(*c.p, c.entries, cd(0, c.w))), c.magnitude, c.tolerance)
        << (c.p == &c1 ? "C1" : "C2") << " at " << c.w;
}

TEST(Prototypes, ChebyshevTypeIIZerosOnTheImaginaryAxis) {
  for (int n : {2, 5, 20}) {
    analog_proto p = {};
    cheby2_poles<float>(p, n, 30.0f, 0.3f);
    EXPECT_EQ(p.entries, (n + 1) / 2);
    for (int j = 1; j <= n / 2; ++j) {
      EXPECT_EQ(kind(p, j), "CPZ");
      EXPECT_EQ(p.zeros[j - 1].re, 0.0f);
      // Negative zero compares equal to 0.0f, so only the sign bit can tell them apart.
      EXPECT_FALSE(std::signbit(p.zeros[j - 1].re));
      EXPECT_GT(p.zeros[j - 1].im, 1.3f);
      EXPECT_LT(p.poles[j - 1].im, 0.0f);  // the member below the axis
    }
    if (n % 2) {
      EXPECT_EQ(kind(p, p.entries), "SP");
    }
  }
}

TEST(Prototypes, OrderZeroHasNoEntries) {
  analog_proto p = {};
  butter_poles<float>(p, 0);
  EXPECT_EQ(p.entries, 0);
  bessel_poles<float>(p, 0);
  EXPECT_EQ(p.entries, 0);
  cheby2_poles<float>(p, 0, 30.0f, 0.3f);
  EXPECT_EQ(p.entries, 0);
}

}  // namespace
