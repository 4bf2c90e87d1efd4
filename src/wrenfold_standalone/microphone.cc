/*
 * Decides whether the external input may open under the current capture permission, and what the
 * user is told when it may not. admit() sets held_ from the permission's status and strips the
 * input unless access is granted. answered() and recheck() only report that reopening is due;
 * held_ becomes Open again when the caller passes the setup through admit() once more.
 */
#include "wrenfold_standalone/microphone.h"

#include <fmt/format.h>

namespace wrenfold_standalone::microphone {

devices::Negotiated Gate::admit(const devices::Negotiated& setup) {
  if (!setup.input) {
    held_ = Held::Open;
    return setup;
  }
  switch (microphone_->status()) {
    case Permission::Granted: held_ = Held::Open; return setup;
    case Permission::Undecided:
      if (!requested_) {
        // Never reset, so later calls while the user is still deciding do not ask again.
        requested_ = true;
        // A full or closed channel loses the answer; the next recheck finds
        // the permission anyway.
        microphone_->request([commands = commands_](bool granted) mutable {
          (void)commands.try_send(Command::MicrophoneAnswered{granted});
        });
      }
      held_ = Held::Waiting;
      break;
    case Permission::Denied: held_ = Held::Denied; break;
  }
  devices::Negotiated without = setup;
  without.input.reset();
  without.input_stream_channels = 0;
  return without;
}

bool Gate::answered(bool granted) {
  if (held_ == Held::Open) return false;
  if (!granted) {
    held_ = Held::Denied;
    return false;
  }
  return true;
}

bool Gate::recheck() {
  if (held_ == Held::Open) return false;
  switch (microphone_->status()) {
    case Permission::Granted: return true;
    case Permission::Undecided: break;
    // Moves a waiting gate to Denied, which changes the text notice() gives.
    case Permission::Denied: held_ = Held::Denied; break;
  }
  return false;
}

std::optional<std::string> Gate::notice() {
  switch (held_) {
    case Held::Open: return std::nullopt;
    case Held::Waiting: return std::string(WAITING_NOTICE);
    case Held::Denied: break;
  }
  return fmt::format("Microphone access denied. Allow {} in System Settings › Privacy & Security › Microphone.",
                     microphone_->app_name());
}

void Gate::publish(const std::optional<std::string>& notice, std::optional<std::string>& warning,
                   const std::optional<std::string>& inventory_text) {
  // Ownership is judged by text: the warning is ours while it still equals what was last
  // published.
  const bool ours = warning && published_ && *warning == *published_;
  if (notice) {
    if (!warning || ours || warning == inventory_text) {
      warning = notice;
      published_ = notice;
    } else {
      // Forgetting the losing notice keeps a later clearing call from removing a warning that is
      // not ours.
      published_.reset();
    }
    return;
  }
  if (ours) warning.reset();
  published_.reset();
}

}  // namespace wrenfold_standalone::microphone
