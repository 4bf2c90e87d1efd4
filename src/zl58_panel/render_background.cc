// The static face, drawn once per look, layout, lettering and scale: from
// pictures with the print worn into them (worn looks) or from vector parts
// (drawn looks), with a pack's face drawing where the look has one.
#include "zl58_panel/render.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/check.h"
#include "zl58_panel/core/art/face.h"
#include "zl58_panel/materials.h"
#include "zl58_panel/core/svg.h"
#include "wrenfold_materials/pictures.h"
#include "wrenfold_materials/shapes.h"

namespace zl58_panel::render {
namespace {

using platform::raster::alpha_of;
using platform::raster::blue_of;
using platform::raster::green_of;
using platform::raster::pixel;
using platform::raster::red_of;
using platform::raster::Transform;

// The screws are turned by these angles in turn.
constexpr std::array<double, 4> SCREW_ANGLES = {17.0, -31.0, 62.0, 8.0};

// Rounding comes before the clamp and the clamp before the cast, because casting a float outside 0
// to 255 to a byte is undefined. Halves round away from zero, so 31.5 becomes 32.
std::uint8_t byte_of(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

// Multiplies a body drawn on its own transparent pixmap onto the background.
void multiply(Pixmap& background, const Pixmap& body) {
  background.draw_pixmap(body, {1.0f, platform::raster::BlendMode::Multiply, platform::raster::FilterQuality::Nearest},
                         {});
}

// The same for a sparse body (the print): a transparent pixel multiplies to
// the background's own, so only the tiles where the body draws anything are
// blended, each exactly as the whole would be.
void multiply_where_drawn(Pixmap& background, const Pixmap& body) {
  constexpr std::uint32_t TILE = 64;
  // Rows are read from the body and boxes are used on the background, so the scan stays within the
  // smaller of the two.
  const std::uint32_t w = std::min(body.width(), background.width());
  const std::uint32_t h = std::min(body.height(), background.height());
  std::vector<platform::raster::PixelBox> drawn;
  for (std::uint32_t ty = 0; ty < h; ty += TILE) {
    const std::uint32_t rows = std::min(TILE, h - ty);
    for (std::uint32_t tx = 0; tx < w; tx += TILE) {
      const std::uint32_t columns = std::min(TILE, w - tx);
      bool any = false;
      // The break below leaves only the inner loop, so this condition also tests any: one inked
      // pixel settles the tile and the rest of it is not read.
      for (std::uint32_t y = ty; y < ty + rows && !any; ++y) {
        const std::uint32_t* row = body.row(y) + tx;
        for (std::uint32_t x = 0; x < columns; ++x) {
          if (row[x] != 0) {
            any = true;
            break;
          }
        }
      }
      if (!any) continue;
      // Right and bottom are exclusive. That lets the test below find a neighbour by comparing one
      // box's right with the next one's left: inked tiles at 0 and 64 in one band become a single
      // box from 0 to 128.
      const platform::raster::PixelBox box{static_cast<std::int32_t>(tx), static_cast<std::int32_t>(ty),
                                           static_cast<std::int32_t>(tx + columns),
                                           static_cast<std::int32_t>(ty + rows)};
      // A tile beside the last one in its row band widens it.
      if (!drawn.empty() && drawn.back().top == box.top && drawn.back().right == box.left) {
        drawn.back().right = box.right;
      } else {
        drawn.push_back(box);
      }
    }
  }
  if (drawn.empty()) return;
  background.draw_pixmap_within(
      body, {1.0f, platform::raster::BlendMode::Multiply, platform::raster::FilterQuality::Nearest}, {}, drawn);
}

// A faint highlight, strongest near the top left and gone at the gradient's rim. The rectangle is
// the face plate of draw_unprinted in drawing pixels, 5.7 in from each side with corners of 15.2,
// so the two have to change together.
std::string sheen(double height) {
  svg::Svg out;
  out.put(
      "<defs><radialGradient id='sheen' cx='0.22' cy='0.14' r='0.7'><stop offset='0' stop-color='#fffdf3' "
      "stop-opacity='0.16'/><stop offset='1' stop-color='#fffdf3' stop-opacity='0'/></radialGradient></defs>");
  out.put("<rect x='{}' y='{}' width='{}' height='{}' rx='{}' fill='url(#sheen)'/>", svg::N{5.7}, svg::N{5.7},
          svg::N{2990.6}, svg::N{height - 11.4}, svg::N{15.2});
  return std::move(out).take();
}

// A soft disc shadow (drawing pixels) as its SVG filter draws it: the
// region reaches half the disc's box beyond it on every side.
void soft_disc(Pixmap& pixmap, const art::SoftDisc& disc, double s) {
  const double r = disc.radius;
  // The disc's bounding square. Rounding its corners by the full radius makes the path a circle,
  // and the region passed below is given in fractions of this square: it starts half a side before
  // it and is two sides long.
  const wrenfold_materials::Box box{disc.centre.x - r, disc.centre.y - r, 2 * r, 2 * r};
  if (const auto circle = wrenfold_materials::rounded_rect(box.x, box.y, box.width, box.height, r)) {
    materials::shadow(pixmap, *circle, box, {-0.5, -0.5, 2.0, 2.0}, disc.blur, 0.42, s);
  }
}

}  // namespace

// Works in two passes: every piece is parsed before the first is drawn, so a piece that fails to
// parse leaves the print untouched rather than half drawn. Unmasked pieces render straight onto
// the print, masked ones on a canvas of their own size, and both keep the order of the list
// because later pieces lie over earlier ones.
void print_over(const platform::svg::Options& options, Pixmap& print, std::span<const art::PrintPiece> pieces,
                double s) {
  // A parsed piece waiting for the second pass. For one with alone set, x and y are the print
  // pixel where its canvas's top left corner goes; the others keep the defaults and use neither
  // place nor size.
  struct Ready {
    platform::svg::Document document;
    std::int64_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    bool alone = false;
  };
  std::vector<Ready> ready;
  ready.reserve(pieces.size());
  for (const art::PrintPiece& piece : pieces) {
    const std::string whole = materials::svg_document(print, piece.body, s);
    if (!piece.masked) {
      auto document = platform::svg::Document::parse(whole, options);
      if (!document) return;
      ready.push_back({std::move(*document)});
      continue;
    }
    // Two pixels of room around the box: the face document's scale is the
    // renderer's only to within rounding.
    const Point from = drawing_pixel({piece.masked->left, piece.masked->top});
    const Point to = drawing_pixel({piece.masked->right, piece.masked->bottom});
    // Floor and ceil keep the canvas on whole print pixels, so the piece is rasterised on the same
    // grid as the full face. A box from 100.4 to 150.2 pixels gives 98 to 153, a canvas 55 wide.
    // The clamp cuts off what lies beyond the print.
    const auto x0 = std::clamp<double>(std::floor(from.x * s) - 2.0, 0.0, print.width());
    const auto y0 = std::clamp<double>(std::floor(from.y * s) - 2.0, 0.0, print.height());
    const auto x1 = std::clamp<double>(std::ceil(to.x * s) + 2.0, 0.0, print.width());
    const auto y1 = std::clamp<double>(std::ceil(to.y * s) + 2.0, 0.0, print.height());
    if (!(x1 > x0 && y1 > y0)) continue;  // wholly off the canvas: nothing of it shows
    const auto w = static_cast<std::uint32_t>(x1 - x0), h = static_cast<std::uint32_t>(y1 - y0);
    const auto x = static_cast<std::int64_t>(x0), y = static_cast<std::int64_t>(y0);
    // The nesting below drops the first five characters of the document and writes its own opening
    // tag with x and y in front of the remaining attributes. Any other beginning would make that
    // cut produce broken markup.
    BASE_CHECK(whole.starts_with("<svg "), "the face document opens with its root");
    // The outer root is as large as the canvas at one unit per pixel, and the whole face sits
    // inside it moved left and up. With x at 98 the inner root gets x='-98', which puts print
    // pixel 98 in the canvas's first column. The inner document brings its own closing tag, so the
    // one added here closes the outer root.
    const std::string nested =
        fmt::format("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 {} {}' width='{}' height='{}'>"
                    "<svg x='{}' y='{}' {}</svg>",
                    w, h, w, h, -x, -y, std::string_view(whole).substr(5));
    auto document = platform::svg::Document::parse(nested, options);
    if (!document) return;
    ready.push_back({std::move(*document), x, y, w, h, true});
  }
  for (const Ready& piece : ready) {
    if (!piece.alone) {
      piece.document.render(print, {});
      continue;
    }
    auto canvas = Pixmap::make(piece.width, piece.height);
    if (!canvas) continue;
    piece.document.render(*canvas, {});
    // The shift is a whole number of pixels, so nearest sampling carries each pixel over
    // unchanged.
    print.draw_pixmap(*canvas,
                      {1.0f, platform::raster::BlendMode::SourceOver, platform::raster::FilterQuality::Nearest},
                      Transform::translate(static_cast<double>(piece.x), static_cast<double>(piece.y)));
  }
}

// The smallest box around all pixels with any alpha, right and bottom exclusive: a single pixel at
// (3, 5) gives 3, 5, 4, 6. The search starts from an inverted box, which stays inverted when
// nothing is inked and is returned as no box.
std::optional<platform::raster::PixelBox> inked_box(const Pixmap& pixmap) {
  std::uint32_t x0 = pixmap.width(), y0 = pixmap.height(), x1 = 0, y1 = 0;
  for (std::uint32_t y = 0; y < pixmap.height(); ++y) {
    const std::uint32_t* row = pixmap.row(y);
    for (std::uint32_t x = 0; x < pixmap.width(); ++x) {
      if (alpha_of(row[x]) == 0) continue;
      x0 = std::min(x0, x), y0 = std::min(y0, y);
      x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
    }
  }
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return platform::raster::PixelBox{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                                    static_cast<std::int32_t>(x1), static_cast<std::int32_t>(y1)};
}

// Fades the print where the background under it strays from the face's mean colour. The background
// must not have the print on it yet, or the letters themselves would count as stains. A background
// 76 off in one channel gives d = 0.0993 and f = 0.773; f stays between 0.564 and 0.94.
void wear(Pixmap& print, const Pixmap& background, const std::array<float, 3>& mean) {
  const std::uint32_t w = std::min(print.width(), background.width());
  const std::uint32_t h = std::min(print.height(), background.height());
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint32_t* row = print.row(y);
    const std::uint32_t* under = background.row(y);
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t p = row[x];
      if (alpha_of(p) == 0) continue;
      const std::uint32_t b = under[x];
      const float d = (std::abs(red_of(b) - mean[0]) + std::abs(green_of(b) - mean[1]) +
                       std::abs(blue_of(b) - mean[2])) /
                      765.0f;
      const float f = std::min(std::max(1.0f - 3.0f * std::max(d - 0.04f, 0.0f), 0.6f), 1.0f) * 0.94f;
      const std::uint8_t r = byte_of(red_of(p) * f), g = byte_of(green_of(p) * f), bl = byte_of(blue_of(p) * f);
      const std::uint8_t a = byte_of(alpha_of(p) * f);
      // Colours are premultiplied, so none may exceed the alpha. One factor for all four channels
      // keeps that for a valid pixel; a pixel that would break it is left as it was.
      if (r <= a && g <= a && bl <= a) row[x] = pixel(r, g, bl, a);
    }
  }
}

void tint(Pixmap& picture, const std::array<float, 3>& factors) {
  for (std::uint32_t y = 0; y < picture.height(); ++y) {
    std::uint32_t* row = picture.row(y);
    for (std::uint32_t x = 0; x < picture.width(); ++x) {
      const std::uint32_t p = row[x];
      const std::uint8_t a = alpha_of(p);
      // A factor above 1 could lift a premultiplied colour past its alpha, hence the cap: 80 over
      // alpha 100 times 1.5 is 120 and is stored as 100.
      const auto one = [a](std::uint8_t c, float factor) { return std::min(byte_of(c * factor), a); };
      row[x] = pixel(one(red_of(p), factors[0]), one(green_of(p), factors[1]), one(blue_of(p), factors[2]), a);
    }
  }
}

std::array<float, 3> mean_colour(const Pixmap& picture) {
  // The sums need 64 bits: about 16.8 million full-bright pixels already overflow 32.
  std::uint64_t r = 0, g = 0, b = 0;
  for (std::uint32_t y = 0; y < picture.height(); ++y) {
    const std::uint32_t* row = picture.row(y);
    for (std::uint32_t x = 0; x < picture.width(); ++x) {
      r += red_of(row[x]), g += green_of(row[x]), b += blue_of(row[x]);
    }
  }
  // At least 1, so an empty picture gives a mean of zeros instead of a division by zero.
  const float n = static_cast<float>(std::max<std::uint64_t>(std::uint64_t{picture.width()} * picture.height(), 1));
  return {static_cast<float>(r) / n, static_cast<float>(g) / n, static_cast<float>(b) / n};
}

void Renderer::draw_this_background() {
  if (skin_ == skin::Skin::Worn) {
    draw_worn_background();
  } else {
    draw_drawn_background();
  }
  // Into the frame's own pixels when it has the size: a new whole-frame
  // pixmap costs the system its pages again.
  if (frame_.width() == background_.width() && frame_.height() == background_.height()) {
    for (std::uint32_t y = 0; y < frame_.height(); ++y) {
      std::copy_n(background_.row(y), frame_.width(), frame_.row(y));
    }
    return;
  }
  auto copy = background_.clone();
  BASE_CHECK(copy.has_value(), "a frame of at least a pixel");
  frame_ = std::move(*copy);
}

// Draws the part of the worn face that does not depend on the lettering, straight into
// background_, and keeps a copy in unprinted_ for draw_worn_background to start from. The sheen is
// kept apart, since it has to go over the print.
void Renderer::draw_unprinted() {
  const double s = scale_;
  const double height = arrangement_->height;
  background_.fill(UNDER);
  skin::Pictures& pics = pictures();

  const auto pw = static_cast<std::uint32_t>(std::max(std::round(2990.6 * s), 1.0));
  const auto ph = static_cast<std::uint32_t>(std::max(std::round((height - 11.4) * s), 1.0));
  std::array<float, 3> mean{};
  if (auto face = wrenfold_materials::resample(pics.face, pw, ph)) {
    if (look_.face_tint) tint(*face, *look_.face_tint);
    // Taken after the tint and before art and grime: wear compares the finished background with
    // this colour, so an untinted mean would make a tinted face look stained all over.
    mean = mean_colour(*face);
    if (const auto plate = wrenfold_materials::rounded_rect(5.7 * s, 5.7 * s, pw, ph, 15.2 * s)) {
      // The pattern points at the face picture, which has to outlive the fill, and is shifted so
      // that its first pixel meets the plate's corner.
      const platform::raster::Paint paint{
          platform::raster::Pattern{&*face, platform::raster::FilterQuality::Nearest, 1.0f,
                                    Transform::translate(5.7 * s, 5.7 * s)},
          platform::raster::BlendMode::SourceOver, true};
      background_.fill_path(*plate, paint, platform::raster::FillRule::NonZero, {});
    }
  }
  draw_pack_art();
  if (auto grime = Pixmap::make(background_.width(), background_.height())) {
    materials::svg_over(options_, *grime, art::grime_in(*arrangement_), s);
    multiply(background_, *grime);
  }
  auto kept = background_.clone();
  BASE_CHECK(kept.has_value(), "a frame of at least a pixel");
  unprinted_ = Unprinted{std::move(*kept), mean, arrangement_, std::nullopt};
  // The sheen is rendered at full size so its gradient falls in the right place, then cut to its
  // inked box; the box's corner is kept to put it back there.
  if (auto whole = Pixmap::make(background_.width(), background_.height())) {
    materials::svg_over(options_, *whole, sheen(height), s);
    if (const auto box = inked_box(*whole)) {
      if (auto part = whole->cut(box->left, box->top, static_cast<std::uint32_t>(box->right - box->left),
                                 static_cast<std::uint32_t>(box->bottom - box->top))) {
        unprinted_->sheen = std::move(*part);
        unprinted_->sheen_x = box->left, unprinted_->sheen_y = box->top;
      }
    }
  }
}

void Renderer::draw_worn_background() {
  const double s = scale_;
  // The kept face is reused only for the same layout and size. The look's tint and art are drawn
  // into it too but are not compared here, so a new look on the same layout relies on unprinted_
  // having been reset.
  if (unprinted_ && unprinted_->layout == arrangement_ && unprinted_->pixmap.width() == background_.width() &&
      unprinted_->pixmap.height() == background_.height()) {
    for (std::uint32_t y = 0; y < background_.height(); ++y) {
      std::copy_n(unprinted_->pixmap.row(y), background_.width(), background_.row(y));
    }
  } else {
    draw_unprinted();
  }
  skin::Pictures& pics = pictures();
  if (auto print = Pixmap::make(background_.width(), background_.height())) {
    print_over(options_, *print, art::printed_pieces(*arrangement_, lettering_), s);
    // Wear has to run between drawing the print and multiplying it in, while background_ still
    // shows the bare face.
    wear(*print, background_, unprinted_->mean);
    multiply_where_drawn(background_, *print);
  }
  // The soft shadows of the worn edge and of the knobs are blurred over
  // their own regions: as SVG filters each would blur a whole face.
  if (unprinted_->sheen) {
    background_.draw_pixmap(
        *unprinted_->sheen,
        {1.0f, platform::raster::BlendMode::SourceOver, platform::raster::FilterQuality::Nearest},
        Transform::translate(unprinted_->sheen_x, unprinted_->sheen_y));
  }
  materials::svg_over(options_, background_, art::slots_in(*arrangement_) + art::edge_in(*arrangement_), s);
  for (const art::SoftDisc& disc : art::screw_shadows(*arrangement_)) soft_disc(background_, disc, s);
  for (const art::SoftDisc& disc : art::knob_shadows(*arrangement_)) {
    // Knob shadows come in scan units, unlike the screws' above, so centre, radius and blur are
    // all converted to the drawing pixels soft_disc expects.
    const Point centre = drawing_pixel(disc.centre);
    soft_disc(background_,
              {centre, disc.radius * PIXELS_PER_UNIT, disc.blur * PIXELS_PER_UNIT}, s);
  }

  // A whole pixel size, at least 1: at scale 0.25, 11.4 becomes 11.
  const auto size = static_cast<std::uint32_t>(std::max(std::round(45.6 * s), 1.0));
  const Pixmap& screw = pics.screw(size);
  for (std::size_t i = 0; i < arrangement_->screws.size(); ++i) {
    const Point at = drawing_pixel(arrangement_->screws[i]);
    // The picture's middle is moved to the origin first, so that it turns about its own centre,
    // and then to its place. Halving as a double keeps the middle of an odd size, 5.5 for 11. The
    // angles repeat, so the fifth screw turns by 17 degrees like the first.
    const Transform t = Transform::translate(-(size / 2.0), -(size / 2.0))
                            .then(Transform::rotate(SCREW_ANGLES[i % SCREW_ANGLES.size()]))
                            .then(Transform::translate(at.x * s, at.y * s));
    background_.draw_pixmap(
        screw, {1.0f, platform::raster::BlendMode::SourceOver, platform::raster::FilterQuality::Bicubic}, t);
  }
}

void Renderer::draw_drawn_background() {
  background_.fill(UNDER);
  if (look_.art) {
    // A pack's drawing has to go over the panel but under the lettering and parts, so the face is
    // drawn as two documents around it; without art one document is enough.
    const auto [panel, parts] = art::background_split(*arrangement_, lettering_);
    materials::svg_over(options_, background_, panel, scale_);
    draw_pack_art();
    materials::svg_over(options_, background_, parts, scale_);
  } else {
    materials::svg_over(options_, background_, art::background_in(*arrangement_, lettering_), scale_);
  }
}

// The art spans the whole drawing from its corner, margin around the plate included. The worn path
// calls this without testing look_.art, so the art may be absent here.
void Renderer::draw_pack_art() {
  look::surface(background_, look_.art, 0.0f, 0.0f, 3002.0f, static_cast<float>(arrangement_->height),
                static_cast<float>(scale_));
}

}  // namespace zl58_panel::render
