// Lookups in measured device curves: constant tables of doubles on uniform
// grids, read at a fractional index that is clamped to the table and
// interpolated linearly between neighbours.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "base/index.h"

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
// Inline: the voice's per-sample loop reads its curves through it.
inline Position position(double x, double top, std::size_t last_row) {
  const double clamped = std::clamp(x, 0.0, top);  // NaN stays NaN
  const std::size_t row = base::saturating_index(clamped, last_row);
  // Rows of tables stay far below 2^63: the signed conversion is exact.
  return {row, clamped - static_cast<double>(static_cast<long long>(row))};
}

// `a` moved towards `b` by `t`: a + t·(b - a).
constexpr double lerp(double a, double b, double t) { return a + t * (b - a); }

// The table at fractional index `x`, clamped to 0..`top`, interpolated
// linearly between the two neighbouring entries. Needs at least two entries.
inline double linear(std::span<const double> table, double x, double top) {
  const Position p = position(x, top, table.size() - 2);
  return lerp(table[p.row], table[p.row + 1], p.fraction);
}

}  // namespace zl58::lookup
