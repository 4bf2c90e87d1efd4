// How much of the screen the editor window may take: the usable width and
// height, in logical pixels, of the monitor the user works on. Each call
// asks the system afresh and keeps nothing.
#pragma once

#include <optional>

#include "platform/window/desktop.h"

namespace zl58_plugin::editor::screen {

struct Area {
  double width = 0.0;
  double height = 0.0;
  bool operator==(const Area&) const = default;
};

// The monitor under the pointer, else the first primary one, else the first
// one; with no monitors the whole screen.
platform::window::Monitor choose(const platform::window::Desktop& desktop);

// The chosen monitor cut to the work area (its own size when they do not
// overlap), divided by the scale (1 when none).
Area usable_in(const platform::window::Desktop& desktop, std::optional<double> scale);

// The usable area, from X11 on Linux (RandR monitors, the pointer and
// _NET_WORKAREA), the primary work area on Windows, the main screen's
// visible frame on macOS; none when it cannot be told. `scale` is passed
// only when the caller holds one greater than 0 and finite.
std::optional<Area> usable(std::optional<double> scale);

}  // namespace zl58_plugin::editor::screen
