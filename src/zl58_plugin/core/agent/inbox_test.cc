/*
 * Checks the inbox from both of its ends: asker threads block in ask() while the test body plays
 * the window, taking jobs and answering, dropping or ignoring them. Whether a job ends in an
 * answer or a refusal hangs on one atomic state, which moves from QUEUED to either TAKEN or
 * CANCELLED, so most tests set up one side of that race and check the loser. Waits are paced by
 * real answer slices even where the take limit runs on a hand-moved clock. The last test lets many
 * askers, a slow window and a close collide.
 */
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/wait_testing.h"
#include "zl58_plugin/core/agent/server.h"
#include "zl58_plugin/core/agent/server_testing.h"

namespace zl58_plugin::agent::server {
namespace {

using nlohmann::ordered_json;
using testing::LONG_WAIT;
using testing::Window;
using namespace std::chrono_literals;

// A clock the test moves by hand.
struct FakeClock {
  // Atomic because the test writes it while the asker's thread reads it inside wait().
  std::atomic<std::int64_t> ms{0};
  // The returned clock points back at this object, so the FakeClock has to be declared before the
  // Inbox that keeps the clock.
  Clock clock() {
    return [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load())); };
  }
};

// A probe that counts its calls (one after every answer slice) and reports
// the client gone once told to.
struct CountingProbe {
  std::atomic<int> calls{0};
  std::atomic<bool> gone{false};
  bool operator()() {
    calls.fetch_add(1);
    return gone.load();
  }
};

// Inbox::ask on its own thread.
struct Asker {
  std::atomic<bool> stop{false};
  CountingProbe probe;
  // Declared last so that it is destroyed first: the destructor of a future from std::async blocks
  // until its thread ends, and that thread still uses `stop` and `probe`.
  std::future<Outcome> outcome;

  // The thread holds `this` and a reference to the inbox, so the inbox must be declared before its
  // askers.
  Asker(Inbox& inbox, std::string method, ordered_json params = ordered_json::object()) {
    outcome = std::async(std::launch::async, [this, &inbox, method = std::move(method), params = std::move(params)] {
      return inbox.ask(method, params, stop, [this] { return probe(); });
    });
  }
  // Once a slice has passed, the job is in the queue.
  void wait_queued() {
    // ask() pushes before it starts to wait, and the probe first runs after a slice of that wait,
    // so one call proves the push. A failed ASSERT here leaves only this helper, not the test.
    ASSERT_TRUE(base::testing::wait_until(LONG_WAIT, [&] { return probe.calls.load() >= 1; }));
  }
  // Waits until the waiter has checked `slices` more times.
  void wait_slices(int slices) {
    const int calls = probe.calls.load();
    ASSERT_TRUE(base::testing::wait_until(LONG_WAIT, [&] { return probe.calls.load() >= calls + slices; }));
  }
  Outcome get() {
    // An outcome that is late fails the test but is still waited for by get(), which also uses up
    // the future: call this once per asker.
    EXPECT_EQ(outcome.wait_for(10s), std::future_status::ready);
    return outcome.get();
  }
};

// A job with no asker behind it. Job skips a null reply when it is answered or destroyed, but
// take() dereferences the state, so that must be real.
Job job_in(std::string method, JobState state) {
  return Job(std::move(method), ordered_json::object(), nullptr, std::make_shared<std::atomic<JobState>>(state));
}

ApiError gone(std::string message) { return ApiError(GONE, std::move(message)); }

TEST(Inbox, TakeGivesTheOldestJobNobodyGaveUpOn) {
  Inbox inbox;
  EXPECT_FALSE(inbox.take().has_value());
  ASSERT_TRUE(inbox.push(job_in("first", JobState::CANCELLED)));
  ASSERT_TRUE(inbox.push(job_in("second", JobState::QUEUED)));
  ASSERT_TRUE(inbox.push(job_in("third", JobState::QUEUED)));
  auto taken = inbox.take();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->method(), "second");
  // One take() popped two jobs: the claim on "first" failed because it was not QUEUED, "second"
  // was claimed, and "third" is the one left.
  EXPECT_EQ(inbox.queued(), 1u) << "the cancelled job is gone from the queue";
  EXPECT_EQ(inbox.take()->method(), "third");
  EXPECT_FALSE(inbox.take().has_value());
}

TEST(Inbox, AnswersReachTheAskerUnchanged) {
  Inbox inbox;
  // The keys are out of alphabetical order on purpose: the dump below matches only if the order
  // survives the trip.
  Asker result(inbox, "parameters.get", {{"z", 1}, {"a", 2}});
  Asker error(inbox, "presets.load");
  result.wait_queued();
  error.wait_queued();
  // The askers push from separate threads, so either job may come first; the method tells which
  // answer to give.
  for (int i = 0; i < 2; ++i) {
    auto job = inbox.take();
    ASSERT_TRUE(job.has_value());
    if (job->method() == "parameters.get") {
      EXPECT_EQ(job->params().dump(), R"({"z":1,"a":2})");
      std::move(*job).answer(ordered_json{{"value", 0.5}});
    } else {
      std::move(*job).answer(tl::unexpected(ApiError::params("`name` is missing").with_data({{"names", {"A"}}})));
    }
  }
  EXPECT_EQ(result.get().value().dump(), R"({"value":0.5})");
  const Outcome refused = error.get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ApiError::params("`name` is missing").with_data({{"names", {"A"}}}));
}

TEST(Inbox, AJobTakenJustBeforeTheLimitIsAwaitedAsLongAsItRuns) {
  FakeClock time;
  Inbox inbox(time.clock());
  Asker asker(inbox, "parameters.get");
  asker.wait_queued();
  // wait() read its start as 0 before the first slice, so 9.9 s have passed and the job can still
  // be claimed.
  time.ms = 9'900;
  auto job = inbox.take();
  ASSERT_TRUE(job.has_value());
  time.ms = 12'000;
  // Two more checks after the limit passed, and the job is still awaited.
  asker.wait_slices(2);
  // At 12 s the limit is passed, but cancel() fails on a TAKEN job. The probe runs before the
  // clock is read in each pass, so two more calls prove one whole pass at the new time.
  EXPECT_EQ(asker.outcome.wait_for(0s), std::future_status::timeout);
  std::move(*job).answer(ordered_json{{"done", true}});
  EXPECT_EQ(asker.get().value().dump(), R"({"done":true})");
}

TEST(Inbox, AJobStillQueuedAtTheLimitIsNeverDone) {
  FakeClock time;
  Inbox inbox(time.clock());
  Asker asker(inbox, "parameters.get");
  asker.wait_queued();
  time.ms = 9'999;
  asker.wait_slices(1);
  EXPECT_EQ(asker.outcome.wait_for(0s), std::future_status::timeout) << "not yet at the limit";
  // The limit is inclusive: 10000 - 0 >= 10000 cancels, while 9999 did not.
  time.ms = 10'000;
  EXPECT_EQ(asker.get().error(),
            ApiError(TIMED_OUT, "the ZL-58's window did not take the request within 10 s; nothing was done"));
  // Cancelling only marks the job; it stays in the queue until this take() discards it.
  EXPECT_FALSE(inbox.take().has_value()) << "the window skips it";
}

TEST(Inbox, ClosingRefusesNewJobsAndDropsQueuedOnes) {
  Inbox inbox;
  Asker queued(inbox, "parameters.get");
  queued.wait_queued();
  inbox.close();
  // close() destroys the queued job, whose destructor marks the sender as gone; the waiter reports
  // that.
  EXPECT_EQ(queued.get().error(), gone("the ZL-58 stopped listening before it answered"));
  EXPECT_FALSE(inbox.push(job_in("late", JobState::QUEUED)));
  Asker late(inbox, "parameters.get");
  // Refused by push(), so ask() returns at once with its own message and never waits.
  EXPECT_EQ(late.get().error(), gone("the ZL-58 is no longer listening"));
  EXPECT_FALSE(inbox.take().has_value());
}

TEST(Inbox, AJobTheWindowDropsUnansweredEndsItsWait) {
  Inbox inbox;
  Asker asker(inbox, "parameters.get");
  asker.wait_queued();
  // The job was already TAKEN, so no cancel could end the wait; destroying it without an answer
  // does.
  inbox.take().reset();
  EXPECT_EQ(asker.get().error(), gone("the ZL-58 stopped listening before it answered"));
}

TEST(Inbox, StopOrADepartedClientCancelsOnlyWhatIsNotTaken) {
  Inbox inbox;
  Asker stopped(inbox, "parameters.get");
  Asker left(inbox, "presets.list");
  stopped.wait_queued();
  left.wait_queued();
  stopped.stop = true;
  left.probe.gone = true;
  EXPECT_EQ(stopped.get().error(), gone("the ZL-58 stopped listening"));
  EXPECT_EQ(left.get().error(), gone("the client has gone"));
  EXPECT_FALSE(inbox.take().has_value()) << "neither is ever executed";

  // Once taken, a job is done and answered whatever happens meanwhile.
  Asker taken(inbox, "parameters.get");
  taken.wait_queued();
  auto job = inbox.take();
  ASSERT_TRUE(job.has_value());
  taken.stop = true;
  taken.probe.gone = true;
  // With the job taken, a set `stop` no longer ends the pass, so the probe is still reached and
  // its count keeps rising.
  taken.wait_slices(2);
  std::move(*job).answer(ordered_json::object());
  EXPECT_TRUE(taken.get().has_value());
}

// Many connections ask while the window takes and answers slowly, some
// clients leave and the inbox closes midway: every job is executed exactly
// when its asker gets the window's answer.
TEST(Inbox, AJobRunsExactlyWhenItsAskerGetsTheAnswer) {
  constexpr int ASKERS = 12;
  constexpr int ASKS = 15;
  Inbox inbox;
  std::mutex mutex;
  std::map<int, int> executed;  // job number → times executed
  std::map<int, bool> answered;  // job number → the window's answer arrived
  std::atomic<int> finished{0};
  std::atomic<bool> stop{false};
  {
    std::vector<std::thread> askers;
    for (int a = 0; a < ASKERS; ++a) {
      askers.emplace_back([&, a] {
        // Odd askers' clients have gone: their queued jobs are cancelled.
        const auto probe = [a] { return a % 2 == 1; };
        for (int i = 0; i < ASKS; ++i) {
          // Unique over all askers: asker 2's ask 3 is 2 * 15 + 3 = 33, and the numbers run from 0
          // to 179.
          const int number = a * ASKS + i;
          const Outcome outcome = inbox.ask("parameters.get", {{"n", number}}, stop, probe);
          const bool got = outcome.has_value() && outcome->at("n") == number;
          const std::lock_guard lock(mutex);
          answered[number] = got;
        }
        finished.fetch_add(1);
      });
    }
    std::atomic<int> frames{0};
    Window window(inbox, [&](const Job& job) -> Outcome {
      // A slow window: jobs wait long enough to be given up on.
      std::this_thread::sleep_for(10ms);
      frames.fetch_add(1);
      const std::lock_guard lock(mutex);
      ++executed[job.params().at("n").get<int>()];
      return ordered_json{{"n", job.params().at("n")}};
    });
    // A third of the 180 jobs, so 60 have run before the close.
    EXPECT_TRUE(base::testing::wait_until(30s, [&] { return frames.load() >= ASKERS * ASKS / 3; }));
    // Only queued jobs are dropped here. One the window has already taken is outside the queue and
    // still gets its answer, which keeps the two maps in step.
    inbox.close();
    for (std::thread& asker : askers) asker.join();
  }
  EXPECT_EQ(finished.load(), ASKERS);
  int done = 0;
  int not_done = 0;
  for (int number = 0; number < ASKERS * ASKS; ++number) {
    const int times = executed.count(number) ? executed[number] : 0;
    EXPECT_LE(times, 1) << number;
    EXPECT_EQ(times == 1, answered[number]) << number;
    (times == 1 ? done : not_done) += 1;
  }
  // Both outcomes have to occur, or the check above would have tested only one side of the
  // equivalence.
  EXPECT_GT(done, 0);
  EXPECT_GT(not_done, 0);
}

}  // namespace
}  // namespace zl58_plugin::agent::server
