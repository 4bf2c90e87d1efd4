/*
 * Estimates the work of drawing a parsed tree without drawing it, and names the first limit found
 * to be passed. cost_of walks the groups and adds counts, painted pixels and edge rows into one
 * shared Cost, calling over as it goes so that a drawing past a limit ends the walk early. A
 * pattern's content is walked once per use, with its tile count estimated separately. edges_of and
 * nodes_in supply the figures for paths and tiles.
 */
#include "wrenfold_skin_pack/svg/cost.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace wrenfold_skin_pack::svg {

namespace {

using platform::raster::Verb;

// Width times height, a side that is negative or not a number counting as 0.
double area(const Rect& r) {
  const double w = r.width > 0 ? r.width : 0, h = r.height > 0 ? r.height : 0;
  return w * h;
}

// Its absolute value is the factor by which the transform changes an area.
double determinant(const Transform& t) { return t.sx * t.sy - t.kx * t.ky; }

const Pattern* pattern_of(const Paint& paint) {
  const auto* p = std::get_if<std::shared_ptr<const Pattern>>(&paint);
  return p != nullptr ? p->get() : nullptr;
}

}  // namespace

std::optional<std::string> Cost::over(const Limits& limits) const {
  // Tested first because a NaN is not greater than any limit and would pass the comparisons below.
  // Those are strict, so a count equal to its limit is allowed.
  if (!std::isfinite(tiles) || !std::isfinite(tiled_elements) || !std::isfinite(edges) || !std::isfinite(painted) ||
      !std::isfinite(total)) {
    return "the drawing's counted cost is not finite";
  }
  if (elements > limits.max_elements) return fmt::format("more than {} elements drawn", limits.max_elements);
  if (segments > limits.max_segments) return fmt::format("more than {} path segments", limits.max_segments);
  if (primitives > limits.max_filter_primitives) {
    return fmt::format("more than {} filter primitives", limits.max_filter_primitives);
  }
  if (blur > limits.max_blur) return fmt::format("a blur of {}, more than {}", blur, limits.max_blur);
  if (tiles > static_cast<double>(limits.max_tiles)) return fmt::format("a pattern's tiles, more than {}", limits.max_tiles);
  if (tiled_elements > static_cast<double>(limits.max_elements)) {
    return fmt::format("more than {} elements drawn in a pattern's tiles", limits.max_elements);
  }
  if (total > limits.max_cost) {
    return fmt::format(
        "drawing it costs about {:.0f} million pixel-equivalents (its edges {:.1f} million pixel rows, {:.0f} million "
        "pixels painted), more than {:.0f} million",
        total / 1e6, edges / 1e6, painted / 1e6, limits.max_cost / 1e6);
  }
  return std::nullopt;
}

std::size_t nodes_in(const Group& group) {
  std::size_t n = 1;
  for (const Node& child : group.children) {
    const auto* g = std::get_if<Group>(&child.value);
    n += g != nullptr ? nodes_in(*g) : 1;
  }
  return n;
}

// Curves are measured along their control points, which gives at least the true length and height
// without flattening them. A line from (0, 0) to (3, 4) at scale 2 adds 8 rows, a length of 10 and
// one edge.
Edges edges_of(const platform::raster::Path& path, const Transform& transform, double scale) {
  Edges e;
  Point previous{}, start{};
  std::size_t at = 0;
  const auto& points = path.points();
  for (const Verb verb : path.verbs()) {
    std::size_t count = 0;
    switch (verb) {
      case Verb::Move:
        previous = start = transform.apply(points[at]);
        ++at;
        continue;
      case Verb::Line:
        count = 1;
        break;
      case Verb::Quad:
        count = 2;
        break;
      case Verb::Cubic:
        count = 3;
        break;
      case Verb::Close:
        count = 0;
        break;
    }
    double low = previous.y, high = previous.y, length = 0;
    Point last = previous;
    const auto through = [&](Point p) {
      low = std::min<double>(low, p.y);
      high = std::max<double>(high, p.y);
      length += std::hypot(static_cast<double>(p.x) - last.x, static_cast<double>(p.y) - last.y);
      last = p;
    };
    // Close carries no point of its own, so `at` stays and the edge runs back to the last Move.
    if (verb == Verb::Close) {
      through(start);
    } else {
      for (std::size_t i = 0; i < count; ++i) through(transform.apply(points[at + i]));
      at += count;
    }
    e.rows += (high - low) * scale;
    e.length += length * scale;
    e.n += 1;
    previous = last;
  }
  return e;
}

// An empty result means within the limits; otherwise the text is the reason and the walk is cut
// short, with `cost` left part-way. When `tiled` is set, counts and blur still grow but painted
// area and edges do not.
std::optional<std::string> cost_of(Cost& cost, const Group& group,
                                   std::vector<std::shared_ptr<const std::string>>& pictures, const Limits& limits,
                                   bool tiled, double scale) {
  cost.elements += 1;
  std::size_t p = 0;
  for (const auto& filter : group.filters) {
    p += filter->primitives.size();
    for (const Primitive& primitive : filter->primitives) {
      if (const auto* blur = std::get_if<Blur>(&primitive.kind)) {
        cost.blur = std::fmax(cost.blur, std::fmax(blur->std_dev_x, blur->std_dev_y));
      } else if (const auto* shadow = std::get_if<DropShadow>(&primitive.kind)) {
        cost.blur = std::fmax(cost.blur, std::fmax(shadow->std_dev_x, shadow->std_dev_y));
      }
    }
  }
  cost.primitives += p;
  const double scale2 = scale * scale;
  if (!tiled) {
    // A clip, a mask, an opacity below 1 and each filter primitive cost a layer over the group's
    // box. A clip and two primitives on 1,000 pixels add 3,000 painted and 6 * 1,000 + 20 * 1,000
    // = 26,000 to the total.
    const std::size_t layers = p + (group.clip ? 1 : 0) + (group.mask ? 1 : 0) + (group.opacity < 1 ? 1 : 0);
    if (layers > 0) {
      const double a = area(group.abs_layer_bounding_box) * scale2;
      cost.painted += static_cast<double>(layers) * a;
      cost.total += (6.0 * static_cast<double>(layers - p) + 10.0 * static_cast<double>(p)) * a;
    }
  }
  if (auto error = cost.over(limits)) return error;
  if (group.clip) {
    if (auto error = cost_of(cost, *group.clip->root, pictures, limits, tiled, scale)) return error;
  }
  if (group.mask) {
    if (auto error = cost_of(cost, *group.mask->root, pictures, limits, tiled, scale)) return error;
  }
  for (const Node& child : group.children) {
    if (const auto* g = std::get_if<Group>(&child.value)) {
      if (auto error = cost_of(cost, *g, pictures, limits, tiled, scale)) return error;
    } else if (const auto* path = std::get_if<PathNode>(&child.value)) {
      cost.elements += 1;
      cost.segments += path->data->verbs().size();
      if (!tiled) {
        const Edges e = edges_of(*path->data, path->abs_transform, scale);
        if (path->fill) {
          const double a = area(path->abs_bounding_box) * scale2;
          cost.edges += e.rows;
          cost.painted += a;
          // 50 rows around 1,000 pixels cost 100 * 50 + 1,000 = 6,000.
          cost.total += 100 * e.rows + a;
        }
        if (path->stroke) {
          // The square root of the area factor is a mean stretch: factors 2 and 8 give 4, so a
          // width of 3 becomes 12 at scale 1. Strokes thinner than a pixel count as one pixel.
          const double w = path->stroke->width * std::sqrt(std::fabs(determinant(path->abs_transform))) * scale;
          const double m = std::fmax(w, 1);
          // Twice the rows for the two sides of the stroke, plus the width once for each edge: 10
          // rows, 4 edges and a width of 3 make 32.
          const double rows = 2 * e.rows + static_cast<double>(e.n) * m;
          const double stroked = e.length * m;
          cost.edges += rows;
          cost.painted += stroked;
          cost.total += 100 * rows + stroked;
        }
      }
      if (auto error = cost.over(limits)) return error;
      const std::pair<const Paint*, Rect> paints[2] = {
          {path->fill ? &path->fill->paint : nullptr, path->bounding_box},
          {path->stroke ? &path->stroke->paint : nullptr, path->stroke_bounding_box}};
      for (const auto& [paint, box] : paints) {
        const Pattern* pattern = paint != nullptr ? pattern_of(*paint) : nullptr;
        if (pattern == nullptr) continue;
        // Also keeps the recursion into patterns to one level.
        if (tiled) return std::string("a pattern inside a pattern");
        const double tile = std::fabs(determinant(pattern->transform)) * pattern->rect.width * pattern->rect.height;
        // A box of 5,000 and a tile of 900 square units give about 5.6, so 6 tiles. A tile with no
        // area gives infinity, which over refuses as not finite.
        const double tiles = tile > 0 ? std::fmax(1, std::ceil(area(box) / tile))
                                      : std::numeric_limits<double>::infinity();
        cost.tiles += tiles;
        cost.tiled_elements += static_cast<double>(nodes_in(*pattern->root)) * tiles;
        if (auto error = cost.over(limits)) return error;
        if (auto error = cost_of(cost, *pattern->root, pictures, limits, true, scale)) return error;
      }
    } else if (const auto* image = std::get_if<ImageNode>(&child.value)) {
      cost.elements += 1;
      if (!tiled) {
        const double a = area(image->abs_bounding_box) * scale2;
        cost.painted += a;
        cost.total += 2 * a;
      }
      pictures.push_back(image->png);
    }
  }
  // Needed for images, whose counts the loop adds without a check of its own.
  return cost.over(limits);
}

}  // namespace wrenfold_skin_pack::svg
