// Testing a configuration against the device inventory and turning it into
// the exact stream shapes to open. Pure functions of their arguments: the
// control thread runs them before opening streams and the settings dialog
// while it draws, and both get the same refusal texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <fmt/format.h>
#include "base/expected.h"

#include "wrenfold_standalone/files/config.h"
#include "wrenfold_standalone/files/debug_text.h"
#include "wrenfold_standalone/files/devices/inventory.h"

namespace wrenfold_standalone::devices {

inline constexpr std::uint32_t MIN_BUFFER_FRAMES = 16;
inline constexpr std::uint32_t MAX_BUFFER_FRAMES = 8192;
inline constexpr std::uint32_t MIN_SAMPLE_RATE = 8000;
inline constexpr std::uint32_t MAX_SAMPLE_RATE = 384000;
inline constexpr std::size_t MAX_MIDI_INPUTS = 64;

// The stream shapes for one configuration.
struct Negotiated {
  // The request with the effective rate, and [0, 0] in place of [0, 1] for a
  // default output of one channel.
  Config config;
  DeviceId output;                // as listed
  std::optional<DeviceId> input;  // none without external input
  std::uint32_t sample_rate = 0;  // the effective rate
  std::uint32_t buffer_frames = 0;
  std::uint16_t output_stream_channels = 0;
  std::uint16_t input_stream_channels = 0;  // 0 without an input

  friend bool operator==(const Negotiated&, const Negotiated&) = default;
};

void debug_append(std::string& out, const Negotiated& negotiated);

// The checks in a fixed order; the first that fails gives its sentence.
base::expected<Negotiated, std::string> negotiate(const Config& config, const Devices& devices);

// The one listed device equal to `id` in all three fields; unavailable
// when none is, ambiguous when two are.
base::expected<const DeviceInfo*, std::string> resolve_device(std::span<const DeviceInfo> audio, const DeviceId& id);

// The fewest channels among the capabilities that reach the larger channel
// index at `sample_rate` with `buffer_frames` (the first of equal counts).
base::expected<std::uint16_t, std::string> choose(std::span<const StreamCapability> capabilities,
                                                 std::array<std::uint16_t, 2> channels, std::uint32_t sample_rate,
                                                 std::uint32_t buffer_frames);

}  // namespace wrenfold_standalone::devices

template <>
struct fmt::formatter<wrenfold_standalone::devices::Negotiated>
    : wrenfold_standalone::debug_text::RecordFormatter<wrenfold_standalone::devices::Negotiated> {};
