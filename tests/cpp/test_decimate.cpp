// Decimation in the core: R's mean to its bits, the kinds of samples seen
// in the first pass, and the kept samples at their places.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "process/decimate.h"
#include "tremora.h"

namespace {

using tremora_process::sample_kinds;

// R's mean of a vector whose sum is finite: long double sum, divided, and
// the mean of the remainders added.
double r_mean(const std::vector<double>& x) {
  long double s = 0;
  for (double v : x) s += v;
  s /= static_cast<long double>(x.size());
  long double t = 0;
  for (double v : x) t += v - s;
  return static_cast<double>(s + t / static_cast<long double>(x.size()));
}

TEST(Decimate, MeanAndKindsOfTheFirstPass) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct row {
    std::vector<double> x;
    bool ok;
    sample_kinds kinds;
  };
  const std::vector<row> rows = {
      {{1e16, 1, -1e16, 0.1, 3}, true, sample_kinds::finite},
      {{0.1, 0.2, 0.3}, true, sample_kinds::finite},
      {{1, inf, nan}, false, sample_kinds::missing},  // NaN wins over an infinity
      {{1, -inf, 2}, false, sample_kinds::infinite},
      {{1e308, 1e308, 1}, false, sample_kinds::finite},  // the sum leaves the doubles
      {{}, false, sample_kinds::finite},
      // Whole numbers, summed as integers up to the first other sample.
      {{3, -7, 12, 5}, true, sample_kinds::finite},
      {{-0.0, -0.0}, true, sample_kinds::finite},
      {{2147483648.0, -2147483648.0, 2147483647.0, 2147483648.0, 0.25}, true,
       sample_kinds::finite},
      {{2147483649.0, 1, 2}, true, sample_kinds::finite},  // beyond 2^31: the long double sum
      {{1, 2, 1e-300, 3, 0.5}, true, sample_kinds::finite},
      {{4, 5, nan, 6}, false, sample_kinds::missing},
      {{4, 5, inf}, false, sample_kinds::infinite},
      {{4, 5, -inf, 7.5, nan}, false, sample_kinds::missing},
  };
  for (size_t r = 0; r < rows.size(); ++r) {
    double m = -1;
    sample_kinds k;
    EXPECT_EQ(tremora_process::decimate_mean(rows[r].x.data(), rows[r].x.size(), &m, &k), rows[r].ok)
        << r;
    EXPECT_EQ(k, rows[r].kinds) << r;
    if (!rows[r].ok) continue;
    const double want = r_mean(rows[r].x);
    EXPECT_EQ(std::memcmp(&m, &want, sizeof m), 0) << r << ": " << m << " " << want;
  }
}

// A run of whole numbers whose sum is beyond 2^53, where a double sum would
// round, then samples with fractions: the long double sum goes on from the
// exact integer sum.
TEST(Decimate, MeanOfALongRunOfWholeNumbers) {
  std::vector<double> x(size_t{1} << 22);
  for (size_t i = 0; i < x.size(); ++i) x[i] = i % 3 == 0 ? 2147483647.0 : 2147483648.0 - (i % 5);
  x.push_back(3);
  x.push_back(0.125);
  x.push_back(-2147483000.5);
  double m = 0;
  sample_kinds k;
  ASSERT_TRUE(tremora_process::decimate_mean(x.data(), x.size(), &m, &k));
  const double want = r_mean(x);
  EXPECT_EQ(std::memcmp(&m, &want, sizeof m), 0) << m << " " << want;
}

// Counts of many sizes, then samples with fractions from a random place on,
// where the second pass's remainders round: any error of the integer sum
// shows in the last bits.
TEST(Decimate, MeanOfCountsThenFractions) {
  std::mt19937_64 random(11);
  std::normal_distribution<double> normal;
  for (int r = 0; r < 200; ++r) {
    const double scale = std::ldexp(1.0, r % 31);
    std::vector<double> x(1000 + r);
    const size_t whole = random() % (x.size() + 1);
    for (size_t i = 0; i < x.size(); ++i) {
      const double v = normal(random) * scale + 1e6;
      x[i] = i < whole ? std::round(v) : v;
    }
    double m = 0;
    sample_kinds k;
    ASSERT_TRUE(tremora_process::decimate_mean(x.data(), x.size(), &m, &k));
    const double want = r_mean(x);
    EXPECT_EQ(std::memcmp(&m, &want, sizeof m), 0) << r << ": " << m << " " << want;
  }
}

TEST(Decimate, KeepsEveryFactorthFilteredSample) {
  tremora_sos_double sos;
  ASSERT_EQ(tremora_design_sos_double(4, "LP", "BU", 30, 0.3, 0, 10, 0.01, &sos), TREMORA_OK);
  std::vector<double> x(1003);
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.01 * i) * 100 + 7;
  for (int factor : {1, 3, 1003, 2000}) {
    const double mean = 7.5, gain = 0.999;
    std::vector<double> work(x.size()), out((x.size() + factor - 1) / factor, -1);
    ASSERT_EQ(tremora_process::decimate(x.data(), x.size(), &sos, factor, mean, gain, work.data(),
                                        out.data(), nullptr, nullptr),
              TREMORA_OK);
    std::vector<double> want(x.size());
    for (size_t i = 0; i < x.size(); ++i) want[i] = x[i] - mean;
    tremora_apply_sos_double(&sos, want.data(), static_cast<int>(want.size()), 1);
    for (size_t j = 0; j < out.size(); ++j)
      EXPECT_EQ(out[j], want[j * factor] + mean * gain) << factor << " " << j;
  }
}

}  // namespace
