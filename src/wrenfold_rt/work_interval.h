// The audio work interval (macOS): worker threads join it so that the system
// schedules them as audio work with a deadline, one interval per block.
// Elsewhere only the name check exists.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#if defined(__APPLE__)
#include <os/workgroup.h>
#endif

namespace wrenfold_rt {

// `name` as the system takes it, zero-terminated; none when it holds a zero
// byte.
std::optional<std::string> interval_name(std::string_view name);

}  // namespace wrenfold_rt

#if defined(__APPLE__)

namespace wrenfold_rt::workgroup {

// Owns one reference to a workgroup object; gives it back with os_release.
class Handle {
 public:
  explicit Handle(os_workgroup_interval_t object) : object_(object) {}
  Handle(Handle&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  Handle& operator=(Handle&&) = delete;
  Handle(const Handle&) = delete;
  ~Handle();

  os_workgroup_interval_t get() const { return object_; }

 private:
  os_workgroup_interval_t object_;
};

}  // namespace wrenfold_rt::workgroup

namespace wrenfold_rt {

class WorkInterval {
 public:
  // A thread's membership, from join to leave.
  using Token = std::unique_ptr<os_workgroup_join_token_s>;

  // A new audio work interval named `name` on the Mach clock; none when the
  // name holds a zero byte, there is no Mach timebase or the system gives no
  // interval.
  static std::optional<WorkInterval> create(std::string_view name);

  // Joins the calling thread; none when the system refuses.
  std::optional<Token> join() const;
  // Leaves with the token that join gave.
  void leave(Token token) const;

  // Starts one interval now, ending `duration` later; whether the system
  // accepted it.
  bool start(std::chrono::nanoseconds duration) const;
  // Ends the current interval; whether the system accepted it.
  bool finish() const;

 private:
  WorkInterval(workgroup::Handle handle, std::uint32_t numer, std::uint32_t denom)
      : handle_(std::move(handle)), numer_(numer), denom_(denom) {}

  workgroup::Handle handle_;
  std::uint32_t numer_;
  std::uint32_t denom_;
};

}  // namespace wrenfold_rt

#endif
