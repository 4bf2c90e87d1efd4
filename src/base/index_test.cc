/*
 * Checks shifted_back against a table of ordinary moves, clamping at both ends and the extreme
 * 64-bit counts.
 */
#include "base/index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace base {
namespace {

TEST(ShiftedBack, MovesTowardsZeroForPositiveCountsAndStaysWithinTheList) {
  constexpr std::int64_t MOST = std::numeric_limits<std::int64_t>::max();
  // Has no positive counterpart in 64 bits, so a signed negation would overflow.
  constexpr std::int64_t LEAST = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::size_t first;
    std::int64_t steps;
    std::size_t last;
    std::size_t expected;
  };
  // A start of 12 is first held to last 10, so one step gives 9.
  const Case cases[] = {
      {5, 2, 10, 3},      {5, -2, 10, 7}, {5, 9, 10, 0},   {5, -9, 10, 10}, {5, MOST, 10, 0},
      {5, LEAST, 10, 10}, {0, -1, 0, 0},  {12, 0, 10, 10}, {12, 1, 10, 9},  {3, 0, 10, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shifted_back(c.first, c.steps, c.last), c.expected)
        << c.first << " " << c.steps << " " << c.last;
}

}  // namespace
}  // namespace base
