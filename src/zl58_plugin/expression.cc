/*
 * Replaces NaN and infinity with 0 before clamping, so a bend of 200 becomes 96 but an infinite
 * one becomes 0.
 */
#include "zl58_plugin/expression.h"

#include <algorithm>
#include <cmath>

namespace zl58_plugin::expression {

float bounded(float value, float lo, float hi) { return std::isfinite(value) ? std::clamp(value, lo, hi) : 0.0f; }

Expression Expression::bounded(float pressure, float timbre, float bend) {
  // The qualifier is needed because the member function hides the free one of the same name.
  return {expression::bounded(pressure, 0.0f, 1.0f), expression::bounded(timbre, -1.0f, 1.0f),
          expression::bounded(bend, -96.0f, 96.0f)};
}

}  // namespace zl58_plugin::expression
