#include "platform/raster/sampled.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace platform::raster {
namespace {

// A busy picture: smooth shading under seeded noise, colours up to their
// alpha, so that every filter tap and every clamp of an overshooting sum
// shows in the bytes; with a clear one-pixel edge or painted to its edges
// (where padding the filter's reach beyond the picture shows).
Pixmap busy_picture(std::uint32_t w, std::uint32_t h, std::uint64_t seed, bool clear_edge = true) {
  Pixmap p = *Pixmap::make(w, h);
  std::uint64_t s = seed;
  const auto next = [&s] {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(s >> 33);
  };
  const std::uint32_t e = clear_edge ? 1 : 0;
  for (std::uint32_t y = e; y + e < h; ++y) {
    for (std::uint32_t x = e; x + e < w; ++x) {
      const auto a = static_cast<std::uint8_t>(next() % 3 == 0 ? 255 : (x * 7 + y * 3 + next() % 64) % 256);
      const auto c = [&](std::uint32_t v) { return static_cast<std::uint8_t>(a == 0 ? 0 : v % (a + 1u)); };
      p.set(x, y, pixel(c(x * 5 + next() % 32), c(y * 9 + next() % 32), c(next()), a));
    }
  }
  return p;
}

// How the face places a sprite's picture: centred on `centre`, scaled,
// turned, and moved into the footprint pixmap cut at the canvas.
struct Placement {
  Transform transform;
  std::uint32_t width = 0, height = 0;
};

Placement place(const Pixmap& picture, double degrees, double scale, double cx, double cy, std::uint32_t canvas_w,
                std::uint32_t canvas_h) {
  const auto iw = static_cast<float>(picture.width()), ih = static_cast<float>(picture.height());
  const Transform t = Transform::translate(-iw / 2.0f, -ih / 2.0f)
                          .then(Transform::scale(scale, scale))
                          .then(Transform::rotate(degrees))
                          .then(Transform::translate(cx, cy));
  double x_min = INFINITY, y_min = INFINITY, x_max = -INFINITY, y_max = -INFINITY;
  for (const auto& [px, py] : {std::pair{0.0, 0.0}, {double{iw}, 0.0}, {0.0, double{ih}}, {double{iw}, double{ih}}}) {
    const double x = t.sx * px + t.kx * py + t.tx, y = t.ky * px + t.sy * py + t.ty;
    x_min = std::fmin(x_min, x), y_min = std::fmin(y_min, y);
    x_max = std::fmax(x_max, x), y_max = std::fmax(y_max, y);
  }
  const double x0 = std::max(std::floor(x_min) - 1, 0.0), y0 = std::max(std::floor(y_min) - 1, 0.0);
  const double x1 = std::min(std::ceil(x_max) + 1, static_cast<double>(canvas_w));
  const double y1 = std::min(std::ceil(y_max) + 1, static_cast<double>(canvas_h));
  return {t.then(Transform::translate(-x0, -y0)), static_cast<std::uint32_t>(x1 - x0),
          static_cast<std::uint32_t>(y1 - y0)};
}

// Draws both ways; whether ours answered, and the first differing pixel.
struct Compared {
  bool answered = false;
  std::int64_t first_difference = -1;
};

// At every vector width the processor runs.
Compared compare(const Pixmap& picture, const Placement& at) {
  Pixmap theirs = *Pixmap::make(at.width, at.height);
  theirs.draw_pixmap(picture, {1.0f, BlendMode::SourceOver, FilterQuality::Bicubic}, at.transform);
  Compared c;
  for (const std::size_t width : base::LaneWidth::widths()) {
    EXPECT_TRUE(sampler_lanes().force(width));
    Pixmap ours = *Pixmap::make(at.width, at.height);
    c.answered = draw_bicubic_into_clear(ours, picture, at.transform);
    for (std::uint32_t y = 0; y < at.height && c.answered && c.first_difference < 0; ++y) {
      for (std::uint32_t x = 0; x < at.width; ++x) {
        if (ours.at(x, y) != theirs.at(x, y)) {
          c.first_difference = std::int64_t{y} * at.width + x;
          ADD_FAILURE() << "at width " << width;
          break;
        }
      }
    }
    if (!c.answered) {
      // Declining draws nothing.
      for (std::uint32_t y = 0; y < at.height; ++y)
        for (std::uint32_t x = 0; x < at.width; ++x) EXPECT_EQ(ours.at(x, y), 0u);
    }
  }
  sampler_lanes().force(0);
  return c;
}

// The knob pictures of the face at scales 0.5, 1 and 1.37, turned over
// their whole travel in steps no knob value repeats, at fractional
// centres, on canvases that cut the turned corners.
TEST(DrawBicubicIntoClear, TurnedPicturesMatchCairoByteForByte) {
  struct Case {
    std::uint32_t side;  // picture pixels
    std::uint32_t canvas;
    double cx, cy;
  };
  const Case cases[] = {{337, 360, 180.0, 180.0},   // big knob, scale 1
                        {169, 181, 90.5, 90.0},     // big knob, scale 0.5
                        {462, 493, 246.61, 246.2},  // big knob, scale 1.37
                        {242, 264, 132.3, 131.7},   // small knob, scale 1
                        {91, 103, 51.25, 51.75}};   // a small knob of a small cap
  int declined = 0, drawn = 0;
  std::uint64_t seed = 1;
  for (const Case& k : cases) {
    const Pixmap picture = busy_picture(k.side, k.side, seed, seed % 2 == 0);
    ++seed;
    for (int i = 0; i <= 40; ++i) {
      const double degrees = 300.0 * std::fmod(0.0781 * i + 0.0007 * k.side, 1.0) - 150.0;
      const Compared c = compare(picture, place(picture, degrees, 1.0, k.cx, k.cy, k.canvas, k.canvas));
      if (!c.answered) {
        ++declined;
        continue;
      }
      ++drawn;
      ASSERT_EQ(c.first_difference, -1) << k.side << " px at " << degrees << " degrees";
    }
  }
  EXPECT_GT(drawn, 5 * 38);
  EXPECT_LT(declined, 5);
}

// Scales other than 1 change the filter's width and phases (a blur when
// enlarging past twice, a box when shrinking past 16 times), and the
// QUALITY lamps are drawn scaled and turned together.
TEST(DrawBicubicIntoClear, ScaledAndTurnedPicturesMatchCairo) {
  for (const bool clear_edge : {true, false}) {
    const Pixmap picture = busy_picture(140, 120, 7, clear_edge);
    for (const double scale : {0.72, 0.9, 1.1, 0.43, 2.6, 0.05}) {
      for (const double degrees : {-40.0, -23.3, -7.77, 13.0, 61.0, 133.3}) {
        const Compared c = compare(picture, place(picture, degrees, scale, 400.37, 300.61, 800, 600));
        ASSERT_TRUE(c.answered) << scale << " " << degrees;
        ASSERT_EQ(c.first_difference, -1) << scale << " " << degrees;
      }
    }
  }
}

// What it does not promise, it leaves to cairo, drawing nothing itself.
TEST(DrawBicubicIntoClear, DeclinesWhatItCannotPromise) {
  const Pixmap picture = busy_picture(64, 64, 3);
  for (const double degrees : {0.0, 90.0, -90.0, 180.0}) {
    EXPECT_FALSE(compare(picture, place(picture, degrees, 1.0, 40.5, 40.25, 90, 90)).answered) << degrees;
  }
  // Turned so little that a side stays parallel to an axis in 24.8.
  EXPECT_FALSE(compare(picture, place(picture, 0.0005, 1.0, 40.5, 40.25, 90, 90)).answered);
  // A window into the middle of a larger picture: cairo cuts the turned
  // rectangle to the target and reads no tap beyond the picture's edges.
  const Pixmap large = busy_picture(300, 260, 9, false);
  Placement window;
  window.transform =
      Transform::translate(-150, -130).then(Transform::rotate(17.5)).then(Transform::translate(40.3, 30.7));
  window.width = 80, window.height = 60;
  EXPECT_FALSE(compare(large, window).answered);
  EXPECT_TRUE(compare(picture, place(picture, 30.0, 1.0, 40.5, 40.25, 90, 90)).answered);
  // So far off that cairo's 24.8 coordinates would wrap.
  Placement far = place(picture, 30.0, 1.0, 40.5, 40.25, 90, 90);
  far.transform = far.transform.then(Transform::translate(3e6, 0));
  EXPECT_FALSE(compare(picture, far).answered);
}

}  // namespace
}  // namespace platform::raster
