#include "zl58_plugin/core/midi/expression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "zl58_plugin/engine/engine.h"
#include "zl58_plugin/core/midi/expression_testing.h"

namespace zl58_plugin::midi::expression {
namespace {

using engine::Event;
using plugin_framework::NoteEventKind;
using namespace testing;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(TimbreRestTest, MeasuredUnderEachRest) {
  struct Case {
    TimbreRest rest;
    float value;
    float start;
    float want;
  };
  const float centre = 64.0f / 127.0f;
  for (const Case& c : std::vector<Case>{
           // unset (or NaN) measures 0 under every rest
           {TimbreRest::Centred, -1.0f, 0.5f, 0.0f},
           {TimbreRest::Absolute, -1.0f, 0.5f, 0.0f},
           {TimbreRest::Relative, -1.0f, 0.5f, 0.0f},
           {TimbreRest::Centred, NaN, 0.5f, 0.0f},
           // centred on controller value 64: both halves reach their ends
           {TimbreRest::Centred, 0.0f, -1.0f, -1.0f},
           {TimbreRest::Centred, 0.25f, -1.0f, -0.5f},
           {TimbreRest::Centred, 0.5f, -1.0f, 0.0f},
           {TimbreRest::Centred, centre, -1.0f, 0.0f},
           {TimbreRest::Centred, 95.5f / 127.0f, -1.0f, 0.5f},
           {TimbreRest::Centred, 1.0f, -1.0f, 1.0f},
           // absolute: the value itself
           {TimbreRest::Absolute, 0.0f, -1.0f, 0.0f},
           {TimbreRest::Absolute, 0.3f, -1.0f, 0.3f},
           // relative to the start; no start heard measures 0
           {TimbreRest::Relative, 0.7f, -1.0f, 0.0f},
           {TimbreRest::Relative, 0.5f, 0.2f, 0.3f},
           {TimbreRest::Relative, 0.0f, 0.9f, -0.9f},
           {TimbreRest::Relative, 0.4f, 0.4f, 0.0f},
       }) {
    EXPECT_NEAR(measured(c.rest, c.value, c.start), c.want, 1e-6f)
        << static_cast<int>(c.rest) << " " << c.value << " from " << c.start;
  }
  EXPECT_EQ(measured(TimbreRest::Centred, centre, -1.0f), 0.0f);  // exactly, not just nearly
  EXPECT_EQ(timbre_rest(0), TimbreRest::Centred);
  EXPECT_EQ(timbre_rest(1), TimbreRest::Absolute);
  EXPECT_EQ(timbre_rest(2), TimbreRest::Relative);
  EXPECT_EQ(timbre_rest(3), TimbreRest::Centred);
  EXPECT_EQ(timbre_rest(255), TimbreRest::Centred);
}

TEST(ExpressionsTest, ZoneMembershipInEachMode) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    std::vector<std::pair<std::size_t, std::uint8_t>> zones;  // (manager channel, member count), in order
    std::vector<std::size_t> lower;
    std::vector<std::size_t> upper;
  };
  const auto span = [](std::size_t from, std::size_t to) {
    std::vector<std::size_t> out;
    for (std::size_t k = from; k <= to; ++k) out.push_back(k);
    return out;
  };
  for (const Case& c : std::vector<Case>{
           {"no zones configured", 0, {}, {}, {}},
           {"lower zone of 5", 0, {{0, 5}}, span(1, 5), {}},
           {"upper zone of 3", 0, {{15, 3}}, {}, span(12, 14)},
           {"both zones", 0, {{0, 4}, {15, 6}}, span(1, 4), span(9, 14)},
           {"lower zone takes all", 0, {{0, 15}}, span(1, 15), {}},
           {"counts above 15 are 15", 0, {{0, 127}}, span(1, 15), {}},
           {"upper zone takes all", 0, {{15, 15}}, {}, span(0, 14)},
           {"upper zone shrinks the lower", 0, {{0, 7}, {15, 10}}, span(1, 4), span(5, 14)},
           {"lower zone shrinks the upper", 0, {{15, 10}, {0, 12}}, span(1, 12), span(13, 14)},
           {"full lower zone leaves no upper", 0, {{15, 3}, {0, 14}}, span(1, 14), {}},
           {"zone closed again", 0, {{0, 5}, {0, 0}}, {}, {}},
           {"mode 1: one lower zone of 15", 1, {}, span(1, 15), {}},
           {"mode 1 ignores configured zones", 1, {{15, 3}}, span(1, 15), {}},
           {"mode 2: no members", 2, {{0, 5}, {15, 3}}, {}, {}},
           {"unknown mode counts as 0", 9, {{0, 2}}, span(1, 2), {}},
       }) {
    Recorder sent;
    Expressions x;
    x.set_mode(mpe_mode(c.mode), sent);
    for (const auto& [manager, count] : c.zones) configure_zone(x, manager, count, sent);
    for (std::size_t k = 0; k < 16; ++k) {
      const bool lower = std::find(c.lower.begin(), c.lower.end(), k) != c.lower.end();
      const bool upper = std::find(c.upper.begin(), c.upper.end(), k) != c.upper.end();
      EXPECT_EQ(x.lower_member(k), lower) << c.name << ": channel " << k;
      EXPECT_EQ(x.upper_member(k), upper) << c.name << ": channel " << k;
      EXPECT_EQ(x.member(k), lower || upper) << c.name << ": channel " << k;
    }
    EXPECT_FALSE(x.member(16)) << c.name;
    EXPECT_FALSE(x.member(1000)) << c.name;
  }
}

TEST(ExpressionsTest, MemberBendRangesComeFromRegisteredParameterZero) {
  Recorder sent;
  Expressions x;
  configure_zone(x, 0, 4, sent);
  configure_zone(x, 15, 4, sent);
  // Full bend up on a lower member: the default range of 48 semitones.
  x.start_note(1, 60, sent);
  EXPECT_TRUE(x.event(event(NoteEventKind::pitch_bend, 1, 0, 1.0f), sent));
  EXPECT_FLOAT_EQ(x.of(1, 60).bend, 48.0f);

  struct Case {
    const char* name;
    std::size_t channel;  // where the range is set
    std::uint8_t value;
    float lower;  // the ranges afterwards
    float upper;
  };
  for (const Case& c : std::vector<Case>{
           {"lower zone to 12", 2, 12, 12.0f, 48.0f},
           {"upper zone to 24", 13, 24, 12.0f, 24.0f},
           {"lower zone to its most", 1, 96, 96.0f, 24.0f},
           {"above 96 is 96", 14, 127, 96.0f, 96.0f},
           {"lower zone to 0", 3, 0, 0.0f, 96.0f},
           {"a manager channel leaves the ranges alone", 0, 5, 0.0f, 96.0f},
           {"so does a channel outside the zones", 7, 5, 0.0f, 96.0f},
       }) {
    select_parameter(x, c.channel, 0, sent);
    x.event(controller(c.channel, 6, c.value), sent);
    EXPECT_EQ(x.range(1), c.lower) << c.name;
    EXPECT_EQ(x.range(14), c.upper) << c.name;
  }

  // Another parameter selected (or none): data entry changes nothing.
  select_parameter(x, 2, 1, sent);
  x.event(controller(2, 6, 40), sent);
  x.event(controller(2, 99, 0), sent);  // a non-registered parameter
  x.event(controller(2, 6, 40), sent);
  EXPECT_EQ(x.range(2), 0.0f);
  // Configuring a zone again puts its range back to 48.
  configure_zone(x, 0, 4, sent);
  EXPECT_EQ(x.range(1), 48.0f);
  EXPECT_EQ(x.range(14), 96.0f);
  // Mode 1 shares the lower zone's range.
  x.set_mode(MpeMode::LOWER, sent);
  EXPECT_EQ(x.range(14), 48.0f);
}

TEST(ExpressionsTest, BendStaysWithinNinetySixSemitones) {
  struct Case {
    float bend;    // pitch-bend event value, 0..1
    float tuning;  // the note's own, semitones
    float want;
  };
  for (const Case& c : std::vector<Case>{
           {1.0f, 0.0f, 96.0f},
           {0.0f, 0.0f, -96.0f},
           {1.0f, 12.0f, 96.0f},
           {0.0f, -30.0f, -96.0f},
           {0.75f, 50.0f, 96.0f},
           {0.5f, 1000.0f, 96.0f},
           {0.5f, -7.5f, -7.5f},
           {0.75f, -20.0f, 28.0f},
           {NaN, 3.0f, 3.0f},
           {0.5f, NaN, 0.0f},
       }) {
    Recorder sent;
    Expressions x;
    configure_zone(x, 0, 15, sent);
    select_parameter(x, 5, 0, sent);
    x.event(controller(5, 6, 96), sent);
    x.start_note(5, 40, sent);
    x.event(event(NoteEventKind::poly_tuning, 5, 40, c.tuning), sent);
    x.event(event(NoteEventKind::pitch_bend, 5, 0, c.bend), sent);
    EXPECT_FLOAT_EQ(x.of(5, 40).bend, c.want) << c.bend << " " << c.tuning;
    EXPECT_FLOAT_EQ(sent.last(40).bend, c.want) << c.bend << " " << c.tuning;
  }
}

TEST(ExpressionsTest, NoteExpressionIsSentWhenItChanges) {
  Recorder sent;
  Expressions x;
  // The engine starts with every note at rest: nothing new to send.
  EXPECT_FALSE(x.event(event(NoteEventKind::note_on, 0, 60, 0.8f), sent));
  EXPECT_TRUE(sent.events.empty());

  x.event(event(NoteEventKind::poly_pressure, 0, 60, 0.5f), sent);
  x.event(event(NoteEventKind::poly_pressure, 0, 60, 0.5f), sent);  // no change: nothing sent
  x.event(event(NoteEventKind::poly_pressure, 0, 60, 3.0f), sent);  // clamped to 1
  x.event(event(NoteEventKind::poly_brightness, 0, 60, 1.0f), sent);
  x.event(event(NoteEventKind::poly_tuning, 0, 60, -2.0f), sent);
  x.event(event(NoteEventKind::poly_pressure, 0, 61, 0.9f), sent);   // not held: ignored
  x.event(event(NoteEventKind::poly_pressure, 16, 60, 0.9f), sent);  // no such channel
  x.event(event(NoteEventKind::poly_pressure, 0, 128, 0.9f), sent);  // no such note
  x.event(event(NoteEventKind::note_on, 0, 128, 0.9f), sent);
  note_mask::Mask only_60;
  only_60.set(60);
  EXPECT_EQ(x.held()[0], only_60);
  ASSERT_EQ(sent.events.size(), 4u);
  EXPECT_EQ(told(sent.events[0]), (Told{60, {0.5f, 0.0f, 0.0f}}));
  EXPECT_EQ(told(sent.events[1]), (Told{60, {1.0f, 0.0f, 0.0f}}));
  EXPECT_EQ(told(sent.events[2]), (Told{60, {1.0f, 1.0f, 0.0f}}));
  EXPECT_EQ(told(sent.events[3]), (Told{60, {1.0f, 1.0f, -2.0f}}));

  // Off drops the note's pressure; the next start sends its fresh values.
  sent.events.clear();
  x.event(event(NoteEventKind::note_off, 0, 60, 0.0f), sent);
  EXPECT_TRUE(sent.events.empty());
  EXPECT_FALSE(x.held()[0].test(60));
  EXPECT_EQ(x.of(0, 60).pressure, 0.0f);
  x.event(event(NoteEventKind::note_on, 0, 60, 0.8f), sent);
  ASSERT_EQ(sent.events.size(), 1u);
  EXPECT_EQ(told(sent.events[0]), (Told{60, {0.0f, 0.0f, 0.0f}}));
}

TEST(ExpressionsTest, MemberChannelValuesJoinTheirNotesOnly) {
  Recorder sent;
  Expressions x;
  configure_zone(x, 0, 3, sent);
  x.start_note(1, 60, sent);
  x.start_note(1, 64, sent);
  x.start_note(2, 67, sent);
  x.event(event(NoteEventKind::poly_pressure, 1, 64, 0.7f), sent);
  sent.events.clear();

  // Channel pressure on a member is consumed and re-tells that channel's
  // notes: the larger of note and channel pressure.
  EXPECT_TRUE(x.event(event(NoteEventKind::channel_pressure, 1, 0, 0.4f), sent));
  ASSERT_EQ(sent.events.size(), 1u);  // 64 keeps its own 0.7
  EXPECT_EQ(told(sent.events[0]), (Told{60, {0.4f, 0.0f, 0.0f}}));
  sent.events.clear();
  EXPECT_TRUE(x.event(event(NoteEventKind::channel_pressure, 1, 0, 0.8f), sent));
  ASSERT_EQ(sent.events.size(), 2u);
  EXPECT_EQ(told(sent.events[0]), (Told{60, {0.8f, 0.0f, 0.0f}}));
  EXPECT_EQ(told(sent.events[1]), (Told{64, {0.8f, 0.0f, 0.0f}}));

  // Pitch bend on a member bends its own channel's notes by the zone's range.
  sent.events.clear();
  EXPECT_TRUE(x.event(event(NoteEventKind::pitch_bend, 2, 0, 0.75f), sent));
  ASSERT_EQ(sent.events.size(), 1u);
  EXPECT_EQ(told(sent.events[0]), (Told{67, {0.0f, 0.0f, 24.0f}}));
  EXPECT_EQ(x.of(1, 60).bend, 0.0f);

  // Controller 74 on a member: the timbre of larger magnitude wins.
  x.event(event(NoteEventKind::poly_brightness, 1, 64, 0.25f), sent);  // note: -0.5
  sent.events.clear();
  EXPECT_TRUE(x.event(controller(1, 74, 127), sent));  // channel: +1
  EXPECT_EQ(x.of(1, 60).timbre, 1.0f);
  EXPECT_EQ(x.of(1, 64).timbre, 1.0f);
  x.event(controller(1, 74, 32), sent);  // channel about -0.5
  EXPECT_NEAR(x.of(1, 60).timbre, 2.0f * 32.0f / 127.0f - 1.0f, 1e-6f);
  EXPECT_EQ(x.of(1, 64).timbre, -0.5f);  // the note's own, slightly larger
}

TEST(ExpressionsTest, WithoutMembersANoteHasOnlyItsOwnValues) {
  Recorder sent;
  Expressions x;
  configure_zone(x, 0, 15, sent);
  x.set_mode(MpeMode::OFF, sent);
  x.start_note(3, 50, sent);
  x.event(event(NoteEventKind::poly_pressure, 3, 50, 0.2f), sent);
  x.event(event(NoteEventKind::poly_tuning, 3, 50, 1.5f), sent);
  sent.events.clear();
  // Channel messages are shared ones now: not consumed, no note re-told.
  EXPECT_FALSE(x.event(event(NoteEventKind::channel_pressure, 3, 0, 0.9f), sent));
  EXPECT_FALSE(x.event(event(NoteEventKind::pitch_bend, 3, 0, 1.0f), sent));
  EXPECT_FALSE(x.event(controller(3, 74, 127), sent));
  EXPECT_EQ(x.of(3, 50), (Expression{0.2f, 0.0f, 1.5f}));
  for (const Event& e : sent.events) EXPECT_EQ(note_expression(e), nullptr);
}

TEST(ExpressionsTest, SharedPressureAndTimbreAreSentWhenTheyChange) {
  Recorder sent;
  Expressions x;
  configure_zone(x, 0, 2, sent);
  sent.events.clear();
  EXPECT_FALSE(x.event(event(NoteEventKind::channel_pressure, 5, 0, 0.6f), sent));
  EXPECT_FALSE(x.event(event(NoteEventKind::channel_pressure, 0, 0, 0.6f), sent));  // no change
  EXPECT_FALSE(x.event(controller(9, 74, 127), sent));
  EXPECT_FALSE(x.event(controller(9, 74, 127), sent));
  EXPECT_FALSE(x.event(event(NoteEventKind::pitch_bend, 9, 0, 1.0f), sent));  // the caller's
  ASSERT_EQ(sent.events.size(), 2u);
  EXPECT_EQ(std::get<Event::Pressure>(sent.events[0].variant).value, 0.6f);
  EXPECT_EQ(std::get<Event::Timbre>(sent.events[1].variant).value, 1.0f);

  // Relative rest: measured from the value at the first note of a phrase.
  sent.events.clear();
  x.set_rest(TimbreRest::Relative, sent);  // re-sent: the first value heard is the start, so 0
  ASSERT_EQ(sent.events.size(), 1u);
  EXPECT_EQ(std::get<Event::Timbre>(sent.events[0].variant).value, 0.0f);
  x.event(controller(9, 74, 27), sent);
  x.start_note(9, 60, sent);  // the phrase starts from 27
  sent.events.clear();
  x.event(controller(9, 74, 64), sent);
  ASSERT_EQ(sent.events.size(), 1u);
  EXPECT_NEAR(std::get<Event::Timbre>(sent.events[0].variant).value, 37.0f / 127.0f, 1e-6f);
  // A note joining the phrase keeps the start.
  sent.events.clear();
  x.start_note(9, 62, sent);
  for (const Event& e : sent.events) EXPECT_EQ(std::get_if<Event::Timbre>(&e.variant), nullptr);
}

TEST(ExpressionsTest, RelativeTimbreStartsWhereTheNoteStarted) {
  Recorder sent;
  Expressions x;
  configure_zone(x, 0, 15, sent);
  x.set_rest(TimbreRest::Relative, sent);
  x.event(controller(4, 74, 100), sent);  // the channel's timbre before the note
  x.start_note(4, 60, sent);
  x.event(controller(4, 74, 110), sent);
  EXPECT_NEAR(x.of(4, 60).timbre, 10.0f / 127.0f, 1e-6f);
  // The note's own first brightness is its start.
  x.event(event(NoteEventKind::poly_brightness, 4, 60, 0.2f), sent);
  x.event(event(NoteEventKind::poly_brightness, 4, 60, 0.25f), sent);
  EXPECT_NEAR(x.of(4, 60).timbre, 10.0f / 127.0f, 1e-6f);  // the channel's moved more
  x.event(event(NoteEventKind::poly_brightness, 4, 60, 0.0f), sent);
  EXPECT_NEAR(x.of(4, 60).timbre, -0.2f, 1e-6f);

  // A note started before its channel sent any timbre starts at the first.
  x.start_note(6, 62, sent);
  EXPECT_EQ(x.of(6, 62).timbre, 0.0f);
  x.event(controller(6, 74, 50), sent);
  EXPECT_EQ(x.of(6, 62).timbre, 0.0f);
  x.event(controller(6, 74, 40), sent);
  EXPECT_NEAR(x.of(6, 62).timbre, -10.0f / 127.0f, 1e-6f);
}

TEST(ExpressionsTest, ResetControllersKeepsTimbres) {
  Recorder sent;
  Expressions x;
  configure_zone(x, 0, 15, sent);
  x.start_note(2, 60, sent);
  x.event(event(NoteEventKind::poly_pressure, 2, 60, 0.5f), sent);
  x.event(event(NoteEventKind::poly_tuning, 2, 60, 3.0f), sent);
  x.event(event(NoteEventKind::poly_brightness, 2, 60, 1.0f), sent);
  x.event(event(NoteEventKind::channel_pressure, 2, 0, 0.8f), sent);
  x.event(event(NoteEventKind::pitch_bend, 2, 0, 1.0f), sent);
  x.event(event(NoteEventKind::channel_pressure, 0, 0, 0.3f), sent);
  x.event(controller(0, 74, 127), sent);
  sent.events.clear();

  x.event(controller(0, 121, 0), sent);  // reset all controllers
  EXPECT_TRUE(sent.events.empty());      // the caller tells the engine, which resets alike
  EXPECT_EQ(x.of(2, 60), (Expression{0.0f, 1.0f, 0.0f}));
  // What the engine now holds is known: re-telling sends nothing, and the
  // shared timbre is not sent again either.
  x.set_mode(MpeMode::LOWER, sent);
  x.tell_shared(sent);
  EXPECT_TRUE(sent.events.empty());
  x.event(event(NoteEventKind::channel_pressure, 0, 0, 0.3f), sent);
  ASSERT_EQ(sent.events.size(), 1u);
  EXPECT_EQ(std::get<Event::Pressure>(sent.events[0].variant).value, 0.3f);
}

TEST(ExpressionsTest, ReleaseLetsEveryNoteGo) {
  Recorder sent;
  Expressions x;
  x.start_note(0, 60, sent);
  x.start_note(9, 61, sent);
  x.event(event(NoteEventKind::poly_brightness, 9, 61, 1.0f), sent);
  x.release();
  for (const note_mask::Mask& m : x.held()) EXPECT_FALSE(m.any());
  EXPECT_EQ(x.of(9, 61), Expression{});
  EXPECT_EQ(x.most_pressure(all_notes()), 0.0f);
}

TEST(ExpressionsTest, MostPressureOfTheMaskedHeldNotes) {
  Recorder sent;
  Expressions x;
  x.set_mode(MpeMode::LOWER, sent);
  x.start_note(0, 60, sent);  // channel 0 is no member
  x.event(event(NoteEventKind::poly_pressure, 0, 60, 0.3f), sent);
  x.event(event(NoteEventKind::channel_pressure, 0, 0, 0.9f), sent);  // shared: not a note's
  x.start_note(15, 70, sent);                                         // a member in mode 1
  x.start_note(15, 71, sent);
  x.event(event(NoteEventKind::poly_pressure, 15, 71, 0.2f), sent);

  note_mask::Channels mask{};
  EXPECT_EQ(x.most_pressure(mask), 0.0f);
  mask[0].set(60);
  mask[0].set(61);  // not held
  EXPECT_EQ(x.most_pressure(mask), 0.3f);
  mask[15].set(71);
  x.event(event(NoteEventKind::channel_pressure, 15, 0, 0.6f), sent);
  EXPECT_EQ(x.most_pressure(mask), 0.6f);  // raised to the member channel's
  x.set_mode(MpeMode::OFF, sent);
  EXPECT_EQ(x.most_pressure(mask), 0.3f);
  x.end_note(0, 60);
  EXPECT_EQ(x.most_pressure(mask), 0.2f);
}

TEST(ExpressionsTest, ModeAndRestChangesSendHeldNotesAgain) {
  Recorder sent;
  Expressions x;
  x.start_note(1, 60, sent);
  x.start_note(1, 62, sent);
  x.event(event(NoteEventKind::pitch_bend, 1, 0, 1.0f), sent);  // not a member yet
  x.event(event(NoteEventKind::poly_brightness, 1, 62, 1.0f), sent);
  sent.events.clear();

  x.set_mode(MpeMode::AUTO, sent);  // no change
  EXPECT_TRUE(sent.events.empty());
  x.set_mode(MpeMode::LOWER, sent);               // channel 1 becomes a member: its bend reaches its notes
  EXPECT_TRUE(sent.events.empty());  // the bend was not stored while it was the caller's
  x.event(event(NoteEventKind::pitch_bend, 1, 0, 1.0f), sent);
  sent.events.clear();
  x.set_mode(MpeMode::OFF, sent);
  ASSERT_EQ(sent.events.size(), 2u);
  EXPECT_EQ(note_expression(sent.events[0])->bend, 0.0f);
  x.set_mode(MpeMode::LOWER, sent);
  ASSERT_EQ(sent.events.size(), 4u);
  EXPECT_EQ(note_expression(sent.events[3])->bend, 48.0f);

  sent.events.clear();
  x.set_rest(TimbreRest::Centred, sent);
  EXPECT_TRUE(sent.events.empty());
  x.set_rest(TimbreRest::Relative, sent);  // 62's first brightness is its start
  ASSERT_EQ(sent.events.size(), 1u);
  EXPECT_EQ(told(sent.events[0]), (Told{62, {0.0f, 0.0f, 48.0f}}));
}

TEST(ExpressionsTest, HeardMessagesAreCountedInTheSharedRecord) {
  auto heard = std::make_shared<Heard>();
  auto x = Expressions::counting(heard);
  Recorder sent;
  configure_zone(*x, 0, 3, sent);
  x->start_note(0, 60, sent);
  x->event(event(NoteEventKind::poly_pressure, 0, 60, 0.5f), sent);
  x->event(event(NoteEventKind::poly_tuning, 0, 61, 0.5f), sent);  // counted though not held
  x->event(event(NoteEventKind::channel_pressure, 2, 0, 0.5f), sent);
  x->event(event(NoteEventKind::pitch_bend, 2, 0, 0.5f), sent);
  x->event(controller(3, 74, 5), sent);
  x->event(event(NoteEventKind::channel_pressure, 4, 0, 0.5f), sent);
  x->event(controller(4, 74, 5), sent);
  x->event(event(NoteEventKind::pitch_bend, 4, 0, 0.5f), sent);  // the caller's: not counted
  x->event(controller(4, 7, 5), sent);
  EXPECT_EQ(heard->per_note.load(), 5u);
  EXPECT_EQ(heard->shared.load(), 2u);
  EXPECT_EQ(&x->heard(), heard.get());
  EXPECT_EQ(Expressions().heard().per_note.load(), 0u);
}

TEST(ExpressionsTest, TheEngineTakesWhatIsSent) {
  engine::Engine engine;
  Expressions x;
  x.event(event(NoteEventKind::channel_pressure, 0, 0, 0.25f), engine.receiver());
  x.event(controller(0, 74, 127), engine.receiver());
  EXPECT_EQ(engine.pressure(), 0.25f);
  EXPECT_EQ(engine.timbre(), 1.0f);
  x.set_rest(TimbreRest::Absolute, engine.receiver());
  x.event(controller(0, 74, 0), engine.receiver());
  EXPECT_EQ(engine.timbre(), 0.0f);
}

}  // namespace
}  // namespace zl58_plugin::midi::expression
