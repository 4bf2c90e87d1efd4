/*
 * Draws pictures centred on a point and makes resized or widened copies of them. `place` draws a
 * picture at its own pixel size, while `sprite` first brings it to the wanted size through
 * `resample`. That function halves the picture for as long as `halved` allows and leaves the
 * remaining change of size to `Bicubic`, which filters across and then down. `widened` filters
 * nothing: it only copies columns. Pixels stay premultiplied throughout.
 */
#include "wrenfold_materials/pictures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/check.h"
#include "base/index.h"

namespace wrenfold_materials {

using platform::raster::Pixmap;
using platform::raster::Transform;

// `scale` moves the centre but does not resize the picture, which must already have its final
// pixel size. A 20 × 10 picture at (50, 30) and scale 2 gets its top left corner at (100 - 10, 60
// - 5) = (90, 55).
void place(Pixmap& pixmap, const Pixmap& picture, const platform::raster::PixmapPaint& paint, double scale, double cx,
           double cy) {
  pixmap.draw_pixmap(picture, paint,
                     Transform::translate(cx * scale - picture.width() / 2.0, cy * scale - picture.height() / 2.0));
}

namespace {

// Rounds to whole pixels but gives at least 1, because `resample` stops the program on an empty
// size.
std::uint32_t pixels(double v) {
  return static_cast<std::uint32_t>(
      std::max<std::size_t>(base::saturating_index(std::round(v), std::numeric_limits<std::uint32_t>::max()), 1));
}

}  // namespace

// Stretches the picture to the box, without keeping its proportions. When no resized copy can be
// made, nothing is drawn.
void sprite(Pixmap& pixmap, const Pixmap& picture, double scale, double cx, double cy, double width,
            double height) {
  const std::uint32_t w = pixels(width * scale), h = pixels(height * scale);
  const auto resized = resample(picture, w, h);
  if (!resized) return;
  // The corner can fall between pixels, for instance when w is odd and the centre whole, hence the
  // bilinear filter.
  pixmap.draw_pixmap(*resized, {1.0f, platform::raster::BlendMode::SourceOver, platform::raster::FilterQuality::Bilinear},
                     Transform::translate(cx * scale - w / 2.0, cy * scale - h / 2.0));
}

// One halving step toward the target, or none when either side is less than twice its target. 100
// × 60 toward 20 × 20 gives 50 × 30 and then stops, as 30 is below 40. The doubling is done in 64
// bits so that large targets cannot wrap.
std::optional<Size> halved(Size current, Size target) {
  const auto [w, h] = current;
  if (std::uint64_t{w} >= 2 * std::uint64_t{target.width} && std::uint64_t{h} >= 2 * std::uint64_t{target.height} &&
      w > 1 && h > 1) {
    // Odd sides round up, 5 to 3, so a halving never drops below the target.
    return Size{w - w / 2, h - h / 2};
  }
  return std::nullopt;
}

namespace {

// The bicubic step: a separable Catmull-Rom filter on premultiplied pixels,
// its support widened by the reduction ratio when the picture shrinks (by
// less than half, after the halvings), so no source pixel is skipped. Edge
// pixels extend beyond the picture.
class Bicubic {
 public:
  // The taps of every output position along one axis.
  struct Axis {
    std::uint32_t taps = 0;
    std::vector<std::uint32_t> index;  // taps per output position
    std::vector<float> weight;
  };

  static Axis axis(std::uint32_t source, std::uint32_t target) {
    const double ratio = static_cast<double>(source) / target;
    // An enlargement keeps the kernel at its natural width; only a reduction widens it.
    const double stretch = std::max(ratio, 1.0);
    const double support = 2 * stretch;
    Axis a;
    // One tap more than the open interval of 2 × support can need. An enlargement has 5 taps, of
    // which the last always weighs 0.
    a.taps = static_cast<std::uint32_t>(std::ceil(2 * support)) + 1;
    a.index.resize(std::size_t{target} * a.taps);
    a.weight.resize(std::size_t{target} * a.taps);
    for (std::uint32_t o = 0; o < target; ++o) {
      // The output pixel's centre in source pixels, from the source's centres.
      const double centre = (o + 0.5) * ratio - 0.5;
      // The first whole position inside the support. Enlarging 4 pixels to 8, output 0 has its
      // centre at -0.25, so the taps start at -2 and run to 2; clamped to the picture they read
      // pixels 0, 0, 0, 1, 2.
      const double first = std::floor(centre - support) + 1;
      double sum = 0;
      for (std::uint32_t k = 0; k < a.taps; ++k) {
        const double at = first + k;
        const double w = kernel((at - centre) / stretch);
        a.index[std::size_t{o} * a.taps + k] = static_cast<std::uint32_t>(base::saturating_index(at, source - 1));
        a.weight[std::size_t{o} * a.taps + k] = static_cast<float>(w);
        sum += w;
      }
      // Dividing by the sum keeps a flat colour flat: the raw weights of a widened kernel add up
      // to roughly `stretch`, not 1.
      for (std::uint32_t k = 0; k < a.taps; ++k) {
        a.weight[std::size_t{o} * a.taps + k] = static_cast<float>(a.weight[std::size_t{o} * a.taps + k] / sum);
      }
    }
    return a;
  }

  static void draw(const Pixmap& source, Pixmap& target) {
    const std::uint32_t sw = source.width(), sh = source.height(), tw = target.width(), th = target.height();
    const Axis across = axis(sw, tw), down = axis(sh, th);
    std::vector<float> unpacked(std::size_t{sw} * 4);
    // Horizontally filtered source rows, one slot a vertical tap: the rows
    // one output row needs are consecutive, so their slots never collide.
    std::vector<float> rows(std::size_t{down.taps} * tw * 4);
    // The largest 32-bit value marks an empty slot; no row index reaches it, as the last row is at
    // most one less.
    std::vector<std::uint32_t> held(down.taps, std::numeric_limits<std::uint32_t>::max());
    std::vector<const float*> tap_rows(down.taps);
    std::vector<float> tap_weights(down.taps);
    for (std::uint32_t y = 0; y < th; ++y) {
      std::uint32_t used = 0;
      for (std::uint32_t k = 0; k < down.taps; ++k) {
        const std::uint32_t sy = down.index[std::size_t{y} * down.taps + k];
        const float wy = down.weight[std::size_t{y} * down.taps + k];
        const std::uint32_t slot = sy % down.taps;
        float* row = rows.data() + std::size_t{slot} * tw * 4;
        // Neighbouring output rows share most source rows, so a row is filtered only when its slot
        // holds another. With 5 taps, rows 3 to 7 sit in slots 3, 4, 0, 1, 2, and row 8 then
        // replaces row 3.
        if (held[slot] != sy) {
          filter_row(source.row(sy), sw, across, unpacked.data(), row, tw);
          held[slot] = sy;
        }
        // Dropping zero weights brings an enlargement's 5 taps down to the 4 of the fast path
        // below, or to 1 where the centre falls exactly on a source row.
        if (wy == 0) continue;
        tap_rows[used] = row;
        tap_weights[used++] = wy;
      }
      // The vertical sums a chunk at a time, so they stay in the first cache.
      std::uint32_t* out = target.row(y);
      float sum[CHUNK * 4];
      for (std::uint32_t x0 = 0; x0 < tw; x0 += CHUNK) {
        const std::uint32_t n = std::min(CHUNK, tw - x0);
        const std::size_t at = std::size_t{x0} * 4;
        if (used == 4) {
          // The common case of an enlargement, in one pass.
          const float *r0 = tap_rows[0] + at, *r1 = tap_rows[1] + at, *r2 = tap_rows[2] + at, *r3 = tap_rows[3] + at;
          const float w0 = tap_weights[0], w1 = tap_weights[1], w2 = tap_weights[2], w3 = tap_weights[3];
          for (std::uint32_t i = 0; i < n * 4; ++i) sum[i] = w0 * r0[i] + w1 * r1[i] + w2 * r2[i] + w3 * r3[i];
        } else {
          std::fill_n(sum, n * 4, 0.0f);
          for (std::uint32_t k = 0; k < used; ++k) {
            const float* row = tap_rows[k] + at;
            const float w = tap_weights[k];
            for (std::uint32_t i = 0; i < n * 4; ++i) sum[i] += w * row[i];
          }
        }
        for (std::uint32_t x = 0; x < n; ++x) {
          const float* c = sum + x * 4;
          // The kernel's negative weights can push a colour above its alpha, which a premultiplied
          // pixel must not have, so alpha is rounded first and caps the other three.
          const std::uint8_t a = byte(c[3]);
          out[x0 + x] = platform::raster::pixel(std::min(byte(c[0]), a), std::min(byte(c[1]), a),
                                                std::min(byte(c[2]), a), a);
        }
      }
    }
  }

 private:
  // 1 at distance 0 and 0 at distances 1 and 2, so a centre on a source pixel returns that pixel.
  // Halfway between two pixels the four weights are -0.0625, 0.5625, 0.5625 and -0.0625.
  static double kernel(double t) {
    t = std::fabs(t);
    if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
    if (t < 2) return ((-0.5 * t + 2.5) * t - 4) * t + 2;
    return 0;
  }

  // Sums of finite weights and bytes: never NaN.
  static std::uint8_t byte(float v) { return static_cast<std::uint8_t>(std::min(std::max(v + 0.5f, 0.0f), 255.0f)); }

  static constexpr std::uint32_t CHUNK = 64;

  // Writes floats that are neither rounded nor clamped: overshoot may still cancel in the vertical
  // sums, and rounding happens once, at the end. `unpacked` is scratch space for 4 × sw floats.
  static void filter_row(const std::uint32_t* in, std::uint32_t sw, const Axis& across, float* unpacked, float* out,
                         std::uint32_t tw) {
    using namespace platform::raster;
    for (std::uint32_t x = 0; x < sw; ++x) {
      unpacked[x * 4 + 0] = red_of(in[x]);
      unpacked[x * 4 + 1] = green_of(in[x]);
      unpacked[x * 4 + 2] = blue_of(in[x]);
      unpacked[x * 4 + 3] = alpha_of(in[x]);
    }
    const std::uint32_t taps = across.taps;
    for (std::uint32_t x = 0; x < tw; ++x) {
      const std::uint32_t* index = across.index.data() + std::size_t{x} * taps;
      const float* weight = across.weight.data() + std::size_t{x} * taps;
      float r = 0, g = 0, b = 0, a = 0;
      for (std::uint32_t k = 0; k < taps; ++k) {
        const float* p = unpacked + std::size_t{index[k]} * 4;
        r += weight[k] * p[0];
        g += weight[k] * p[1];
        b += weight[k] * p[2];
        a += weight[k] * p[3];
      }
      out[x * 4 + 0] = r;
      out[x * 4 + 1] = g;
      out[x * 4 + 2] = b;
      out[x * 4 + 3] = a;
    }
  }
};

}  // namespace

base::expected<Pixmap, std::string> resample(const Pixmap& picture, std::uint32_t width, std::uint32_t height) {
  // `Bicubic::axis` divides by the target size.
  BASE_CHECK(width >= 1 && height >= 1, "a picture of at least a pixel");
  std::optional<Pixmap> halving;
  const Pixmap* current = &picture;
  while (const auto next = halved({current->width(), current->height()}, {width, height})) {
    auto smaller = Pixmap::make(next->width, next->height);
    if (!smaller) return tl::unexpected(std::move(smaller.error()));
    // The scale comes from the actual sizes, since an odd side does not shrink by exactly half: 5
    // to 3 is 0.6.
    smaller->draw_pixmap(*current,
                         {1.0f, platform::raster::BlendMode::SourceOver, platform::raster::FilterQuality::Bilinear},
                         Transform::scale(static_cast<float>(next->width) / static_cast<float>(current->width()),
                                          static_cast<float>(next->height) / static_cast<float>(current->height())));
    // Only after the drawing, because from the second round on `current` points into `halving`,
    // and this assignment replaces the pixmap just read.
    halving = std::move(*smaller);
    current = &*halving;
  }
  auto out = Pixmap::make(width, height);
  if (!out) return out;
  Bicubic::draw(*current, *out);
  return out;
}

// For a factor of 1 or more, the extra columns all repeat the middle one, so the ends keep their
// shape. 5 columns widened to 7 read source columns 0, 1, 2, 2, 2, 3, 4.
base::expected<Pixmap, std::string> widened(const Pixmap& picture, double factor) {
  const std::uint32_t w = picture.width(), h = picture.height();
  const auto wide = static_cast<std::uint32_t>(
      base::saturating_index(std::round(factor * w), std::numeric_limits<std::uint32_t>::max()));
  BASE_CHECK(wide >= 1, "a cap");
  auto out = Pixmap::make(wide, h);
  if (!out) return out;
  const std::uint32_t half = w / 2;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint32_t* in = picture.row(y);
    std::uint32_t* row = out->row(y);
    for (std::uint32_t k = 0; k < wide; ++k) {
      // Left half as it is, the middle column repeated, right half as it is.
      row[k] = k < half ? in[k] : k < wide - half ? in[half] : in[k - (wide - w)];
    }
  }
  return out;
}

}  // namespace wrenfold_materials
