/*
 * Checks the reason codes and their texts, then how a group's counters settle requests, stop at
 * zero and start afresh after clear. Each group test has its own static group, so counts do not
 * carry over from one test to another.
 */
#include "zl58_rt/group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zl58_rt {
namespace {

TEST(Why, StoredBytesReadBackOnlyFromOneToSix) {
  EXPECT_EQ(Why::from_u8(0), std::nullopt);
  EXPECT_EQ(Why::from_u8(7), std::nullopt);
  EXPECT_EQ(Why::from_u8(255), std::nullopt);
  for (std::uint8_t code = 1; code <= 6; ++code) {
    const auto why = Why::from_u8(code);
    // The cast prints the code as a number; streamed as it is, a std::uint8_t would come out as a
    // character.
    ASSERT_TRUE(why.has_value()) << int(code);
    EXPECT_EQ(why->code(), code);
  }
}

TEST(Why, Texts) {
  const struct {
    Why why;
    std::string_view text;
  } cases[] = {
      {Why::NOT_ASKED, "SCHED_FIFO refused (no rtprio allowance), and RTKit not asked"},
      {Why::NO_SLOT, "too many real-time threads at once"},
      {Why::NO_BUS, "SCHED_FIFO refused (no rtprio allowance), and no system bus to ask RTKit on"},
      {Why::NOT_RUNNING, "SCHED_FIFO refused (no rtprio allowance), and RTKit is not running"},
      {Why::REFUSED, "SCHED_FIFO refused (no rtprio allowance), and RTKit refused"},
      {Why::FAILED, "SCHED_FIFO refused (no rtprio allowance), and RTKit could not be asked"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.why.describe(), c.text) << int(c.why.code());
}

TEST(Group, UnusedGroupStandsAtZeroWithoutReason) {
  static Group group("unused");
  EXPECT_EQ(group.standing(), Standing{});
  EXPECT_EQ(group.name, "unused");
}

TEST(Group, CountsAnswersAndRefusals) {
  static Group group("counted");
  group.pending.fetch_add(3);
  // The grant takes pending from 3 to 2 and the bare answered from 2 to 1. left does not touch
  // pending, so 1 remains beside one grant and one refusal.
  group.answer();
  group.answered();
  group.left(Why::REFUSED);
  group.promoted.fetch_add(2);
  EXPECT_EQ(group.standing(), (Standing{2, 1, 1, 1, Why::REFUSED}));
}

TEST(Group, PendingNeverGoesBelowZero) {
  static Group group("drained");
  group.answered();
  group.answer();  // a grant that outlived a clear still counts once, pending stays 0
  EXPECT_EQ(group.standing(), (Standing{0, 1, 0, 0, std::nullopt}));
}

TEST(Group, ConcurrentAnswersStopAtZero) {
  static Group group("raced");
  group.pending.store(1000);
  std::vector<std::thread> threads;
  // Four threads make 1600 calls against 1000 pending requests, so 600 of them find 0 and must
  // leave it there.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 400; ++i) group.answered();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(group.pending.load(), 0u);
}

TEST(Group, StoredReasonOutsideTheCodesReadsAsNone) {
  static Group group("odd");
  group.left(Why::NO_SLOT);
  // 7 is one past the last code, so the snapshot drops the reason but keeps the refusal's count.
  group.last.store(7);
  EXPECT_EQ(group.standing().last, std::nullopt);
  EXPECT_EQ(group.standing().refused, 1u);
}

TEST(Group, ClearStartsAfreshWithANewGeneration) {
  static Group group("cleared");
  const std::uint32_t before = group.set();
  group.promoted.fetch_add(1);
  group.pending.fetch_add(1);
  group.left(Why::FAILED);
  // This takes pending back to 0 and leaves promoted, granted, refused and last set, so clear has
  // four fields to reset.
  group.answer();
  group.clear();
  EXPECT_EQ(group.standing(), Standing{});
  EXPECT_EQ(group.set(), before + 1);
}

}  // namespace
}  // namespace zl58_rt
