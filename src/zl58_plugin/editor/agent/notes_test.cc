/*
 * Checks how agents' notes are named, held, timed and released, by calling the notes methods and
 * then reading the words they left in the local notes' queue. The queue shows what would sound,
 * playing shows who holds a note, and agents.note_offs shows the releases still waiting. Reading
 * the queue empties it, so each check sees the words pushed since the last one, and some tests
 * drain it just to start afresh. Time comes from a clock that the tests move by hand, and
 * serve_agents then lets go of what is due.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "zl58_plugin/editor/editing_testing.h"
#include "zl58_plugin/core/midi/local_notes.h"

namespace zl58_plugin::editor::agent {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using midi::local_notes::LocalNotes;
using midi::local_notes::QUEUE_WORDS;

TEST(NoteNames, ReadAsThePanelWritesThem) {
  // A note is its letter's step plus accidentals plus 12 times the octave plus one. B#3 is 11 + 1
  // + 48 = 60, and in bb4 the first b is the letter and the second a flat: 11 - 1 + 60 = 70. G#9
  // comes to 128 and Cb-1 to -1, both just out of range. A capital B is no flat, so CB4 fails. The
  // very long names check that the octave and the accidentals saturate instead of overflowing or
  // wrapping back into range.
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"C4", 60},     {"c4", 60},          {"Db4", 61},   {"C\u266f4", 61}, {"D\u266d4", 61},  {"Cb4", 59},
      {"B#3", 60},    {"C-1", 0},          {"G9", 127},   {" A+4\t", 69},   {"C##4", 62},      {"Ebb4", 62},
      {"c004", 60},   {"bb4", 70},         {"B4", 71},
      // Not notes.
      {"G#9", {}},    {"C-2", {}},         {"C 4", {}},   {"H4", {}},       {"C", {}},         {"", {}},
      {"  ", {}},     {"C#", {}},          {"C+", {}},    {"CB4", {}},      {"C4 ", 60},       {"C4x", {}},
      {"C4.0", {}},   {"C--1", {}},        {"4C", {}},    {"Cb-1", {}},
      {"C" + std::string(30, '9'), {}},    {"C-" + std::string(30, '9'), {}},
      {"C" + std::string(3000, 'b') + "9", {}},
  };
  for (const auto& [name, note] : cases) {
    const std::optional<std::uint8_t> read = note_named(name);
    // Widened to int so that a failure prints a number; a uint8_t would print as a character.
    EXPECT_EQ(read ? std::optional<int>(*read) : std::nullopt, note) << "`" << name << "`";
  }
}

class AgentNotes : public testing::AgentTest {
 protected:
  void SetUp() override { open(); }
  LocalNotes& queue() { return *editing().playing.local_notes(); }
  // The words in the queue, taken out.
  std::vector<std::uint64_t> words() {
    // Pops until the queue is empty, so calling it twice in a row gives an empty second answer.
    std::vector<std::uint64_t> out;
    while (const auto word = queue().pop()) out.push_back(*word);
    return out;
  }
  // The agent words of a note, as the audio side reads them.
  std::uint64_t on(std::uint8_t note) { return (queue().generation() << 16) + 0xC980 + note; }
  // Differs from the note-on word by 0x80 alone. With generation 1, note 60 is 0x1C93C off and
  // 0x1C9BC on. The generation is read at the time of the call, so build the expected word after
  // anything that raises it.
  std::uint64_t off(std::uint8_t note) { return (queue().generation() << 16) + 0xC900 + note; }
  // A typed empty list, since EXPECT_EQ cannot deduce a type from bare braces.
  std::vector<std::uint64_t> nothing() { return {}; }
  // The computer keyboard's first key ("a": the typing root, C3) going down
  // or up.
  void type_a(bool down) {
    playing::Key key;
    key.pressed = down;
    key.text = "a";
    key.code = 38;
    EXPECT_TRUE(editing().playing.key(key, false));
  }
};

TEST_F(AgentNotes, HoldingNotesByNumberAndName) {
  // Numbers and names mix freely in one list. The answer lists everything the agent holds in
  // ascending order, not just the notes of this call, which the second call below shows by adding
  // three more.
  const ordered_json held = ok("notes.on", R"({"notes": ["C4", 64, "G#4"]})");
  EXPECT_EQ(held.dump(), R"({"holding":[60,64,68],"names":["C4","E4","G#4"]})");
  EXPECT_EQ(words(), (std::vector<std::uint64_t>{on(60), on(64), on(68)}));
  EXPECT_EQ(LocalNotes::unpack(on(60))->velocity, NOTE_VELOCITY);
  // The names are the keyboard's, from C-1 up.
  EXPECT_EQ(ok("notes.on", R"({"notes": [0, 127, 61]})")["names"],
            ordered_json::parse(R"(["C-1", "C4", "C#4", "E4", "G#4", "G9"])"));
}

TEST_F(AgentNotes, AFailingCallPlaysNothing) {
  // Each note here is valid, so the count is the sole reason to refuse it. The same list serves
  // notes.off at the end.
  const std::string seventeen = R"({"notes": [40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56]})";
  // The bad element comes after good ones in some lists: C4 and 62 must stay silent when H4 fails,
  // because the whole list is read before the first note is played. 60.0 is refused since it is
  // not an integer in JSON, and a null list counts as missing.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {seventeen, "at most 16 notes at once"},
      {R"({"notes": ["C4", 62, "H4"]})", "`H4` is not a note (C4 is 60, middle C)"},
      {R"({"notes": [60.0]})", "note 60.0 is not 0 to 127"},
      {R"({"notes": [-1]})", "note -1 is not 0 to 127"},
      {R"({"notes": [128]})", "note 128 is not 0 to 127"},
      {R"({"notes": [60, true]})", "notes are numbers or names"},
      {R"({"notes": [[60]]})", "notes are numbers or names"},
      {R"({"notes": "C4"})", "`notes` must be a list"},
      {R"({"notes": null})", "`notes` is required"},
      {R"({})", "`notes` is required"},
  };
  for (const auto& [params, message] : cases) {
    for (const char* method : {"notes.on", "notes.play"}) {
      // notes.play checks its seconds first, so they must be valid for the error in the notes to
      // surface. The closing brace is cut off and the field appended, with a comma unless the
      // object was empty: {} becomes {"seconds": 1}.
      const std::string call = method == std::string("notes.on")
                                   ? params
                                   : params.substr(0, params.size() - 1) + (params.size() > 2 ? ", " : "") +
                                         R"("seconds": 1})";
      const zl58_plugin::agent::ApiError error = fails(method, call);
      EXPECT_EQ(error.code(), zl58_plugin::agent::INVALID_PARAMS) << call;
      EXPECT_EQ(error.message(), message) << method << " " << call;
    }
  }
  EXPECT_EQ(words(), nothing());
  EXPECT_TRUE(editing().agents.note_offs.empty());
  // Sixteen are taken.
  EXPECT_EQ(ok("notes.on", R"({"notes": [40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55]})")["holding"]
                .size(),
            16u);
  // "notes.off" refuses what the others refuse, bar the count.
  EXPECT_EQ(fails("notes.off", R"({"notes": ["C 4"]})").message(), "`C 4` is not a note (C4 is 60, middle C)");
  // There is no limit on letting go. Notes 40 to 55 are released, and 56, which was not held, is
  // passed over.
  EXPECT_EQ(ok("notes.off", seventeen)["holding"], ordered_json::array());
}

TEST_F(AgentNotes, AnAgentHoldsANoteOnceAndSharesItWithThePerson) {
  ok("notes.on", R"({"notes": [60]})");
  ok("notes.on", R"({"notes": [60]})");
  // The second call finds the note held already and adds no word.
  EXPECT_EQ(words(), std::vector<std::uint64_t>{on(60)});
  EXPECT_EQ(ok("notes.off", R"({"notes": [60]})").dump(), R"({"holding":[]})");
  EXPECT_EQ(words(), std::vector<std::uint64_t>{off(60)});
  ok("notes.off", R"({"notes": [60]})");
  EXPECT_EQ(words(), nothing());

  // The computer keyboard holds C3 too: it sounds on until the person lets go.
  type_a(true);
  ok("notes.on", R"({"notes": ["C3"]})");
  // Two holders but one note-on: whoever presses second adds no word.
  EXPECT_EQ(words(), std::vector<std::uint64_t>{on(48)});
  ok("notes.off", R"({"notes": ["C3"]})");
  // The agent's release stays silent while the key is still down. A note-off here would cut off
  // the person's note.
  EXPECT_EQ(words(), nothing());
  type_a(false);
  const std::vector<std::uint64_t> released = words();
  ASSERT_EQ(released.size(), 1u);
  // Read back through unpack: the single word left is note 48 going off in the current generation.
  EXPECT_EQ(LocalNotes::unpack(released[0]), (midi::local_notes::Packet{48, false, 0, queue().generation()}));
}

TEST_F(AgentNotes, OffWithoutNotesLetsGoOfEveryAgentNote) {
  ok("notes.on", R"({"notes": [50, 70]})");
  ok("notes.play", R"({"notes": [60], "seconds": 5})");
  // A note no agent holds changes nothing.
  EXPECT_EQ(ok("notes.off", R"({"notes": [61]})").dump(), R"({"holding":[50,60,70]})");
  // Throws away the note-ons, so that the next check sees the releases alone.
  words();
  EXPECT_EQ(ok("notes.off").dump(), R"({"holding":[]})");
  EXPECT_EQ(words(), (std::vector<std::uint64_t>{off(50), off(60), off(70)}));
  // The five-second release of 60 must go with the note, or it could later end a note 60 that was
  // started in the meantime.
  EXPECT_TRUE(editing().agents.note_offs.empty());
  EXPECT_EQ(ok("notes.off", R"({"notes": null})").dump(), R"({"holding":[]})");
}

TEST_F(AgentNotes, AFullQueueLetsEveryLocalNoteGo) {
  ok("notes.on", R"({"notes": [50]})");
  // Pushes straight into the queue, past the playing state, until it refuses a word. The agent's
  // hold on 50 is still recorded at that point.
  while (queue().note_at(1, true, 1)) {
  }
  const std::uint64_t generation = queue().generation();
  // Pushing 60 fails and lets go of every local note, 50 included, which is why holding is empty.
  // The queue is still full, so 62 fails in the same way and both are reported, while the call
  // itself succeeds.
  const ordered_json out = ok("notes.on", R"({"notes": [60, 62]})");
  EXPECT_EQ(out.dump(),
            R"({"holding":[],"names":[],"not_played":[60,62],)"
            R"("why":"the local notes' queue was full: every local note was let go"})");
  EXPECT_GT(queue().generation(), generation);
  // Nothing beyond the queue's words got in.
  EXPECT_EQ(words().size(), QUEUE_WORDS);
  // With room again the notes play.
  EXPECT_EQ(ok("notes.on", R"({"notes": [60]})").dump(), R"({"holding":[60],"names":["C4"]})");
  // The word carries the raised generation, because on() asks the queue for it only now.
  EXPECT_EQ(words(), std::vector<std::uint64_t>{on(60)});
}

TEST_F(AgentNotes, PlayHoldsForItsSecondsAndOnDropsTheRelease) {
  // Exactly 30 and, below, exactly 0.01 are accepted, so both limits belong to the range. The
  // seconds come back as a floating-point number, hence 30.0 for a given 30.
  const ordered_json out = ok("notes.play", R"({"notes": ["E4"], "seconds": 30})");
  EXPECT_EQ(out.dump(), R"({"holding":[64],"names":["E4"],"seconds":30.0})");
  EXPECT_EQ(ok("notes.play", R"({"seconds": 0.01, "notes": [65]})").dump(),
            R"({"holding":[64,65],"names":["E4","F4"],"seconds":0.01})");
  for (const char* seconds : {"0.005", "31", "\"2\"", "null", "true", "-1"}) {
    EXPECT_EQ(fails("notes.play", fmt::format(R"({{"notes": [70], "seconds": {}}})", seconds)).message(),
              "`seconds` is 0.01 to 30")
        << seconds;
  }
  // The seconds are checked before the notes.
  EXPECT_EQ(fails("notes.play", R"({"notes": "x"})").message(), "`seconds` is 0.01 to 30");
  const Instant start = clock_.now();
  // Two releases and no third: the refused calls for note 70 scheduled nothing.
  ASSERT_EQ(editing().agents.note_offs.size(), 2u);
  EXPECT_EQ(editing().agents.note_offs[0], std::make_pair(std::uint8_t{64}, start + 30s));

  // "notes.on" keeps a scheduled note for good.
  ok("notes.on", R"({"notes": [64]})");
  // The release of 64 was dropped and the one of 65 left alone, so a call affects just the notes
  // it names.
  ASSERT_EQ(editing().agents.note_offs.size(), 1u);
  EXPECT_EQ(editing().agents.note_offs[0].first, 65);
  // "notes.play" of a held note gives it a release and no second note-on.
  words();
  // Moves time on so that the new release can be told from the old: 1 s + 2 s puts it at start + 3
  // s, in place of the 30 s first asked for.
  clock_.advance(1s);
  ok("notes.play", R"({"notes": [64], "seconds": 2})");
  EXPECT_EQ(words(), nothing());
  EXPECT_EQ(editing().agents.note_offs.back(), std::make_pair(std::uint8_t{64}, start + 3s));

  // A release is let go by the first frame at or after its time, never before.
  clock_.set(start + 10ms - 1ns);
  // False says that nothing was due one nanosecond before note 65's time. The frame at exactly 10
  // ms releases it, so the limit is inclusive.
  EXPECT_FALSE(editing().serve_agents());
  EXPECT_EQ(words(), nothing());
  clock_.set(start + 10ms);
  EXPECT_TRUE(editing().serve_agents());
  EXPECT_EQ(words(), std::vector<std::uint64_t>{off(65)});
  clock_.set(start + 3s - 1ns);
  EXPECT_FALSE(editing().serve_agents());
  // A frame two seconds late still lets the note go, and by a single word.
  clock_.set(start + 5s);
  EXPECT_TRUE(editing().serve_agents());
  EXPECT_EQ(words(), std::vector<std::uint64_t>{off(64)});
  EXPECT_EQ(ok("notes.off").dump(), R"({"holding":[]})");
}

TEST_F(AgentNotes, PanicLetsGoOfEveryLocalNoteAndEveryRelease) {
  // Sets up three kinds of hold at once: an agent's open note, an agent's timed note and a key
  // held on the computer keyboard.
  ok("notes.on", R"({"notes": [60]})");
  ok("notes.play", R"({"notes": [62], "seconds": 1})");
  type_a(true);
  const std::uint64_t generation = queue().generation();
  EXPECT_EQ(ok("notes.panic", R"({"ignored": 1})").dump(), R"({"panic":true})");
  EXPECT_TRUE(editing().agents.note_offs.empty());
  EXPECT_GT(queue().generation(), generation);
  EXPECT_GT(queue().panic_generation(), 0u);
  // C3 was held by the person's key and not by the agent, so panic reaches past the agent's own
  // notes.
  EXPECT_EQ(editing().playing.holds(48), 0);
  EXPECT_EQ(ok("notes.off").dump(), R"({"holding":[]})");
}

}  // namespace
}  // namespace zl58_plugin::editor::agent
