// What an offline render costs: 10 s at 48 kHz from the initial sound at
// HI, the instrument's preparation included, as seconds taken per rendered
// second (`rtf`). An experiment's single notes must render well inside an
// MCP client's request time-out.
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "zl58_plugin/offline_render.h"

namespace {

using zl58_plugin::offline::Note;
using zl58_plugin::offline::Request;
using zl58_plugin::offline::Snapshot;

constexpr double SECONDS = 10.0;

void BM_OfflineRender(benchmark::State& state, std::size_t notes) {
  auto snapshot = Snapshot::initial_on({});
  if (!snapshot || !snapshot->override_values(nlohmann::ordered_json{{"quality", "HI"}, {"poly", true}})) {
    state.SkipWithError("no initial sound");
    return;
  }
  Request request{.notes = {}, .seconds = SECONDS, .sample_rate = 48000};
  for (std::size_t i = 0; i < notes; ++i) {
    request.notes.push_back(Note{static_cast<std::uint8_t>(57 + 4 * i), 0.5, 8.0});
  }
  double taken = 0.0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto rendered = zl58_plugin::offline::render(*snapshot, request);
    taken += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!rendered) {
      state.SkipWithError(rendered.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(rendered->channels[0].data());
  }
  state.counters["rtf"] = taken / (SECONDS * static_cast<double>(state.iterations()));
}

BENCHMARK_CAPTURE(BM_OfflineRender, HI/1note, 1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_OfflineRender, HI/4notes, 4)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
