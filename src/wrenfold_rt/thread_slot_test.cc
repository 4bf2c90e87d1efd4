/*
 * Checks how a thread claims, moves and gives up its table entry, using two-entry tables so that a
 * full one is easy to make. Claims run on short-lived threads, since the slot is thread-local and
 * its release at thread end is part of what is tested.
 */
#include "wrenfold_rt/thread_slot.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace wrenfold_rt {
namespace {

// Tags need no definition: each merely selects its own thread-local place.
struct KindA;
struct KindB;

using Table = std::array<std::atomic<std::int32_t>, 2>;

std::array<std::int32_t, 2> ids(const Table& table) { return {table[0].load(), table[1].load()}; }

TEST(ThreadSlot, AThreadHoldsOneEntryOfAKindUntilItEnds) {
  // Declared outside the thread because its exit still writes to the table it holds an entry in.
  Table first{}, second{}, other_kind{};
  std::thread([&] {
    EXPECT_EQ(ThreadSlot<KindA>::enter(first, 7), true);
    EXPECT_EQ(ThreadSlot<KindA>::enter(first, 7), false) << "already there";
    EXPECT_EQ(ThreadSlot<KindB>::enter(other_kind, 7), true) << "another kind's entry is apart";
    EXPECT_EQ(ThreadSlot<KindA>::enter(second, 7), true);
    EXPECT_EQ(ids(first), (std::array<std::int32_t, 2>{0, 0})) << "moving frees the old entry";
    EXPECT_EQ(ids(second), (std::array<std::int32_t, 2>{7, 0}));
    ThreadSlot<KindA>::leave();
    EXPECT_EQ(ids(second), (std::array<std::int32_t, 2>{0, 0}));
    // Claimed again so the thread ends holding an entry; otherwise the check after the join would
    // pass on leave() alone.
    EXPECT_EQ(ThreadSlot<KindA>::enter(second, 7), true);
  }).join();
  EXPECT_EQ(ids(second), (std::array<std::int32_t, 2>{0, 0})) << "freed when the thread ended";
  EXPECT_EQ(ids(other_kind), (std::array<std::int32_t, 2>{0, 0}));
}

TEST(ThreadSlot, AFullTableTakesNoMore) {
  Table table{};
  table[0].store(1);
  table[1].store(2);
  std::thread([&] { EXPECT_EQ(ThreadSlot<KindA>::enter(table, 3), std::nullopt); }).join();
  EXPECT_EQ(ids(table), (std::array<std::int32_t, 2>{1, 2}));
  table[0].store(0);
  std::thread([&] {
    EXPECT_EQ(ThreadSlot<KindA>::enter(table, 3), true);
    EXPECT_EQ(ids(table), (std::array<std::int32_t, 2>{3, 2})) << "the first free entry";
  }).join();
}

}  // namespace
}  // namespace wrenfold_rt
