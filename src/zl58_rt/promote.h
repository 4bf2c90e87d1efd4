// A thread's request to run in real time, counted in its group.
#pragma once

#include <chrono>
#include "base/expected.h"

#include "zl58_rt/group.h"

namespace zl58_rt {

// Whether this process may set SCHED_FIFO itself (Linux): it runs as root,
// or its soft RLIMIT_RTPRIO is at least 70. Always true elsewhere.
bool may_promote();

// Makes the calling thread real time and counts it in `group`. Tries the
// platform's own promotion first; on Linux without an allowance it queues a
// request for the RTKit broker instead and returns at once: success then
// means the request is with the broker, whose answer is counted in the group
// later. A refusal is counted too and gives its reason. `period` and
// `computation` go to the platform promotion (callers pass the block's
// duration and half of it). The RTKit path never blocks, sleeps or waits.
base::expected<void, Why> promote_in(Group& group, std::chrono::nanoseconds period,
                                   std::chrono::nanoseconds computation);

}  // namespace zl58_rt
