/*
 * Drives a whole engine through events, control changes and render calls, then checks its fade,
 * slots and quality switch against frame counts worked out at 48 kHz. Most cases start from a
 * prepared engine, whose output fades in over 480 frames, so those that measure a later fade first
 * render 1000 frames. The last cases check the deadline, thread limit and load rules with plain
 * numbers or a hand-moved clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "zl58_plugin/engine.h"
#include "zl58_plugin/engine_testing.h"

namespace zl58_plugin::engine {
namespace {

using namespace std::chrono_literals;

using testing::poly;
using testing::Prepared;
using testing::render;

constexpr double RATE = testing::RATE;
// Outputs are filled with this beforehand, so a sample the engine never wrote can't pass for
// silence.
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();

struct Block {
  explicit Block(std::size_t frames) : input(frames), left(frames, NaNf), right(frames, NaNf) {}
  std::vector<float> input, left, right;
};

TEST(Render, SilenceBeforePreparation) {
  Engine engine;
  Block b(64);
  // NaN input would show in the output if an unprepared engine let input through.
  b.input.assign(64, NaNf);
  engine.render(b.input, b.left, b.right);
  for (std::size_t f = 0; f < 64; ++f) {
    EXPECT_EQ(b.left[f], 0.0f);
    EXPECT_EQ(b.right[f], 0.0f);
  }
}

TEST(Render, TheShorterOutputSetsTheLength) {
  Prepared engine;
  std::vector<float> left(100, NaNf), right(40, NaNf);
  engine.render({}, left, right);
  for (std::size_t f = 0; f < 40; ++f) EXPECT_TRUE(std::isfinite(left[f]) && std::isfinite(right[f])) << f;
  for (std::size_t f = 40; f < 100; ++f) EXPECT_TRUE(std::isnan(left[f])) << "frame " << f << " is beyond the block";
}

TEST(Render, TheOutputFadesInAfterPreparation) {
  Prepared engine;
  EXPECT_EQ(engine.fade(), 0.0);
  render(engine, 100);
  // The fade takes 10 ms, which is 480 frames, so 100 frames reach about 0.208.
  EXPECT_NEAR(engine.fade(), 100 / (0.010 * RATE), 1e-12);
  // This makes 580 frames in all, past the end of the fade, so the value has to stop at exactly 1.
  render(engine, 480);
  EXPECT_EQ(engine.fade(), 1.0);
}

TEST(Render, AllSoundOffEndsOnTheFirstSilentFrameAndFreesTheSlots) {
  Prepared engine(poly(4));
  render(engine, 1000);  // faded in
  engine.event(Event::Note{60, true});
  engine.event(Event::Note{62, true});
  engine.event(Event::Note{64, true});
  render(engine, 128);
  engine.event(Event::AllSoundOff{});
  engine.event(Event::Note{64, true});  // pressed again before the fade ends
  EXPECT_FALSE(engine.idle());

  // 5 ms at 48 kHz is 240 frames: the first call's chunk is whole, the
  // second is cut where the fade reaches 0.
  std::vector<float> left(128), right(128);
  engine.render({}, left, right);
  EXPECT_NEAR(engine.fade(), 1.0 - 128 / 240.0, 1e-9);
  // The fade reaches 0 after 112 more frames; that chunk ends there, the
  // voices return to rest, and the call's last frames fade in again.
  engine.render({}, left, right);
  // Of the second call's 128 frames, 112 finish the fade out and 16 are left to fade in, which
  // bounds the value at 16 / 480.
  EXPECT_GT(engine.fade(), 0.0);
  EXPECT_LE(engine.fade(), 16 / 480.0 + 1e-9);
  const auto slots = engine.slots();
  EXPECT_FALSE(slots[0].active) << "faded voices return to rest and free their slots";
  EXPECT_FALSE(slots[1].active);
  EXPECT_FALSE(slots[0].fading || slots[1].fading);
  EXPECT_TRUE(slots[2].active && slots[2].gate) << "the key pressed meanwhile keeps its slot";
  render(engine, 500);
  EXPECT_EQ(engine.fade(), 1.0) << "sound comes back";
}

TEST(Render, BypassFadesOutThenRestsTheReleasedVoices) {
  Controls c = poly(4);
  Prepared engine(c);
  render(engine, 1000);
  engine.event(Event::Note{60, true});
  engine.event(Event::Note{62, true});
  render(engine, 128);
  engine.event(Event::Note{60, false});
  c.enabled = false;
  engine.set(c);
  render(engine, 240);
  EXPECT_NEAR(engine.fade(), 1.0 - 240 / 480.0, 1e-9) << "bypass fades over 10 ms";
  EXPECT_TRUE(engine.slots()[0].active);
  // The first 240 frames finish the fade out; the other 128 run with the fade at 0, by which time
  // the released voice has to be at rest.
  render(engine, 240 + 128);
  EXPECT_EQ(engine.fade(), 0.0);
  EXPECT_FALSE(engine.slots()[0].active) << "released and faded out: back to rest";
  EXPECT_TRUE(engine.slots()[1].active) << "still held";
  c.enabled = true;
  engine.set(c);
  render(engine, 240);
  EXPECT_NEAR(engine.fade(), 0.5, 1e-9);
}

TEST(Render, AReleasedVoiceEndsAfter256QuietFrames) {
  Controls c = poly(4);
  c.panel.mixer = {0.0, 0.0, 0.0};  // nothing reaches the filter: every voice is silent
  Prepared engine(c);
  engine.event(Event::Note{60, true});
  engine.event(Event::Note{61, true});
  // The key is released before anything is rendered, so both 128-frame calls count towards the 256
  // quiet frames.
  engine.event(Event::Note{60, false});
  render(engine, 128);
  EXPECT_EQ(engine.end_block(128), 1.0f) << "a key is held: the gate lamp is on";
  EXPECT_TRUE(engine.slots()[0].active) << "128 quiet frames";
  render(engine, 128);
  EXPECT_EQ(engine.end_block(128), 1.0f);
  EXPECT_FALSE(engine.slots()[0].active) << "released and quiet for 256 frames";
  EXPECT_EQ(engine.slots()[0].quiet, 0u);
  EXPECT_TRUE(engine.slots()[1].active) << "a held key stays however quiet";
  engine.event(Event::Note{61, false});
  // The lamp follows the keys, not the sound: it goes out with no further frame rendered after the
  // last release.
  EXPECT_EQ(engine.end_block(0), 0.0f);
}

TEST(Render, TheVcaHeldOpenSoundsWithoutAKey) {
  for (bool unison : {false, true}) {
    Controls c;
    c.unison = unison;
    c.voices = 3;
    c.panel.vca_on = true;
    Prepared engine(c);
    render(engine, 64);
    for (std::size_t i = 0; i < SLOTS; ++i) {
      // Unison opens all three voices, mono just the first.
      EXPECT_EQ(engine.slots()[i].active, i < (unison ? 3u : 1u)) << "unison " << unison << " slot " << i;
    }
    EXPECT_FALSE(engine.idle());
  }
}

TEST(Render, MonoNotesWalkThroughThePlacements) {
  Controls c;
  c.voices = 3;
  Prepared engine(c);
  // One bit per slot: three voices take slots 0, 1 and 2 in turn, and the fourth note wraps round
  // to slot 0.
  const std::uint32_t expected[] = {1u << 0, 1u << 1, 1u << 2, 1u << 0};
  for (std::uint32_t mask : expected) {
    engine.event(Event::Note{60, true});
    render(engine, 16);
    EXPECT_EQ(engine.sounding_voices(), mask);
    engine.event(Event::Note{60, false});
  }
  // Without the reset the next note would land on slot 1 and give mask 2.
  engine.release_all();
  engine.event(Event::Note{60, true});
  render(engine, 16);
  EXPECT_EQ(engine.sounding_voices(), 1u) << "a release-all starts the walk again";
}

TEST(Render, ALoSwitchRunsA5msTail) {
  Prepared engine;
  engine.event(Event::Note{60, true});
  render(engine, 256);
  Controls lo;
  lo.quality = QualityMode::LO;
  engine.set(lo);
  EXPECT_TRUE(engine.quality_switching());
  EXPECT_FALSE(engine.idle());
  // Stopping one frame short of 240 pins down the exact length of the tail.
  render(engine, 239);
  EXPECT_TRUE(engine.quality_switching());
  render(engine, 1);
  EXPECT_FALSE(engine.quality_switching()) << "240 frames at 48 kHz";

  Controls ultra;
  ultra.quality = QualityMode::ULTRA;
  engine.set(ultra);
  EXPECT_TRUE(engine.quality_switching());
  engine.set(Controls{});  // ULTRA to HI: the voice crossfades on its own
  // Runs out the tail that leaving LO started.
  render(engine, 240);
  EXPECT_FALSE(engine.quality_switching());
  // Going from HI to ULTRA starts no tail, unlike the change from LO to ULTRA above.
  engine.set(ultra);
  EXPECT_FALSE(engine.quality_switching());
}

// --- Block bookkeeping -------------------------------------------------------------

TEST(Render, BlockDeadline) {
  struct Case {
    std::size_t frames, largest;
    double rate;
    std::chrono::nanoseconds budget;
  };
  // The budget is three quarters of the block's time, with a floor of 1 ms that the largest block
  // can lower. 16 frames give 0.25 ms, raised to 1 ms, but with a largest block of 32 frames the
  // result stops at 0.5 ms. A zero, negative or NaN rate gives 0.
  const Case cases[] = {
      {480, 480, 48000.0, 7500us},  // three quarters of 10 ms
      {16, 512, 48000.0, 1ms},      // never below 1 ms ...
      {16, 32, 48000.0, 500us},     // ... unless the largest block is shorter
      {64, 16, 48000.0, 1ms},       // the largest block is at least this one
      {256, 256, 0.0, 0ns},
      {256, 256, std::numeric_limits<double>::quiet_NaN(), 0ns},
      {256, 256, -48000.0, 0ns},
  };
  for (const Case& c : cases) {
    // One nanosecond of slack absorbs rounding.
    EXPECT_NEAR(static_cast<double>(block_deadline(c.frames, c.largest, c.rate).count()),
                static_cast<double>(c.budget.count()), 1.0)
        << c.frames << "/" << c.largest << " at " << c.rate;
  }
}

TEST(Render, ThreadLimits) {
  EXPECT_EQ(thread_limit(QualityMode::HI, 10), 10u);
  EXPECT_EQ(thread_limit(QualityMode::ULTRA, 10), std::numeric_limits<std::size_t>::max());
  // Up to four items get a thread each, and none still gives 1. From five up it is half the items,
  // rounded up: 5 gives 3, 9 gives 5.
  const std::pair<std::size_t, std::size_t> lo[] = {{0, 1}, {1, 1}, {4, 4}, {5, 3}, {6, 3}, {9, 5}, {10, 5}};
  for (auto [items, threads] : lo) EXPECT_EQ(thread_limit(QualityMode::LO, items), threads) << items;
}

TEST(Busy, SetsAtOnceAndClearsAfterACalmSpellThatGrowsWhenSpellsRecur) {
  Busy busy;
  const double block = 0.01;
  busy.tally(0.002, block, false);
  EXPECT_FALSE(busy.busy);
  // 2 ms of work in a 10 ms block is a load of 0.2, and one block moves the average 0.05 of the
  // way from 0, to 0.01.
  EXPECT_NEAR(busy.smoothed, 0.2 * 0.05, 1e-12);
  EXPECT_TRUE(std::isinf(busy.since)) << "no busy spell yet";

  busy.tally(0.011, block, false);  // over the block
  EXPECT_TRUE(busy.busy);
  EXPECT_EQ(busy.interval, 2.0) << "no earlier spell";
  // Calm for 2 s of blocks clears it.
  int blocks = 0;
  // About 200 blocks of 10 ms are expected; the cap keeps a flag that never clears from hanging
  // the test.
  while (busy.busy && blocks < 1000) {
    busy.tally(0.001, block, false);
    ++blocks;
  }
  EXPECT_FALSE(busy.busy);
  EXPECT_NEAR(blocks * block, 2.0, 0.1);
  EXPECT_EQ(busy.since, 0.0);

  // The load is just 0.1 here, so the skipped voice alone has to set the flag.
  busy.tally(0.001, block, true);  // a skipped voice, 10 ms after the last spell
  EXPECT_TRUE(busy.busy);
  EXPECT_EQ(busy.interval, 4.0) << "doubles when spells follow within 10 s";
  busy.tally(0.001, block, false);
  EXPECT_GT(busy.calm, 0.0);
  while (busy.smoothed < 0.3) busy.tally(0.009, block, false);
  EXPECT_TRUE(busy.busy);
  EXPECT_EQ(busy.calm, 0.0) << "a smoothed load of 0.3 or more is no calm";
}

TEST(Busy, TheEngineMeasuresItsBlocksWithItsClock) {
  // Static, so that the lambda given to set_clock can read it without a capture.
  static Engine::Clock::time_point now;
  now = Engine::Clock::time_point{} + 1h;
  Prepared engine;
  engine.set_clock([] { return now; });
  for (int block = 0; block < 3; ++block) {
    // Called before the clock moves, even with no deadline to give: the measurement runs from here
    // to end_block. Each round is a load of 1.2, which takes the average to about 0.17 after
    // three.
    engine.set_deadline(std::nullopt);
    render(engine, 480);
    now += 12ms;  // the block is 10 ms
    engine.end_block(480);
  }
  EXPECT_TRUE(engine.busy().busy);
  EXPECT_GT(engine.busy().smoothed, 0.1);
  engine.end_block(480);  // without a deadline set, nothing is measured
  EXPECT_TRUE(engine.busy().busy);
}

}  // namespace
}  // namespace zl58_plugin::engine
