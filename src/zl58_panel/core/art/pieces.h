// Small pieces that the face art and the controls' art share.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "zl58_panel/core/controls.h"
#include "zl58_panel/core/geometry.h"

namespace zl58_panel::art {

inline constexpr std::string_view BLACK = "#000000";

// A slide's number of positions and size.
struct SlideShape {
  int positions;
  Size size;
};

// A slide's shape; none for a knob or the switch.
inline std::optional<SlideShape> slide_of(const controls::Control& c) {
  if (const auto* s = c.kind.get<controls::Kind::Slide>()) return SlideShape{2, s->size};
  if (const auto* s = c.kind.get<controls::Kind::ThreeWaySlide>()) return SlideShape{3, s->size};
  return std::nullopt;
}

// The switch: a knob of fixed size (the filter's NOTCH).
inline bool is_switch(const controls::Control& c) { return c.kind.get<controls::Kind::PlainKnob>() != nullptr; }

inline bool is_big(const controls::Control& c) {
  const auto* knob = c.kind.get<controls::Kind::Knob>();
  return knob && knob->big;
}

// A value clamped to 0..1; one that is not a number counts as 0.
inline double unit_value(double value) { return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0); }

// A body written in units, scaled to drawing pixels; the 3.8 is written as
// it stands.
inline std::string in_pixels(std::string_view body) {
  return fmt::format("<g transform='scale({})'>{}</g>", PIXELS_PER_UNIT, body);
}

}  // namespace zl58_panel::art
