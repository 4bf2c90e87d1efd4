// The controls' hit geometry.
#pragma once

#include "zl58_panel/arrangement.h"
#include "zl58_panel/controls.h"

namespace zl58_panel::interact {

// The control's hit area around its centre, in scan units: a big knob a disc
// of radius 49, another knob `cap` x 29 / 18.5, the plain knob 29; a slide a
// rectangle of its size grown by 3 on every side.
arrangement::Area area(const controls::Control& control);

}  // namespace zl58_panel::interact
