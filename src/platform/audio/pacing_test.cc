#include "platform/audio/pacing.h"

#include <gtest/gtest.h>

namespace platform::audio {
namespace {

using std::chrono::milliseconds;
using Clock = Pacer::Clock;

// 1000 frames a second, a buffer of 100: the device may be 100 frames ahead
// of real time (with the margin) and no further.
TEST(Pacer, HoldsBackOnlyWhatRunsAheadOfTheRateAndTheBuffer) {
  const Clock::time_point t0{};
  Pacer pacer(1000, 100);
  pacer.start(t0, 50);
  EXPECT_EQ(pacer.hold(t0, 50), std::nullopt) << "the buffer fills at once";
  pacer.wrote(50);
  const auto held = pacer.hold(t0, 50);
  ASSERT_TRUE(held);
  // 50 frames at 1010 a second.
  EXPECT_NEAR(std::chrono::duration<double>(*held - t0).count(), 50.0 / 1010, 1e-6);
  EXPECT_EQ(pacer.hold(*held, 50), std::nullopt) << "free again at the time it gave";

  // A device that takes frames only as it plays them is never held.
  Pacer card(1000, 100);
  card.start(t0, 100);
  for (int ms = 10; ms <= 100'000; ms += 10) {
    const auto now = t0 + milliseconds(ms);
    ASSERT_EQ(card.hold(now, 10), std::nullopt) << ms;
    card.wrote(10);
  }
  // Nor one whose clock runs a little (0.5 %) fast against ours.
  Pacer fast(1000, 100);
  fast.start(t0, 100);
  double taken = 100;
  for (int ms = 10; ms <= 100'000; ms += 10) {
    const auto now = t0 + milliseconds(ms);
    while (taken + 10 <= 100 + ms * 1.005) {
      ASSERT_EQ(fast.hold(now, 10), std::nullopt) << ms;
      fast.wrote(10);
      taken += 10;
    }
  }
  EXPECT_EQ(Pacer(0, 0).hold(t0, 1'000'000), std::nullopt) << "no rate: never held";
}

}  // namespace
}  // namespace platform::audio
