/*
 * Works out how much room an editor window has, as a width and height in logical pixels. On Linux
 * the desktop is queried, one monitor is chosen, its rectangle is cut to the work area and the
 * result is divided by the scale. Windows and macOS ask the system for one ready-made rectangle
 * and do not go through the monitor choice. Nothing is kept between calls.
 */
#include "zl58_plugin/editor/screen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <CoreGraphics/CGGeometry.h>
#include <objc/message.h>
#include <objc/runtime.h>
#endif

namespace zl58_plugin::editor::screen {

using platform::window::Desktop;
using platform::window::Monitor;

namespace {

// A missing, zero, negative, infinite or NaN scale becomes 1, so the division never yields a
// negative or non-finite size from it.
double divisor(std::optional<double> scale) {
  return scale && std::isfinite(*scale) && *scale > 0.0 ? *scale : 1.0;
}

}  // namespace

Monitor choose(const Desktop& desktop) {
  if (desktop.pointer) {
    const std::int64_t px = desktop.pointer->x, py = desktop.pointer->y;
    // Right and bottom edges are exclusive: with monitors meeting at x = 1920, that column belongs
    // to the right one. The sums are made in 64 bits so they cannot wrap. Where monitors overlap,
    // the first listed wins.
    for (const Monitor& m : desktop.monitors)
      if (m.x <= px && px < std::int64_t{m.x} + m.width && m.y <= py && py < std::int64_t{m.y} + m.height) return m;
  }
  for (const Monitor& m : desktop.monitors)
    if (m.primary) return m;
  if (!desktop.monitors.empty()) return desktop.monitors.front();
  return Monitor{0, 0, desktop.screen_width, desktop.screen_height, false};
}

Area usable_in(const Desktop& desktop, std::optional<double> scale) {
  const Monitor m = choose(desktop);
  double width = m.width, height = m.height;
  if (const auto& w = desktop.work_area) {
    // Intersects the two rectangles. A monitor at 1920,0 of 1280x1024 and a work area at 0,30 of
    // 3200x1650 leave x 1920 to 3200 and y 30 to 1024, so 1280x994.
    const std::int64_t left = std::max<std::int64_t>(w->x, m.x), top = std::max<std::int64_t>(w->y, m.y);
    const std::int64_t right = std::min<std::int64_t>(w->x + w->width, std::int64_t{m.x} + m.width);
    const std::int64_t bottom = std::min<std::int64_t>(w->y + w->height, std::int64_t{m.y} + m.height);
    if (right - left > 0 && bottom - top > 0) {
      width = static_cast<double>(right - left);
      height = static_cast<double>(bottom - top);
    }
  }
  const double s = divisor(scale);
  return Area{width / s, height / s};
}

#if defined(_WIN32)

std::optional<Area> usable(std::optional<double> scale) {
  RECT r;
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0)) return std::nullopt;
  const double s = divisor(scale);
  return Area{static_cast<double>(r.right - r.left) / s, static_cast<double>(r.bottom - r.top) / s};
}

#elif defined(__APPLE__)

// The visible frame is in points already: the scale changes nothing.
std::optional<Area> usable(std::optional<double>) {
  // objc_msgSend has to be called through a pointer of the method's real signature, hence a cast
  // for each return type.
  const auto send = reinterpret_cast<id (*)(id, SEL)>(objc_msgSend);
  id main = send(reinterpret_cast<id>(objc_getClass("NSScreen")), sel_registerName("mainScreen"));
  if (main == nullptr) return std::nullopt;
#if defined(__x86_64__)
  CGRect frame;
  // On x86-64 a CGRect is too large for registers and comes back through a pointer, which needs
  // the stret entry point; arm64 has none.
  reinterpret_cast<void (*)(CGRect*, id, SEL)>(objc_msgSend_stret)(&frame, main, sel_registerName("visibleFrame"));
#else
  const CGRect frame = reinterpret_cast<CGRect (*)(id, SEL)>(objc_msgSend)(main, sel_registerName("visibleFrame"));
#endif
  return Area{frame.size.width, frame.size.height};
}

#else

std::optional<Area> usable(std::optional<double> scale) {
  const auto desktop = platform::window::query_desktop();
  if (!desktop) return std::nullopt;
  return usable_in(*desktop, scale);
}

#endif

}  // namespace zl58_plugin::editor::screen
