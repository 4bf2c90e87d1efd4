/*
 * Turns a control into the area that reacts to the pointer, a disc for knobs and a slightly
 * enlarged rectangle for slides, chosen by the control's kind.
 */
#include "zl58_panel/interact.h"

namespace zl58_panel::interact {
namespace {

using controls::Kind;

constexpr double BIG_KNOB_RADIUS = 49.0;
constexpr double PLAIN_KNOB_RADIUS = 29.0;
constexpr double SLIDE_MARGIN = 3.0;

arrangement::Area slide_area(Point centre, Size size) {
  const double hw = size.width / 2.0 + SLIDE_MARGIN;
  const double hh = size.height / 2.0 + SLIDE_MARGIN;
  return arrangement::Area::Rectangle{centre.x - hw, centre.y - hh, centre.x + hw, centre.y + hh};
}

}  // namespace

arrangement::Area area(const controls::Control& control) {
  const Point c = control.centre;
  if (const auto* knob = control.kind.get<Kind::Knob>()) {
    // The radius grows with the cap: a cap of 18.5 gives 29, the plain knob's radius.
    const double radius = knob->big ? BIG_KNOB_RADIUS : knob->cap * 29.0 / 18.5;
    return arrangement::Area::Disc{c.x, c.y, radius};
  }
  if (control.kind.get<Kind::PlainKnob>()) return arrangement::Area::Disc{c.x, c.y, PLAIN_KNOB_RADIUS};
  if (const auto* slide = control.kind.get<Kind::Slide>()) return slide_area(c, slide->size);
  // Reached by elimination, so a new kind needs its own branch above this line.
  return slide_area(c, control.kind.get<Kind::ThreeWaySlide>()->size);
}

}  // namespace zl58_panel::interact
