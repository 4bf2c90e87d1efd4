// The control thread's body: the one thread that changes the standalone's
// audio and MIDI state. It reads the session file, then works in short
// rounds: one command, the device and port inventory, recovery after a
// stream failure, applying settings, storing the session and publishing its
// notices, until it is told to stop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

#include "platform/audio/host.h"
#include "platform/midi/input.h"
#include "wrenfold_standalone/app_handle.h"
#include "wrenfold_standalone/channel.h"
#include "wrenfold_standalone/command.h"
#include "wrenfold_standalone/listing/discovery.h"
#include "wrenfold_standalone/microphone.h"
#include "wrenfold_standalone/processor.h"
#include "wrenfold_standalone/runtime/app_options.h"
#include "wrenfold_standalone/runtime/streams.h"

namespace wrenfold_standalone::runtime {

inline constexpr std::string_view STREAM_STOPPED =
    "Audio device stopped. Reconnect it or choose another device and Apply.";
inline constexpr std::string_view NOTHING_RUNNING = "Settings could not be applied; no audio device is running.";
inline constexpr std::string_view INPUT_DROPPED = " Continuing with external input disabled.";

// The longest wait for one command in a round.
inline constexpr std::chrono::milliseconds ROUND_WAIT{100};
// Device and port lists are asked for this often.
inline constexpr std::chrono::seconds INVENTORY_INTERVAL{2};
// The session is stored this often, and this soon after a marked change.
inline constexpr std::chrono::seconds STORE_INTERVAL{5};
inline constexpr std::chrono::milliseconds DIRTY_STORE_DELAY{250};
// How long shut-down waits for the control thread, and start-up for its
// signal.
inline constexpr std::chrono::seconds SHUTDOWN_WAIT{2};
inline constexpr std::chrono::seconds READY_WAIT{2};

// What a runtime that uses devices is given.
struct Hardware {
  std::unique_ptr<listing::Discovery> discovery;
  std::unique_ptr<Streams> streams;
  std::unique_ptr<microphone::Microphone> microphone;
  // Where the MIDI input connections are made.
  std::shared_ptr<platform::midi::Library> midi;

  // The real ones over the platform's audio host and MIDI library: their
  // discovery, DeviceStreams, and a microphone that always grants access.
  static Hardware system(const std::string& app_id, std::shared_ptr<platform::audio::Host> audio,
                         std::shared_ptr<platform::midi::Library> midi);
};

// The clock and waits of the runtime; tests replace them.
struct Timing {
  // The monotonic time that the inventory tick and the session store read.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // The longest wait for a command in one round (a real wait).
  std::chrono::nanoseconds round_wait = ROUND_WAIT;
  std::chrono::nanoseconds shutdown_wait = SHUTDOWN_WAIT;
  std::chrono::nanoseconds ready_wait = READY_WAIT;
  // Called on the control thread at the end of every round.
  std::function<void()> round_end;
};

// The start-up signal.
struct Ready {};

// Runs the control thread until the stop flag or a Shutdown command; the
// final error of the exit, if any. `hardware` is none when devices are not
// used.
base::expected<void, std::string> control(Processor processor, std::shared_ptr<SessionState> session,
                                        AppOptions options, std::optional<Hardware> hardware,
                                        std::shared_ptr<AppHandle> app, Receiver<Command> commands,
                                        Sender<Ready> ready, Timing timing = {});

}  // namespace wrenfold_standalone::runtime
