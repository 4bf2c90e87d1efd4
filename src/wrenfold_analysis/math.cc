/*
 * Forwards elementary functions to the standard library and sorts doubles by integer keys, which
 * gives NaNs and signed zeros a fixed place too.
 */
#include "wrenfold_analysis/math.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace wrenfold_analysis::math {

double sin(double x) { return std::sin(x); }
double cos(double x) { return std::cos(x); }
double tan(double x) { return std::tan(x); }
double pow(double x, double y) { return std::pow(x, y); }
double log(double x) { return std::log(x); }
double log2(double x) { return std::log2(x); }
double log10(double x) { return std::log10(x); }
double sqrt(double x) { return std::sqrt(x); }
double round(double x) { return std::round(x); }

namespace {

// The bits of `x` as a signed integer that orders like IEEE totalOrder.
std::int64_t total_key(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x);
  // Negative doubles order backwards as integers, so every bit but the sign is flipped: -0.0
  // becomes -1, just below 0.0 at 0.
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

}  // namespace

void sort_total(std::span<double> values) {
  std::sort(values.begin(), values.end(), [](double a, double b) { return total_key(a) < total_key(b); });
}

}  // namespace wrenfold_analysis::math
