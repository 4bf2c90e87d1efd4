// The face renderer's frames in milliseconds a call, in both built-in looks
// at scale 0.5 (the usual editor scale) and 1: an unchanged scene (goal
// under 0.05 ms), one knob stepping (goal under 8 ms, half a 60 Hz frame),
// all 31 controls moving (a preset change), one 30 Hz frame of the ULTRA
// opening while sounding, and the first frame after a lettering change
// (background, every layer, the whole frame; goal under 0.5 s).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "per_call.h"
#include "zl58_panel/core/controls.h"
#include "zl58_panel/render.h"

namespace {

namespace render = zl58_panel::render;
using zl58_panel::skin::Skin;

// A value that moves on every call and never repeats within a run's reach.
double step(int i) { return std::fmod(0.013 * i, 1.0); }

void unchanged(benchmark::State& state, render::Renderer& r) {
  const render::Scene scene;
  r.render(scene);
  state.counters["ms"] = 1e3 * bench::seconds_per_call(state, [&] { benchmark::DoNotOptimize(r.render(scene)); });
}

void knob(benchmark::State& state, render::Renderer& r) {
  render::Scene scene;
  r.render(scene);
  const std::size_t k = *zl58_panel::controls::index("vcf_frequency");
  int i = 0;
  state.counters["ms"] = 1e3 * bench::seconds_per_call(state, [&] {
    scene.values[k] = step(++i);
    benchmark::DoNotOptimize(r.render(scene));
  });
}

void preset(benchmark::State& state, render::Renderer& r) {
  render::Scene scene;
  r.render(scene);
  int i = 0;
  state.counters["ms"] = 1e3 * bench::seconds_per_call(state, [&] {
    scene.values.fill(step(++i));
    benchmark::DoNotOptimize(r.render(scene));
  });
}

void quality(benchmark::State& state, render::Renderer& r) {
  render::Scene scene;
  scene.opening = zl58_panel::ultra::Opening{.hi = 0.0, .ultra = 0.0, .level = 0.8, .sounding = true};
  r.render(scene);
  int frame = 0;
  state.counters["ms"] = 1e3 * bench::seconds_per_call(state, [&] {
    ++frame;
    // The opening takes about a second; then it rests open and lightning plays.
    scene.opening.ultra = std::fmin((frame % 60) / 30.0, 1.0);
    scene.opening.clock = frame / 30.0;
    scene.opening.level = 0.6 + 0.2 * std::sin(frame * 0.3);
    benchmark::DoNotOptimize(r.render(scene));
  });
}

void full(benchmark::State& state, render::Renderer& r) {
  const render::Scene scene;
  r.render(scene);
  int i = 0;
  state.counters["ms"] = 1e3 * bench::seconds_per_call(state, [&] {
    r.set_lettering(++i % 2 ? zl58_panel::art::Lettering{1.1, 1.25} : zl58_panel::art::Lettering{1.0, 1.0});
    benchmark::DoNotOptimize(r.render(scene));
  });
}

template <void (*Run)(benchmark::State&, render::Renderer&)>
void run(benchmark::State& state, Skin skin, double scale) {
  render::Renderer r = render::Renderer::with_skin(skin, scale, 1.0);
  Run(state, r);
}

const bool registered = [] {
  struct Kind {
    const char* name;
    void (*run)(benchmark::State&, Skin, double);
  };
  const Kind kinds[] = {{"BM_FaceUnchanged", run<unchanged>}, {"BM_FaceKnob", run<knob>},
                        {"BM_FacePreset", run<preset>},       {"BM_FaceQuality", run<quality>},
                        {"BM_FaceFull", run<full>}};
  for (const Kind& kind : kinds) {
    for (const auto& [look, skin] : {std::pair{"worn", Skin::Worn}, {"drawn", Skin::Drawn}}) {
      for (const double scale : {0.5, 1.0}) {
        auto* b = benchmark::RegisterBenchmark(fmt::format("{}/{}/{}", kind.name, look, scale).c_str(), kind.run,
                                               skin, scale);
        b->Unit(benchmark::kMillisecond);
        if (kind.run == run<full>) b->Iterations(6);
      }
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
