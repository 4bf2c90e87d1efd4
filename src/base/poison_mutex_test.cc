#include "base/poison_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>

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
  const auto guard = mutex.lock();
  EXPECT_TRUE(guard.poisoned()) << "still lockable, and the mark stays";
}

TEST(PoisonMutex, ALockTakenDuringAnotherUnwindIsNotBlamedForIt) {
  PoisonMutex mutex;
  struct LocksWhenDestroyed {
    PoisonMutex& mutex;
    ~LocksWhenDestroyed() { const auto guard = mutex.lock(); }
  };
  try {
    LocksWhenDestroyed locker{mutex};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.poisoned());
}

}  // namespace
}  // namespace base
