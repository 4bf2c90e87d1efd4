// Benchmarks that report plain figures per call (milliseconds, rates).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace bench {

// Runs `call` once an iteration, timing each call itself, and returns the
// mean seconds a call.
template <class F>
double seconds_per_call(benchmark::State& state, F call) {
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    call();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return state.iterations() > 0 ? total / static_cast<double>(state.iterations()) : 0.0;
}

}  // namespace bench
