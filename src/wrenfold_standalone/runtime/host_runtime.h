// The started standalone runtime as the program entry holds it: the locked
// state folder, the shared handle and the control thread, which it waits
// for at start-up and stops, within a bound, at the end.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/expected.h"

#include "platform/audio/host.h"
#include "platform/midi/input.h"
#include "wrenfold_standalone/app_handle.h"
#include "wrenfold_standalone/channel.h"
#include "wrenfold_standalone/processor.h"
#include "wrenfold_standalone/runtime/app_options.h"
#include "wrenfold_standalone/runtime/control.h"

namespace wrenfold_standalone::runtime {

inline constexpr std::string_view LOCK_FILE_NAME = "instance.lock";
// Each names the folder or file concerned, then gives the system's text.
inline constexpr std::string_view INSTANCE_LOCKED =
    "Another standalone instance is using the session directory {:?} (or the session cannot be locked): {}";
inline constexpr std::string_view STATE_DIR_UNUSABLE = "Unable to open standalone session directory {:?}: {}";
inline constexpr std::string_view LOCK_UNUSABLE = "Unable to lock standalone session {:?}: {}";
inline constexpr std::string_view NOT_READY = "Standalone session initialization did not finish in time.";
inline constexpr std::string_view CONTROL_FAILED = "Standalone control thread failed";
inline constexpr std::string_view CONTROL_ENDED = "Standalone control thread terminated unexpectedly.";
inline constexpr std::string_view SHUTDOWN_TIMED_OUT =
    "Standalone shutdown did not finish within two seconds; a driver or session operation is still waiting.";

using ControlResult = base::expected<void, std::string>;

class HostRuntime {
 public:
  HostRuntime(HostRuntime&&) noexcept = default;
  HostRuntime& operator=(HostRuntime&&) = delete;
  // Shuts down, discarding the result.
  ~HostRuntime();

  // Waits (a bounded time) until the control thread has read the session
  // file; at once when it did so before.
  base::expected<void, std::string> wait_ready();
  std::shared_ptr<AppHandle> handle() const { return handle_; }
  // Stops the control thread and gives its final result; a thread that does
  // not finish in time is let go. Later calls succeed at once.
  base::expected<void, std::string> shutdown();

 private:
  friend base::expected<HostRuntime, std::string> spawn_with(Processor, std::shared_ptr<SessionState>, AppOptions,
                                                           std::optional<Hardware>, Timing);
  HostRuntime(Receiver<ControlResult> done, Receiver<Ready> ready, std::shared_ptr<AppHandle> handle,
              std::thread thread, std::shared_ptr<std::atomic<bool>> fatal, Timing timing)
      : done_(std::move(done)),
        ready_(std::move(ready)),
        handle_(std::move(handle)),
        thread_(std::move(thread)),
        fatal_(std::move(fatal)),
        shutdown_wait_(timing.shutdown_wait),
        ready_wait_(timing.ready_wait) {}

  Receiver<ControlResult> done_;
  Receiver<Ready> ready_;
  std::shared_ptr<AppHandle> handle_;
  std::thread thread_;  // not joinable once shut down (or moved from)
  // Set when the control thread ended by an exception.
  std::shared_ptr<std::atomic<bool>> fatal_;
  std::chrono::nanoseconds shutdown_wait_;
  std::chrono::nanoseconds ready_wait_;
};

// Locks "instance.lock" in the state folder (created with the folder when
// missing), builds the handle and starts the control thread "<app id>
// standalone", which keeps the lock until it ends. `hardware` is none when
// devices are not used.
base::expected<HostRuntime, std::string> spawn_with(Processor processor, std::shared_ptr<SessionState> session,
                                                  AppOptions options, std::optional<Hardware> hardware,
                                                  Timing timing = {});

// spawn_with with the system's hardware over `audio` and `midi` when the
// options use devices, else without.
base::expected<HostRuntime, std::string> spawn(Processor processor, std::shared_ptr<SessionState> session,
                                             AppOptions options, std::shared_ptr<platform::audio::Host> audio,
                                             std::shared_ptr<platform::midi::Library> midi);

}  // namespace wrenfold_standalone::runtime
