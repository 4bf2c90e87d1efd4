#include "wrenfold_materials/shapes.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "base/index.h"
#include "wrenfold_materials/colour.h"

namespace wrenfold_materials {

using platform::raster::Path;
using platform::raster::PathBuilder;
using platform::raster::Pixmap;

std::optional<Path> rounded_rect(double x_in, double y_in, double w_in, double h_in, double radius) {
  const auto x = static_cast<float>(x_in), y = static_cast<float>(y_in);
  const auto w = static_cast<float>(w_in), h = static_cast<float>(h_in);
  const float r = std::fmin(std::fmin(static_cast<float>(radius), w / 2), h / 2);
  // A quarter circle's cubic: control points this far along the edges.
  const float k = 0.5522848f * r;
  PathBuilder b;
  b.move_to(x + r, y);
  b.line_to(x + w - r, y);
  b.cubic_to(x + w - r + k, y, x + w, y + r - k, x + w, y + r);
  b.line_to(x + w, y + h - r);
  b.cubic_to(x + w, y + h - r + k, x + w - r + k, y + h, x + w - r, y + h);
  b.line_to(x + r, y + h);
  b.cubic_to(x + r - k, y + h, x, y + h - r + k, x, y + h - r);
  b.line_to(x, y + r);
  b.cubic_to(x, y + r - k, x + r - k, y, x + r, y);
  b.close();
  return std::move(b).finish();
}

void fill(Pixmap& pixmap, PathBuilder path, Srgb colour, double opacity) {
  const auto finished = std::move(path).finish();
  if (!finished) return;
  const auto alpha = static_cast<std::uint8_t>(base::saturating_index(std::round(opacity * 255.0), 255));
  platform::raster::Paint paint;
  paint.shader = platform::raster::Color::from_rgba8(colour.r, colour.g, colour.b, alpha);
  pixmap.fill_path(*finished, paint, platform::raster::FillRule::NonZero, {});
}

namespace {

// A disc's box of pixels, clipped to the pixmap: columns x0..x1, rows y0..y1.
struct PixelBox {
  std::uint32_t x0, x1, y0, y1;
};

PixelBox box_of(const Disc& d, std::uint32_t width, std::uint32_t height) {
  return {static_cast<std::uint32_t>(base::saturating_index(std::floor(d.x - d.r - 1.0f), width)),
          static_cast<std::uint32_t>(base::saturating_index(std::ceil(d.x + d.r + 1.0f), width)),
          static_cast<std::uint32_t>(base::saturating_index(std::floor(d.y - d.r - 1.0f), height)),
          static_cast<std::uint32_t>(base::saturating_index(std::ceil(d.y + d.r + 1.0f), height))};
}

// Cells of a disc under 2 pixels of radius: its box is at most 7 by 7.
constexpr std::size_t SMALL_CELLS = 64;

// Full inside, fading linearly over one pixel across the rim.
float coverage(const Disc& d, std::uint32_t i, std::uint32_t j) {
  const float dx = static_cast<float>(i) + 0.5f - d.x, dy = static_cast<float>(j) + 0.5f - d.y;
  const float squared = dx * dx + dy * dy;
  // Clear outside the rim and whole inside it, without a square root.
  const float outer = d.r + 0.5f, inner = d.r - 0.5f;
  if (squared >= outer * outer) return 0.0f;
  if (inner > 0.0f && squared <= inner * inner) return 1.0f;
  return std::clamp(d.r - std::sqrt(squared) + 0.5f, 0.0f, 1.0f);
}

// v rounded half away from zero into 0..255 (NaN 0), without a call to the
// C library's rounding: this runs for every pixel of every disc.
std::uint8_t channel(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  const auto whole = static_cast<std::uint32_t>(v);
  return static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

}  // namespace

void discs(Pixmap& pixmap, std::span<std::uint8_t> mask, std::span<const Disc> list, Srgb colour, float opacity) {
  const std::uint32_t width = pixmap.width(), height = pixmap.height();
  if (mask.size() != std::size_t{width} * height || list.empty()) return;
  for (const Disc& d : list) {
    const PixelBox b = box_of(d, width, height);
    if (!(d.r >= 2) && (b.x1 - b.x0) * (b.y1 - b.y0) <= SMALL_CELLS) {
      // A small disc's coverage never adds up to more than its true area;
      // its few cells are worked out once.
      std::array<float, SMALL_CELLS> covered;
      float sum = 0;
      std::size_t n = 0;
      for (std::uint32_t j = b.y0; j < b.y1; ++j) {
        for (std::uint32_t i = b.x0; i < b.x1; ++i) sum += covered[n++] = coverage(d, i, j);
      }
      const float gain = sum > 0 ? std::min(std::numbers::pi_v<float> * d.r * d.r / sum, 1.0f) : 0.0f;
      n = 0;
      for (std::uint32_t j = b.y0; j < b.y1; ++j) {
        std::uint8_t* cells = mask.data() + std::size_t{j} * width;
        for (std::uint32_t i = b.x0; i < b.x1; ++i) {
          cells[i] = std::max(cells[i], channel(covered[n++] * gain * 255.0f));
        }
      }
      continue;
    }
    for (std::uint32_t j = b.y0; j < b.y1; ++j) {
      std::uint8_t* cells = mask.data() + std::size_t{j} * width;
      for (std::uint32_t i = b.x0; i < b.x1; ++i) {
        cells[i] = std::max(cells[i], channel(coverage(d, i, j) * 255.0f));
      }
    }
  }
  const float cr = colour.r, cg = colour.g, cb = colour.b;
  for (const Disc& d : list) {
    const PixelBox b = box_of(d, width, height);
    for (std::uint32_t j = b.y0; j < b.y1; ++j) {
      std::uint8_t* cells = mask.data() + std::size_t{j} * width;
      std::uint32_t* row = pixmap.row(j);
      for (std::uint32_t i = b.x0; i < b.x1; ++i) {
        const std::uint8_t m = cells[i];
        cells[i] = 0;
        if (m == 0) continue;
        // Source-over of the opaque colour at coverage `t`.
        const float t = static_cast<float>(m) * opacity / 255.0f, keep = 1.0f - t;
        const std::uint32_t p = row[i];
        using namespace platform::raster;
        row[i] = pixel(channel(red_of(p) * keep + t * cr), channel(green_of(p) * keep + t * cg),
                       channel(blue_of(p) * keep + t * cb), channel(alpha_of(p) * keep + 255.0f * t));
      }
    }
  }
}

void glass(Pixmap& pixmap, const Pixmap& picture, const Box& box, double s, double radius) {
  const double x = box.x * s, y = box.y * s, w = box.width * s, h = box.height * s;
  const auto shape = rounded_rect(x, y, w, h, radius * s);
  if (!shape) return;
  const double pw = picture.width(), ph = picture.height();
  const double k = std::max(w / pw, h / ph);
  using platform::raster::Transform;
  platform::raster::Pattern pattern{&picture, platform::raster::FilterQuality::Bicubic, 1.0f,
                                    Transform::scale(k, k).then(
                                        Transform::translate(x + (w - pw * k) / 2, y + (h - ph * k) / 2))};
  platform::raster::Paint paint;
  paint.shader = pattern;
  pixmap.fill_path(*shape, paint, platform::raster::FillRule::NonZero, {});
}

namespace {

// One point of SVG path data: the command letter, x, a blank, y, a blank.
void point(std::string& out, char command, double x, double y) {
  fmt::format_to(std::back_inserter(out), "{}{} {} ", command, N{x}, N{y});
}

}  // namespace

std::string gear_path(double cx, double cy, double r) {
  std::string out;
  // Each tooth: root, tip, tip, root; straight lines join the roots.
  constexpr double SIDES[4][2] = {{-0.21, 0.7}, {-0.12, 1.0}, {0.12, 1.0}, {0.21, 0.7}};
  for (int i = 0; i < 8; ++i) {
    const double theta = i * 2 * std::numbers::pi * 0.125;
    for (const auto& [angle, distance] : SIDES) {
      point(out, out.empty() ? 'M' : 'L', cx + std::cos(theta + angle) * (distance * r),
            cy + std::sin(theta + angle) * (distance * r));
    }
  }
  // The hole runs against the outline, so the non-zero rule leaves it open.
  const double e = 0.34 * r;
  fmt::format_to(std::back_inserter(out), "Z M {} {} a {} {} 0 1 0 {} 0 a {} {} 0 1 0 {} 0 Z", N{cx - e}, N{cy}, N{e},
                 N{e}, N{2 * e}, N{e}, N{e}, N{-2 * e});
  return out;
}

std::string star_path(double cx, double cy, double r) {
  std::string out;
  for (int i = 0; i < 10; ++i) {
    const double angle = i * std::numbers::pi / 5 - std::numbers::pi / 2;
    const double distance = i % 2 == 1 ? 0.42 * r : r;
    point(out, i == 0 ? 'M' : 'L', cx + std::cos(angle) * distance, cy + std::sin(angle) * distance);
  }
  out += 'Z';
  return out;
}

std::string lit_caps(std::span<const std::pair<double, double>> centres, double width, double height) {
  if (centres.empty()) return {};
  std::string out =
      "<defs><linearGradient id='litcap' x1='0' y1='0' x2='1' y2='1'>"
      "<stop offset='0' stop-color='#fff' stop-opacity='0.16'/>"
      "<stop offset='0.42' stop-color='#fff' stop-opacity='0'/>"
      "<stop offset='0.58' stop-color='#000' stop-opacity='0'/>"
      "<stop offset='1' stop-color='#000' stop-opacity='0.08'/>"
      "</linearGradient></defs>";
  // The sheen lies 3 units inside each cap's edge.
  for (const auto& [cx, cy] : centres) {
    fmt::format_to(std::back_inserter(out), "<rect x='{}' y='{}' width='{}' height='{}' rx='10' fill='url(#litcap)'/>",
                   N{cx - width / 2 + 3}, N{cy - height / 2 + 3}, N{width - 6}, N{height - 6});
  }
  return out;
}

}  // namespace wrenfold_materials
