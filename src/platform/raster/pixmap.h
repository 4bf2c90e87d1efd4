// The project's one pixmap: a premultiplied ARGB32 picture held by a cairo
// image surface, with the drawing operations the panel needs.
//
// A pixel is one uint32_t 0xAARRGGBB, premultiplied (each colour at most its
// alpha); in memory on little-endian machines its bytes are B, G, R, A. Code
// reads and writes channels through the named helpers below, never by byte
// offset. RGBA byte order exists only inside PNG decoding and encoding.
#pragma once

#include <cairo.h>

#include "base/expected.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/raster/path.h"

namespace platform::raster {

// Channel places in a pixel.
inline constexpr unsigned ALPHA_SHIFT = 24;
inline constexpr unsigned RED_SHIFT = 16;
inline constexpr unsigned GREEN_SHIFT = 8;
inline constexpr unsigned BLUE_SHIFT = 0;

constexpr std::uint8_t alpha_of(std::uint32_t p) { return static_cast<std::uint8_t>(p >> ALPHA_SHIFT); }
constexpr std::uint8_t red_of(std::uint32_t p) { return static_cast<std::uint8_t>(p >> RED_SHIFT); }
constexpr std::uint8_t green_of(std::uint32_t p) { return static_cast<std::uint8_t>(p >> GREEN_SHIFT); }
constexpr std::uint8_t blue_of(std::uint32_t p) { return static_cast<std::uint8_t>(p >> BLUE_SHIFT); }

// A pixel from premultiplied channel bytes.
constexpr std::uint32_t pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return std::uint32_t{a} << ALPHA_SHIFT | std::uint32_t{r} << RED_SHIFT | std::uint32_t{g} << GREEN_SHIFT |
         std::uint32_t{b} << BLUE_SHIFT;
}

// The exact rounded division by 255 of a product of two bytes.
constexpr std::uint32_t mul255(std::uint32_t v) { return (v + 128 + ((v + 128) >> 8)) >> 8; }

// The largest side of a pixmap or mask, in pixels.
inline constexpr std::uint32_t MAX_SIDE = 32767;

// A colour with straight (not premultiplied) channels from 0 to 1.
struct Color {
  float r = 0, g = 0, b = 0, a = 1;

  static Color from_rgba8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
  }
  bool operator==(const Color&) const = default;
};

inline constexpr Color TRANSPARENT{0, 0, 0, 0};

// A rectangle of whole pixels, right and bottom exclusive.
struct PixelBox {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const PixelBox&) const = default;
};
inline constexpr Color BLACK{0, 0, 0, 1};
inline constexpr Color WHITE{1, 1, 1, 1};

enum class FillRule { NonZero, EvenOdd };
enum class BlendMode { SourceOver, Multiply };
enum class FilterQuality { Nearest, Bilinear, Bicubic };
enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };

struct GradientStop {
  float offset;
  Color color;
};

class Pixmap;

// Gradients and patterns live in the coordinates of the shape they fill (the
// drawing's transform applies to both); `transform` moves them further within
// those coordinates. Outside their ends gradients and patterns pad.
struct LinearGradient {
  Point start, end;
  std::vector<GradientStop> stops;
  Transform transform;
};

// The two-point radial gradient: colour 0 at the focus `start`, colour 1 on
// the circle of `radius` around `end`.
struct RadialGradient {
  Point start, end;
  float radius;
  std::vector<GradientStop> stops;
  Transform transform;
};

// A picture used as paint; the pixmap must outlive the drawing call.
struct Pattern {
  const Pixmap* pixmap;
  FilterQuality quality = FilterQuality::Bilinear;
  float opacity = 1;
  Transform transform;
};

using Shader = std::variant<Color, LinearGradient, RadialGradient, Pattern>;

// Whether a shader can paint: gradients need finite numbers, two stops or
// more (one stop paints its colour), distinct ends and a positive radius.
bool usable(const Shader& shader);

struct Paint {
  Shader shader = BLACK;
  BlendMode blend = BlendMode::SourceOver;
  bool anti_alias = true;
};

// How a pixmap is drawn onto another.
struct PixmapPaint {
  float opacity = 1;
  BlendMode blend = BlendMode::SourceOver;
  FilterQuality quality = FilterQuality::Nearest;
};

struct Stroke {
  float width = 1;
  float miter_limit = 4;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
};

// An 8-bit coverage mask (0 = nothing, 255 = all).
class Mask {
 public:
  // A mask of zeros; fails ("cannot be made") for a side of 0 or beyond MAX_SIDE.
  static base::expected<Mask, std::string> make(std::uint32_t width, std::uint32_t height);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return row(y)[x]; }
  const std::uint8_t* row(std::uint32_t y) const;
  std::uint8_t* row(std::uint32_t y);
  // Bytes from one row to the next.
  std::size_t stride() const;

  // Adds the shape's coverage (source-over of opaque coverage).
  void fill_path(const Path& path, FillRule rule, bool anti_alias, const Transform& transform);
  void clear();

  cairo_surface_t* surface() const { return surface_.get(); }

 private:
  struct Release {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  };
  Mask(cairo_surface_t* s, std::uint32_t w, std::uint32_t h) : surface_(s), width_(w), height_(h) {}
  std::unique_ptr<cairo_surface_t, Release> surface_;
  std::uint32_t width_ = 0, height_ = 0;
};

// A read-only look at a pixmap's pixels, for presenting them.
struct PixelView {
  const std::uint32_t* pixels;  // first pixel of the top row
  std::uint32_t width, height;
  std::size_t stride;  // pixels from one row to the next
};

class Pixmap {
 public:
  // A transparent pixmap; fails ("cannot be made") for a side of 0, a side
  // beyond MAX_SIDE or memory the system refuses.
  static base::expected<Pixmap, std::string> make(std::uint32_t width, std::uint32_t height);

  // Decodes a PNG into premultiplied pixels (exact rounding).
  static base::expected<Pixmap, std::string> decode_png(std::span<const std::uint8_t> bytes);
  // Encodes the pixels as an 8-bit RGBA PNG (colours divided by alpha, rounded).
  base::expected<std::vector<std::uint8_t>, std::string> encode_png() const;

  Pixmap(Pixmap&&) noexcept = default;
  Pixmap& operator=(Pixmap&&) noexcept = default;

  base::expected<Pixmap, std::string> clone() const;
  // A copy of the part of the pixmap inside the rectangle; fails when they do not meet.
  base::expected<Pixmap, std::string> cut(std::int32_t x, std::int32_t y, std::uint32_t width,
                                        std::uint32_t height) const;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // Pixels from one row to the next.
  std::size_t stride() const { return stride_; }
  const std::uint32_t* row(std::uint32_t y) const { return data_ + y * stride_; }
  std::uint32_t* row(std::uint32_t y) { return data_ + y * stride_; }
  std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return row(y)[x]; }
  void set(std::uint32_t x, std::uint32_t y, std::uint32_t p) { row(y)[x] = p; }
  PixelView view() const { return {data_, width_, height_, stride_}; }

  // Every pixel set to the colour, or to transparent.
  void fill(Color color);
  void clear() { fill(TRANSPARENT); }

  // Drawing. A mask, when given, must have the pixmap's size; it scales the
  // paint's coverage pixel by pixel. A shader that is not usable draws nothing.
  void fill_path(const Path& path, const Paint& paint, FillRule rule, const Transform& transform,
                 const Mask* mask = nullptr);
  void fill_rect(const Rect& rect, const Paint& paint, const Transform& transform, const Mask* mask = nullptr);
  void stroke_path(const Path& path, const Paint& paint, const Stroke& stroke, const Transform& transform,
                   const Mask* mask = nullptr);
  // Draws `source` with its top left corner at the origin of `transform`.
  void draw_pixmap(const Pixmap& source, const PixmapPaint& paint, const Transform& transform,
                   const Mask* mask = nullptr);
  // The same, only inside the boxes `within`: pixels outside them are left
  // as they are. Drawn at whole-pixel places with nearest sampling, each
  // pixel inside comes out as draw_pixmap gives it, so a caller that knows
  // where a picture draws anything spares the rest. A turned or resampled
  // picture is not: cairo then lays its samples out anew from the clip, and
  // pixels may differ by a step.
  void draw_pixmap_within(const Pixmap& source, const PixmapPaint& paint, const Transform& transform,
                          std::span<const PixelBox> within);
  // Multiplies every pixel by the mask's coverage (same size, else nothing).
  void apply_mask(const Mask& mask);

  // The cairo surface, for code that draws with cairo directly. Call
  // cairo_surface_flush before reading pixels that cairo drew.
  cairo_surface_t* surface() const { return surface_.get(); }

 private:
  struct Release {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  };
  explicit Pixmap(cairo_surface_t* surface);

  std::unique_ptr<cairo_surface_t, Release> surface_;
  std::uint32_t* data_ = nullptr;
  std::uint32_t width_ = 0, height_ = 0;
  std::size_t stride_ = 0;
};

}  // namespace platform::raster
