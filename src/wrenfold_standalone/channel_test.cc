/*
 * Pins down the channel's contract from both ends: order, refusal when full, deadlines, and what
 * each side sees once the other is gone. Apart from the threaded case, a test drives both ends
 * from one thread, so the expected outcomes follow from the order of the calls. Values queued
 * before the last sender leaves must still come out ahead of DISCONNECTED.
 */
#include "wrenfold_standalone/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace wrenfold_standalone {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

TEST(Channel, ABoundedChannelRefusesWhenFullAndLosesNothing) {
  auto [sender, receiver] = bounded<int>(2);
  EXPECT_TRUE(sender.try_send(1));
  EXPECT_TRUE(sender.try_send(2));
  EXPECT_EQ(sender.try_send(3).error(), SendError::FULL);
  // The refused 3 was never queued, and taking 1 frees one of the two places, so 4 goes in behind
  // 2.
  EXPECT_EQ(receiver.try_recv(), 1);
  EXPECT_TRUE(sender.try_send(4));
  EXPECT_EQ(receiver.try_recv(), 2);
  EXPECT_EQ(receiver.try_recv(), 4);
  EXPECT_EQ(receiver.try_recv().error(), RecvError::EMPTY);
  EXPECT_EQ(describe(SendError::FULL), "sending on a full channel");
  EXPECT_EQ(describe(SendError::DISCONNECTED), "sending on a disconnected channel");
}

TEST(Channel, AReceiveEndsAtItsDeadline) {
  auto [sender, receiver] = bounded<int>(1);
  EXPECT_EQ(receiver.recv_until(steady_clock::now()).error(), RecvError::TIMEOUT);
  EXPECT_EQ(receiver.recv_until(steady_clock::now() - seconds(1)).error(), RecvError::TIMEOUT);
  ASSERT_TRUE(sender.try_send(5));
  // The wait tests its condition before the clock, so a queued value is returned even when the
  // deadline is already past.
  EXPECT_EQ(receiver.recv_until(steady_clock::now()), 5);
}

TEST(Channel, TheReceiverSeesTheLastSenderLeaveAfterTheQueuedValues) {
  auto [sender, receiver] = bounded<int>(4);
  {
    // The copy raises the sender count to 2 and its end brings it back to 1, so the channel stays
    // connected.
    Sender<int> copy = sender;
    ASSERT_TRUE(copy.try_send(7));
  }
  EXPECT_EQ(receiver.try_recv(), 7);
  EXPECT_EQ(receiver.try_recv().error(), RecvError::EMPTY);  // `sender` is still there
  ASSERT_TRUE(sender.try_send(8));
  { Sender<int> last = std::move(sender); }
  EXPECT_EQ(receiver.try_recv(), 8);
  EXPECT_EQ(receiver.try_recv().error(), RecvError::DISCONNECTED);
  // No sender is left, so the wait's condition already holds and the 60 seconds are not spent.
  EXPECT_EQ(receiver.recv_until(steady_clock::now() + seconds(60)).error(), RecvError::DISCONNECTED);
}

TEST(Channel, DroppingTheReceiverDropsWhatWasQueued) {
  auto [sender, receiver] = bounded<std::shared_ptr<int>>(2);
  auto value = std::make_shared<int>(1);
  std::weak_ptr<int> watch = value;
  ASSERT_TRUE(sender.try_send(std::move(value)));
  { auto gone = std::move(receiver); }
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(sender.try_send(std::make_shared<int>(2)).error(), SendError::DISCONNECTED);
  EXPECT_EQ(sender.send(std::make_shared<int>(3)).error(), SendError::DISCONNECTED);
}

TEST(Channel, ValuesCrossThreadsInOrderThroughABlockingSend) {
  constexpr int COUNT = 1000;
  auto [sender, receiver] = bounded<int>(4);
  // The closure owns the only sender, so the channel disconnects once the thread is done with it.
  std::thread producer([s = std::move(sender)]() mutable {
    for (int i = 0; i < COUNT; ++i) ASSERT_TRUE(s.send(i));
  });
  for (int i = 0; i < COUNT; ++i) {
    auto got = receiver.recv_until(steady_clock::now() + seconds(60));
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(*got, i);
  }
  producer.join();
  EXPECT_EQ(receiver.try_recv().error(), RecvError::DISCONNECTED);
}

TEST(Channel, AnUnboundedChannelTakesEverything) {
  auto [sender, receiver] = unbounded<int>();
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(sender.try_send(i));
  EXPECT_EQ(receiver.size(), 10000u);
}

}  // namespace
}  // namespace wrenfold_standalone
