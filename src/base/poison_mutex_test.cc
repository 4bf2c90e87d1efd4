/*
 * Checks when a guard marks its mutex as poisoned, by throwing past guards in different
 * situations. The guard compares the number of exceptions in flight at its construction and
 * destruction, so the cases vary when it is made and whether it owns the lock.
 */
#include "base/poison_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace base {
namespace {

TEST(PoisonMutex, AFailureWhileHeldPoisonsItForGood) {
  PoisonMutex mutex;
  { const auto guard = mutex.lock(); }
  EXPECT_FALSE(mutex.poisoned()) << "an ordinary release leaves it sound";

  try {
    const auto guard = mutex.lock();
    throw std::runtime_error("failed while holding it");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mutex.poisoned());
  // This does not block: the failed guard set the mark first and then released the mutex as its
  // members were destroyed.
  const auto guard = mutex.lock();
  EXPECT_TRUE(guard.poisoned()) << "still lockable, and the mark stays";
}

TEST(PoisonMutex, ALockTakenDuringAnotherUnwindIsNotBlamedForIt) {
  PoisonMutex mutex;
  struct LocksWhenDestroyed {
    PoisonMutex& mutex;
    // The guard is made while "unrelated" is already unwinding, so the count is 1 at both ends of
    // its life; 1 > 1 is false and no mark is set.
    ~LocksWhenDestroyed() { const auto guard = mutex.lock(); }
  };
  try {
    LocksWhenDestroyed locker{mutex};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.poisoned());
}

TEST(PoisonMutex, TryLockNeverWaits) {
  PoisonMutex mutex;
  {
    const auto held = mutex.lock();
    std::thread other([&] {
      const auto guard = mutex.try_lock();
      EXPECT_FALSE(guard.owns()) << "held by another thread";
      EXPECT_FALSE(guard.usable());
    });
    other.join();
  }
  {
    const auto guard = mutex.try_lock();
    EXPECT_TRUE(guard.usable()) << "free and sound";
  }
  try {
    const auto guard = mutex.try_lock();
    throw std::runtime_error("failed while holding it");
  } catch (const std::runtime_error&) {
  }
  const auto guard = mutex.try_lock();
  EXPECT_TRUE(guard.owns());
  EXPECT_FALSE(guard.usable()) << "a failure under a try-lock poisons too";
}

TEST(PoisonMutex, AGuardThatGotNothingPoisonsNothing) {
  PoisonMutex mutex;
  const auto held = mutex.lock();
  // The attempt needs its own thread, since try_lock on a std::mutex the calling thread already
  // holds is undefined.
  std::thread other([&] {
    try {
      const auto guard = mutex.try_lock();
      throw std::runtime_error("failed without the lock");
    } catch (const std::runtime_error&) {
    }
  });
  other.join();
  EXPECT_FALSE(mutex.poisoned());
}

}  // namespace
}  // namespace base
