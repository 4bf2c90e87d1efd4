/*
 * Feeds hand-made events to a MidiRouter and compares the events that come out with the hold
 * counts it keeps. Since a router remembers held notes between calls, the sequence of calls within
 * a test is what matters, and a new router starts each scenario. Scope 1 is used except where
 * resets per source are tested. The last test goes through release_source_into, whose progress
 * also carries over from call to call.
 */
#include "wrenfold_standalone/routing/midi_router.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace wrenfold_standalone::routing {
namespace {

MidiEvent event(std::uint16_t source, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                std::uint8_t len = 3) {
  return MidiEvent{.source = source, .status = status, .data1 = data1, .data2 = data2, .len = len};
}

// Routes one event into a callback-sized event list and gives what came out.
std::vector<MidiEvent> route(MidiRouter& router, const MidiEvent& e) {
  // 256 slots exceed ROOM, so even a per-source reset with 128 note-offs is not cut short.
  std::array<MidiEvent, 256> out{};
  const std::size_t n = router.route_into(e, out);
  return {out.begin(), out.begin() + n};
}

using Events = std::vector<MidiEvent>;

TEST(MidiRouter, ANoteHeldByTwoSourcesSoundsOnceAndEndsOnceUnderItsFirstSource) {
  MidiRouter router = MidiRouter::with_scope(std::nullopt, 1);
  EXPECT_EQ(route(router, event(1, 0x90, 60, 100)), Events{event(1, 0x90, 60, 100)});
  EXPECT_EQ(route(router, event(2, 0x90, 60, 90)), Events{});
  EXPECT_EQ(router.holders(0, 60), 2);
  EXPECT_EQ(route(router, event(1, 0x80, 60, 10)), Events{});
  // The note-off names source 1, which started the note, but carries the release velocity 20 of
  // source 2, which ended it.
  EXPECT_EQ(route(router, event(2, 0x80, 60, 20)), Events{event(1, 0x80, 60, 20)});
  EXPECT_EQ(router.holders(0, 60), 0);
}

TEST(MidiRouter, RepeatsAndUnmatchedEndsAreDropped) {
  MidiRouter router = MidiRouter::with_scope(std::nullopt, 1);
  EXPECT_EQ(route(router, event(1, 0x80, 60, 0)), Events{});  // nothing held
  EXPECT_EQ(route(router, event(1, 0x91, 60, 100)).size(), 1u);
  // Neither sounds again nor adds a hold, so the single note-off below is enough to end the note.
  EXPECT_EQ(route(router, event(1, 0x91, 60, 100)), Events{});  // same source again
  EXPECT_EQ(router.holders(1, 60), 1);
  EXPECT_EQ(route(router, event(1, 0x91, 60, 100, 2)), Events{});  // a note needs three bytes
  EXPECT_EQ(route(router, event(1, 0x81, 60, 0)).size(), 1u);
  EXPECT_EQ(route(router, event(1, 0x81, 60, 0)), Events{});  // already ended
}

TEST(MidiRouter, AVelocityZeroNoteOnEndsTheNoteAsANoteOff) {
  MidiRouter router = MidiRouter::with_scope(std::nullopt, 1);
  route(router, event(2, 0x94, 64, 100));
  // The status changes from 0x94 to 0x84: the router writes a real note-off instead of passing the
  // note-on along.
  EXPECT_EQ(route(router, event(2, 0x94, 64, 0)), Events{event(2, 0x84, 64, 0)});
  EXPECT_FALSE(router.holds(2, 4, 64));
}

TEST(MidiRouter, OtherMessagesPassUnchanged) {
  MidiRouter router = MidiRouter::with_scope(std::nullopt, 1);
  // The control change uses controller 1, as 120 and 123 would be taken as resets. None of these
  // kinds touches the hold tables.
  for (const MidiEvent& e : {event(3, 0xE0, 0, 64), event(3, 0xB2, 1, 90), event(3, 0xC5, 7, 0, 2),
                             event(3, 0xD0, 50, 0, 2), event(3, 0xA0, 60, 30)}) {
    EXPECT_EQ(route(router, e), Events{e});
  }
}

TEST(MidiRouter, TheChannelFilterPassesOnlyItsChannel) {
  MidiRouter router = MidiRouter::with_scope(3, 1);
  EXPECT_EQ(route(router, event(1, 0x94, 60, 100)), Events{});  // channel 5
  // The filter comes before the reset handling, so an All Notes Off on another channel does not
  // clear anything.
  EXPECT_EQ(route(router, event(1, 0xB4, 123, 0)), Events{});
  EXPECT_EQ(route(router, event(1, 0x92, 60, 100)), Events{event(1, 0x92, 60, 100)});  // channel 3
  EXPECT_EQ(router.holders(4, 60), 0);
}

TEST(MidiRouter, AllNotesOffWithScopeAllClearsEverythingAndPassesOn) {
  for (std::uint8_t controller : {std::uint8_t{120}, std::uint8_t{123}}) {
    MidiRouter router = MidiRouter::with_scope(std::nullopt, 1);
    route(router, event(1, 0x90, 60, 100));
    route(router, event(2, 0x93, 62, 100));
    // Comes from a source that holds nothing, on a channel without notes, yet clears the notes of
    // sources 1 and 2 on channels 0 and 3.
    const MidiEvent reset = event(5, 0xB7, controller, 0);
    EXPECT_EQ(route(router, reset), Events{reset});
    EXPECT_EQ(router.holders(0, 60), 0);
    EXPECT_EQ(router.holders(3, 62), 0);
    EXPECT_FALSE(router.holds(1, 0, 60));
    // The hold is gone, so the late note-off is dropped.
    EXPECT_EQ(route(router, event(1, 0x80, 60, 0)), Events{});
  }
}

TEST(MidiRouter, AllNotesOffWithScopePerSourceEndsOnlyThatSourcesNotesOnItsChannel) {
  for (std::uint8_t controller : {std::uint8_t{120}, std::uint8_t{123}}) {
    MidiRouter router = MidiRouter::with_scope(std::nullopt, 0);
    route(router, event(1, 0x90, 64, 100));
    route(router, event(1, 0x90, 60, 100));
    route(router, event(2, 0x90, 62, 100));
    route(router, event(1, 0x90, 62, 100));  // shared with source 2
    route(router, event(1, 0x91, 60, 100));  // another channel
    // Note 64 was started before 60, but the router walks the channel from note 0 up, so 60 ends
    // first. Note 62 gives no event because source 2 still holds it.
    EXPECT_EQ(route(router, event(1, 0xB0, controller, 0)),
              (Events{event(1, 0x80, 60, 0), event(1, 0x80, 64, 0)}));
    EXPECT_EQ(router.holders(0, 62), 1);
    EXPECT_TRUE(router.holds(2, 0, 62));
    EXPECT_TRUE(router.holds(1, 1, 60));
    // Source 2 started note 62 and is now its last holder, so this note-off does come out.
    EXPECT_EQ(route(router, event(2, 0x80, 62, 0)), Events{event(2, 0x80, 62, 0)});
  }
}

TEST(MidiRouter, ClearForgetsHeldNotes) {
  MidiRouter router = MidiRouter::with_scope(std::nullopt, 1);
  // Source 64, channel 15, note 127 is the very last bit of the table, and source 0, channel 0,
  // note 0 the first, so the two events cover both ends.
  route(router, event(64, 0x9F, 127, 1));
  route(router, event(0, 0x90, 0, 1));
  router.clear();
  EXPECT_EQ(router.holders(15, 127), 0);
  EXPECT_FALSE(router.holds(64, 15, 127));
  EXPECT_EQ(route(router, event(64, 0x8F, 127, 0)), Events{});
  EXPECT_EQ(route(router, event(0, 0x80, 0, 0)), Events{});
  // Notes start afresh.
  EXPECT_EQ(route(router, event(64, 0x9F, 127, 1)).size(), 1u);
}

TEST(MidiRouter, AReleasedSourceEndsItsNotesInBatchesOf256) {
  MidiRouter router = MidiRouter::with_scope(std::nullopt, 1);
  // Source 5 alone holds 300 notes over three channels; it shares one more
  // note with source 6, which keeps sounding.
  int held = 0;
  // Fills channels 0 and 1 completely and notes 0 to 43 of channel 2: 128 + 128 + 44 = 300.
  for (std::uint8_t channel = 0; held < 300; ++channel) {
    for (std::uint8_t note = 0; note < 128 && held < 300; ++note, ++held) {
      route(router, event(5, static_cast<std::uint8_t>(0x90 | channel), note, 100));
    }
  }
  // Source 6 goes first and so owns the shared note; source 5 only raises its count to 2.
  route(router, event(6, 0x9A, 30, 100));
  route(router, event(5, 0x9A, 30, 100));

  std::array<MidiEvent, MidiRouter::RELEASE_BATCH> out{};
  EXPECT_EQ(router.release_source_into(5, out), (MidiRouter::Released{.count = 256, .done = false}));
  EXPECT_EQ(out[0], event(5, 0x80, 0, 0));
  // Event 255 is cell 255, which is note 127 of channel 1. The cursor then stands at 256, where
  // the next call goes on.
  EXPECT_EQ(out[255], event(5, 0x81, 127, 0));
  // The 44 notes left on channel 2 are written. The shared note is let go without an event, and
  // the walk reaches the end of the table.
  EXPECT_EQ(router.release_source_into(5, out), (MidiRouter::Released{.count = 44, .done = true}));
  EXPECT_EQ(out[43], event(5, 0x82, 43, 0));
  for (std::uint8_t note = 0; note < 128; ++note) EXPECT_EQ(router.holders(0, note), 0);
  EXPECT_EQ(router.holders(10, 30), 1);
  EXPECT_TRUE(router.holds(6, 10, 30));

  // A source that holds nothing is done at once; a new release starts over.
  EXPECT_EQ(router.release_source_into(5, out), (MidiRouter::Released{.count = 0, .done = true}));
  // Lies at cell 1, near the start of the table, so it is found only because the finished release
  // set the cursor back to 0.
  route(router, event(5, 0x90, 1, 100));
  EXPECT_EQ(router.release_source_into(5, out), (MidiRouter::Released{.count = 1, .done = true}));
}

}  // namespace
}  // namespace wrenfold_standalone::routing
