/*
 * Tests how threads get real-time scheduling through RTKit, from the pure limit arithmetic and
 * refusal texts up to whole D-Bus exchanges. The exchange tests start a bus of their own, put a
 * fake RTKit on it whose setup scripts the replies, point DBUS_SYSTEM_BUS_ADDRESS at that bus, and
 * then ask either directly for a thread id or through request slots that a pass answers. The
 * resource limit, its stored copies and the address variable are process-wide, so the fixture
 * saves and restores them around each test. Cases in which a thread must really become SCHED_RR
 * are left out where the process lacks that right.
 */
#include "zl58_rt/rtkit_broker.h"

#if defined(__linux__)

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/wait_testing.h"
#include "wrenfold_rt/sys.h"
#include "zl58_rt/rtkit.h"
#include "zl58_rt/rtkit_testing.h"

namespace zl58_rt::rtkit {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeRtkit;
using ::testing::HasSubstr;
using testing::PrivateBus;
using testing::Received;
using testing::RtkitSetup;

// What a broker reports once it has read the three properties and set the limits. It fits a
// FakeRtkit with the default properties, so a test that changes one cannot compare with the whole
// text.
const std::string FOUND =
    "Brackmoor: RTKit: MaxRealtimePriority 20, MinNiceLevel -15, RTTimeUSecMax 200000 us; "
    "RLIMIT_RTTIME set to 150000 us (SIGXCPU), 200000 us (SIGKILL)";

// The soft limit has to lie below the hard one, so that SIGXCPU comes before SIGKILL. An allowance
// of 1000000 us still ends at 150000 and 200000, while the tighter ceilings of 60000 and 100000
// give half of themselves, 30000 and 50000. With 2 us there is just room for a soft limit of 1;
// with 1 us there is none, and the error names the limit that was too small.
TEST(RtkitLimits, SoftAndHardLimitsForRtkit) {
  constexpr std::uint64_t NONE = RLIM_INFINITY;
  struct Case {
    // The soft and hard limits in force and RTKit's own maximum, all in microseconds.
    std::uint64_t soft, hard, rtkit;
    base::expected<RtLimits, std::string> limits;
  } cases[] = {
      {NONE, NONE, 200000, RtLimits{150000, 200000}},
      {NONE, NONE, 1000000, RtLimits{150000, 200000}},
      {NONE, NONE, 60000, RtLimits{30000, 60000}},
      {NONE, 100000, 1000000, RtLimits{50000, 100000}},
      {120000, NONE, 200000, RtLimits{120000, 200000}},  // the soft limit is never raised
      {NONE, NONE, 2, RtLimits{1, 2}},
      {NONE, 1, 200000, tl::unexpected(std::string("its hard limit is already 1 us"))},
      {NONE, NONE, 1, tl::unexpected(std::string("RTKit allows 1 us"))},
      {NONE, NONE, 0, tl::unexpected(std::string("RTKit allows 0 us"))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rttime_limits(c.soft, c.hard, c.rtkit), c.limits) << c.soft << " " << c.hard << " " << c.rtkit;
  }
}

// The error name decides the reason. The names that mean nobody answers for the service give
// NOT_RUNNING and leave the message out of the text; AccessDenied and even an empty name give
// REFUSED. A refusal shows its message after a colon only when there is one.
TEST(RtkitRefusal, ErrorNamesGiveTheirReasons) {
  struct Case {
    ErrorReply error;
    Why why;
    std::string text;
  } cases[] = {
      {{"org.freedesktop.DBus.Error.ServiceUnknown", "The name is not activatable"},
       Why::NOT_RUNNING,
       "RTKit is not running (org.freedesktop.DBus.Error.ServiceUnknown)"},
      {{"org.freedesktop.DBus.Error.NameHasNoOwner", ""},
       Why::NOT_RUNNING,
       "RTKit is not running (org.freedesktop.DBus.Error.NameHasNoOwner)"},
      {{"org.freedesktop.DBus.Error.Spawn.ChildExited", "exit 1"},
       Why::NOT_RUNNING,
       "RTKit is not running (org.freedesktop.DBus.Error.Spawn.ChildExited)"},
      {{"org.freedesktop.DBus.Error.AccessDenied", ""},
       Why::REFUSED,
       "RTKit refused (org.freedesktop.DBus.Error.AccessDenied)"},
      {{"org.freedesktop.DBus.Error.AccessDenied", "Operation not permitted"},
       Why::REFUSED,
       "RTKit refused (org.freedesktop.DBus.Error.AccessDenied: Operation not permitted)"},
      {{"", ""}, Why::REFUSED, "RTKit refused ()"},
  };
  for (const auto& c : cases) {
    Refused r = refusal(c.error);
    EXPECT_EQ(r.why, c.why) << c.error.name;
    EXPECT_EQ(r.text, c.text);
  }
}

// Whether this process may make a thread SCHED_RR (as RTKit would).
bool realtime_allowed() {
  bool allowed = false;
  // Tried on a throwaway thread, because a pid of 0 changes the calling thread and the test's own
  // must stay ordinary. The join makes `allowed` readable without a lock.
  std::thread([&allowed] {
    sched_param p{};
    // The lowest priority SCHED_RR accepts, so the smallest allowance is enough.
    p.sched_priority = 1;
    allowed = ::sched_setscheduler(0, SCHED_RR, &p) == 0;
  }).join();
  return allowed;
}

// A thread that runs `start`, then stays alive until it is ended (by any
// thread, once).
class Living {
 public:
  // Returns once `start` has finished, or after 20 s, so a caller may build on what `start` did,
  // such as a request already placed in its slot.
  explicit Living(std::function<void()> start = {}) {
    // Started in the body rather than in an initialiser, when the mutex, the condition and the
    // flags it uses are all constructed.
    thread_ = std::thread([this, start = std::move(start)] {
      // Written before `started_` is set under the mutex, so the constructor's wait orders this
      // write before later calls of tid().
      tid_ = wrenfold_rt::sys::thread_id();
      if (start) start();
      std::unique_lock lock(mutex_);
      started_ = true;
      changed_.notify_all();
      // The predicate covers an end() that came before this wait. The 60 s let the thread finish
      // by itself if nobody ends it.
      changed_.wait_for(lock, 60s, [this] { return ending_; });
    });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [this] { return started_; });
  }
  ~Living() { end(); }
  Living(const Living&) = delete;
  Living& operator=(const Living&) = delete;

  std::int32_t tid() {
    std::lock_guard lock(mutex_);
    return tid_;
  }
  void end() {
    // A test may end the thread itself and the destructor then does so again, but a std::thread
    // can be joined only once. A second caller that comes during the join waits here until it is
    // done.
    std::call_once(joined_, [this] {
      {
        std::lock_guard lock(mutex_);
        ending_ = true;
      }
      changed_.notify_all();
      thread_.join();
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool ending_ = false;
  std::int32_t tid_ = 0;
  std::once_flag joined_;
  std::thread thread_;
};

// A thread that asks the broker (through the slots of `requests`) on behalf
// of `group` and then waits.
std::unique_ptr<Living> asking(Group& group, Requests& requests) {
  // The request is made on the new thread, and make_unique returns only after `start` has run, so
  // callers find the request already waiting.
  return std::make_unique<Living>([&group, &requests] { EXPECT_TRUE(ask(group, requests)); });
}

// Plays the broker's surroundings: requests of its own are accepted (their
// broker's wake-up is the fixture's), RTKit is looked for at the address the
// test gives, and the process's RLIMIT_RTTIME is put back afterwards.
class RtkitBroker : public ::testing::Test {
 protected:
  // No broker thread runs behind this parker: the tests call pass() themselves, which fixes the
  // moment at which requests are answered.
  RtkitBroker() { requests_.broker.store(&parker_); }
  void SetUp() override {
    ::getrlimit(RLIMIT_RTTIME, &rttime_);
    // A grant overwrites these process-wide copies as well as the real limit, so both are saved
    // here.
    soft_ = SOFT.load();
    hard_ = HARD.load();
    // Stays without a value if the variable is unset, so that TearDown removes the variable again
    // instead of setting it.
    if (const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) address_ = address;
  }
  void TearDown() override {
    ::setrlimit(RLIMIT_RTTIME, &rttime_);  // raising the hard limit needs privilege: best effort
    SOFT.store(soft_);
    HARD.store(hard_);
    if (address_)
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_->c_str(), 1);
    else
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  // Matters for the next connection that is opened; a broker that still holds one goes on using
  // it.
  static void use_bus(const std::string& address) { ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1); }

  wrenfold_rt::Parker parker_;
  Requests requests_;
  std::vector<std::string> lines_;
  // Declared after `lines_` and `requests_`, which it is given: members are built in this order
  // and destroyed in reverse, so both outlast the broker.
  Broker broker_{[this](std::string_view line) { lines_.emplace_back(line); }, requests_};

 private:
  rlimit rttime_{};
  std::uint64_t soft_ = 0;
  std::uint64_t hard_ = 0;
  std::optional<std::string> address_;
};

// The names alone, in the order received, show how far an exchange got.
std::vector<std::string> members(const std::vector<Received>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.member);
  return out;
}

TEST_F(RtkitBroker, RtkitGrantsItsHighestPriorityUpTo70) {
  if (!realtime_allowed()) GTEST_SKIP() << "this process may not make threads real time";
  // A maximum of 20 is asked for in full; one of 99 is cut to 70.
  for (auto [highest, asked] : {std::pair{20, 20}, std::pair{99, 70}}) {
    SCOPED_TRACE(highest);
    PrivateBus bus;
    RtkitSetup setup;
    setup.properties["MaxRealtimePriority"] = {'i', static_cast<std::uint64_t>(highest)};
    FakeRtkit rtkit(bus.address(), setup);
    use_bus(bus.address());
    // A new broker each round, so that the new address is looked up and the properties are read
    // and reported again.
    Broker broker([this](std::string_view line) { lines_.emplace_back(line); });
    Living thread;

    auto granted = broker.ask_now(thread.tid());
    ASSERT_TRUE(granted) << granted.error().text;
    EXPECT_EQ(*granted, asked);
    EXPECT_TRUE(wrenfold_rt::sys::is_realtime(thread.tid()));

    auto calls = rtkit.calls();
    // All three properties are read before the one request for the thread. This must be an ASSERT,
    // since the lines below index into `calls`.
    ASSERT_THAT(members(calls), ElementsAre("Get", "Get", "Get", "MakeThreadRealtimeWithPID"));
    EXPECT_THAT(calls[0].strings, ElementsAre("org.freedesktop.RealtimeKit1", "MaxRealtimePriority"));
    EXPECT_THAT(calls[1].strings, ElementsAre("org.freedesktop.RealtimeKit1", "MinNiceLevel"));
    EXPECT_THAT(calls[2].strings, ElementsAre("org.freedesktop.RealtimeKit1", "RTTimeUSecMax"));
    // The process id, the thread id and the priority, in that order.
    EXPECT_THAT(calls[3].numbers, ElementsAre(static_cast<std::uint64_t>(::getpid()),
                                              static_cast<std::uint64_t>(thread.tid()), asked));

    rlimit now{};
    ::getrlimit(RLIMIT_RTTIME, &now);
    // The limits are set in this process, not only remembered. The second round finds the hard
    // limit already at 200000 and ends with the same pair.
    EXPECT_EQ(now.rlim_cur, 150000u);
    EXPECT_EQ(now.rlim_max, 200000u);
    EXPECT_EQ(SOFT.load(), 150000u);
    EXPECT_EQ(HARD.load(), 200000u);
    // `struct` is needed because a function has the same name.
    struct sigaction xcpu {};
    ::sigaction(SIGXCPU, nullptr, &xcpu);
    EXPECT_EQ(xcpu.sa_handler, &on_xcpu);
    // The grant would otherwise last as long as the thread does.
    wrenfold_rt::sys::make_ordinary(thread.tid());
  }
  // One line per round. The second differs from FOUND in its priority, so only that part is
  // compared.
  EXPECT_THAT(lines_, ElementsAre(FOUND, HasSubstr("MaxRealtimePriority 99,")));
}

// Each case bends one part of the default setup and then checks the reason, its text and the calls
// received, which show at what step the broker gave up. In none of them does a thread become
// real-time, so the test needs no such right.
TEST_F(RtkitBroker, EveryWayOfNotBecomingRealTimeHasItsReason) {
  struct Case {
    const char* what;
    std::function<void(RtkitSetup&)> change;
    Why why;
    std::string text;
    std::vector<std::string> asked;  // the calls RTKit got
  } cases[] = {
      {"a property refused",
       [](RtkitSetup& s) {
         // Fails the first read already, so the other properties are not asked for.
         s.get_error = ErrorReply{"org.freedesktop.DBus.Error.AccessDenied", "not you"};
       },
       Why::REFUSED,
       "RTKit refused (org.freedesktop.DBus.Error.AccessDenied: not you)",
       {"Get"}},
      {"a property not a number",
       [](RtkitSetup& s) {
         // A string is not among the integer types that integer_variant() accepts.
         s.properties["MinNiceLevel"] = {'s', 0};
       },
       Why::FAILED,
       "RTKit's MinNiceLevel unreadable",
       {"Get", "Get"}},
      {"a property beyond i64",
       [](RtkitSetup& s) {
         // 2^63 is one more than the largest signed 64-bit number, so integer_variant() rejects it
         // instead of turning it negative.
         s.properties["RTTimeUSecMax"] = {'t', 1ull << 63};
       },
       Why::FAILED,
       "RTKit's RTTimeUSecMax unreadable",
       {"Get", "Get", "Get"}},
      {"a negative CPU time",
       [](RtkitSetup& s) {
         // The cast keeps the bits, so type 'x' reads back as -5. The expected text shows it
         // treated as 0, for which no limits exist.
         s.properties["RTTimeUSecMax"] = {'x', static_cast<std::uint64_t>(-5)};
       },
       Why::FAILED,
       "RLIMIT_RTTIME could not be set for RTKit (RTKit allows 0 us)",
       {"Get", "Get", "Get"}},
      {"no priority allowed",
       [](RtkitSetup& s) {
         // The maximum is judged only after all three properties were read, hence three calls of
         // Get.
         s.properties["MaxRealtimePriority"] = {'i', 0};
       },
       Why::REFUSED,
       "RTKit allows no real-time priority (MaxRealtimePriority 0)",
       {"Get", "Get", "Get"}},
      {"a negative priority",
       [](RtkitSetup& s) {
         s.properties["MaxRealtimePriority"] = {'x', static_cast<std::uint64_t>(-3)};
       },
       Why::REFUSED,
       "RTKit allows no real-time priority (MaxRealtimePriority 0)",
       {"Get", "Get", "Get"}},
      {"the thread refused",
       [](RtkitSetup& s) {
         s.refuse = ErrorReply{"org.freedesktop.DBus.Error.AccessDenied", ""};
       },
       Why::REFUSED,
       "RTKit refused (org.freedesktop.DBus.Error.AccessDenied)",
       {"Get", "Get", "Get", "MakeThreadRealtimeWithPID"}},
      {"a reply that changed nothing",
       [](RtkitSetup& s) { s.set_policy = false; },
       Why::REFUSED,
       "RTKit answered, but the thread is still ordinary",
       {"Get", "Get", "Get", "MakeThreadRealtimeWithPID"}},
  };
  // One bus serves all cases, while the fake, the broker and the thread are new each time, so no
  // connection or property carries over.
  PrivateBus bus;
  use_bus(bus.address());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RtkitSetup setup;
    c.change(setup);
    FakeRtkit rtkit(bus.address(), setup);
    Broker broker([](std::string_view) {});
    Living thread;
    auto answer = broker.ask_now(thread.tid());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().why, c.why);
    EXPECT_EQ(answer.error().text, c.text);
    EXPECT_EQ(members(rtkit.calls()), c.asked);
  }
}

// One broker goes through all three stages, so an earlier failure must not be remembered: each
// request looks at the address and for RTKit afresh.
TEST_F(RtkitBroker, WithoutABusOrWithoutRtkitTheNextRequestLooksAgain) {
  Living thread;
  // The directory does not exist, so connecting fails with ENOENT, the error whose text is
  // expected below.
  use_bus("unix:path=/nonexistent/zl58-system-bus");
  auto answer = broker_.ask_now(thread.tid());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().why, Why::NO_BUS);
  EXPECT_EQ(answer.error().text,
            fmt::format("there is no system bus ({})", wrenfold_rt::sys::error_text(ENOENT)));

  PrivateBus bus;
  use_bus(bus.address());
  answer = broker_.ask_now(thread.tid());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().why, Why::NOT_RUNNING);
  EXPECT_EQ(answer.error().text, "RTKit is not running (org.freedesktop.DBus.Error.ServiceUnknown)");

  RtkitSetup setup;
  // Lets the exchange run to its end without any right to real time.
  setup.set_policy = false;
  FakeRtkit rtkit(bus.address(), setup);
  answer = broker_.ask_now(thread.tid());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "RTKit answered, but the thread is still ordinary");
  // Only the third request could read the properties, so there is one line.
  EXPECT_THAT(lines_, ElementsAre(FOUND));
}

TEST_F(RtkitBroker, AnRtkitWithoutTheProcessIdIsAskedForTheThreadAlone) {
  if (!realtime_allowed()) GTEST_SKIP() << "this process may not make threads real time";
  PrivateBus bus;
  RtkitSetup setup;
  setup.with_pid = false;
  FakeRtkit rtkit(bus.address(), setup);
  use_bus(bus.address());
  Living thread;
  auto granted = broker_.ask_now(thread.tid());
  ASSERT_TRUE(granted) << granted.error().text;
  auto calls = rtkit.calls();
  // The call with the process id is tried first and fails here. The fallback follows at once,
  // without reading the properties again.
  ASSERT_THAT(members(calls),
              ElementsAre("Get", "Get", "Get", "MakeThreadRealtimeWithPID", "MakeThreadRealtime"));
  // Just the thread id and the priority, 20 being the fake's default maximum.
  EXPECT_THAT(calls[4].numbers, ElementsAre(static_cast<std::uint64_t>(thread.tid()), 20u));
  wrenfold_rt::sys::make_ordinary(thread.tid());
}

TEST_F(RtkitBroker, ARefusalKeepsTheConnectionAFailedExchangeDropsIt) {
  Living thread;
  // Held by pointers so that the bus and the fake can be destroyed in the middle of the test.
  auto first = std::make_unique<PrivateBus>();
  RtkitSetup refusing;
  refusing.refuse = ErrorReply{"org.freedesktop.DBus.Error.AccessDenied", ""};
  auto rtkit = std::make_unique<FakeRtkit>(first->address(), refusing);
  use_bus(first->address());
  // Two requests but only three reads of properties: a refusal is an answer, so the connection and
  // what was learnt over it are kept.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(broker_.ask_now(thread.tid()).error().why, Why::REFUSED);
  EXPECT_THAT(members(rtkit->calls()),
              ElementsAre("Get", "Get", "Get", "MakeThreadRealtimeWithPID", "MakeThreadRealtimeWithPID"));

  // The bus goes away under the kept connection.
  rtkit.reset();
  // The bus goes after the fake that is connected to it.
  first.reset();
  // The broker notices the loss only by using the kept connection. This request therefore fails as
  // FAILED, not NO_BUS, and is not repeated on a new connection.
  auto failed = broker_.ask_now(thread.tid());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().why, Why::FAILED);
  EXPECT_THAT(failed.error().text, ::testing::StartsWith("RTKit did not answer ("));

  PrivateBus second;
  RtkitSetup ordinary;
  ordinary.set_policy = false;
  FakeRtkit again(second.address(), ordinary);
  use_bus(second.address());
  EXPECT_EQ(broker_.ask_now(thread.tid()).error().why, Why::REFUSED);
  // The reads of the properties show that the connection is a new one and nothing of the old RTKit
  // was reused.
  EXPECT_THAT(members(again.calls()), ElementsAre("Get", "Get", "Get", "MakeThreadRealtimeWithPID"));
}

TEST_F(RtkitBroker, EachGroupsGrantAndRefusalAreReportedOnce) {
  struct Case {
    const char* what;
    bool grants;
    Standing two;  // after two threads were answered
    std::string line;
  } cases[] = {
      {"granted", true, Standing{0, 2, 0, 0, std::nullopt},
       "Brackmoor: the granted threads real-time through RTKit (SCHED_RR 20; RLIMIT_RTTIME 150 ms, then "
       "SIGXCPU "
       "and ordinary priority)"},
      {"refused", false, Standing{0, 0, 0, 2, Why::REFUSED},
       "Brackmoor: the refused threads at ordinary priority: SCHED_FIFO refused (no rtprio allowance) and "
       "RTKit "
       "refused (org.freedesktop.DBus.Error.AccessDenied: no). With other work on the computer the sound may "
       "drop "
       "out."},
  };
  // Static, so the groups outlast the threads and slots that may refer to them; clear() below
  // starts each case from zero.
  static Group granted_group("the granted threads");
  static Group refused_group("the refused threads");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the granting case needs the right, so the other still runs without it.
    if (c.grants && !realtime_allowed()) continue;
    Group& group = c.grants ? granted_group : refused_group;
    group.clear();
    lines_.clear();
    PrivateBus bus;
    RtkitSetup setup;
    if (!c.grants) setup.refuse = ErrorReply{"org.freedesktop.DBus.Error.AccessDenied", "no"};
    FakeRtkit rtkit(bus.address(), setup);
    use_bus(bus.address());
    Broker broker([this](std::string_view line) { lines_.emplace_back(line); }, requests_);

    auto a = asking(group, requests_);
    auto b = asking(group, requests_);
    EXPECT_EQ(group.standing().pending, 2u);
    // One pass answers all waiting requests, so the two threads share a single line.
    broker.pass();
    EXPECT_EQ(group.standing(), c.two);
    EXPECT_THAT(lines_, ElementsAre(FOUND, c.line));

    auto third = asking(group, requests_);
    broker.pass();
    EXPECT_EQ(lines_.size(), 2u) << "no second line for the group";
    // A slot must be free after its answer, or later requests would run out of slots.
    for (const Slot& slot : requests_.slots) EXPECT_FALSE(ready(slot)) << "every slot is freed";
    for (auto* t : {a.get(), b.get(), third.get()}) wrenfold_rt::sys::make_ordinary(t->tid());
  }
}

TEST_F(RtkitBroker, AnswersThatNoLongerApplyAreNotCounted) {
  // Static, so that the lambdas in the table can use it without a capture.
  static Group group("the late threads");
  struct Case {
    const char* what;
    // What happens to the group and the asking thread before the pass, or
    // while RTKit is being asked.
    std::function<void(Living&)> before, meanwhile;
    bool asks;
  } cases[] = {
      {"the thread ended before", [](Living& t) { t.end(); }, {}, false},
      {"the group was cleared before", [](Living&) { group.clear(); }, {}, false},
      {"the group was cleared meanwhile", {}, [](Living&) { group.clear(); }, true},
      {"the thread ended meanwhile", {}, [](Living& t) { t.end(); }, true},
  };
  PrivateBus bus;
  use_bus(bus.address());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    group.clear();
    auto asker = asking(group, requests_);
    RtkitSetup setup;
    setup.set_policy = false;
    // Runs while RTKit handles a call, so the change falls between the broker's question and its
    // answer. `asker` is declared before the fake and so outlives it.
    setup.on_call = [&c, thread = asker.get()](const Received& call) {
      // Picks the request for the thread and lets the reads of properties pass.
      if (call.member.starts_with("Make") && c.meanwhile) c.meanwhile(*thread);
    };
    FakeRtkit rtkit(bus.address(), setup);
    Broker broker([](std::string_view) {}, requests_);
    if (c.before) c.before(*asker);
    broker.pass();
    // Not even a refusal is counted, although the fake leaves the thread ordinary.
    EXPECT_EQ(group.standing(), Standing{});
    // A request that lapsed before the pass causes no calls at all; one that lapses meanwhile has
    // already cost three reads and one request for the thread.
    EXPECT_EQ(members(rtkit.calls()).size(), c.asks ? 4u : 0u);
  }
}

TEST_F(RtkitBroker, SigxcpuDemotesOurThreadsAndRestoresTheSoftLimit) {
  if (!realtime_allowed()) GTEST_SKIP() << "this process may not make threads real time";
  handle_xcpu();
  struct sigaction xcpu {};
  ::sigaction(SIGXCPU, nullptr, &xcpu);
  ASSERT_EQ(xcpu.sa_handler, &on_xcpu);

  // A soft limit of 20 ms under the hard one in force (which earlier tests
  // may have lowered to 200 ms for good: raising it needs privilege).
  rlimit before{};
  ::getrlimit(RLIMIT_RTTIME, &before);
  // The spin below may last 100 ms, and the hard limit must lie clearly above that.
  if (before.rlim_max < 150000) GTEST_SKIP() << "the hard RLIMIT_RTTIME is below 150 ms";
  // No grant happens in this test, so the copies a grant would have stored are set by hand.
  SOFT.store(20000);
  HARD.store(before.rlim_max);
  rlimit limit{20000, before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_RTTIME, &limit), 0);
  // Earlier tests may have raised the counter, so only the difference is checked.
  const std::uint64_t signals = XCPU.load();

  // The handler demotes the process's threads: these join them.
  auto ours_and_realtime = [] {
    ASSERT_TRUE(ours::note(process().ours, wrenfold_rt::sys::thread_id()));
    sched_param p{};
    p.sched_priority = 1;
    ASSERT_EQ(::sched_setscheduler(0, SCHED_RR, &p), 0);
  };
  // This thread is blocked and uses no time. It shows that the signal demotes all noted threads
  // and not just the one that overran.
  Living waiting(ours_and_realtime);
  EXPECT_TRUE(ours::any_realtime(process().ours));
  // Spins at most 100 ms of real time, so never reaches the hard limit
  // (SIGKILL) even when the demotion fails.
  bool demoted = false;
  std::thread spinning([&] {
    ours_and_realtime();
    auto until = std::chrono::steady_clock::now() + 100ms;
    // The limit counts CPU time used without blocking, so the thread has to spin; sleeping would
    // reset the count. The loop ends as soon as the handler has demoted it.
    while (wrenfold_rt::sys::is_realtime(0) && std::chrono::steady_clock::now() < until) {
    }
    demoted = !wrenfold_rt::sys::is_realtime(0);
    wrenfold_rt::sys::make_ordinary(0);
  });
  spinning.join();

  EXPECT_TRUE(demoted);
  EXPECT_FALSE(wrenfold_rt::sys::is_realtime(waiting.tid()));
  EXPECT_FALSE(ours::any_realtime(process().ours));
  EXPECT_EQ(XCPU.load(), signals + 1);
  rlimit after{};
  ::getrlimit(RLIMIT_RTTIME, &after);
  EXPECT_EQ(after.rlim_cur, 20000u) << "the kernel's raised soft limit is set back";

  // The handler's work is reported by the next pass, and the second pass must not repeat it.
  broker_.pass();
  broker_.pass();
  EXPECT_THAT(lines_,
              ElementsAre("Brackmoor: a real-time thread ran 20 ms without blocking (RLIMIT_RTTIME): the "
                          "threads RTKit made real-time now run at ordinary priority"));
}

TEST_F(RtkitBroker, TheSoftLimitRaisedByTheKernelIsBroughtBack) {
  rlimit before{};
  ::getrlimit(RLIMIT_RTTIME, &before);
  SOFT.store(30000);
  // The kernel adds one second to the soft limit when it sends SIGXCPU: 30000 becomes 1030000. A
  // soft limit may not exceed the hard one, so with a hard limit of 200000 the test starts from
  // 200000.
  rlimit raised{std::min<rlim_t>(before.rlim_max, 1030000), before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_RTTIME, &raised), 0);
  keep_rttime();
  rlimit after{};
  ::getrlimit(RLIMIT_RTTIME, &after);
  EXPECT_EQ(after.rlim_cur, 30000u);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
}

// The broker thread itself, in a process of its own: started once, named,
// it answers a request (here: no system bus) and reports it.
TEST(RtkitBrokerDeathTest, EnableStartsTheBrokerThreadThatAnswersRequests) {
  // Runs the child as a fresh execution of the test program, so no threads of earlier tests are
  // involved in the fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit codes tell the failures apart: 2 for a request not accepted, 3 for a wrong standing,
  // 4 for a number of broker threads other than one.
  auto run = [] {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zl58-system-bus", 1);
    enable();
    // The second call must not start another thread, which the count below checks.
    enable();
    static Group group("the enabled test's thread");
    // The asking thread stays until it is answered, since the answer to an ended thread is not
    // counted.
    std::thread([] {
      if (!ask(group)) std::_Exit(2);
      (void)base::testing::wait_until(20s, [] { return group.standing().pending == 0; });
    }).join();
    Standing s = group.standing();
    if (s.pending != 0 || s.refused != 1 || s.last != Why::NO_BUS) std::_Exit(3);
    int named = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    while (dirent* task = ::readdir(tasks)) {
      std::string comm;
      std::getline(std::ifstream(fmt::format("/proc/self/task/{}/comm", task->d_name)), comm);
      // The kernel keeps at most 15 characters of a thread's name, so THREAD_NAME has to fit to be
      // found.
      if (comm == THREAD_NAME) ++named;
    }
    ::closedir(tasks);
    // Leaves without running destructors or exit handlers, as the broker thread is still running.
    std::_Exit(named == 1 ? 0 : 4);
  };
  // The pattern is matched against the child's standard error as a regular expression, hence the
  // escapes; the system's error text is left open.
  EXPECT_EXIT(
      run(), ::testing::ExitedWithCode(0),
      "Brackmoor: the enabled test's thread at ordinary priority: SCHED_FIFO refused \\(no rtprio "
      "allowance\\) and there is no system bus \\(.*\\)\\. With other work on the computer the sound may "
      "drop out\\.");
}

}  // namespace
}  // namespace zl58_rt::rtkit

#endif
