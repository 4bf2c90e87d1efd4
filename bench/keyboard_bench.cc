// The on-screen keyboard's frame in milliseconds at scales 1 and 2: one key
// pressed or released with everything else cached (its goal at scale 1 is
// under 1 ms), and the base redrawn (a hover change: the case, buttons and
// labels from SVG, then every key).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "per_call.h"
#include "platform/raster/pixmap.h"
#include "zl58_panel/keyboard.h"

namespace {

namespace keyboard = zl58_panel::keyboard;

void measure(benchmark::State& state, bool base) {
  const double scale = static_cast<double>(state.range(0));
  keyboard::Renderer renderer(scale);
  auto target = *platform::raster::Pixmap::make(static_cast<std::uint32_t>(std::ceil(3002 * scale)),
                                                static_cast<std::uint32_t>(std::ceil(624 * scale)));
  const std::array<std::int32_t, 4> clip{0, 0, static_cast<std::int32_t>(target.width()),
                                         static_cast<std::int32_t>(target.height())};
  keyboard::Scene scene;
  renderer.over(target, scene, clip);
  bool flip = false;
  const double seconds = bench::seconds_per_call(state, [&] {
    flip = !flip;
    if (base) {
      scene.hover = flip ? std::optional(keyboard::Target::octave_up()) : std::nullopt;
    } else {
      scene.pressed.set(64, flip);
    }
    renderer.over(target, scene, clip);
    benchmark::DoNotOptimize(target.row(0));
  });
  state.counters["ms_per_frame"] = seconds * 1e3;
}

void BM_Keyboard_one_key(benchmark::State& state) { measure(state, false); }
void BM_Keyboard_base(benchmark::State& state) { measure(state, true); }

}  // namespace

BENCHMARK(BM_Keyboard_one_key)->Name("BM_Keyboard/one_key")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keyboard_base)->Name("BM_Keyboard/base")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
