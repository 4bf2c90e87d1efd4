// The messages to the control thread, the one thread that changes the
// standalone's audio and MIDI state.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

#include "base/expected.h"

#include "wrenfold_standalone/channel.h"
#include "wrenfold_standalone/files/config.h"

namespace wrenfold_standalone {

// The outcome of a tracked apply: the applied Config or an error text.
using ApplyAnswer = base::expected<Config, std::string>;

// Commands that may wait for the control thread; a sender never waits.
inline constexpr std::size_t COMMAND_CAPACITY = 32;

struct Command {
  // Apply a configuration; no answer.
  struct Apply {
    Config config;
  };
  // Apply a configuration and send the outcome on `answer`.
  struct ApplyTracked {
    Config config;
    Sender<ApplyAnswer> answer;
  };
  // Stop audio, restore the instrument from saved state bytes, apply again.
  struct RestoreState {
    std::string state;
  };
  // Stop audio and show `reason` as the error until the next apply.
  struct Stop {
    std::string reason;
  };
  // List devices and MIDI ports again now.
  struct Refresh {};
  // Mark the session as changed.
  struct SaveSoon {};
  // The user's answer to the microphone permission request.
  struct MicrophoneAnswered {
    bool granted = false;
  };
  // Leave the loop and stop.
  struct Shutdown {};

  using Variant = std::variant<Apply, ApplyTracked, RestoreState, Stop, Refresh, SaveSoon, MicrophoneAnswered, Shutdown>;

  template <typename V>
    requires std::is_constructible_v<Variant, V&&>
  Command(V&& v) : variant(std::forward<V>(v)) {}  // NOLINT: implicit, one per variant

  Variant variant;
};

// The control thread's command channel, holding COMMAND_CAPACITY commands.
inline std::pair<Sender<Command>, Receiver<Command>> command_channel() {
  return bounded<Command>(COMMAND_CAPACITY);
}

}  // namespace wrenfold_standalone
