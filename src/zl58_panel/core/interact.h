// The controls' hit geometry and the arithmetic that turns pointer gestures
// on them into normalised values. Everything here is pure, scans at most the
// 31 rows of the control table and allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "zl58_panel/core/area.h"
#include "zl58_panel/core/controls.h"

namespace zl58_panel::interact {

// The control's hit area around its centre, in scan units: a big knob a disc
// of radius 49, another knob `cap` x 29 / 18.5, the plain knob 29; a slide a
// rectangle of its size grown by 3 on every side.
arrangement::Area area(const controls::Control& control);

// What a point on the face is on: a control, or one printed position legend
// of a three-way slide.
struct Target {
  enum class Kind : std::uint8_t { CONTROL = 0, LEGEND = 1 };
  Kind kind = Kind::CONTROL;
  std::size_t index = 0;     // the control's row
  std::uint8_t legend = 0;   // 0, 1 or 2 for a legend, left to right

  static constexpr Target control(std::size_t index) { return {Kind::CONTROL, index, 0}; }
  static constexpr Target legend_of(std::size_t index, std::uint8_t position) {
    return {Kind::LEGEND, index, position};
  }
  bool operator==(const Target&) const = default;
};

// What the point (panel pixels at scale 1) is on among the laid-out controls
// (the layout's copy of the table, in table order). Where areas overlap the
// later row wins. Slides take their rectangle, three-way slides then their
// legends, knobs their grip's disc; edges count as inside.
std::optional<Target> hit_among(std::span<const controls::Control> controls, double x, double y);

// The wheel's hold around a centre detent: 0.01, 0.001 when fine.
double notch(bool fine);

// The along-position of a value: on a detent knob the dead zone of width
// 2 x hold around 0.5 is let in (0.5 stays 0.5, values above move up by
// hold, values below down); on any other control the value itself.
double along(const controls::Control& control, double value, double hold);

// The value an along-position stands for, clamped to 0..1: on a detent knob
// the dead zone holds 0.5; on any other control the position itself.
double value_along(const controls::Control& control, double along, double hold);

// The value after a vertical drag of dy panel pixels (down positive) from
// the anchor, where the knob stood at `start`: 240 pixels upward turn it
// through its whole range, 2400 when fine; leaving a centre detent takes 6
// pixels either way. None unless the control is a knob.
std::optional<double> drag(const controls::Control& control, bool fine, double start, double dy);

// The along-position after a wheel event of `steps` lines (signed): 0.02 a
// line (fine 0.002), kept within 0..1, or -hold..1 + hold on a detent knob.
// None unless the control is a knob.
std::optional<double> scroll_along(const controls::Control& control, bool fine, double along, double steps);

// The value after a click ending dx table units right of the slide's centre:
// a three-way slide takes the third clicked (0, 0.5 or 1), a slide toggles.
// None for knobs.
std::optional<double> click(const controls::Control& control, double value, double dx);

// The value of a three-way slide's legend (positions beyond 2 count as 2).
double legend_value(std::size_t position);

}  // namespace zl58_panel::interact
