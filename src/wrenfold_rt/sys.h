// Scheduling calls on the operating system's threads.
//
// Linux identifies threads by their kernel thread id (gettid). The calls that
// touch another thread only ever lower its priority, which needs no privilege
// inside one process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wrenfold_rt::sys {

// The priority every thread promoted by this library runs at under SCHED_FIFO.
inline constexpr int PRIORITY = 70;

// Text of an operating-system error number ("Operation not permitted").
std::string error_text(int error);

// Names the calling thread for debuggers and `top`. Linux keeps 15 bytes:
// longer names are cut there, so threads whose full name is longer pick a
// short one of their own.
void name_this_thread(std::string_view name);

#if defined(__linux__)

// The calling thread's kernel thread id.
std::int32_t thread_id() noexcept;

// Whether a policy as sched_getscheduler gives it is real time (SCHED_FIFO or
// SCHED_RR); the SCHED_RESET_ON_FORK bit is ignored.
bool realtime_policy(int policy) noexcept;

// The policy of thread `tid` (0: the calling thread), SCHED_RESET_ON_FORK bit
// included; nothing when the thread cannot be asked (gone, not ours).
std::optional<int> policy(std::int32_t tid) noexcept;

// Whether thread `tid` runs SCHED_FIFO or SCHED_RR now.
bool is_realtime(std::int32_t tid) noexcept;

// Sets the calling thread to SCHED_FIFO at `priority`, with
// SCHED_RESET_ON_FORK so that no child process inherits it. Gives 0 or the
// error number.
int set_fifo(int priority) noexcept;

// Sets thread `tid` (0: the calling thread) to SCHED_OTHER, priority 0. An
// unprivileged thread may not clear SCHED_RESET_ON_FORK, so when the plain
// call is refused the bit is kept. Async-signal-safe. False when both failed.
bool make_ordinary(std::int32_t tid) noexcept;

// The soft RLIMIT_RTPRIO limit; nothing when it cannot be read. An unlimited
// limit reads as the largest value.
std::optional<std::uint64_t> rtprio_limit() noexcept;

#endif

}  // namespace wrenfold_rt::sys
