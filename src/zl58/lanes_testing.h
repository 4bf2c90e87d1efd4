// Tests run every lane width the processor has (lanes::widths()), each
// forced in turn.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "zl58/lanes.h"

namespace zl58::lanes::testing {

// Forces a width for its lifetime, then returns to the processor's choice.
class Forced {
 public:
  explicit Forced(std::size_t width) { EXPECT_TRUE(force_width(width)) << width; }
  ~Forced() { force_width(0); }
  Forced(const Forced&) = delete;
  Forced& operator=(const Forced&) = delete;
};

}  // namespace zl58::lanes::testing
