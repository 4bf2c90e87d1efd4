/*
 * Runs the fatal check in a child process to see its line and its abort, and holds the conversion
 * from double to index to a table of edge values.
 */
#include "base/check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/death_message.h"
#include "base/index.h"

namespace base {
namespace {

TEST(CheckDeathTest, PrintsMessageAndAborts) {
  EXPECT_DEATH(BASE_CHECK(1 + 1 == 3, "assertion failed: arithmetic"), death_message("assertion failed: arithmetic"));
}

TEST(Check, PassingConditionDoesNothing) { BASE_CHECK(true, "never printed"); }

TEST(SaturatingIndex, Table) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // NaN fails the x > 0 test and gives 0 like the negatives, while 10.0 with last 10 already takes
  // the saturating branch.
  struct Case {
    double x;
    std::size_t last;
    std::size_t want;
  } cases[] = {
      {std::nan(""), 10, 0}, {-1.0, 10, 0}, {-inf, 10, 0}, {0.0, 10, 0},    {0.999, 10, 0},
      {1.0, 10, 1},          {9.5, 10, 9},  {10.0, 10, 10}, {1e300, 10, 10}, {inf, 10, 10},
      {3.0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturating_index(c.x, c.last), c.want) << "x=" << c.x << " last=" << c.last;
  }
}

}  // namespace
}  // namespace base
