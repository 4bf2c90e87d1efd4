// What getting settled voices costs: preparing an engine at a rate (every
// slot's voice and twin, and every spare's pair, settled), settling one
// voice (start_at), returning one to rest on the audio thread
// (restore_rest), and refilling one spare (Spares::fill, two settles).
#include <benchmark/benchmark.h>

#include <string>

#include "zl58_plugin/engine/engine.h"
#include "zl58_plugin/engine/spares.h"

namespace {

using zl58_plugin::engine::Controls;
using zl58_plugin::engine::Engine;
using zl58_plugin::engine::RestPending;
using zl58_plugin::engine::RestRequest;
using zl58_plugin::engine::Spares;

constexpr double RATES[] = {44100.0, 48000.0, 96000.0};

// A sound with some ENTROPY, so that every voice gets its own panel.
Controls sound() {
  Controls c;
  c.entropy = 0.3;
  c.panel.vco1.frequency = 0.5;
  c.panel.mixer.vco1 = -0.6;
  c.panel.mixer.vco2 = 0.5;
  c.panel.vcf.frequency = 0.55;
  c.panel.vcf.resonance = 0.4;
  c.panel.lfo = 0.5;
  return c;
}

void BM_Prepare(benchmark::State& state, double rate) {
  zl58_plugin::engine::prototype(rate);  // the once-per-process voice is not counted
  for (auto _ : state) {
    Engine engine;
    engine.set(sound());
    benchmark::DoNotOptimize(engine.prepare(0x5eed, rate));
  }
}

void BM_StartAt(benchmark::State& state, double rate) {
  const zl58::voice::Voice prototype = zl58_plugin::engine::prototype(rate);
  const zl58::panel::Panel panel = sound().panel;
  for (auto _ : state) {
    state.PauseTiming();
    zl58::voice::Voice voice = prototype;
    voice.set_panel(panel);
    state.ResumeTiming();
    voice.start_at(true, std::array{0.3, 0.7}, zl58::voice::Inputs{}, 1.0);
    benchmark::DoNotOptimize(voice);
  }
}

void BM_RestoreRest(benchmark::State& state, double rate) {
  zl58::voice::Voice voice = zl58_plugin::engine::made_voice(1, 3, sound().panel, rate);
  const zl58::voice::RestState rest = voice.rest_state();
  for (auto _ : state) {
    voice.restore_rest(rest);
    benchmark::DoNotOptimize(voice);
  }
}

void BM_SparesFill(benchmark::State& state, double rate) {
  Spares spares(&zl58_plugin::engine::made_voice, &Engine::Clock::now);
  const RestRequest request{rate, 0x5eed, sound().entropy, sound().panel};
  spares.configure(request);
  const RestPending from = *spares.pending_now();
  for (auto _ : state) {
    state.PauseTiming();
    {
      const auto guard = spares.spares[2].mutex.lock();
      spares.spares[2].value.ready = false;  // taken: the fill has work to do
    }
    state.ResumeTiming();
    spares.fill(2, from);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (double rate : RATES) {
    const std::string hz = std::to_string(static_cast<int>(rate));
    benchmark::RegisterBenchmark(("BM_Prepare/" + hz).c_str(), BM_Prepare, rate)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2)
        ->UseRealTime();  // the work runs on the preparation thread
    benchmark::RegisterBenchmark(("BM_StartAt/" + hz).c_str(), BM_StartAt, rate)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_RestoreRest/" + hz).c_str(), BM_RestoreRest, rate)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_SparesFill/" + hz).c_str(), BM_SparesFill, rate)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
