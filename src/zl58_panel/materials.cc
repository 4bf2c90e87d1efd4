/*
 * Two ways of laying something over a pixmap. Body text is wrapped into a whole SVG document,
 * parsed and rendered in place. A shadow is worked out by hand: a scratch pixmap the size of the
 * clipped region takes the shape, its alpha goes through two blur passes as floats, and the result
 * darkens the target pixels. Both take sizes in units and a factor that turns them into pixels.
 */
#include "zl58_panel/materials.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "wrenfold_materials/light.h"
#include "zl58_panel/art/document.h"

namespace zl58_panel::materials {

std::string svg_document(const platform::raster::Pixmap& pixmap, std::string_view body, double scale) {
  // The view box is the pixmap's size in units, so a body unit covers `scale` pixels: 300 by 200
  // pixels at 1.5 give a box of 200 by 133.333.
  const double w = pixmap.width(), h = pixmap.height();
  return art::document({0, 0, w / scale, h / scale}, pixmap.width(), pixmap.height(), body);
}

void svg_over(const platform::svg::Options& options, platform::raster::Pixmap& pixmap, std::string_view body,
              double scale) {
  const auto document = platform::svg::Document::parse(svg_document(pixmap, body, scale), options);
  if (!document) return;
  document->render(pixmap, {});
}

void shadow(platform::raster::Pixmap& pixmap, const platform::raster::Path& shape, const wrenfold_materials::Box& box,
            const Region& region, double sigma, double opacity, double s) {
  using namespace platform::raster;
  const double rx = box.x + region.x * box.width, ry = box.y + region.y * box.height;
  // Floor and ceil widen the region to whole pixels, and the clamps keep it inside the pixmap,
  // which the unchecked row pointers below rely on.
  const auto x0 = static_cast<std::int64_t>(std::max(0.0, std::floor(rx * s)));
  const auto y0 = static_cast<std::int64_t>(std::max(0.0, std::floor(ry * s)));
  const auto x1 = static_cast<std::int64_t>(
      std::min<double>(pixmap.width(), std::ceil((rx + region.width * box.width) * s)));
  const auto y1 = static_cast<std::int64_t>(
      std::min<double>(pixmap.height(), std::ceil((ry + region.height * box.height) * s)));
  // A region off the frame or without area ends here, before the differences are cast to unsigned,
  // where a negative one would become huge.
  if (x1 <= x0 || y1 <= y0) return;
  const auto w = static_cast<std::uint32_t>(x1 - x0), h = static_cast<std::uint32_t>(y1 - y0);
  auto cover = Pixmap::make(w, h);
  if (!cover) return;
  Paint paint;
  paint.shader = Color{0, 0, 0, static_cast<float>(opacity)};
  // Scaling comes first, so the shift is in pixels and frame pixel (x0, y0) lands on the scratch
  // pixmap's (0, 0).
  cover->fill_path(shape, paint, FillRule::NonZero,
                   Transform::scale(s, s).then(Transform::translate(-static_cast<double>(x0), -static_cast<double>(y0))));
  std::vector<float> alpha(std::size_t{w} * h), across(alpha.size());
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) alpha[std::size_t{y} * w + x] = alpha_of(cover->at(x, y)) / 255.0f;
  }
  const auto sigma_px = static_cast<float>(sigma * s);
  // The second pass swaps buffers and dimensions, so the result ends in `alpha`, again in rows of
  // w as the blend loop reads it.
  wrenfold_materials::blurred(alpha, across, w, h, sigma_px);
  wrenfold_materials::blurred(across, alpha, h, w, sigma_px);
  // std::lround of a value from 0 to 255 (halves away from zero), written
  // so that the loop below needs no call: the float's sum with 0.5 is exact
  // in double, and truncation is the floor of a positive number.
  const auto rounded = [](float v) { return static_cast<std::uint8_t>(static_cast<std::int32_t>(double{v} + 0.5)); };
  const auto scaled = [rounded](std::uint8_t c, float keep) { return rounded(c * keep); };
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint32_t* row = pixmap.row(static_cast<std::uint32_t>(y0) + y) + x0;
    for (std::uint32_t x = 0; x < w; ++x) {
      const float a = std::clamp(alpha[std::size_t{y} * w + x], 0.0f, 1.0f);
      if (a <= 0.0f) continue;
      // Black adds no colour, so the channels only shrink while alpha gains the shadow's share.
      // With a = 0.25 over opaque white, each colour becomes 191 (191.25) and alpha stays 63.75 +
      // 191.25 = 255.
      const float keep = 1.0f - a;
      const std::uint32_t p = row[x];
      row[x] = pixel(scaled(red_of(p), keep), scaled(green_of(p), keep), scaled(blue_of(p), keep),
                     rounded(255.0f * a + alpha_of(p) * keep));
    }
  }
}

}  // namespace zl58_panel::materials
