/*
 * Exercises test drawings through check and its report lines, and through test_draw directly where
 * the outcome itself matters. Steps that sleep, throw, block or record a call stand in for real
 * drawing where a test needs a given result. The tests share the process-wide count in
 * TEST_DRAWINGS, so a test that abandons a drawing has to settle it before it ends, or the next
 * test would get NotStarted.
 */
#include "wrenfold_skin_pack/svg/test_draw.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/wait_testing.h"
#include "wrenfold_skin_pack/files_testing.h"
#include "wrenfold_skin_pack/svg/check.h"
#include "wrenfold_skin_pack/svg/svg_testing.h"

namespace wrenfold_skin_pack::svg {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

const std::string ART = testing::drawing("<rect width=\"10\" height=\"10\"/>", "10", "10");

Limits quick(std::uint64_t test_ms = 20) {
  Limits limits;
  limits.test_ms = test_ms;
  return limits;
}
// For drawings whose time is not what a test is about: a limit no loaded
// machine (or sanitizer build) reaches.
const Limits ROOMY = quick(10'000);

// Checks ART with the given step and returns the report's lines. check is expected to return 0
// even for slow and failed drawings, so the tests judge by the lines. The default limit is 20 ms;
// a test that needs its drawing to finish passes ROOMY.
std::vector<std::string> checked(const DrawStep& step, TestBudget* budget = nullptr, bool test_draw = true,
                                 const Limits& limits = quick()) {
  Report report;
  EXPECT_EQ(check("art.svg", ART, limits, test_draw, report, budget, step), 0u);
  return testing::lines(report);
}

// A step that waits, bounded, until released.
struct Held {
  std::promise<void> release;
  // Made from the promise above, so it must stay declared after it. The step captures a copy of
  // this shared future and needs no reference to the Held object.
  std::shared_future<void> released = release.get_future().share();
  DrawStep step() const {
    return [released = released](const Tree&, platform::raster::Pixmap&, float, const std::atomic<bool>&) {
      released.wait_for(std::chrono::seconds(30));
    };
  }
};

TEST(TestDraw, InTimeSlowAndFailing) {
  // A drawing still running from earlier would turn the outcomes below into NotStarted.
  ASSERT_EQ(TEST_DRAWINGS.count.load(), 0u);
  EXPECT_TRUE(checked(default_draw_step(), nullptr, true, ROOMY).empty());
  // A drawing just over its limit is slow, and judged so when it ends within
  // twice the limit. A loaded machine may hold its thread back past that:
  // the abandoned drawing is let finish and the next try has twice the limit.
  bool judged = false;
  // Limits run 500, 1000 and so on to 16000 ms, six tries at most. The step sleeps 510 ms on the
  // first: over the limit, yet well under twice it.
  for (std::uint64_t limit = 500; limit <= 16'000 && !judged; limit *= 2) {
    const DrawStep slow = [limit](const Tree&, platform::raster::Pixmap&, float, const std::atomic<bool>&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(limit + 10));
    };
    const std::vector<std::string> found = checked(slow, nullptr, true, quick(limit));
    // Ends the test on another size, since found[0] is read next.
    ASSERT_EQ(found.size(), 1u) << limit;
    if (found[0].starts_with("svg.slow art.svg: not drawn 10 pixels across within ")) {
      ASSERT_TRUE(settle_test_drawings(std::chrono::seconds(60)));
      continue;
    }
    EXPECT_THAT(found, ElementsAre(MatchesRegex("svg.slow art.svg: drawn 10 pixels across in [0-9]+ ms, more than " +
                                                std::to_string(limit) + " ms")));
    judged = true;
  }
  EXPECT_TRUE(judged) << "every try was abandoned";
  // run catches this on the drawing's thread and test_draw returns Kind::Failed.
  const DrawStep throwing = [](const Tree&, platform::raster::Pixmap&, float, const std::atomic<bool>&) {
    throw std::runtime_error("broken");
  };
  EXPECT_THAT(checked(throwing, nullptr, true, ROOMY), ElementsAre("svg.panicked art.svg: drawing it as a test panicked"));
  EXPECT_EQ(TEST_DRAWINGS.count.load(), 0u);
}

TEST(TestDraw, AnAbandonedDrawingHoldsBackTheNext) {
  Held held;
  // The limit of 20 ms shows up as a wait of 41 ms, one more than twice the limit. The step stays
  // blocked after that, so the count remains 1.
  EXPECT_THAT(checked(held.step()), ElementsAre("svg.slow art.svg: not drawn 10 pixels across within 41 ms"));
  EXPECT_EQ(TEST_DRAWINGS.count.load(), 1u);
  bool called = false;
  const DrawStep next = [&](const Tree&, platform::raster::Pixmap&, float, const std::atomic<bool>&) { called = true; };
  EXPECT_THAT(checked(next),
              ElementsAre("svg.untested art.svg: not drawn as a test: an earlier drawing's test is still running past "
                          "its deadline (its counted cost is within the limit)"));
  EXPECT_FALSE(called);
  // Without the release the step would block for up to 30 seconds and outlast the 10 allowed to
  // settle.
  held.release.set_value();
  EXPECT_TRUE(settle_test_drawings(std::chrono::seconds(10)));
  EXPECT_EQ(TEST_DRAWINGS.count.load(), 0u);
}

TEST(TestDraw, TheCancelFlagIsSetWhenTheCallerGivesUp) {
  std::promise<bool> seen;
  auto saw = seen.get_future();
  const DrawStep watching = [&seen](const Tree&, platform::raster::Pixmap&, float,
                                    const std::atomic<bool>& cancel) {
    // Bounded, so a flag that is never set fails the test rather than hanging the thread.
    seen.set_value(base::testing::wait_until(std::chrono::seconds(30), [&] { return cancel.load(); }));
  };
  const auto parsed = parse_at(ART, Limits{}, std::nullopt);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(test_draw(*parsed, 10, std::chrono::milliseconds(5), watching).kind, TestOutcome::Kind::TimedOut);
  // The step refers to seen, a local of this test, so the test must not end before the step has
  // set it.
  EXPECT_TRUE(saw.get());
  EXPECT_TRUE(settle_test_drawings(std::chrono::seconds(10)));
}

TEST(TestDraw, NoThreadWithoutTheFlagOrTheBudget) {
  bool called = false;
  const DrawStep step = [&](const Tree&, platform::raster::Pixmap&, float, const std::atomic<bool>&) { called = true; };
  EXPECT_TRUE(checked(step, nullptr, false).empty());
  // A zero allowance has ended by the time it is asked, so no positive wait fits.
  TestBudget spent(std::chrono::milliseconds(0));
  EXPECT_THAT(checked(step, &spent), ElementsAre(::testing::StartsWith("svg.untested art.svg: not drawn as a test")));
  EXPECT_FALSE(called);
  TestBudget plenty(std::chrono::seconds(60));
  EXPECT_TRUE(checked(step, &plenty, true, ROOMY).empty());
  // The channel's mutex orders the step's write to called before this read.
  EXPECT_TRUE(called);
}

TEST(TestDraw, OutcomesBeforeAnyThread) {
  const auto parsed = parse_at(testing::drawing("<g opacity=\"0.5\"><rect width=\"100\" height=\"100\"/></g>", "10", "10"),
                               Limits{}, std::nullopt);
  ASSERT_TRUE(parsed) << parsed.error();
  // At 4000 pixels across the layer alone needs more than 16,000,000 pixels.
  EXPECT_EQ(test_draw(*parsed, 4000, std::chrono::milliseconds(10)).kind, TestOutcome::Kind::BuffersRefused);
  // The same tree passes at 10 pixels, so the refusal above comes from the size asked for.
  const auto drawn = test_draw(*parsed, 10, std::chrono::seconds(10));
  EXPECT_EQ(drawn.kind, TestOutcome::Kind::Finished);
}

}  // namespace
}  // namespace wrenfold_skin_pack::svg
