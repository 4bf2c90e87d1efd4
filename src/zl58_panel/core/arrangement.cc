/*
 * Turns the fixtures' places into areas with the fixed sizes, for the overlap and edge checks, and
 * derives changed copies and plates from a layout.
 */
#include "zl58_panel/core/arrangement.h"

namespace zl58_panel::arrangement {
namespace {

Area rectangle_from(Point corner, Size size) {
  return Area::Rectangle{corner.x, corner.y, corner.x + size.width, corner.y + size.height};
}

// `half` is half the side: the gate's 7 gives a square 14 units across.
Area square_on(Point centre, double half) {
  return Area::Rectangle{centre.x - half, centre.y - half, centre.x + half, centre.y + half};
}

}  // namespace

Area gate_area(Point gate) { return square_on(gate, GATE_HALF); }
Area quality_area(Point quality) { return square_on(quality, QUALITY_HALF); }
Area midi_area(Point midi) { return rectangle_from(midi, MIDI_PLATE); }
Area velocity_area(Point velocity) { return rectangle_from(velocity, VELOCITY_PLATE); }
Area screw_area(Point screw) { return Area::Disc{screw.x, screw.y, SCREW_RADIUS}; }

// Copies the whole layout, because the shared one must stay as it was read.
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
