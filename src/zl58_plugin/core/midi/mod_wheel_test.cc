/*
 * Checks how wheel sources are read, written and refused, and how the wheel moves under played
 * events. The source tests are tables of cases run through `Source` alone. The wheel tests mostly
 * go through `play`, which feeds one `Expressions` and one `Wheel` step by step, so a step's
 * wanted value depends on the steps before it. The test of `follow` drives the two objects by hand
 * to look at the touched notes between calls.
 */
#include "zl58_plugin/core/midi/mod_wheel.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "zl58_plugin/core/midi/expression_testing.h"

namespace zl58_plugin::midi::mod_wheel {
namespace {

// Each row is checked in both directions: the source gives its code, id and text, and the code and
// the id give the source back. A source that wrote an id it could not read would lose the user's
// choice on reload.
TEST(ModWheelSourceTest, CodesIdsAndTexts) {
  struct Case {
    Source source;
    int code;
    const char* id;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {Source(), 1, "cc1", "CC 1 · MODULATION WHEEL"},
           {Source::controller(2), 2, "cc2", "CC 2 · BREATH"},
           {Source::controller(4), 4, "cc4", "CC 4 · FOOT"},
           {Source::controller(11), 11, "cc11", "CC 11 · EXPRESSION"},
           {Source::controller(74), 74, "cc74", "CC 74"},
           {Source::controller(7), 7, "cc7", "CC 7"},
           {Source::controller(119), 119, "cc119", "CC 119"},
           {Source::channel_aftertouch(), 128, "channel_aftertouch", "CHANNEL AFTERTOUCH"},
           {Source::poly_aftertouch(), 129, "poly_aftertouch", "POLYPHONIC AFTERTOUCH"},
       }) {
    EXPECT_EQ(c.source.code(), c.code) << c.id;
    EXPECT_EQ(c.source.id(), c.id);
    EXPECT_EQ(c.source.text(), c.text) << c.id;
    // The cast loses nothing, as the codes in the table go up to 129.
    EXPECT_EQ(Source::of_code(static_cast<std::uint8_t>(c.code)), c.source) << c.id;
    EXPECT_EQ(Source::of_id(c.id), c.source) << c.id;
  }
}

// Fixes the wording of the reasons as well as the choice, so a change in the shared list of
// reserved controllers shows up here. Controller 1 stands among the accepted ones because it is
// what the refused ones turn into.
TEST(ModWheelSourceTest, RefusedControllersAndTheirReasons) {
  struct Case {
    unsigned controller;
    const char* reason;  // nullptr: accepted
  };
  for (const Case& c : std::vector<Case>{{0, "bank select"},
                                         {32, "bank select"},
                                         {1, nullptr},
                                         {2, nullptr},
                                         {6, "data entry"},
                                         {38, "data entry"},
                                         {96, "data increment and decrement"},
                                         {97, "data increment and decrement"},
                                         {98, "an RPN or NRPN number"},
                                         {101, "an RPN or NRPN number"},
                                         {102, nullptr},
                                         {119, nullptr},
                                         {120, "all sound off"},
                                         {121, "reset all controllers"},
                                         {122, "local control"},
                                         {123, "all notes off"},
                                         {124, "a channel mode message"},
                                         {127, "a channel mode message"},
                                         {128, "not a control change"},
                                         {255, "not a control change"}}) {
    const auto reason = Source::refused(c.controller);
    if (c.reason == nullptr) {
      EXPECT_EQ(reason, std::nullopt) << c.controller;
    } else {
      EXPECT_EQ(reason, std::optional<std::string_view>(c.reason)) << c.controller;
      // From 128 up a code is no longer a controller number: 128 is refused as a controller but is
      // channel aftertouch as a code, so it would not give controller 1.
      if (c.controller < 128) {
        EXPECT_EQ(Source::of_code(static_cast<std::uint8_t>(c.controller)), Source());
      }
    }
  }
  // The first code past the aftertouch ones and the last a byte can hold.
  EXPECT_EQ(Source::of_code(130), Source());
  EXPECT_EQ(Source::of_code(255), Source());
  EXPECT_EQ(Source::controller(121), Source());
}

// Both overlong ids have twenty digits after "cc". The zeros keep the running value at 0 until the
// final 7, which is accepted; the nines reach 999 at the third digit and are given up there.
// "cc+5" loses its one sign, while the second sign of "cc++5" fails as a digit. The match is exact
// in case and spaces, so "CC5" and "poly_aftertouch " fall back to controller 1.
TEST(ModWheelSourceTest, IdsAreReadStrictly) {
  struct Case {
    const char* id;
    Source want;
  };
  for (const Case& c : std::vector<Case>{{"cc007", Source::controller(7)},
                                         {"cc+5", Source::controller(5)},
                                         {"cc74", Source::controller(74)},
                                         {"cc-5", Source()},
                                         {"cc", Source()},
                                         {"cc+", Source()},
                                         {"cc++5", Source()},
                                         {"cc300", Source()},
                                         {"cc00000000000000000007", Source::controller(7)},
                                         {"cc99999999999999999999", Source()},
                                         {"cc121", Source()},
                                         {"cc5x", Source()},
                                         {"CC5", Source()},
                                         {"", Source()},
                                         {"poly_aftertouch ", Source()},
                                         {"channel_aftertouch", Source::channel_aftertouch()}}) {
    EXPECT_EQ(Source::of_id(c.id), c.want) << '"' << c.id << '"';
  }
}

using expression::Expressions;
using expression::testing::configure_zone;
using expression::testing::controller;
using expression::testing::Recorder;
using plugin_framework::NoteEvent;
using plugin_framework::NoteEventKind;

// `value` is already in the wheel's own 0 to 1 scale here, and can be set outside it to test the
// bounds; `controller` takes the 7-bit value instead, 127 for 1.0.
NoteEvent midi(NoteEventKind kind, std::uint8_t channel, std::uint8_t number, float value = 0.0f) {
  return expression::testing::event(kind, channel, number, value);
}

// One step of a played sequence: the event and what the wheel makes of it.
struct Step {
  NoteEvent event;
  std::optional<float> want;
};

// A wheel following the source of `code`, with an MPE zone of `members` on
// manager channel `manager`, is fed `steps`: each goes to the expression
// state and then to the wheel, as the instrument's MIDI handling does.
void play(const char* name, std::uint8_t code, std::uint8_t manager, std::uint8_t members,
          const std::vector<Step>& steps) {
  Wheel wheel;
  wheel.follow(code);
  Expressions x;
  Recorder sent;
  // The zone has to stand before the first step, since membership decides whether a channel's
  // pressure and its controller 74 reach the wheel.
  configure_zone(x, manager, members, sent);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // In the other order a note's pressure would be looked up before it was stored, and the wheel
    // would lag one event behind.
    x.event(steps[i].event, sent);
    // An exact comparison, none included: a wanted 0.0 means the wheel moves to zero,
    // `std::nullopt` that it is left where it is.
    EXPECT_EQ(wheel.event(steps[i].event, x), steps[i].want) << name << ", step " << i;
  }
}

TEST(ModWheelTest, FollowReportsAChangeOfSource) {
  Wheel wheel;
  Expressions x;
  Recorder sent;
  EXPECT_EQ(wheel.source(), Source());
  EXPECT_FALSE(wheel.follow(1));
  EXPECT_FALSE(wheel.follow(0));  // refused: controller 1, as before
  EXPECT_TRUE(wheel.follow(129));
  EXPECT_EQ(wheel.source(), Source::poly_aftertouch());

  // The wheel marks a pressed note only while `Expressions` holds it, so the note is started there
  // first. The pressure goes to the wheel alone, which is enough for the mark.
  x.start_note(0, 60, sent);
  wheel.event(midi(NoteEventKind::poly_pressure, 0, 60, 0.5f), x);
  EXPECT_TRUE(wheel.touched()[0].test(60));
  EXPECT_FALSE(wheel.follow(129));  // the same source keeps the touched notes
  EXPECT_TRUE(wheel.touched()[0].test(60));
  // A change of source drops the marks, even though note 60 is still held.
  EXPECT_TRUE(wheel.follow(128));
  EXPECT_EQ(wheel.source(), Source::channel_aftertouch());
  EXPECT_FALSE(wheel.touched()[0].any());

  EXPECT_TRUE(wheel.follow(7));
  EXPECT_EQ(wheel.source(), Source::controller(7));
  EXPECT_TRUE(wheel.follow(121));  // refused: back to controller 1
  EXPECT_EQ(wheel.source(), Source());
  // 200 is no known code and resolves to controller 1, which is already the source.
  EXPECT_FALSE(wheel.follow(200));

  // Returning to polyphonic aftertouch starts with no marks, so the note is pressed again to give
  // `release` something to forget.
  wheel.follow(129);
  wheel.event(midi(NoteEventKind::poly_pressure, 0, 60, 0.5f), x);
  wheel.release();
  EXPECT_FALSE(wheel.touched()[0].any());
}

TEST(ModWheelTest, ControllerSources) {
  constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
  // With no member channels, controller 1 is heard on channel 0 and on channel 3 alike. Values are
  // held to 0 to 1, with 7.0 giving 1.0 and NaN giving 0.0. The note-on carries number 1 to show
  // that a note is not taken for the controller of that number, and channel 16 is past the last
  // one.
  play("controller 1", 1, 0, 0,
       {{controller(0, 1, 127), 1.0f},
        {controller(3, 1, 0), 0.0f},
        {midi(NoteEventKind::controller_change, 0, 1, 0.25f), 0.25f},
        {midi(NoteEventKind::controller_change, 0, 1, 7.0f), 1.0f},
        {midi(NoteEventKind::controller_change, 0, 1, -1.0f), 0.0f},
        {midi(NoteEventKind::controller_change, 0, 1, NaN), 0.0f},
        {controller(0, 2, 100), std::nullopt},
        {midi(NoteEventKind::channel_pressure, 0, 0, 0.5f), std::nullopt},
        {midi(NoteEventKind::note_on, 0, 1, 0.5f), std::nullopt},
        {midi(NoteEventKind::controller_change, 16, 1, 0.5f), std::nullopt}});
  // Member channels use 74 for their notes' timbre.
  play("controller 74", 74, 0, 5,
       {{controller(0, 74, 127), 1.0f},
        {controller(3, 74, 0), std::nullopt},
        {controller(5, 74, 0), std::nullopt},
        {controller(6, 74, 0), 0.0f},
        {controller(6, 1, 127), std::nullopt}});
}

TEST(ModWheelTest, ChannelAftertouchOfChannelsOutsideTheZones) {
  // Manager 15 counts its members downwards, so four of them are channels 11 to 14 and channel 10
  // is an ordinary one. Number 200 is out of range for a note, but channel pressure never reads
  // it.
  play("channel aftertouch", Source::CHANNEL_AFTERTOUCH_CODE, 15, 4,
       {{midi(NoteEventKind::channel_pressure, 0, 0, 0.5f), 0.5f},
        {midi(NoteEventKind::channel_pressure, 10, 0, 2.0f), 1.0f},
        {midi(NoteEventKind::channel_pressure, 3, 200, 0.4f), 0.4f},  // no number needed
        {midi(NoteEventKind::channel_pressure, 15, 0, 0.2f), 0.2f},          // the manager
        {midi(NoteEventKind::channel_pressure, 11, 0, 0.9f), std::nullopt},  // a member: its notes'
        {midi(NoteEventKind::note_on, 0, 60, 1.0f), std::nullopt},
        {midi(NoteEventKind::poly_pressure, 0, 60, 0.9f), std::nullopt},
        {controller(0, 1, 127), std::nullopt}});
}

TEST(ModWheelTest, PolyAftertouchFollowsTheStrongestPressedNote) {
  // Members are channels 1 to 3, so channel 5 is ordinary. Releasing note 64 drops the wheel from
  // 0.3 to the 0.1 left on note 60. The restruck note 50 shows as untouched only when 52 is
  // choked: the wheel then falls to 0.1 rather than staying at the channel's 0.7. With the last
  // pressed note gone the value is 0.0, not none.
  play("poly aftertouch", Source::POLY_AFTERTOUCH_CODE, 0, 3,
       {{midi(NoteEventKind::note_on, 5, 60, 1.0f), 0.0f},
        {midi(NoteEventKind::note_on, 5, 64, 1.0f), 0.0f},
        {midi(NoteEventKind::poly_pressure, 5, 60, 0.6f), 0.6f},
        {midi(NoteEventKind::poly_pressure, 5, 64, 0.3f), 0.6f},
        {midi(NoteEventKind::poly_pressure, 5, 67, 0.9f), std::nullopt},  // not held
        {midi(NoteEventKind::poly_pressure, 5, 60, 0.1f), 0.3f},
        {midi(NoteEventKind::note_off, 5, 64, 0.0f), 0.1f},
        // Channel pressure outside the zones is no note's.
        {midi(NoteEventKind::channel_pressure, 5, 0, 0.8f), std::nullopt},
        // On a member channel it presses every held note of the channel.
        {midi(NoteEventKind::note_on, 2, 50, 1.0f), 0.1f},
        {midi(NoteEventKind::note_on, 2, 52, 1.0f), 0.1f},
        {midi(NoteEventKind::channel_pressure, 2, 0, 0.7f), 0.7f},
        {midi(NoteEventKind::poly_pressure, 2, 50, 0.9f), 0.9f},
        // A fresh note is untouched, however its channel presses.
        {midi(NoteEventKind::note_off, 2, 50, 0.0f), 0.7f},
        {midi(NoteEventKind::note_on, 2, 50, 1.0f), 0.7f},
        {midi(NoteEventKind::choke, 2, 52, 0.0f), 0.1f},
        {midi(NoteEventKind::note_off, 5, 60, 0.0f), 0.0f},
        {controller(0, 1, 127), std::nullopt}});
}

}  // namespace
}  // namespace zl58_plugin::midi::mod_wheel
