#include "zl58_plugin/editor/opening.h"

#include <algorithm>
#include <cmath>

namespace zl58_plugin::opening {

namespace {

constexpr double TINY = 1e-12;
constexpr double RANGE_DB = 42.0;

// Halves away from zero, to `steps` a unit.
double nearest(double x, double steps) { return std::round(x * steps) / steps; }

}  // namespace

double level_of(float peak) {
  if (!(peak > 0.0f)) return 0.0;  // also a NaN
  const double db = 20.0 * std::log10(static_cast<double>(peak));
  return std::clamp((db + RANGE_DB) / RANGE_DB, 0.0, 1.0);
}

Motion Motion::at(std::uint8_t quality, double level) {
  Motion m;
  if (quality < m.lamps.size()) m.lamps[quality] = 1.0;
  m.level = level;
  m.quiet = level < QUIET_LEVEL ? 1.0 : 0.0;
  m.sounding = level > 0.0;
  return m;
}

void Motion::step(std::uint8_t quality, double dt, double target) {
  // A step that is not a number does not advance.
  dt = dt > 0.0 ? std::min(dt, MAX_STEP) : 0.0;

  // The first other lamp that is still lit fades; only then does the
  // chosen one rise, with the time the fade left over.
  double left = dt;
  for (std::size_t i = 0; i < lamps.size(); ++i) {
    double& lamp = lamps[i];
    if (i == quality || !(lamp > 0.0)) continue;
    const double used = std::fmin(dt, FADE * lamp);
    lamp = std::max(lamp - used / FADE, 0.0);
    if (lamp < TINY) lamp = 0.0;
    left = dt - used;
    break;
  }
  if (quality < lamps.size()) {
    bool others_dark = true;
    for (std::size_t i = 0; i < lamps.size(); ++i) others_dark = others_dark && (i == quality || lamps[i] == 0.0);
    if (others_dark) {
      double& lamp = lamps[quality];
      lamp = std::min(lamp + left / RISE, 1.0);
      if (lamp < TINY) lamp = 0.0;
      if (lamp > 1.0 - TINY) lamp = 1.0;
    }
  }

  // The level follows quickly upward and slowly downward.
  const double tau = target > level ? 0.05 : 0.3;
  level += (target - level) * (1.0 - std::exp(-dt / tau));
  if (std::abs(level - target) <= 0.001) level = target;

  sounding = target > 0.0;
  quiet = target < QUIET_LEVEL ? std::min(quiet + dt, 1.0) : 0.0;
  if (quiet > 1.0 - TINY) quiet = 1.0;
  if (lamps[0] > 0.0 && quiet < 1.0) flicker_time += dt;
  if (target > 0.0 && lamps[2] > 0.0) flash_time += dt;
}

zl58_panel::ultra::Opening Motion::opening() const {
  zl58_panel::ultra::Opening o;
  o.lo = lamps[0];
  o.hi = lamps[1];
  o.ultra = lamps[2];
  o.hidden = false;
  o.level = nearest(level, 100.0);
  o.flicker = quiet >= 1.0 ? 0.0
                           : nearest((0.6 + 0.4 * level) * (0.86 + 0.09 * std::sin(31.0 * flicker_time) +
                                                            0.05 * std::sin(73.0 * flicker_time)),
                                     100.0);
  o.clock = nearest(flash_time, 30.0);
  o.sounding = sounding;
  return o;
}

}  // namespace zl58_plugin::opening
