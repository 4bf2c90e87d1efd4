/*
 * Draws paths, rectangles and pictures into premultiplied 32-bit pixmaps and 8-bit masks held in
 * cairo image surfaces, and converts pixmaps from and to PNG. A drawing method first turns its
 * shader or picture into a cairo source, then hands it with a callback that adds the shape to one
 * shared routine, which handles transform, clip, blending, opacity and mask. Pixels are also read
 * and written directly, past cairo, so that routine marks surfaces dirty before it uses them and
 * flushes the target afterwards. Input that cannot be drawn leaves the target as it was, while
 * making, cutting, decoding and encoding return an error sentence.
 */
#include "platform/raster/pixmap.h"

#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/function_ref.h"
#include "base/io/png.h"

namespace platform::raster {
namespace {

std::string cannot_be_made(std::uint32_t width, std::uint32_t height) {
  return fmt::format("A picture of {} × {} pixels cannot be made.", width, height);
}

bool side_ok(std::uint32_t side) { return side >= 1 && side <= MAX_SIDE; }

// Owns a cairo context for one drawing, so that leaving the scope releases it. It cannot be
// copied, since two owners would destroy the same context twice.
struct Context {
  explicit Context(cairo_surface_t* surface) : cr(cairo_create(surface)) {}
  ~Context() { cairo_destroy(cr); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  cairo_t* cr;
};

// Owns one reference to a pattern. It may start out null and be filled later through p; assigning
// p again would not release the pattern it held, so it is set once.
struct PatternRef {
  explicit PatternRef(cairo_pattern_t* p = nullptr) : p(p) {}
  ~PatternRef() {
    if (p) cairo_pattern_destroy(p);
  }
  PatternRef(const PatternRef&) = delete;
  PatternRef& operator=(const PatternRef&) = delete;
  cairo_pattern_t* p;
};

// The arguments follow cairo's order of matrix entries: xx, yx, xy, yy, x0, y0.
cairo_matrix_t matrix_of(const Transform& t) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.sx, t.ky, t.kx, t.sy, t.tx, t.ty);
  return m;
}

// A pattern's matrix maps the shape's coordinates to the pattern's.
bool set_pattern_transform(cairo_pattern_t* pattern, const Transform& t) {
  if (!t.invertible()) return false;
  // The transform places the pattern among the shape's coordinates, while cairo looks up the other
  // way, hence the inverse. With a pattern scaled by 2, the shape's x = 10 is read at the
  // pattern's x = 5.
  cairo_matrix_t m = matrix_of(t);
  if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) return false;
  cairo_pattern_set_matrix(pattern, &m);
  return true;
}

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Only finiteness is asked of the numbers here. An offset outside 0 to 1 passes and is pulled to
// the nearer end by add_stops(), so -0.5 becomes 0.
bool stops_ok(const std::vector<GradientStop>& stops) {
  if (stops.empty()) return false;
  for (const GradientStop& s : stops) {
    if (!std::isfinite(s.offset)) return false;
    for (float c : {s.color.r, s.color.g, s.color.b, s.color.a}) {
      if (!std::isfinite(c)) return false;
    }
  }
  return true;
}

void add_stops(cairo_pattern_t* pattern, const std::vector<GradientStop>& stops) {
  for (const GradientStop& s : stops) {
    cairo_pattern_add_color_stop_rgba(pattern, std::clamp(s.offset, 0.0f, 1.0f), s.color.r, s.color.g, s.color.b,
                                      std::clamp(s.color.a, 0.0f, 1.0f));
  }
}

// The clamps expect finite channels, which usable() has checked before make_source() gets here.
cairo_pattern_t* solid(const Color& c) {
  return cairo_pattern_create_rgba(std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f),
                                   std::clamp(c.b, 0.0f, 1.0f), std::clamp(c.a, 0.0f, 1.0f));
}

cairo_filter_t filter_of(FilterQuality q) {
  switch (q) {
    case FilterQuality::Nearest:
      return CAIRO_FILTER_NEAREST;
    case FilterQuality::Bilinear:
      return CAIRO_FILTER_BILINEAR;
    case FilterQuality::Bicubic:
      return CAIRO_FILTER_BEST;  // pixman's separable cubic filter
  }
  return CAIRO_FILTER_NEAREST;
}

cairo_operator_t operator_of(BlendMode mode) {
  return mode == BlendMode::Multiply ? CAIRO_OPERATOR_MULTIPLY : CAIRO_OPERATOR_OVER;
}

cairo_pattern_t* surface_pattern(const Pixmap& pixmap, FilterQuality quality) {
  // The picture's pixels may have been written directly since cairo last used them; without this
  // cairo could go on using cached content.
  cairo_surface_mark_dirty(pixmap.surface());
  cairo_pattern_t* p = cairo_pattern_create_for_surface(pixmap.surface());
  // Samples beyond the border repeat the edge pixels, so a smoothing filter does not blend the
  // picture's rim with transparency.
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(p, filter_of(quality));
  return p;
}

// The cairo source of a shader with the opacity it is painted at, or none.
struct Source {
  // The opacity travels beside the pattern because a cairo surface pattern carries no alpha of its
  // own; draw_shape() applies it. It stays 1 for colours and gradients, whose alpha is in the
  // pattern.
  PatternRef pattern;
  double opacity = 1;
};

// Returns false when the shader cannot be drawn, and the caller then paints nothing. A pattern
// made before a later step failed is still released by the Source that holds it.
bool make_source(const Shader& shader, Source& out) {
  if (!usable(shader)) return false;
  if (const auto* c = std::get_if<Color>(&shader)) {
    out.pattern.p = solid(*c);
  } else if (const auto* g = std::get_if<LinearGradient>(&shader)) {
    // One stop is a plain colour. This returns before points and transform are touched, because
    // usable() does not check them for a single stop.
    if (g->stops.size() == 1) {
      out.pattern.p = solid(g->stops[0].color);
      return true;
    }
    out.pattern.p = cairo_pattern_create_linear(g->start.x, g->start.y, g->end.x, g->end.y);
    add_stops(out.pattern.p, g->stops);
    cairo_pattern_set_extend(out.pattern.p, CAIRO_EXTEND_PAD);
    if (!set_pattern_transform(out.pattern.p, g->transform)) return false;
  } else if (const auto* r = std::get_if<RadialGradient>(&shader)) {
    if (r->stops.size() == 1) {
      out.pattern.p = solid(r->stops[0].color);
      return true;
    }
    // The inner circle has radius 0 at the start point and the outer one lies around the end
    // point, so offset 0 is the start point and offset 1 the outer circle.
    out.pattern.p = cairo_pattern_create_radial(r->start.x, r->start.y, 0, r->end.x, r->end.y, r->radius);
    add_stops(out.pattern.p, r->stops);
    cairo_pattern_set_extend(out.pattern.p, CAIRO_EXTEND_PAD);
    if (!set_pattern_transform(out.pattern.p, r->transform)) return false;
  } else {
    const auto& p = std::get<Pattern>(shader);
    out.pattern.p = surface_pattern(*p.pixmap, p.quality);
    out.opacity = std::clamp(p.opacity, 0.0f, 1.0f);
    if (!set_pattern_transform(out.pattern.p, p.transform)) return false;
  }
  // On running out of memory cairo hands back a pattern in an error state rather than null, so the
  // status is what tells.
  return cairo_pattern_status(out.pattern.p) == CAIRO_STATUS_SUCCESS;
}

// Walks the verbs with i as the index of the next unread point: a move or line takes one, a quad
// two, a cubic three and a close none. The current point is kept in last because a quad needs it
// for its conversion.
void append_path(cairo_t* cr, const Path& path) {
  const auto& pts = path.points();
  std::size_t i = 0;
  Point last;
  for (Verb v : path.verbs()) {
    switch (v) {
      case Verb::Move:
        cairo_move_to(cr, pts[i].x, pts[i].y);
        last = pts[i++];
        break;
      case Verb::Line:
        cairo_line_to(cr, pts[i].x, pts[i].y);
        last = pts[i++];
        break;
      case Verb::Quad: {
        // The same curve as a cubic: control points two thirds of the way to the quadratic's.
        const Point q = pts[i], e = pts[i + 1];
        // From (0, 0) through control point (3, 6) to (6, 0), the cubic's control points come out
        // as (2, 4) and (4, 4).
        cairo_curve_to(cr, last.x + 2.0 / 3.0 * (q.x - last.x), last.y + 2.0 / 3.0 * (q.y - last.y),
                       e.x + 2.0 / 3.0 * (q.x - e.x), e.y + 2.0 / 3.0 * (q.y - e.y), e.x, e.y);
        last = e;
        i += 2;
        break;
      }
      case Verb::Cubic:
        cairo_curve_to(cr, pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, pts[i + 2].x, pts[i + 2].y);
        last = pts[i + 2];
        i += 3;
        break;
      case Verb::Close:
        // The current point need not be updated, since PathBuilder puts a move before any segment
        // that follows a close.
        cairo_close_path(cr);
        break;
    }
  }
}

// Draws a shape (added by `shape` under the transform) with a source. With a
// mask or an opacity below 1 the shape is drawn into a group, clipped to the
// shape's device box, that is then painted through the mask or at the opacity.
void draw_shape(cairo_surface_t* target, std::uint32_t width, std::uint32_t height, Source& source,
                BlendMode blend, bool anti_alias, const Transform& transform, const Mask* mask, bool stroke,
                base::FunctionRef<void(cairo_t*)> shape, const std::span<const PixelBox>* within = nullptr) {
  if (!transform.invertible()) return;
  // The mask is laid on the target pixel for pixel from the corner, so its size has to be the
  // same.
  if (mask && (mask->width() != width || mask->height() != height)) return;
  if (source.opacity <= 0) return;
  // An empty list of boxes allows no pixel at all, unlike a null pointer, which sets no limit.
  if (within != nullptr && within->empty()) return;
  cairo_surface_mark_dirty(target);
  Context c(target);
  cairo_t* cr = c.cr;
  if (within != nullptr) {
    // Whole-pixel boxes make a region clip.
    for (const PixelBox& box : *within) {
      // Empty or reversed boxes add nothing. If no box is left, the clip path is empty and
      // everything is clipped away.
      if (box.right > box.left && box.bottom > box.top) {
        cairo_rectangle(cr, box.left, box.top, static_cast<double>(box.right) - box.left,
                        static_cast<double>(box.bottom) - box.top);
      }
    }
    // This happens before the transform is set, so the boxes are pixels of the target. Clipping
    // also uses up the path, which leaves it empty for the shape.
    cairo_clip(cr);
  }
  cairo_set_antialias(cr, anti_alias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  const cairo_matrix_t m = matrix_of(transform);
  // The matrix has to be in place before the shape is added, since cairo maps coordinates as they
  // enter the path.
  cairo_set_matrix(cr, &m);
  shape(cr);
  // cairo ties a source to the matrix in force when it is set, so the pattern is anchored in the
  // shape's coordinates.
  cairo_set_source(cr, source.pattern.p);
  const bool grouped = mask != nullptr || source.opacity < 1;
  if (!grouped) {
    cairo_set_operator(cr, operator_of(blend));
    // The stroke is made under the transform, so the line width is in the shape's units and is
    // scaled along with it.
    stroke ? cairo_stroke(cr) : cairo_fill(cr);
  } else {
    double x0, y0, x1, y1;
    stroke ? cairo_stroke_extents(cr, &x0, &y0, &x1, &y1) : cairo_fill_extents(cr, &x0, &y0, &x1, &y1);
    const double xs[] = {x0, x1, x1, x0}, ys[] = {y0, y0, y1, y1};
    double dx0 = HUGE_VAL, dy0 = HUGE_VAL, dx1 = -HUGE_VAL, dy1 = -HUGE_VAL;
    // The extents are in the shape's coordinates, and under a turn any corner may become the
    // outermost. For a 10 × 10 square turned by 45 degrees, two opposite corners both land on x =
    // 0, while the other two reach about -7.07 and 7.07.
    for (int k = 0; k < 4; ++k) {
      double x = xs[k], y = ys[k];
      cairo_user_to_device(cr, &x, &y);
      dx0 = std::min(dx0, x), dy0 = std::min(dy0, y), dx1 = std::max(dx1, x), dy1 = std::max(dy1, y);
    }
    // The clip below uses up the current path, so the shape is copied first. The copy is in the
    // coordinates of the matrix in force, so it must be taken before the matrix is reset.
    cairo_path_t* path = cairo_copy_path(cr);
    cairo_new_path(cr);
    cairo_identity_matrix(cr);
    // The box is rounded outwards and given one more pixel on each side. A shape from 10.3 to 20.6
    // gets a clip from 9 to 22, a width of 21 - 10 + 2 = 13. The clip keeps the group's surface to
    // this box instead of the whole target.
    cairo_rectangle(cr, std::floor(dx0) - 1, std::floor(dy0) - 1, std::ceil(dx1) - std::floor(dx0) + 2,
                    std::ceil(dy1) - std::floor(dy0) + 2);
    cairo_clip(cr);
    cairo_push_group(cr);
    // The group is popped with the state it was pushed with, so this matrix and the source set
    // below last only inside it.
    cairo_set_matrix(cr, &m);
    cairo_append_path(cr, path);  // in the transform's coordinates, as copied
    cairo_path_destroy(path);
    cairo_set_source(cr, source.pattern.p);
    stroke ? cairo_stroke(cr) : cairo_fill(cr);
    cairo_pop_group_to_source(cr);
    cairo_identity_matrix(cr);
    // The blend mode matters when the finished group meets the target; the group itself started
    // transparent, with nothing to blend with.
    cairo_set_operator(cr, operator_of(blend));
    if (mask == nullptr) {
      cairo_paint_with_alpha(cr, source.opacity);
    } else {
      // Painting through a mask takes no opacity, so the picture is first faded in a second group,
      // which then becomes the source.
      if (source.opacity < 1) {
        cairo_push_group(cr);
        cairo_paint_with_alpha(cr, source.opacity);
        cairo_pop_group_to_source(cr);
      }
      cairo_surface_mark_dirty(mask->surface());
      cairo_mask_surface(cr, mask->surface(), 0, 0);
    }
  }
  // Completes cairo's drawing in memory, so that code reading the rows directly sees it.
  cairo_surface_flush(target);
}

void set_stroke(cairo_t* cr, const Stroke& s) {
  cairo_set_line_width(cr, s.width);
  cairo_set_miter_limit(cr, s.miter_limit);
  cairo_set_line_cap(cr, s.cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                         : s.cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                    : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, s.join == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                          : s.join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                      : CAIRO_LINE_JOIN_MITER);
}

}  // namespace

// Decides whether a shader can be drawn, before any cairo object is made. A gradient of one stop
// is judged by that stop alone, since its geometry is not used.
bool usable(const Shader& shader) {
  if (const auto* c = std::get_if<Color>(&shader)) {
    return std::isfinite(c->r) && std::isfinite(c->g) && std::isfinite(c->b) && std::isfinite(c->a);
  }
  if (const auto* g = std::get_if<LinearGradient>(&shader)) {
    if (!stops_ok(g->stops)) return false;
    // Equal end points give a linear gradient no direction, so they are refused. The radial one
    // below may have both points equal, which is the plain concentric case, but needs a radius
    // above 0.
    return g->stops.size() == 1 || (finite(g->start) && finite(g->end) && !(g->start == g->end) &&
                                    g->transform.invertible());
  }
  if (const auto* r = std::get_if<RadialGradient>(&shader)) {
    if (!stops_ok(r->stops)) return false;
    return r->stops.size() == 1 || (finite(r->start) && finite(r->end) && std::isfinite(r->radius) &&
                                    r->radius > 0 && r->transform.invertible());
  }
  // What is neither a colour nor a gradient is taken to be a pattern, here and in make_source().
  // Another alternative in Shader would make std::get throw, so both need a branch for it.
  const auto& p = std::get<Pattern>(shader);
  return p.pixmap != nullptr && std::isfinite(p.opacity) && p.transform.invertible();
}

// Mask

base::expected<Mask, std::string> Mask::make(std::uint32_t width, std::uint32_t height) {
  // The sides are checked before they are cast to int for cairo, and a side of 0 is refused as
  // well.
  if (!side_ok(width) || !side_ok(height)) return tl::unexpected(cannot_be_made(width, height));
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(width), static_cast<int>(height));
  // cairo reports failure through a surface in an error state, not through null, and that surface
  // is still to be destroyed.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return tl::unexpected(cannot_be_made(width, height));
  }
  return Mask(s, width, height);
}

// The distance between rows in bytes, which can exceed the width because cairo pads rows; rows
// must be located with it, never with the width.
std::size_t Mask::stride() const { return static_cast<std::size_t>(cairo_image_surface_get_stride(surface_.get())); }

const std::uint8_t* Mask::row(std::uint32_t y) const {
  return cairo_image_surface_get_data(surface_.get()) + y * stride();
}

std::uint8_t* Mask::row(std::uint32_t y) { return cairo_image_surface_get_data(surface_.get()) + y * stride(); }

void Mask::clear() {
  // Clears the pixels of each row and leaves the padding after them alone.
  for (std::uint32_t y = 0; y < height_; ++y) std::memset(row(y), 0, width_);
}

// An 8-bit surface keeps only alpha, so the opaque black source writes the shape's coverage. It is
// laid over what the mask already holds, so successive paths add up until clear() is called.
void Mask::fill_path(const Path& path, FillRule rule, bool anti_alias, const Transform& transform) {
  Source source;
  source.pattern.p = cairo_pattern_create_rgba(0, 0, 0, 1);
  draw_shape(surface_.get(), width_, height_, source, BlendMode::SourceOver, anti_alias, transform, nullptr, false,
             [&](cairo_t* cr) {
               cairo_set_fill_rule(cr, rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
               append_path(cr, path);
             });
}

// Pixmap

Pixmap::Pixmap(cairo_surface_t* surface)
    : surface_(surface),
      data_(reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface))),
      width_(static_cast<std::uint32_t>(cairo_image_surface_get_width(surface))),
      height_(static_cast<std::uint32_t>(cairo_image_surface_get_height(surface))),
      stride_(static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) / 4) {}

base::expected<Pixmap, std::string> Pixmap::make(std::uint32_t width, std::uint32_t height) {
  if (!side_ok(width) || !side_ok(height)) return tl::unexpected(cannot_be_made(width, height));
  cairo_surface_t* s =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_data(s) == nullptr) {
    cairo_surface_destroy(s);
    return tl::unexpected(cannot_be_made(width, height));
  }
  // cairo hands out image surfaces cleared to transparent, but a large one
  // straight from the kernel is not yet backed. Its first use is often a
  // read (blending onto it), which maps the shared zero page, and the write
  // after it then copies each page again with a flush of every thread's TLB.
  // A write to each page now (of the zero already there) backs it at once.
  volatile unsigned char* bytes = cairo_image_surface_get_data(s);
  const std::size_t size = static_cast<std::size_t>(cairo_image_surface_get_stride(s)) * height;
  // The writes go through a volatile pointer so that the compiler cannot drop them as having no
  // effect.
  for (std::size_t at = 0; at < size; at += 4096) bytes[at] = 0;
  if (size > 0) bytes[size - 1] = 0;  // the last page, when the pixels do not start on one
  return Pixmap(s);
}

base::expected<Pixmap, std::string> Pixmap::clone() const { return cut(0, 0, width_, height_); }

base::expected<Pixmap, std::string> Pixmap::cut(std::int32_t x, std::int32_t y, std::uint32_t width,
                                              std::uint32_t height) const {
  // The edges are worked out in 64 bits, so that x + width cannot overflow. On a pixmap 100 wide,
  // x = -5 with width 20 gives columns 0 to 14, a result 15 wide rather than one padded to 20.
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{x} + width, width_);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{y} + height, height_);
  // A cut that misses the pixmap is an error, not an empty pixmap.
  if (x1 <= x0 || y1 <= y0) return tl::unexpected(cannot_be_made(0, 0));
  auto out = make(static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0));
  if (!out) return out;
  for (std::int64_t row_y = y0; row_y < y1; ++row_y) {
    // Copied row by row, because the rows of the two surfaces may lie at different distances.
    std::memcpy(out->row(static_cast<std::uint32_t>(row_y - y0)), row(static_cast<std::uint32_t>(row_y)) + x0,
                static_cast<std::size_t>(x1 - x0) * 4);
  }
  return out;
}

// Replaces the pixels rather than blending onto them, and stores the colour premultiplied. Red 1,
// green 0.5, blue 0 at alpha 0.5 becomes the bytes 128, 64, 0 with alpha 128. A product or alpha
// that is not finite counts as 0.
void Pixmap::fill(Color c) {
  const auto byte = [](float v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f) * 255.0f));
  };
  const float a = std::isfinite(c.a) ? std::clamp(c.a, 0.0f, 1.0f) : 0.0f;
  const std::uint32_t p = pixel(byte(c.r * a), byte(c.g * a), byte(c.b * a), byte(a));
  for (std::uint32_t y = 0; y < height_; ++y) std::fill_n(row(y), width_, p);
}

void Pixmap::fill_path(const Path& path, const Paint& paint, FillRule rule, const Transform& transform,
                       const Mask* mask) {
  Source source;
  if (!make_source(paint.shader, source)) return;
  draw_shape(surface_.get(), width_, height_, source, paint.blend, paint.anti_alias, transform, mask, false,
             [&](cairo_t* cr) {
               cairo_set_fill_rule(cr, rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
               append_path(cr, path);
             });
}

void Pixmap::fill_rect(const Rect& rect, const Paint& paint, const Transform& transform, const Mask* mask) {
  PathBuilder b;
  b.push_rect(rect);
  // A rectangle whose corners are not finite yields no path, and nothing is drawn.
  if (auto path = std::move(b).finish()) fill_path(*path, paint, FillRule::NonZero, transform, mask);
}

void Pixmap::stroke_path(const Path& path, const Paint& paint, const Stroke& stroke, const Transform& transform,
                         const Mask* mask) {
  // The negated comparison also turns away a width that is not a number, for which every
  // comparison is false.
  if (!(stroke.width > 0) || !std::isfinite(stroke.width)) return;
  Source source;
  if (!make_source(paint.shader, source)) return;
  draw_shape(surface_.get(), width_, height_, source, paint.blend, paint.anti_alias, transform, mask, true,
             [&](cairo_t* cr) {
               set_stroke(cr, stroke);
               append_path(cr, path);
             });
}

void Pixmap::draw_pixmap(const Pixmap& src, const PixmapPaint& paint, const Transform& transform, const Mask* mask) {
  if (!std::isfinite(paint.opacity)) return;
  Source source;
  // The pattern keeps its identity matrix, so a source pixel lies at its own coordinates in the
  // shape's space, and the transform moves picture and rectangle together.
  source.pattern.p = surface_pattern(src, paint.quality);
  source.opacity = std::clamp(paint.opacity, 0.0f, 1.0f);
  // Pixels whose centres the placed picture covers, each sampled from it
  // (padded at its edges), as the shape is a whole picture.
  draw_shape(surface_.get(), width_, height_, source, paint.blend, false, transform, mask, false,
             [&](cairo_t* cr) { cairo_rectangle(cr, 0, 0, src.width(), src.height()); });
}

// Works like draw_pixmap() without a mask, but changes only pixels inside the boxes. The boxes are
// in this pixmap's pixels and are not moved by the transform.
void Pixmap::draw_pixmap_within(const Pixmap& src, const PixmapPaint& paint, const Transform& transform,
                                std::span<const PixelBox> within) {
  if (!std::isfinite(paint.opacity)) return;
  Source source;
  source.pattern.p = surface_pattern(src, paint.quality);
  source.opacity = std::clamp(paint.opacity, 0.0f, 1.0f);
  draw_shape(
      surface_.get(), width_, height_, source, paint.blend, false, transform, nullptr, false,
      [&](cairo_t* cr) { cairo_rectangle(cr, 0, 0, src.width(), src.height()); }, &within);
}

void Pixmap::apply_mask(const Mask& mask) {
  // A mask of another size leaves the pixmap unchanged.
  if (mask.width() != width_ || mask.height() != height_) return;
  for (std::uint32_t y = 0; y < height_; ++y) {
    std::uint32_t* out = row(y);
    const std::uint8_t* m = mask.row(y);
    for (std::uint32_t x = 0; x < width_; ++x) {
      const std::uint32_t p = out[x], k = m[x];
      if (k == 255) continue;
      // The colours are premultiplied, so they have to shrink with the alpha; scaling alpha alone
      // would leave them brighter than it allows. With a mask value of 128, alpha 200 becomes
      // about 100, and a mask value of 0 clears the pixel.
      out[x] = pixel(static_cast<std::uint8_t>(mul255(red_of(p) * k)), static_cast<std::uint8_t>(mul255(green_of(p) * k)),
                     static_cast<std::uint8_t>(mul255(blue_of(p) * k)), static_cast<std::uint8_t>(mul255(alpha_of(p) * k)));
    }
  }
}

// PNG

base::expected<Pixmap, std::string> Pixmap::decode_png(std::span<const std::uint8_t> bytes) {
  png_image image;
  // libpng's simplified reader expects a zeroed structure with the version set before the first
  // call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  const auto failed = [&image] {
    // The message lives in the image structure, so the sentence is built before the structure is
    // given up.
    std::string message = fmt::format("The picture cannot be read: {}.", image.message);
    png_image_free(&image);
    return tl::unexpected(std::move(message));
  };
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return failed();
  // Set after the header is read, as that step stores the file's own format here. It asks for
  // 8-bit RGBA, and libpng converts greys, palettes and 16-bit samples to it.
  image.format = PNG_FORMAT_RGBA;
  // The size comes from the file's header, so it is checked before memory is taken for the pixels.
  if (!side_ok(image.width) || !side_ok(image.height)) {
    png_image_free(&image);
    return tl::unexpected(cannot_be_made(image.width, image.height));
  }
  auto out = make(image.width, image.height);
  if (!out) {
    png_image_free(&image);
    return out;
  }
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without gaps, which the row arithmetic below relies on.
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return failed();
  const std::size_t row_bytes = std::size_t{image.width} * 4;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* in = rgba.data() + y * row_bytes;
    std::uint32_t* dst = out->row(y);
    for (std::uint32_t x = 0; x < image.width; ++x, in += 4) {
      const std::uint32_t a = in[3];
      // PNG keeps colours independent of alpha, while the pixmap holds them premultiplied. A red
      // of 200 at alpha 128 is stored as about 100.
      dst[x] = pixel(static_cast<std::uint8_t>(mul255(in[0] * a)), static_cast<std::uint8_t>(mul255(in[1] * a)),
                     static_cast<std::uint8_t>(mul255(in[2] * a)), static_cast<std::uint8_t>(a));
    }
  }
  return out;
}

base::expected<std::vector<std::uint8_t>, std::string> Pixmap::encode_png() const {
  // Widening the width first makes the whole product a std::size_t, so it is not cut to 32 bits.
  std::vector<std::uint8_t> rgba(std::size_t{width_} * height_ * 4);
  std::uint8_t* out = rgba.data();
  for (std::uint32_t y = 0; y < height_; ++y) {
    const std::uint32_t* in = row(y);
    for (std::uint32_t x = 0; x < width_; ++x, out += 4) {
      const std::uint32_t p = in[x], a = alpha_of(p);
      const auto straight = [a](std::uint32_t c) {
        // Undoes the premultiplication with rounding. Red 100 at alpha 128 gives (25500 + 64) /
        // 128 = 199, so a 200 that was stored as 100 comes back one lower. Alpha 0 would divide by
        // zero and gives 0; a colour above its alpha, such as 200 at 100, would give 510 and is
        // held at 255.
        return a == 0 ? std::uint8_t{0} : static_cast<std::uint8_t>(std::min<std::uint32_t>((c * 255 + a / 2) / a, 255));
      };
      out[0] = straight(red_of(p));
      out[1] = straight(green_of(p));
      out[2] = straight(blue_of(p));
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  return base::png::encode(width_, height_, base::png::Layout::RGBA, rgba).map_error([](std::string message) {
    return fmt::format("The picture cannot be encoded: {}.", message);
  });
}

}  // namespace platform::raster
