/*
 * Finds the control or legend under a point and turns drags, wheel lines and clicks into
 * normalised values. Knob gestures work on an along-position: along() opens a dead zone around 0.5
 * on a detent knob, the gesture moves through it, and value_along() folds it away again and
 * clamps. drag() does all of this in one call, while scroll_along() takes and returns the
 * along-position, so its caller converts before and after. The two conversions undo each other
 * only when given the same hold. No state is kept between calls.
 */
#include "zl58_panel/core/interact.h"

#include <algorithm>
#include <cmath>

#include "base/index.h"

namespace zl58_panel::interact {
namespace {

using controls::Kind;

constexpr double BIG_KNOB_RADIUS = 49.0;
constexpr double PLAIN_KNOB_RADIUS = 29.0;
constexpr double SLIDE_MARGIN = 3.0;
// Panel pixels of drag for the whole travel.
constexpr double DRAG_TRAVEL = 240.0;
// A detent knob's dead zone a side, for a drag (scaled when fine).
constexpr double DRAG_HOLD = 0.025;
// Along-travel of one wheel line, and of one when fine.
constexpr double WHEEL_LINE = 0.02;
constexpr double FINE_WHEEL_LINE = 0.002;
// How far around legend_y a printed legend takes the pointer, up and down.
constexpr double LEGEND_HALF_WIDTH = 10.5;

// hit_among tests the same half extents itself, so a change of the margin rule has to be made in
// both places.
arrangement::Area slide_area(Point centre, Size size) {
  const double hw = size.width / 2.0 + SLIDE_MARGIN;
  const double hh = size.height / 2.0 + SLIDE_MARGIN;
  return arrangement::Area::Rectangle{centre.x - hw, centre.y - hh, centre.x + hw, centre.y + hh};
}

// The grip's radius of a knob (none for slides).
std::optional<double> grip_radius(const controls::Control& control) {
  // The grip grows in proportion to the cap: 18.5 gives 29, the plain knob's radius, and 13 would
  // give about 20.4.
  if (const auto* knob = control.kind.get<Kind::Knob>()) return knob->big ? BIG_KNOB_RADIUS : knob->cap * 29.0 / 18.5;
  if (control.kind.get<Kind::PlainKnob>()) return PLAIN_KNOB_RADIUS;
  return std::nullopt;
}

// A slide's size (none for knobs).
std::optional<Size> slide_size(const controls::Control& control) {
  if (const auto* slide = control.kind.get<Kind::Slide>()) return slide->size;
  if (const auto* slide = control.kind.get<Kind::ThreeWaySlide>()) return slide->size;
  return std::nullopt;
}

bool detent(const controls::Control& control) {
  const auto* knob = control.kind.get<Kind::Knob>();
  return knob != nullptr && knob->detent;
}

// The legend (0..2) of a three-way slide under the point p (scan units).
std::optional<std::uint8_t> legend_at(const controls::Control& control, const Kind::ThreeWaySlide& slide, Point p) {
  // The bottom row's slides print their legends above them in one line; the
  // others print the first legend over two lines.
  const bool one_line = control.param == "quality" || control.param == "note_priority";
  // Each legend has its own band around legend_y. With legend_y at 329 and legends not in one
  // line, legend 0 takes 322 to 348 and the other two 322 to 336.
  for (std::uint8_t k = 0; k < 3; ++k) {
    const double above = one_line ? 3.0 : 7.0;
    const double below = one_line ? 1.5 : k == 0 ? 19.0 : 7.0;
    if (std::fabs(p.x - slide.legends[k]) <= LEGEND_HALF_WIDTH && p.y >= slide.legend_y - above &&
        p.y <= slide.legend_y + below) {
      return k;
    }
  }
  return std::nullopt;
}

}  // namespace

arrangement::Area area(const controls::Control& control) {
  const Point c = control.centre;
  if (const auto radius = grip_radius(control)) return arrangement::Area::Disc{c.x, c.y, *radius};
  // A kind without a grip radius must have a slide size, as there is no fallback; a new kind needs
  // an answer from one of the two helpers.
  return slide_area(c, *slide_size(control));
}

std::optional<Target> hit_among(std::span<const controls::Control> list, double x, double y) {
  const Point p{x / PIXELS_PER_UNIT + SCAN_SHIFT.x, y / PIXELS_PER_UNIT + SCAN_SHIFT.y};
  // Runs from the last row to the first, so the first hit is the later row. The index is tested
  // before it is lowered, which lets the unsigned counter reach row 0 and an empty list make no
  // pass.
  for (std::size_t i = list.size(); i-- > 0;) {
    const controls::Control& control = list[i];
    const double dx = p.x - control.centre.x, dy = p.y - control.centre.y;
    if (const auto size = slide_size(control)) {
      if (std::fabs(dx) <= size->width / 2 + SLIDE_MARGIN && std::fabs(dy) <= size->height / 2 + SLIDE_MARGIN) {
        return Target::control(i);
      }
      // Legends are tried in the same pass as the bodies, so a later row's legend wins over an
      // earlier row's knob or slide.
      if (const auto* slide = control.kind.get<Kind::ThreeWaySlide>()) {
        if (const auto k = legend_at(control, *slide, p)) return Target::legend_of(i, *k);
      }
    } else if (std::hypot(dx, dy) <= *grip_radius(control)) {
      return Target::control(i);
    }
  }
  return std::nullopt;
}

double notch(bool fine) { return fine ? 0.001 : 0.01; }

double along(const controls::Control& control, double value, double hold) {
  if (!detent(control)) return value;
  if (value > 0.5) return value + hold;
  if (value < 0.5) return value - hold;
  return value;
}

double value_along(const controls::Control& control, double a, double hold) {
  const double h = detent(control) ? hold : 0.0;
  // 0.5 is the answer for the whole dead zone, its edges included. With a hold of 0.025, 0.51
  // gives 0.5 and 0.625 gives 0.6.
  double v = 0.5;
  if (a > 0.5 + h) {
    v = a - h;
  } else if (a < 0.5 - h) {
    v = a + h;
  }
  return std::clamp(v, 0.0, 1.0);
}

std::optional<double> drag(const controls::Control& control, bool fine, double start, double dy) {
  if (!control.kind.knob()) return std::nullopt;
  const double f = fine ? 0.1 : 1.0;
  // The hold shrinks with the travel, so leaving the detent takes the same distance either way:
  // 0.025 x 240 and 0.0025 x 2400 are both 6 pixels.
  const double hold = detent(control) ? DRAG_HOLD * f : 0.0;
  // dy is the whole distance from the anchor, not a step since the last event. The divisor is
  // negative because y grows downward and an upward drag raises the value.
  const double moved = along(control, start, hold) + dy / -DRAG_TRAVEL * f;
  return value_along(control, moved, hold);
}

std::optional<double> scroll_along(const controls::Control& control, bool fine, double a, double steps) {
  if (!control.kind.knob()) return std::nullopt;
  const double hold = notch(fine);
  // The bounds are widened by the hold because value_along takes it off again: 1.01 stands for the
  // value 1, and a bound of 1 would stop the knob at 0.99.
  const double low = detent(control) ? -hold : 0.0, high = detent(control) ? 1.0 + hold : 1.0;
  return std::clamp(a + steps * (fine ? FINE_WHEEL_LINE : WHEEL_LINE), low, high);
}

std::optional<double> click(const controls::Control& control, double value, double dx) {
  if (const auto* slide = control.kind.get<Kind::ThreeWaySlide>()) {
    const double w = slide->size.width;
    // Moves the origin to the slide's left edge and counts whole thirds. At a width of 60, dx of
    // -25, 0 and 25 give positions 0, 1 and 2, so values 0, 0.5 and 1.
    return static_cast<double>(base::saturating_index(std::floor((dx + w / 2) / (w / 3)), 2)) * 0.5;
  }
  // A value of exactly 0.5 counts as on and goes to 0.
  if (control.kind.get<Kind::Slide>()) return value < 0.5 ? 1.0 : 0.0;
  return std::nullopt;
}

double legend_value(std::size_t position) { return static_cast<double>(std::min<std::size_t>(position, 2)) * 0.5; }

}  // namespace zl58_panel::interact
