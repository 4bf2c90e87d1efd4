// The lower strip's controller: what a press, a drag, a double press and
// the wheel do to the VOICES, STEREO and OUTPUT sections. Every change is a
// gesture through the editor's `Watched` setter. Window thread only.
#pragma once

#include <cstdint>

#include "platform/window/event.h"
#include "plugin_framework/core/param.h"
#include "zl58_panel/strip.h"
#include "zl58_plugin/editor/editing.h"

namespace zl58_plugin::editor::strip_control {

// How far a wheel event travels, in pixels: a lines delta 40 with the sign
// of its y (its size does not count), a pixels delta its y.
double scroll_travel(const platform::window::ScrollDelta& delta);

// A left press on the strip at (x, lower y) in drawing pixels.
void press(Editing& editing, double x, double y);
// The slider drag under way follows the pointer's x in drawing pixels.
void drag_to(Editing& editing, double x);
// The release: the slider drag ends with its gesture.
void release(Editing& editing);
// The wheel on a slider's track, amount box or readout; `travel` already
// turned by the scrolling direction, `fine` is Shift.
void scroll(Editing& editing, zl58_panel::strip::Slider slider, double travel, bool fine);
// A switch set in one gesture when it differs.
void set_switch(Editing& editing, const plugin_framework::BoolParam& param, bool on);
// Opens the typed readout of a slider that can be operated and asks for the
// keyboard focus.
void start_typing(Editing& editing, zl58_panel::strip::Slider slider);

}  // namespace zl58_plugin::editor::strip_control
