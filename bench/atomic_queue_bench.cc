#include <benchmark/benchmark.h>

#include <thread>

#include "wrenfold_queue/atomic_queue.h"

namespace {

// One thread: a push and a pop, the cost the audio thread pays per word.
void BM_PushPop(benchmark::State& state) {
  wrenfold_queue::AtomicQueue q(256);
  std::uint64_t word = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(q.try_push(word++));
    benchmark::DoNotOptimize(q.try_pop());
  }
}
BENCHMARK(BM_PushPop);

// A producer thread keeps the queue busy while the measured thread pops.
void BM_PopAgainstProducer(benchmark::State& state) {
  wrenfold_queue::AtomicQueue q(256);
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    std::uint64_t w = 0;
    while (!stop.load(std::memory_order_relaxed)) q.try_push(w++);
  });
  std::uint64_t taken = 0;
  for (auto _ : state) {
    if (q.try_pop()) ++taken;
  }
  stop = true;
  producer.join();
  state.counters["taken"] = static_cast<double>(taken);
}
BENCHMARK(BM_PopAgainstProducer);

}  // namespace

BENCHMARK_MAIN();
