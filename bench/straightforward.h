// The straightforward cascade, the measuring stick of the benchmarks: one
// section over the whole series before the next, as the library first had
// it. Sections are read from 1-based arrays laid out like the section store
// (section k at 3k-2, 3k-1, 3k).
#ifndef TREMORA_BENCH_STRAIGHTFORWARD_H
#define TREMORA_BENCH_STRAIGHTFORWARD_H

inline void straightforward_section(const float* num, const float* den, float* series, int count,
                                    int k, bool backward) {
  const double b0 = num[3 * k - 2], b1 = num[3 * k - 1], b2 = num[3 * k];
  const double a1 = den[3 * k - 1], a2 = den[3 * k];
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (int j = 0; j < count; ++j) {
    const int i = backward ? count - 1 - j : j;
    const double x = series[i];
    const double y = ((b0 * x + b1 * x1) + b2 * x2) - (a1 * y1 + a2 * y2);
    series[i] = static_cast<float>(y);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
  }
}

// Out of line, as the library's own entry point is: on short series the call
// is part of the cost.
inline __attribute__((noinline)) void straightforward_apply(const float* num, const float* den, int sections,
                                                            float* series, int count, int zero_phase) {
  if (count <= 0 || sections <= 0 || !series) return;
  for (int k = 1; k <= sections; ++k) straightforward_section(num, den, series, count, k, false);
  if (zero_phase)
    for (int k = 1; k <= sections; ++k) straightforward_section(num, den, series, count, k, true);
}

#endif
