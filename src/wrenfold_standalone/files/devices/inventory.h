// The audio device and MIDI port inventory as the runtime publishes it, and
// how a setting names an audio device.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "wrenfold_standalone/files/debug_text.h"

namespace wrenfold_standalone::devices {

// Names an audio device. It matches a listed device only when all three
// fields are equal (names byte for byte): the channel counts tell apart
// devices of one name.
struct DeviceId {
  std::string name;
  std::uint16_t input_channels = 0;
  std::uint16_t output_channels = 0;

  friend bool operator==(const DeviceId&, const DeviceId&) = default;
};

// One supported stream configuration range of a device.
struct StreamCapability {
  std::uint16_t channels = 0;
  std::uint32_t min_sample_rate = 0;
  std::uint32_t max_sample_rate = 0;
  // [min, max] buffer frames, when the audio library knows the bounds.
  std::optional<std::array<std::uint32_t, 2>> buffer_range;

  friend bool operator==(const StreamCapability&, const StreamCapability&) = default;
};

// One listed audio device.
struct DeviceInfo {
  DeviceId id;  // channel counts: the largest of the input and output ranges
  std::vector<StreamCapability> input_configs;
  std::vector<StreamCapability> output_configs;
  // Of 44100, 48000, 88200, 96000, 176400 and 192000 those inside an output
  // range, ascending.
  std::vector<std::uint32_t> sample_rates;
  std::uint32_t default_sample_rate = 48000;

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// The published inventory; compared field by field to notice a change.
struct Devices {
  std::string backend;            // the audio library's host in use
  std::vector<DeviceInfo> audio;  // in enumeration order
  // The one listed device with the default output's name, if exactly one.
  std::optional<DeviceId> default_output;
  // That device's default rate; 48000 while there is none.
  std::uint32_t default_sample_rate = 48000;
  std::vector<std::string> midi_inputs;
  // Devices that did not answer in time, sorted in byte order.
  std::vector<std::string> unresponsive;

  friend bool operator==(const Devices&, const Devices&) = default;
};

void debug_append(std::string& out, const DeviceId& id);
void debug_append(std::string& out, const StreamCapability& capability);
void debug_append(std::string& out, const DeviceInfo& info);
void debug_append(std::string& out, const Devices& devices);

}  // namespace wrenfold_standalone::devices

template <>
struct fmt::formatter<wrenfold_standalone::devices::DeviceId>
    : wrenfold_standalone::debug_text::RecordFormatter<wrenfold_standalone::devices::DeviceId> {};
template <>
struct fmt::formatter<wrenfold_standalone::devices::StreamCapability>
    : wrenfold_standalone::debug_text::RecordFormatter<wrenfold_standalone::devices::StreamCapability> {};
template <>
struct fmt::formatter<wrenfold_standalone::devices::DeviceInfo>
    : wrenfold_standalone::debug_text::RecordFormatter<wrenfold_standalone::devices::DeviceInfo> {};
template <>
struct fmt::formatter<wrenfold_standalone::devices::Devices>
    : wrenfold_standalone::debug_text::RecordFormatter<wrenfold_standalone::devices::Devices> {};
