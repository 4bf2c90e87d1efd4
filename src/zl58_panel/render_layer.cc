// Rasterising one layer: its device rectangle, its SVG bodies through the
// layer document, its pictures from the placed-picture cache, its overlays
// from the overlay cache and its drawings.
#include "zl58_panel/render.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "platform/raster/sampled.h"
#include "zl58_panel/art/document.h"
#include "zl58_panel/core/render/put.h"
#include "zl58_panel/core/svg.h"

namespace zl58_panel::render {
namespace {

using platform::raster::Transform;
using svg::N;

// Clamps before the cast because converting a double outside the integer range is undefined in
// C++. NaN would pass through the clamp unchanged, so it is turned into 0 first.
std::int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(
      std::clamp(v, double{std::numeric_limits<std::int32_t>::min()}, double{std::numeric_limits<std::int32_t>::max()}));
}

// The test is written as "not greater than" so that NaN, which fails every comparison, ends as 0
// together with zero and the negatives. Other values lose their fraction: 15.9 gives 15.
std::uint32_t to_u32(double v) {
  if (!(v > 0.0)) return 0;
  return v >= double{std::numeric_limits<std::uint32_t>::max()} ? std::numeric_limits<std::uint32_t>::max()
                                                                : static_cast<std::uint32_t>(v);
}

// A layer's pixmap on the frame: place, size and view (face pixels).
struct Frame {
  std::int32_t left = 0, top = 0;
  std::uint32_t width = 1, height = 1;
  std::array<double, 4> view{};
};

// Rounds the layer's box outwards to whole device pixels, then turns those pixels back into face
// units for the view. At scale 0.5 with the anchor at 100 and bounds from -10.3 to 20, left is
// floor(44.85) = 44, right is ceil(60) = 60 and the width is 16; the view then starts at 88 and is
// 32 wide.
Frame frame_of(const art::Layer& layer, double s) {
  const double left = std::floor((layer.bounds.left + layer.at.x) * s);
  const double top = std::floor((layer.bounds.top + layer.at.y) * s);
  const double right = std::ceil((layer.bounds.right + layer.at.x) * s);
  const double bottom = std::ceil((layer.bounds.bottom + layer.at.y) * s);
  Frame f;
  f.left = to_i32(left);
  f.top = to_i32(top);
  // An empty or inverted box still gets one pixel, and so does a NaN difference, since fmax
  // returns its other argument.
  f.width = to_u32(std::fmax(right - left, 1.0));
  f.height = to_u32(std::fmax(bottom - top, 1.0));
  // Taken from the rounded size and not from the bounds, so that one face unit stays exactly s
  // pixels and the drawing is not stretched to fit.
  f.view = {left / s, top / s, f.width / s, f.height / s};
  return f;
}

// Wraps a body, written relative to the layer's anchor, in a group that moves it to its place on
// the face. A bare layer gets a plain svg element with just the font family; the others go through
// art::document.
std::string layer_document(const art::Layer& layer, const std::array<double, 4>& view, std::uint32_t width,
                           std::uint32_t height, std::string_view body) {
  const std::string group = fmt::format("<g transform='translate({} {})'>{}</g>", N{layer.at.x}, N{layer.at.y}, body);
  if (!layer.bare) return art::document({view[0], view[1], view[2], view[3]}, width, height, group);
  return fmt::format(
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='{} {} {} {}' width='{}' height='{}' "
      "font-family='Nimbus Sans'>{}</svg>",
      N{view[0]}, N{view[1]}, N{view[2]}, N{view[3]}, width, height, group);
}

// Compares bit patterns, not values: NaN matches itself, so a key holding one can be found again,
// while 0.0 and -0.0 count as different.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

}  // namespace

// Angle and scale are kept as floats, so two sprite angles that round to the same float share one
// picture. The position is compared to the last bit, because a shift within a pixel changes the
// resampled edges.
bool PlacedKey::operator==(const PlacedKey& o) const {
  return part == o.part && size == o.size && same_bits(at[0], o.at[0]) && same_bits(at[1], o.at[1]) &&
         std::bit_cast<std::uint32_t>(angle) == std::bit_cast<std::uint32_t>(o.angle) &&
         std::bit_cast<std::uint32_t>(scale) == std::bit_cast<std::uint32_t>(o.scale) && canvas == o.canvas;
}

// The anchor is compared as well as the device rectangle: a move of less than a pixel can leave
// the rectangle as it was and still shift the drawing inside it.
bool FixedOverlay::matches(std::string_view text, std::int32_t l, std::int32_t t, std::uint32_t w, std::uint32_t h,
                           Point anchor) const {
  return svg == text && left == l && top == t && width == w && height == h && same_bits(at.x, anchor.x) &&
         same_bits(at.y, anchor.y);
}

// Draws a picture turned and scaled about its own centre, into a pixmap just large enough for the
// part that falls on the canvas. Returns that pixmap with its top left corner on the canvas, or
// nothing when no pixel falls inside or the pixmap can't be made.
std::optional<std::pair<Pixmap, std::array<std::int32_t, 2>>> place_picture(const Pixmap& picture, double angle,
                                                                            double scale, Point centre,
                                                                            std::uint32_t width,
                                                                            std::uint32_t height) {
  const auto iw = static_cast<float>(picture.width());
  const auto ih = static_cast<float>(picture.height());
  // The order matters: the picture's middle goes to the origin first, so that scaling and turning
  // leave it in place, and the last step carries it to the centre asked for.
  const Transform t = Transform::translate(-iw / 2.0f, -ih / 2.0f)
                          .then(Transform::scale(scale, scale))
                          .then(Transform::rotate(angle))
                          .then(Transform::translate(centre.x, centre.y));
  double x_min = INFINITY, y_min = INFINITY, x_max = -INFINITY, y_max = -INFINITY;
  for (const auto& [px, py] : {std::pair{0.0, 0.0}, {double{iw}, 0.0}, {0.0, double{ih}}, {double{iw}, double{ih}}}) {
    const double x = t.sx * px + t.kx * py + t.tx, y = t.ky * px + t.sy * py + t.ty;
    x_min = std::fmin(x_min, x), y_min = std::fmin(y_min, y);
    x_max = std::fmax(x_max, x), y_max = std::fmax(y_max, y);
  }
  // One pixel more on each side leaves room for the bicubic filter's soft edge, then the box is
  // cut to the canvas. The sums are 64 bits wide because to_i32 may return the extreme 32-bit
  // values, where one more step would overflow.
  const std::int64_t x0 = std::max<std::int64_t>(std::int64_t{to_i32(std::floor(x_min))} - 1, 0);
  const std::int64_t y0 = std::max<std::int64_t>(std::int64_t{to_i32(std::floor(y_min))} - 1, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{to_i32(std::ceil(x_max))} + 1, width);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{to_i32(std::ceil(y_max))} + 1, height);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  auto placed = Pixmap::make(static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0));
  if (!placed) return std::nullopt;
  // Shifts the drawing into the small pixmap's own coordinates; the offset returned below undoes
  // this when the picture is put on the layer.
  const Transform into = t.then(Transform::translate(static_cast<double>(-x0), static_cast<double>(-y0)));
  // Our own sampler gives cairo's bytes for a turned picture at a fraction
  // of its cost; cairo draws what the sampler does not promise.
  if (!platform::raster::draw_bicubic_into_clear(*placed, picture, into)) {
    placed->draw_pixmap(picture,
                        {1.0f, platform::raster::BlendMode::SourceOver, platform::raster::FilterQuality::Bicubic}, into);
  }
  return std::pair{std::move(*placed), std::array{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0)}};
}

// An empty body is a success that leaves the target as it is; false means the text did not parse.
// The target is not cleared here, which render_layer relies on to draw its last body over the
// rest.
bool Renderer::render_svg(const art::Layer& layer, const std::array<double, 4>& view, std::uint32_t width,
                          std::uint32_t height, std::string_view body, Pixmap& target) {
  if (body.empty()) return true;
  const auto document = documents_.parse(layer_document(layer, view, width, height, body), options_for(layer));
  if (!document) return false;
  (*document)->render(target, {});
  return true;
}

// Finds or makes the picture for a sprite and stamps it with the current clock. Use the pointer
// before the next call, since making room moves entries about. Null means there is nothing to put.
const Placed* Renderer::placed_picture(const art::Sprite& sprite, Point anchor, std::int32_t left,
                                       std::int32_t top, std::uint32_t width, std::uint32_t height) {
  const double s = scale_;
  const std::uint32_t pw = std::max<std::uint32_t>(to_u32(std::round(sprite.size.width * s)), 1);
  const std::uint32_t ph = std::max<std::uint32_t>(to_u32(std::round(sprite.size.height * s)), 1);
  // Measured from the layer's own corner, so a layer moved by whole pixels can find its pictures
  // again.
  const double cx = (sprite.at.x + anchor.x) * s - left;
  const double cy = (sprite.at.y + anchor.y) * s - top;
  const PlacedKey key{sprite.part, {pw, ph}, {cx, cy}, static_cast<float>(sprite.angle),
                      static_cast<float>(sprite.scale), {width, height}};
  for (Placed& entry : placed_) {
    if (entry.key == key) {
      entry.stamp = clock_;
      return &entry;
    }
  }
  // Draws with the key's rounded angle and scale, not the sprite's doubles, so the pixels depend
  // on nothing finer than the key.
  auto made = place_picture(pictures().part(sprite.part, pw, ph), key.angle, key.scale, {cx, cy}, width, height);
  if (!made) return nullptr;
  const auto bytes = [](const Pixmap& p) { return std::uint64_t{p.width()} * p.height() * 4; };
  std::uint64_t total = bytes(made->first);
  for (const Placed& entry : placed_) total += bytes(entry.pixmap);
  // The new picture is counted before making room. One larger than the whole budget empties the
  // cache and is kept all the same.
  while (total > PLACED_BYTES && !placed_.empty()) {
    auto oldest = std::min_element(placed_.begin(), placed_.end(),
                                   [](const Placed& a, const Placed& b) { return a.stamp < b.stamp; });
    total -= bytes(oldest->pixmap);
    // Fills the gap with the last entry instead of shifting the rest, so the entries' order means
    // nothing. The check avoids moving an entry onto itself.
    if (oldest != placed_.end() - 1) *oldest = std::move(placed_.back());
    placed_.pop_back();
  }
  placed_.push_back(Placed{std::move(made->first), key, made->second, clock_});
  return &placed_.back();
}

const FixedOverlay* Renderer::overlay_entry(const art::Layer& layer, const art::Overlay& overlay,
                                            const std::array<double, 4>& view, std::int32_t left, std::int32_t top,
                                            std::uint32_t width, std::uint32_t height) {
  for (const FixedOverlay& entry : fixed_) {
    if (entry.matches(overlay.svg, left, top, width, height, layer.at)) return &entry;
  }
  auto drawn = Pixmap::make(width, height);
  if (!drawn) return nullptr;
  if (!render_svg(layer, view, width, height, overlay.svg, *drawn)) return nullptr;
  std::array<std::int32_t, 2> offset{0, 0};
  // Cut to the inked pixels, so later blends touch a smaller area; the offset remembers where the
  // cut lay. Without ink there is no box, and the pixmap stays whole.
  if (const auto box = inked_box(*drawn)) {
    auto cut = drawn->cut(box->left, box->top, static_cast<std::uint32_t>(box->right - box->left),
                          static_cast<std::uint32_t>(box->bottom - box->top));
    if (!cut) return nullptr;
    drawn = std::move(cut);
    offset = {box->left, box->top};
  }
  fixed_.push_back(FixedOverlay{overlay.svg, std::move(*drawn), left, top, width, height, layer.at, offset});
  return &fixed_.back();
}

// Stacks the layer from the bottom up: body, single sprite, further sprites, overlays, drawings,
// then the closing body. An empty layer, or text that does not parse, gives a raster without a
// pixmap.
Renderer::Raster Renderer::render_layer(const art::Layer& layer) {
  if (layer.svg.empty() && layer.over.empty() && !layer.sprite && layer.sprites.empty() && layer.overlays.empty() &&
      layer.drawings.empty()) {
    return {};
  }
  const double s = scale_;
  const Frame f = frame_of(layer, s);
  // The body drawn alone is kept with its document: a switch's shadow at a
  // place it had before is only copied.
  auto pixmap = layer.svg.empty()
                    ? Pixmap::make(f.width, f.height)
                    : documents_.drawn(layer_document(layer, f.view, f.width, f.height, layer.svg),
                                       options_for(layer), f.width, f.height);
  if (!pixmap) return {};
  // Advanced before any sprite is placed, so pictures used by this layer carry a newer stamp than
  // those of earlier layers and are dropped later.
  ++clock_;

  const auto place = [&](const art::Sprite& sprite) {
    if (const Placed* p = placed_picture(sprite, layer.at, f.left, f.top, f.width, f.height)) {
      put(*pixmap, p->pixmap, p->offset[0], p->offset[1], static_cast<float>(sprite.opacity));
    }
  };
  if (layer.sprite) place(*layer.sprite);
  for (const art::Sprite& sprite : layer.sprites) place(sprite);

  for (const art::Overlay& overlay : layer.overlays) {
    const FixedOverlay* entry = overlay_entry(layer, overlay, f.view, f.left, f.top, f.width, f.height);
    // Unlike a sprite without a picture, which is skipped, a failed overlay gives up the whole
    // layer.
    if (!entry) return {};
    switch (overlay.blend) {
      case art::Blend::Normal:
        put(*pixmap, entry->pixmap, entry->offset[0], entry->offset[1], 1.0f);
        break;
      case art::Blend::ColorDodge:
        put_color_dodge(*pixmap, entry->pixmap, entry->offset[0], entry->offset[1]);
        break;
      case art::Blend::Multiply:
        // The offset is in whole pixels, so nearest sampling copies each overlay pixel one to one.
        pixmap->draw_pixmap(entry->pixmap,
                            {1.0f, platform::raster::BlendMode::Multiply, platform::raster::FilterQuality::Nearest},
                            Transform::translate(entry->offset[0], entry->offset[1]));
        break;
    }
  }

  for (const ultra::drawn::Drawing& drawing : layer.drawings) {
    // Drawings work in device pixels, so they get the scale and the anchor's place inside this
    // pixmap.
    drawing.draw(*pixmap, s, {layer.at.x * s - f.left, layer.at.y * s - f.top});
  }
  if (!render_svg(layer, f.view, f.width, f.height, layer.over, *pixmap)) return {};
  return {f.left, f.top, std::move(*pixmap)};
}

}  // namespace zl58_panel::render
