// What one helper pass of an AUTO GAIN measurement costs: building the
// probe's three settled voices, and one render of 0.45 s at a DRIVE, at LO
// and at HI (ULTRA is measured at HI).
#include <benchmark/benchmark.h>

#include "zl58_plugin/engine/probe.h"

namespace {

using zl58_plugin::engine::Controls;
using zl58_plugin::engine::Probe;
using zl58_plugin::engine::QualityMode;

Controls sound(QualityMode quality) {
  Controls c;
  c.panel.vco1.frequency = c.panel.vco2.frequency = 0.25;
  c.panel.mixer.vco1 = -0.8;
  c.panel.mixer.vco2 = 0.6;
  c.panel.vcf.frequency = 0.5;
  c.panel.vcf.resonance = 0.3;
  c.panel.env1.sustain = c.panel.env2.sustain = 0.7;
  c.quality = quality;
  return c;
}

void BM_ProbeBuild(benchmark::State& state) {
  const Controls c = sound(static_cast<QualityMode>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Probe(c, 48000.0));
}
BENCHMARK(BM_ProbeBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ProbeEnergy(benchmark::State& state) {
  const Probe probe(sound(static_cast<QualityMode>(state.range(0))), 48000.0);
  for (auto _ : state) benchmark::DoNotOptimize(probe.energy(12.0));
}
BENCHMARK(BM_ProbeEnergy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
