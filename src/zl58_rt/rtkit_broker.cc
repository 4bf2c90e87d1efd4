/*
 * Answers queued requests on a thread of its own: enable starts it, serve alternates waits and
 * passes, and a pass asks RTKit over the system bus and counts the answer in the request's group.
 * Threads made real time this way run under a CPU-time limit, so the code also sets RLIMIT_RTTIME
 * and demotes them from a SIGXCPU handler. That handler and the broker share SOFT, HARD, XCPU and
 * the table of threads that asked.
 */
#include "zl58_rt/rtkit_broker.h"

#if defined(__linux__)

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/check.h"
#include "wrenfold_rt/sys.h"
#include "zl58_rt/rtkit.h"

namespace zl58_rt::rtkit {

std::atomic<std::uint64_t> SOFT{0};
std::atomic<std::uint64_t> HARD{0};
std::atomic<std::uint64_t> XCPU{0};

// The signal handler reads and writes these.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
// A lock hidden inside an atomic could be held by the very thread the signal interrupts, and the
// handler would then wait for ever.
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

namespace {

constexpr std::string_view RTKIT = "org.freedesktop.RealtimeKit1";
constexpr std::string_view RTKIT_PATH = "/org/freedesktop/RealtimeKit1";
constexpr std::string_view PROPERTIES = "org.freedesktop.DBus.Properties";
constexpr std::string_view UNKNOWN_METHOD = "org.freedesktop.DBus.Error.UnknownMethod";

constexpr std::uint64_t LONGEST_HARD = 200000;   // us
constexpr std::uint64_t LARGEST_MARGIN = 50000;  // us between soft and hard

// While one of our threads is real time the broker looks at the limits this
// often; otherwise it waits for a request (the bound only keeps every wait
// finite).
constexpr std::chrono::milliseconds WATCHING{100};
constexpr std::chrono::seconds IDLE{1};

Refused failed(std::string text) { return Refused{Why::FAILED, std::move(text)}; }

Refused no_answer(const std::string& error) {
  return failed(fmt::format("RTKit did not answer ({})", error));
}

Refused no_limit(const std::string& error) {
  return failed(fmt::format("RLIMIT_RTTIME could not be set for RTKit ({})", error));
}

void* broker_main(void* parker) {
  wrenfold_rt::sys::name_this_thread(THREAD_NAME);
  serve(*static_cast<wrenfold_rt::Parker*>(parker));
}

}  // namespace

// ---- CPU-time limit and SIGXCPU ----

base::expected<RtLimits, std::string> rttime_limits(std::uint64_t current_soft, std::uint64_t current_hard,
                                                  std::uint64_t rtkit) {
  // With a hard limit of 1 the margin, half of it, rounds down to 0, and soft could no longer lie
  // below hard.
  if (current_hard < 2) return tl::unexpected(fmt::format("its hard limit is already {} us", current_hard));
  if (rtkit < 2) return tl::unexpected(fmt::format("RTKit allows {} us", rtkit));
  RtLimits out;
  out.hard = std::min({current_hard, rtkit, LONGEST_HARD});
  // With hard at 200000 the margin is capped at 50000 and soft becomes 150000; with hard at 60000
  // the margin is 30000 and so is soft. A lower current soft limit wins over either.
  out.soft = std::min(out.hard - std::min(out.hard / 2, LARGEST_MARGIN), current_soft);
  return out;
}

base::expected<RtLimits, std::string> limit_rttime(std::uint64_t rtkit) {
  rlimit current{};
  if (::getrlimit(RLIMIT_RTTIME, &current) != 0) return tl::unexpected(wrenfold_rt::sys::error_text(errno));
  auto limits = rttime_limits(current.rlim_cur, current.rlim_max, rtkit);
  if (!limits) return limits;
  rlimit wanted{limits->soft, limits->hard};
  if (::setrlimit(RLIMIT_RTTIME, &wanted) != 0) return tl::unexpected(wrenfold_rt::sys::error_text(errno));
  // Stored only once setrlimit has succeeded, so the handler and keep_rttime put back limits that
  // were really in force.
  SOFT.store(limits->soft);
  HARD.store(limits->hard);
  return limits;
}

void keep_rttime() {
  std::uint64_t soft = SOFT.load();
  rlimit current{};
  // SOFT is 0 until a limit has been set, and then there is nothing to bring back. A soft limit
  // already at or below SOFT is left as it is.
  if (soft == 0 || ::getrlimit(RLIMIT_RTTIME, &current) != 0 || current.rlim_cur <= soft) return;
  // The hard limit may have been lowered since SOFT was stored, and setrlimit rejects a soft limit
  // above the hard one.
  rlimit wanted{std::min<rlim_t>(soft, current.rlim_max), current.rlim_max};
  ::setrlimit(RLIMIT_RTTIME, &wanted);
}

void on_xcpu(int) {
  // The calls below may change errno under the code that the signal interrupted.
  const int saved = errno;
  Requests& requests = process();
  // RLIMIT_RTTIME bears only on threads under a real-time policy, so they are demoted before the
  // lower soft limit returns.
  ours::demote_all(requests.ours);
  rlimit again{SOFT.load(), HARD.load()};
  ::setrlimit(RLIMIT_RTTIME, &again);
  // Counted before the wake, so the pass that follows finds XCPU changed and reports it.
  XCPU.fetch_add(1);
  if (wrenfold_rt::Parker* broker = requests.broker.load()) broker->unpark();
  errno = saved;
}

void handle_xcpu() {
  struct sigaction current {};
  if (::sigaction(SIGXCPU, nullptr, &current) != 0) return;
  // With SA_SIGINFO the handler is kept in sa_sigaction, so the flag is tested before sa_handler
  // is read. Once on_xcpu is installed this test also makes later calls do nothing, which matters
  // because each successful search for RTKit comes through here.
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = on_xcpu;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGXCPU, &action, nullptr);
}

// ---- RTKit ----

Refused refusal(const ErrorReply& error) {
  const std::string& name = error.name;
  // With these errors the bus found no owner for the name or could not start the service, so the
  // reply does not come from RTKit itself.
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
      name.starts_with("org.freedesktop.DBus.Error.Spawn.")) {
    return Refused{Why::NOT_RUNNING, fmt::format("RTKit is not running ({})", name)};
  }
  if (error.message.empty()) return Refused{Why::REFUSED, fmt::format("RTKit refused ({})", name)};
  return Refused{Why::REFUSED, fmt::format("RTKit refused ({}: {})", name, error.message)};
}

std::string system_bus_address() {
  const char* set = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return set != nullptr ? std::string(set) : std::string(DEFAULT_ADDRESS);
}

void print_line(std::string_view line) { fmt::print(stderr, "{}\n", line); }

base::expected<Kit, Refused> Kit::find(std::string_view address, const Report& report) {
  auto bus = Bus::connect(address);
  if (!bus)
    return tl::unexpected(Refused{Why::NO_BUS, fmt::format("there is no system bus ({})", bus.error())});
  // The order fixes the indexes used below: values[0] is the priority, values[1] the nice level
  // and values[2] the CPU time.
  constexpr std::string_view names[] = {"MaxRealtimePriority", "MinNiceLevel", "RTTimeUSecMax"};
  std::int64_t values[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const Arg args[] = {std::string(RTKIT), std::string(names[i])};
    auto reply = bus->call(RTKIT, RTKIT_PATH, PROPERTIES, "Get", args);
    if (!reply) return tl::unexpected(no_answer(reply.error()));
    if (auto* error = std::get_if<ErrorReply>(&*reply)) return tl::unexpected(refusal(*error));
    const auto& returned = std::get<Returned>(*reply);
    auto value = Reader(returned.body, returned.order).integer_variant();
    if (!value) return tl::unexpected(failed(fmt::format("RTKit's {} unreadable", names[i])));
    values[i] = *value;
  }
  // A negative time becomes 0, which rttime_limits turns down; converted directly it would look
  // like a huge allowance.
  const std::uint64_t rttime = values[2] < 0 ? 0 : static_cast<std::uint64_t>(values[2]);
  auto limits = limit_rttime(rttime);
  if (!limits) return tl::unexpected(no_limit(limits.error()));
  // Done before this Kit can make a thread real time, because the default action of SIGXCPU ends
  // the process.
  handle_xcpu();
  report(
      fmt::format("Brackmoor: RTKit: MaxRealtimePriority {}, MinNiceLevel {}, RTTimeUSecMax {} us; "
                  "RLIMIT_RTTIME set to {} us (SIGXCPU), {} us (SIGKILL)",
                  values[0], values[1], values[2], limits->soft, limits->hard));
  return Kit(std::move(*bus), values[0], rttime);
}

base::expected<int, Refused> Kit::make_realtime(std::int32_t tid) {
  if (max_realtime_priority_ <= 0) {
    return tl::unexpected(
        Refused{Why::REFUSED, "RTKit allows no real-time priority (MaxRealtimePriority 0)"});
  }
  // An announced maximum of 20 gives 20, while 99 is cut to 70.
  const auto priority = static_cast<std::uint32_t>(std::min(max_realtime_priority_, TOP_PRIORITY));
  // Set again for each request, since the soft limit may have risen after a SIGXCPU. Limits
  // already in place come out unchanged: 150000 and 200000 give the same pair again.
  if (auto limits = limit_rttime(rttime_usec_max_); !limits) return tl::unexpected(no_limit(limits.error()));
  const auto thread = static_cast<std::uint64_t>(tid);
  const Arg with_pid[] = {static_cast<std::uint64_t>(::getpid()), thread, priority};
  auto reply = bus_.call(RTKIT, RTKIT_PATH, RTKIT, "MakeThreadRealtimeWithPID", with_pid);
  if (reply) {
    // An RTKit older than MakeThreadRealtimeWithPID takes the thread alone.
    auto* error = std::get_if<ErrorReply>(&*reply);
    if (error != nullptr && error->name == UNKNOWN_METHOD) {
      const Arg plain[] = {thread, priority};
      reply = bus_.call(RTKIT, RTKIT_PATH, RTKIT, "MakeThreadRealtime", plain);
    }
  }
  if (!reply) return tl::unexpected(no_answer(reply.error()));
  if (auto* error = std::get_if<ErrorReply>(&*reply)) return tl::unexpected(refusal(*error));
  // A reply without an error is not taken as proof; the thread's actual scheduling decides.
  if (!wrenfold_rt::sys::is_realtime(tid)) {
    return tl::unexpected(Refused{Why::REFUSED, "RTKit answered, but the thread is still ordinary"});
  }
  return static_cast<int>(priority);
}

// ---- The broker ----

base::expected<int, Refused> Broker::ask_now(std::int32_t tid) {
  // The connection and RTKit's announced limits are kept between requests, so only the first
  // request, or one after a failure, pays for the search.
  if (!kit_) {
    auto found = Kit::find(system_bus_address(), report_);
    if (!found) return tl::unexpected(std::move(found.error()));
    kit_.emplace(std::move(*found));
  }
  auto answer = kit_->make_realtime(tid);
  // FAILED covers a call without an answer and a limit that could not be set. Dropping the Kit
  // makes the next request connect anew, while a refusal keeps the connection.
  if (!answer && answer.error().why == Why::FAILED) kit_.reset();
  return answer;
}

bool Broker::first(const Group* group, Outcome outcome) {
  auto entry = std::make_pair(group, outcome);
  // A group adds at most two entries, one for each outcome, so a linear search is enough.
  if (std::find(reported_.begin(), reported_.end(), entry) != reported_.end()) return false;
  reported_.push_back(entry);
  return true;
}

void Broker::pass() {
  keep_rttime();
  // Several signals between two passes give one report: with 0 seen and XCPU at 3, one line is
  // printed and 3 is remembered.
  if (std::uint64_t xcpu = XCPU.load(); xcpu != xcpu_seen_) {
    report_(
        fmt::format("Brackmoor: a real-time thread ran {} ms without blocking (RLIMIT_RTTIME): the threads "
                    "RTKit made real-time now run at ordinary priority",
                    SOFT.load() / 1000));
    xcpu_seen_ = xcpu;
  }
  for (Slot& slot : requests_->slots) {
    auto request = ready(slot);
    if (!request) continue;
    Group& group = *request->group;
    std::optional<base::expected<int, Refused>> answer;
    // No question is put for a thread that has ended, whose id the system may give to another
    // thread, nor for a request made before the group was cleared.
    if (ours::holds(requests_->ours, request->thread) && group.set() == request->generation) {
      answer = ask_now(request->thread);
      // The thread ended while RTKit was asked: its answer means nothing now.
      if (!ours::holds(requests_->ours, request->thread)) answer.reset();
    }
    // Read again because the call to RTKit may take long and the group may have been cleared
    // meanwhile. The counts then belong to a newer generation, so this request must not change
    // them.
    const bool current = group.set() == request->generation;
    // Nothing was asked, or the thread ended meanwhile: the request leaves pending and counts as
    // neither grant nor refusal.
    if (!answer) {
      if (current) group.answered();
    } else if (*answer) {
      if (current) group.answer();
      if (first(&group, Outcome::granted)) {
        report_(fmt::format(
            "Brackmoor: {} real-time through RTKit (SCHED_RR {}; RLIMIT_RTTIME {} ms, then SIGXCPU "
            "and ordinary priority)",
            group.name, **answer, SOFT.load() / 1000));
      }
    } else {
      if (current) {
        // The refusal is counted before pending falls, so the thread does not briefly vanish from
        // both counts.
        group.left(answer->error().why);
        group.answered();
      }
      if (first(&group, Outcome::refused)) {
        report_(fmt::format(
            "Brackmoor: {} at ordinary priority: SCHED_FIFO refused (no rtprio allowance) and {}. "
            "With other work on the computer the sound may drop out.",
            group.name, answer->error().text));
      }
    }
    // Every ready request ends here, answered or not; a slot that kept its id would be handled
    // again on the next pass and stay closed to new askers.
    release(slot);
  }
}

void serve(wrenfold_rt::Parker& parker) {
  Broker broker;
  while (true) {
    // A request or a SIGXCPU unparks the broker early; the timeout sets how soon keep_rttime runs
    // again without one.
    parker.park_for(ours::any_realtime(process().ours) ? std::chrono::nanoseconds(WATCHING)
                                         : std::chrono::nanoseconds(IDLE));
    broker.pass();
  }
}

void enable() {
  // Static, because the detached thread and the process's requests keep pointing to it after
  // enable returns.
  static wrenfold_rt::Parker parker;
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    // pthread_create returns its error number instead of setting errno, so that value goes to
    // error_text.
    int error = pthread_create(&thread, &attributes, broker_main, &parker);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
      base::fatal(fmt::format("RTKit's thread \"{}\" could not be started ({})", THREAD_NAME,
                              wrenfold_rt::sys::error_text(error)));
    }
    // Published only once the thread exists; until then ask fails with NOT_ASKED instead of
    // queueing a request.
    process().broker.store(&parker);
  });
}

}  // namespace zl58_rt::rtkit

namespace zl58_rt::rtkit::ours {

bool holds(const Table& table, std::int32_t tid) {
  // 0 marks a free entry, so without this check an id of 0 would seem to be held whenever the
  // table has room.
  return tid > 0 &&
         std::any_of(table.begin(), table.end(), [tid](const auto& entry) { return entry.load() == tid; });
}

bool any_realtime(const Table& table) {
  return std::any_of(table.begin(), table.end(), [](const auto& entry) {
    std::int32_t tid = entry.load();
    return tid != 0 && wrenfold_rt::sys::is_realtime(tid);
  });
}

void demote_all(const Table& table) {
  for (const auto& entry : table) {
    // Threads whose request was refused or is still waiting are in the table too; setting them to
    // ordinary scheduling again does no more than confirm it.
    if (std::int32_t tid = entry.load(); tid != 0) wrenfold_rt::sys::make_ordinary(tid);
  }
}

}  // namespace zl58_rt::rtkit::ours

#endif
