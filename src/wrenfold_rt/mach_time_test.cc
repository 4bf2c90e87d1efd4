/*
 * Checks the conversions against a table of durations and timebases, each row run through both the
 * 64-bit and the 32-bit form, and then the deadline built on them. The rows cover rounding down,
 * zero and negative input, and both saturation limits.
 */
#include "wrenfold_rt/mach_time.h"

#include <gtest/gtest.h>

namespace wrenfold_rt::mach_time {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(MachTicks, ConvertsExactlyAndSaturates) {
  const struct {
    nanoseconds duration;
    std::uint32_t numer, denom;
    std::uint64_t ticks;
    std::uint32_t ticks32;
  } cases[] = {
      {milliseconds(1), 1, 1, 1'000'000, 1'000'000},
      // Apple silicon's 24 MHz timebase: 125/3.
      {milliseconds(1), 125, 3, 24'000, 24'000},
      {nanoseconds(41), 125, 3, 0, 0},
      {nanoseconds(42), 125, 3, 1, 1},
      {nanoseconds(0), 125, 3, 0, 0},
      {nanoseconds(-5), 1, 1, 0, 0},
      // A whole day passes the 32-bit range of a thread policy.
      {hours(24), 1, 1, 86'400'000'000'000, 4294967295u},
      {hours(24), 125, 3, 2'073'600'000'000, 4294967295u},
      // The product needs more than 64 bits on the way.
      {nanoseconds(INT64_MAX), 3, 2, 6148914691236517204, 4294967295u},
      {nanoseconds(INT64_MAX), 1, 4, UINT64_MAX, 4294967295u},
  };
  // For a day at 125/3, 86,400,000,000,000 × 3 / 125 is 2,073,600,000,000, which fits 64 bits but
  // clamps in the 32-bit form.
  for (const auto& c : cases) {
    EXPECT_EQ(ticks(c.duration, c.numer, c.denom), c.ticks) << c.duration.count() << " " << c.numer << "/" << c.denom;
    EXPECT_EQ(ticks32(c.duration, c.numer, c.denom), c.ticks32) << c.duration.count();
  }
}

TEST(MachDeadline, IsTheStartPlusTheDurationSaturated) {
  EXPECT_EQ(deadline(5'000, nanoseconds(0), 125, 3), 5'000u) << "an interval of 0 ends where it starts";
  // One millisecond is 24,000 ticks here, added to the start of 5,000.
  EXPECT_EQ(deadline(5'000, milliseconds(1), 125, 3), 29'000u);
  // Only 10 ticks remain before the maximum, far fewer than the 1,000,000 requested.
  EXPECT_EQ(deadline(UINT64_MAX - 10, milliseconds(1), 1, 1), UINT64_MAX);
}

}  // namespace
}  // namespace wrenfold_rt::mach_time
