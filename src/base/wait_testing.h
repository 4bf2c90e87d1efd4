// For tests: waiting, with a bound, for what another thread or process does.
//
//   ASSERT_TRUE(base::testing::wait_until(10s, [&] { return done.load(); }));
//
// `done` may do a step of its own (tick a poller, take a result) before it
// answers; it runs on the waiting thread.
#pragma once

#include <chrono>
#include <thread>

namespace base::testing {

// Short enough that a test waits for little more than what it waits for.
inline constexpr std::chrono::milliseconds WAIT_PAUSE{1};

// Asks `done` until it holds or `bound` has passed, pausing briefly between
// asks; whether it held. It is asked once more when the bound passes, so a
// thread that was late to run still counts.
template <class Done>
bool wait_until(std::chrono::nanoseconds bound, Done&& done, std::chrono::nanoseconds pause = WAIT_PAUSE) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return static_cast<bool>(done());
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace base::testing
