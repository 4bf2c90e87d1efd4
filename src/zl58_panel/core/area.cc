/*
 * Tells whether two shapes overlap, with strict comparisons so that touching edges do not count.
 * The visit picks the overload for the pair of shapes held.
 */
#include "zl58_panel/core/area.h"

#include <algorithm>
#include <cmath>

namespace zl58_panel::arrangement {
namespace {

using Disc = Area::Disc;
using Rectangle = Area::Rectangle;

bool meet(const Disc& a, const Disc& b) { return std::hypot(a.x - b.x, a.y - b.y) < a.radius + b.radius; }

bool meet(const Rectangle& a, const Rectangle& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Measures from the disc's centre to the nearest point of the rectangle. A centre inside is its
// own nearest point, at distance 0. The clamp needs left <= right and top <= bottom.
bool meet(const Disc& d, const Rectangle& r) {
  const double x = std::clamp(d.x, r.left, r.right);
  const double y = std::clamp(d.y, r.top, r.bottom);
  return std::hypot(d.x - x, d.y - y) < d.radius;
}

bool meet(const Rectangle& r, const Disc& d) { return meet(d, r); }

}  // namespace

bool Area::meets(const Area& other) const {
  return std::visit([](const auto& a, const auto& b) { return meet(a, b); }, value, other.value);
}

Box Area::bounds() const {
  if (const auto* d = std::get_if<Disc>(&value)) {
    return {d->x - d->radius, d->y - d->radius, d->x + d->radius, d->y + d->radius};
  }
  return std::get<Rectangle>(value);
}

}  // namespace zl58_panel::arrangement
