/*
 * Splits a clamped fractional index into a row and a remainder, then blends the two entries around
 * it; capping the row at size - 2 keeps the upper neighbour inside the table.
 */
#include "zl58/lookup.h"

#include <algorithm>

#include "base/index.h"

namespace zl58::lookup {

Position position(double x, double top, std::size_t last_row) {
  const double clamped = std::clamp(x, 0.0, top);  // NaN stays NaN
  const std::size_t row = base::saturating_index(clamped, last_row);
  return {row, clamped - static_cast<double>(row)};
}

double linear(std::span<const double> table, double x, double top) {
  const Position p = position(x, top, table.size() - 2);
  return lerp(table[p.row], table[p.row + 1], p.fraction);
}

}  // namespace zl58::lookup
