/*
 * Walks a drawing's tree as drawing it would and adds up the bytes of the pixel buffers needed,
 * without allocating them. check turns a wanted side length into a scale and surface size, and
 * check_at opens a Buffers account for that surface and starts the walk at the root. From there
 * nodes, group, clip, mask and path call each other, passing down the transform and the size of
 * the surface being drawn on. Each buffer is first measured by size and then charged by add, and
 * the first error text ends the walk.
 */
#include "wrenfold_skin_pack/svg/memory.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace wrenfold_skin_pack::svg::memory {

namespace {

constexpr double RANGE = 268'435'456.0;  // 2^28
constexpr double MAX_BLUR_PIXELS = 4096;

// UINT64_MAX stands for an overflowed product. add refuses that value whatever the byte limit is,
// so an overflow in a chain of these calls cannot wrap round to a small number.
std::uint64_t saturated_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

std::uint32_t five_times(std::uint32_t side) {
  // Widened before multiplying: a side of 900 000 000 gives 4 500 000 000, which 32 bits cannot
  // hold, and is then clamped.
  const std::uint64_t v = std::uint64_t{side} * 5;
  return v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v);
}

const Pattern* pattern_of(const Paint& paint) {
  const auto* p = std::get_if<std::shared_ptr<const Pattern>>(&paint);
  return p != nullptr ? p->get() : nullptr;
}

}  // namespace

std::pair<double, double> scales_of(const Transform& t) noexcept {
  // Lengths rather than sx and sy alone, because under a quarter turn sx and sy are 0 while the
  // drawing keeps its scale.
  return {std::hypot(t.sx, t.ky), std::hypot(t.kx, t.sy)};
}

Buffers::Error Buffers::visit() {
  // Counts visits, not distinct nodes: content reached through several clips, masks or patterns
  // counts each time, which bounds the walk itself. A nested group counts once as a child and once
  // more when nodes enters it, so a root holding one group with one path makes 4 visits.
  if (++visited_ > limits_.max_elements) {
    return fmt::format("more than {} elements drawn, its buffers counted", limits_.max_elements);
  }
  return std::nullopt;
}

base::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> Buffers::size(std::string_view what, float width,
                                                                                  float height) {
  // Must come before the rounding below, since std::max would turn a negative side into 1. A side
  // of 0 is accepted and becomes 1.
  if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0) {
    return tl::unexpected(fmt::format("{} has no size to draw at", what));
  }
  const double w = std::max(1.0, std::ceil(static_cast<double>(width)));
  const double h = std::max(1.0, std::ceil(static_cast<double>(height)));
  // Multiplied as doubles, so huge sides cannot overflow before they are compared.
  if (w * h > static_cast<double>(limits_.max_buffer_pixels)) {
    return tl::unexpected(fmt::format("{} needs a drawing buffer of {:.0f} by {:.0f} pixels, more than {} pixels", what,
                                      w, h, limits_.max_buffer_pixels));
  }
  // Converting a double too large for 32 bits is undefined, and a long thin buffer can get here
  // when the pixel limit is generous, so the side is clamped.
  const auto side = [](double v) { return v >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(v); };
  return std::pair{side(w), side(h)};
}

Buffers::Error Buffers::add(std::string_view what, std::uint64_t bytes) {
  std::uint64_t total;
  if (bytes == UINT64_MAX || __builtin_add_overflow(bytes_, bytes, &total) || total > limits_.max_buffer_bytes) {
    return fmt::format("{} takes the drawing's buffers past {} MB together", what, limits_.max_buffer_bytes / 1'048'576);
  }
  // Changed only on success, so a refused buffer leaves the account as it was. Nothing is ever
  // subtracted: the sum treats the buffers as if they all existed at once.
  bytes_ = total;
  return std::nullopt;
}

base::expected<Rect, std::string> Buffers::placed(std::string_view what, const Rect& rect, const Transform& transform) {
  const Rect r = map_rect(transform, rect);
  // Written as a negated test so that a NaN side is refused as well.
  if (!(r.width > 0 && r.height > 0)) return tl::unexpected(fmt::format("{} has no size to draw at", what));
  for (const float v : {r.x, r.y, r.x + r.width, r.y + r.height}) {
    if (!std::isfinite(v) || std::fabs(v) > RANGE) {
      return tl::unexpected(fmt::format("{} lies outside the drawing's integer range", what));
    }
  }
  return r;
}

// `m` must already include the transform of `g` itself; group, clip, mask and path compose it
// before calling. Child groups get `m` unchanged, because group adds their own transform.
Buffers::Error Buffers::nodes(const Group& g, const Transform& m, std::uint32_t width, std::uint32_t height,
                              bool tiled) {
  if (auto e = visit()) return e;
  for (const Node& child : g.children) {
    if (auto e = visit()) return e;
    if (const auto* sub = std::get_if<Group>(&child.value)) {
      if (auto e = group(*sub, m, width, height, tiled)) return e;
    } else if (const auto* p = std::get_if<PathNode>(&child.value)) {
      if (auto e = path(*p, m, tiled)) return e;
    } else if (const auto* image = std::get_if<ImageNode>(&child.value)) {
      // The sides its PNG header gives, read when parsed.
      const auto sides = size("an embedded picture", static_cast<float>(image->pixel_width),
                              static_cast<float>(image->pixel_height));
      if (!sides) return sides.error();
      // Charged at the full size of the picture, 12 bytes a pixel, however small it is drawn.
      if (auto e = add("an embedded picture", saturated_mul(saturated_mul(sides->first, sides->second), 12))) return e;
    }
  }
  return std::nullopt;
}

Buffers::Error Buffers::group(const Group& g, const Transform& m, std::uint32_t width, std::uint32_t height,
                              bool tiled) {
  // Unlike in nodes, `m` is the parent's transform here. Everything attached to the group, its
  // layer box, filters, clip and mask, is placed by the composed one.
  const Transform placed_by = g.transform.then(m);
  if (g.isolated()) {
    const auto rect = placed("a group's layer", g.layer_bounding_box, placed_by);
    if (!rect) return rect.error();
    // A layer without filters gets 4 pixels more on each axis, so a box 3000 wide takes 3004. The
    // cap is applied before size, so a box reaching far beyond the surface is charged for the
    // capped layer only.
    const double margin = g.filters.empty() ? 4 : 0;
    const double w = std::min(std::ceil(static_cast<double>(rect->width)) + margin, static_cast<double>(max_width_));
    const double h = std::min(std::ceil(static_cast<double>(rect->height)) + margin, static_cast<double>(max_height_));
    const auto layer = size("a group's layer", static_cast<float>(w), static_cast<float>(h));
    if (!layer) return layer.error();
    if (auto e = add("a group's layer", saturated_mul(saturated_mul(layer->first, layer->second), 4))) return e;
    // From here on the layer is the surface: children, filters, clip and mask are measured against
    // it and no longer against the parent's.
    width = layer->first;
    height = layer->second;
  }
  if (auto e = nodes(g, placed_by, width, height, tiled)) return e;
  for (const auto& filter : g.filters) {
    const auto rect = placed("a filter's region", filter->rect, placed_by);
    if (!rect) return rect.error();
    const auto region = size("a filter's region", rect->width, rect->height);
    if (!region) return region.error();
    // The larger of region and surface on each axis separately: a region of 50 by 200 on a surface
    // of 300 by 100 is charged as 300 by 200.
    const auto buffers = size("a filter's buffers", static_cast<float>(std::max(region->first, width)),
                              static_cast<float>(std::max(region->second, height)));
    if (!buffers) return buffers.error();
    const auto scales = scales_of(placed_by);
    const double sx = scales.first, sy = scales.second;
    // Deviations are given in the drawing's units and compared in pixels, so 50 passes at scale 1
    // but fails at scale 100, where it is 5000.
    const auto blur_ok = [&](float x, float y) {
      const double bx = x * sx, by = y * sy;
      return std::isfinite(bx) && std::isfinite(by) && bx <= MAX_BLUR_PIXELS && by <= MAX_BLUR_PIXELS;
    };
    const auto offset_ok = [&](float dx, float dy) {
      const double ox = dx * sx, oy = dy * sy;
      return std::isfinite(ox) && std::isfinite(oy) && std::fabs(ox) <= RANGE && std::fabs(oy) <= RANGE;
    };
    for (const Primitive& primitive : filter->primitives) {
      // Only the position is tested. Primitives add no bytes of their own; each filter is charged
      // once after this loop, at 32 bytes a pixel, however many primitives it has.
      if (auto r = placed("a filter primitive's region", primitive.rect, placed_by); !r) return r.error();
      if (const auto* blur = std::get_if<Blur>(&primitive.kind)) {
        if (!blur_ok(blur->std_dev_x, blur->std_dev_y)) return std::string("a blur of more than 4096 pixels where it is drawn");
      } else if (const auto* shadow = std::get_if<DropShadow>(&primitive.kind)) {
        if (!blur_ok(shadow->std_dev_x, shadow->std_dev_y)) {
          return std::string("a blur of more than 4096 pixels where it is drawn");
        }
        if (!offset_ok(shadow->dx, shadow->dy)) return std::string("a filter's offset lies outside the drawing's integer range");
      } else if (const auto* offset = std::get_if<Offset>(&primitive.kind)) {
        if (!offset_ok(offset->dx, offset->dy)) return std::string("a filter's offset lies outside the drawing's integer range");
      }
    }
    if (auto e = add("a filter's buffers", saturated_mul(saturated_mul(buffers->first, buffers->second), 32))) return e;
  }
  if (g.clip) {
    if (auto e = clip(*g.clip, placed_by, width, height, tiled)) return e;
  }
  if (g.mask) {
    if (auto e = mask(*g.mask, placed_by, width, height, tiled)) return e;
  }
  return std::nullopt;
}

// Charges 8 bytes for each pixel of the whole surface, not just of the clipped area. A clip on the
// clip adds the same again and is placed by `m`, without this clip's own transform.
Buffers::Error Buffers::clip(const ClipPath& c, const Transform& m, std::uint32_t width, std::uint32_t height,
                             bool tiled) {
  if (auto e = add("a clip", saturated_mul(saturated_mul(width, height), 8))) return e;
  if (auto e = clip_nodes(*c.root, c.transform.then(m), width, height, tiled)) return e;
  if (c.clip) return clip(*c.clip, m, width, height, tiled);
  return std::nullopt;
}

// The counterpart of nodes for clip content: groups get no layer, filter or mask charge here and
// pictures are passed over. Only nested clips and pattern tiles add bytes.
Buffers::Error Buffers::clip_nodes(const Group& g, const Transform& m, std::uint32_t width, std::uint32_t height,
                                   bool tiled) {
  if (auto e = visit()) return e;
  for (const Node& child : g.children) {
    if (auto e = visit()) return e;
    if (const auto* sub = std::get_if<Group>(&child.value)) {
      const Transform t = sub->transform.then(m);
      if (sub->clip) {
        if (auto e = add("a clipped group in a clip", saturated_mul(saturated_mul(width, height), 4))) return e;
        if (auto e = clip(*sub->clip, t, width, height, tiled)) return e;
      }
      if (auto e = clip_nodes(*sub, t, width, height, tiled)) return e;
    } else if (const auto* p = std::get_if<PathNode>(&child.value)) {
      if (auto e = path(*p, m, tiled)) return e;
    }
  }
  return std::nullopt;
}

Buffers::Error Buffers::mask(const Mask& k, const Transform& m, std::uint32_t width, std::uint32_t height, bool tiled) {
  // The region is only tested for its place; the charge below goes by the surface size.
  if (auto r = placed("a mask's region", k.rect, m); !r) return r.error();
  if (auto e = add("a mask", saturated_mul(saturated_mul(width, height), 12))) return e;
  if (auto e = nodes(*k.root, k.root->transform.then(m), width, height, tiled)) return e;
  if (k.mask) return mask(*k.mask, m, width, height, tiled);
  return std::nullopt;
}

Buffers::Error Buffers::path(const PathNode& p, const Transform& m, bool tiled) {
  const Paint* paints[2] = {p.fill ? &p.fill->paint : nullptr, p.stroke ? &p.stroke->paint : nullptr};
  for (const Paint* paint : paints) {
    const Pattern* pattern = paint != nullptr ? pattern_of(*paint) : nullptr;
    if (pattern == nullptr) continue;
    // Refusing this also bounds the recursion between path and nodes to one level of tiles.
    if (tiled) return std::string("a pattern inside a pattern");
    // A tile is measured at its drawn size: 10 by 10 units at scale 3 make 30 by 30 pixels, or
    // 3600 bytes. A pattern used for both fill and stroke is charged twice.
    const auto scales = scales_of(pattern->transform.then(m));
    const double sx = scales.first, sy = scales.second;
    const auto tile = size("a pattern's tile", static_cast<float>(pattern->rect.width * sx),
                           static_cast<float>(pattern->rect.height * sy));
    if (!tile) return tile.error();
    if (auto e = add("a pattern's tile", saturated_mul(saturated_mul(tile->first, tile->second), 4))) return e;
    // The tile buffer is upright, so its content takes only the scales and leaves out any rotation
    // or offset of the pattern.
    const Transform content = pattern->root->transform.then(Transform::scale(sx, sy));
    if (auto e = nodes(*pattern->root, content, tile->first, tile->second, true)) return e;
  }
  return std::nullopt;
}

base::expected<std::uint64_t, std::string> check(const Tree& tree, std::uint32_t side, const Limits& limits) {
  const float longer = std::fmax(tree.width, tree.height);
  // The longer side becomes `side` and the other keeps the proportion: 200 by 100 at 50 gives a
  // scale of 0.25 and a surface of 50 by 25.
  const float s = static_cast<float>(side) / longer;
  const float w = std::fmax(1.0f, std::ceil(tree.width * s)), h = std::fmax(1.0f, std::ceil(tree.height * s));
  if (!std::isfinite(w) || !std::isfinite(h)) return tl::unexpected(std::string("the drawing has no size to draw at"));
  // As a float the constant rounds to 2^32, so every value below it fits the conversion.
  const auto side_of = [](float v) { return v >= 4294967295.0f ? UINT32_MAX : static_cast<std::uint32_t>(v); };
  return check_at(tree, Transform::scale(s, s), side_of(w), side_of(h), limits);
}

base::expected<std::uint64_t, std::string> check_at(const Tree& tree, const Transform& transform, std::uint32_t width,
                                                  std::uint32_t height, const Limits& limits) {
  // The layer cap comes from this outermost surface and stays the same inside nested layers and
  // tiles. The account keeps a reference to `limits`, which has to outlive it.
  Buffers account(limits, five_times(width), five_times(height));
  const auto surface = account.size("the drawing", static_cast<float>(width), static_cast<float>(height));
  if (!surface) return tl::unexpected(surface.error());
  if (auto e = account.add("the drawing", saturated_mul(saturated_mul(width, height), 4))) return tl::unexpected(*e);
  // The root goes straight to nodes, so its transform is composed here and it is charged no layer
  // of its own.
  if (auto e = account.nodes(tree.root, tree.root.transform.then(transform), width, height, false)) {
    return tl::unexpected(*e);
  }
  return account.bytes();
}

}  // namespace wrenfold_skin_pack::svg::memory
