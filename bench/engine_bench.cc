// The engine rendering 128-frame chunks at 48 kHz on the calling thread with
// 1, 4 or 10 held poly voices (10x2: ten doubled voices), at LO, HI and
// ULTRA. Each case reports the mean and the 99th percentile of a chunk's
// time against the budget the host gives a 128-frame block (three quarters
// of its 2.67 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "zl58_plugin/engine.h"

namespace {

using zl58_plugin::engine::Controls;
using zl58_plugin::engine::Engine;
using zl58_plugin::engine::Event;
using zl58_plugin::engine::QualityMode;

constexpr double RATE = 48000.0;
constexpr std::size_t FRAMES = 128;
constexpr double BUDGET_US = 2000.0;

// A bright, held sound: both oscillators in the mix, the filter half open
// with some resonance and drift, the envelope sustaining.
Controls sound(QualityMode quality, std::size_t voices, bool doubled) {
  Controls c;
  c.quality = quality;
  c.poly = true;
  c.voices = std::max<std::size_t>(voices, 2);
  c.doubled = doubled;
  c.double_ = 0.1;
  c.entropy = 0.3;
  c.spread = 0.8;
  c.panel.vco1 = {.frequency = 0.5, .modulation = -0.1, .source = zl58::panel::Source::Lfo, .pulse_width = 0.4, .fine = 0.5};
  c.panel.vco2 = {.frequency = 0.52, .modulation = 0.0, .source = zl58::panel::Source::Env, .pulse_width = 0.5, .fine = 0.5};
  c.panel.vcf = {.frequency = 0.55, .resonance = 0.4, .modulation = 0.3, .source = zl58::panel::Source::Env, .mode = 0.0};
  c.panel.mixer = {-0.6, 0.5, 0.0};
  c.panel.env1 = {.attack = 0.1, .decay = 0.4, .sustain = 0.7};
  c.panel.env2 = {.attack = 0.2, .decay = 0.5, .sustain = 0.5};
  c.panel.lfo = 0.5;
  return c;
}

void BM_Engine(benchmark::State& state, QualityMode quality, std::size_t voices, bool doubled) {
  Engine engine;
  engine.set(sound(quality, voices, doubled));
  engine.prepare(0x5eed, RATE);
  for (std::size_t k = 0; k < voices; ++k) engine.event(Event::Note{static_cast<std::uint8_t>(48 + 3 * k), true});

  std::array<float, FRAMES> left{}, right{};
  const auto chunk = [&] {
    engine.set_deadline(std::nullopt);
    engine.render({}, left, right);
    engine.end_block(FRAMES);
  };
  for (int warm = 0; warm < 40; ++warm) chunk();  // past the attack, caches warm

  std::vector<double> times;
  times.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    chunk();
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(left.data());
    if (times.size() < times.capacity()) times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  double sum = 0.0;
  for (double t : times) sum += t;
  state.counters["mean_us"] = sum / static_cast<double>(times.size());
  state.counters["p99_us"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  state.counters["budget_us"] = BUDGET_US;
}

}  // namespace

int main(int argc, char** argv) {
  struct Quality {
    const char* name;
    QualityMode mode;
  };
  struct Voices {
    const char* name;
    std::size_t count;
    bool doubled;
  };
  const Quality qualities[] = {{"LO", QualityMode::LO}, {"HI", QualityMode::HI}, {"ULTRA", QualityMode::ULTRA}};
  const Voices counts[] = {{"1", 1, false}, {"4", 4, false}, {"10", 10, false}, {"10x2", 10, true}};
  for (const Quality& q : qualities) {
    for (const Voices& v : counts) {
      const std::string name = std::string("BM_Engine/") + q.name + "/" + v.name + "/0";
      benchmark::RegisterBenchmark(name.c_str(), BM_Engine, q.mode, v.count, v.doubled)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
