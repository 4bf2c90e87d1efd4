/*
 * Turns settings into a Mix, derives per-voice seeds, and drives note events and settings through
 * a prepared engine to check which slots they claim, release or restart. Tests build a Prepared
 * from Controls, act on it through on, off, event and set, then read the slots, the level target
 * or the generation counters. Almost no test renders, so ran() plays the part of a rendered block
 * where the restart logic needs one. The order of calls therefore matters: whether ran() comes
 * between a release and the next press decides whether a restart is expected. The tables give
 * worked values for the clamps and the level trims.
 */
#include "zl58_plugin/engine/engine.h"

#include "zl58/lfo.h"
#include "zl58_plugin/engine/engine_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zl58_plugin::engine {
namespace {

using wrenfold_stereo::place::Placement;
using zl58::calibration::Calibration;

using testing::NaN;
using testing::poly;
using testing::Prepared;
using testing::unison;

// --- Mix ----------------------------------------------------------------------

TEST(Mix, EntropyDepthFloorAndAmount) {
  struct Case {
    double entropy;
    bool lock;
    double depth, floor, amount;
  };
  // The floor rises in proportion up to 0.75 at 5 % (0.02 / 0.05 x 0.75 = 0.3) and is 0.75 plus
  // the depth from there on, so 0.24 gives 0.75 + 0.4 = 1.15. The amount is the larger of depth
  // and floor, which is why LOCK, with its floor of 0, leaves the depth alone in charge.
  const Case cases[] = {
      {0.0, false, 0.0, 0.0, 0.0},
      {0.02, false, 0.0, 0.3, 0.3},              // below 5 %: tolerances only, no depth
      {0.05, false, 0.0, 0.75, 0.75},
      {0.24, false, 0.4, 1.15, 1.15},            // (24 - 5) x 20 / 19 % = 20 %, doubled
      {1.0, false, 2.0, 2.75, 2.75},
      {1.0, true, 2.0, 0.0, 2.0},                // LOCK: no floor, the depth still drifts
      {0.02, true, 0.0, 0.0, 0.0},
      {2.0, false, 2.0, 2.75, 2.75},             // clamped
  };
  for (const Case& c : cases) {
    Controls controls;
    controls.entropy = c.entropy;
    controls.lock = c.lock;
    const Mix m = mix_of(controls, 0.0f);
    EXPECT_NEAR(m.depth, c.depth, 1e-12) << c.entropy << (c.lock ? " locked" : "");
    EXPECT_NEAR(m.floor, c.floor, 1e-12) << c.entropy << (c.lock ? " locked" : "");
    EXPECT_NEAR(m.amount, c.amount, 1e-12) << c.entropy << (c.lock ? " locked" : "");
  }
  // Kept out of the table because EXPECT_NEAR fails for a NaN even when a NaN is what is expected.
  Controls broken;
  broken.entropy = NaN;
  EXPECT_TRUE(std::isnan(mix_of(broken, 0.0f).amount)) << "a NaN floor wins over the comparison";
}

TEST(Mix, PitchLevelAndVoicing) {
  Controls c;
  // This first set mixes values inside and outside their ranges: VOICES 1 is raised to 2, inner
  // 1.5 is cut to 1.0, and DOUBLE 0.25 lies inside its range and becomes 25 cents.
  c.bend_range = 24.0;  // clamped to 12
  c.calibration = Calibration::DRAWN;
  c.double_ = 0.25;
  c.drive = 30.0;  // counts as 24 dB
  c.voices = 1;
  c.inner = 1.5;
  c.spread = 0.7;
  Mix m = mix_of(c, -0.5f);
  EXPECT_DOUBLE_EQ(m.bend_offset, -0.5);  // 12 semitones x -0.5 = half a volt down
  EXPECT_EQ(m.key_shift, 0.0);
  EXPECT_DOUBLE_EQ(m.double_cents, 25.0);
  EXPECT_NEAR(m.drive_gain, std::pow(10.0, 24.0 / 20.0), 1e-12);
  EXPECT_EQ(m.voices, 2u);
  EXPECT_EQ(m.inner, 1.0);
  EXPECT_EQ(m.spread, 0.7);
  EXPECT_TRUE(m.single);
  ASSERT_TRUE(m.placement.has_value());

  // The second set pushes against the other ends: DOUBLE 3.0 stops at 100 cents, a negative DRIVE
  // counts as 0 dB and so as a gain of 1, and VOICES 12 is cut to 10.
  c.bend_range = NaN;
  c.calibration = Calibration::PERFECT_TUNING;
  c.double_ = 3.0;
  c.drive = -1.0;
  c.voices = 12;
  m = mix_of(c, 1.0f);
  EXPECT_EQ(m.bend_offset, 0.0) << "a non-finite range bends nothing";
  EXPECT_EQ(m.key_shift, -1.0);
  EXPECT_EQ(m.double_cents, 100.0);
  EXPECT_EQ(m.drive_gain, 1.0);
  EXPECT_EQ(m.voices, 10u);
}

TEST(Mix, PlacementIsNoneOnlyForDoubleInMono) {
  struct Case {
    bool poly, unison, doubled;
    bool placed, single;
  };
  // Only plain mono, with poly, unison and DOUBLE all off, is single, and only mono with DOUBLE
  // lacks a placement. Poly and unison both on is not in the table.
  const Case cases[] = {
      {false, false, false, true, true},  {false, false, true, false, false}, {true, false, true, true, false},
      {false, true, true, true, false},   {true, false, false, true, false},  {false, true, false, true, false},
  };
  for (const Case& c : cases) {
    Controls controls;
    controls.poly = c.poly;
    controls.unison = c.unison;
    controls.doubled = c.doubled;
    controls.placement = Placement::CENTER;
    const Mix m = mix_of(controls, 0.0f);
    EXPECT_EQ(m.placement.has_value(), c.placed) << c.poly << c.unison << c.doubled;
    // In the row without a placement value_or supplies CENTER itself, so this check has force only
    // in the placed rows.
    EXPECT_EQ(m.placement.value_or(Placement::CENTER), Placement::CENTER);
    EXPECT_EQ(m.single, c.single) << c.poly << c.unison << c.doubled;
    EXPECT_EQ(m.doubled, c.doubled);
  }
}

TEST(Mix, TravelsAsWords) {
  Controls c;
  // The settings differ from one another so that two words exchanged on only one side of the round
  // trip make the comparison fail.
  c.reach = {0.1, -2.0, -0.3, 4.0};
  c.entropy = 0.5;
  c.spread = 0.4;
  c.inner = 0.2;
  c.double_ = 0.3;
  c.drive = 6.0;
  c.voices = 7;
  c.placement = Placement::CENTER;
  c.unison = true;
  c.doubled = true;
  for (const Controls& controls : {c, Controls{}}) {
    for (bool mono_double : {false, true}) {
      Controls k = controls;
      // Mono with DOUBLE is the one voicing without a placement, so this pass covers the word that
      // stands for none.
      if (mono_double) {
        k.unison = false;
        k.doubled = true;
      }
      const Mix m = mix_of(k, 0.25f);
      const auto words = m.to_array();
      EXPECT_EQ(Mix::from_array(words), m);
      // The round trip alone would still pass if both directions agreed on a wrong position, so a
      // few words are pinned to their index. A missing placement travels as -1, a present one as
      // its enumerator's value.
      EXPECT_EQ(words[9], m.placement ? static_cast<double>(*m.placement) : -1.0);
      EXPECT_EQ(words[13], m.reach.pressure_mod);
      EXPECT_EQ(words[16], m.reach.timbre_filter);
    }
  }
}

// --- Seeds ----------------------------------------------------------------------

TEST(Seeds, VoiceAndNoiseSeeds) {
  const std::uint64_t s = 0x0123'4567'89ab'cdef;
  // Voice 0 keeps the engine's seed unchanged. For the later indices checked here, index + 1 is
  // shifted to bit 48 and xored in: index 1 uses 2 and index 19 uses 20, so the low 48 bits stay
  // the same for each of them.
  EXPECT_EQ(voice_seed(s, 0), s);
  EXPECT_EQ(voice_seed(s, 1), s ^ (std::uint64_t{2} << 48));
  EXPECT_EQ(voice_seed(s, 19), s ^ (std::uint64_t{20} << 48));
  // The lowest bit must be set whatever the seed, since an odd state can never be zero.
  for (std::uint64_t x : {std::uint64_t{0}, std::uint64_t{0xa0b5e74c0ffe}, s, ~std::uint64_t{0}}) {
    EXPECT_EQ(noise_seed(x) & 1, 1u) << x;
  }
  EXPECT_EQ(noise_seed(0xa0b5e74c0ffe), 1u) << "a zero product still gives an odd state";
}

TEST(Seeds, StartsLieBetweenTheThresholdsAndDifferByVoice) {
  EXPECT_FALSE(out_of_step(77, 0).has_value()) << "voice 0 starts in step";
  // The thresholds have to come from the same 0.6 that lfo_start gets below, or the bounds would
  // belong to another setting.
  const zl58::lfo::Settings settings = zl58::lfo::Settings::make(0.6);
  std::vector<double> seen;
  for (std::uint64_t index = 0; index < 20; ++index) {
    const std::uint64_t v = voice_seed(77, index);
    const LfoStart start = lfo_start(v, 0.6);
    EXPECT_GE(start.voltage, settings.lower);
    EXPECT_LE(start.voltage, settings.upper);
    EXPECT_EQ(start.voltage, lfo_start(v, 0.6).voltage) << "reproducible";
    seen.push_back(start.voltage);
    // Voice 0 has no starting phases to look at, as checked above, so it takes part only in the
    // voltage checks.
    if (index == 0) continue;
    const auto phases = out_of_step(v, index);
    ASSERT_TRUE(phases.has_value());
    EXPECT_GE((*phases)[0], 0.0);
    EXPECT_LT((*phases)[0], 1.0);
    EXPECT_NE((*phases)[0], (*phases)[1]);
  }
  // std::unique finds equal neighbours only, so the voltages are sorted first; it then returns the
  // end exactly when no two are equal.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "every voice starts elsewhere";
}

// --- Allocation -----------------------------------------------------------------

// What rendering does to the slots: their voices ran with their gates.
void ran(const Engine& engine) {
  for (const Slot& s : engine.slots()) {
    // slots() hands out a read-only view, but the slots themselves are not const objects, so
    // writing through the cast is well defined.
    Slot& slot = const_cast<Slot&>(s);
    // seen_gate is the gate the voice last ran with. A later press is judged against it, so the
    // copy must take the gate as it stands now, and a pending restart counts as carried out.
    slot.seen_gate = slot.gate;
    slot.restart = false;
  }
}

TEST(Allocation, NothingBeforePreparationAndNothingAbove127) {
  Engine engine;
  engine.event(Event::Note{60, true});
  EXPECT_TRUE(engine.slots().empty());
  EXPECT_FALSE(engine.top_key().has_value()) << "no key is remembered either";

  Prepared p(poly(10));
  // Keys arrive as 8-bit numbers while the engine's key tables have 128 entries, so anything from
  // 128 up has to be dropped before it is used as an index. 128 is the first such key and 255 the
  // last.
  p.on(128);
  p.on(255);
  p.event(Event::NoteExpression{200, 1.0f, 1.0f, 1.0f});
  for (const Slot& s : p.slots()) EXPECT_FALSE(s.active);
}

TEST(Allocation, PreparedSlotsAreIdleOnTheZeroKey) {
  for (auto [calibration, key] : {std::pair{Calibration::DRAWN, 24}, {Calibration::MEASURED, 36}}) {
    Controls c;
    c.calibration = calibration;
    Prepared p(c);
    ASSERT_EQ(p.slots().size(), SLOTS);
    for (const Slot& s : p.slots()) {
      EXPECT_EQ(s.note, key);
      EXPECT_FALSE(s.active || s.gate);
      // Stamps count notes from 1, so 0 marks a slot that no note has taken since it was set up.
      EXPECT_EQ(s.stamp, 0u);
    }
  }
}

TEST(Allocation, PolyStealsTheOldestOfTheAllowedVoices) {
  for (std::size_t voices : {10u, 4u}) {
    Prepared p(poly(voices));
    // Eleven notes are one more than the ten slots, so even the largest VOICES has to steal once.
    for (std::uint8_t k = 0; k < 11; ++k) p.on(static_cast<std::uint8_t>(60 + k));
    // The first `voices` notes fill slots 0.. in order, then each new note
    // takes the slot of the earliest still sounding.
    for (std::size_t i = 0; i < SLOTS; ++i) {
      if (i >= voices) {
        EXPECT_FALSE(p.slot(i).active) << "slot " << i << " is beyond VOICES " << voices;
        continue;
      }
      // With VOICES 4, slot 1 takes notes 1, 5 and 9: 1 + 4 x ((10 - 1) / 4) = 1 + 4 x 2 = 9,
      // hence key 69 and stamp 10. With VOICES 10 only slot 0 is taken twice, ending on note 10,
      // while slot 1 keeps note 1.
      const std::size_t last = i + voices * ((10 - i) / voices);  // the last of notes i, i + voices, ...
      EXPECT_EQ(p.slot(i).note, 60 + last) << "VOICES " << voices << " slot " << i;
      EXPECT_EQ(p.slot(i).stamp, last + 1);
      EXPECT_TRUE(p.slot(i).gate);
    }
  }
}

TEST(Allocation, PolyPrefersTheSameKeyThenIdleThenRingingThenTheOldest) {
  Prepared p(poly(4));
  p.on(60);  // slot 0
  p.on(62);  // slot 1
  p.off(60);
  p.on(60);
  EXPECT_EQ(p.held_at(60), 0) << "a ringing key retakes its voice even though idle slots exist";
  p.on(64);  // slot 2, the first idle
  EXPECT_EQ(p.held_at(64), 2);
  p.on(65);  // slot 3
  // Key 64 is released before 62 although 62 was struck earlier. The two orders disagree on
  // purpose, so that the next press shows the choice goes by the age of the note and not by the
  // time of its release.
  p.off(64);
  p.off(62);
  p.on(67);
  EXPECT_EQ(p.held_at(67), 1) << "of the ringing slots, the one with the oldest note";
  p.on(69);
  EXPECT_EQ(p.held_at(69), 2);
  // Slot 0 was struck again after 62 but before 64, so once slots 1 and 2 have been retaken its
  // second 60 is the oldest note left.
  p.on(71);
  EXPECT_EQ(p.held_at(71), 0) << "all held: the oldest note is stolen";

  // A key pressed twice sounds in two slots; released, both ring, and the
  // next press retakes the more recent one.
  Prepared q(poly(4));
  q.on(50);
  // The first 50 is still held, and only a ringing voice is retaken by its own key, so the second
  // press goes to another slot.
  q.on(50);
  EXPECT_EQ(q.slot(1).note, 50);
  q.off(50);
  EXPECT_FALSE(q.slot(0).gate || q.slot(1).gate) << "a release ends every voice of the key";
  q.on(50);
  EXPECT_EQ(q.held_at(50), 1);
}

TEST(Allocation, ANewNoteOnARunningVoiceAsksForARestart) {
  Prepared p(poly(2));
  p.on(60);
  EXPECT_FALSE(p.slot(0).restart) << "a voice that never ran needs no restart";
  EXPECT_TRUE(p.slot(0).fresh);
  ran(p);
  // Nothing runs between this release and the next press, so seen_gate stays on while the gate
  // falls and rises again. That is the case in which the voice would notice no change without a
  // restart.
  p.off(60);
  p.on(60);
  EXPECT_TRUE(p.slot(0).restart) << "the voice never saw the release: no gate edge would reach it";
  ran(p);
  p.off(60);
  ran(p);
  p.on(60);
  EXPECT_FALSE(p.slot(0).restart) << "it ran with the gate off: the new gate is an edge";
  // Fills the second of the two voices, so that the next key has no idle or ringing slot and must
  // steal.
  p.on(61);
  // Needed for the last check: slot 0 last ran with its gate off, and without this run the stolen
  // slot would see an ordinary rising gate and ask for no restart.
  ran(p);
  p.on(62);  // steals slot 0, whose voice runs with its gate on
  EXPECT_EQ(p.held_at(62), 0);
  EXPECT_TRUE(p.slot(0).restart);
}

TEST(Allocation, ARestartStartsTheEnvelopesOver) {
  // A note struck again before its voices ran with the gate off holds their
  // gates low for a frame: the envelopes see an edge, alone (mono) and side
  // by side (unison); the engine left alone keeps sustaining.
  for (Controls c : {Controls{}, unison(2)}) {
    c.panel.mixer.vco1 = -1.0;
    // The sustain lies well below the envelope's peak, so starting over gives a clearly different
    // level from holding on.
    c.panel.env1 = {.attack = 0.1, .decay = 0.1, .sustain = 0.4};
    // Both engines get the same settings and the same first note, so the release and press given
    // to one of them account for the difference measured below.
    Prepared struck(c), held(c);
    for (Prepared* p : {&struck, &held}) {
      p->on(60);
      testing::render(*p, static_cast<std::size_t>(0.1 * testing::RATE));
    }
    // No rendering may come between these two calls, or the voice would see the release and no
    // restart would be pending.
    struck.off(60);
    struck.on(60);
    ASSERT_TRUE(struck.slot(0).restart) << c.voices;
    const std::vector<float> again = testing::render(struck, 2048), on = testing::render(held, 2048);
    float most = 0.0f;
    // The largest difference at one sample is compared, since an average over the whole stretch
    // could hide a short dip.
    for (std::size_t i = 0; i < on.size(); ++i) most = std::max(most, std::abs(again[i] - on[i]));
    EXPECT_GT(most, 0.01f) << c.voices << " voices";
  }
}

// Mono: one step of a played sequence and what slot 0 does afterwards.
struct Step {
  // The sign carries the direction, so a step cannot release key 0.
  int key;  // pressed, or released when negative
  int note;  // slot 0's key afterwards
  bool gate, restart;
};

void play(NotePriority priority, bool retrigger, const std::vector<Step>& steps, const std::string& name) {
  Controls c;
  c.note_priority = priority;
  c.retrigger = retrigger;
  Prepared p(c);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    // Runs before every step, so that a restart seen afterwards comes from this step alone and the
    // voice has seen the gate the previous step left.
    ran(p);
    if (s.key >= 0) {
      p.on(static_cast<std::uint8_t>(s.key));
    } else {
      p.off(static_cast<std::uint8_t>(-s.key));
    }
    EXPECT_EQ(p.slot(0).note, s.note) << name << " step " << i;
    EXPECT_EQ(p.slot(0).gate, s.gate) << name << " step " << i;
    EXPECT_EQ(p.slot(0).restart, s.restart) << name << " step " << i;
    for (std::size_t k = 1; k < SLOTS; ++k) ASSERT_FALSE(p.slot(k).active) << name << ": mono uses slot 0 only";
  }
}

TEST(Mono, PrioritiesRetriggerAndLegato) {
  constexpr int C3 = 48, C4 = 60, G3 = 55;
  // LOW: holding C3 then pressing C4 keeps C3; with retrigger the envelope
  // restarts anyway; releasing C3 glides to C4 without a restart.
  play(NotePriority::LOW, true, {{C3, C3, true, false}, {C4, C3, true, true}, {-C3, C4, true, false}}, "LOW retrigger");
  // The same keys as above without retrigger: only the middle step differs, as a key that does not
  // win the priority now leaves the envelope alone.
  play(NotePriority::LOW, false, {{C3, C3, true, false}, {C4, C3, true, false}, {-C3, C4, true, false}}, "LOW legato");
  // Releases walk back through the held keys, newest first: G3 gives way to C4 and C4 to C3. The
  // last release drops the gate but leaves the note in the slot, and since the voice then runs
  // with its gate off, the final G3 needs no restart.
  play(NotePriority::LAST, false,
       {{C3, C3, true, false}, {C4, C4, true, false}, {G3, G3, true, false}, {-G3, C4, true, false},
        {-C4, C3, true, false}, {-C3, C3, false, false}, {G3, G3, true, false}},
       "LAST legato");
  // Pressing a key restarts the envelope even when C4 keeps sounding, whereas releasing one does
  // not. When C4 goes, C3 has already been released, so G3 is the highest key left.
  play(NotePriority::HIGH, true,
       {{C4, C4, true, false}, {C3, C4, true, true}, {G3, C4, true, true}, {-C3, C4, true, false},
        {-C4, G3, true, false}, {-G3, G3, false, false}},
       "HIGH retrigger");
  // Releasing a key that does not sound changes nothing.
  play(NotePriority::LAST, true, {{C3, C3, true, false}, {C4, C4, true, true}, {-C3, C4, true, false}}, "LAST off");
}

TEST(Mono, EveryKeyCanBeHeld) {
  // The list holds each key once: pressing a held key again moves it to the
  // end, so all 128 keys fit and a release of a key not in the list changes
  // nothing.
  Controls c;
  c.note_priority = NotePriority::LAST;
  Prepared p(c);
  for (int k = 0; k < 128; ++k) p.on(static_cast<std::uint8_t>(k));
  EXPECT_EQ(p.top_key(), 127);
  // The list is full at this point, so a repeated key must be moved and not appended, or it would
  // need a 129th place.
  p.on(5);
  EXPECT_EQ(p.top_key(), 5);
  EXPECT_EQ(p.slot(0).note, 5);
  for (int k = 0; k < 128; ++k) {
    if (k != 5) p.off(static_cast<std::uint8_t>(k));
  }
  // Key 5 was pressed twice and is released once. An empty list afterwards shows that it was held
  // only once.
  p.off(5);
  EXPECT_FALSE(p.top_key().has_value());
  EXPECT_FALSE(p.slot(0).gate);
  p.off(5);
  EXPECT_FALSE(p.top_key().has_value());
}

TEST(Unison, EveryVoiceFollowsOneKey) {
  Prepared p(unison(4, NotePriority::HIGH));
  EXPECT_EQ(p.instruments(), 4u);
  p.on(60);
  // Lets the voices see the gate of the first note; without it the presses below would find voices
  // that never ran and ask for no restart.
  ran(p);
  p.on(64);
  p.on(62);
  for (std::size_t i = 0; i < SLOTS; ++i) {
    EXPECT_EQ(p.slot(i).active, i < 4) << i;
    if (i >= 4) continue;
    EXPECT_EQ(p.slot(i).note, 64);
    // One note drives all four slots and gives them one common stamp.
    EXPECT_EQ(p.slot(i).stamp, p.slot(0).stamp);
    EXPECT_TRUE(p.slot(i).restart) << "retrigger restarts every voice";
  }
  p.off(64);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(p.slot(i).note, 62);
  p.off(62);
  p.off(60);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(p.slot(i).gate);
}

TEST(Unison, DoubleInMonoHasNoPlacementAndHalvesThePower) {
  Controls c;
  c.doubled = true;
  Prepared p(c);
  EXPECT_EQ(p.instruments(), 1u);
  EXPECT_FALSE(mix_of(p.controls(), 0.0f).placement.has_value());
  // DOUBLE scales the level by 1 / sqrt(2), and unison by 1 / sqrt(voices) on top of it: nine
  // voices add a factor of 1 / 3.
  EXPECT_NEAR(p.level_target(), 0.7071067811865476, 1e-15);
  c.unison = true;
  c.voices = 9;
  p.set(c);
  EXPECT_NEAR(p.level_target(), 0.7071067811865476 / 3.0, 1e-15);
}

// --- Expression ---------------------------------------------------------------

TEST(Expression, PerNoteExpressionReachesTheSoundingVoicesOnly) {
  Prepared mono;
  mono.on(60);
  mono.event(Event::NoteExpression{60, 0.5f, -0.25f, 2.0f});
  EXPECT_EQ(mono.slot(0).expression, (midi::expression::Expression{0.5f, -0.25f, 2.0f}));
  // Nothing sounds key 61 yet, but the engine remembers expression by key, and the press below
  // picks this value up.
  mono.event(Event::NoteExpression{61, 1.0f, 1.0f, 1.0f});  // not held
  EXPECT_EQ(mono.slot(0).expression.pressure, 0.5f);
  mono.on(61);
  EXPECT_EQ(mono.slot(0).expression, (midi::expression::Expression{1.0f, 1.0f, 1.0f})) << "the new key brings its own";
  mono.event(Event::NoteExpression{60, 0.1f, 0.1f, 0.1f});  // held but not sounding
  EXPECT_EQ(mono.slot(0).expression.pressure, 1.0f);
  mono.off(61);
  EXPECT_EQ(mono.slot(0).expression.pressure, 0.1f) << "back on the held key, its latest expression";

  Prepared p(poly(4));
  p.on(60);
  p.on(62);
  // The fields are pressure, timbre and bend. The NaN becomes 0, timbre 5 is cut to 1 and the bend
  // of -200 stops at -96.
  p.event(Event::NoteExpression{62, NAN, 5.0f, -200.0f});
  EXPECT_EQ(p.slot(1).expression, (midi::expression::Expression{0.0f, 1.0f, -96.0f})) << "bounded";
  EXPECT_EQ(p.slot(0).expression, midi::expression::Expression{});
  // Expression for a key whose voice is only ringing is stored for the key alone, so the slot
  // takes it at the next press.
  p.off(62);
  p.event(Event::NoteExpression{62, 1.0f, 0.0f, 0.0f});
  EXPECT_EQ(p.slot(1).expression.pressure, 0.0f) << "a released voice keeps what it had";
  p.on(62);
  EXPECT_EQ(p.slot(1).expression.pressure, 1.0f) << "the note's expression comes with the key";
}

TEST(Expression, ChannelControllersAreBoundedAndResetKeepsTimbre) {
  Prepared p(poly(4));
  p.event(Event::Bend{3.0f});
  EXPECT_EQ(p.bend(), 1.0f);
  p.event(Event::Bend{NAN});
  EXPECT_EQ(p.bend(), 0.0f) << "a non-finite bend would detune every voice into NaN";
  p.event(Event::Bend{-0.5f});
  p.event(Event::Wheel{-1.0f});
  EXPECT_EQ(p.wheel(), 0.0f);
  // Read after the earlier wheel event, so that the difference counts only the move that follows.
  const std::uint64_t generation = p.panel_generation();
  p.event(Event::Wheel{0.75f});
  EXPECT_EQ(p.wheel(), 0.75f);
  EXPECT_EQ(p.panel_generation(), generation + 1) << "a wheel move re-applies the panel";
  p.event(Event::Pressure{2.0f});
  EXPECT_EQ(p.pressure(), 1.0f);
  p.event(Event::Timbre{-0.5f});
  p.on(60);
  p.event(Event::NoteExpression{60, 0.5f, 0.5f, 3.0f});

  p.event(Event::ResetControllers{});
  EXPECT_EQ(p.bend(), 0.0f);
  EXPECT_EQ(p.wheel(), 0.0f);
  EXPECT_EQ(p.pressure(), 0.0f);
  EXPECT_EQ(p.timbre(), -0.5f) << "the channel's timbre stays";
  EXPECT_EQ(p.slot(0).expression, (midi::expression::Expression{0.0f, 0.5f, 0.0f})) << "the slot's timbre stays";
  // Striking the key again reloads the slot from the expression stored for the key, which shows
  // that the reset cleared that store as well as the slot.
  p.off(60);
  p.on(60);
  EXPECT_EQ(p.slot(0).expression, (midi::expression::Expression{0.0f, 0.5f, 0.0f})) << "the note's timbre stays";
}

TEST(Expression, ExpressTakesTheStrongerOfSlotAndChannel) {
  Prepared p(poly(4));
  p.on(60);
  p.event(Event::NoteExpression{60, 0.25f, 0.5f, 1.5f});
  p.event(Event::Pressure{0.75f});
  p.event(Event::Timbre{-0.25f});
  Playing& playing = p.slot(0).playing->value;
  p.express(0, playing);
  const Glides& e = playing.run.expression;
  // Pressure takes the larger of 0.25 and 0.75, and timbre the one further from zero, 0.5 over
  // -0.25. The bend target is the note's alone; the channel's bend goes through the Mix as
  // bend_offset.
  EXPECT_EQ(e.pressure_target, 0.75);
  EXPECT_EQ(e.timbre_target, 0.5);
  EXPECT_EQ(e.bend_target, 1.5f);
  EXPECT_EQ(e.pressure, 0.75) << "a fresh note takes its expression at once";
  EXPECT_FALSE(p.slot(0).fresh);

  p.event(Event::Timbre{-0.75f});
  p.express(0, playing);
  EXPECT_EQ(e.timbre_target, -0.75) << "the channel's timbre wins by magnitude";
  EXPECT_EQ(e.timbre, 0.5) << "no longer fresh: the current value glides (when rendering)";
}

// --- Settings -------------------------------------------------------------------

TEST(Settings, EqualControlsChangeNothingButANaNRedoesEveryBlock) {
  Prepared p;
  const std::uint64_t generation = p.panel_generation();
  p.set(Controls{});
  EXPECT_EQ(p.panel_generation(), generation);
  Controls broken;
  broken.panel.vcf.frequency = NaN;
  // A NaN is unequal even to itself, so each of the three calls looks like a change and applies
  // the panel again, one generation each.
  p.set(broken);
  p.set(broken);
  p.set(broken);
  EXPECT_EQ(p.panel_generation(), generation + 3);
}

TEST(Settings, AVoicingChangeReleasesEveryKey) {
  // The unary plus turns each lambda into a plain function pointer; without it the list would hold
  // four different types and have none of its own.
  const auto changes = {+[](Controls& c) { c.poly = true; }, +[](Controls& c) { c.unison = true; },
                        +[](Controls& c) { c.doubled = true; }, +[](Controls& c) { c.quality = QualityMode::LO; }};
  for (const auto& change : changes) {
    Prepared p;
    p.on(60);
    Controls c;
    change(c);
    p.set(c);
    EXPECT_FALSE(p.slot(0).gate);
    EXPECT_FALSE(p.top_key().has_value());
  }
  Prepared p;
  p.on(60);
  Controls c;
  // Leaving or entering LO releases the keys, but a move between the two full qualities keeps the
  // note and the rest states wanted.
  c.quality = QualityMode::ULTRA;  // HI to ULTRA is no voicing change
  p.set(c);
  EXPECT_TRUE(p.slot(0).gate);
  EXPECT_EQ(p.rests_generation(), 0u);
}

TEST(Settings, SwitchingToAndFromLoStartsTheSlotsAfresh) {
  Prepared p(poly(4));
  p.on(60);
  p.on(61);
  Controls lo = poly(4);
  lo.quality = QualityMode::LO;
  p.set(lo);
  // Other voicing changes let the voices ring out, but crossing into or out of LO clears the slots
  // at once and asks for new rest states, so the generation goes up in both directions.
  EXPECT_EQ(p.rests_generation(), 1u);
  for (const Slot& s : p.slots()) {
    EXPECT_EQ(s.stamp, 0u);
    EXPECT_FALSE(s.active || s.gate || s.restart || s.seen_gate || s.fading);
  }
  p.set(poly(4));
  EXPECT_EQ(p.rests_generation(), 2u);
}

TEST(Settings, FewerVoicesReleaseTheSlotsBeyond) {
  Prepared p(poly(6));
  for (std::uint8_t k = 0; k < 6; ++k) p.on(static_cast<std::uint8_t>(60 + k));
  // Only gates beyond the new count are dropped: slots 0 to 2 keep their notes, and the others
  // ring out.
  p.set(poly(3));
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(p.slot(i).gate, i < 3) << i;
  EXPECT_TRUE(p.slot(5).active) << "released, still ringing";
}

TEST(Settings, ANewCalibrationMovesIdleSlotsToItsZeroKey) {
  Prepared p(poly(4));
  // 36 is the zero key under MEASURED, so slot 0 stays put for being held and not for its key.
  // Slot 1 shows the opposite case, released but on another key.
  p.on(36);
  p.on(50);
  p.off(50);
  Controls drawn = poly(4);
  drawn.calibration = Calibration::DRAWN;
  p.set(drawn);
  EXPECT_EQ(p.slot(0).note, 36) << "held";
  EXPECT_EQ(p.slot(1).note, 50) << "released, but not on the zero key";
  for (std::size_t i = 2; i < SLOTS; ++i) EXPECT_EQ(p.slot(i).note, 24) << i;
}

TEST(Settings, ANewPriorityMovesTheSoundingKey) {
  Controls c = unison(3, NotePriority::LAST);
  Prepared p(c);
  p.on(60);
  p.on(50);
  // Key 60 is held but silent here, as 50 came last. The expression waits with the key until the
  // new priority makes it sound, with no key event in between.
  p.event(Event::NoteExpression{60, 0.5f, 0.0f, 0.0f});
  c.note_priority = NotePriority::HIGH;
  p.set(c);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(p.slot(i).note, 60) << i;
    EXPECT_EQ(p.slot(i).expression.pressure, 0.5f) << "the sounding key's expression follows";
  }
}

TEST(Settings, OutputLevelTrims) {
  struct Case {
    std::string name;
    void (*change)(Controls&);
    double level;
  };
  const Case cases[] = {
      {"start", [](Controls&) {}, 1.0},
      {"+6 dB", [](Controls& c) { c.level = 6.0; }, std::pow(10.0, 6.0 / 20.0)},
      {"clamped to +12 dB", [](Controls& c) { c.level = 40.0; }, std::pow(10.0, 12.0 / 20.0)},
      {"clamped to -30 dB", [](Controls& c) { c.level = -90.0; }, std::pow(10.0, -30.0 / 20.0)},
      {"NaN level is 0 dB", [](Controls& c) { c.level = NaN; }, 1.0},
      {"unison of 4", [](Controls& c) { c.unison = true, c.voices = 4; }, 0.5},
      {"DOUBLE", [](Controls& c) { c.doubled = true; }, 0.7071067811865476},
      // Until the calibration publishes a curve, AUTO GAIN uses the default one.
      {"AUTO GAIN, default curve", [](Controls& c) { c.drive = 12.0; }, std::pow(10.0, double{-11.3f} / 20.0)},
      {"AUTO GAIN off", [](Controls& c) { c.drive = 12.0, c.auto_gain = false; }, 1.0},
  };
  // The curve stores its points as floats, so the expected -11.3 dB starts from a float too; the
  // double -11.3 would miss the tolerance of 1e-12.
  for (const Case& c : cases) {
    Controls controls;
    c.change(controls);
    Prepared p(controls);
    EXPECT_NEAR(p.level_target(), c.level, 1e-12) << c.name;
  }
}

Controls locked(double mix1, double mix2) {
  Controls c;
  c.lock = true;
  c.panel.mixer.vco1 = mix1;
  c.panel.mixer.vco2 = mix2;
  c.panel.vco1.frequency = c.panel.vco2.frequency = 0.5;
  return c;
}

TEST(Settings, LockedOscillatorsAreTrimmedToAnIncoherentSum) {
  struct Case {
    std::string name;
    Controls controls;
    double level;
  };
  // The trim is sqrt(a² + b²) / |a + b| for mixes of the same sign: 0.5 and 0.5 give sqrt(0.5) /
  // 1, about 0.707, and -0.2 and -0.6 give sqrt(0.4 / 0.64), about 0.79. Opposite signs have a sum
  // of 0 here and keep the level at 1.
  std::vector<Case> cases = {
      {"equal mix", locked(0.5, 0.5), 1 / std::sqrt(2.0)},
      {"unequal mix", locked(-0.2, -0.6), std::sqrt((0.04 + 0.36) / 0.64)},
      {"opposite signs", locked(0.5, -0.5), 1.0},
      {"one silent", locked(0.5, 0.0), 1.0},
  };
  Controls no_lock = locked(0.5, 0.5);
  no_lock.lock = false;
  cases.push_back({"LOCK off", no_lock, 1.0});
  Controls synced = locked(0.5, 0.5);
  synced.panel.sync = true;
  cases.push_back({"SYNC", synced, 1.0});
  Controls apart = locked(0.5, 0.5);
  apart.panel.vco2.frequency = 0.6;
  cases.push_back({"other frequencies", apart, 1.0});
  // Modulating one oscillator pulls the two frequencies apart, so their sum no longer needs the
  // trim.
  Controls one_modulated = locked(0.5, 0.5);
  one_modulated.panel.vco1.modulation = -0.3;
  cases.push_back({"one modulated", one_modulated, 1.0});
  // Equal depth from the same source moves both oscillators together, so they stay locked and the
  // trim returns.
  Controls both_modulated = one_modulated;
  both_modulated.panel.vco2.modulation = -0.3;
  both_modulated.panel.vco1.source = both_modulated.panel.vco2.source = zl58::panel::Source::Lfo;
  cases.push_back({"both modulated alike", both_modulated, 1 / std::sqrt(2.0)});
  // Depth and source are equal here, but the envelopes differ in their decay, so the oscillators
  // drift apart while these move.
  Controls envelopes = one_modulated;
  envelopes.panel.vco2.modulation = -0.3;
  envelopes.panel.env2.decay = 0.4;
  cases.push_back({"by different envelopes", envelopes, 1.0});
  // Only one oscillator has this modulation, yet the trim stays, because a depth fed from EXT is
  // left out of the comparison.
  Controls ext = locked(0.5, 0.5);
  ext.panel.vco1.modulation = -0.3;
  ext.panel.vco1.source = zl58::panel::Source::Ext;
  cases.push_back({"EXT does not count", ext, 1 / std::sqrt(2.0)});

  for (const Case& c : cases) {
    Prepared p(c.controls);
    EXPECT_NEAR(p.level_target(), c.level, 1e-12) << c.name;
  }
}

TEST(Settings, TheWheelOpensLfoModulationOfTheOscillators) {
  Controls c;
  // Under DRAWN the depths set here come out of the calibrated panel unchanged, which the exact
  // comparisons below rely on.
  c.calibration = Calibration::DRAWN;
  c.panel.vco1 = {.frequency = 0.5, .modulation = 0.2, .source = zl58::panel::Source::Lfo};
  c.panel.vco2 = {.frequency = 0.5, .modulation = 0.0, .source = zl58::panel::Source::Lfo};
  c.panel.vcf.modulation = 0.1;
  c.panel.vcf.source = zl58::panel::Source::Lfo;
  Prepared p(c);
  const zl58::panel::Panel at = p.panel_at(0.6);
  EXPECT_EQ(at.vco1.modulation, 0.6);
  EXPECT_EQ(at.vco2.modulation, -0.6) << "a knob at its detent opens toward FREQ";
  EXPECT_EQ(at.vcf.modulation, 0.1) << "the filter is left alone";
  EXPECT_EQ(p.panel_at(0.1).vco1.modulation, 0.2) << "below the knob's depth the knob holds";
  // The wheel opens a depth only while its source is the LFO; with the envelope as the source the
  // knob's 0.2 stays, even at wheel 0.6.
  c.panel.vco1.source = zl58::panel::Source::Env;
  p.set(c);
  EXPECT_EQ(p.panel_at(0.6).vco1.modulation, 0.2);
}

// --- All notes off -----------------------------------------------------------------

TEST(Release, ReleaseAllAndAllSoundOff) {
  Prepared p(poly(4));
  p.on(60);
  p.on(62);
  p.release_all();
  EXPECT_FALSE(p.slot(0).gate || p.slot(1).gate);
  EXPECT_TRUE(p.slot(0).active) << "released voices ring out";
  EXPECT_FALSE(p.slot(0).fading);
  // Slots 0 and 1 are ringing and slot 2 is now held, so the all-sound-off below has to fade both
  // kinds.
  p.on(64);
  p.event(Event::AllSoundOff{});
  EXPECT_TRUE(p.slot(0).fading && p.slot(1).fading && p.slot(2).fading);
  EXPECT_FALSE(p.slot(3).fading) << "only active slots fade";
  // Fading takes rendered frames, so the slots still count as work to do right after the event.
  EXPECT_FALSE(p.idle());
}

TEST(Release, SoundingVoicesMask) {
  Prepared p(poly(10));
  EXPECT_EQ(p.sounding_voices(), 0u);
  EXPECT_TRUE(p.idle());
  p.on(60);
  p.on(61);
  p.on(62);
  // Bits 0 to 2 stand for the first three slots, which the three keys filled in order.
  EXPECT_EQ(p.sounding_voices(), 0b111u);
  EXPECT_FALSE(p.idle());
}

}  // namespace
}  // namespace zl58_plugin::engine
