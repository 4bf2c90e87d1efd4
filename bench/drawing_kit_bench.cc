// The drawing kit's costs: composing layers at the face's full size, and SVG
// text through the adapter.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "per_call.h"
#include "platform/raster/pixmap.h"
#include "zl58_panel/core/art/fonts.h"
#include "zl58_panel/materials.h"
#include "zl58_panel/core/render/put.h"

namespace {

using platform::raster::pixel;
using platform::raster::Pixmap;

// The face at scale 1.
constexpr std::uint32_t FACE_WIDTH = 3002, FACE_HEIGHT = 2550;

// A layer as the renderer composes them: a third opaque, a third translucent
// (a soft gradient of alpha), a third empty.
Pixmap layer() {
  Pixmap pm = *Pixmap::make(FACE_WIDTH, FACE_HEIGHT);
  for (std::uint32_t y = 0; y < FACE_HEIGHT; ++y) {
    for (std::uint32_t x = 0; x < FACE_WIDTH; ++x) {
      // Integer division puts the borders at x = 1000 and x = 2001: columns 0 to 999 are opaque,
      // 1000 to 2000 translucent, and the rest are never written.
      if (x < FACE_WIDTH / 3) {
        pm.set(x, y, pixel(180, 90, 40, 255));
      } else if (x < 2 * FACE_WIDTH / 3) {
        // The alpha runs from 1 to 254, so no pixel of this third counts as empty or as opaque.
        const auto a = static_cast<std::uint8_t>(1 + (x + y) % 254);
        // No channel exceeds the alpha, as premultiplied colour requires: an alpha of 100 gives
        // 50, 33 and 100.
        pm.set(x, y, pixel(a / 2, a / 3, a, a));
      }
    }
  }
  return pm;
}

Pixmap background() {
  Pixmap pm = *Pixmap::make(FACE_WIDTH, FACE_HEIGHT);
  pm.fill(platform::raster::Color::from_rgba8(200, 190, 170));
  return pm;
}

using bench::seconds_per_call;

void set_rate(benchmark::State& state, double seconds) {
  // The rate counts the whole face, about 7.66 million pixels, the empty third included; 10 ms a
  // call gives about 766. A time of zero reports 0 instead of dividing by it.
  state.counters["mpx_per_s"] = seconds > 0 ? FACE_WIDTH * double{FACE_HEIGHT} / 1e6 / seconds : 0.0;
}

void BM_Put(benchmark::State& state, float opacity) {
  const Pixmap source = layer();
  // Made once and not restored between calls, so each call composes over the result of the one
  // before.
  Pixmap destination = background();
  set_rate(state, seconds_per_call(state, [&] {
             zl58_panel::render::put(destination, source, 0, 0, opacity);
             benchmark::DoNotOptimize(destination.row(0));
           }));
}
BENCHMARK_CAPTURE(BM_Put, 1.0, 1.0f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Put, 0.5, 0.5f)->Unit(benchmark::kMillisecond);

void BM_PutColorDodge(benchmark::State& state) {
  const Pixmap source = layer();
  Pixmap destination = background();
  set_rate(state, seconds_per_call(state, [&] {
             zl58_panel::render::put_color_dodge(destination, source, 0, 0);
             benchmark::DoNotOptimize(destination.row(0));
           }));
}
BENCHMARK(BM_PutColorDodge)->Unit(benchmark::kMillisecond);

// Forty legends of the face, set by the adapter and drawn at scale 0.5.
void BM_SvgOver(benchmark::State& state, double scale) {
  // Fetched before the timing, so that finding the fonts is not part of the measured draw.
  const platform::svg::Options options = zl58_panel::art::fonts().options();
  const char* words[] = {"CUTOFF", "RESONANCE", "ATTACK", "DECAY", "SUSTAIN", "RELEASE", "LFO RATE", "MIDI"};
  // The shift applies before the scaling: the first legend, at 230, 60, lands at 117.8, 133 in
  // face units, and the last, at 905, 510, at 2682.8, 1843, still inside the face.
  std::string body = "<g transform='scale(3.8) translate(-199 -25)'>";
  for (int i = 0; i < 40; ++i) {
    // Ten columns by four rows; every fifth legend is bold and letter-spaced, so both styles are
    // set in each draw.
    body += fmt::format("<text x='{}' y='{}' text-anchor='middle' font-size='7.5' fill='#2e2a25' font-weight='{}'{}>{}</text>",
                        230 + (i % 10) * 75, 60 + (i / 10) * 150, i % 5 == 0 ? 700 : 400,
                        i % 5 == 0 ? " letter-spacing='0.4'" : "", words[i % 8]);
  }
  body += "</g>";
  // At scale 0.5 this is 1501 by 1275 pixels.
  Pixmap pm = *Pixmap::make(static_cast<std::uint32_t>(FACE_WIDTH * scale), static_cast<std::uint32_t>(FACE_HEIGHT * scale));
  state.counters["ms"] = 1e3 * seconds_per_call(state, [&] {
    zl58_panel::materials::svg_over(options, pm, body, scale);
    benchmark::DoNotOptimize(pm.row(0));
  });
}
BENCHMARK_CAPTURE(BM_SvgOver, text, 0.5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
