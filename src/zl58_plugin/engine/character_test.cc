#include "zl58_plugin/engine/character.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "zl58/lanes.h"
#include "zl58/lanes_testing.h"

namespace zl58_plugin::engine::character {
namespace {

using wrenfold_stereo::place::Placement;

bool same(const Offsets& a, const Offsets& b) {
  for (std::size_t k = 0; k < MAX_OSCILLATORS; ++k) {
    if (std::bit_cast<std::uint64_t>(a.pitch[k]) != std::bit_cast<std::uint64_t>(b.pitch[k])) return false;
  }
  return std::bit_cast<std::uint64_t>(a.level) == std::bit_cast<std::uint64_t>(b.level);
}

// Values from an independent implementation of the generator, the
// tolerances, the drift walks and the jitter.
TEST(Character, ReproducesTheReferenceSequence) {
  Character c(12345, 0, 2, 10);
  EXPECT_DOUBLE_EQ(c.knob(0), -0.964354570514655);
  EXPECT_DOUBLE_EQ(c.knob(9), -1.2107221682673872);
  EXPECT_EQ(c.knob(10), c.knob(9));
  EXPECT_EQ(c.knob(1000), c.knob(9));
  struct Want {
    int call;
    double pitch1, pitch2, level;
  };
  const Want wants[] = {
      {0, 4.244655408435863, 2.5018621128360956, 0.01601290076804717},    // computes coefficients, drifts
      {1, 4.018829666604065, 2.511098373838184, 0.01601290076804717},     // jitter only
      {64, 4.3397995837536465, 2.442161126966857, 0.015622092706033687},  // the next drift step
  };
  const Want* want = wants;
  for (int call = 0; call <= 64; ++call) {
    const Offsets o = c.offsets(0.5, 750.0);
    if (want == std::end(wants) || call != want->call) continue;
    EXPECT_NEAR(o.pitch[0], want->pitch1, 1e-13) << "call " << call;
    EXPECT_NEAR(o.pitch[1], want->pitch2, 1e-13) << "call " << call;
    EXPECT_EQ(o.pitch[2], 0.0) << "call " << call;  // two oscillators: the third is silent
    EXPECT_NEAR(o.level, want->level, 1e-15) << "call " << call;
    ++want;
  }
}

TEST(Character, SeedsDifferingOnlyInTheLowestBitAreIdentical) {
  Character a(0x1234'5678'9abc'def0, 4, 2, 10), b(0x1234'5678'9abc'def1, 4, 2, 10);
  Character other(0x1234'5678'9abc'def2, 4, 2, 10);
  bool differs = false;
  for (int call = 0; call < 200; ++call) {
    const double rate = call < 100 ? 750.0 : 1500.0;
    const Offsets oa = a.offsets(0.3, rate);
    ASSERT_TRUE(same(oa, b.offsets(0.3, rate))) << "call " << call;
    differs |= !same(oa, other.offsets(0.3, rate));
  }
  for (std::size_t k = 0; k < MAX_KNOBS; ++k) EXPECT_EQ(a.knob(k), b.knob(k));
  EXPECT_EQ(a.normal(), b.normal());
  EXPECT_TRUE(differs);
}

// After each call, a twin that only draws as many uniform numbers as a call
// should use is at the same point of the sequence: 4 per walk on a drift step
// (every 64th call, starting with the first), 1 per oscillator's jitter.
TEST(Character, DriftStepsEverySixtyFourCallsAndDepthZeroStillAdvances) {
  for (double depth : {1.0, 0.0}) {
    Character c(99, 1, 2, 10), twin(99, 1, 2, 10);
    for (int call = 0; call < 130; ++call) {
      const Offsets o = c.offsets(depth, 1000.0);
      const int draws = (call % 64 == 0 ? 4 * 3 : 0) + 2;
      for (int i = 0; i < draws; ++i) twin.uniform();
      Character probe = c;
      ASSERT_EQ(probe.uniform(), twin.uniform()) << "depth " << depth << " call " << call;
      twin = c;
      if (depth == 0.0) {
        EXPECT_EQ(o.pitch, (std::array<double, 3>{0, 0, 0}));
        EXPECT_EQ(o.level, 0.0);
      }
    }
  }
}

// Runs of calls at once (across drift steps, a rate change between runs,
// one to three oscillators) give what the calls one by one give.
TEST(Character, ARunOfCallsGivesTheCallsOneByOne) {
  struct Case {
    std::size_t oscillators;
    std::vector<std::size_t> runs;
  };
  for (const Case& k : {Case{2, {1, 16, 16, 31, 1, 63, 64, 65}}, Case{1, {3, 70, 128}}, Case{3, {64, 64, 2, 100}}}) {
    Character one(0x5eed, 3, k.oscillators, 10), run(0x5eed, 3, k.oscillators, 10);
    std::size_t call = 0;
    for (std::size_t r = 0; r < k.runs.size(); ++r) {
      const double rate = r < 3 ? 48000.0 : 96000.0;
      std::vector<Offsets> got(k.runs[r]);
      std::size_t taken = 0;
      run.offsets(0.4, rate, got.size(), [&](std::size_t i, const Offsets& o) {
        EXPECT_EQ(i, taken++);
        got[i] = o;
      });
      ASSERT_EQ(taken, got.size());
      for (const Offsets& o : got) {
        ASSERT_TRUE(same(o, one.offsets(0.4, rate))) << k.oscillators << " oscillators, call " << call;
        ++call;
      }
    }
    EXPECT_EQ(run.uniform(), one.uniform());
  }
}

// Characters drawn side by side (1 to 8 of them, their drift steps at
// different frames, a rate change between runs) give what each one's calls
// and its noise generator give one by one, at every width.
TEST(Character, DrawnTogetherAsOneByOneAtEveryWidth) {
  for (std::size_t width : zl58::lanes::widths()) {
    const zl58::lanes::testing::Forced forced(width);
    for (std::size_t n = 1; n <= TOGETHER; ++n) {
      std::vector<Character> one, laned;
      std::vector<std::uint64_t> noise_one, noise_laned;
      for (std::size_t k = 0; k < n; ++k) {
        one.emplace_back(0x5eed + 7 * k, k, 2, 10);
        noise_one.push_back(0x9e3779b97f4a7c15ULL * (k + 1));
      }
      // Each at its own point of the drift's count.
      for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t c = 0; c < 11 * k; ++c) one[k].offsets(0.4, 48000.0);
      }
      laned = one;
      noise_laned = noise_one;
      std::vector<Character*> characters;
      std::vector<std::uint64_t*> noise;
      for (std::size_t k = 0; k < n; ++k) {
        characters.push_back(&laned[k]);
        noise.push_back(&noise_laned[k]);
      }
      std::size_t call = 0;
      const std::initializer_list<std::size_t> counts = {16, 16, 5, 16, 1, 16, 16, 16,
                                                         16, 16, 13, TOGETHER_RUN, 7, TOGETHER_RUN};
      for (const std::size_t count : counts) {
        const double rate = call < 40 ? 48000.0 : 96000.0;
        Drawn drawn;
        Character::together(characters, noise, 0.4, rate, count, drawn);
        for (std::size_t i = 0; i < count; ++i, ++call) {
          for (std::size_t k = 0; k < n; ++k) {
            const Offsets o = one[k].offsets(0.4, rate);
            const Offsets got{.pitch = {drawn.pitch0[i][k], drawn.pitch1[i][k], 0.0}, .level = drawn.level[i][k]};
            ASSERT_TRUE(same(got, o)) << "width " << width << ", " << n << " characters, #" << k << ", call " << call;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(drawn.noise[i][k]),
                      std::bit_cast<std::uint64_t>(Character::noise(noise_one[k])))
                << "width " << width << ", " << n << " characters, #" << k << ", call " << call;
          }
        }
      }
      for (std::size_t k = 0; k < n; ++k) {
        EXPECT_EQ(laned[k].uniform(), one[k].uniform()) << "width " << width << ", #" << k;
        EXPECT_EQ(noise_laned[k], noise_one[k]);
      }
    }
  }
}

TEST(Character, CountsAreCutAndPlacesFollowTheVoiceIndex) {
  Character three(7, 0, 5, 20);
  const Offsets o = three.offsets(1.0, 750.0);
  EXPECT_NE(o.pitch[2], 0.0);
  EXPECT_NE(three.knob(9), three.knob(8));
  EXPECT_EQ(three.knob(10), three.knob(9));
  EXPECT_EQ(Character(7, 0, 2, 0).knob(0), 0.0);

  const Character voice(7, 13, 2, 10);
  EXPECT_EQ(voice.gains(true, 10, 0.6, 0.2), wrenfold_stereo::place::voice_gains(true, 13, 10, 0.6, 0.2));
  EXPECT_EQ(voice.pair(Placement::EVEN, 10).value, wrenfold_stereo::place::pair(Placement::EVEN, 13, 10).value);
}

}  // namespace
}  // namespace zl58_plugin::engine::character
