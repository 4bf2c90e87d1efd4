// The QUALITY window's animation on the editor side: three lamps (LO, HI,
// ULTRA) that hand over slowly when the quality changes, the output level
// smoothed, and the clocks of the LO lamp's flicker and the ULTRA lamp's
// flashes. The editor steps it once a drawn frame and hands its values to
// the face renderer. Window thread only.
#pragma once

#include <array>
#include <cstdint>

#include "zl58_panel/ultra.h"

namespace zl58_plugin::opening {

// The output level for a peak sample magnitude: 0 to 1 over 42 dB.
double level_of(float peak);

struct Motion {
  // Longest step; a frame that took longer advances by this.
  static constexpr double MAX_STEP = 0.05;
  // Seconds a lamp takes to go dark from full, and to light from dark.
  static constexpr double FADE = 1.25;
  static constexpr double RISE = 1.75;
  // Below this target level the window counts as quiet.
  static constexpr double QUIET_LEVEL = 0.05;

  std::array<double, 3> lamps{};  // LO, HI, ULTRA: 0 to 1
  double level = 0.0;             // the output level, smoothed
  double quiet = 0.0;             // seconds (at most 1) the target stayed quiet
  double flicker_time = 0.0;      // seconds the LO lamp flickered
  double flash_time = 0.0;        // seconds the ULTRA lamp flashed
  bool sounding = false;          // the last target was above 0

  // Settled at `quality` (0 LO, 1 HI, 2 ULTRA) with the output at `level`.
  static Motion at(std::uint8_t quality, double level);
  // Advances by `dt` seconds toward `quality`, the output at `target`.
  void step(std::uint8_t quality, double dt, double target);
  // The face scene's record of the animation.
  zl58_panel::ultra::Opening opening() const;

  bool operator==(const Motion&) const = default;
};

}  // namespace zl58_plugin::opening
