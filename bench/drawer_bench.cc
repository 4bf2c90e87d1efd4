// The preset drawer's frames in milliseconds at scales 1 and 2: a moving
// layer drawn over the kept static layer (the caret moved in a scene with
// seven rows, chips and a status line; its goal is under 16 ms at scale 1),
// the static layer drawn again (a lettering change, which also draws the
// moving layer once), and overlay_rows composing the whole lower frame.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/raster/pixmap.h"
#include "zl58_panel/presets/drop_renderer.h"
#include "per_call.h"

namespace {

using namespace zl58_panel::presets;

DrawerScene busy_scene() {
  DrawerScene scene;
  scene.search = Field("warm pad");
  scene.focus = SEARCH_FIELD;
  for (const char* tag : {"bass", "lead", "pad", "keys", "strings", "brass", "fx", "drums"}) {
    scene.tags.emplace_back(tag, false);
  }
  scene.tags[2].second = true;
  for (int i = 0; i < 7; ++i) {
    scene.rows.push_back(Row{"Preset number " + std::to_string(i), "pad · warm · wide", i % 2 ? "EDITED" : "",
                             i == 3, i == 1});
  }
  scene.status = "Saved Preset number 1 to your presets.";
  scene.save_name = Field("Preset number 1");
  return scene;
}

template <typename Step>
void timed(benchmark::State& state, Step step) {
  state.counters["ms_per_frame"] = 1000.0 * bench::seconds_per_call(state, step);
}

void BM_Drawer_moving(benchmark::State& state) {
  drop::DrawerRenderer renderer(static_cast<double>(state.range(0)));
  DrawerScene scene = busy_scene();
  renderer.render(scene);
  timed(state, [&] {
    scene.search.caret = scene.search.caret == 0 ? scene.search.length() : scene.search.caret - 1;
    benchmark::DoNotOptimize(renderer.render(scene));
  });
}

void BM_Drawer_static(benchmark::State& state) {
  drop::DrawerRenderer renderer(static_cast<double>(state.range(0)));
  DrawerScene scene = busy_scene();
  timed(state, [&] {
    scene.lettering.print = scene.lettering.print == 1.0 ? 1.01 : 1.0;
    benchmark::DoNotOptimize(renderer.render(scene));
  });
}

void BM_Drawer_overlay(benchmark::State& state) {
  drop::DrawerRenderer renderer(static_cast<double>(state.range(0)));
  renderer.render(busy_scene());
  const auto& drawer = renderer.frame();
  auto lower = platform::raster::Pixmap::make(drawer.width(), drawer.height());
  if (!lower) {
    state.SkipWithError("no pixmap");
    return;
  }
  lower->fill(platform::raster::BLACK);
  const auto height = static_cast<std::int32_t>(drawer.height());
  timed(state, [&] { drop::overlay_rows(*lower, drawer, 0, 0, 0, height); });
}

}  // namespace

BENCHMARK(BM_Drawer_moving)->Name("BM_Drawer/moving")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Drawer_static)->Name("BM_Drawer/static")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Drawer_overlay)->Name("BM_Drawer/overlay")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
