/*
 * Checks the index split against hand-worked rows and fractions, then the interpolation built on
 * it, with inputs inside the table, past both ends and NaN.
 */
#include "zl58/lookup.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace zl58::lookup {
namespace {

TEST(Position, ClampsSplitsAndNeverPassesTheLastRow) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x, top;
    std::size_t last_row, row;
    double fraction;
  } cases[] = {
      {2.25, 9.0, 8, 2, 0.25}, {-3.0, 9.0, 8, 0, 0.0},      {-inf, 9.0, 8, 0, 0.0},
      {9.5, 8.999, 8, 8, 0.999}, {inf, 8.999, 8, 8, 0.999}, {8.999, 8.999, 8, 8, 0.999},
      // A top beyond the table still keeps row + 1 inside it.
      {12.0, 20.0, 8, 8, 4.0},
  };
  for (const auto& c : cases) {
    const Position p = position(c.x, c.top, c.last_row);
    EXPECT_EQ(p.row, c.row) << c.x;
    EXPECT_NEAR(p.fraction, c.fraction, 1e-12) << c.x;
  }
  const Position nan = position(std::nan(""), 9.0, 8);
  EXPECT_EQ(nan.row, 0u);
  // NaN compares unequal even to itself, so only isnan can confirm it.
  EXPECT_TRUE(std::isnan(nan.fraction));
}

TEST(Linear, ReadsNodesExactlyAndInterpolatesBetweenThem) {
  const std::array<double, 4> table = {1.0, 3.0, -1.0, 0.1};
  // The top lies just under the last index, 3, so x = 7 reads row 2 with fraction 0.999999999. The
  // result falls about 1.1e-9 short of the last entry, hence the tolerance there.
  const double top = 2.999999999;
  EXPECT_EQ(linear(table, 1.0, top), 3.0);
  EXPECT_EQ(linear(table, 1.5, top), 1.0);
  EXPECT_EQ(linear(table, 0.25, top), 1.5);
  EXPECT_EQ(linear(table, -4.0, top), 1.0);
  EXPECT_NEAR(linear(table, 7.0, top), 0.1, 1e-8);
  EXPECT_TRUE(std::isnan(linear(table, std::nan(""), top)));
}

}  // namespace
}  // namespace zl58::lookup
