/*
 * Names threads and reads, raises and lowers their scheduling class through direct system calls. A
 * failed scheduling call comes back as a value (an error number, an empty optional or false),
 * never as an exception. Outside Linux only the naming and the error text exist.
 */
#include "wrenfold_rt/sys.h"

#include <algorithm>
#include <system_error>

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif
#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace wrenfold_rt::sys {

std::string error_text(int error) { return std::generic_category().message(error); }

void name_this_thread(std::string_view name) {
#if defined(__linux__)
  char buffer[16] = {};
  // The view need not end in NUL; the zeroed sixteenth byte ends it. "wrenfold-rt-watchdog"
  // becomes "wrenfold-rt-wat"; uncut, Linux would refuse the name.
  name.copy(buffer, std::min<std::size_t>(name.size(), 15));
  pthread_setname_np(pthread_self(), buffer);
#elif defined(__APPLE__)
  std::string copy(name);
  pthread_setname_np(copy.c_str());
#else
  (void)name;
#endif
}

#if defined(__linux__)

std::int32_t thread_id() noexcept { return static_cast<std::int32_t>(syscall(SYS_gettid)); }

bool realtime_policy(int policy) noexcept {
  // A thread raised by set_fifo reads back with this bit set, so a bare comparison would miss it.
  const int plain = policy & ~SCHED_RESET_ON_FORK;
  return plain == SCHED_FIFO || plain == SCHED_RR;
}

std::optional<int> policy(std::int32_t tid) noexcept {
  const int p = sched_getscheduler(tid);
  if (p < 0) return std::nullopt;
  return p;
}

bool is_realtime(std::int32_t tid) noexcept {
  const auto p = policy(tid);
  return p && realtime_policy(*p);
}

int set_fifo(int priority) noexcept {
  sched_param param{};
  param.sched_priority = priority;
  if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) return 0;
  return errno;
}

bool make_ordinary(std::int32_t tid) noexcept {
  const int saved = errno;  // a signal handler must leave errno as it found it
  sched_param param{};
  param.sched_priority = 0;
  // The second call is what lets an unprivileged thread undo set_fifo, which set the bit.
  const bool done = sched_setscheduler(tid, SCHED_OTHER, &param) == 0 ||
                    sched_setscheduler(tid, SCHED_OTHER | SCHED_RESET_ON_FORK, &param) == 0;
  errno = saved;
  return done;
}

std::optional<std::uint64_t> rtprio_limit() noexcept {
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) != 0) return std::nullopt;
  // Mapped by hand because rlim_t may be narrower than 64 bits.
  if (limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

#endif

}  // namespace wrenfold_rt::sys
