/*
 * These tests drive the engine the way a host would: they set controls, send events, render
 * blocks, then read back the fade, the slots, the busy state or the samples. Most start from a
 * prepared engine and render past the 10 ms fade-in before they measure, since a level read
 * earlier would be scaled by the fade. Frame counts are chosen against fixed spans, 480 frames for
 * a 10 ms fade and 240 for a 5 ms one at 48 kHz, so changing a span in the engine means reworking
 * the numbers here. A few tests reach into a slot's locked state, and they must let go of its
 * mutex before rendering, because a slot that is locked elsewhere is skipped.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <future>
#include <span>
#include <thread>
#include <cmath>
#include <limits>
#include <vector>

#include "base/allocation_count.h"
#include "zl58_plugin/engine/engine.h"
#include "zl58_plugin/engine/engine_testing.h"

namespace zl58_plugin::engine {
namespace {

using namespace std::chrono_literals;

using testing::poly;
using testing::Prepared;
using testing::RATE;
using testing::render;

// Outputs are filled with this before a render, so that a frame the engine failed to write shows
// up: NaN equals nothing and is not finite.
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();

// The input starts as zeros while both outputs start as NaN, so a test has to overwrite the input
// itself if it wants anything but silence going in.
struct Block {
  explicit Block(std::size_t frames) : input(frames), left(frames, NaNf), right(frames, NaNf) {}
  std::vector<float> input, left, right;
};

// The input is NaN as well, so a path that copied or mixed the input into the output before
// preparation would fail the comparison with 0.
TEST(Render, SilenceBeforePreparation) {
  Engine engine;
  Block b(64);
  b.input.assign(64, NaNf);
  engine.render(b.input, b.left, b.right);
  for (std::size_t f = 0; f < 64; ++f) {
    EXPECT_EQ(b.left[f], 0.0f);
    EXPECT_EQ(b.right[f], 0.0f);
  }
}

// With outputs of 100 and 40 frames, 40 are rendered. The NaN left in frames 40 to 99 of the
// longer one proves that nothing was written past the common length.
TEST(Render, TheShorterOutputSetsTheLength) {
  Prepared engine;
  std::vector<float> left(100, NaNf), right(40, NaNf);
  engine.render({}, left, right);
  for (std::size_t f = 0; f < 40; ++f) EXPECT_TRUE(std::isfinite(left[f]) && std::isfinite(right[f])) << f;
  for (std::size_t f = 40; f < 100; ++f) EXPECT_TRUE(std::isnan(left[f])) << "frame " << f << " is beyond the block";
}

// The fade rises linearly by 1/480 a frame: 100 frames give about 0.208, and 580 in all would pass
// 1, so the last check also shows that it stops at exactly 1.
TEST(Render, TheOutputFadesInAfterPreparation) {
  Prepared engine;
  EXPECT_EQ(engine.fade(), 0.0);
  render(engine, 100);
  EXPECT_NEAR(engine.fade(), 100 / (0.010 * RATE), 1e-12);
  render(engine, 480);
  EXPECT_EQ(engine.fade(), 1.0);
}

// Notes 60, 62 and 64 take slots 0, 1 and 2. Only 64 is pressed again during the fade, so slot 2
// must survive while the other two are freed.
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
  // 128 of the 240 frames are gone, which leaves a fade of about 0.467.
  EXPECT_NEAR(engine.fade(), 1.0 - 128 / 240.0, 1e-9);
  // The fade reaches 0 after 112 more frames; that chunk ends there, the
  // voices return to rest, and the call's last frames fade in again.
  engine.render({}, left, right);
  EXPECT_GT(engine.fade(), 0.0);
  // The second call has 128 - 112 = 16 frames left after the silent point, and fading in takes 480
  // frames, so the fade can have climbed to 0.033 at most.
  EXPECT_LE(engine.fade(), 16 / 480.0 + 1e-9);
  const auto slots = engine.slots();
  EXPECT_FALSE(slots[0].active) << "faded voices return to rest and free their slots";
  EXPECT_FALSE(slots[1].active);
  EXPECT_FALSE(slots[0].fading || slots[1].fading);
  EXPECT_TRUE(slots[2].active && slots[2].gate) << "the key pressed meanwhile keeps its slot";
  render(engine, 500);
  EXPECT_EQ(engine.fade(), 1.0) << "sound comes back";
}

// One key is released and one stays held before the bypass, because the two voices must end
// differently: only the released one goes back to rest.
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
  // The first 240 frames finish the fade, and the further 128 run with the output already at 0, by
  // which time the released voice must have been put to rest.
  render(engine, 240 + 128);
  EXPECT_EQ(engine.fade(), 0.0);
  EXPECT_FALSE(engine.slots()[0].active) << "released and faded out: back to rest";
  EXPECT_TRUE(engine.slots()[1].active) << "still held";
  c.enabled = true;
  engine.set(c);
  // Coming back starts from 0 and not from 1: 240 of 480 frames bring the fade to a half.
  render(engine, 240);
  EXPECT_NEAR(engine.fade(), 0.5, 1e-9);
}

// The count of quiet frames builds up across calls: 128 after the first render, 256 after the
// second, which frees the slot and sets the count back to 0. The held note is just as silent but
// is not freed, since its key is down.
TEST(Render, AReleasedVoiceEndsAfter256QuietFrames) {
  Controls c = poly(4);
  c.panel.mixer = {0.0, 0.0, 0.0};  // nothing reaches the filter: every voice is silent
  Prepared engine(c);
  engine.event(Event::Note{60, true});
  engine.event(Event::Note{61, true});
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
  // The lamp follows the keys and not the sound, so it goes out with the last release even for a
  // block of no frames.
  EXPECT_EQ(engine.end_block(0), 0.0f);
}

// No note is sent at all. In mono one slot has to sound, in unison as many as there are voices,
// here 3, and the remaining slots must stay inactive.
TEST(Render, TheVcaHeldOpenSoundsWithoutAKey) {
  for (bool unison : {false, true}) {
    Controls c;
    c.unison = unison;
    c.voices = 3;
    c.panel.vca_on = true;
    Prepared engine(c);
    render(engine, 64);
    for (std::size_t i = 0; i < SLOTS; ++i) {
      EXPECT_EQ(engine.slots()[i].active, i < (unison ? 3u : 1u)) << "unison " << unison << " slot " << i;
    }
    EXPECT_FALSE(engine.idle());
  }
}

// Each new mono note moves on to the next of the 3 voices, so the fourth is back at bit 0.
TEST(Render, MonoNotesWalkThroughThePlacements) {
  Controls c;
  c.voices = 3;
  Prepared engine(c);
  const std::uint32_t expected[] = {1u << 0, 1u << 1, 1u << 2, 1u << 0};
  for (std::uint32_t mask : expected) {
    engine.event(Event::Note{60, true});
    render(engine, 16);
    EXPECT_EQ(engine.sounding_voices(), mask);
    engine.event(Event::Note{60, false});
  }
  // Four notes have been played, so without the reset the next one would land on bit 1 and the
  // mask would read 2.
  engine.release_all();
  engine.event(Event::Note{60, true});
  render(engine, 16);
  EXPECT_EQ(engine.sounding_voices(), 1u) << "a release-all starts the walk again";
}

// The tail is checked at its edge: still switching after 239 frames, over after 240. Going from LO
// to ULTRA starts another tail, which runs to its end although the quality changes again
// meanwhile, whereas a change between HI and ULTRA starts none.
TEST(Render, ALoSwitchRunsA5msTail) {
  Prepared engine;
  engine.event(Event::Note{60, true});
  render(engine, 256);
  Controls lo;
  lo.quality = QualityMode::LO;
  engine.set(lo);
  EXPECT_TRUE(engine.quality_switching());
  EXPECT_FALSE(engine.idle());
  render(engine, 239);
  EXPECT_TRUE(engine.quality_switching());
  render(engine, 1);
  EXPECT_FALSE(engine.quality_switching()) << "240 frames at 48 kHz";

  Controls ultra;
  ultra.quality = QualityMode::ULTRA;
  engine.set(ultra);
  EXPECT_TRUE(engine.quality_switching());
  engine.set(Controls{});  // ULTRA to HI: the voice crossfades on its own
  render(engine, 240);
  EXPECT_FALSE(engine.quality_switching());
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
  // The budget is 0.75 of the block's time, raised to a floor. 16 frames would give 0.25 ms and
  // are lifted to 1 ms, but with a largest block of 32 frames the floor is 0.75 * 0.667 ms = 0.5
  // ms. A rate of zero, NaN or below zero gives no budget.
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
    // One nanosecond of slack absorbs the rounding to whole nanoseconds.
    EXPECT_NEAR(static_cast<double>(block_deadline(c.frames, c.largest, c.rate).count()),
                static_cast<double>(c.budget.count()), 1.0)
        << c.frames << "/" << c.largest << " at " << c.rate;
  }
}

TEST(Render, ThreadLimits) {
  EXPECT_EQ(thread_limit(QualityMode::HI, 10), 10u);
  EXPECT_EQ(thread_limit(QualityMode::ULTRA, 10), std::numeric_limits<std::size_t>::max());
  // Up to four items LO gives each its own thread, and from five on one thread for two items,
  // rounded up: 5 gives 3 and 9 gives 5. No items still yield a limit of 1.
  const std::pair<std::size_t, std::size_t> lo[] = {{0, 1}, {1, 1}, {4, 4}, {5, 3}, {6, 3}, {9, 5}, {10, 5}};
  for (auto [items, threads] : lo) EXPECT_EQ(thread_limit(QualityMode::LO, items), threads) << items;
}

// Time is fed in by hand as a block's load and its length in seconds, so the spells can be
// followed without a clock. Each step relies on the state the one before it left.
TEST(Busy, SetsAtOnceAndClearsAfterACalmSpellThatGrowsWhenSpellsRecur) {
  Busy busy;
  const double block = 0.01;
  busy.tally(0.002, block, false);
  EXPECT_FALSE(busy.busy);
  // The load is 0.002 / 0.01 = 0.2, and a new block weighs 0.05 in the average.
  EXPECT_NEAR(busy.smoothed, 0.2 * 0.05, 1e-12);
  EXPECT_TRUE(std::isinf(busy.since)) << "no busy spell yet";

  busy.tally(0.011, block, false);  // over the block
  EXPECT_TRUE(busy.busy);
  EXPECT_EQ(busy.interval, 2.0) << "no earlier spell";
  // Calm for 2 s of blocks clears it.
  int blocks = 0;
  // Clearing should take about 200 blocks of 10 ms. The cap of 1000 ends the loop if the flag
  // never clears, so the test fails instead of hanging.
  while (busy.busy && blocks < 1000) {
    busy.tally(0.001, block, false);
    ++blocks;
  }
  EXPECT_FALSE(busy.busy);
  EXPECT_NEAR(blocks * block, 2.0, 0.1);
  EXPECT_EQ(busy.since, 0.0);

  busy.tally(0.001, block, true);  // a skipped voice, 10 ms after the last spell
  EXPECT_TRUE(busy.busy);
  EXPECT_EQ(busy.interval, 4.0) << "doubles when spells follow within 10 s";
  busy.tally(0.001, block, false);
  EXPECT_GT(busy.calm, 0.0);
  while (busy.smoothed < 0.3) busy.tally(0.009, block, false);
  // Blocks of 9 ms in 10 ms pull the average towards 0.9 without any of them overrunning, so it is
  // the average alone that ends the calm here.
  EXPECT_TRUE(busy.busy);
  EXPECT_EQ(busy.calm, 0.0) << "a smoothed load of 0.3 or more is no calm";
}

TEST(Busy, TheEngineMeasuresItsBlocksWithItsClock) {
  // The clock handed to the engine is a lambda without captures, so it can only reach a static
  // variable. It is set anew on entry because a static keeps its value if the test runs again.
  static Engine::Clock::time_point now;
  now = Engine::Clock::time_point{} + 1h;
  Prepared engine;
  engine.set_clock([] { return now; });
  for (int block = 0; block < 3; ++block) {
    engine.set_deadline(std::nullopt);
    render(engine, 480);
    // Time moves between setting the deadline and ending the block, so every block shows a load of
    // 1.2. The average goes 0.06, 0.117, 0.171 and passes 0.1 only from the second block on.
    now += 12ms;  // the block is 10 ms
    engine.end_block(480);
  }
  EXPECT_TRUE(engine.busy().busy);
  EXPECT_GT(engine.busy().smoothed, 0.1);
  engine.end_block(480);  // without a deadline set, nothing is measured
  EXPECT_TRUE(engine.busy().busy);
}

// --- Sound ----------------------------------------------------------------------

// A plain sound: VCO 1's sawtooth through a half-open filter, the amplifier
// following ENV 1 with a quick attack, full sustain and a short release.
Controls plain(Controls c = {}) {
  c.entropy = 0.0;
  c.panel.vco1.frequency = 0.5;
  c.panel.vco1.fine = 0.5;
  c.panel.vco2.fine = 0.5;
  // A negative level still lets the oscillator through; it is 0.0 that closes the mixer, as the
  // silent tests use it.
  c.panel.mixer.vco1 = -1.0;
  c.panel.vcf.frequency = 0.7;
  // This replaces the whole envelope, so the release and anything a caller had set in it fall back
  // to their defaults.
  c.panel.env1 = {.attack = 0.0, .decay = 0.1, .sustain = 1.0};
  return c;
}

double rms(std::span<const float> x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// Upward zero crossings: twice as many for a note an octave up.
std::size_t crossings(std::span<const float> x) {
  std::size_t n = 0;
  // The strict test on one side only counts a sample of exactly 0 once: -1, 0, 1 is a single
  // crossing.
  for (std::size_t i = 1; i < x.size(); ++i) n += x[i - 1] < 0.0f && x[i] >= 0.0f;
  return n;
}

TEST(Sound, AHeldNoteSoundsAtItsPitchInEveryQuality) {
  for (QualityMode quality : {QualityMode::LO, QualityMode::HI, QualityMode::ULTRA}) {
    Controls c = plain();
    c.quality = quality;
    Prepared engine(c);
    render(engine, 1024);  // fade in
    engine.event(Event::Note{48, true});
    render(engine, 1024);
    const std::vector<float> low = render(engine, 9600);
    // Note 48 is still held, so the doubled count also shows that the later key takes over the
    // mono voice.
    engine.event(Event::Note{60, true});
    render(engine, 1024);
    const std::vector<float> high = render(engine, 9600);
    const int q = static_cast<int>(quality);
    EXPECT_GT(rms(low), 0.01) << q;
    // Comparing the two counts checks the interval and not the absolute pitch, which keeps one
    // tolerance usable for all three qualities.
    const double ratio = static_cast<double>(crossings(high)) / static_cast<double>(crossings(low));
    EXPECT_NEAR(ratio, 2.0, 0.05) << "quality " << q << ": " << crossings(low) << " and " << crossings(high);
    for (float v : high) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(Sound, ASingleVoiceSitsAtItsPlaceAndDoubleSpreadsItsPair) {
  Controls c = plain();
  c.spread = 1.0;
  Prepared single(c);
  single.event(Event::Note{48, true});
  std::vector<float> right;
  render(single, 2048);
  const std::vector<float> left = render(single, 2048, &right);
  EXPECT_GT(rms(left), 0.01);
  EXPECT_LT(rms(right), rms(left) * 1e-6) << "the first mono note sits at the left edge";

  c.doubled = true;
  c.double_ = 0.5;
  Prepared doubled(c);
  doubled.event(Event::Note{48, true});
  render(doubled, 2048);
  const std::vector<float> l2 = render(doubled, 4096, &right);
  EXPECT_GT(rms(l2), 0.01);
  EXPECT_GT(rms(right), 0.01);
  double difference = 0.0;
  // Two identical channels would sum to 0 here, so the mean difference tells a detuned pair from
  // one voice heard on both sides.
  for (std::size_t f = 0; f < l2.size(); ++f) difference += std::abs(l2[f] - right[f]);
  EXPECT_GT(difference / static_cast<double>(l2.size()), 0.001) << "the two lanes are detuned, one each side";
}

TEST(Sound, AReleasedVoiceStaysWhileItRings) {
  // The amplifier's output coupling lets a released note die away over
  // seconds; the slot stays active until 256 frames stay below 1e-6.
  Prepared engine(plain(poly(4)));
  engine.event(Event::Note{60, true});
  render(engine, 1024);
  engine.end_block(1024);
  engine.event(Event::Note{60, false});
  // 16 blocks make 2048 frames, eight times the 256 quiet frames that would free the slot. A quiet
  // count of 0 at the end means that even the last block was loud enough to reset it.
  for (int block = 0; block < 16; ++block) {
    render(engine, 128);
    engine.end_block(128);
  }
  EXPECT_TRUE(engine.slots()[0].active);
  EXPECT_EQ(engine.slots()[0].quiet, 0u);
}

TEST(Sound, TheVcaHeldOpenDrones) {
  Controls c = plain();
  c.panel.vca_on = true;
  Prepared engine(c);
  render(engine, 2048);
  EXPECT_GT(rms(render(engine, 2048)), 0.01);
}

TEST(Sound, ANonFiniteSampleSilencesItsVoiceAndMarksItBroken) {
  Prepared engine(plain(poly(4)));
  engine.event(Event::Note{48, true});
  engine.event(Event::Note{55, true});
  render(engine, 1024);
  Locked<Playing>& first = *engine.slots()[0].playing;
  {
    // The panel is changed under the slot's mutex, and the scope ends before the render, which
    // would otherwise find the slot locked and skip it.
    const auto guard = first.mutex.lock();
    zl58::panel::Panel broken = first.value.lanes[0].voice.panel();
    broken.vcf.frequency = std::numeric_limits<double>::quiet_NaN();
    first.value.lanes[0].voice.set_panel(broken);
  }
  std::vector<float> right;
  const std::vector<float> left = render(engine, 128, &right);
  {
    const auto guard = first.mutex.lock();
    EXPECT_TRUE(first.value.broken);
    // The voice's whole chunk is cleared and not just the bad sample, so nothing of it reaches the
    // mix.
    for (std::size_t f = 0; f < 128; ++f) ASSERT_EQ(first.value.left[f], 0.0) << f;
  }
  EXPECT_GT(rms(left), 0.001) << "the other voice plays on";
  for (float v : left) ASSERT_TRUE(std::isfinite(v));

  render(engine, 128);  // brought up again with a settled circuit
  const auto guard = first.mutex.lock();
  EXPECT_FALSE(first.value.broken);
  EXPECT_GT(first.value.peak, 0.0);
}

// The worker holds the slot's mutex until it is told to stop, and that happens only after the
// render. A render that waited for the lock would therefore never return.
TEST(Sound, ABusySlotIsSkippedWithoutWaiting) {
  Prepared engine(plain(poly(4)));
  engine.event(Event::Note{48, true});
  render(engine, 256);
  Locked<Playing>& slot = *engine.slots()[0].playing;
  std::promise<void> held, done;
  std::thread worker([&] {
    const auto guard = slot.mutex.lock();
    held.set_value();
    done.get_future().wait();
  });
  // Waiting here makes sure that the lock is taken before the render begins; otherwise the voice
  // might still be heard.
  held.get_future().wait();
  engine.set_deadline(std::nullopt);
  EXPECT_EQ(rms(render(engine, 128)), 0.0) << "the only voice is busy elsewhere: silence, no wait";
  engine.end_block(128);
  done.set_value();
  worker.join();
  EXPECT_EQ(engine.slots()[0].quiet, 0u) << "not counted as quiet either";
  render(engine, 128);
  EXPECT_GT(rms(render(engine, 128)), 0.0);
}

TEST(Sound, ASwitchToOrFromLoReleasesRingsOutAndRampsTheStep) {
  for (auto [from, to] : {std::pair{QualityMode::HI, QualityMode::LO}, {QualityMode::LO, QualityMode::ULTRA}}) {
    const std::string name = from == QualityMode::LO ? "LO to ULTRA" : "HI to LO";
    Controls c = plain();
    c.quality = from;
    Prepared engine(c);
    engine.event(Event::Note{48, true});
    render(engine, 2048);
    const float before = render(engine, 128).back();
    c.quality = to;
    engine.set(c);
    EXPECT_FALSE(engine.slots()[0].gate) << name;
    // The 480 frames hold the 240-frame tail and as much again after it. The first 120 must still
    // carry the old voice, and the check for near silence starts at 260, a little past the tail's
    // end.
    const std::vector<float> after = render(engine, 480);
    EXPECT_NEAR(after[0], before, 0.02) << name << ": the ramp starts where the output stood";
    EXPECT_GT(rms(std::span(after).subspan(0, 120)), 0.01) << name << ": the old voice rings out";
    EXPECT_LT(rms(std::span(after).subspan(260)), 1e-3) << name << ": after 5 ms only the released new voice remains";
    EXPECT_FALSE(engine.quality_switching()) << name;
  }
}

// Slot 0's voice and twin made from the seed as preparation makes them,
// the others alike (making every voice takes seconds).
zl58::voice::Voice first_slot_made(std::uint64_t seed, std::uint64_t index, const zl58::panel::Panel& panel,
                                   double sample_rate) {
  // Indices 0 and SLOTS are the ones made for real. That is enough for a test that plays one mono
  // note, which sounds in slot 0, but another slot would not show its own character.
  return index % SLOTS == 0 ? made_voice(seed, index, panel, sample_rate)
                            : testing::alike_voice(seed, index, panel, sample_rate);
}

// Where a drone first passes `level`.
std::size_t onset(std::span<const float> x, float level) {
  for (std::size_t f = 0; f < x.size(); ++f) {
    if (std::abs(x[f]) > level) return f;
  }
  // The length of the span stands for a level that was never passed.
  return x.size();
}

TEST(Sound, TheLoDelayLinesLoUpWithTheFullModel) {
  Prepared engine;
  EXPECT_EQ(engine.latency(), 23u) << "the full model's 23.25 samples";
  EXPECT_EQ(engine.lo_delay_frames(), 1u) << "23.25 - 22 at 48 kHz";

  // At 96 kHz the LO model is 17 samples quicker than the full one; delayed,
  // a step into a silent drone comes out at the same time from both.
  std::array<std::size_t, 2> starts{};
  for (QualityMode quality : {QualityMode::LO, QualityMode::HI}) {
    Controls c = plain();
    c.quality = quality;
    c.panel.vca_on = true;
    c.panel.mixer.vco1 = 0.0;
    Engine fast;
    fast.set(c);
    // The maker has to be in place before prepare, which is where the voices are made.
    fast.set_voice_maker(&testing::alike_voice);
    ASSERT_TRUE(fast.prepare(1, 96000.0));
    if (quality == QualityMode::LO) {
      EXPECT_EQ(fast.lo_delay_frames(), 17u) << "23.25 - 6 at 96 kHz";
    }
    // At 96 kHz the fade-in takes 960 frames, so 1024 bring the output to full level and the
    // step's onset is not shifted by the fade.
    render(fast, 1024);
    c.panel.mixer.vco1 = -1.0;  // the running oscillator steps into the mix
    fast.set(c);
    // Well above what the full model's closed mixer lets through.
    starts[quality == QualityMode::LO ? 0 : 1] = onset(render(fast, 256), 1e-2f);
  }
  // The delay is a whole number of frames, 17 for a difference of 17.25, so a frame of slack is
  // needed.
  EXPECT_NEAR(static_cast<double>(starts[0]), static_cast<double>(starts[1]), 1.0) << "undelayed, 17 frames apart";
}

TEST(Sound, TheSameSeedRendersTheSameSound) {
  Controls c = plain();
  // The plain sound has this at 0, which would leave the seed too little to act on for the two
  // seeds to be told apart.
  c.entropy = 0.5;  // tolerances and drift from each voice's own character
  c.doubled = true;
  c.double_ = 0.2;
  const auto take = [&](std::uint64_t seed) {
    Prepared engine(c, seed, &first_slot_made);
    engine.event(Event::Note{48, true});
    return render(engine, 2048);
  };
  const std::vector<float> a = take(7), b = take(7), other = take(8);
  // Equality is exact, sample by sample, so any state carried from one engine to the next would
  // break it.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other);
}

TEST(Sound, TheAudioPathAllocatesNothing) {
  Controls c = plain(poly(4));
  c.reach = {0.5, 1.0, 0.5, 1.0};  // expression moves each voice's own panel
  Prepared engine(c);
  engine.event(Event::Note{48, true});
  render(engine, 256);  // the first render of each kind outside the count

  std::array<float, CHUNK> left{}, right{};
  std::size_t counted = 0;
  const auto audio = [&](auto&& step) { counted += base::allocation_count::during(step); };
  const auto block = [&] {
    engine.set_deadline(Engine::Clock::now() + std::chrono::milliseconds(2));
    engine.render({}, left, right);
    engine.end_block(CHUNK);
  };
  // The order covers staying in HI, the change to ULTRA, and the switches into and out of LO, each
  // with notes sounding and then being cut off.
  for (QualityMode quality : {QualityMode::HI, QualityMode::ULTRA, QualityMode::LO, QualityMode::HI}) {
    c.quality = quality;
    audio([&] {
      engine.set(c);
      engine.event(Event::Note{52, true});
      engine.event(Event::NoteExpression{52, 0.7f, -0.3f, 0.5f});
      engine.event(Event::Wheel{0.4f});
      engine.event(Event::Pressure{0.2f});
      engine.event(Event::Bend{0.1f});
      for (int k = 0; k < 4; ++k) block();
      engine.event(Event::Note{48, false});
      engine.event(Event::AllSoundOff{});
      for (int k = 0; k < 4; ++k) block();
      engine.event(Event::ResetControllers{});
      engine.release_all();
      block();
    });
    // The count adds up over the rounds, so the first quality reported is the one that allocated.
    EXPECT_EQ(counted, 0u) << "quality " << static_cast<int>(quality);
  }
}

TEST(Sound, TheAudioPathWithWorkersAllocatesNothing) {
  Prepared engine(poly(10));
  ASSERT_EQ(engine.start_workers(3, std::nullopt), 3u);
  for (std::uint8_t note = 48; note < 58; ++note) engine.event(Event::Note{note, true});
  std::array<float, CHUNK> left{}, right{};
  const auto block = [&] {
    engine.set_deadline(Engine::Clock::now() + std::chrono::milliseconds(2));
    engine.render({}, left, right);
    engine.end_block(CHUNK);
  };
  // The first block with the workers stays outside the count, as does starting them.
  block();
  const std::size_t allocations = base::allocation_count::during([&] {
    for (int k = 0; k < 8; ++k) block();
    // The pool is given up inside the counted part, so letting the workers go must not allocate
    // either.
    engine.set(plain());  // POLY off: the pool is given up at the block's end
    block();
  });
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(engine.workers(), 0u);
}

}  // namespace
}  // namespace zl58_plugin::engine
