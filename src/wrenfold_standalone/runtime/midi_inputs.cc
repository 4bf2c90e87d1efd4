/*
 * Keeps the open MIDI connections in step with the configuration and the published port list.
 * reconcile_midi first drops bindings that no longer hold, then tries to connect the wanted names
 * that have none; connect_midi is the same pass from an empty list. The callback of each
 * connection calls forward, which puts short messages into the shared queue under the source
 * number fixed at connecting.
 */
#include "wrenfold_standalone/runtime/midi_inputs.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "wrenfold_standalone/devices/negotiation.h"

namespace wrenfold_standalone::runtime {

void forward(routing::MidiQueue& queue, std::uint16_t source, std::span<const std::uint8_t> message) {
  // A longer message is dropped whole, not cut to three bytes, which could pass for a different
  // message.
  if (message.empty() || message.size() > 3) return;
  std::array<std::uint8_t, 3> bytes{};
  std::copy(message.begin(), message.end(), bytes.begin());
  queue.push(source, std::span<const std::uint8_t>(bytes.data(), message.size()));
}

std::vector<std::string> reconcile_midi(platform::midi::Library& library, const Config& config,
                                        std::string_view client_name, const AppHandle& handle,
                                        std::vector<MidiBinding>& bindings) {
  const std::vector<std::string> available = handle.snapshot().devices.midi_inputs;
  const auto& wanted = config.midi_inputs;

  // Goes from the back, so an erase does not shift the entries still to be visited.
  for (std::size_t i = bindings.size(); i-- > 0;) {
    const std::string& name = bindings[i].name;
    const bool configured = std::find(wanted.begin(), wanted.end(), name) != wanted.end();
    if (configured && std::count(available.begin(), available.end(), name) == 1) continue;
    // Copied first, since the erase destroys the binding, and name with it. The release follows
    // the close, so that it comes after the connection's notes.
    const std::uint16_t source = bindings[i].source;
    bindings.erase(bindings.begin() + static_cast<std::ptrdiff_t>(i));  // closes the connection
    if (source >= 1 && source <= routing::MAX_SOURCE) handle.midi()->release_source(source);
  }

  std::vector<std::string> errors;
  const std::size_t looked_at = std::min(wanted.size(), devices::MAX_MIDI_INPUTS);
  for (std::size_t i = 0; i < looked_at; ++i) {
    const std::string& entry = wanted[i];
    const bool bound = std::any_of(bindings.begin(), bindings.end(), [&](const auto& b) { return b.name == entry; });
    // A name configured twice is connected once: the second entry finds the binding of the first.
    if (bound) continue;
    auto client = library.input(client_name);
    if (!client) {
      errors.push_back(std::move(client.error()));
      continue;
    }
    (*client)->ignore_system_messages();
    std::vector<platform::midi::Port> matching;
    // A failed listing leaves no match and ends in the same error text as a missing port.
    if (auto ports = (*client)->ports()) {
      for (const auto& port : *ports) {
        auto name = (*client)->port_name(port);
        if (name && *name == entry) matching.push_back(port);
      }
    }
    if (matching.size() != 1) {
      errors.push_back(fmt::format("MIDI input '{}' is unavailable or ambiguous.", entry));
      continue;
    }
    // Counts from 1 over the configured entries, failed ones included: the entry at index 1 gets
    // source 2.
    const auto source = static_cast<std::uint16_t>(i + 1);
    auto connection = (*client)->connect(
        matching[0], client_name,
        [queue = handle.midi(), source](std::uint64_t, std::span<const std::uint8_t> message) {
          forward(*queue, source, message);
        });
    if (!connection) {
      errors.push_back(std::move(connection.error()));
      continue;
    }
    bindings.push_back(MidiBinding{std::move(*connection), entry, source});
  }
  return errors;
}

std::pair<std::vector<MidiBinding>, std::vector<std::string>> connect_midi(platform::midi::Library& library,
                                                                           const Config& config,
                                                                           std::string_view client_name,
                                                                           const AppHandle& handle) {
  std::vector<MidiBinding> bindings;
  auto errors = reconcile_midi(library, config, client_name, handle, bindings);
  return {std::move(bindings), std::move(errors)};
}

}  // namespace wrenfold_standalone::runtime
