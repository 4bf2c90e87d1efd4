/*
 * Turns flushing off and on for the test's own thread, then copies the mode to a second thread and
 * checks its arithmetic.
 */
#include "wrenfold_rt/flush.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace wrenfold_rt {
namespace {

// Half the smallest normal double: a denormal, unless flushed.
double halved(double x) {
  // Volatile keeps the division at run time, where the thread's mode applies.
  volatile double v = x;
  return v / 2.0;
}

TEST(Flush, ATakenOverModeFlushesDenormalsOnTheOtherThread) {
  const std::uint32_t own = flush_mode();
  set_flush_mode(0);
  EXPECT_EQ(flush_mode(), 0u);
  EXPECT_NE(halved(std::numeric_limits<double>::min()), 0.0);

  set_flush_mode(~0u);  // only the flush bits are taken
  const std::uint32_t on = flush_mode();
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_EQ(on, 0x8040u);
#endif
  std::uint32_t seen = 0;
  double result = 1.0;
  std::thread other([&] {
    set_flush_mode(on);
    seen = flush_mode();
    result = halved(std::numeric_limits<double>::min());
  });
  other.join();
  EXPECT_EQ(seen, on);
  // Without flush bits on is 0, and the denormal survives.
  if (on != 0) {
    EXPECT_EQ(result, 0.0);
  }
  // The mode outlives the test on this thread, so it is put back.
  set_flush_mode(own);
  EXPECT_EQ(flush_mode(), own);
}

}  // namespace
}  // namespace wrenfold_rt
