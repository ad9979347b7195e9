/*
 * Checks filtering in place with apply, which uses the sections last stored by set_sections. A
 * test loads its sections, runs a copy of the input through filtered and compares the result bit
 * for bit, either with values worked out by hand or with plain_recursion on the same coefficients.
 * The store is shared by all tests here, so each one sets it before it filters or reads back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "plain_recursion.h"
#include "tremora.h"

namespace {

struct Section {
  float b0, b1, b2, a0, a1, a2;
};

// Splits the sections into the two arrays that set_sections takes, three numerator and three
// denominator values per section in the same order. A failed ASSERT ends this helper but not the
// test that called it.
void load(const std::vector<Section>& sections) {
  std::vector<float> num, den;
  for (const Section& s : sections) {
    num.insert(num.end(), {s.b0, s.b1, s.b2});
    den.insert(den.end(), {s.a0, s.a1, s.a2});
  }
  ASSERT_EQ(set_sections(num.data(), den.data(), static_cast<int>(sections.size())), TREMORA_OK);
}

// The series is taken by value because apply overwrites it; callers still need their input for the
// comparison.
std::vector<float> filtered(std::vector<float> x, int zero_phase) {
  apply(x.data(), static_cast<int>(x.size()), zero_phase);
  return x;
}

// Bits are compared instead of values, so +0 and -0 count as different. The sizes are asserted
// first because the loop indexes want by the length of got.
void expect_same_bits(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(std::memcmp(&got[i], &want[i], sizeof(float)), 0)
        << "sample " << i << ": " << got[i] << " vs " << want[i];
}

TEST(Apply, WorkedExamples) {
  // Each output is 0.5 x[n] + 0.25 x[n-1] + 0.125 x[n-2] + 0.5 y[n-1] - 0.25 y[n-2]. For an
  // impulse, y[1] = 0.25 + 0.25 = 0.5 and y[2] = 0.125 + 0.25 - 0.125 = 0.25. All the values are
  // exact binary fractions, so comparing bits is fair.
  const Section first = {0.5f, 0.25f, 0.125f, 1.0f, -0.5f, 0.25f};
  struct Case {
    Section section;
    int zero_phase;
    std::vector<float> in, out;
  } cases[] = {
      {first, 0, {1, 0, 0, 0, 0, 0}, {0.5f, 0.5f, 0.25f, 0.0f, -0.0625f, -0.03125f}},
      // a0 is never read: 7 acts as 1.
      {{0.5f, 0.25f, 0.125f, 7.0f, -0.5f, 0.25f}, 0, {1, 0, 0, 0, 0, 0},
       {0.5f, 0.5f, 0.25f, 0.0f, -0.0625f, -0.03125f}},
      // The backward pass starts from rest at the last sample.
      {{0.5f, 0.5f, 0, 1, 0, 0}, 1, {0, 0, 1, 0, 0}, {0, 0.25f, 0.5f, 0.25f, 0}},
      // One sample, both passes: times b0 squared.
      {{0.5f, 0.5f, 0, 1, 0, 0}, 1, {3}, {0.75f}},
  };
  for (const Case& c : cases) {
    load({c.section});
    expect_same_bits(filtered(c.in, c.zero_phase), c.out);
  }
}

TEST(Apply, NothingToDo) {
  const std::vector<float> x = {1.5f, -2.0f, 3.25f};
  ASSERT_EQ(set_sections(nullptr, nullptr, 0), TREMORA_OK);
  for (int zero_phase : {0, 1}) expect_same_bits(filtered(x, zero_phase), x);

  // With a gain of 2 in both passes, one filtered sample would turn 9 into 36; a count of 0 must
  // leave it alone.
  load({{2, 0, 0, 1, 0, 0}});
  float untouched = 9.0f;
  apply(&untouched, 0, 1);
  EXPECT_EQ(untouched, 9.0f);
}

TEST(Apply, SetSectionsRefusesCountsOutsideTheStore) {
  load({{2, 0, 0, 1, 0, 0}});
  // These arrays hold one section, so the count has to be refused before anything is copied.
  // Reading back 2 and not 5 shows that the stored section survived.
  const float num[3] = {5, 0, 0}, den[3] = {1, 0, 0};
  for (int count : {-1, TREMORA_SOS_CAPACITY + 1})
    EXPECT_EQ(set_sections(num, den, count), TREMORA_ERR_SECTION_COUNT) << count;
  float got_num[3], got_den[3];
  EXPECT_EQ(get_sections(got_num, got_den, 1), 1);
  EXPECT_EQ(got_num[0], 2.0f);
}

// The plain recursion of tests/plain_recursion.h over these sections.
std::vector<float> reference(std::vector<float> x, const std::vector<Section>& sections,
                             bool zero_phase) {
  std::vector<float> num, den;
  for (const Section& s : sections) {
    num.insert(num.end(), {s.b0, s.b1, s.b2});
    den.insert(den.end(), {s.a0, s.a1, s.a2});
  }
  plain_recursion(num.data(), den.data(), static_cast<int>(sections.size()), x.data(),
                  static_cast<int>(x.size()), zero_phase ? 1 : 0);
  return x;
}

TEST(Apply, MatchesThePlainRecursionBitForBit) {
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int count : {1, 2, 5, 12}) {
    std::vector<Section> sections;
    for (int k = 0; k < count; ++k) {
      // Poles inside the unit circle; numerators scaled so that no section
      // amplifies by more than 2 and the series stays in range.
      const double r = 0.98 * std::fabs(unit(rng)), phi = 3.14159 * unit(rng);
      // On the unit circle the denominator is at least (1 - r)^2, and the numerator is at most
      // three times scale, which is 2 (1 - r)^2; hence the bound of 2. For r = 0.5 these are 0.25
      // and 0.5.
      const float scale = static_cast<float>((1.0 - r) * (1.0 - r) * 2.0 / 3.0);
      // Values in a braced list are evaluated from left to right, so the three random draws come
      // in a fixed order. The denominator has the pole pair at radius r and angles phi and -phi.
      sections.push_back({scale * unit(rng), scale * unit(rng), scale * unit(rng), 1.0f,
                          static_cast<float>(-2.0 * r * std::cos(phi)),
                          static_cast<float>(r * r)});
    }
    std::vector<float> x(301);
    for (float& v : x) v = 1000.0f * unit(rng);
    load(sections);
    for (int zero_phase : {0, 1})
      expect_same_bits(filtered(x, zero_phase), reference(x, sections, zero_phase != 0));
  }
}

}  // namespace
