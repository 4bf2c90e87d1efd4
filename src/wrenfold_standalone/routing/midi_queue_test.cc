/*
 * Checks MidiQueue from both ends: what push accepts, and what pop_raw, take_panic and
 * take_releases then hand to the consumer. The single-threaded tests play producer and consumer in
 * turn, so the order of calls decides which generation a message carries and whether it comes out
 * as an event, as stale or not at all. The last test lets real threads compete for the producer
 * flag and drains the queue once they have finished.
 */
#include "wrenfold_standalone/routing/midi_queue.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <thread>
#include <vector>

namespace wrenfold_standalone::routing {
namespace {

// Lets a test write a message as a braced list. The span points into the list's own storage, which
// lives until the call returns; push packs the bytes into a word before that.
void push(MidiQueue& queue, std::uint16_t source, std::initializer_list<std::uint8_t> bytes) {
  queue.push(source, std::span<const std::uint8_t>(bytes.begin(), bytes.size()));
}

TEST(MidiQueue, PushKeepsValidChannelMessagesAndDropsTheRest) {
  struct Case {
    const char* what;
    std::uint16_t source;
    std::vector<std::uint8_t> bytes;
    bool kept;
  };
  // Each rejected row breaks a rule that valid checks, such as the source range, the status range
  // or the length for the status. Source 0 is kept because push refuses only sources above 64; its
  // being reserved matters to release_source alone.
  const Case cases[] = {
      {"note-on", 1, {0x90, 60, 100}, true},
      {"note-on cut to length 2", 1, {0x90, 60}, false},
      {"program change", 1, {0xC0, 5}, true},
      {"channel pressure", 2, {0xD3, 99}, true},
      {"program change with three bytes", 1, {0xC0, 5, 0}, false},
      {"pitch bend", 64, {0xEF, 0, 127}, true},
      {"clock, one byte", 1, {0xF8}, false},
      {"system exclusive start", 1, {0xF0, 1, 2}, false},
      {"one-byte channel status", 1, {0x90}, false},
      {"running status (no status byte)", 1, {60, 100, 0}, false},
      {"data byte with its top bit", 1, {0x90, 0x80, 100}, false},
      {"second data byte with its top bit", 1, {0xB0, 7, 0xFF}, false},
      {"source 65", 65, {0x90, 60, 100}, false},
      {"source 0", 0, {0x80, 60, 0}, true},
      {"four bytes", 1, {0x90, 60, 100, 1}, false},
      {"nothing", 1, {}, false},
  };
  for (const Case& c : cases) {
    // A fresh queue per row, so a message or reset left by one row cannot affect the next.
    MidiQueue queue;
    queue.push(c.source, c.bytes);
    const Popped popped = queue.pop_raw();
    if (!c.kept) {
      EXPECT_EQ(popped.kind, Popped::Kind::EMPTY) << c.what;
      continue;
    }
    // An assertion, not an expectation: a message that was not kept has no event to compare.
    ASSERT_EQ(popped.kind, Popped::Kind::EVENT) << c.what;
    // Kept rows have at least two bytes, so bytes[1] exists. A two-byte message carries no data2,
    // and pack stores 0 for it: {0xC0, 5} comes back as data1 5, data2 0, len 2.
    const MidiEvent expected{.source = c.source,
                             .status = c.bytes[0],
                             .data1 = c.bytes[1],
                             .data2 = static_cast<std::uint8_t>(c.bytes.size() == 3 ? c.bytes[2] : 0),
                             .len = static_cast<std::uint8_t>(c.bytes.size())};
    EXPECT_EQ(popped.event, expected) << c.what;
    EXPECT_EQ(queue.pop_raw().kind, Popped::Kind::EMPTY) << c.what;
    // An accepted message must neither count an overflow nor leave a reset pending.
    EXPECT_EQ(queue.overflows(), 0u) << c.what;
    EXPECT_FALSE(queue.take_panic().requested) << c.what;
  }
}

TEST(MidiQueue, AFullQueueCountsAnOverflowAndRequestsAnUntaggedReset) {
  MidiQueue queue;
  // Fills every slot without popping, so the next push finds no room and gives up at once instead
  // of retrying.
  for (std::size_t i = 0; i < MIDI_QUEUE_CAPACITY; ++i) push(queue, 1, {0xB0, 1, static_cast<std::uint8_t>(i % 128)});
  EXPECT_EQ(queue.overflows(), 0u);
  push(queue, 1, {0x90, 60, 100});
  EXPECT_EQ(queue.overflows(), 1u);

  // overflow calls panic, which sets only bit 0 of the panic word, so the request carries no tag.
  EXPECT_EQ(queue.take_panic(), (PanicRequest{.requested = true, .tag = std::nullopt}));
  // The reset discarded everything queued, and was taken once.
  EXPECT_EQ(queue.pop_raw().kind, Popped::Kind::EMPTY);
  EXPECT_FALSE(queue.take_panic().requested);
  // take_panic raised every source's generation. This push reads the new one, so its message
  // counts as current.
  push(queue, 1, {0x90, 60, 100});
  EXPECT_EQ(queue.pop_raw().kind, Popped::Kind::EVENT);
}

// The panic word holds the tag shifted up by one with the request bit below it: tag 7 is stored as
// 15. Tags of 0 or less are ignored and leave the word at 0, which take_panic reads as no request.
TEST(MidiQueue, TaggedPanicsKeepTheLastPositiveTag) {
  MidiQueue queue;
  queue.panic_tagged(0);
  queue.panic_tagged(-1);
  queue.panic_tagged(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(queue.take_panic(), PanicRequest{});

  queue.panic_tagged(7);
  EXPECT_EQ(queue.take_panic(), (PanicRequest{.requested = true, .tag = 7}));
  EXPECT_EQ(queue.take_panic(), PanicRequest{});

  // An untagged panic only adds its request bit to a pending tag ...
  queue.panic_tagged(7);
  // Setting bit 0 of 15 changes nothing, so tag 7 survives.
  queue.panic();
  EXPECT_EQ(queue.take_panic(), (PanicRequest{.requested = true, .tag = 7}));
  // ... while a tagged one replaces whatever was pending.
  queue.panic();
  queue.panic_tagged(3);
  // The largest tag still fits: 2^63 − 1 shifted up with bit 0 set fills all 64 bits, and shifting
  // down again gives the tag back.
  queue.panic_tagged(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(queue.take_panic(),
            (PanicRequest{.requested = true, .tag = std::uint64_t{std::numeric_limits<std::int64_t>::max()}}));
}

TEST(MidiQueue, MessagesQueuedBeforeAReleaseOrAResetComeOutStale) {
  MidiQueue queue;
  push(queue, 3, {0x90, 60, 100});
  push(queue, 4, {0x90, 62, 100});
  // Raises the generation of source 3 from 0 to 1. The queued note 60 still carries 0, while note
  // 64, pushed next, carries 1.
  queue.release_source(3);
  push(queue, 3, {0x90, 64, 100});

  // A release does not remove messages from the queue; the old one keeps its place and is
  // recognised as stale only when popped.
  EXPECT_EQ(queue.pop_raw().kind, Popped::Kind::STALE);
  const Popped other = queue.pop_raw();
  ASSERT_EQ(other.kind, Popped::Kind::EVENT);
  EXPECT_EQ(other.event.source, 4);
  const Popped after = queue.pop_raw();
  ASSERT_EQ(after.kind, Popped::Kind::EVENT);
  EXPECT_EQ(after.event.data1, 64);

  // Source 3 is bit 2. The exchange with 0 clears the mask, so a second call finds nothing.
  EXPECT_EQ(queue.take_releases(), std::uint64_t{1} << 2);
  EXPECT_EQ(queue.take_releases(), 0u);

  // Sources 0 and above 64 are not released.
  push(queue, 0, {0x90, 60, 100});
  queue.release_source(0);
  queue.release_source(65);
  EXPECT_EQ(queue.take_releases(), 0u);
  // The ignored calls also left the generation of source 0 alone, so its message is still current.
  EXPECT_EQ(queue.pop_raw().kind, Popped::Kind::EVENT);

  // A reset empties the queue; what a producer read before it carries an
  // old generation, which the consumer tells apart as well.
  push(queue, 5, {0x90, 60, 100});
  queue.panic();
  EXPECT_TRUE(queue.take_panic().requested);
  EXPECT_EQ(queue.pop_raw().kind, Popped::Kind::EMPTY);
  push(queue, 5, {0x90, 61, 100});
  EXPECT_EQ(queue.pop_raw().kind, Popped::Kind::EVENT);
}

// Four reader threads push at the same moment: a producer flag that another
// reader holds makes a push wait its turn instead of losing the message and
// cutting every sounding note.
TEST(MidiQueue, FourProducersAtOnceLoseNothing) {
  constexpr int PRODUCERS = 4;
  constexpr int MESSAGES = 500;
  // All 2000 messages must fit, since nothing is popped while the threads run; otherwise a full
  // queue would count as an overflow.
  static_assert(PRODUCERS * MESSAGES <= static_cast<int>(MIDI_QUEUE_CAPACITY));
  MidiQueue queue;
  std::atomic<int> waiting{PRODUCERS};
  std::vector<std::thread> producers;
  for (int p = 0; p < PRODUCERS; ++p) {
    // source is computed when the lambda is created and kept by value, because p changes while the
    // threads run.
    producers.emplace_back([&queue, &waiting, source = static_cast<std::uint16_t>(p + 1)] {
      waiting.fetch_sub(1);
      // Each thread spins until the last one has counted down, so that no thread starts pushing
      // before all four are running.
      while (waiting.load() != 0) {
      }
      for (int k = 0; k < MESSAGES; ++k) {
        // The two data bytes encode k: message 300 is data1 44 and data2 3. The highest, 499,
        // gives 115 and 4, both within seven bits.
        const std::array<std::uint8_t, 3> note{0x90, static_cast<std::uint8_t>(k % 128),
                                               static_cast<std::uint8_t>(1 + k / 128)};
        queue.push(source, note);
      }
    });
  }
  // Joining first makes all pushes complete and visible to this thread, so an EMPTY below means
  // the queue is drained, not that a push is late.
  for (std::thread& t : producers) t.join();

  EXPECT_EQ(queue.overflows(), 0u);
  EXPECT_FALSE(queue.take_panic().requested);
  std::array<int, PRODUCERS + 1> next{};
  int taken = 0;
  for (Popped popped = queue.pop_raw(); popped.kind != Popped::Kind::EMPTY; popped = queue.pop_raw()) {
    ASSERT_EQ(popped.kind, Popped::Kind::EVENT);
    const int source = popped.event.source;
    // Guards the index into next, whose slot 0 stays unused because sources start at 1.
    ASSERT_TRUE(source >= 1 && source <= PRODUCERS);
    // Each reader's messages keep their order.
    const int k = next[source]++;
    EXPECT_EQ(popped.event.data1, k % 128);
    EXPECT_EQ(popped.event.data2, 1 + k / 128);
    ++taken;
  }
  // Needed besides the order check, which would not notice messages missing from the end of a
  // source's sequence.
  EXPECT_EQ(taken, PRODUCERS * MESSAGES);
}

}  // namespace
}  // namespace wrenfold_standalone::routing
