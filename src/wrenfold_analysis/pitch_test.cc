/*
 * Checks the pitch track, its note names and its JSON form, and also the onset and peak code, on
 * signals whose right answer can be calculated. Synthetic tones run through pitch or frame_pitch
 * and the results are held against the frequency that made them. Estimated frequencies get a
 * tolerance, while times, texts and values from the same arithmetic must match exactly.
 */
#include "wrenfold_analysis/pitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "wrenfold_analysis/onsets.h"
#include "wrenfold_analysis/peak.h"

namespace wrenfold_analysis::pitch {
namespace {

std::vector<double> sine(double hz, std::size_t samples, std::uint32_t rate, double amplitude = 0.5) {
  std::vector<double> out(samples);
  for (std::size_t i = 0; i < samples; ++i) out[i] = amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate);
  return out;
}

TEST(Pitch, SteadyA440) {
  const auto p = pitch(sine(440, 48000, 48000), 48000);
  ASSERT_EQ(p.track.size(), (48000 - 4096) / 1024 + 1);
  for (const Point& point : p.track) {
    ASSERT_TRUE(point.hz);
    EXPECT_NEAR(*point.hz, 440.0, 0.5);
    EXPECT_GT(point.clarity, 0.95);
  }
  ASSERT_TRUE(p.median_hz);
  EXPECT_NEAR(*p.median_hz, 440.0, 0.5);
  EXPECT_EQ(p.note, "A4 +0 cents");
  // Frame 1 starts at sample 1024, and the middle of its window lies 1024 samples further on.
  EXPECT_DOUBLE_EQ(p.track[1].time, (1024.0 + 1024.0) / 48000);
}

TEST(Pitch, ATrackSplitBetweenThreadsIsItsFramesOneByOne) {
  // A glide over enough frames to be split: every point is its own frame's
  // estimate, in order.
  const std::uint32_t rate = 48000;
  // 144000 samples give 137 frames, above the 64 at which pitch splits the work, here at frame 68.
  std::vector<double> signal(rate * 3);
  double phase = 0.0;
  for (std::size_t i = 0; i < signal.size(); ++i) {
    // The phase is accumulated because the frequency climbs from 200 to nearly 300 Hz; multiplying
    // the current frequency by the elapsed time would sweep too fast.
    phase += 2.0 * M_PI * (200.0 + 100.0 * static_cast<double>(i) / static_cast<double>(signal.size())) / rate;
    signal[i] = 0.4 * std::sin(phase);
  }
  const auto p = pitch(signal, rate);
  ASSERT_EQ(p.track.size(), (signal.size() - FRAME) / HOP + 1);
  for (std::size_t i = 0; i < p.track.size(); ++i) {
    const Estimate e = frame_pitch(std::span<const double>(signal).subspan(i * HOP, FRAME), rate);
    ASSERT_EQ(p.track[i].hz, e.hz) << i;
    ASSERT_EQ(p.track[i].clarity, e.clarity) << i;
  }
}

TEST(Pitch, NeedsOneWholeFrame) {
  EXPECT_EQ(pitch(sine(440, 4095, 48000), 48000), Pitch{});
  const auto one = pitch(sine(440, 4096, 48000), 48000);
  ASSERT_EQ(one.track.size(), 1u);
  EXPECT_EQ(one.track[0].time, 1024.0 / 48000);
  EXPECT_TRUE(one.track[0].hz);
}

TEST(Pitch, SilenceIsUnvoicedWithNoOnsetsAndNoPeak) {
  const std::vector<double> silence(20000, 0.0);
  const auto p = pitch(silence, 48000);
  ASSERT_FALSE(p.track.empty());
  for (const Point& point : p.track) {
    EXPECT_FALSE(point.hz);
    // With no energy the running sum stays 0, so each lag is set to 1 and the clarity is 1 - 1.
    EXPECT_EQ(point.clarity, 0.0);
  }
  EXPECT_FALSE(p.median_hz);
  EXPECT_FALSE(p.note);
  EXPECT_TRUE(onsets::onsets(silence, 48000).empty());
  const std::vector<std::vector<float>> quiet{std::vector<float>(100, 0.0f)};
  EXPECT_EQ(peak::sample_peak(quiet), 0.0);
  EXPECT_EQ(peak::db(peak::sample_peak(quiet)), -120.0);
}

TEST(Pitch, AFundamentalAbove2kHzIsNotFoundAtItsOwnLag) {
  // 3000 Hz repeats every 16 samples, but the search starts at lag 48000 / 2000 = 24, so the first
  // full match is two periods, lag 32 or 1500 Hz.
  const auto p = pitch(sine(3000, 16384, 48000), 48000);
  for (const Point& point : p.track) {
    if (point.hz) {
      EXPECT_LT(*point.hz, 2001.0);
    }
  }
}

TEST(Pitch, LongTracksAreThinnedAfterTheMedian) {
  const std::uint32_t rate = 8000;
  // The step is the point count over 200, rounded up: 300 points give step 2 and keep 150, 401
  // give step 3 and keep 134. Exactly 200 points are left alone.
  for (auto [points, kept, step] : {std::tuple<std::size_t, std::size_t, std::size_t>{200, 200, 1}, {300, 150, 2}, {401, 134, 3}}) {
    // Voiced at 200 Hz for the first third, silent after: the median is
    // taken from every point, before thinning.
    auto signal = sine(200, 4096 + (points - 1) * 1024, rate);
    for (std::size_t i = signal.size() / 3; i < signal.size(); ++i) signal[i] = 0.0;
    const auto p = pitch(signal, rate);
    ASSERT_EQ(p.track.size(), kept) << points;
    for (std::size_t i = 0; i < kept; ++i) {
      EXPECT_EQ(p.track[i].time, static_cast<double>(i * step * 1024 + 1024) / rate) << points << " " << i;
    }
    ASSERT_TRUE(p.median_hz);
    EXPECT_NEAR(*p.median_hz, 200.0, 1.0) << points;
  }
}

TEST(FramePitch, ShortestLagFollowsTheRate) {
  // At 8000 Hz the shortest lag is 4 samples: 1900 Hz is found near its own
  // lag of 4.2 (coarsely, lags being this short); at 48000 Hz the shortest
  // is 24, and 1900 Hz (lag 25.3) is found too.
  const auto at_8k = frame_pitch(sine(1900, 4096, 8000), 8000);
  ASSERT_TRUE(at_8k.hz);
  // From lag 4 to lag 5 the pitch drops from 2000 to 1600 Hz, so a small error in the interpolated
  // lag costs far more here than between lags 25 and 26 (1920 to 1846 Hz).
  EXPECT_NEAR(*at_8k.hz, 1900.0, 100.0);
  const auto at_48k = frame_pitch(sine(1900, 4096, 48000), 48000);
  ASSERT_TRUE(at_48k.hz);
  EXPECT_NEAR(*at_48k.hz, 1900.0, 20.0);
}

TEST(NoteName, RoundsToTheNearestNoteAndItsCents) {
  struct Case {
    double hz;
    const char* name;
  };
  // The lowest cases cover negative note numbers, where plain remainder and division would go
  // wrong: 82 semitones below A4 is note -13, whose pitch class is wrapped to 11 (B), and (-13 -
  // 11) / 12 - 1 gives octave -3.
  const Case cases[] = {
      {440.0, "A4 +0 cents"},
      {261.63, "C4 +0 cents"},
      {440.0 * std::pow(2.0, 0.125), "B4 -50 cents"},  // exactly half a semitone above A#4
      {440.0 * std::pow(2.0, 0.12 / 12), "A4 +12 cents"},
      {440.0 * std::pow(2.0, -0.12 / 12), "A4 -12 cents"},
      {8.175798915643707, "C-1 +0 cents"},
      {440.0 * std::pow(2.0, -70.0 / 12), "B-2 +0 cents"},
      {440.0 * std::pow(2.0, -82.0 / 12), "B-3 +0 cents"},
      {440.0 * std::pow(2.0, -81.0 / 12), "C-2 +0 cents"},
      {4186.01, "C8 +0 cents"},
  };
  for (const Case& c : cases) EXPECT_EQ(note_name(c.hz), c.name) << c.hz;
  EXPECT_EQ(note_name(0.0), "");
  EXPECT_EQ(note_name(NAN), "");
}

TEST(Pitch, JsonForm) {
  Pitch p;
  EXPECT_EQ(nlohmann::ordered_json(p).dump(), R"({"median_hz":null,"note":null,"track":[]})");
  p.median_hz = 440.0;
  p.note = "A4 +0 cents";
  // The infinite pitch must come out as null like the absent one, since JSON has no number for it.
  p.track = {{0.125, 440.0, 0.5}, {0.25, std::nullopt, 0.0}, {0.5, INFINITY, 1.0}};
  EXPECT_EQ(nlohmann::ordered_json(p).dump(),
            R"({"median_hz":440.0,"note":"A4 +0 cents","track":[[0.125,440.0,0.5],[0.25,null,0.0],[0.5,null,1.0]]})");
}

TEST(Peak, LargestAbsoluteSampleAndItsLevel) {
  // These fractions are exact in binary, so the comparison needs no tolerance.
  EXPECT_EQ(peak::sample_peak(std::vector<std::vector<float>>{{0.5f, -0.75f}, {0.25f}}), 0.75);
  EXPECT_EQ(peak::sample_peak(std::vector<std::vector<float>>{}), 0.0);
  EXPECT_EQ(peak::db(1.0), 0.0);
  EXPECT_NEAR(peak::db(1e-9), -180.0, 1e-9);
  EXPECT_EQ(peak::db(0.0), -120.0);
  EXPECT_EQ(peak::db(-1.0), -120.0);
}

}  // namespace
}  // namespace wrenfold_analysis::pitch
