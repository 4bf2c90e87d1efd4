/*
 * Joins any number of calling threads to one control thread. Requests go out as commands on a
 * bounded channel, state comes back as a snapshot copied under a mutex, and a tracked apply also
 * gets a one-answer channel of its own. The registry keeps a weak reference under a separate
 * mutex, so finding the handle does not prolong the runtime's life unless the caller holds on to
 * the result.
 */
#include "wrenfold_standalone/app_handle.h"

#include <fmt/format.h>

namespace wrenfold_standalone {
namespace {

// The process-wide slot of the running runtime's handle. Never destroyed,
// so that a thread still running at exit never meets a destroyed mutex.
struct Registry {
  base::PoisonMutex mutex;
  std::weak_ptr<AppHandle> handle;
};

Registry& registry() {
  static Registry* const slot = new Registry;
  return *slot;
}

}  // namespace

std::optional<ApplyAnswer> ApplyReceipt::try_result() {
  base::expected<ApplyAnswer, RecvError> answer = answer_.try_recv();
  if (answer) return std::move(*answer);
  // EMPTY means the answering end still exists. The other receive error means it is gone, so no
  // answer can come and waiting longer is pointless.
  if (answer.error() == RecvError::EMPTY) return std::nullopt;
  return ApplyAnswer(tl::unexpect, std::string(STOPPED_BEFORE_APPLYING));
}

AppHandle::AppHandle(Sender<Command> commands, std::shared_ptr<routing::MidiQueue> midi,
                     std::shared_ptr<runtime::Metrics> metrics, std::filesystem::path state_dir)
    : commands_(std::move(commands)),
      midi_(std::move(midi)),
      metrics_(std::move(metrics)),
      state_dir_(std::move(state_dir)) {}

void AppHandle::install_current(const std::shared_ptr<AppHandle>& handle) {
  std::weak_ptr<AppHandle> weak = handle;
  Registry& r = registry();
  {
    auto guard = r.mutex.lock();
    r.handle.swap(weak);
  }
  // The earlier weak reference is released here, outside the lock.
}

std::shared_ptr<AppHandle> AppHandle::current() {
  Registry& r = registry();
  auto guard = r.mutex.lock();
  // Turning the weak reference into a shared one gives null once the last owner has let go.
  return r.handle.lock();
}

Snapshot AppHandle::snapshot() const {
  Snapshot copy;
  {
    // The lock covers just the fields the control thread publishes. The counters below are atomics
    // or the queue's own, and are left out of this copy.
    auto guard = published_mutex_.lock();
    copy.config = published_.config;
    copy.devices = published_.devices;
    copy.phase = published_.phase;
    copy.error = published_.error;
    copy.warning = published_.warning;
  }
  // Relaxed loads suffice because each counter stands alone; together they need not describe one
  // single moment.
  copy.actual_sample_rate = metrics_->actual_sample_rate.load(std::memory_order_relaxed);
  copy.actual_buffer_frames = metrics_->actual_buffer_frames.load(std::memory_order_relaxed);
  copy.xruns = metrics_->xruns.load(std::memory_order_relaxed);
  copy.input_overflows = metrics_->input_overflows.load(std::memory_order_relaxed);
  copy.output_frames = metrics_->output_frames.load(std::memory_order_relaxed);
  copy.midi_overflows = midi_->overflows();
  return copy;
}

base::expected<void, std::string> AppHandle::send(Command command) {
  base::expected<void, SendError> sent = commands_.try_send(std::move(command));
  if (!sent) return tl::unexpected(fmt::format("{}{}", COMMAND_UNAVAILABLE, describe(sent.error())));
  return {};
}

base::expected<void, std::string> AppHandle::refresh() { return send(Command::Refresh{}); }

base::expected<ApplyReceipt, std::string> AppHandle::apply_tracked(Config config) {
  // One slot is enough for the single answer, so the control thread can leave it without waiting
  // for the receipt to be polled.
  auto [answer, receipt] = bounded<ApplyAnswer>(1);
  base::expected<void, std::string> sent =
      send(Command::ApplyTracked{.config = std::move(config), .answer = std::move(answer)});
  if (!sent) return tl::unexpected(std::move(sent.error()));
  return ApplyReceipt(std::move(receipt));
}

base::expected<void, std::string> AppHandle::restore_state(std::string state) {
  return send(Command::RestoreState{.state = std::move(state)});
}

base::expected<void, std::string> AppHandle::stop(std::string reason) {
  return send(Command::Stop{.reason = std::move(reason)});
}

}  // namespace wrenfold_standalone
