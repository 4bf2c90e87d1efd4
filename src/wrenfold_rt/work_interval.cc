/*
 * Creates, joins and times an audio work interval, each step reporting failure by an empty
 * optional or false. A WorkInterval keeps its workgroup object together with the Mach timebase,
 * which start needs to turn nanoseconds into a deadline.
 */
#include "wrenfold_rt/work_interval.h"

#if defined(__APPLE__)
#include <AudioToolbox/AudioWorkInterval.h>
#include <mach/mach_time.h>

#include "wrenfold_rt/mach_time.h"
#endif

namespace wrenfold_rt {

std::optional<std::string> interval_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

}  // namespace wrenfold_rt

#if defined(__APPLE__)

namespace wrenfold_rt::workgroup {

Handle::~Handle() {
  // Null once the reference has moved to another Handle.
  if (object_ != nullptr) os_release(object_);
}

}  // namespace wrenfold_rt::workgroup

namespace wrenfold_rt {

std::optional<WorkInterval> WorkInterval::create(std::string_view name) {
  const auto text = interval_name(name);
  if (!text) return std::nullopt;
  mach_timebase_info_data_t timebase{};
  if (mach_timebase_info(&timebase) != KERN_SUCCESS || timebase.numer == 0) return std::nullopt;
  os_workgroup_interval_t object = AudioWorkIntervalCreate(text->c_str(), OS_CLOCK_MACH_ABSOLUTE_TIME, nullptr);
  if (object == nullptr) return std::nullopt;
  // The new Handle takes over the reference, so an early return above has nothing to release.
  return WorkInterval(workgroup::Handle(object), timebase.numer, timebase.denom);
}

std::optional<WorkInterval::Token> WorkInterval::join() const {
  // On the heap, the token keeps its address when its owner moves.
  Token token(new os_workgroup_join_token_s{});
  if (os_workgroup_join(handle_.get(), token.get()) != 0) return std::nullopt;
  return token;
}

void WorkInterval::leave(Token token) const {
  if (token) os_workgroup_leave(handle_.get(), token.get());
}

bool WorkInterval::start(std::chrono::nanoseconds duration) const {
  const std::uint64_t now = mach_absolute_time();
  // The deadline counts from the same clock reading that is passed as the start.
  return os_workgroup_interval_start(handle_.get(), now, mach_time::deadline(now, duration, numer_, denom_),
                                     nullptr) == 0;
}

bool WorkInterval::finish() const { return os_workgroup_interval_finish(handle_.get(), nullptr) == 0; }

}  // namespace wrenfold_rt

#endif
