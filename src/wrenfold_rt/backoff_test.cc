#include "wrenfold_rt/backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace wrenfold_rt {
namespace {

using namespace std::chrono_literals;

// Time that moves only when the test says, counting its reads.
struct FakeClock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<FakeClock, duration>;
  static inline time_point time{100s};
  static inline int reads = 0;
  static time_point now() {
    ++reads;
    return time;
  }
};

using Step = BasicBackoff<FakeClock>::Step;

TEST(Backoff, SpinsThenYieldsThenSleepsOnEverySixtyFourthStep) {
  BasicBackoff<FakeClock> backoff;
  FakeClock::reads = 0;
  const auto start = FakeClock::time;
  // By the time since the first slow step (the 64th): what every 64th step
  // does.
  const struct {
    std::chrono::nanoseconds since;
    Step slow;
  } cases[] = {
      {0ns, Step::SPIN},          {19'999ns, Step::SPIN},      {20'000ns, Step::YIELD},
      {199'999ns, Step::YIELD},   {200'000ns, Step::SLEEP},    {1ms, Step::SLEEP},
      {1s, Step::SLEEP},
  };
  int round = 0;
  for (const auto& c : cases) {
    FakeClock::time = start + c.since;
    for (int i = 1; i < 64; ++i) ASSERT_EQ(backoff.snooze(), Step::SPIN) << "round " << round << " step " << i;
    EXPECT_EQ(FakeClock::reads, round) << "fast steps never read the clock";
    EXPECT_EQ(backoff.snooze(), c.slow) << c.since.count() << " ns";
    ++round;
  }
  EXPECT_EQ(FakeClock::reads, round);
}

TEST(Backoff, ClockStartsAtTheFirstSlowStepNotAtConstruction) {
  BasicBackoff<FakeClock> backoff;
  FakeClock::time += 10s;  // a Backoff made long before its wait
  for (int i = 0; i < 64; ++i) backoff.snooze();
  FakeClock::time += 19us;
  for (int i = 1; i < 64; ++i) backoff.snooze();
  EXPECT_EQ(backoff.snooze(), Step::SPIN);
}

}  // namespace
}  // namespace wrenfold_rt
