// The mouse controller's geometry and the on-screen keyboard's press, for
// the parts of the editor beside `Editing::mouse` that need them. Window
// thread only.
#pragma once

#include <array>
#include <optional>

#include "zl58_plugin/editor/editing.h"

namespace zl58_plugin::editor::mouse {

// The kept pointer in drawing pixels (the 3002-wide face at scale 1).
std::array<double, 2> in_drawing(const Editing& editing);
// A point in drawing pixels as a drawer point, when the drawer is out
// there.
std::optional<std::array<double, 2>> in_drawer(const Editing& editing, double x, double y);
// The strip's lower rows are hidden: the lower area is short, or tall with
// the on-screen keyboard shown.
bool sections_covered(const Editing& editing);
// A press on the on-screen keyboard at (x, lower y) in drawing pixels.
void keyboard_press(Editing& editing, double x, double y);

}  // namespace zl58_plugin::editor::mouse
