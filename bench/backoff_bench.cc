#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "wrenfold_rt/backoff.h"

namespace {

// The cost of a waiting step while a wait is young: 63 of 64 steps are a
// spin-loop hint alone, the 64th reads the clock.
void BM_SnoozeYoungWait(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh wait every 64 steps keeps it below 20 µs.
    wrenfold_rt::Backoff backoff;
    for (int i = 0; i < 64; ++i) benchmark::DoNotOptimize(backoff.snooze());
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_SnoozeYoungWait);

// How late a waiter notices a flag that another thread sets after a given
// delay: the wake-up latency that the backoff trades for CPU.
void BM_WaitForFlag(benchmark::State& state) {
  const auto delay = std::chrono::microseconds(state.range(0));
  for (auto _ : state) {
    std::atomic<bool> flag{false};
    std::atomic<std::int64_t> set_at{0};
    std::thread setter([&] {
      std::this_thread::sleep_for(delay);
      set_at = std::chrono::steady_clock::now().time_since_epoch().count();
      flag.store(true, std::memory_order_release);
    });
    wrenfold_rt::Backoff backoff;
    while (!flag.load(std::memory_order_acquire)) backoff.snooze();
    const auto seen = std::chrono::steady_clock::now().time_since_epoch().count();
    setter.join();
    state.counters["late_ns"] += static_cast<double>(seen - set_at.load());
  }
  state.counters["late_ns"] /= static_cast<double>(state.iterations());
}
BENCHMARK(BM_WaitForFlag)->Arg(5)->Arg(100)->Arg(1000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
