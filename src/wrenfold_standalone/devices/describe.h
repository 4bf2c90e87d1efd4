// One audio device of the device library described as the inventory lists
// it: its ranges in each direction, channel counts, standard rates and
// default rate.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/host.h"
#include "wrenfold_standalone/files/devices/inventory.h"

namespace wrenfold_standalone::devices {

// The rates the settings offer, ascending.
inline constexpr std::array<std::uint32_t, 6> STANDARD_RATES = {44100, 48000, 88200, 96000, 176400, 192000};
// The default rate when the library gives none.
inline constexpr std::uint32_t FALLBACK_SAMPLE_RATE = 48000;

// A library range as a capability (its sample format is not kept).
StreamCapability capability(const platform::audio::SupportedRange& range);

// The standard rates inside at least one of `outputs` (bounds inclusive).
std::vector<std::uint32_t> standard_rates(std::span<const StreamCapability> outputs);

// Asks `device` for its ranges in each direction (a refusal gives an empty
// list) and its default output rate (48000 when it has none).
DeviceInfo describe_named(const platform::audio::Device& device, std::string name);

}  // namespace wrenfold_standalone::devices
