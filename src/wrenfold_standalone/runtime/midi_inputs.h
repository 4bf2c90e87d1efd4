// The MIDI input connections: one open connection per port named in the
// configuration, kept in step with it and with the discovered ports, each
// forwarding its messages into the MIDI queue under its own source number.
// The control thread alone calls these.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/midi/input.h"
#include "wrenfold_standalone/app_handle.h"
#include "wrenfold_standalone/files/config.h"
#include "wrenfold_standalone/routing/midi_queue.h"

namespace wrenfold_standalone::runtime {

// One open connection; dropping it closes the connection.
struct MidiBinding {
  std::unique_ptr<platform::midi::Connection> connection;
  std::string name;      // as written in the configuration
  std::uint16_t source;  // its position there when it connected, plus 1
};

// The connection callback: forwards one message of 1 to 3 bytes to `queue`
// under `source` (the queue keeps only whole channel messages).
void forward(routing::MidiQueue& queue, std::uint16_t source, std::span<const std::uint8_t> message);

// Closes the bindings whose port is no longer wanted or no longer listed
// exactly once in the published inventory (releasing their notes), then
// connects every wanted port of the first 64 that has no binding. Gives the
// texts of the ports that could not be connected, in configuration order.
std::vector<std::string> reconcile_midi(platform::midi::Library& library, const Config& config,
                                        std::string_view client_name, const AppHandle& handle,
                                        std::vector<MidiBinding>& bindings);

// reconcile_midi on no bindings.
std::pair<std::vector<MidiBinding>, std::vector<std::string>> connect_midi(platform::midi::Library& library,
                                                                           const Config& config,
                                                                           std::string_view client_name,
                                                                           const AppHandle& handle);

}  // namespace wrenfold_standalone::runtime
