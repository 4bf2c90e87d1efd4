// Discovery of installed looks in milliseconds: 64 small packs all in the
// process's cache (stamps only; its goal is under 20 ms, since the host's
// main thread waits for it when it asks for the editor's size), and 8 packs
// opened and checked afresh.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "base/temp_dir.h"
#include "zl58_panel/core/look.h"
#include "zl58_panel/core/look_testing.h"

namespace {

namespace look = zl58_panel::look;

void write_packs(const base::TempDir& dir, int count) {
  for (int i = 0; i < count; ++i) {
    look::testing::write_pack(dir, fmt::format("p{:02}", i),
                              {{"skin.toml", look::testing::manifest("base = \"worn\"", fmt::format("maker.p{:02}", i))},
                               {"notes.txt", "a pack of the benchmark"}});
  }
}

void measure(benchmark::State& state, bool cached) {
  base::TempDir dir;
  write_packs(dir, static_cast<int>(state.range(0)));
  if (cached) look::discover_in(dir.path(), {}, true);
  double total_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto found = look::discover_in(dir.path(), {}, cached);
    benchmark::DoNotOptimize(found);
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ms"] = total_ms / static_cast<double>(state.iterations());
}

void BM_Discover_cached(benchmark::State& state) { measure(state, true); }
void BM_Discover_fresh(benchmark::State& state) { measure(state, false); }

}  // namespace

BENCHMARK(BM_Discover_cached)->Name("BM_Discover/cached")->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Discover_fresh)->Name("BM_Discover/fresh")->Arg(8)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
