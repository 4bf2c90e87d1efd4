/*
 * A render tree is drawn onto a pixmap with cairo. The entry point first has the memory need
 * checked against the limits, then wraps the pixmap as a canvas and hands the root group to the
 * renderer, which walks the tree in order. A group that needs a layer is drawn into a buffer of
 * its own, put through its filters, clips and masks, and then blended onto the canvas above it.
 * Transforms passed down lead to device pixels, and each canvas subtracts its own origin. A false
 * result ends the walk, which can leave the pixmap partly drawn.
 */
#include "wrenfold_skin_pack/svg/render.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstring>
#include <numbers>
#include <type_traits>
#include <variant>
#include <memory>
#include <vector>

#include "wrenfold_skin_pack/svg/memory.h"

namespace wrenfold_skin_pack::svg {

namespace {

namespace raster = platform::raster;

// These releases give up one reference each. Cairo counts references, so a surface or pattern
// still set as the source of a context lives on until that context lets go of it.
struct SurfaceRelease {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextRelease {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct PatternRelease {
  void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceRelease>;
using Context = std::unique_ptr<cairo_t, ContextRelease>;
using PatternPtr = std::unique_ptr<cairo_pattern_t, PatternRelease>;

// The largest buffer a drawing makes for itself.
constexpr double MAX_PIXELS = 64'000'000;

// Cairo orders the fields xx, yx, xy, yy, x0, y0, which is why ky comes before kx. A point maps to
// x' = sx * x + kx * y + tx and y' = ky * x + sy * y + ty.
cairo_matrix_t matrix_of(const Transform& t) { return {t.sx, t.ky, t.kx, t.sy, t.tx, t.ty}; }

// Gives none for a transform that flattens the plane, such as a scale of 0 along one axis. Callers
// need the inverse because cairo's pattern matrices lead from user space to the pattern, the
// opposite way to the transforms in the tree.
std::optional<cairo_matrix_t> inverse_of(const Transform& t) {
  if (!t.invertible()) return std::nullopt;
  cairo_matrix_t m = matrix_of(t);
  if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return m;
}

// Cairo reports a failure through an error surface and not through null, so the status is turned
// into null here. A new image surface starts out fully transparent, which the layers and filter
// results build on.
Surface make_surface(cairo_format_t format, int width, int height) {
  Surface s(cairo_image_surface_create(format, width, height));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return s;
}

// There is no default case, so a compiler can warn when a mode is added without an operator. The
// return after the switch covers values outside the enum.
cairo_operator_t operator_of(BlendMode mode) {
  switch (mode) {
    case BlendMode::Normal: return CAIRO_OPERATOR_OVER;
    case BlendMode::Multiply: return CAIRO_OPERATOR_MULTIPLY;
    case BlendMode::Screen: return CAIRO_OPERATOR_SCREEN;
    case BlendMode::Overlay: return CAIRO_OPERATOR_OVERLAY;
    case BlendMode::Darken: return CAIRO_OPERATOR_DARKEN;
    case BlendMode::Lighten: return CAIRO_OPERATOR_LIGHTEN;
    case BlendMode::ColorDodge: return CAIRO_OPERATOR_COLOR_DODGE;
    case BlendMode::ColorBurn: return CAIRO_OPERATOR_COLOR_BURN;
    case BlendMode::HardLight: return CAIRO_OPERATOR_HARD_LIGHT;
    case BlendMode::SoftLight: return CAIRO_OPERATOR_SOFT_LIGHT;
    case BlendMode::Difference: return CAIRO_OPERATOR_DIFFERENCE;
    case BlendMode::Exclusion: return CAIRO_OPERATOR_EXCLUSION;
    case BlendMode::Hue: return CAIRO_OPERATOR_HSL_HUE;
    case BlendMode::Saturation: return CAIRO_OPERATOR_HSL_SATURATION;
    case BlendMode::Color: return CAIRO_OPERATOR_HSL_COLOR;
    case BlendMode::Luminosity: return CAIRO_OPERATOR_HSL_LUMINOSITY;
  }
  return CAIRO_OPERATOR_OVER;
}

cairo_extend_t extend_of(Spread spread) {
  switch (spread) {
    case Spread::Pad: return CAIRO_EXTEND_PAD;
    case Spread::Reflect: return CAIRO_EXTEND_REFLECT;
    case Spread::Repeat: return CAIRO_EXTEND_REPEAT;
  }
  return CAIRO_EXTEND_PAD;
}

// The index `at` moves through the points in step with the verbs: one point for a move or line,
// two for a quad, three for a cubic, none for a close. Cairo transforms points as they are added,
// so the matrix must be set before this is called.
void append_path(cairo_t* cr, const raster::Path& path) {
  const auto& points = path.points();
  std::size_t at = 0;
  raster::Point last{};
  for (const raster::Verb verb : path.verbs()) {
    switch (verb) {
      case raster::Verb::Move:
        last = points[at++];
        cairo_move_to(cr, last.x, last.y);
        break;
      case raster::Verb::Line:
        last = points[at++];
        cairo_line_to(cr, last.x, last.y);
        break;
      // Cairo has no quadratic curves, so the curve is raised to a cubic with the same shape: each
      // control point lies two thirds of the way from an end to c. From (0, 0) by way of (3, 3) to
      // (6, 0) they are (2, 2) and (4, 2).
      case raster::Verb::Quad: {
        const raster::Point c = points[at], e = points[at + 1];
        at += 2;
        cairo_curve_to(cr, last.x + 2.0 / 3.0 * (c.x - last.x), last.y + 2.0 / 3.0 * (c.y - last.y),
                       e.x + 2.0 / 3.0 * (c.x - e.x), e.y + 2.0 / 3.0 * (c.y - e.y), e.x, e.y);
        last = e;
        break;
      }
      case raster::Verb::Cubic:
        cairo_curve_to(cr, points[at].x, points[at].y, points[at + 1].x, points[at + 1].y, points[at + 2].x,
                       points[at + 2].y);
        last = points[at + 2];
        at += 3;
        break;
      case raster::Verb::Close:
        cairo_close_path(cr);
        break;
    }
  }
}

// A picture being drawn into: its pixel (0, 0) lies at device (x, y).
struct Canvas {
  // Both pointers are borrowed; a Layer or the caller of the renderer owns what they point to.
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  // The origin can be negative, since a layer may start outside the pixmap to catch what a filter
  // brings in.
  int x = 0, y = 0;
  int width = 0, height = 0;

  // User space of `ctm` (to the device) onto this canvas.
  Transform onto(const Transform& ctm) const { return ctm.then(Transform::translate(-x, -y)); }
};

// An owned canvas.
struct Layer {
  // The canvas below holds raw pointers to these two. Moving a Layer leaves them valid, because
  // the cairo objects themselves stay where they are.
  Surface surface;
  Context context;
  Canvas canvas;

  // The origin is only recorded in the canvas; the surface itself starts at pixel 0. None is
  // returned when either the surface or its context cannot be made.
  static std::optional<Layer> make(cairo_format_t format, int x, int y, int width, int height) {
    Layer layer;
    layer.surface = make_surface(format, width, height);
    if (!layer.surface) return std::nullopt;
    layer.context.reset(cairo_create(layer.surface.get()));
    if (cairo_status(layer.context.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    layer.canvas = {layer.surface.get(), layer.context.get(), x, y, width, height};
    return layer;
  }
};

// Pixels of an ARGB32 surface, flushed for reading and marked dirty after.
struct Pixels {
  // The flush makes cairo finish pending drawing before the memory is read.
  explicit Pixels(cairo_surface_t* s) : surface(s) {
    cairo_surface_flush(s);
    data = cairo_image_surface_get_data(s);
    stride = static_cast<std::size_t>(cairo_image_surface_get_stride(s));
    width = cairo_image_surface_get_width(s);
    height = cairo_image_surface_get_height(s);
  }
  // Tells cairo that the memory may have changed behind its back, so that it drops anything it has
  // cached of the surface.
  ~Pixels() { cairo_surface_mark_dirty(surface); }
  // The stride is in bytes and can be larger than the width times four, so the offset is added
  // before the cast to pixels.
  std::uint32_t* row(int y) const { return reinterpret_cast<std::uint32_t*>(data + stride * static_cast<std::size_t>(y)); }

  cairo_surface_t* surface;
  unsigned char* data;
  std::size_t stride;
  int width, height;
};

// A pixel rectangle within a canvas.
struct Box {
  // The far edges are exclusive: x0 = 1 and x1 = 4 mean the pixels 1, 2 and 3. A default box is
  // empty.
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// Rounds outwards so that partly covered pixels are included: x = 1.4 with width 2.2 gives 1 to 4.
// The margin does not grow the rectangle, it loosens the clamp: on a canvas 100 wide with margin
// 6, a span from -20 to 50 becomes -6 to 50. Clamping comes before the cast because a double
// outside the range of int has no defined conversion.
Box box_of(const Rect& r, int width, int height, int margin = 0) {
  const auto clamp = [](double v, double lo, double hi) { return std::isfinite(v) ? std::clamp(v, lo, hi) : lo; };
  Box b;
  b.x0 = static_cast<int>(clamp(std::floor(r.x), -margin, width + margin));
  b.y0 = static_cast<int>(clamp(std::floor(r.y), -margin, height + margin));
  b.x1 = static_cast<int>(clamp(std::ceil(static_cast<double>(r.x) + r.width), -margin, width + margin));
  b.y1 = static_cast<int>(clamp(std::ceil(static_cast<double>(r.y) + r.height), -margin, height + margin));
  // An infinite or NaN size gives an empty box. A position that is not finite does so as well, as
  // both edges then fall on the low bound.
  if (!std::isfinite(r.width) || !std::isfinite(r.height)) b = {};
  return b;
}

// Clears every pixel outside the box.
void keep_only(cairo_surface_t* s, const Box& box) {
  Pixels p(s);
  for (int y = 0; y < p.height; ++y) {
    std::uint32_t* row = p.row(y);
    // For the default box y1 is 0, so this branch takes each row and the whole surface is cleared.
    if (y < box.y0 || y >= box.y1) {
      std::fill(row, row + p.width, 0u);
      continue;
    }
    // The box may reach past the surface, so its edges are clamped before they are used as offsets
    // into the row.
    std::fill(row, row + std::clamp(box.x0, 0, p.width), 0u);
    std::fill(row + std::clamp(box.x1, 0, p.width), row + p.width, 0u);
  }
}

// One pass of a box blur of `radius` along rows (or columns) of the box.
void box_pass(Pixels& p, const Box& box, int radius, bool along_rows, std::vector<std::uint32_t>& line) {
  if (radius <= 0) return;
  const int lines = along_rows ? box.y1 - box.y0 : box.x1 - box.x0;
  const int length = along_rows ? box.x1 - box.x0 : box.y1 - box.y0;
  line.resize(static_cast<std::size_t>(length));
  const int window = 2 * radius + 1;
  for (int l = 0; l < lines; ++l) {
    // Gives pixel i of line l whichever way the pass runs, so the code below serves rows and
    // columns alike.
    const auto at = [&](int i) -> std::uint32_t& {
      return along_rows ? p.row(box.y0 + l)[box.x0 + i] : p.row(box.y0 + i)[box.x0 + l];
    };
    // The line is copied first because results are written in place; otherwise the window would
    // read pixels that are already blurred.
    for (int i = 0; i < length; ++i) line[static_cast<std::size_t>(i)] = at(i);
    std::uint64_t sum[4] = {0, 0, 0, 0};
    // Pixels outside the box count as transparent, so the picture fades towards the edges of the
    // box.
    const auto take = [&](int i, int sign) {
      if (i < 0 || i >= length) return;
      const std::uint32_t v = line[static_cast<std::size_t>(i)];
      for (int c = 0; c < 4; ++c) {
        const std::uint64_t part = (v >> (8 * c)) & 0xFF;
        sum[c] = sign > 0 ? sum[c] + part : sum[c] - part;
      }
    };
    // Fills the window for pixel 0 except for its last entry, which the loop below adds before it
    // writes.
    for (int i = -radius; i < radius; ++i) take(i, 1);
    for (int i = 0; i < length; ++i) {
      take(i + radius, 1);
      std::uint32_t out = 0;
      // Half the window is added to round to nearest. With radius 1 the window is 3, and a lone
      // 255 becomes (255 + 1) / 3 = 85 on three pixels. A mean cannot pass 255, so no channel
      // spills into the next.
      for (int c = 0; c < 4; ++c) out |= static_cast<std::uint32_t>((sum[c] + window / 2) / window) << (8 * c);
      at(i) = out;
      // The pixel leaving the window is taken off after the output. It was added earlier, so the
      // unsigned sums do not drop below zero.
      take(i - radius, -1);
    }
  }
}

// The bool methods share one convention: false ends the drawing, true also covers having nothing
// to draw; `source` differs, as its false only skips a fill or stroke. A `ctm` leads to device
// pixels, and Canvas::onto has to be applied before it can be used on a canvas.
class Renderer {
 public:
  // The flag is borrowed and must outlive the renderer; null means that the drawing cannot be
  // cancelled.
  explicit Renderer(const std::atomic<bool>* cancel) : cancel_(cancel) {}

  // Relaxed order is enough because no other data is handed over with the flag; it just has to be
  // seen at some point.
  bool cancelled() const { return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed); }

  // Children are drawn in list order, so later ones lie on top. The cancel flag is looked at
  // before each of them.
  bool children(Canvas& c, const Group& g, const Transform& ctm) {
    for (const Node& child : g.children) {
      if (cancelled()) return false;
      bool ok = true;
      if (const auto* sub = std::get_if<Group>(&child.value)) {
        ok = group(c, *sub, ctm);
      } else if (const auto* p = std::get_if<PathNode>(&child.value)) {
        ok = path(c, *p, ctm);
      } else if (const auto* image = std::get_if<ImageNode>(&child.value)) {
        ok = picture(c, *image, ctm);
      }
      if (!ok) return false;
    }
    // A cairo context keeps its first error and ignores drawing after it, so one look at the end
    // covers the calls before.
    return cairo_status(c.cr) == CAIRO_STATUS_SUCCESS;
  }

  // The group's own transform is applied first, then the parent's. A group that is not isolated
  // needs no buffer and draws its children straight onto the given canvas.
  bool group(Canvas& c, const Group& g, const Transform& parent) {
    const Transform ctm = g.transform.then(parent);
    if (!g.isolated()) return children(c, g, ctm);
    // Filters can carry pixels from outside the canvas into view, so the layer may reach past the
    // canvas by this margin. A blur reaches about three deviations, an offset its own length, both
    // scaled to pixels.
    int margin = 0;
    const auto scales = memory::scales_of(ctm);
    const double sx = scales.first, sy = scales.second;
    for (const auto& f : g.filters) {
      for (const Primitive& p : f->primitives) {
        double reach = 0;
        if (const auto* b = std::get_if<Blur>(&p.kind)) reach = 3 * std::max(b->std_dev_x * sx, b->std_dev_y * sy);
        if (const auto* o = std::get_if<Offset>(&p.kind)) reach = std::max(std::fabs(o->dx * sx), std::fabs(o->dy * sy));
        if (const auto* d = std::get_if<DropShadow>(&p.kind)) {
          // A shadow is both moved and blurred, so the two distances add up: deviation 2 and dx 5
          // at scale 1 give 3 * 2 + 5 = 11 pixels.
          reach = 3 * std::max(d->std_dev_x * sx, d->std_dev_y * sy) + std::max(std::fabs(d->dx * sx), std::fabs(d->dy * sy));
        }
        // Reaches that are not finite are left out, and the cap of 4096 keeps both the cast and
        // the layer's size within bounds.
        if (std::isfinite(reach)) margin = std::max(margin, static_cast<int>(std::min(std::ceil(reach), 4096.0)));
      }
    }
    const Box box = box_of(map_rect(c.onto(ctm), g.layer_bounding_box), c.width, c.height, margin);
    // Nothing of the group would land on the canvas or within the margin, so it is skipped as
    // drawn.
    if (box.empty()) return true;
    const int w = box.x1 - box.x0, h = box.y1 - box.y0;
    // The product is taken in double, since two int sizes could overflow. Too large a layer fails
    // the drawing instead of leaving the group out.
    if (static_cast<double>(w) * h > MAX_PIXELS) return false;
    // The box counts from this canvas's corner, so the canvas origin is added to get the layer's
    // place on the device. That lets the children use the same ctm as before.
    auto layer = Layer::make(CAIRO_FORMAT_ARGB32, c.x + box.x0, c.y + box.y0, w, h);
    if (!layer) return false;
    if (!children(layer->canvas, g, ctm)) return false;
    // The order matters: a clip or mask applied before the filters would be blurred or moved with
    // the content, while here it cuts the filtered picture.
    for (const auto& f : g.filters) {
      if (!filter(layer->canvas, *f, ctm)) return false;
    }
    // A clip can carry a clip of its own. Each one multiplies the layer's coverage, so the chain
    // leaves the part that lies within all of them. Masks below are chained likewise.
    for (const ClipPath* clip = g.clip.get(); clip != nullptr; clip = clip->clip.get()) {
      if (!apply_clip(layer->canvas, *clip, ctm)) return false;
    }
    for (const Mask* m = g.mask.get(); m != nullptr; m = m->mask.get()) {
      if (!apply_mask(layer->canvas, *m, ctm)) return false;
    }
    cairo_surface_flush(layer->surface.get());
    cairo_save(c.cr);
    // The layer is already in pixels, so it is laid down without scaling, shifted by the box's
    // corner to where it was taken from.
    cairo_identity_matrix(c.cr);
    cairo_set_source_surface(c.cr, layer->surface.get(), box.x0, box.y0);
    cairo_set_operator(c.cr, operator_of(g.blend));
    cairo_paint_with_alpha(c.cr, g.opacity);
    cairo_restore(c.cr);
    return cairo_status(c.cr) == CAIRO_STATUS_SUCCESS;
  }

  // Sets the paint as the source; false when it cannot paint. `alpha` is
  // what is left to apply when painting (patterns carry no opacity).
  bool source(Canvas& c, const Paint& paint, float opacity, const Transform& onto, double& alpha,
              std::vector<Surface>& keep) {
    // Stays 1 for colours and gradients, whose alpha takes in the opacity directly.
    alpha = 1;
    if (const auto* color = std::get_if<Color>(&paint)) {
      cairo_set_source_rgba(c.cr, color->r, color->g, color->b, color->a * opacity);
      return true;
    }
    const auto stops = [&](cairo_pattern_t* p, const std::vector<Stop>& list) {
      for (const Stop& s : list) cairo_pattern_add_color_stop_rgba(p, s.offset, s.color.r, s.color.g, s.color.b, s.color.a * opacity);
    };
    if (const auto* linear = std::get_if<std::shared_ptr<const LinearGradient>>(&paint)) {
      const auto inverse = inverse_of((*linear)->transform);
      if (!inverse) return false;
      PatternPtr p(cairo_pattern_create_linear((*linear)->x1, (*linear)->y1, (*linear)->x2, (*linear)->y2));
      stops(p.get(), (*linear)->stops);
      // Cairo ties a pattern to the user space in force when it is set as the source, so the
      // caller must have set its matrix on the context before this point.
      cairo_pattern_set_matrix(p.get(), &*inverse);
      cairo_pattern_set_extend(p.get(), extend_of((*linear)->spread));
      cairo_set_source(c.cr, p.get());
      return true;
    }
    if (const auto* radial = std::get_if<std::shared_ptr<const RadialGradient>>(&paint)) {
      const auto inverse = inverse_of((*radial)->transform);
      if (!inverse) return false;
      const RadialGradient& r = **radial;
      // The gradient runs from a point at the focus, radius 0, to the full circle around the
      // centre.
      PatternPtr p(cairo_pattern_create_radial(r.fx, r.fy, 0, r.cx, r.cy, r.r));
      stops(p.get(), r.stops);
      cairo_pattern_set_matrix(p.get(), &*inverse);
      cairo_pattern_set_extend(p.get(), extend_of(r.spread));
      cairo_set_source(c.cr, p.get());
      return true;
    }
    const Pattern& pattern = *std::get<std::shared_ptr<const Pattern>>(paint);
    // The tile is drawn at the resolution it will have on the canvas, so the pattern's own scale
    // and the shape's are combined to size it.
    const auto scales = memory::scales_of(pattern.transform.then(onto));
    const double sx = scales.first, sy = scales.second;
    const double tw = std::ceil(pattern.rect.width * sx), th = std::ceil(pattern.rect.height * sy);
    // Written as a negated test so that NaN is refused too. An empty tile or one that is too large
    // means that this paint is skipped.
    if (!(tw >= 1 && th >= 1) || tw * th > MAX_PIXELS) return false;
    auto tile = Layer::make(CAIRO_FORMAT_ARGB32, 0, 0, static_cast<int>(tw), static_cast<int>(th));
    if (!tile) return false;
    // The tile size was rounded up to whole pixels so that it repeats without seams, and these
    // scales make up for it: 4 units at scale 1.3 are 5.2 pixels, the tile gets 6, and kx is 6 / 4
    // = 1.5.
    const double kx = tw / pattern.rect.width, ky = th / pattern.rect.height;
    if (!group(tile->canvas, *pattern.root, Transform::scale(kx, ky))) return false;
    cairo_surface_flush(tile->surface.get());
    const auto inverse = inverse_of(pattern.transform);
    if (!inverse) return false;
    // Leads from the pattern's space to tile pixels. Joined with the inverse below, a point of the
    // shape goes back through the pattern's transform, then loses the tile's origin, then is
    // scaled. With origin 0 and kx = 1.5, x = 4 lands on 6, one full tile, and repeats from 0.
    Transform to_tile = Transform::translate(-pattern.rect.x, -pattern.rect.y).then(Transform::scale(kx, ky));
    cairo_matrix_t m = *inverse;
    const cairo_matrix_t tile_m = matrix_of(to_tile);
    cairo_matrix_multiply(&m, &m, &tile_m);
    PatternPtr p(cairo_pattern_create_for_surface(tile->surface.get()));
    cairo_pattern_set_extend(p.get(), CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_matrix(p.get(), &m);
    cairo_set_source(c.cr, p.get());
    // Holds the tile until the caller has finished painting with it.
    keep.push_back(std::move(tile->surface));
    alpha = opacity;
    return true;
  }

  bool path(Canvas& c, const PathNode& node, const Transform& ctm) {
    const Transform onto = c.onto(ctm);
    // Setting a singular matrix would put the context into an error state and fail the whole
    // drawing, while a flattened shape just has nothing to show.
    if (!onto.invertible()) return true;
    const cairo_matrix_t m = matrix_of(onto);
    std::vector<Surface> keep;
    cairo_save(c.cr);
    cairo_set_matrix(c.cr, &m);
    cairo_new_path(c.cr);
    append_path(c.cr, *node.data);
    double alpha = 1;
    if (node.fill && source(c, node.fill->paint, node.fill->opacity, onto, alpha, keep)) {
      cairo_set_fill_rule(c.cr, node.fill->even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
      // Cairo's fill takes no alpha, so the shape becomes a clip and the pattern is painted
      // through it. The inner save and restore drop the clip again; the path is not part of the
      // saved state and remains for the stroke.
      if (alpha < 1) {
        cairo_save(c.cr);
        cairo_clip_preserve(c.cr);
        cairo_paint_with_alpha(c.cr, alpha);
        cairo_restore(c.cr);
      } else {
        cairo_fill_preserve(c.cr);
      }
    }
    // The stroke follows the fill so that it lies over it, and uses the path kept by the
    // preserving calls above. The pen is scaled and skewed by the same matrix as the shape.
    if (node.stroke) {
      const Stroke& s = *node.stroke;
      cairo_set_line_width(c.cr, s.width);
      cairo_set_line_cap(c.cr, s.cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                               : s.cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                          : CAIRO_LINE_CAP_BUTT);
      cairo_set_line_join(c.cr, s.join == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                                : s.join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                            : CAIRO_LINE_JOIN_MITER);
      cairo_set_miter_limit(c.cr, s.miter_limit);
      std::vector<double> dashes(s.dashes.begin(), s.dashes.end());
      // With no dashes the count is 0, which gives a solid line.
      cairo_set_dash(c.cr, dashes.data(), static_cast<int>(dashes.size()), s.dash_offset);
      if (source(c, s.paint, s.opacity, onto, alpha, keep)) {
        if (alpha < 1) {
          // The stroke is drawn at full strength into a temporary group, which is then painted
          // with the remaining alpha.
          cairo_push_group(c.cr);
          cairo_stroke_preserve(c.cr);
          cairo_pop_group_to_source(c.cr);
          cairo_paint_with_alpha(c.cr, alpha);
        } else {
          cairo_stroke_preserve(c.cr);
        }
      }
    }
    // Restoring the state does not remove the path, so it is cleared here and cannot run into
    // later drawing.
    cairo_new_path(c.cr);
    cairo_restore(c.cr);
    return cairo_status(c.cr) == CAIRO_STATUS_SUCCESS;
  }

  bool picture(Canvas& c, const ImageNode& image, const Transform& ctm) {
    // Pictures past the decoding budget have no pixels; they are skipped without failing the
    // drawing.
    if (!image.pixels) return true;
    const Transform onto = c.onto(ctm);
    if (!onto.invertible() || !(image.view.width > 0 && image.view.height > 0)) return true;
    // Cairo asks for writable memory, hence the const_cast below, but the surface serves as a
    // source and is not drawn into.
    const raster::Pixmap& pixels = *image.pixels;
    // A surface of our own over the shared pixels: nothing of cairo's is shared between drawings.
    Surface source(cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(pixels.row(0))), CAIRO_FORMAT_ARGB32,
        static_cast<int>(pixels.width()), static_cast<int>(pixels.height()),
        static_cast<int>(pixels.stride() * sizeof(std::uint32_t))));
    if (cairo_surface_status(source.get()) != CAIRO_STATUS_SUCCESS) return false;
    const cairo_matrix_t m = matrix_of(onto);
    cairo_save(c.cr);
    cairo_set_matrix(c.cr, &m);
    // From here on one unit is one pixel of the picture: a view 20 wide showing a picture 5 wide
    // gives a scale of 4. The rectangle below can then be given in picture pixels.
    cairo_translate(c.cr, image.view.x, image.view.y);
    cairo_scale(c.cr, image.view.width / pixels.width(), image.view.height / pixels.height());
    cairo_set_source_surface(c.cr, source.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(c.cr), CAIRO_FILTER_GOOD);
    cairo_rectangle(c.cr, 0, 0, pixels.width(), pixels.height());
    cairo_fill(c.cr);
    cairo_restore(c.cr);
    return cairo_status(c.cr) == CAIRO_STATUS_SUCCESS;
  }

  // Multiplies the canvas by a coverage picture (alpha only).
  static bool keep_within(Canvas& c, cairo_surface_t* coverage) {
    // The coverage must have the canvas's size and origin, as it is laid on pixel for pixel.
    // DEST_IN keeps the canvas in proportion to the coverage and clears it where there is none;
    // the opaque source leaves that to the coverage alone.
    cairo_save(c.cr);
    cairo_identity_matrix(c.cr);
    cairo_set_operator(c.cr, CAIRO_OPERATOR_DEST_IN);
    cairo_set_source_rgba(c.cr, 0, 0, 0, 1);
    cairo_mask_surface(c.cr, coverage, 0, 0);
    cairo_restore(c.cr);
    return cairo_status(c.cr) == CAIRO_STATUS_SUCCESS;
  }

  // The clip's shapes are drawn like any other group into a layer over the same pixels. Their
  // colours do not matter, since cairo reads a mask surface by its alpha.
  bool apply_clip(Canvas& c, const ClipPath& clip, const Transform& ctm) {
    auto coverage = Layer::make(CAIRO_FORMAT_ARGB32, c.x, c.y, c.width, c.height);
    if (!coverage) return false;
    if (!group(coverage->canvas, *clip.root, ctm)) return false;
    cairo_surface_flush(coverage->surface.get());
    return keep_within(c, coverage->surface.get());
  }

  bool apply_mask(Canvas& c, const Mask& mask, const Transform& ctm) {
    auto content = Layer::make(CAIRO_FORMAT_ARGB32, c.x, c.y, c.width, c.height);
    if (!content) return false;
    const Transform onto = c.onto(ctm);
    // Under a transform without an inverse the content stays transparent. The coverage is then 0
    // throughout and the canvas is emptied.
    if (onto.invertible()) {
      const cairo_matrix_t m = matrix_of(onto);
      cairo_set_matrix(content->canvas.cr, &m);
      cairo_rectangle(content->canvas.cr, mask.rect.x, mask.rect.y, mask.rect.width, mask.rect.height);
      cairo_clip(content->canvas.cr);
      // The clip stays where it was set on the device although the matrix is reset, so a rotated
      // mask region keeps its slanted edges while the content is drawn.
      cairo_identity_matrix(content->canvas.cr);
      if (!group(content->canvas, *mask.root, ctm)) return false;
    }
    auto coverage = Layer::make(CAIRO_FORMAT_A8, 0, 0, c.width, c.height);
    if (!coverage) return false;
    {
      Pixels from(content->surface.get());
      cairo_surface_flush(coverage->surface.get());
      unsigned char* to = cairo_image_surface_get_data(coverage->surface.get());
      const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(coverage->surface.get()));
      for (int y = 0; y < from.height; ++y) {
        const std::uint32_t* row = from.row(y);
        for (int x = 0; x < from.width; ++x) {
          const std::uint32_t p = row[x];
          // The weights add up to 1. Colours are premultiplied, so the mask's alpha is already in
          // the sum: opaque white gives 255, half transparent white about 128, and transparent
          // pixels 0.
          const double luminance = 0.2125 * ((p >> 16) & 0xFF) + 0.7154 * ((p >> 8) & 0xFF) + 0.0721 * (p & 0xFF);
          to[stride * static_cast<std::size_t>(y) + static_cast<std::size_t>(x)] =
              static_cast<unsigned char>(std::clamp(std::lround(luminance), 0L, 255L));
        }
      }
      cairo_surface_mark_dirty(coverage->surface.get());
    }
    return keep_within(c, coverage->surface.get());
  }

  bool filter(Canvas& c, const Filter& f, const Transform& ctm) {
    const Box region = box_of(map_rect(c.onto(ctm), f.rect), c.width, c.height);
    const auto scales = memory::scales_of(ctm);
    const double sx = scales.first, sy = scales.second;
    // When each result is last read, so it can go then.
    std::vector<std::size_t> last(f.primitives.size(), 0);
    // Lists what a primitive reads: a merge takes any number of inputs, composite and blend take
    // two, a flood none and the others one.
    const auto inputs_of = [](const Primitive& p) {
      std::vector<Input> in;
      std::visit(
          [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Merge>) {
              in = k.inputs;
            } else if constexpr (std::is_same_v<K, Composite> || std::is_same_v<K, BlendPrimitive>) {
              in = {k.in, k.in2};
            } else if constexpr (!std::is_same_v<K, Flood>) {
              in = {k.in};
            }
          },
          p.kind);
      return in;
    };
    for (std::size_t i = 0; i < f.primitives.size(); ++i) {
      for (const Input& in : inputs_of(f.primitives[i])) {
        // Primitives are visited in order, so a later reader overwrites an earlier one and the
        // last stays. A primitive can only read results made before it.
        if (in.kind == Input::Kind::Result && in.result < i) last[in.result] = i;
      }
    }
    // A filter without primitives makes its group disappear.
    if (f.primitives.empty()) {
      keep_only(c.surface, {});
      return true;
    }
    keep_only(c.surface, region);
    Surface alpha_only;
    std::vector<Surface> results(f.primitives.size());
    // The canvas keeps the source graphic unchanged until all primitives have run, so it can stand
    // for that input throughout; an input without a stored result falls back to it. The alpha-only
    // copy is made on first use and then shared. Returned surfaces are borrowed.
    const auto fetch = [&](const Input& in) -> cairo_surface_t* {
      if (in.kind == Input::Kind::Result && in.result < results.size() && results[in.result]) {
        return results[in.result].get();
      }
      if (in.kind == Input::Kind::SourceAlpha) {
        if (!alpha_only) {
          alpha_only = make_surface(CAIRO_FORMAT_ARGB32, c.width, c.height);
          if (!alpha_only) return nullptr;
          Context cr(cairo_create(alpha_only.get()));
          cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
          cairo_mask_surface(cr.get(), c.surface, 0, 0);
          if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
        }
        return alpha_only.get();
      }
      return c.surface;
    };
    for (std::size_t i = 0; i < f.primitives.size(); ++i) {
      if (cancelled()) return false;
      Surface out = make_surface(CAIRO_FORMAT_ARGB32, c.width, c.height);
      if (!out) return false;
      Context cr(cairo_create(out.get()));
      bool ok = true;
      // An input that could not be made fails the drawing.
      const auto paint = [&](cairo_surface_t* s, cairo_operator_t op, double dx = 0, double dy = 0) {
        if (s == nullptr) {
          ok = false;
          return;
        }
        cairo_set_operator(cr.get(), op);
        cairo_set_source_surface(cr.get(), s, dx, dy);
        cairo_paint(cr.get());
      };
      const Primitive& p = f.primitives[i];
      if (const auto* blur = std::get_if<Blur>(&p.kind)) {
        paint(fetch(blur->in), CAIRO_OPERATOR_SOURCE);
        ok = ok && blur_surface(out.get(), region, blur->std_dev_x * sx, blur->std_dev_y * sy);
      } else if (const auto* offset = std::get_if<Offset>(&p.kind)) {
        // Offsets are rounded to whole pixels, which avoids resampling: dx 1.3 at scale 2 is 2.6
        // and moves by 3.
        paint(fetch(offset->in), CAIRO_OPERATOR_SOURCE, std::round(offset->dx * sx), std::round(offset->dy * sy));
      } else if (const auto* flood = std::get_if<Flood>(&p.kind)) {
        cairo_set_source_rgba(cr.get(), flood->color.r, flood->color.g, flood->color.b, flood->color.a);
        cairo_paint(cr.get());
      } else if (const auto* composite = std::get_if<Composite>(&p.kind)) {
        // The second input is the backdrop and goes down first. For arithmetic it is also the
        // operand that is overwritten with the result.
        paint(fetch(composite->in2), CAIRO_OPERATOR_SOURCE);
        if (composite->op == Composite::Operator::Arithmetic) {
          cairo_surface_t* a = fetch(composite->in);
          if (a == nullptr) return false;
          cairo_surface_flush(out.get());
          arithmetic(a, out.get(), *composite);
        } else {
          const cairo_operator_t op = composite->op == Composite::Operator::In     ? CAIRO_OPERATOR_IN
                                      : composite->op == Composite::Operator::Out  ? CAIRO_OPERATOR_OUT
                                      : composite->op == Composite::Operator::Atop ? CAIRO_OPERATOR_ATOP
                                      : composite->op == Composite::Operator::Xor  ? CAIRO_OPERATOR_XOR
                                                                                   : CAIRO_OPERATOR_OVER;
          paint(fetch(composite->in), op);
        }
      } else if (const auto* merge = std::get_if<Merge>(&p.kind)) {
        // The inputs are stacked in list order, the first at the bottom.
        for (const Input& in : merge->inputs) paint(fetch(in), CAIRO_OPERATOR_OVER);
      } else if (const auto* matrix = std::get_if<ColorMatrix>(&p.kind)) {
        paint(fetch(matrix->in), CAIRO_OPERATOR_SOURCE);
        cairo_surface_flush(out.get());
        color_matrix(out.get(), matrix->values);
      } else if (const auto* blend = std::get_if<BlendPrimitive>(&p.kind)) {
        paint(fetch(blend->in2), CAIRO_OPERATOR_SOURCE);
        paint(fetch(blend->in), operator_of(blend->mode));
      } else if (const auto* shadow = std::get_if<DropShadow>(&p.kind)) {
        cairo_surface_t* in = fetch(shadow->in);
        if (in == nullptr) return false;
        Surface shade = make_surface(CAIRO_FORMAT_ARGB32, c.width, c.height);
        if (!shade) return false;
        {
          // The shadow takes its shape from the input's alpha and its colour from the flood
          // colour. It is moved here, blurred afterwards, and the input is laid over it last.
          Context sc(cairo_create(shade.get()));
          cairo_set_source_rgba(sc.get(), shadow->color.r, shadow->color.g, shadow->color.b, shadow->color.a);
          cairo_mask_surface(sc.get(), in, std::round(shadow->dx * sx), std::round(shadow->dy * sy));
          if (cairo_status(sc.get()) != CAIRO_STATUS_SUCCESS) return false;
        }
        ok = blur_surface(shade.get(), region, shadow->std_dev_x * sx, shadow->std_dev_y * sy);
        paint(shade.get(), CAIRO_OPERATOR_SOURCE);
        paint(in, CAIRO_OPERATOR_OVER);
      }
      if (!ok || cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return false;
      // The context is finished before the pixels are edited directly.
      cr.reset();
      // What a primitive makes is kept within its subregion and the filter's.
      Box kept = box_of(map_rect(c.onto(ctm), p.rect), c.width, c.height);
      kept = {std::max(kept.x0, region.x0), std::max(kept.y0, region.y0), std::min(kept.x1, region.x1),
              std::min(kept.y1, region.y1)};
      keep_only(out.get(), kept.empty() ? Box{} : kept);
      results[i] = std::move(out);
      // A result is released once its last reader is done; one that nothing reads has last 0 and
      // goes at the next step. The loop stops short of i, so the final result is still there
      // afterwards.
      for (std::size_t k = 0; k < i; ++k) {
        if (results[k] && last[k] <= i) results[k].reset();
      }
    }
    // The source graphic is no longer needed, so the last result replaces the canvas outright,
    // transparent parts included.
    Context cr(cairo_create(c.surface));
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr.get(), results.back().get(), 0, 0);
    cairo_paint(cr.get());
    return cairo_status(cr.get()) == CAIRO_STATUS_SUCCESS;
  }

  // Three box blurs along each axis, close to a Gaussian of these
  // deviations in pixels.
  bool blur_surface(cairo_surface_t* s, const Box& region, double dx, double dy) {
    // The box is cut to the surface because box_pass indexes pixels without checks of its own.
    Pixels p(s);
    const Box box{std::max(region.x0, 0), std::max(region.y0, 0), std::min(region.x1, p.width),
                  std::min(region.y1, p.height)};
    if (box.empty()) return true;
    // Derives the box size from the deviation and halves it, so the window 2 * radius + 1 is odd
    // and stays centred. For a deviation of 2, 3.76 + 0.5 floors to 4, giving radius 2 and a
    // window of 5. The cap limits the radius to 4096; a deviation that is zero, negative or not
    // finite leaves that axis alone.
    const auto radius = [](double sigma) {
      if (!(sigma > 0) || !std::isfinite(sigma)) return 0;
      const double d = std::floor(sigma * 3 * std::sqrt(2 * std::numbers::pi) / 4 + 0.5);
      return static_cast<int>(std::min(d, 8192.0) / 2);
    };
    std::vector<std::uint32_t> line;
    for (int pass = 0; pass < 3; ++pass) {
      if (cancelled()) return false;
      box_pass(p, box, radius(dx), true, line);
      box_pass(p, box, radius(dy), false, line);
    }
    return true;
  }

  static void arithmetic(cairo_surface_t* in, cairo_surface_t* out, const Composite& k) {
    // `out` is both the second operand and the target, which works because each pixel is read in
    // full before it is written.
    Pixels a(in), b(out);
    for (int y = 0; y < b.height; ++y) {
      const std::uint32_t* ra = a.row(y);
      std::uint32_t* rb = b.row(y);
      for (int x = 0; x < b.width; ++x) {
        std::uint32_t result = 0;
        double channel[4];
        for (int c = 0; c < 4; ++c) {
          const double i1 = ((ra[x] >> (8 * c)) & 0xFF) / 255.0, i2 = ((rb[x] >> (8 * c)) & 0xFF) / 255.0;
          // Works on the premultiplied values as they are. With k2 = k3 = 0.5, inputs of 1 and 0
          // give 0.5, which is stored as 128. Index 3 is alpha, from the top byte.
          channel[c] = std::clamp(k.k1 * i1 * i2 + k.k2 * i1 + k.k3 * i2 + k.k4, 0.0, 1.0);
        }
        // Colours stay within the alpha of a premultiplied pixel.
        for (int c = 0; c < 3; ++c) channel[c] = std::min(channel[c], channel[3]);
        for (int c = 0; c < 4; ++c) result |= static_cast<std::uint32_t>(std::lround(channel[c] * 255)) << (8 * c);
        rb[x] = result;
      }
    }
  }

  static void color_matrix(cairo_surface_t* s, const std::array<float, 20>& m) {
    Pixels p(s);
    for (int y = 0; y < p.height; ++y) {
      std::uint32_t* row = p.row(y);
      for (int x = 0; x < p.width; ++x) {
        const std::uint32_t v = row[x];
        const double a = ((v >> 24) & 0xFF) / 255.0;
        // The matrix applies to plain colours, so the alpha is divided out first; a fully
        // transparent pixel counts as black to avoid dividing by zero.
        const double rgba[4] = {a > 0 ? ((v >> 16) & 0xFF) / 255.0 / a : 0, a > 0 ? ((v >> 8) & 0xFF) / 255.0 / a : 0,
                                a > 0 ? (v & 0xFF) / 255.0 / a : 0, a};
        double out[4];
        for (int r = 0; r < 4; ++r) {
          // Each output channel has a row of five values: factors for red, green, blue and alpha,
          // then a constant.
          out[r] = std::clamp(m[r * 5] * rgba[0] + m[r * 5 + 1] * rgba[1] + m[r * 5 + 2] * rgba[2] +
                                  m[r * 5 + 3] * rgba[3] + m[r * 5 + 4],
                              0.0, 1.0);
        }
        const auto byte = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
        // Colours are multiplied by the new alpha again, as the surface expects. Both are at most
        // 1, so no colour ends up above its alpha.
        row[x] = byte(out[3]) << 24 | byte(out[0] * out[3]) << 16 | byte(out[1] * out[3]) << 8 | byte(out[2] * out[3]);
      }
    }
  }

 private:
  const std::atomic<bool>* cancel_;
};

}  // namespace

Limits render_limits() noexcept {
  Limits limits;
  // The same number as MAX_PIXELS, which the renderer applies to its layers and tiles while
  // drawing. Keep the two in step when changing either.
  limits.max_buffer_pixels = 64'000'000;
  limits.max_buffer_bytes = 1'073'741'824;
  return limits;
}

// Draws over what the pixmap already holds, without clearing it. The canvas starts at (0, 0), so
// device pixels are the pixmap's own.
bool draw(const Tree& tree, const Transform& transform, raster::Pixmap& pixmap, const std::atomic<bool>* cancel) {
  Context cr(cairo_create(pixmap.surface()));
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return false;
  Canvas canvas{pixmap.surface(), cr.get(), 0, 0, static_cast<int>(pixmap.width()), static_cast<int>(pixmap.height())};
  Renderer renderer(cancel);
  const bool ok = renderer.group(canvas, tree.root, transform);
  // Flushed after a failure too, so the pixmap's memory matches whatever was drawn.
  cairo_surface_flush(pixmap.surface());
  return ok && cairo_status(cr.get()) == CAIRO_STATUS_SUCCESS;
}

bool render(const Drawing& drawing, const Transform& transform, raster::Pixmap& pixmap) {
  // The need depends on the transform and the pixmap's size as well as on the tree, so the check
  // is made for each drawing, before any buffer is allocated here.
  if (!memory::check_at(drawing.tree, transform, pixmap.width(), pixmap.height(), render_limits())) return false;
  // Exceptions while drawing, such as a failed allocation, are reported as false. Surfaces and
  // contexts are held by owning pointers, so they are released on the way out.
  try {
    return draw(drawing.tree, transform, pixmap);
  } catch (...) {
    return false;
  }
}

}  // namespace wrenfold_skin_pack::svg
