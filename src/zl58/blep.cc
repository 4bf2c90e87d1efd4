/*
 * Computes the corrections for slope corners and keeps the corners they came from. blamp adds a
 * corner's four corrections to the window and remembers the corner; change_step rebuilds the
 * window from those remembered. Both must use the same polynomial: blamp has residual written out
 * for its four distances, so a change to one needs the same change in the other.
 */
#include "zl58/blep.h"

#include <algorithm>
#include <cmath>

namespace zl58::blep {
namespace {

double tent(double d) { return std::max(1.0 - std::abs(d), 0.0); }

double smooth(double d) {
  const double t = tent(d);
  return t * t * t / 6.0;
}

// Age in steps of the corner, measured from the start of step `from`.
double age(const Corner& c, std::uint64_t from) {
  // Each step is converted before subtracting, as an unsigned difference would wrap for a corner
  // later than `from`.
  return static_cast<double>(from) - static_cast<double>(c.step) - c.time;
}

}  // namespace

double residual(double d) {
  return (7.0 / 6.0) * smooth(d) - (smooth(d - 1.0) + smooth(d + 1.0)) / 12.0 - tent(d) / 12.0;
}

void Blep::blamp(std::uint64_t step, double amplitude, double time) {
  const double f = 1.0 - time;
  const double f3 = f * f * f;
  const double t3 = time * time * time;
  window[0] -= amplitude * f3 / 72.0;
  window[1] += amplitude * (7.0 * f3 / 36.0 - (f + t3 / 6.0) / 12.0);
  window[2] += amplitude * (7.0 * t3 / 36.0 - (time + f3 / 6.0) / 12.0);
  window[3] -= amplitude * t3 / 72.0;
  remember({step, time, amplitude});
}

void Blep::remember(const Corner& corner) {
  if (count == CAPACITY) {  // only when thinning could not make room
    std::copy(corners.begin() + 1, corners.end(), corners.begin());
    --count;
  }
  corners[count++] = corner;
  // Thinning right after the store fills means the shift above runs only when all 112 corners are
  // less than 3 steps old.
  if (count == CAPACITY) {
    retain_within(corner.step, 6);
    if (count >= 97) retain_within(corner.step, 3);
  }
}

void Blep::change_step(double ratio, std::uint64_t next_step, std::uint64_t new_next_step) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double new_age = age(corners[i], next_step) * ratio;
    // At age 3 even the first slot lies 2 steps past the corner, where the residual is zero.
    if (new_age >= 3.0) continue;
    corners[kept++] = {new_next_step, -new_age, corners[i].amplitude / ratio};
  }
  count = kept;
  window = {};
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < window.size(); ++k) {
      window[k] += corners[i].amplitude * residual(static_cast<double>(k) - 1.0 - corners[i].time);
    }
  }
}

void Blep::retain_within(std::uint64_t step, std::uint64_t steps) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // A corner from a later step than `step` (possible only across a change
    // of numbering) counts as new.
    if (corners[i].step + steps <= step) continue;
    corners[kept++] = corners[i];
  }
  count = kept;
}

std::optional<Corner> Blep::newest() const {
  if (count == 0) return std::nullopt;
  return corners[count - 1];
}

void Blep::settle(double x) {
  count = 0;
  window = {};
  delay = {x, x};
}

}  // namespace zl58::blep
