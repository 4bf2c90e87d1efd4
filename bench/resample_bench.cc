/*
 * Times the decimator and the two interpolators push by push. Each benchmark keeps one filter
 * object for its whole run, so state carries over between iterations, and DoNotOptimize keeps the
 * results from being dropped as unused. One iteration counts as one item.
 */
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

#include "zl58/resample.h"

namespace {

using zl58::resample::Decimator;
using zl58::resample::Interpolator;
using zl58::resample::WideInterpolator;

// One host sample's worth of pushes (factor pushes, one output) per iteration.
void BM_DecimatorPush(benchmark::State& state) {
  const auto factor = static_cast<std::size_t>(state.range(0));
  Decimator d(factor);
  double x = 0.0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < factor; ++i) {
      // The ramp climbs by 0.01 and falls to -1 once it reaches 1, a changing input that costs
      // little beside the push.
      x = x < 1.0 ? x + 0.01 : -1.0;
      benchmark::DoNotOptimize(d.push(x));
    }
  }
  // Items are iterations, not pushes: at factor 8, eight pushes count once.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecimatorPush)->Arg(4)->Arg(8);

// Arg 0: silent input (the zero-run skip); arg 1: a changing signal.
void BM_InterpolatorPush(benchmark::State& state) {
  const bool sound = state.range(0) != 0;
  Interpolator interp;
  double x = 0.0;
  for (auto _ : state) {
    if (sound) x = x < 1.0 ? x + 0.01 : -1.0;
    benchmark::DoNotOptimize(interp.push(x));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InterpolatorPush)->Arg(0)->Arg(1);

template <std::size_t K>
void BM_WideInterpolatorPush(benchmark::State& state) {
  const bool sound = state.range(0) != 0;
  WideInterpolator wide(K);
  std::array<double, K> out{};
  double x = 0.0;
  for (auto _ : state) {
    // With arg 0, x stays exactly 0.0 for the whole run.
    if (sound) x = x < 1.0 ? x + 0.01 : -1.0;
    wide.push_into(x, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WideInterpolatorPush<8>)->Arg(0)->Arg(1);
BENCHMARK(BM_WideInterpolatorPush<64>)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
