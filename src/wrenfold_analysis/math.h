// The elementary functions of every analysis result, in one place: glibc's
// libm, called out of line so that one build gives the same figures
// wherever its results are compared, and so that a portable library can
// take its place here alone.
#pragma once

#include <span>

namespace wrenfold_analysis::math {

inline constexpr double PI = 3.141592653589793;
inline constexpr double TWO_PI = 6.283185307179586;

double sin(double x);
double cos(double x);
double tan(double x);
double pow(double x, double y);
double log(double x);
double log2(double x);
double log10(double x);
double sqrt(double x);
// Rounds half away from zero (2.5 to 3, -2.5 to -3).
double round(double x);

// Sorts ascending by IEEE total order: -NaN < -inf < ... < -0 < +0 < ... <
// +inf < NaN, so values that are not numbers cannot break the sort.
void sort_total(std::span<double> values);

}  // namespace wrenfold_analysis::math
