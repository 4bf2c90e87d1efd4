// For tests of device-curve tables: shape checks over equally spaced samples.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace zl58::curve_checks {

// The rows j where the curve falls (strictly: where it does not rise) from
// row j to row j + 1.
inline std::vector<std::size_t> not_rising(std::span<const double> f, bool strictly) {
  std::vector<std::size_t> rows;
  for (std::size_t j = 0; j + 1 < f.size(); ++j) {
    if (strictly ? !(f[j + 1] > f[j]) : !(f[j + 1] >= f[j])) rows.push_back(j);
  }
  return rows;
}

// The rows where the curvature (second difference) spikes: more than ten
// times its neighbours' larger one, beyond rounding noise. A smooth curve
// sampled finely changes its curvature gradually; a kink between samples (a
// jump in the slope) shows as one such spike.
inline std::vector<std::size_t> kinks(std::span<const double> f) {
  std::vector<std::size_t> rows;
  if (f.size() < 5) return rows;
  double largest = 0.0;
  for (double x : f) largest = std::fmax(largest, std::fabs(x));
  const double noise = 64.0 * 2.220446049250313e-16 * largest;
  std::vector<double> d2(f.size(), 0.0);
  for (std::size_t j = 1; j + 1 < f.size(); ++j) d2[j] = f[j + 1] - 2.0 * f[j] + f[j - 1];
  for (std::size_t j = 2; j + 2 < f.size(); ++j) {
    if (std::fabs(d2[j]) > 10.0 * std::fmax(std::fabs(d2[j - 1]), std::fabs(d2[j + 1])) + noise)
      rows.push_back(j);
  }
  return rows;
}

// One column of a table of rows, as a vector.
template <typename Table>
std::vector<double> column(const Table& table, std::size_t c) {
  std::vector<double> out;
  for (const auto& row : table) out.push_back(row[c]);
  return out;
}

}  // namespace zl58::curve_checks
