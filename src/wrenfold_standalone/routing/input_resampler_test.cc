/*
 * Drives an InputResampler by hand, with numbered frames pushed into the ring it reads from. Tests
 * capture frames, call begin for a block of 256 and then read samples, so a sample's value tells
 * which captured frame it came from and the ring's length tells how many were used up. Between
 * them they follow the cycle from silence through priming, playback at a slightly adjusted rate
 * and running dry to flushing an overfull ring.
 */
#include "wrenfold_standalone/routing/input_resampler.h"

#include <gtest/gtest.h>

namespace wrenfold_standalone::routing {
namespace {

class InputResamplerTest : public ::testing::Test {
 protected:
  // Frames numbered from 1: left = n, right = −n.
  void capture(std::size_t count) {
    // The count goes on across calls: capture(511) and then capture(1) adds frame 512, and
    // captured_ is the number of the newest frame.
    for (std::size_t i = 0; i < count; ++i) {
      ++captured_;
      ring_->force_push(pack({static_cast<float>(captured_), -static_cast<float>(captured_)}));
    }
  }

  // Must stay declared before resampler_: members are initialised in declaration order, and
  // resampler_ is built from this pointer.
  std::shared_ptr<wrenfold_queue::AtomicQueue> ring_ =
      std::make_shared<wrenfold_queue::AtomicQueue>(INPUT_RING_CAPACITY);
  InputResampler resampler_{ring_, 256, true};
  std::size_t captured_ = 0;
};

TEST_F(InputResamplerTest, TargetIsTwiceTheLargerBlockWithinTheRing) {
  EXPECT_EQ(resampler_.target(256), 512u);
  EXPECT_EQ(resampler_.target(1024), 2048u);
  // The 256 given to the constructor is the larger block here, hence 2 × 256. A block of 60000
  // would ask for 120000 and is held to half the ring.
  EXPECT_EQ(resampler_.target(1), 512u);
  EXPECT_EQ(resampler_.target(60000), INPUT_RING_CAPACITY / 2);
  InputResampler tiny(ring_, 1, true);
  // Twice the larger block would be 2, so 4 is the lower bound.
  EXPECT_EQ(tiny.target(1), 4u);
}

TEST_F(InputResamplerTest, SilenceUntilTheTargetIsQueuedThenTheFirstFrameCaptured) {
  // One frame short of the target of 512, so begin must not prime yet.
  capture(511);
  resampler_.begin(256);
  EXPECT_FALSE(resampler_.primed());
  const auto quiet = resampler_.sample();
  EXPECT_EQ(quiet.frame, StereoFrame{});
  EXPECT_FALSE(quiet.dry);
  capture(1);
  resampler_.begin(256);
  ASSERT_TRUE(resampler_.primed());
  EXPECT_EQ(resampler_.step(), 1.0);  // target − 2 left after priming
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(resampler_.sample().frame, (StereoFrame{float(n), -float(n)}));
}

// The expected step is 1 + (queued − (target − 2)) / (100 × target). With 1022 queued that is 1 +
// 512 / 51200 = 1.01, with 1522 it would be about 1.0198 and is clamped, and with an empty ring it
// is about 0.99004.
TEST_F(InputResamplerTest, TheStepFollowsTheFillWithinOnePercent) {
  const double target = 512;
  capture(1024);  // 2 × target − 2 left after priming
  resampler_.begin(256);
  ASSERT_TRUE(resampler_.primed());
  EXPECT_EQ(resampler_.step(), 1.01);
  capture(500);
  resampler_.begin(256);
  EXPECT_EQ(resampler_.step(), 1.01);  // clamped
  while (ring_->try_pop()) {
  }
  resampler_.begin(256);
  EXPECT_EQ(resampler_.step(), 1.0 + (2.0 - target) / (100.0 * target));
  EXPECT_GT(resampler_.step(), 0.99);
}

TEST_F(InputResamplerTest, BetweenFramesItInterpolates) {
  capture(1024);
  resampler_.begin(256);
  ASSERT_EQ(resampler_.step(), 1.01);
  EXPECT_EQ(resampler_.sample().frame.left, 1.0f);
  // phase 0.01 between frames 2 and 3
  const auto second = resampler_.sample().frame;
  EXPECT_EQ(second.left, static_cast<float>(2.0 * 0.99 + 3.0 * 0.01));
  EXPECT_EQ(second.right, static_cast<float>(-2.0 * 0.99 - 3.0 * 0.01));
}

TEST_F(InputResamplerTest, RunningDryYieldsTheLastFrameThenSilenceWithOneReport) {
  capture(512);
  resampler_.begin(256);
  ASSERT_TRUE(resampler_.primed());
  // Priming took frames 1 and 2 out of the ring, so 510 remain and each of these samples, at step
  // 1.0, uses up one.
  for (int n = 1; n <= 510; ++n) {
    const auto s = resampler_.sample();
    ASSERT_EQ(s.frame.left, float(n));
    ASSERT_FALSE(s.dry);
  }
  // Frame 511 was already held, so it still plays, but nothing is left to follow it: this one
  // sample reports dry and the resampler has to prime again.
  const auto last = resampler_.sample();
  EXPECT_EQ(last.frame.left, 511.0f);
  EXPECT_TRUE(last.dry);
  EXPECT_FALSE(resampler_.primed());
  for (int i = 0; i < 3; ++i) {
    const auto s = resampler_.sample();
    EXPECT_EQ(s.frame, StereoFrame{});
    EXPECT_FALSE(s.dry);
  }
}

TEST_F(InputResamplerTest, AnOverfullRingIsFlushedDownToTheTarget) {
  capture(2049);  // above 4 × target
  resampler_.begin(256);
  EXPECT_TRUE(resampler_.flushing());
  EXPECT_FALSE(resampler_.primed());
  EXPECT_EQ(ring_->len(), 2049u - 1024u);  // at most 4 × 256 drained a callback
  // While flushing, each silent sample also discards one frame, which takes the ring from 1025 to
  // 769.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(resampler_.sample().frame, StereoFrame{});
  EXPECT_EQ(ring_->len(), 2049u - 1024u - 256u);
  resampler_.begin(256);  // drains to the target, then primes
  EXPECT_TRUE(resampler_.primed());
  EXPECT_FALSE(resampler_.flushing());
  EXPECT_EQ(ring_->len(), 510u);
  // With 512 frames left of 2049, the oldest is 2049 − 511 = 1538.
  EXPECT_EQ(resampler_.sample().frame.left, float(captured_ - 511));
}

TEST_F(InputResamplerTest, FlushingBelowTheTargetWaitsForTheTarget) {
  capture(2100);
  resampler_.begin(256);
  ASSERT_TRUE(resampler_.flushing());
  // begin left 2100 − 1024 = 1076 frames. Discarding goes on past the target of 512, since only
  // begin ends a flush.
  for (int i = 0; i < 1000; ++i) resampler_.sample();  // discards down to 76
  resampler_.begin(256);
  EXPECT_TRUE(resampler_.flushing());
  EXPECT_FALSE(resampler_.primed());
  resampler_.sample();
  EXPECT_EQ(ring_->len(), 75u);
  // 75 + 437 is exactly the target, the smallest fill that primes.
  capture(437);
  resampler_.begin(256);
  EXPECT_TRUE(resampler_.primed());
}

TEST_F(InputResamplerTest, WithoutAnInputEverySampleIsSilence) {
  InputResampler off(ring_, 256, false);
  capture(1000);
  off.begin(256);
  for (int i = 0; i < 10; ++i) {
    const auto s = off.sample();
    EXPECT_EQ(s.frame, StereoFrame{});
    EXPECT_FALSE(s.dry);
  }
  // A resampler without an input leaves the ring alone, even with more than its target queued.
  EXPECT_EQ(ring_->len(), 1000u);
}

TEST(StereoFramePacking, LeftIsTheLowHalf) {
  const std::uint64_t word = pack({1.0f, -2.0f});
  // 0x3f800000 and 0xc0000000 are the IEEE 754 single-precision bits of 1.0 and −2.0.
  EXPECT_EQ(word & 0xffffffffu, 0x3f800000u);
  EXPECT_EQ(word >> 32, 0xc0000000u);
  EXPECT_EQ(unpack(word), (StereoFrame{1.0f, -2.0f}));
}

}  // namespace
}  // namespace wrenfold_standalone::routing
