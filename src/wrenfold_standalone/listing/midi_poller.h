// The MIDI port poller: a thread ("standalone MIDI discovery") lists the
// MIDI input ports on request, and the control thread takes the answers
// without waiting, warning once when none comes within the time-out.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"

#include "platform/midi/input.h"
#include "wrenfold_standalone/channel.h"

namespace wrenfold_standalone::listing {

inline constexpr std::string_view MIDI_NOT_RESPONDING = "MIDI isn't responding.";
inline constexpr std::string_view MIDI_DISCOVERY_STOPPED = "MIDI discovery stopped.";
inline constexpr std::string_view MIDI_INVENTORY_CHANGED = "The MIDI port inventory changed during discovery.";

using MidiPorts = base::expected<std::vector<std::string>, std::string>;

// The discovery thread's side: one client, made on first use and again
// after a failure.
class MidiDiscovery {
 public:
  MidiDiscovery(std::shared_ptr<platform::midi::Library> library, std::string client_name)
      : library_(std::move(library)), client_name_(std::move(client_name)) {}

  // The input ports' names in listing order, or why they cannot be had.
  MidiPorts poll();

 private:
  std::shared_ptr<platform::midi::Library> library_;
  std::string client_name_;
  std::unique_ptr<platform::midi::Input> client_;
};

// Owned and used by the control thread only.
class MidiPoller {
 public:
  // Starts the discovery thread; when it cannot start, the first poll
  // reports MIDI_DISCOVERY_STOPPED.
  MidiPoller(std::shared_ptr<platform::midi::Library> library, std::string client_name,
             std::chrono::nanoseconds timeout = std::chrono::milliseconds(1500));
  MidiPoller(const MidiPoller&) = delete;
  MidiPoller& operator=(const MidiPoller&) = delete;

  // A poller whose thread could not start (for tests).
  static MidiPoller without_thread(std::chrono::nanoseconds timeout);

  // Asks for a listing unless one is outstanding.
  void request();
  // Never waits: nothing, the port names, or an error text.
  std::optional<MidiPorts> poll();

 private:
  struct Request {};

  MidiPoller(std::shared_ptr<platform::midi::Library> library, std::string client_name,
             std::chrono::nanoseconds timeout, std::pair<Sender<Request>, Receiver<Request>> requests,
             std::pair<Sender<MidiPorts>, Receiver<MidiPorts>> results);
  MidiPoller(Sender<Request> requests, Receiver<MidiPorts> results, std::chrono::nanoseconds timeout)
      : requests_(std::move(requests)), results_(std::move(results)), timeout_(timeout) {}

  Sender<Request> requests_;
  Receiver<MidiPorts> results_;
  std::chrono::nanoseconds timeout_;
  std::optional<std::chrono::steady_clock::time_point> pending_;
  bool warned_ = false;
};

}  // namespace wrenfold_standalone::listing
