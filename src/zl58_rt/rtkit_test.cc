#include "zl58_rt/rtkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "wrenfold_rt/sys.h"

namespace zl58_rt::rtkit {
namespace {

std::size_t entries_of(const Requests& requests, std::int32_t tid) {
  return static_cast<std::size_t>(std::count_if(requests.ours.begin(), requests.ours.end(),
                                                [tid](const auto& id) { return id.load() == tid; }));
}

// Runs `body` on a thread of its own, so that its entry in the table of
// asking threads is freed when the test is done with it.
template <class Body>
void on_thread(Body body) {
  std::thread(body).join();
}

TEST(AskWithoutBroker, RefusesAtOnceAsNotAsked) {
  static Group group("without broker");
  Requests requests;
  on_thread([&requests] {
    const auto asked = ask(group, requests);
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error(), Why::NOT_ASKED);
    EXPECT_EQ(entries_of(requests, wrenfold_rt::sys::thread_id()), 0u);
  });
  EXPECT_EQ(group.standing(), (Standing{0, 0, 0, 1, Why::NOT_ASKED}));
}

// A stand-in broker: requests of their own with a wake-up, but nobody
// serving the slots.
class AskBroker : public ::testing::Test {
 protected:
  AskBroker() { requests_.broker.store(&broker_); }
  wrenfold_rt::Parker broker_;
  Requests requests_;
};

TEST_F(AskBroker, ReadyRequestCarriesThreadGroupAndGeneration) {
  static Group group("asking");
  group.clear();
  const std::uint32_t generation = group.set();
  std::int32_t tid = 0;
  on_thread([this, &tid] {
    tid = wrenfold_rt::sys::thread_id();
    EXPECT_TRUE(ask(group, requests_));
    EXPECT_EQ(entries_of(requests_, tid), 1u);
  });
  EXPECT_EQ(entries_of(requests_, tid), 0u) << "a thread's entry is freed when it ends";
  EXPECT_EQ(group.standing(), (Standing{0, 0, 1, 0, std::nullopt}));

  const auto request = ready(requests_.slots[0]);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->group, &group);
  EXPECT_EQ(request->thread, tid);
  EXPECT_EQ(request->generation, generation);

  // A clear while the request waits leaves the broker a request of an old
  // generation: its answer must not be counted.
  group.clear();
  EXPECT_NE(request->generation, group.set());
  EXPECT_EQ(group.standing(), Standing{});

  release(requests_.slots[0]);
  EXPECT_EQ(ready(requests_.slots[0]), std::nullopt);
}

TEST_F(AskBroker, SlotBeingWrittenIsNotReady) {
  requests_.slots[3].thread.store(-1);
  EXPECT_EQ(ready(requests_.slots[3]), std::nullopt);
}

TEST_F(AskBroker, SixtyFifthRequestFindsNoSlot) {
  static Group group("crowded");
  on_thread([this] {
    const std::int32_t tid = wrenfold_rt::sys::thread_id();
    for (std::size_t i = 0; i < SLOTS; ++i) ASSERT_TRUE(ask(group, requests_)) << i;
    EXPECT_EQ(entries_of(requests_, tid), 1u) << "a thread that asks again keeps its one entry";
    const auto refused = ask(group, requests_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Why::NO_SLOT);
  });
  EXPECT_EQ(group.standing(), (Standing{0, 0, SLOTS, 1, Why::NO_SLOT}));
  for (const Slot& slot : requests_.slots) ASSERT_TRUE(ready(slot).has_value());
}

TEST_F(AskBroker, FullTableOfAskingThreadsFindsNoSlot) {
  static Group group("many threads");
  // Other threads hold every entry (ids no thread can have).
  for (std::size_t i = 0; i < ours::CAPACITY; ++i) requests_.ours[i].store(0x40000000 + static_cast<std::int32_t>(i));
  on_thread([this] {
    const auto refused = ask(group, requests_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Why::NO_SLOT);
  });
  EXPECT_EQ(group.standing(), (Standing{0, 0, 0, 1, Why::NO_SLOT}));
  EXPECT_EQ(ready(requests_.slots[0]), std::nullopt) << "no slot is taken for a refused thread";
}

TEST_F(AskBroker, RequestWakesTheBroker) {
  static Group group("waking");
  on_thread([this] { EXPECT_TRUE(ask(group, requests_)); });
  // The token left by the request makes the park return at once.
  const auto before = std::chrono::steady_clock::now();
  broker_.park_for(std::chrono::seconds(5));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4));
}

TEST_F(AskBroker, ManyThreadsAskAtOnceEachGetsOneSlot) {
  static Group group("together");
  std::vector<std::thread> threads;
  std::vector<std::int32_t> ids(16);
  for (std::size_t t = 0; t < ids.size(); ++t) {
    threads.emplace_back([this, &ids, t] {
      ids[t] = wrenfold_rt::sys::thread_id();
      EXPECT_TRUE(ask(group, requests_));
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::int32_t> seen;
  for (const Slot& slot : requests_.slots) {
    if (auto request = ready(slot)) seen.push_back(request->thread);
  }
  std::sort(seen.begin(), seen.end());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(seen, ids);
  EXPECT_EQ(group.standing().pending, ids.size());
}

}  // namespace
}  // namespace zl58_rt::rtkit
