/*
 * Tries the platform's own promotion for the calling thread when the process may use it, then
 * falls back to the RTKit queue on Linux or to a counted refusal elsewhere.
 */
#include "zl58_rt/promote.h"

#include "wrenfold_rt/promote.h"
#include "wrenfold_rt/sys.h"
#include "zl58_rt/rtkit.h"

#if defined(__linux__)
#include <unistd.h>
#endif

namespace zl58_rt {

bool may_promote() {
#if defined(__linux__)
  if (geteuid() == 0) return true;
  const auto limit = wrenfold_rt::sys::rtprio_limit();
  // An empty limit counts as no allowance.
  return limit && *limit >= static_cast<std::uint64_t>(wrenfold_rt::sys::PRIORITY);
#else
  return true;
#endif
}

base::expected<void, Why> promote_in(Group& group, std::chrono::nanoseconds period,
                                   std::chrono::nanoseconds computation) {
  // A platform promotion that fails falls through as well, so on Linux even a thread with an
  // allowance can end up asking RTKit.
  if (may_promote() && wrenfold_rt::promote(period, computation)) {
    group.promoted.fetch_add(1);
    return {};
  }
#if defined(__linux__)
  return rtkit::ask(group);
#else
  group.left(Why::NOT_ASKED);
  return tl::unexpected(Why(Why::NOT_ASKED));
#endif
}

}  // namespace zl58_rt
