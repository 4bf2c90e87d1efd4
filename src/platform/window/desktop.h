// What the X server tells about the desktop around a window: the screen's
// size, its monitors (RandR 1.5), where the pointer is and the work area
// that the window manager publishes (_NET_WORKAREA).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace platform::window {

struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// Each value below 2^31.
struct WorkArea {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const WorkArea&) const = default;
};

struct Desktop {
  std::uint32_t screen_width = 0;
  std::uint32_t screen_height = 0;
  std::vector<Monitor> monitors;      // empty when the server tells none
  std::optional<ScreenPoint> pointer;
  std::optional<WorkArea> work_area;
  bool operator==(const Desktop&) const = default;
};

// Asks the default display, on a connection of its own that is closed
// before returning. None without a display or a default screen; a part the
// server does not answer stays empty.
std::optional<Desktop> query_desktop();

}  // namespace platform::window
