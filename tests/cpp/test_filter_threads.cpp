// Eight threads design different filters and filter different series at
// once, in every form the library has; each result must equal the one the
// same work gives on one thread. Built once more under ThreadSanitizer,
// which reports any access that one thread makes to another's filter.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "tremora.h"

namespace {

struct job {
  int order;
  const char* band;
  const char* proto;
  float low, high;
};

const job kJobs[8] = {
    {4, "BP", "BU", 1, 10},   {3, "LP", "BE", 1, 5},     {6, "HP", "C1", 2, 10}, {5, "BR", "C2", 3, 9},
    {8, "BP", "BE", 0.5f, 4}, {2, "LP", "BU", 1, 20},    {7, "HP", "BU", 1, 10}, {10, "BP", "C1", 2, 30},
};

struct result {
  int status = -1, status_double = -1, status_many = -1, status_checked = -1;
  std::vector<float> forward, zero_phase, many_a, many_b, checked;
  std::vector<double> in_double;
};

int never(void*) { return 0; }

// Everything one thread does with its job; nothing is shared but the
// library's code and the read-only shared cascade.
result work(const job& j, int seed, const tremora_sos& shared) {
  result r;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> x(6000 + 97 * seed);
  for (float& v : x) v = u(rng);

  tremora_sos sos;
  r.status = tremora_design_sos(j.order, j.band, j.proto, 30, 0.3f, j.low, j.high, 0.01f, &sos);
  tremora_sos_double sos_d;
  r.status_double = tremora_design_sos_double(j.order, j.band, j.proto, 30, 0.3, j.low, j.high, 0.01, &sos_d);

  r.forward = x;
  tremora_apply_sos(&sos, r.forward.data(), static_cast<int>(x.size()), 0);
  r.zero_phase = x;
  tremora_apply_sos(&shared, r.zero_phase.data(), static_cast<int>(x.size()), 1);
  r.checked = x;
  r.status_checked = tremora_apply_sos_checked(&sos, r.checked.data(), static_cast<int>(x.size()), 1, never, nullptr);
  r.in_double.assign(x.begin(), x.end());
  tremora_apply_sos_double(&sos_d, r.in_double.data(), static_cast<int>(x.size()), 1);

  // Two series of different lengths side by side, on two threads of its own.
  r.many_a = x;
  r.many_b.assign(x.begin(), x.begin() + x.size() / 3);
  float* series[2] = {r.many_a.data(), r.many_b.data()};
  const int counts[2] = {static_cast<int>(r.many_a.size()), static_cast<int>(r.many_b.size())};
  r.status_many = tremora_apply_sos_many(&sos, series, counts, 2, 1, 2);
  return r;
}

bool same(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(FilterThreads, EightThreadsAtOnceGiveTheirSingleThreadedResults) {
  tremora_sos shared;
  ASSERT_EQ(tremora_design_sos(6, "BP", "BU", 30, 0.3f, 1, 10, 0.01f, &shared), TREMORA_OK);
  std::vector<result> alone;
  for (int t = 0; t < 8; ++t) alone.push_back(work(kJobs[t], t, shared));
  for (const result& r : alone) {
    ASSERT_EQ(r.status, TREMORA_OK);
    ASSERT_EQ(r.status_double, TREMORA_OK);
  }

  for (int round = 0; round < 3; ++round) {
    std::vector<result> together(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] { together[t] = work(kJobs[t], t, shared); });
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 8; ++t) {
      SCOPED_TRACE(testing::Message() << "thread " << t << ", round " << round);
      const result &a = alone[t], &b = together[t];
      EXPECT_EQ(b.status, TREMORA_OK);
      EXPECT_EQ(b.status_many, TREMORA_OK);
      EXPECT_EQ(b.status_checked, TREMORA_OK);
      EXPECT_TRUE(same(a.forward, b.forward));
      EXPECT_TRUE(same(a.zero_phase, b.zero_phase));
      EXPECT_TRUE(same(a.checked, b.checked));
      EXPECT_TRUE(same(a.many_a, b.many_a));
      EXPECT_TRUE(same(a.many_b, b.many_b));
      EXPECT_EQ(std::memcmp(a.in_double.data(), b.in_double.data(), a.in_double.size() * sizeof(double)), 0);
    }
  }
  // The jobs differ, so a result taken from another thread would show.
  EXPECT_FALSE(same(alone[0].forward, alone[1].forward));
}

}  // namespace
