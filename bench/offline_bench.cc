// What an offline render costs: 10 s at 48 kHz from the initial sound at
// HI, the instrument's preparation included, as seconds taken per rendered
// second (`rtf`). An experiment's single notes must render well inside an
// MCP client's request time-out.
//
// Beside it the large calls agents make: a 20 s render of 8 notes at
// 96 kHz, ULTRA, POLY and DOUBLE with 0 workers (the calling thread alone)
// and with the workers the machine's budget gives one instance; and an
// experiment of 1 and of 8 candidates of 3.5 s at HI, alone and with the
// budget's workers; and the largest render the tools allow (60 s at
// 192 kHz), with the budget's workers only. Wall time is the figure
// (UseRealTime); the CPU time is the whole process's, every thread's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "wrenfold_analysis/wav.h"
#include "zl58/lanes.h"
#include "zl58_plugin/core/agent/audio/experiment.h"
#include "zl58_plugin/offline_render.h"

namespace {

using nlohmann::ordered_json;
using zl58_plugin::offline::Note;
using zl58_plugin::offline::Request;
using zl58_plugin::offline::Snapshot;
using zl58_plugin::offline::Workers;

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

// The workers one offline job gets from the process's budget: none with
// `pooled` false.
Workers workers_for(bool pooled, unsigned wanted) {
  return pooled ? zl58_plugin::offline::claim(wanted) : Workers();
}

// `notes` held notes of the initial sound at ULTRA, POLY, DOUBLE, starting
// 0.1 s apart from MIDI `lowest` up in steps of 3 and lasting `seconds` − 2,
// rendered at `rate` alone or with the budget's workers.
void render_held(benchmark::State& state, std::size_t notes, std::uint8_t lowest, double seconds, std::uint32_t rate,
                 bool pooled) {
  auto snapshot = Snapshot::initial_on({});
  if (!snapshot || !snapshot->override_values(ordered_json{
                       {"quality", "ULTRA"}, {"poly", true}, {"voices", notes}, {"doubled", true}})) {
    state.SkipWithError("no initial sound");
    return;
  }
  Request request{.notes = {}, .seconds = seconds, .sample_rate = rate};
  for (std::size_t i = 0; i < notes; ++i) {
    request.notes.push_back(Note{static_cast<std::uint8_t>(lowest + 3 * i), 0.1 * static_cast<double>(i), seconds - 2.0});
  }
  for (auto _ : state) {
    // As zl58_render claims them: no more than the voices can use.
    const Workers workers = workers_for(pooled, zl58_plugin::offline::voice_workers(*snapshot));
    state.counters["workers"] = workers.count();
    auto rendered = zl58_plugin::offline::render(*snapshot, request, workers.count());
    if (!rendered) {
      state.SkipWithError(rendered.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(rendered->channels[0].data());
  }
}

// 20 s of 8 notes at 96 kHz, ULTRA, POLY, DOUBLE: the largest render an
// agent asked for in the field.
void BM_LargestRender(benchmark::State& state, bool pooled) { render_held(state, 8, 45, 20.0, 96000, pooled); }

BENCHMARK_CAPTURE(BM_LargestRender, ULTRA_DOUBLE/8notes/20s/one_thread, false)
    ->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_LargestRender, ULTRA_DOUBLE/8notes/20s/budget, true)
    ->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();

// The largest render the tools allow: 60 s at 192 kHz, ULTRA, POLY,
// DOUBLE, ten notes held, with the budget's workers (the README's time-out
// advice names its time; run it under taskset for a machine of fewer CPUs).
void BM_LimitRender(benchmark::State& state) { render_held(state, 10, 40, 60.0, 192000, true); }

BENCHMARK(BM_LimitRender)->Name("BM_LimitRender/ULTRA_DOUBLE/10notes/60s/192kHz/budget")
    ->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();

// One 3.5 s render of eight notes with a given number of voice workers
// (range 1), at HI or at ULTRA with DOUBLE (range 0: 1), in the processor's
// widest lanes or (range 2: 1) one voice at a time.
void BM_RenderWorkers(benchmark::State& state) {
  const bool ultra = state.range(0) != 0;
  const auto workers = static_cast<unsigned>(state.range(1));
  struct Lanes {
    explicit Lanes(bool plain) { zl58::lanes::force_width(plain ? 1 : 0); }
    ~Lanes() { zl58::lanes::force_width(0); }
  } lanes(state.range(2) != 0);
  auto snapshot = Snapshot::initial_on({});
  ordered_json values{{"quality", ultra ? "ULTRA" : "HI"}, {"poly", true}, {"voices", 8}, {"doubled", ultra}};
  if (!snapshot || !snapshot->override_values(values)) {
    state.SkipWithError("no initial sound");
    return;
  }
  Request request{.notes = {}, .seconds = 3.5, .sample_rate = 48000};
  for (std::size_t i = 0; i < 8; ++i) request.notes.push_back(Note{static_cast<std::uint8_t>(45 + 3 * i), 0.05 * i, 3.0});
  for (auto _ : state) {
    auto rendered = zl58_plugin::offline::render(*snapshot, request, workers);
    if (!rendered) {
      state.SkipWithError(rendered.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(rendered->channels[0].data());
  }
}
BENCHMARK(BM_RenderWorkers)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3, 5, 9}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime()->MeasureProcessCPUTime();

// A chord of six notes over 3.5 s, as agents' experiments play.
ordered_json chord() {
  return ordered_json::parse("[[57, 0.0, 1.0], [61, 0.0, 1.0], [64, 0.5, 2.0], [69, 1.0, 2.0], [45, 0.0, 3.0], [52, 1.5, 1.5]]");
}

// An experiment of `candidates` filter variations of the initial sound at
// HI against a render of another, each 3.5 s at 48 kHz, with three regions.
void BM_Experiment(benchmark::State& state, std::size_t candidates, bool pooled) {
  const base::TempDir dir;
  auto sound = Snapshot::initial_on({});
  if (!sound || !sound->override_values(ordered_json{{"quality", "HI"}, {"poly", true}, {"voices", 8}})) {
    state.SkipWithError("no initial sound");
    return;
  }
  Snapshot target = *sound;
  if (!target.override_values(ordered_json{{"vcf_frequency", 0.6}})) {
    state.SkipWithError("no reference sound");
    return;
  }
  Request request{.notes = {}, .seconds = 3.5, .sample_rate = 48000};
  for (const auto& note : chord()) {
    request.notes.push_back(Note{note[0].get<std::uint8_t>(), note[1].get<double>(), note[2].get<double>()});
  }
  const auto reference = zl58_plugin::offline::render(target, request);
  if (!reference) {
    state.SkipWithError(reference.error().message().c_str());
    return;
  }
  const std::filesystem::path reference_path = dir.path() / "reference.wav";
  {
    const std::vector<std::uint8_t> bytes = wrenfold_analysis::wav::write(48000, reference->channels);
    std::ofstream(reference_path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
  }
  ordered_json list = ordered_json::array();
  for (std::size_t i = 0; i < candidates; ++i) {
    list.push_back({"c" + std::to_string(i), {{"vcf_frequency", 0.4 + 0.05 * static_cast<double>(i)}}});
  }
  const zl58_plugin::offline::Claim claim =
      pooled ? static_cast<zl58_plugin::offline::Claim>(&zl58_plugin::offline::claim) : nullptr;
  int run = 0;
  for (auto _ : state) {
    const ordered_json arguments{
        {"notes", chord()},
        {"seconds", 3.5},
        {"sample_rate", 48000},
        {"reference", reference_path.string()},
        {"regions", ordered_json::parse(R"([{"id": "attack", "start": 0.0, "seconds": 0.4},
                                            {"id": "held", "start": 0.5, "seconds": 1.0},
                                            {"id": "late", "start": 2.0, "seconds": 1.2}])")},
        {"candidates", list},
        {"output_dir", (dir.path() / ("out" + std::to_string(run++))).string()}};
    const zl58_plugin::offline::RenderLoop loop = &zl58_plugin::offline::render;
    auto result = zl58_plugin::agent::audio::experiment::run(arguments, *sound, std::nullopt, loop, claim);
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
}

BENCHMARK_CAPTURE(BM_Experiment, HI/1candidate/one_thread, 1, false)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_Experiment, HI/1candidate/budget, 1, true)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_Experiment, HI/8candidates/one_thread, 8, false)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_Experiment, HI/8candidates/budget, 8, true)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
