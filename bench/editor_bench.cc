// Presentation's copy into the window's buffer at the editor's default size
// on a scale-2 display (1100 × 999 logical, 2200 × 1998 device pixels): a
// whole frame, and one knob's damaged rectangle.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "zl58_plugin/editor/window.h"

namespace {

using zl58_plugin::editor::window::Damage;
using zl58_plugin::editor::window::Picture;
using zl58_plugin::editor::window::Rect;

constexpr std::uint32_t WIDTH = 2200;
constexpr std::uint32_t HEIGHT = 1998;
constexpr std::uint32_t LOWER = 129;  // the short lower area, 176 of 3002 units

struct Frame {
  std::vector<std::uint32_t> face = std::vector<std::uint32_t>(std::size_t{WIDTH} * (HEIGHT - LOWER), 0xFF806040);
  std::vector<std::uint32_t> lower = std::vector<std::uint32_t>(std::size_t{WIDTH} * LOWER, 0xFF204060);
  std::vector<std::uint32_t> buffer = std::vector<std::uint32_t>(std::size_t{WIDTH} * HEIGHT);
  Picture upper{face.data(), WIDTH, HEIGHT - LOWER, WIDTH};
  Picture below{lower.data(), WIDTH, LOWER, WIDTH};
};

using Clock = std::chrono::steady_clock;

// Milliseconds per frame, as a plain number.
void report(benchmark::State& state, Clock::time_point start) {
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  state.counters["ms_per_frame"] = benchmark::Counter(ms, benchmark::Counter::kAvgIterations);
}

void fill_whole(benchmark::State& state) {
  Frame f;
  const auto start = Clock::now();
  for (auto _ : state) {
    zl58_plugin::editor::window::fill(f.buffer, WIDTH, HEIGHT, f.upper, f.below);
    benchmark::DoNotOptimize(f.buffer.data());
    benchmark::ClobberMemory();
  }
  report(state, start);
}

void fill_knob(benchmark::State& state) {
  Frame f;
  const Damage knob[] = {{1000, 800, 1120, 920}};
  std::vector<Rect> rects;
  const auto start = Clock::now();
  for (auto _ : state) {
    zl58_plugin::editor::window::fill_damage(f.buffer, WIDTH, HEIGHT, f.upper, f.below, knob, rects);
    benchmark::DoNotOptimize(f.buffer.data());
    benchmark::ClobberMemory();
  }
  report(state, start);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_Fill/2200x1998", fill_whole);
  benchmark::RegisterBenchmark("BM_FillDamage/2200x1998/120x120", fill_knob);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
