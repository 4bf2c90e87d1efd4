/*
 * Builds the inventory entry for one audio device from what the library reports. The supported
 * ranges are read per direction first, and most of the rest is derived from them: the widest range
 * gives each channel count, and the output ranges alone decide the standard rates. The default
 * rate is asked for separately.
 */
#include "wrenfold_standalone/devices/describe.h"

#include <algorithm>
#include <utility>

namespace wrenfold_standalone::devices {
namespace {

std::vector<StreamCapability> capabilities(const platform::audio::Device& device, platform::audio::Direction direction) {
  std::vector<StreamCapability> out;
  if (auto ranges = device.supported_configs(direction)) {
    out.reserve(ranges->size());
    for (const auto& range : *ranges) out.push_back(capability(range));
  }
  return out;
}

// An empty list gives 0, so a direction the device refuses to report counts as having no channels.
std::uint16_t widest(std::span<const StreamCapability> capabilities) {
  std::uint16_t channels = 0;
  for (const auto& c : capabilities) channels = std::max(channels, c.channels);
  return channels;
}

}  // namespace

StreamCapability capability(const platform::audio::SupportedRange& range) {
  return StreamCapability{range.channels, range.min_sample_rate, range.max_sample_rate, range.buffer_frames};
}

// Walking the constant table keeps the result ascending and free of repeats even when ranges
// overlap: 8000 to 48000 gives 44100 and 48000.
std::vector<std::uint32_t> standard_rates(std::span<const StreamCapability> outputs) {
  std::vector<std::uint32_t> rates;
  for (std::uint32_t rate : STANDARD_RATES) {
    const bool inside = std::any_of(outputs.begin(), outputs.end(), [rate](const StreamCapability& c) {
      return c.min_sample_rate <= rate && rate <= c.max_sample_rate;
    });
    if (inside) rates.push_back(rate);
  }
  return rates;
}

DeviceInfo describe_named(const platform::audio::Device& device, std::string name) {
  DeviceInfo info;
  info.input_configs = capabilities(device, platform::audio::Direction::INPUT);
  info.output_configs = capabilities(device, platform::audio::Direction::OUTPUT);
  info.id = DeviceId{std::move(name), widest(info.input_configs), widest(info.output_configs)};
  info.sample_rates = standard_rates(info.output_configs);
  const auto config = device.default_output_config();
  info.default_sample_rate = config ? config->sample_rate : FALLBACK_SAMPLE_RATE;
  return info;
}

}  // namespace wrenfold_standalone::devices
