// Lookups in measured device curves: constant tables of doubles on uniform
// grids, read at a fractional index that is clamped to the table and
// interpolated linearly between neighbours.
#pragma once

#include <cstddef>
#include <span>

namespace zl58::lookup {

// Where a fractional index falls: the lower row and the fraction towards the
// next one.
struct Position {
  std::size_t row = 0;
  double fraction = 0.0;
};

// `x` clamped to 0..`top`, split into its whole row and fraction. `row` never
// exceeds `last_row` (so row + 1 is a valid neighbour when `last_row` is the
// table's second-to-last row), whatever `top` is. A NaN `x` reads row 0 with a
// NaN fraction, so NaN inputs give NaN results rather than a stale value.
Position position(double x, double top, std::size_t last_row);

// `a` moved towards `b` by `t`: a + t·(b - a).
constexpr double lerp(double a, double b, double t) { return a + t * (b - a); }

// The table at fractional index `x`, clamped to 0..`top`, interpolated
// linearly between the two neighbouring entries. Needs at least two entries.
double linear(std::span<const double> table, double x, double top);

}  // namespace zl58::lookup
