// The shared handle on the running standalone runtime, and the process-wide
// registry through which code without a reference of its own finds it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

#include "base/poison_mutex.h"
#include "wrenfold_standalone/channel.h"
#include "wrenfold_standalone/command.h"
#include "wrenfold_standalone/files/config.h"
#include "wrenfold_standalone/routing/midi_queue.h"
#include "wrenfold_standalone/runtime/metrics.h"
#include "wrenfold_standalone/snapshot.h"

namespace wrenfold_standalone {

inline constexpr std::string_view COMMAND_UNAVAILABLE = "Standalone command unavailable: ";
inline constexpr std::string_view STOPPED_BEFORE_APPLYING = "Standalone stopped before applying settings.";

// The pending answer to one tracked apply.
class ApplyReceipt {
 public:
  explicit ApplyReceipt(Receiver<ApplyAnswer> answer) : answer_(std::move(answer)) {}

  // Never waits: none while the control thread may still answer; the
  // applied Config or its error text; or STOPPED_BEFORE_APPLYING when the
  // control thread dropped the request unanswered.
  std::optional<ApplyAnswer> try_result();

 private:
  Receiver<ApplyAnswer> answer_;
};

// Shared through std::shared_ptr by the program entry, the framework
// bridge and the control thread; the registry holds only a weak reference.
// Every operation may be called from any thread and none blocks on the
// control thread.
class AppHandle {
 public:
  // The published snapshot locked for the control thread's writes; hold it
  // only for the few field writes, never across another call.
  class Published {
   public:
    Snapshot& operator*() { return snapshot_; }
    Snapshot* operator->() { return &snapshot_; }

   private:
    friend class AppHandle;
    Published(base::PoisonMutex& mutex, Snapshot& snapshot) : guard_(mutex), snapshot_(snapshot) {}
    base::PoisonMutex::Guard guard_;
    Snapshot& snapshot_;
  };

  // Publishes Config::initial, an empty inventory, Stopped, no error or
  // warning.
  // `state_dir`: the runtime's state folder (none in tests that need none).
  AppHandle(Sender<Command> commands, std::shared_ptr<routing::MidiQueue> midi,
            std::shared_ptr<runtime::Metrics> metrics, std::filesystem::path state_dir = {});
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  // Registers `handle` process-wide in place of any earlier one.
  static void install_current(const std::shared_ptr<AppHandle>& handle);
  // The registered handle while it is alive; none before one is registered
  // and after it has been dropped.
  static std::shared_ptr<AppHandle> current();

  // A copy of the published state with the live counters filled in.
  Snapshot snapshot() const;

  // Each sends one command without waiting; a full or closed channel gives
  // "Standalone command unavailable: " and the channel's reason.
  base::expected<void, std::string> refresh();
  base::expected<ApplyReceipt, std::string> apply_tracked(Config config);
  base::expected<void, std::string> restore_state(std::string state);
  base::expected<void, std::string> stop(std::string reason);

  // A tagged panic for the audio callback; recorded only for a tag above 0.
  void panic_tagged(std::int64_t tag) { midi_->panic_tagged(tag); }

  Published lock_published() { return Published(published_mutex_, published_); }
  const std::shared_ptr<routing::MidiQueue>& midi() const { return midi_; }
  const std::shared_ptr<runtime::Metrics>& metrics() const { return metrics_; }
  const std::filesystem::path& state_dir() const { return state_dir_; }
  // Another sender of the control thread's commands.
  Sender<Command> command_sender() const { return commands_; }

 private:
  base::expected<void, std::string> send(Command command);

  Sender<Command> commands_;
  std::shared_ptr<routing::MidiQueue> midi_;
  std::shared_ptr<runtime::Metrics> metrics_;
  std::filesystem::path state_dir_;
  mutable base::PoisonMutex published_mutex_;
  Snapshot published_;
};

}  // namespace wrenfold_standalone
