// design: every prototype, low-pass and band-pass, orders 4, 8 and 20
// (Bessel from order 9 computes its poles).  Time per design.
//
//   build/bench/bench_design [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include "tremora.h"

namespace {

const char* const prototype_codes[] = {"BU", "BE", "C1", "C2"};
const char* const band_codes[] = {"LP", "BP"};

void BM_design(benchmark::State& state) {
  const char* proto = prototype_codes[state.range(0)];
  const char* band = band_codes[state.range(1)];
  const int order = static_cast<int>(state.range(2));
  state.SetLabel(std::string(proto) + " " + band);
  for (auto _ : state) {
    const int status = design(order, band, proto, 30.0f, 0.3f, 1.0f, 10.0f, 0.01f);
    benchmark::DoNotOptimize(status);
    if (status != TREMORA_OK) state.SkipWithError("design refused");
  }
}

BENCHMARK(BM_design)->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {4, 8, 20}});

}  // namespace

BENCHMARK_MAIN();
