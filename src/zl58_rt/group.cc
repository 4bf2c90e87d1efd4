/*
 * Keeps a group's counters in separate atomics, so threads change them without a lock. A queued
 * request raises pending elsewhere; answer, or left together with answered, settles it here, while
 * clear moves the generation on so that older requests can be told apart.
 */
#include "zl58_rt/group.h"

namespace zl58_rt {

std::string_view Why::describe() const {
  switch (code_) {
    case NOT_ASKED:
      return "SCHED_FIFO refused (no rtprio allowance), and RTKit not asked";
    case NO_SLOT:
      return "too many real-time threads at once";
    case NO_BUS:
      return "SCHED_FIFO refused (no rtprio allowance), and no system bus to ask RTKit on";
    case NOT_RUNNING:
      return "SCHED_FIFO refused (no rtprio allowance), and RTKit is not running";
    case REFUSED:
      return "SCHED_FIFO refused (no rtprio allowance), and RTKit refused";
    case FAILED:
      return "SCHED_FIFO refused (no rtprio allowance), and RTKit could not be asked";
  }
  return {};
}

void Group::clear() {
  generation.fetch_add(1);
  promoted.store(0);
  granted.store(0);
  pending.store(0);
  refused.store(0);
  last.store(0);
}

Standing Group::standing() const {
  return Standing{promoted.load(), granted.load(), pending.load(), refused.load(), Why::from_u8(last.load())};
}

void Group::answered() {
  std::uint32_t now = pending.load();
  // A failed exchange reloads now, so the test for zero is repeated on the fresh value; a plain
  // subtraction at 0 would wrap to 4294967295.
  while (now > 0 && !pending.compare_exchange_weak(now, now - 1)) {
  }
}

void Group::left(Why why) {
  // The reason goes in before the count rises, and standing reads them in the opposite order, so a
  // snapshot does not count a refusal whose reason is still to be stored.
  last.store(why.code());
  refused.fetch_add(1);
}

void Group::answer() {
  granted.fetch_add(1);
  answered();
}

}  // namespace zl58_rt
