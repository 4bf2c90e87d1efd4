// The lower strip's cost a frame: the worn look with an unchanged scene (no
// drawing at all), one DRIVE step with the liquid at rest, and ten drops of
// liquid moving; the drawn look redrawing a changed scene. Goals: a DRIVE
// step at scale 1 under 16 ms (one frame at 60 Hz), an unchanged scene under
// 0.1 ms.
#include <benchmark/benchmark.h>

#include <chrono>

#include "per_call.h"
#include "zl58_panel/strip/renderer.h"

namespace {

using zl58_panel::strip::Field;
using zl58_panel::strip::StripRenderer;
using zl58_panel::strip::StripScene;
using namespace std::chrono_literals;

enum class Case { UNCHANGED, DRIVE_STEP, LIQUID };

StripScene scene_of() {
  StripScene s;
  s.voicing = 1;
  s.entropy = 0.3;
  s.width = 0.6;
  s.drive = 0.5;
  s.drive_text = "5.0 dB";
  s.auto_gain_text = "-2.5 dB";
  s.bar.name = "Glass Choir";
  s.bar.loaded = true;
  return s;
}

// Ten voices spread across the field, or gathered to the other side.
Field ten(bool spread) {
  Field f;
  for (int i = 0; i < 10; ++i) f.voices.push_back({spread ? -0.9 + 0.2 * i : 0.5 - 0.05 * i, i % 3 != 0});
  return f;
}

void set_ms(benchmark::State& state, double seconds) { state.counters["ms_per_frame"] = seconds * 1000; }

void BM_WornStrip(benchmark::State& state, Case c) {
  const double scale = static_cast<double>(state.range(0));
  StripRenderer r(scale);
  r.set_skin(true);
  StripScene scene = scene_of();
  if (c == Case::LIQUID) scene.field = ten(true);
  auto now = std::chrono::steady_clock::time_point{};
  r.render_at(scene, now);
  // Both DRIVE readings drawn once, as a knob moved back and forth has.
  scene.drive_text = "5.1 dB";
  r.render_at(scene, now);
  long frame = 0;
  set_ms(state, bench::seconds_per_call(state, [&] {
           now += 16ms;
           ++frame;
           if (c == Case::DRIVE_STEP) {
             const bool up = frame % 2 == 1;
             scene.drive = up ? 0.5 + 1.0 / 256 : 0.5;
             scene.drive_text = up ? "5.1 dB" : "5.0 dB";
           } else if (c == Case::LIQUID) {
             scene.field = ten(frame / 20 % 2 == 0);
           }
           benchmark::DoNotOptimize(r.render_at(scene, now));
         }));
}
BENCHMARK_CAPTURE(BM_WornStrip, unchanged, Case::UNCHANGED)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WornStrip, drive_step, Case::DRIVE_STEP)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WornStrip, liquid, Case::LIQUID)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_DrawnStrip(benchmark::State& state) {
  StripRenderer r(static_cast<double>(state.range(0)));
  StripScene scene = scene_of();
  r.render_at(scene, {});
  long frame = 0;
  set_ms(state, bench::seconds_per_call(state, [&] {
           scene.entropy = ++frame % 2 == 0 ? 0.3 : 0.31;
           benchmark::DoNotOptimize(r.render_at(scene, {}));
         }));
}
BENCHMARK(BM_DrawnStrip)->Name("BM_DrawnStrip/changed")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
