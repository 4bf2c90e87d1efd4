// The controls' art: one layer a control at its value, in the drawn look (a
// vector knob, switch or slide actuator) or the worn look (a photographed
// knob turned, or actuator moved, with the knob's light over it); the GATE
// lamp; the tip naming a control; and the box a control's art occupies.
//
// A control's art is written in units around its centre inside a scale-3.8
// group, so the layer's text is in drawing pixels relative to its anchor, the
// control's centre as a drawing pixel. Values are clamped to 0..1 first (a
// value that is not a number counts as 0). Pure text building: nothing keeps
// state or fails.
#pragma once

#include <string_view>

#include "zl58_panel/core/art.h"
#include "zl58_panel/core/controls.h"
#include "zl58_panel/core/fonts.h"
#include "zl58_panel/core/geometry.h"
#include "zl58_panel/core/svg.h"

namespace zl58_panel::art {

// The drawn look's layer of one control at its value.
Layer control(const controls::Control& control, double value);
// The worn look's layer of one control at its value.
Layer control_worn(const controls::Control& control, double value);

// The GATE lamp at its centre (scan units), lit by `value` (0 to 1).
Layer gate_at(Point centre, double value);

// A tip naming a control and its value, anchored at `at` (drawing pixels)
// with its box just above, its text size `size` (drawing pixels), measured
// with `typefaces`; moved across so that it stays on the face.
Layer tip(const fonts::Fonts& typefaces, std::string_view text, Point at, double size);

// A control's art box in units relative to its centre (left and top
// negative), with room below and right for its drop shadow.
Box extent(const controls::Control& control);
// The same in drawing pixels.
Box bounds(const controls::Control& control);

// Appends a drawn knob (units, about its centre) turned to `angle` degrees
// clockwise from straight up: shadow, a big knob's skirt and index, knurled
// ring, top with its index, and the fixed gloss.
void knob_body(svg::Svg& out, bool big, double cap, double angle);
// Appends a knurled ring of `ridges` ridges at `radius`, turned by `angle`
// degrees; its coordinates are written with exactly two decimals.
void knurl(svg::Svg& out, int ridges, double radius, double angle);
// Appends a drawn slide actuator standing in cell `position` of `positions`
// equal cells across a slide of `size` (units, about the slide's centre).
void actuator(svg::Svg& out, int positions, int position, Size size);

}  // namespace zl58_panel::art
