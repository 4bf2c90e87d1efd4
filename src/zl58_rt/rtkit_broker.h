// The RTKit broker (Linux): the thread "zl58-rt-rtkit" of the standalone
// application that answers the real-time requests queued by threads without
// an allowance of their own (zl58_rt/rtkit.h).
//
// RTKit may make a thread SCHED_RR if the process limits its real-time CPU
// time (RLIMIT_RTTIME). The broker asks it over the system bus with the
// client of zl58_rt/rtkit_bus.h, which may block for seconds, so it runs on
// its own thread, never on the audio path. It sets RLIMIT_RTTIME, demotes
// the threads it had promoted when SIGXCPU says one of them ran too long,
// and reports each group's grant and refusal once on standard error.
#pragma once

#if defined(__linux__)

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include "base/expected.h"
#include <utility>
#include <vector>

#include "wrenfold_rt/parker.h"
#include "zl58_rt/group.h"
#include "zl58_rt/rtkit.h"
#include "zl58_rt/rtkit_bus.h"

namespace zl58_rt::rtkit {

// The RLIMIT_RTTIME soft and hard limits last set for RTKit, in
// microseconds; 0 before the first setting.
extern std::atomic<std::uint64_t> SOFT;
extern std::atomic<std::uint64_t> HARD;
// SIGXCPU signals handled.
extern std::atomic<std::uint64_t> XCPU;

inline constexpr std::string_view THREAD_NAME = "zl58-rt-rtkit";
inline constexpr std::string_view DEFAULT_ADDRESS = "unix:path=/var/run/dbus/system_bus_socket";
// The highest priority the broker asks for.
inline constexpr std::int64_t TOP_PRIORITY = 70;

// Starts the broker thread, once per process, then marks the broker enabled
// so that requests go to it. The standalone application calls it first
// thing; nothing else does. Stops the program ("RTKit's thread ...") when
// the thread cannot be started.
void enable();

// The broker thread's body, serving the process's requests and woken by
// `parker`; never returns.
[[noreturn]] void serve(wrenfold_rt::Parker& parker);

// The SIGXCPU handler: demotes the process's RTKit threads, sets
// RLIMIT_RTTIME back to (SOFT, HARD), counts the signal and wakes the
// broker. Async-signal-safe.
void on_xcpu(int signal);

// Installs on_xcpu for SIGXCPU unless the signal already has a handler.
void handle_xcpu();

// Why a thread stays at ordinary priority, with a text for a person.
struct Refused {
  Why why;
  std::string text;
};

// RLIMIT_RTTIME soft and hard limits, in microseconds.
struct RtLimits {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;
  bool operator==(const RtLimits&) const = default;
};

// The limits to set for RTKit's largest allowed CPU time `rtkit` (us) over
// the current ones: hard at most 200 ms and never raised; soft below hard by
// half of it, at most 50 ms, and never raised.
base::expected<RtLimits, std::string> rttime_limits(std::uint64_t current_soft, std::uint64_t current_hard,
                                                  std::uint64_t rtkit);

// Sets RLIMIT_RTTIME by rttime_limits and stores the limits into SOFT and
// HARD. Fails with the operating system's error text or rttime_limits'.
base::expected<RtLimits, std::string> limit_rttime(std::uint64_t rtkit);

// The kernel raises the soft limit by a second at each SIGXCPU; bring it back
// to SOFT.
void keep_rttime();

// The reason and text of RTKit's (or the bus's) error reply.
Refused refusal(const ErrorReply& error);

// "DBUS_SYSTEM_BUS_ADDRESS", or the usual socket when it is unset.
std::string system_bus_address();

// Prints one report line (a line feed is added).
using Report = std::function<void(std::string_view)>;
void print_line(std::string_view line);

// RTKit found on the system bus, with the limits it announced.
class Kit {
 public:
  // Connects to the bus at `address`, reads RTKit's properties, sets
  // RLIMIT_RTTIME, installs the SIGXCPU handler and reports what it found.
  static base::expected<Kit, Refused> find(std::string_view address, const Report& report);

  // Asks RTKit to make thread `tid` of this process real time; gives the
  // priority it then runs at.
  base::expected<int, Refused> make_realtime(std::int32_t tid);

  std::int64_t max_realtime_priority() const { return max_realtime_priority_; }
  std::uint64_t rttime_usec_max() const { return rttime_usec_max_; }

 private:
  Kit(Bus bus, std::int64_t priority, std::uint64_t rttime)
      : bus_(std::move(bus)), max_realtime_priority_(priority), rttime_usec_max_(rttime) {}

  Bus bus_;
  std::int64_t max_realtime_priority_;
  std::uint64_t rttime_usec_max_;
};

// The broker's state and its work between two waits. `serve` runs one for
// ever over the process's requests; tests run passes over their own.
class Broker {
 public:
  explicit Broker(Report report = print_line, Requests& requests = process())
      : report_(std::move(report)), requests_(&requests) {}

  // Restores the soft limit, reports a new SIGXCPU, then answers every ready
  // request slot in order and frees it.
  void pass();

  // Asks RTKit for thread `tid`, finding RTKit first when needed. RTKit is
  // looked for afresh after a failed search and after a failed exchange.
  base::expected<int, Refused> ask_now(std::int32_t tid);

 private:
  enum class Outcome : std::uint8_t { granted, refused };
  // True the first time `group` gets `outcome`.
  bool first(const Group* group, Outcome outcome);

  Report report_;
  Requests* requests_;
  std::optional<Kit> kit_;
  std::vector<std::pair<const Group*, Outcome>> reported_;
  std::uint64_t xcpu_seen_ = XCPU.load();
};

}  // namespace zl58_rt::rtkit

namespace zl58_rt::rtkit::ours {

// Whether thread `tid` still has its entry in `table` (it has not ended).
bool holds(const Table& table, std::int32_t tid);
// Whether any thread of `table` runs SCHED_FIFO or SCHED_RR now.
bool any_realtime(const Table& table);
// Sets every thread of `table` to SCHED_OTHER. Async-signal-safe.
void demote_all(const Table& table);

}  // namespace zl58_rt::rtkit::ours

#endif
