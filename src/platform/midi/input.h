// The MIDI input library as the standalone runtime sees it: clients under a
// name, the listing and naming of input ports, and connections that call a
// function for every received message on a reader thread of their own.
// Implementation: alsa/ (the ALSA sequencer); tests use the fake of
// midi_testing.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace platform::midi {

// An input port found by one listing; valid for that client only.
struct Port {
  std::uint64_t address = 0;

  friend bool operator==(const Port&, const Port&) = default;
};

// Receives one complete message (1 to 3 bytes, its status byte first) and
// the time it arrived in microseconds, on the connection's reader thread.
using Receive = std::function<void(std::uint64_t micros, std::span<const std::uint8_t> message)>;

// An open connection: destroying it stops its reader thread (waiting a
// bounded time), unsubscribes the port and closes its client.
class Connection {
 public:
  virtual ~Connection() = default;
};

// One client of the MIDI system.
class Input {
 public:
  virtual ~Input() = default;
  // Drops system exclusive, timing (clock, tick, time code) and active
  // sensing messages before they reach the callback.
  virtual void ignore_system_messages() = 0;
  virtual base::expected<std::size_t, std::string> port_count() = 0;
  virtual base::expected<std::vector<Port>, std::string> ports() = 0;
  virtual base::expected<std::string, std::string> port_name(const Port& port) = 0;
  // Connects `port` to an own port named `own_port`; the client goes into
  // the connection, and this object is spent whatever the outcome.
  virtual base::expected<std::unique_ptr<Connection>, std::string> connect(const Port& port, std::string_view own_port,
                                                                         Receive receive) = 0;
};

class Library {
 public:
  virtual ~Library() = default;
  // A new client named `client_name`, or the library's error text.
  virtual base::expected<std::unique_ptr<Input>, std::string> input(std::string_view client_name) = 0;
};

}  // namespace platform::midi
