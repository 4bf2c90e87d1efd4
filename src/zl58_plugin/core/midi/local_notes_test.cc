/*
 * Exercises both halves of local note handling. The `LocalNotes` tests follow words from packing
 * through the queue to unpacking, along with the generations, the panic tokens and the published
 * mask, and one of them runs two senders against a consumer on real threads. The `Sources` tests
 * play sequences of holds and releases on one note and check after each step both whether the
 * event passes on and whether the note still counts as held.
 */
#include "zl58_plugin/core/midi/local_notes.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zl58_plugin::midi::local_notes {
namespace {

TEST(LocalNotesTest, NoteWordsPackAndUnpack) {
  struct Case {
    int note;
    bool on;
    int velocity;
    std::uint64_t generation;
    std::uint64_t word;
    int velocity_read;
  };
  // Expected words are spelled out bit by bit rather than built with the code's own constants. In
  // the last case GENERATION_MASK + 3 is 2^48 + 2, whose low 48 bits are 2.
  for (const Case c : std::vector<Case>{
           {60, true, 100, 0, 60 | 0x80 | 0x100 | (100u << 9), 100},
           {60, false, 0, 0, 60 | 0x100, 0},
           {127, true, 127, 5, 127 | 0x80 | 0x100 | (127u << 9) | (5ull << 16), 127},
           {0, true, 200, 0, 0x80 | 0x100 | (127u << 9), 127},  // velocity above 127 becomes 127
           {1, false, 1, GENERATION_MASK + 3, 1 | 0x100 | (1u << 9) | (2ull << 16), 1},  // low 48 bits only
       }) {
    const std::uint64_t word = LocalNotes::packet(static_cast<std::uint8_t>(c.note), c.on,
                                                  static_cast<std::uint8_t>(c.velocity), c.generation);
    EXPECT_EQ(word, c.word) << c.note;
    const auto packet = LocalNotes::unpack(word);
    // Fatal, since the next check dereferences the packet.
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(*packet, (Packet{static_cast<std::uint8_t>(c.note), c.on, static_cast<std::uint8_t>(c.velocity_read),
                               c.generation & GENERATION_MASK}));
  }
  EXPECT_FLOAT_EQ(LocalNotes::unpack(LocalNotes::packet(1, true, 127, 0))->velocity_unit(), 1.0f);
  EXPECT_EQ(LocalNotes::unpack(60 | 0x80), std::nullopt);  // bit 8 clear: not a note word
}

TEST(LocalNotesTest, WordsCarryTheGenerationOfTheirTime) {
  LocalNotes notes;
  ASSERT_TRUE(notes.note_at(60, true, 90));
  // The first word is still queued here, and keeps generation 0 although the current one becomes
  // 1.
  notes.release();
  EXPECT_EQ(notes.generation(), 1u);
  ASSERT_TRUE(notes.note_at(60, false, 0));
  EXPECT_EQ(LocalNotes::unpack(*notes.pop())->generation, 0u);
  EXPECT_EQ(LocalNotes::unpack(*notes.pop())->generation, 1u);
  EXPECT_EQ(notes.pop(), std::nullopt);
  // Note 128 is refused before anything is pushed, so the queue stays empty.
  EXPECT_FALSE(notes.note_at(128, true, 1));
  EXPECT_EQ(notes.pop(), std::nullopt);
}

TEST(LocalNotesTest, AFullQueueRefusesUntilAWordIsTaken) {
  LocalNotes notes;
  // The modulo keeps notes within 0..127, as `note_at` would refuse higher ones for a reason other
  // than a full queue.
  for (std::size_t i = 0; i < QUEUE_WORDS; ++i) ASSERT_TRUE(notes.note_at(static_cast<std::uint8_t>(i % 128), true, 1));
  EXPECT_FALSE(notes.note_at(5, true, 1));
  // Note 0 was pushed first, so this also shows that the oldest word leaves first.
  EXPECT_EQ(LocalNotes::unpack(*notes.pop())->note, 0);
  EXPECT_TRUE(notes.note_at(5, true, 1));
}

TEST(LocalNotesTest, PanicReleasesAndAdvancesThePanicGeneration) {
  LocalNotes notes;
  EXPECT_EQ(notes.panic_generation(), 0u);
  notes.panic();
  notes.panic();
  EXPECT_EQ(notes.panic_generation(), 2u);
  // Each panic also releases, so the note generation moves along with the panic generation.
  EXPECT_EQ(notes.generation(), 2u);

  EXPECT_FALSE(notes.standalone_panic_pending());
  notes.await_standalone_panic(2);
  EXPECT_TRUE(notes.standalone_panic_pending());
  EXPECT_FALSE(notes.finish_standalone_panic(1));  // not the awaited panic
  EXPECT_TRUE(notes.standalone_panic_pending());
  EXPECT_TRUE(notes.finish_standalone_panic(2));
  EXPECT_FALSE(notes.standalone_panic_pending());
}

TEST(LocalNotesTest, HeldMaskIsPublished) {
  LocalNotes notes;
  Mask held;
  // Notes 0, 64 and 127 touch both 64-bit halves of the mask and its two ends.
  held.set(0);
  held.set(64);
  held.set(127);
  notes.publish(held);
  EXPECT_EQ(notes.held(), held);
}

// Two senders against one consumer on real threads (run under TSan too):
// every delivered word arrives once, each sender's words in its order (the
// velocity carries the sender's count of delivered words).
TEST(LocalNotesTest, SendersAndTheAudioSideShareTheQueue) {
  LocalNotes notes;
  constexpr int PER_SENDER = 2000;
  int delivered[2] = {0, 0};
  auto sender = [&](int who) {
    for (int i = 0; i < PER_SENDER; ++i) {
      // The note number names the sender. The count goes up only after a successful push, so a
      // refused attempt leaves no gap in the sequence the consumer expects.
      if (notes.note_at(static_cast<std::uint8_t>(who), true, static_cast<std::uint8_t>(delivered[who] % 128))) {
        ++delivered[who];
      }
    }
  };
  // `received` and `ordered` need no atomics: only the audio thread touches them until it is
  // joined. Likewise each sender writes its own slot of `delivered`.
  std::atomic<bool> done{false};
  int received[2] = {0, 0};
  bool ordered = true;
  std::thread audio([&] {
    for (;;) {
      // Read before draining the queue. If it is already true, both senders have finished and the
      // drain below takes all that is left; read after the drain, it could miss words pushed in
      // between.
      const bool finished = done.load(std::memory_order_acquire);
      while (auto word = notes.pop()) {
        const Packet p = *LocalNotes::unpack(*word);
        // Both counts wrap at 128, so the 129th word of a sender carries velocity 0 and is
        // compared with 128 % 128.
        ordered = ordered && p.velocity == received[p.note] % 128;
        ++received[p.note];
      }
      if (finished) break;
      std::this_thread::yield();
    }
  });
  std::thread a(sender, 0), b(sender, 1);
  a.join();
  b.join();
  done.store(true, std::memory_order_release);
  audio.join();
  EXPECT_EQ(received[0], delivered[0]);
  EXPECT_EQ(received[1], delivered[1]);
  // Without this, a run in which every push was refused would satisfy the equalities with zeros.
  EXPECT_GT(delivered[0] + delivered[1], 0);
  EXPECT_TRUE(ordered);
}

TEST(SourcesTest, ANoteSoundsWhileAnySourceHoldsIt) {
  struct Step {
    char source;  // 'l' local, or a MIDI channel '0'..'9'
    bool held;
    bool passed;
    bool sounding;  // held by any source afterwards
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the second case channel 1 and then the local source take the note, and both holds pass. The
  // local release does not, because channel 1 still holds; the release on channel 1 is the last
  // one and passes. The first case shows that local repeats pass nothing, the final one that a
  // MIDI repeat does.
  for (const Case& c : std::vector<Case>{
           {"local alone", {{'l', true, true, true}, {'l', true, false, true}, {'l', false, true, false},
                            {'l', false, false, false}}},
           {"midi then local lets go", {{'1', true, true, true}, {'l', true, true, true}, {'l', false, false, true},
                                        {'1', false, true, false}}},
           {"local then midi lets go", {{'l', true, true, true}, {'1', true, true, true}, {'1', false, false, true},
                                        {'l', false, true, false}}},
           {"two channels", {{'1', true, true, true}, {'2', true, true, true}, {'1', false, false, true},
                             {'2', false, true, false}}},
           {"midi repeat strikes again", {{'1', true, true, true}, {'1', true, true, true}, {'1', false, true, false}}},
       }) {
    Sources sources;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // Subtracting '0' turns the digit into its channel number, so '1' is channel 1.
      const bool passed = s.source == 'l' ? sources.local(60, s.held)
                                          : sources.physical(static_cast<std::size_t>(s.source - '0'), 60, s.held);
      EXPECT_EQ(passed, s.passed) << c.name << ", step " << i;
      EXPECT_EQ(sources.held().test(60), s.sounding) << c.name << ", step " << i;
    }
  }
}

TEST(SourcesTest, OutOfRangeIsIgnored) {
  Sources sources;
  // 128 and 16 are the first values out of range, and the refused holds must leave no trace in the
  // held mask.
  EXPECT_FALSE(sources.local(128, true));
  EXPECT_FALSE(sources.physical(16, 60, true));
  EXPECT_FALSE(sources.physical(0, 128, true));
  EXPECT_FALSE(sources.held().any());
}

TEST(SourcesTest, ReleasingLocalNotesSparesThoseMidiHolds) {
  Sources sources;
  sources.local(60, true);
  sources.local(61, true);
  sources.local(100, true);
  // Note 61 now has two holders, so dropping the local one must not end it.
  sources.physical(3, 61, true);
  std::vector<std::size_t> off;
  sources.release_local([&](std::size_t note) { off.push_back(note); });
  // 61 is absent because channel 3 still holds it.
  EXPECT_EQ(off, (std::vector<std::size_t>{60, 100}));
  EXPECT_FALSE(sources.held().test(60));
  EXPECT_TRUE(sources.held().test(61));
  EXPECT_TRUE(sources.physical(3, 61, false));  // the last holder lets go
  EXPECT_TRUE(sources.local(60, true));         // local holds start afresh
  sources.clear();
  EXPECT_FALSE(sources.held().any());
  // Clearing forgot the local hold taken above, so this release repeats the recorded state and
  // passes nothing.
  EXPECT_FALSE(sources.local(60, false));
}

}  // namespace
}  // namespace zl58_plugin::midi::local_notes
