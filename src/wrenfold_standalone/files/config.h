// The user's audio and MIDI settings: what the settings dialog edits, the
// control thread applies and the session file stores.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "wrenfold_standalone/files/debug_text.h"
#include "wrenfold_standalone/files/devices/inventory.h"

namespace wrenfold_standalone {

// Fields in the order of the session file's `config` object.
struct Config {
  // None: the system's default output device, chosen at negotiation.
  std::optional<devices::DeviceId> output;
  // The device channels (0-based) of left and right; equal: one mono channel.
  std::array<std::uint16_t, 2> output_channels{0, 1};
  // None: no external input.
  std::optional<devices::DeviceId> input;
  std::array<std::uint16_t, 2> input_channels{0, 0};
  std::uint32_t sample_rate = 0;  // 0: the output device's default rate
  std::uint32_t buffer_frames = 256;
  std::vector<std::string> midi_inputs;  // port names, in the user's order
  bool auto_midi = true;  // with no named inputs, connect the automatic one
  std::optional<std::uint8_t> midi_channel;  // 1..16; none: all channels

  // The settings used when no session file supplies them.
  static Config initial() { return Config{}; }

  friend bool operator==(const Config&, const Config&) = default;
};

void debug_append(std::string& out, const Config& config);

}  // namespace wrenfold_standalone

template <>
struct fmt::formatter<wrenfold_standalone::Config>
    : wrenfold_standalone::debug_text::RecordFormatter<wrenfold_standalone::Config> {};
