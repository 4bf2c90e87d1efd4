/*
 * Checks the clip measurements against values that can be worked out by hand. validate is tried on
 * both sides of its limits, db at its floor and energy on four samples. frame gets signals whose
 * spectrum under a Hann window is known, then a clip that ends inside the frame or before it.
 */
#include "zl58_matching/clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "wrenfold_analysis/fft.h"

namespace zl58_matching {
namespace {

std::vector<std::vector<float>> clip(std::size_t channels, std::size_t length, float value = 0.25f) {
  return std::vector<std::vector<float>>(channels, std::vector<float>(length, value));
}

// The order shows where a clip breaks two rules: three channels of 10 samples are both misshapen
// and too short, and the shape is reported.
TEST(Validate, ChecksShapeThenLengthThenSamples) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> channels;
    std::uint32_t rate;
    const char* error;  // nullptr: valid
  };
  auto unequal = clip(2, 2000);
  unequal[1].pop_back();
  auto infinite = clip(2, 2000);
  // The bad values sit at the far ends, the last sample of the second channel and the first of the
  // first, so a scan that stops short would miss one.
  infinite[1][1999] = std::numeric_limits<float>::infinity();
  auto nan = clip(1, 2000);
  nan[0][0] = NAN;
  const Case cases[] = {
      {"1024 samples", clip(1, 1024), 8000, nullptr},
      {"1023 samples", clip(1, 1023), 8000, BAD_LENGTH},
      {"exactly 60 s", clip(2, 60 * 48000), 48000, nullptr},
      {"one sample more", clip(1, 60 * 48000 + 1), 48000, BAD_LENGTH},
      {"no channels", {}, 48000, BAD_SHAPE},
      {"3 channels", clip(3, 2000), 48000, BAD_SHAPE},
      {"3 short channels", clip(3, 10), 48000, BAD_SHAPE},
      {"7999 Hz", clip(1, 2000), 7999, BAD_SHAPE},
      {"192001 Hz", clip(1, 2000), 192001, BAD_SHAPE},
      {"192000 Hz", clip(1, 2000), 192000, nullptr},
      {"unequal lengths", unequal, 48000, BAD_SAMPLES},
      {"an infinity in the second channel", infinite, 48000, BAD_SAMPLES},
      {"a NaN in the first", nan, 48000, BAD_SAMPLES},
  };
  for (const Case& c : cases) {
    const auto got = validate(c.channels, c.rate);
    if (c.error) {
      // Asserted, not expected: error() may be read only when there is no value.
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    } else {
      EXPECT_TRUE(got) << c.name;
    }
  }
}

TEST(Db, FloorsAt120Below) {
  EXPECT_EQ(db(0.0), -120.0);
  EXPECT_EQ(db(-1.0), -120.0);
  EXPECT_EQ(db(NAN), -120.0);
  EXPECT_EQ(db(1e-12), -120.0);
  EXPECT_EQ(db(1.0), 0.0);
  EXPECT_NEAR(db(100.0), 20.0, 1e-12);
}

TEST(Energy, MeanPowerOverAllChannels) {
  // (1 + 1 + 0.25 + 0.25) / 4 = 0.625, exact in binary.
  EXPECT_EQ(energy(std::vector<std::vector<float>>{{1.0f, -1.0f}, {0.5f, 0.5f}}), 0.625);
}

TEST(Frame, BinsAddUpToTheMeanPower) {
  const std::size_t n = 256;
  const auto window = wrenfold_analysis::fft::hann(n);
  // DC and the Nyquist frequency are each counted once; a bin-centred sine
  // in between twice; stereo frames are averaged.
  std::vector<float> dc(n, 1.0f), nyquist(n), sine(n);
  for (std::size_t i = 0; i < n; ++i) {
    nyquist[i] = i % 2 ? -1.0f : 1.0f;
    // Ten whole cycles in the frame, so the sine's mean power is 0.5.
    sine[i] = static_cast<float>(std::sin(2.0 * M_PI * 10.0 * static_cast<double>(i) / n));
  }
  const auto total = [&](const std::vector<std::vector<float>>& channels) {
    const auto bins = frame(channels, 0, n, window);
    EXPECT_EQ(bins.size(), n / 2 + 1);
    return std::accumulate(bins.begin(), bins.end(), 0.0);
  };
  EXPECT_NEAR(total({dc}), 1.0, 1e-12);
  EXPECT_NEAR(total({nyquist}), 1.0, 1e-12);
  EXPECT_NEAR(total({sine}), 0.5, 1e-7);  // float samples
  // The average of the two channels: (0.5 + 1) / 2.
  EXPECT_NEAR(total({sine, dc}), 0.75, 1e-7);
  const auto nyquist_bins = frame(std::vector{nyquist, nyquist}, 0, n, window);
  // A Hann window's squared mean over its mean square is (1/4) / (3/8) = 2/3, the share left in
  // the centre bin. Each neighbour gets 1/6; the one below n/2 is doubled to 1/3 for its mirror
  // image.
  EXPECT_NEAR(nyquist_bins[n / 2], 2.0 / 3.0, 1e-12);
  EXPECT_NEAR(nyquist_bins[n / 2 - 1], 1.0 / 3.0, 1e-12);
}

TEST(Frame, SamplesPastTheEndAreZero) {
  const std::size_t n = 64;
  const auto window = wrenfold_analysis::fft::hann(n);
  const std::vector<std::vector<float>> short_clip{std::vector<float>(40, 1.0f)};
  std::vector<std::vector<float>> padded{std::vector<float>(n, 0.0f)};
  // From sample 8 the 40-sample clip has 32 left, so the frame must equal 32 ones followed by
  // zeros.
  std::fill_n(padded[0].begin(), 40 - 8, 1.0f);
  EXPECT_EQ(frame(short_clip, 8, n, window), frame(padded, 0, n, window));
  // A start past the end yields a frame of silence, not an error.
  EXPECT_EQ(frame(short_clip, 1000, n, window), std::vector<double>(n / 2 + 1, 0.0));
}

}  // namespace
}  // namespace zl58_matching
