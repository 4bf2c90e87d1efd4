/*
 * Feeds pointer, typing and agent input into a Playing and checks the words that come out of its
 * local-notes queue, along with the holds and flags it reports. Most tests pop the queue directly
 * and compare texts such as "+60", so they see every word whatever its generation. The full-queue
 * test instead puts AudioSide at the other end, which skips words of older generations as the
 * instrument does. Popping removes the words, so each comparison covers just what was queued since
 * the one before it, and the order of checks within a test matters.
 */
#include "zl58_plugin/editor/playing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zl58_plugin::editor::playing {
namespace {

using midi::local_notes::LocalNotes;

class PlayingTest : public ::testing::Test {
 protected:
  // The words waiting in the queue, as "+60" (on) and "-60" (off).
  std::vector<std::string> drain() { return drain(playing); }
  // Static and given its Playing, so that a test can also drain an instance other than the
  // fixture's. Velocity and generation are dropped from the texts; a test that cares about them
  // has to unpack the word itself.
  static std::vector<std::string> drain(Playing& playing) {
    std::vector<std::string> words;
    while (auto word = playing.local_notes()->pop()) {
      const auto p = *LocalNotes::unpack(*word);
      words.push_back((p.on ? "+" : "-") + std::to_string(p.note));
    }
    return words;
  }
  // Fills Key by position, so it depends on the field order pressed, text, code, repeat. The
  // modifiers keep their default of false.
  static Key press(std::string_view text, std::uint8_t code, bool repeat = false) {
    return Key{true, text, code, repeat};
  }
  static Key release(std::string_view text, std::uint8_t code) { return Key{false, text, code}; }

  Playing playing;
};

using Words = std::vector<std::string>;

// Both inputs count in the same per-note total: 48 goes to one hold with the pointer, two with the
// key, back to one and then to none. Words are sent just at the steps from none to one and from
// one to none.
TEST_F(PlayingTest, PointerAndTypingShareOneNote) {
  playing.pointer(true, 48, 90);  // "a" plays the base, 48
  EXPECT_TRUE(playing.key(press("a", 38), false));
  EXPECT_EQ(drain(), Words{"+48"});
  EXPECT_EQ(playing.holds(48), 2);
  playing.release_pointer();
  EXPECT_EQ(drain(), Words{});
  // The release carries "A" where the press carried "a", as happens when shift goes down in
  // between; code 38 pairs them.
  EXPECT_TRUE(playing.key(release("A", 38), false));  // matched by its code
  EXPECT_EQ(drain(), Words{"-48"});
  EXPECT_EQ(playing.pointer_note(), -1);
}

TEST_F(PlayingTest, PointerGlidesFromKeyToKey) {
  playing.pointer(true, 60, 200);
  playing.pointer(true, 60, 50);  // the same note: nothing
  playing.pointer(true, 62, 50);
  playing.pointer(false, 62, 0);
  EXPECT_EQ(drain(), (Words{"+60", "-60", "+62", "-62"}));
  playing.pointer(true, 60, 200);
  // The requested velocity of 200 arrives as 127, the highest a MIDI note can carry. This pop also
  // takes the "+60" out of the queue, which is why the next drain shows the release alone.
  EXPECT_EQ(LocalNotes::unpack(*playing.local_notes()->pop())->velocity, 127);
  playing.pointer(true, 200, 10);  // beyond the notes: lets go only
  EXPECT_EQ(drain(), Words{"-60"});
  EXPECT_EQ(playing.pointer_note(), -1);
}

// The base starts at 48 and climbs by 12 for each press until it stays at 120, so the seventh
// press is taken but moves nothing.
TEST_F(PlayingTest, OctaveKeysWalkTheTypingBaseAndSilenceHeldKeys) {
  EXPECT_TRUE(playing.key(press("d", 40), false));  // 48 + 4
  std::vector<int> walk;
  for (int i = 0; i < 7; ++i) {
    EXPECT_TRUE(playing.key(press("x", 53), false));
    // The octave key must come up before it can step again; while down, its code is remembered.
    EXPECT_TRUE(playing.key(release("x", 53), false));
    walk.push_back(playing.typing_base());
  }
  EXPECT_EQ(walk, (std::vector<int>{60, 72, 84, 96, 108, 120, 120}));
  EXPECT_EQ(drain(), (Words{"+52", "-52"}));  // silenced by the first shift, still down
  // The held "d" is still taken on repeat and release, but its note already ended with the first
  // shift. The empty drain below shows that neither sends a second "-52" nor starts a note at the
  // new base.
  EXPECT_TRUE(playing.key(press("d", 40, true), false));
  EXPECT_TRUE(playing.key(release("d", 40), false));
  EXPECT_TRUE(playing.key(press("p", 35), false));  // 120 + 15 is beyond the notes: down, silent
  EXPECT_TRUE(playing.key(release("p", 35), false));
  EXPECT_EQ(drain(), Words{});
  EXPECT_TRUE(playing.key(press("z", 52), false));
  EXPECT_TRUE(playing.key(press("z", 52, true), false));  // auto-repeat: no second step
  EXPECT_EQ(playing.typing_base(), 108);
}

// A refused press must leave no word behind, so each row checks the return value and the queue
// together. The expected notes count from the base of 48: "w" is 1 above it and gives 49, ";" is
// 16 above it and gives 64.
TEST_F(PlayingTest, WhichPressesTypingTakes) {
  struct Case {
    const char* name;
    Key key;
    bool taken_elsewhere;
    bool took;
    Words words;
  };
  Key control = press("a", 38);
  control.control = true;
  Key alt = press("a", 38);
  alt.alt = true;
  Key meta = press("a", 38);
  meta.meta = true;
  for (const Case& c : std::vector<Case>{
           {"plain", press("a", 38), false, true, {"+48"}},
           {"capital", press("W", 25), false, true, {"+49"}},
           {"semicolon", press(";", 47), false, true, {"+64"}},
           {"control", control, false, false, {}},
           {"alt", alt, false, false, {}},
           {"command", meta, false, false, {}},
           {"taken elsewhere", press("a", 38), true, false, {}},
           {"not a typing key", press("q", 24), false, false, {}},
           {"named key", press("Enter", 36), false, false, {}},
       }) {
    // A new instance for each row, since a key still held from an earlier row would change how the
    // next "a" is handled.
    Playing fresh;
    EXPECT_EQ(fresh.key(c.key, c.taken_elsewhere), c.took) << c.name;
    EXPECT_EQ(drain(fresh), c.words) << c.name;
  }
}

// Codes decide whenever the release has one: 99 does not match the held 38, although the character
// is the same. The character is compared when the release is UNIDENTIFIED, and ":" then counts as
// the ";" key.
TEST_F(PlayingTest, ReleasesByCharacterOnlyWithoutAPhysicalCode) {
  EXPECT_TRUE(playing.key(press(";", UNIDENTIFIED), false));
  EXPECT_TRUE(playing.key(release(":", UNIDENTIFIED), false));  // shifted ";" on release
  EXPECT_TRUE(playing.key(press("a", 38), false));
  EXPECT_FALSE(playing.key(release("a", 99), false));  // another physical key: not this one
  EXPECT_TRUE(playing.key(release("a", UNIDENTIFIED), false));
  EXPECT_EQ(drain(), (Words{"+64", "-64", "+48", "-48"}));
}

TEST_F(PlayingTest, AgentNotesAreHeldOnceAndListedInOrder) {
  playing.agent(72, true, 100);
  playing.agent(60, true, 100);
  playing.agent(60, true, 100);
  // The pointer adds a second hold on 72, so the agent's release takes the count from two to one
  // and sends no "-72". The repeated agent release must not use up the pointer's hold as well,
  // which would show as a word in the final drain.
  playing.pointer(true, 72, 100);
  EXPECT_EQ(playing.agent_notes(), (std::vector<std::uint8_t>{60, 72}));
  playing.agent(72, false, 0);
  playing.agent(72, false, 0);
  EXPECT_EQ(playing.agent_notes(), (std::vector<std::uint8_t>{60}));
  EXPECT_EQ(drain(), (Words{"+72", "+60"}));
}

// The audio side of the protocol, as the instrument's process runs it: words
// of the current generation only, and a new generation lets go of every
// local note.
struct AudioSide {
  // Starts from the current generation, so words already queued under it are still accepted. The
  // queue is kept by reference and must outlive this object.
  explicit AudioSide(LocalNotes& notes) : notes(notes), generation(notes.generation()) {}
  Words drain() {
    Words out;
    // The generation is compared before any word is popped. Local notes of the old generation stop
    // first, and the loop can then discard its leftover words while accepting those of the new
    // one.
    if (notes.generation() != generation) {
      generation = notes.generation();
      sources.release_local([&](std::size_t n) { out.push_back("-" + std::to_string(n)); });
    }
    while (auto word = notes.pop()) {
      const auto p = *LocalNotes::unpack(*word);
      if (p.generation != generation) continue;
      if (sources.local(p.note, p.on)) out.push_back((p.on ? "+" : "-") + std::to_string(p.note));
    }
    return out;
  }
  LocalNotes& notes;
  std::uint64_t generation;
  midi::local_notes::Sources sources;
};

// When a word finds no room, neither side can tell any more what the other holds. Playing
// therefore moves the generation on and forgets its holds, and the audio side lets go of its local
// notes when it sees the new number.
TEST_F(PlayingTest, AFullQueueStartsANewGenerationOnBothSides) {
  AudioSide audio(*playing.local_notes());
  playing.pointer(true, 60, 100);
  playing.key(press("a", 38), false);
  EXPECT_EQ(audio.drain(), (Words{"+60", "+48"}));
  audio.sources.physical(1, 48, true);  // MIDI holds 48 as well

  // Fills the queue directly, alternating 70 on and 71 off, so that Playing's own counts stay
  // untouched. The preceding drain left the queue empty, so exactly QUEUE_WORDS words fit.
  for (std::size_t i = 0; i < midi::local_notes::QUEUE_WORDS; ++i) {
    ASSERT_TRUE(playing.local_notes()->note_at(static_cast<std::uint8_t>(i % 2 + 70), i % 2 == 0, 1));
  }
  // Filling up does not itself move the generation; the change to 1 below comes from the failed
  // "s".
  ASSERT_EQ(playing.local_notes()->generation(), 0u);
  playing.key(press("s", 39), false);  // no room
  EXPECT_EQ(playing.local_notes()->generation(), 1u);
  EXPECT_EQ(playing.pointer_note(), -1);
  EXPECT_EQ(playing.holds(48), 0);
  EXPECT_EQ(playing.holds(60), 0);
  // Note 50 is the one whose word did not fit. It must not stay counted, or its next press would
  // look like a second hold and send nothing.
  EXPECT_EQ(playing.holds(50), 0);

  // The old words are ignored; 60 stops, 48 goes on sounding for MIDI.
  EXPECT_EQ(audio.drain(), Words{"-60"});
  EXPECT_TRUE(audio.sources.held().test(48));
  // Keys forgotten on the editor side start afresh.
  EXPECT_TRUE(playing.key(press("a", 38), false));
  // Neither the key nor the pointer was released in between. Both send an "on" again because their
  // old holds are gone.
  playing.pointer(true, 60, 100);
  EXPECT_EQ(audio.drain(), (Words{"+48", "+60"}));
}

TEST_F(PlayingTest, PanicForgetsEverythingAndIsAwaited) {
  playing.pointer(true, 60, 100);
  playing.agent(61, true, 100);
  playing.key(press("a", 38), false);
  const std::uint64_t tag = playing.panic_standalone();
  EXPECT_EQ(tag, 1u);
  EXPECT_TRUE(playing.local_notes()->standalone_panic_pending());
  EXPECT_EQ(playing.pointer_note(), -1);
  EXPECT_TRUE(playing.agent_notes().empty());
  // Empties the queue of anything left from before the panic, so that the last comparison covers
  // just the two calls that follow.
  drain();
  playing.key(release("a", 38), false);  // forgotten: no word
  playing.pointer(true, 60, 100);         // the new generation is already seen
  EXPECT_EQ(drain(), Words{"+60"});
}

// The generation goes up by one while panic_generation stays 0, which tells a plain release apart
// from a panic. No "-50" or "-64" is queued: the new generation alone ends the notes.
TEST_F(PlayingTest, ReleaseLetsGoOfEveryHoldThroughANewGenerationWithoutAPanic) {
  playing.pointer(true, 50, 90);
  playing.agent(64, true, 100);
  EXPECT_EQ(drain(), (Words{"+50", "+64"}));
  const std::uint64_t generation = playing.local_notes()->generation();
  playing.release();
  EXPECT_EQ(playing.local_notes()->generation(), generation + 1);
  EXPECT_EQ(playing.local_notes()->panic_generation(), 0u);
  EXPECT_EQ(playing.holds(50), 0);
  EXPECT_EQ(playing.pointer_note(), -1);
  EXPECT_TRUE(playing.agent_notes().empty());
  EXPECT_TRUE(drain().empty()) << "the audio side lets go by the generation";
  // Seen already: the next note is not dropped as stale.
  playing.own(60, true, 100);
  EXPECT_EQ(drain(), Words{"+60"});
}

TEST_F(PlayingTest, TypingHoldsTheKeysOnlyInTheFocusedStandaloneWindow) {
  EXPECT_FALSE(playing.holds_keys());
  // Counts through all eight combinations, one bit per flag. The last is 7, so the three flags are
  // left on for the check after clear.
  for (int bits = 0; bits < 8; ++bits) {
    playing.set_standalone((bits & 1) != 0);
    playing.set_typing((bits & 2) != 0);
    playing.set_focused((bits & 4) != 0);
    EXPECT_EQ(playing.holds_keys(), bits == 7) << bits;
  }
  // Forgetting the notes keeps the flags.
  playing.clear();
  EXPECT_TRUE(playing.standalone() && playing.typing() && playing.focused());
}

// The lowest note goes from 41 to 53, back to 41 and down to 29. The first shift ends the
// pointer's note; the later two find nothing held, so one "-50" is all that follows.
TEST_F(PlayingTest, ShiftingTheKeyboardLetsThePointerGo) {
  playing.pointer(true, 50, 100);
  playing.shift(true);
  EXPECT_EQ(playing.lowest(), 53);
  playing.shift(false);
  playing.shift(false);
  EXPECT_EQ(playing.lowest(), 29);
  EXPECT_EQ(drain(), (Words{"+50", "-50"}));
}

}  // namespace
}  // namespace zl58_plugin::editor::playing
