/*
 * Checks loudness() against levels known by hand and against libebur128 on the same signals. Sines
 * and seeded noise are built as float channels, measured, and compared in LUFS or LU within
 * tolerances. Other tests fix which values are absent for short or silent clips, the block
 * arithmetic on small whole numbers, and the JSON form. The oracle feeds the library one 100 ms
 * hop at a time and gathers the maxima on the way; the integrated value and the range are read
 * once at the end.
 */
#include "wrenfold_analysis/loudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

namespace wrenfold_analysis::loudness {
namespace {

std::vector<float> sine(double hz, double seconds, std::uint32_t rate, double db = 0.0) {
  // The level is relative to full scale: -20 dB gives an amplitude of 0.1.
  const double amplitude = std::pow(10.0, db / 20.0);
  std::vector<float> out(static_cast<std::size_t>(std::llround(seconds * rate)));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
  }
  return out;
}

std::vector<std::vector<float>> mono(std::vector<float> s) {
  std::vector<std::vector<float>> out;
  out.push_back(std::move(s));
  return out;
}

std::vector<float> joined(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Loudness, FullScaleSineMonoAndStereo) {
  const auto s = sine(997, 5, 48000);
  const auto one = loudness(mono(s), 48000);
  ASSERT_TRUE(one.integrated && one.short_term_max && one.momentary_max && one.range);
  // A full-scale sine has a mean square of 0.5, which is -3.01 dB; near 1 kHz the gain of the
  // K-weighting cancels the -0.691 offset.
  EXPECT_NEAR(*one.integrated, -3.01, 0.01);
  EXPECT_NEAR(*one.short_term_max, -3.01, 0.01);
  EXPECT_NEAR(*one.momentary_max, -3.01, 0.01);
  EXPECT_NEAR(*one.range, 0.0, 0.01);

  const auto stereo = loudness(std::vector{s, s}, 48000);
  ASSERT_TRUE(stereo.integrated);
  EXPECT_NEAR(*stereo.integrated, 0.0, 0.01);
  // Two equal channels double each block's power, and 10 log10(2) is this difference whatever the
  // filters do, so the tolerance can be tight.
  EXPECT_NEAR(*stereo.integrated - *one.integrated, 3.010299956639812, 1e-9);
}

TEST(Loudness, QuietThenLoudSpansTwentyLu) {
  const auto s = joined(sine(997, 5, 48000, -20), sine(997, 5, 48000));
  const auto l = loudness(mono(s), 48000);
  ASSERT_TRUE(l.range);
  // Of the 71 short-term blocks, 21 lie wholly in the quiet half and 21 wholly in the loud one, so
  // the 10 % and 95 % points land on steady levels. The mean power is about half the loud one,
  // which puts the relative gate near 23 LU below the loud level and keeps the quiet blocks.
  EXPECT_NEAR(*l.range, 20.0, 0.05);
}

TEST(Loudness, TooShortOrSilentClipsHaveNoValues) {
  const Loudness none;
  // Silent blocks have power 0 and fail the absolute gate, so there are blocks but no values.
  EXPECT_EQ(loudness(mono(std::vector<float>(48000 * 5, 0.0f)), 48000), none);
  // This rounds to 19195 samples, five fewer than the 19200 of one momentary block.
  EXPECT_EQ(loudness(mono(sine(997, 0.3999, 48000)), 48000), none);
  EXPECT_EQ(loudness(std::vector<std::vector<float>>{std::vector<float>{}}, 48000), none);

  // Exactly 0.4 s is one momentary block: the block is the clip.
  const auto short_clip = loudness(mono(sine(997, 0.4, 48000)), 48000);
  ASSERT_TRUE(short_clip.integrated && short_clip.momentary_max);
  // A lone block is its own mean and passes a gate 10 LU below itself, so both values come from
  // the same power and are exactly equal.
  EXPECT_EQ(*short_clip.integrated, *short_clip.momentary_max);
  EXPECT_FALSE(short_clip.short_term_max);

  const auto second = loudness(mono(sine(997, 1, 48000)), 48000);
  EXPECT_TRUE(second.integrated && second.momentary_max);
  EXPECT_FALSE(second.short_term_max || second.range);
}

TEST(Loudness, BlocksStepThroughCumulativeSums) {
  // Squares 1, 4, 9, 16, 25 on one channel, 1 each on the other.
  const std::vector<std::vector<double>> sums{{0, 1, 5, 14, 30, 55}, {0, 1, 2, 3, 4, 5}};
  // The first channel gives (5 - 0) / 2 = 2.5 and (30 - 5) / 2 = 12.5, the second 1 each time; the
  // fifth square fills no block and is left out.
  EXPECT_EQ(blocks(sums, 2, 2), (std::vector<double>{2.5 + 1, 12.5 + 1}));
  EXPECT_EQ(blocks(sums, 5, 1), (std::vector<double>{11.0 + 1}));
  EXPECT_TRUE(blocks(sums, 6, 1).empty());
  EXPECT_TRUE(blocks(sums, 2, 0).empty());
}

TEST(Loudness, JsonKeepsKeyOrderAndWritesNull) {
  // The NAN is present but not finite, so it is written as null just like the absent value before
  // it.
  nlohmann::ordered_json j = Loudness{-23.0, std::nullopt, NAN, 4.5};
  EXPECT_EQ(j.dump(), R"({"integrated":-23.0,"momentary_max":null,"short_term_max":null,"range":4.5})");
}

// libebur128 on the same signal, with the largest momentary and short-term
// values read after every 100 ms once a whole block has been fed.
struct Oracle {
  double integrated, momentary_max, short_term_max, range;
};

Oracle oracle(const std::vector<std::vector<float>>& channels, std::uint32_t rate) {
  const auto n = static_cast<unsigned>(channels.size());
  // ebur128_destroy takes the address of the pointer, so a small lambda adapts it to the deleter's
  // signature.
  std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> st(
      ebur128_init(n, rate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA),
      [](ebur128_state* s) { ebur128_destroy(&s); });
  const std::size_t hop = rate / 10, frames = channels[0].size();
  // The maxima start at minus infinity, so that any reading replaces them.
  Oracle out{0, -HUGE_VAL, -HUGE_VAL, 0};
  std::vector<float> interleaved;
  // A remainder shorter than one hop is not fed.
  for (std::size_t at = 0; at + hop <= frames; at += hop) {
    interleaved.clear();
    for (std::size_t i = at; i < at + hop; ++i) {
      for (const auto& c : channels) interleaved.push_back(c[i]);
    }
    // The count is in frames, one sample of every channel each, not in floats.
    ebur128_add_frames_float(st.get(), interleaved.data(), hop);
    double v;
    // Four hops make 400 ms and thirty make 3 s; from there on the readings match the whole blocks
    // that loudness() steps by the same hop.
    if (at + hop >= 4 * hop && ebur128_loudness_momentary(st.get(), &v) == EBUR128_SUCCESS) {
      out.momentary_max = std::max(out.momentary_max, v);
    }
    if (at + hop >= 30 * hop && ebur128_loudness_shortterm(st.get(), &v) == EBUR128_SUCCESS) {
      out.short_term_max = std::max(out.short_term_max, v);
    }
  }
  ebur128_loudness_global(st.get(), &out.integrated);
  ebur128_loudness_range(st.get(), &out.range);
  return out;
}

// Different seeds give stereo channels that are not copies of each other.
std::vector<float> noise(double seconds, std::uint32_t rate, double db, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> dist(0.0, 0.25 * std::pow(10.0, db / 20.0));
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (float& s : out) s = static_cast<float>(dist(rng));
  return out;
}

TEST(Loudness, AgreesWithLibebur128) {
  for (std::uint32_t rate : {44100u, 48000u}) {
    struct Case {
      const char* name;
      std::vector<std::vector<float>> channels;
      bool steady_segments;  // long enough at each level for the range to compare
    };
    // The burst lasts 0.7 s, less than one 3 s block, so no short-term block is steady at its
    // level and that case leaves the range out.
    const std::vector<Case> cases{
        {"100 Hz tone", {sine(100, 6, rate, -12)}, true},
        {"stereo 3 kHz and 1 kHz", {sine(3000, 6, rate, -6), sine(1000, 6, rate, -18)}, true},
        {"noise", {noise(8, rate, -10, 1), noise(8, rate, -10, 2)}, true},
        {"steps of 10 dB", {joined(joined(sine(500, 20, rate, -30), sine(500, 20, rate, -20)), sine(500, 20, rate, -10))},
         true},
        {"short loud burst in quiet noise",
         {joined(joined(noise(4, rate, -40, 3), sine(2000, 0.7, rate, -3)), noise(4, rate, -40, 4))},
         false},
        {"12 kHz tone", {sine(12000, 4, rate, -3)}, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " at " << rate);
      const Loudness ours = loudness(c.channels, rate);
      const Oracle theirs = oracle(c.channels, rate);
      // Stops here if a value is absent, before the optionals are dereferenced below.
      ASSERT_TRUE(ours.integrated && ours.momentary_max && ours.short_term_max && ours.range);
      EXPECT_NEAR(*ours.integrated, theirs.integrated, 0.1);
      EXPECT_NEAR(*ours.momentary_max, theirs.momentary_max, 0.1);
      EXPECT_NEAR(*ours.short_term_max, theirs.short_term_max, 0.1);
      if (c.steady_segments) {
        EXPECT_NEAR(*ours.range, theirs.range, 0.1);
      }
    }
  }
}

}  // namespace
}  // namespace wrenfold_analysis::loudness
