#include "wrenfold_analysis/onsets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace wrenfold_analysis::onsets {
namespace {

// Quiet, then decaying noise bursts starting at the given times.
std::vector<double> attacks(std::initializer_list<double> at, double seconds, std::uint32_t rate) {
  std::vector<double> out(static_cast<std::size_t>(seconds * rate), 0.0);
  std::mt19937 rng(5);
  std::normal_distribution<double> dist(0.0, 0.3);
  for (double t : at) {
    const auto start = static_cast<std::size_t>(t * rate);
    for (std::size_t i = start; i < out.size(); ++i) {
      out[i] += dist(rng) * std::exp(-static_cast<double>(i - start) / (0.01 * rate));
    }
  }
  return out;
}

TEST(Onsets, AttacksCloserThan50MsAreOne) {
  const std::uint32_t rate = 48000;
  const auto close = onsets(attacks({0.5, 0.52}, 1.0, rate), rate);
  ASSERT_EQ(close.size(), 1u);
  EXPECT_NEAR(close[0], 0.5, 0.01);

  const auto apart = onsets(attacks({0.3, 0.5}, 1.0, rate), rate);
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_NEAR(apart[0], 0.3, 0.01);
  EXPECT_NEAR(apart[1], 0.5, 0.01);
}

TEST(Onsets, ARiseAtFrameOneCountsButFrameZeroNever) {
  const std::uint32_t rate = 48000;
  // A tone of 64-sample period from sample 0, which fades out slowly: the
  // frames from frame 2 on hold one bin's lobe and nothing else, so the
  // tone's rise is all of its flux.
  std::vector<double> tone(rate);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    const double fade = i < rate / 2 ? 1.0 : 0.5 + 0.5 * std::cos(M_PI * static_cast<double>(i - rate / 2) / (rate / 2));
    tone[i] = 0.5 * fade * std::sin(2.0 * M_PI * static_cast<double>(i) / 64.0);
  }
  const auto found = onsets(tone, rate);
  EXPECT_EQ(found, std::vector<double>{128.0 / rate});
}

}  // namespace
}  // namespace wrenfold_analysis::onsets
