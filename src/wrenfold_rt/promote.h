// Promotion of the calling thread to the platform's real-time class.
#pragma once

#include <chrono>
#include <string>
#include "base/expected.h"

namespace wrenfold_rt {

namespace watchdog {
struct Table;
Table& process();
}  // namespace watchdog

// Raises the calling thread to real time in one call, asking nobody:
// SCHED_FIFO 70 on Linux (the thread is first entered in `table`, and the
// watchdog, which watches the process's table, starts with the first
// success), MMCSS "Pro Audio" on Windows, the Mach time-constraint policy on
// macOS. `period` and `computation` (the thread's budget within each period)
// matter only on macOS. Gives the reason as a sentence on failure. May
// allocate.
base::expected<void, std::string> promote(std::chrono::nanoseconds period, std::chrono::nanoseconds computation,
                                        watchdog::Table& table = watchdog::process());

}  // namespace wrenfold_rt
