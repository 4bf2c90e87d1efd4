/*
 * Single-threaded tests pin the exact result of each push, pop and forced push on tiny queues,
 * where the slot index wraps after a few words. Two threaded tests then run producers against one
 * consumer and check totals and order instead of exact results, because the interleaving differs
 * from run to run. In both, the consumer polls until the producers signal that they are done, then
 * drains what remains, so that no stored word is missed in the count.
 */
#include "wrenfold_queue/atomic_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "base/death_message.h"

namespace wrenfold_queue {
namespace {

// Zero needs its own check because 0 & anything is 0. The others fail the mask test: 6 & 5 is 4, 3
// & 2 is 2, 100 & 99 is 96.
TEST(AtomicQueueDeathTest, CapacityMustBeANonzeroPowerOfTwo) {
  for (std::size_t capacity : {0u, 6u, 3u, 100u}) {
    EXPECT_DEATH(AtomicQueue q(capacity), base::death_message("AtomicQueue capacity must be a nonzero power of two"))
        << capacity;
  }
}

// The index mask is 0 here, so each word lands in slot 0, and only the counters tell full
// (difference 1) from empty (difference 0).
TEST(AtomicQueue, CapacityOneHoldsOneWord) {
  AtomicQueue q(1);
  EXPECT_TRUE(q.try_push(7));
  EXPECT_FALSE(q.try_push(8));
  EXPECT_EQ(q.try_pop(), 7u);
  EXPECT_EQ(q.try_pop(), std::nullopt);
  EXPECT_TRUE(q.try_push(9));
  EXPECT_EQ(q.try_pop(), 9u);
}

TEST(AtomicQueue, EmptyPopGivesNothingAndChangesNothing) {
  AtomicQueue q(4);
  EXPECT_EQ(q.try_pop(), std::nullopt);
  EXPECT_EQ(q.try_pop(), std::nullopt);
  EXPECT_TRUE(q.try_push(1));
  EXPECT_EQ(q.try_pop(), 1u);
  EXPECT_EQ(q.try_pop(), std::nullopt);
}

TEST(AtomicQueue, FullRefusesUntilOneIsTaken) {
  AtomicQueue q(4);
  for (std::uint64_t w = 10; w < 14; ++w) EXPECT_TRUE(q.try_push(w));
  EXPECT_FALSE(q.try_push(99));
  EXPECT_EQ(q.try_pop(), 10u);
  // Word 14 is the fifth stored, so it goes to index 4 & 3 = 0, the slot that word 10 has just
  // left.
  EXPECT_TRUE(q.try_push(14));
  EXPECT_FALSE(q.try_push(99));
  for (std::uint64_t w = 11; w < 15; ++w) EXPECT_EQ(q.try_pop(), w);
  EXPECT_EQ(q.try_pop(), std::nullopt);
}

TEST(AtomicQueue, OrderHoldsAcrossManyWraps) {
  AtomicQueue q(4);
  std::uint64_t next_in = 0, next_out = 0;
  // Uneven batches so that head and tail wrap at different phases.
  for (int round = 0; next_in < 1000; ++round) {
    // Batches run 1, 2, 3, 4 and repeat. None exceeds the capacity and the queue is drained after
    // each, so a refused push is an error.
    const int batch = 1 + round % 4;
    for (int i = 0; i < batch && next_in < 1000; ++i) ASSERT_TRUE(q.try_push(next_in++));
    while (auto w = q.try_pop()) ASSERT_EQ(*w, next_out++);
  }
  EXPECT_EQ(next_out, 1000u);
}

// Slots start out as 0, so this shows that emptiness is judged by the counters and not by a slot's
// content.
TEST(AtomicQueue, ZeroIsAnOrdinaryWord) {
  AtomicQueue q(2);
  EXPECT_TRUE(q.try_push(0));
  EXPECT_TRUE(q.try_push(UINT64_MAX));
  EXPECT_EQ(q.try_pop(), 0u);
  EXPECT_EQ(q.try_pop(), UINT64_MAX);
}

TEST(AtomicQueue, SecondProducerIsRefusedWhileOnePushes) {
  AtomicQueue q(8);
  {
    // The inner scope ends the guard's life, which is what frees the flag for the push of 3 below.
    std::optional<Producer> first = q.claim();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(q.claim().has_value());
    EXPECT_FALSE(q.try_push(2));  // refused, not stored
    EXPECT_TRUE(first->push(1));
  }
  EXPECT_EQ(q.try_pop(), 1u);
  EXPECT_EQ(q.try_pop(), std::nullopt);
  EXPECT_TRUE(q.try_push(3));  // flag cleared with the guard
  EXPECT_EQ(q.try_pop(), 3u);
}

TEST(AtomicQueue, ForcePushDropsTheOldestWhenFull) {
  AtomicQueue q(4);
  for (std::uint64_t w = 1; w <= 4; ++w) EXPECT_EQ(q.force_push(w), ForcePush::STORED);
  EXPECT_EQ(q.len(), 4u);
  // Head goes from 0 to 1 and word 5 overwrites slot 0; word 6 then moves head to 2 and takes slot
  // 1, leaving 3, 4, 5, 6 in order.
  EXPECT_EQ(q.force_push(5), ForcePush::DROPPED_OLDEST);
  EXPECT_EQ(q.force_push(6), ForcePush::DROPPED_OLDEST);
  EXPECT_EQ(q.len(), 4u);
  for (std::uint64_t w = 3; w <= 6; ++w) EXPECT_EQ(q.try_pop(), w);
  EXPECT_EQ(q.len(), 0u);
  EXPECT_EQ(q.try_pop(), std::nullopt);
}

TEST(AtomicQueue, ForcePushIsRefusedWhileAnotherProducerPushes) {
  AtomicQueue q(2);
  // Declared after q, the guard is destroyed first, as it must be: its destructor writes to the
  // queue.
  std::optional<Producer> other = q.claim();
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(q.force_push(1), ForcePush::REFUSED);
  EXPECT_EQ(q.len(), 0u);
}

// Each round stores three words and takes three, so the second occupies positions 3, 4 and 5,
// which are slots 3, 0 and 1.
TEST(AtomicQueue, LenCountsAcrossWraps) {
  AtomicQueue q(4);
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(q.try_push(1));
    ASSERT_TRUE(q.try_push(2));
    ASSERT_TRUE(q.try_push(3));
    EXPECT_EQ(q.len(), 3u);
    q.try_pop();
    q.try_pop();
    EXPECT_EQ(q.len(), 1u);
    q.try_pop();
  }
}

// A producer that keeps a small queue full races the consumer for the oldest
// word. Whoever loses gives up a word, never delivers one twice or out of
// order, and every word is accounted for: popped, dropped as the oldest,
// refused, or still queued.
TEST(AtomicQueue, ForcePushRacingTheConsumerLosesNoAccount) {
  constexpr std::uint64_t WORDS = 200000;
  AtomicQueue q(4);
  std::atomic<bool> done{false};
  // Plain counters suffice: the producer thread alone writes them, and they are read after join.
  std::uint64_t dropped = 0, refused = 0;
  std::thread producer([&] {
    for (std::uint64_t w = 1; w <= WORDS; ++w) {
      switch (q.force_push(w)) {
        case ForcePush::STORED: break;
        case ForcePush::DROPPED_OLDEST: ++dropped; break;
        case ForcePush::REFUSED: ++refused; break;
      }
    }
    done.store(true, std::memory_order_release);
  });
  std::uint64_t popped = 0, last = 0;
  bool ordered = true;
  auto take = [&](std::uint64_t w) {
    // Words start at 1, so the initial last of 0 accepts the first one. Requiring a strict
    // increase catches both a repeat and a reordering, while gaps from dropped or refused words
    // pass.
    if (w <= last) ordered = false;
    last = w;
    ++popped;
  };
  while (!done.load(std::memory_order_acquire)) {
    if (auto w = q.try_pop()) take(*w);
  }
  producer.join();
  // Taken before the final drain and used just for the failure message; the drained words are
  // counted in popped.
  const std::size_t left = q.len();
  while (auto w = q.try_pop()) take(*w);
  EXPECT_TRUE(ordered) << "a word came out twice or out of order";
  EXPECT_EQ(popped + dropped + refused, WORDS) << left << " were left at the end";
}

// Several producers, one consumer: every accepted word arrives exactly once,
// and each producer's words arrive in its own order.
TEST(AtomicQueue, ManyProducersOneConsumerDeliverEachAcceptedWordOnce) {
  constexpr int PRODUCERS = 4;
  constexpr std::uint64_t PER_PRODUCER = 20000;
  auto q = std::make_shared<AtomicQueue>(64);
  std::vector<std::vector<char>> accepted(PRODUCERS, std::vector<char>(PER_PRODUCER, 0));
  std::atomic<int> running{PRODUCERS};

  std::vector<std::thread> producers;
  for (int p = 0; p < PRODUCERS; ++p) {
    producers.emplace_back([&, p] {
      for (std::uint64_t i = 0; i < PER_PRODUCER; ++i) {
        // The producer number sits in the high half and the index in the low half, so producer 2
        // with index 5 sends 0x200000005.
        const std::uint64_t word = (static_cast<std::uint64_t>(p) << 32) | i;
        if (q->try_push(word)) accepted[p][i] = 1;
        if (i % 64 == 0) std::this_thread::yield();
      }
      running.fetch_sub(1, std::memory_order_release);
    });
  }

  std::vector<std::vector<char>> seen(PRODUCERS, std::vector<char>(PER_PRODUCER, 0));
  // Starting at -1 lets index 0 count as an advance.
  std::vector<std::int64_t> last(PRODUCERS, -1);
  bool ok = true;
  auto take = [&](std::uint64_t word) {
    const auto p = static_cast<std::size_t>(word >> 32);
    const auto i = static_cast<std::int64_t>(word & 0xffffffffu);
    // The range test on p comes first because it guards the indexing of last and seen.
    if (p >= PRODUCERS || i <= last[p] || seen[p][i]) ok = false;
    else { seen[p][i] = 1; last[p] = i; }
  };
  // A producer decrements running after its last push, so once 0 is seen here the drain below
  // finds every accepted word still queued.
  while (running.load(std::memory_order_acquire) > 0) {
    if (auto w = q->try_pop()) take(*w);
  }
  while (auto w = q->try_pop()) take(*w);
  for (auto& t : producers) t.join();

  EXPECT_TRUE(ok) << "a word was duplicated, corrupted or reordered";
  std::uint64_t delivered = 0;
  for (int p = 0; p < PRODUCERS; ++p) {
    // Equality works both ways: an accepted word must have arrived, and a refused one must not
    // have.
    EXPECT_EQ(seen[p], accepted[p]) << "producer " << p;
    for (char c : seen[p]) delivered += c;
  }
  // Without this, a queue that refused everything would pass.
  EXPECT_GT(delivered, 0u);
}

}  // namespace
}  // namespace wrenfold_queue
