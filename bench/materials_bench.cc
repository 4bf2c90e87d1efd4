// The materials kit's costs: blurring (the same per sample for every σ from
// 3 on), resizing the worn face picture to the face, preparing a glow, and
// lighting a lamp picture.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "per_call.h"
#include "platform/raster/pixmap.h"
#include "wrenfold_materials/colour.h"
#include "wrenfold_materials/light.h"
#include "wrenfold_materials/pictures.h"

namespace {

using platform::raster::pixel;
using platform::raster::Pixmap;

using bench::seconds_per_call;

// A picture with texture in every channel and some translucency.
Pixmap textured(std::uint32_t width, std::uint32_t height) {
  Pixmap pm = *Pixmap::make(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto a = static_cast<std::uint8_t>(x % 7 == 0 ? 128 : 255);
      const auto c = [a](std::uint32_t v) { return static_cast<std::uint8_t>(v % 256 * a / 255); };
      pm.set(x, y, pixel(c(x * 3 + y), c(x ^ y), c(y * 5), a));
    }
  }
  return pm;
}

// 1024 × 1024 samples blurred one way (rows in, columns out).
void BM_Blurred(benchmark::State& state) {
  constexpr std::size_t SIDE = 1024;
  std::vector<float> in(SIDE * SIDE), out(SIDE * SIDE);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>((i * 2654435761u) % 1000) / 1000.0f;
  const auto sigma = static_cast<float>(state.range(0));
  const double seconds = seconds_per_call(state, [&] {
    wrenfold_materials::blurred(in, out, SIDE, SIDE, sigma);
    benchmark::DoNotOptimize(out.data());
  });
  state.counters["ns_per_sample"] = seconds * 1e9 / static_cast<double>(in.size());
}
BENCHMARK(BM_Blurred)->Arg(3)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond);

// The worn face picture (1254 × 1065) to the face plate (3002 × 2550 face
// pixels) at a scale.
void BM_Resample(benchmark::State& state, double scale) {
  const Pixmap face = textured(1254, 1065);
  const auto width = static_cast<std::uint32_t>(std::ceil(3002 * scale));
  const auto height = static_cast<std::uint32_t>(std::ceil(2549.8 * scale));
  state.counters["ms"] = 1e3 * seconds_per_call(state, [&] {
    auto out = wrenfold_materials::resample(face, width, height);
    benchmark::DoNotOptimize(out->row(0));
  });
}
BENCHMARK_CAPTURE(BM_Resample, face/0.5, 0.5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Resample, face/1, 1.0)->Unit(benchmark::kMillisecond);

// A glow around a 120 × 88 button prepared at a scale.
void BM_Glow(benchmark::State& state) {
  const auto scale = static_cast<double>(state.range(0));
  state.counters["ms"] = 1e3 * seconds_per_call(state, [&] {
    auto glow = wrenfold_materials::Glow::make({1, 0.4f, 0.1f}, {0.6f, 0.1f, 0}, scale, 300, 200, 120, 88);
    benchmark::DoNotOptimize(glow->cells.data());
  });
}
BENCHMARK(BM_Glow)->Arg(1)->Unit(benchmark::kMillisecond);

// A 256 × 255 lamp picture widened by 1.5625 and lit.
void BM_Lighting(benchmark::State& state) {
  const Pixmap picture = textured(256, 255);
  state.counters["ms"] = 1e3 * seconds_per_call(state, [&] {
    auto lamp = wrenfold_materials::lighting(picture, wrenfold_materials::RED.lit, wrenfold_materials::RED.unlit,
                                             1.5625);
    benchmark::DoNotOptimize(lamp->lit.row(0));
  });
}
BENCHMARK(BM_Lighting)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
