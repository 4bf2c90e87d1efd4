// The special values the light voice's tests feed it.
#pragma once

#include <limits>
#include <numbers>

namespace zl58::light::testing {

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double INF = std::numeric_limits<double>::infinity();
inline constexpr double PI = std::numbers::pi;

}  // namespace zl58::light::testing
