// A host's call into the plug-in never lets an exception out: the entry
// points, factories and callbacks of both formats run their work through
// `host_call`, which catches whatever it throws, has the failure told once
// and gives the host the call's failure value instead. Unwinding into a
// host's C or COM code would end the host.
#pragma once

#include <atomic>
#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>

namespace plugin_framework {

// Where a caught failure is told: the host's own log when it offers one,
// else the framework's logger (standard error).
struct FailureLog {
  // Writes `line` to the host's log as an error; null without one.
  void (*write)(const void* host, const char* line) = nullptr;
  const void* host = nullptr;
  std::string_view plugin = "The plug-in";  // the plug-in's name, first in the line
};

namespace detail {
// One line: the plug-in, the call and what went wrong. Never throws.
void tell_failure(const FailureLog& log, std::string_view call, const char* what) noexcept;

// Whether the call site `Site` (its body's type) has told a failure yet.
template <class Site>
inline std::atomic<bool> told{false};

template <class Site>
void caught(const FailureLog& log, std::string_view call) noexcept {
  if (told<Site>.exchange(true, std::memory_order_relaxed)) return;
  try {
    throw;
  } catch (const std::exception& e) {
    tell_failure(log, call, e.what());
  } catch (...) {
    tell_failure(log, call, "an exception that is not a standard one");
  }
}
}  // namespace detail

// Runs `body` for the host's call named `call`; gives its result, or
// `failed` when it throws. Each call site tells its first failure of the
// process, so that a block or a redraw failing again and again does not
// flood the log.
template <class Body, class R>
R host_call(const FailureLog& log, std::string_view call, R failed, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    detail::caught<std::decay_t<Body>>(log, call);
  }
  return failed;
}

// The same for a call without a result.
template <class Body>
void host_call(const FailureLog& log, std::string_view call, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    detail::caught<std::decay_t<Body>>(log, call);
  }
}

}  // namespace plugin_framework
