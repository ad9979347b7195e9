#include "filter/section_store.h"

// Direct form I, one section over the whole series before the next.
// Feedback values stay unrounded; only the stored output is rounded.
static void run_section(float* series, int count, int k, bool backward) {
  const double b0 = sos_num[3 * k - 2], b1 = sos_num[3 * k - 1], b2 = sos_num[3 * k];
  const double a1 = sos_den[3 * k - 1], a2 = sos_den[3 * k];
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

extern "C" void apply(float* series, int count, int zero_phase) {
  const int n = sos_count;
  if (count <= 0 || n <= 0 || !series) return;
  for (int k = 1; k <= n; ++k) run_section(series, count, k, false);
  if (zero_phase)
    for (int k = 1; k <= n; ++k) run_section(series, count, k, true);
}
