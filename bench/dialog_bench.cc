// The AUDIO & MIDI dialog's redraw in milliseconds a draw, at physical
// window widths 1100 and 4400: the copy of the face frame and the dialog's
// picture rendered over it, as the editor's frame does after every change
// (a running runtime changes it at every 200 ms poll). Goal under 16 ms at
// 1100, one 60 Hz frame. Each draw shows another status line than the one
// before it, never one drawn in the last few thousand draws, as a running
// runtime's polls do.
#include <benchmark/benchmark.h>

#include "per_call.h"
#include "zl58_panel/render.h"
#include "zl58_plugin/editor/editor.h"
#include "zl58_plugin/editor/standalone/settings_testing.h"

namespace {

namespace settings = zl58_plugin::standalone_settings;

void BM_DialogDraw(benchmark::State& state) {
  const double scale = zl58_plugin::editor::render_scale(static_cast<std::uint32_t>(state.range(0)));
  auto face = zl58_panel::render::Renderer::with_skin(zl58_panel::skin::Skin::Worn, scale, 1.0);
  face.render(zl58_panel::render::Scene{});
  settings::testing::Runtime runtime;
  settings::Dialog dialog = runtime.dialog();
  dialog.set_panel_height(face.arrangement()->height);
  dialog.open_menu(7);  // the longest list, over the rows
  dialog.message = "Device is busy.";
  dialog.runtime.phase = wrenfold_standalone::Phase::Running;
  dialog.runtime.actual_sample_rate = 48000;
  std::uint32_t poll = 0;
  const auto next_status = [&] { dialog.runtime.actual_buffer_frames = 16 + poll++ % 4096; };
  next_status();
  auto warm = face.frame().clone();
  dialog.draw(*warm, scale);  // the typefaces are made once, beforehand
  state.counters["ms_per_draw"] = 1e3 * bench::seconds_per_call(state, [&] {
    next_status();
    auto copy = face.frame().clone();
    dialog.draw(*copy, scale);
    benchmark::DoNotOptimize(copy->row(0));
  });
}
BENCHMARK(BM_DialogDraw)->Arg(1100)->Arg(4400)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
