#include "zl58_panel/core/arrangement.h"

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

bool meet(const Disc& d, const Rectangle& r) {
  const double x = std::clamp(d.x, r.left, r.right);
  const double y = std::clamp(d.y, r.top, r.bottom);
  return std::hypot(d.x - x, d.y - y) < d.radius;
}

bool meet(const Rectangle& r, const Disc& d) { return meet(d, r); }

Area rectangle_from(Point corner, Size size) {
  return Rectangle{corner.x, corner.y, corner.x + size.width, corner.y + size.height};
}

Area square_on(Point centre, double half) {
  return Rectangle{centre.x - half, centre.y - half, centre.x + half, centre.y + half};
}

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

Area gate_area(Point gate) { return square_on(gate, GATE_HALF); }
Area quality_area(Point quality) { return square_on(quality, QUALITY_HALF); }
Area midi_area(Point midi) { return rectangle_from(midi, MIDI_PLATE); }
Area velocity_area(Point velocity) { return rectangle_from(velocity, VELOCITY_PLATE); }
Area screw_area(Point screw) { return Disc{screw.x, screw.y, SCREW_RADIUS}; }

Arrangement Arrangement::with_macros(bool on) const {
  Arrangement copy = *this;
  copy.macros = on;
  return copy;
}

std::optional<Rect> Arrangement::velocity_plate() const {
  if (!velocity) return std::nullopt;
  return Rect{velocity->x, velocity->y, VELOCITY_PLATE.width, VELOCITY_PLATE.height};
}

}  // namespace zl58_panel::arrangement
