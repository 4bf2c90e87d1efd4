#include "wrenfold_materials/light.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "base/check.h"
#include "base/index.h"
#include "wrenfold_materials/pictures.h"
#include "wrenfold_materials/shapes.h"

namespace wrenfold_materials {

using platform::raster::Pixmap;

namespace {

// The widest Gaussian drawn sample by sample: σ just under 3, radius 9.
constexpr std::size_t MAX_WEIGHTS = 19;

// Rows blurred together, interleaved: sample j of the block's row n at
// [j × BLOCK + n]. The passes then run over all the block's rows at once
// (one vector of sums), and each sample position is already a run of the
// destination's row.
constexpr std::size_t BLOCK = 16;

struct Gaussian {
  std::size_t radius;
  std::array<float, MAX_WEIGHTS> weights;
};

Gaussian gaussian(float sigma) {
  Gaussian g{};
  g.radius = base::saturating_index(std::ceil(3.0f * sigma), (MAX_WEIGHTS - 1) / 2);
  const float f = static_cast<float>(g.radius);
  float sum = 0;
  for (std::size_t t = 0; t <= 2 * g.radius; ++t) {
    const float d = static_cast<float>(t) - f;
    g.weights[t] = std::exp(-(d * d) / (2.0f * sigma * sigma));
    sum += g.weights[t];
  }
  for (std::size_t t = 0; t <= 2 * g.radius; ++t) g.weights[t] /= sum;
  return g;
}

// Beyond the ends samples count as zero and the weights are not
// renormalised, so an edge fades.
void gaussian_block(const float* in, float* out, std::size_t length, const Gaussian& g) {
  const std::size_t f = g.radius;
  for (std::size_t j = 0; j < length; ++j) {
    const std::size_t first = j >= f ? j - f : 0, last = std::min(j + f, length - 1);
    float sum[BLOCK] = {};
    for (std::size_t i = first; i <= last; ++i) {
      const float w = g.weights[i + f - j];
      for (std::size_t n = 0; n < BLOCK; ++n) sum[n] += in[i * BLOCK + n] * w;
    }
    std::copy_n(sum, BLOCK, out + j * BLOCK);
  }
}

// One box of `size` samples as a running sum. The half width is capped at
// the row's length: samples beyond the ends count as zero, so the cap
// changes no result.
void box_block(const float* in, float* out, std::size_t length, std::uint64_t size) {
  const std::size_t half = static_cast<std::size_t>(std::min<std::uint64_t>((size - 1) / 2, length));
  const float scale = 1.0f / static_cast<float>(size);
  float sum[BLOCK] = {};
  for (std::size_t i = 0; i < half; ++i) {
    for (std::size_t n = 0; n < BLOCK; ++n) sum[n] += in[i * BLOCK + n];
  }
  for (std::size_t j = 0; j < length; ++j) {
    if (j + half < length) {
      for (std::size_t n = 0; n < BLOCK; ++n) sum[n] += in[(j + half) * BLOCK + n];
    }
    for (std::size_t n = 0; n < BLOCK; ++n) out[j * BLOCK + n] = sum[n] * scale;
    if (j >= half) {
      for (std::size_t n = 0; n < BLOCK; ++n) sum[n] -= in[(j - half) * BLOCK + n];
    }
  }
}

}  // namespace

Boxes boxes(float sigma) {
  // Sizes far beyond any row stay exact in 64 bits; their half widths are
  // capped by the pass anyway.
  constexpr std::size_t LARGEST = std::size_t{1} << 40;
  std::uint64_t lower = base::saturating_index(std::floor(std::sqrt(4.0f * sigma * sigma + 1.0f)), LARGEST);
  if (lower % 2 == 0) lower -= 1;
  const std::uint64_t upper = lower + 2;
  const float wl = static_cast<float>(lower);
  const std::size_t m = base::saturating_index(
      std::round((12.0f * sigma * sigma - 3.0f * wl * wl - 12.0f * wl - 9.0f) / (-4.0f * wl - 4.0f)), 3);
  Boxes b{};
  for (std::size_t p = 0; p < 3; ++p) b.sizes[p] = p < m ? lower : upper;
  return b;
}

void blurred(std::span<const float> source, std::span<float> destination, std::size_t length, std::size_t rows,
             float sigma) {
  BASE_CHECK(length == 0 || rows <= std::numeric_limits<std::size_t>::max() / length, "a blur of countable samples");
  BASE_CHECK(source.size() >= length * rows && destination.size() >= length * rows,
             "a blur's buffers hold its samples");
  if (length == 0 || rows == 0) return;
  enum class Mode { Transpose, Gaussian, Boxes };
  // A σ that is not finite only transposes, as a σ too small to blur.
  const Mode mode = !std::isfinite(sigma) || sigma < 0.3f ? Mode::Transpose
                    : sigma < 3.0f                        ? Mode::Gaussian
                                                          : Mode::Boxes;
  const Gaussian g = mode == Mode::Gaussian ? gaussian(sigma) : Gaussian{};
  const Boxes b = mode == Mode::Boxes ? boxes(sigma) : Boxes{};
  std::vector<float> first(BLOCK * length), second(mode == Mode::Transpose ? 0 : BLOCK * length);
  for (std::size_t k0 = 0; k0 < rows; k0 += BLOCK) {
    const std::size_t count = std::min(BLOCK, rows - k0);
    // Read in tiles of BLOCK × BLOCK samples: each row's cache line is used
    // whole before the next, whatever the rows' spacing in memory.
    const float* in = source.data() + k0 * length;
    for (std::size_t j0 = 0; j0 < length; j0 += BLOCK) {
      const std::size_t span = std::min(BLOCK, length - j0);
      for (std::size_t n = 0; n < BLOCK; ++n) {
        for (std::size_t j = j0; j < j0 + span; ++j) first[j * BLOCK + n] = n < count ? in[n * length + j] : 0.0f;
      }
    }
    const float* done = first.data();
    if (mode == Mode::Gaussian) {
      gaussian_block(first.data(), second.data(), length, g);
      done = second.data();
    } else if (mode == Mode::Boxes) {
      box_block(first.data(), second.data(), length, b.sizes[0]);
      box_block(second.data(), first.data(), length, b.sizes[1]);
      box_block(first.data(), second.data(), length, b.sizes[2]);
      done = second.data();
    }
    float* out = destination.data() + k0;
    if (count == BLOCK) {
      for (std::size_t j = 0; j < length; ++j) std::memcpy(out + j * rows, done + j * BLOCK, sizeof(float) * BLOCK);
    } else {
      for (std::size_t j = 0; j < length; ++j) std::copy_n(done + j * BLOCK, count, out + j * rows);
    }
  }
}

base::expected<Lighting, std::string> lighting(const Pixmap& picture, Ramp lit_ramp, Ramp unlit_ramp, double factor) {
  auto wide = widened(picture, factor);
  if (!wide) return tl::unexpected(std::move(wide.error()));
  const std::uint32_t w = wide->width(), h = wide->height();
  auto unlit = Pixmap::make(w, h);
  if (!unlit) return tl::unexpected(std::move(unlit.error()));
  auto lit = Pixmap::make(w, h);
  if (!lit) return tl::unexpected(std::move(lit.error()));
  const double half_height = h / 2.0, stretch = std::max(static_cast<double>(w) - h, 0.0) / 2;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint32_t* in = wide->row(y);
    std::uint32_t* lit_row = lit->row(y);
    std::uint32_t* unlit_row = unlit->row(y);
    const double dy = std::fabs(y + 0.5 - half_height) / half_height;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t p = in[x];
      const std::uint8_t a = platform::raster::alpha_of(p);
      if (a == 0) continue;  // both copies stay transparent
      const auto straight = [a](std::uint8_t c) -> float {
        if (a == 255) return c;
        return static_cast<float>(base::saturating_index(std::min(c / (a / 255.0) + 0.5, 255.0), 255));
      };
      using namespace platform::raster;
      const float luma = (0.2126f * straight(red_of(p)) + 0.7152f * straight(green_of(p)) +
                          0.0722f * straight(blue_of(p))) /
                         255.0f;
      // Distance from the middle: 0 along it, 1 on and beyond a rounded
      // square as tall as the picture, stretched to its width.
      const double dx = std::max(std::fabs(x + 0.5 - w / 2.0) - stretch, 0.0) / half_height;
      const double rho = std::min(std::pow(dx * dx * dx * dx + dy * dy * dy * dy, 0.25), 1.0);
      const double q = std::clamp(luma / 0.29, 0.3, 2.0);
      const double t = std::clamp(rho / 0.95, 0.0, 1.0);
      const double edge = 1 - 0.5 * (t * t * (3 - 2 * t));
      const double rim = std::exp((1 - rho) / -0.05);
      const double lit_level = (0.45 * rim + edge) * 0.85 * (0.8 + 0.2 * q);
      const double unlit_level = std::pow(q, 0.4) * q * (0.75 + 0.35 * rho);
      const Translucent pixel_of(a);
      lit_row[x] = pixel_of(lit_ramp(static_cast<float>(lit_level)));
      unlit_row[x] = pixel_of(unlit_ramp(static_cast<float>(unlit_level)));
    }
  }
  return Lighting{std::move(*unlit), std::move(*lit)};
}

namespace {

struct GlowPass {
  double spread, blur;
  bool core;
  float strength;
};

constexpr GlowPass GLOW_PASSES[] = {{2, 1.4, true, 0.9f}, {4.5, 3.5, false, 0.7f}, {12, 8, false, 0.15f}};

// The margin around the box that the glow may light, in logical units.
constexpr double GLOW_MARGIN = 38;

}  // namespace

std::optional<Glow> Glow::make(Rgb core, Rgb halo, double s, double cx, double cy, double w, double h) {
  const double x0 = std::floor((cx - w / 2 - GLOW_MARGIN) * s), y0 = std::floor((cy - h / 2 - GLOW_MARGIN) * s);
  const double x1 = std::ceil((cx + w / 2 + GLOW_MARGIN) * s), y1 = std::ceil((cy + h / 2 + GLOW_MARGIN) * s);
  constexpr std::size_t U32 = std::numeric_limits<std::uint32_t>::max();
  auto work = Pixmap::make(static_cast<std::uint32_t>(base::saturating_index(x1 - x0, U32)),
                           static_cast<std::uint32_t>(base::saturating_index(y1 - y0, U32)));
  if (!work) return std::nullopt;
  const std::uint32_t width = work->width(), height = work->height();
  const std::size_t count = std::size_t{width} * height;
  try {
    std::vector<float> coverage(count), spread(count), light(count * 3);
    for (const GlowPass& pass : GLOW_PASSES) {
      const double e = pass.spread;
      const auto shape = rounded_rect((cx - (w + e) / 2) * s - x0, (cy - (h + e) / 2) * s - y0, (w + e) * s,
                                      (h + e) * s, (e / 2 + 11) * s);
      if (!shape) continue;
      work->clear();
      work->fill_path(*shape, {}, platform::raster::FillRule::NonZero, {});
      for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t* row = work->row(y);
        for (std::uint32_t x = 0; x < width; ++x) {
          coverage[std::size_t{y} * width + x] = platform::raster::alpha_of(row[x]) / 255.0f;
        }
      }
      const auto sigma = static_cast<float>(pass.blur * s);
      blurred(coverage, spread, width, height, sigma);
      blurred(spread, coverage, height, width, sigma);
      const Rgb colour = pass.core ? core : halo;
      for (std::size_t i = 0; i < count; ++i) {
        const float t = coverage[i] * pass.strength, keep = 1.0f - t;
        float* c = light.data() + i * 3;
        c[0] = c[0] * keep + colour.r * t;
        c[1] = c[1] * keep + colour.g * t;
        c[2] = c[2] * keep + colour.b * t;
      }
    }
    Glow glow;
    glow.cells.resize(count * 3);
    for (std::size_t i = 0; i < count * 3; ++i) {
      const float v = std::isnan(light[i]) ? 0.0f : std::clamp(light[i], 0.0f, 1.0f);
      glow.cells[i] = static_cast<std::uint16_t>(std::lround(v * 65535.0f));
    }
    glow.width = width;
    glow.height = height;
    const auto to_i32 = [](double v) {
      if (std::isnan(v)) return std::int32_t{0};
      return static_cast<std::int32_t>(std::clamp<double>(v, std::numeric_limits<std::int32_t>::min(),
                                                          std::numeric_limits<std::int32_t>::max()));
    };
    glow.x = to_i32(x0);
    glow.y = to_i32(y0);
    return glow;
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // an area too large to prepare draws no glow
  }
}

void Glow::light(Pixmap& pixmap) const {
  const std::int64_t c0 = std::max<std::int64_t>(x, 0), r0 = std::max<std::int64_t>(y, 0);
  const std::int64_t c1 = std::min<std::int64_t>(std::int64_t{x} + width, pixmap.width());
  const std::int64_t r1 = std::min<std::int64_t>(std::int64_t{y} + height, pixmap.height());
  if (c1 <= c0 || r1 <= r0) return;
  BASE_CHECK(cells.size() == std::size_t{width} * height * 3, "a glow's cells fill its area");
  const Tables& t = tables();
  // Light of its own plus the light below, brightened up to 3.8 times; the
  // encoding's roll-off keeps bright results from clipping hard.
  const auto add = [&t](std::uint16_t cell, std::uint8_t byte) {
    const float g = static_cast<float>(cell) / 65535.0f;
    return encoded(t, 0.6f * g + (1.0f + 2.8f * g) * t.linear[byte]);
  };
  for (std::int64_t row = r0; row < r1; ++row) {
    std::uint32_t* out = pixmap.row(static_cast<std::uint32_t>(row));
    const std::uint16_t* line = cells.data() + static_cast<std::size_t>(row - y) * width * 3;
    for (std::int64_t col = c0; col < c1; ++col) {
      const std::uint16_t* c = line + static_cast<std::size_t>(col - x) * 3;
      if (c[0] == 0 && c[1] == 0 && c[2] == 0) continue;
      using namespace platform::raster;
      const std::uint32_t p = out[col];
      out[col] = pixel(add(c[0], red_of(p)), add(c[1], green_of(p)), add(c[2], blue_of(p)), alpha_of(p));
    }
  }
}

}  // namespace wrenfold_materials
