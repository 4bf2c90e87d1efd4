// What the oscillator's tests share: its made core and the amplitude they
// run it at.
#pragma once

#include "zl58/vco.h"

namespace zl58::vco::testing {

inline constexpr double AMPLITUDE = 9.336;

inline const Core& core() {
  static const Core c = Core::make();
  return c;
}

}  // namespace zl58::vco::testing
