#include "wrenfold_rt/parker.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "base/wait_testing.h"

namespace wrenfold_rt {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Parker, WakeBeforeTheWaitIsNotLost) {
  Parker parker;
  parker.unpark();
  parker.unpark();  // tokens do not pile up
  const auto begin = Clock::now();
  parker.park_for(10s);
  EXPECT_LT(Clock::now() - begin, 5s);
  // The one token is used up: the next wait runs to its bound.
  const auto again = Clock::now();
  parker.park_for(20ms);
  EXPECT_GE(Clock::now() - again, 15ms);
}

// How long a thread parked with a 10 s bound waits when `wake` runs shortly
// after it has parked.
template <class Wake>
Clock::duration parked_until(Parker& parker, Wake wake) {
  std::atomic<bool> parked{false};
  Clock::duration waited{};
  std::thread waiter([&] {
    parked = true;
    const auto begin = Clock::now();
    parker.park_for(10s);
    waited = Clock::now() - begin;
  });
  EXPECT_TRUE(base::testing::wait_until(10s, [&] { return parked.load(); })) << "the waiter started";
  std::this_thread::sleep_for(5ms);
  wake();
  waiter.join();
  return waited;
}

TEST(Parker, WakesAParkedThread) {
  Parker parker;
  EXPECT_LT(parked_until(parker, [&parker] { parker.unpark(); }), 5s);
}

Parker* signalled = nullptr;
void wake_from_handler(int) { signalled->unpark(); }

TEST(Parker, SignalHandlerMayWake) {
  Parker parker;
  signalled = &parker;
  struct sigaction action {};
  action.sa_handler = wake_from_handler;
  sigemptyset(&action.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR2, &action, &old), 0);
  // Handled on this thread, not the waiter's.
  const auto waited = parked_until(parker, [] { raise(SIGUSR2); });
  sigaction(SIGUSR2, &old, nullptr);
  EXPECT_LT(waited, 5s);
}

}  // namespace
}  // namespace wrenfold_rt
