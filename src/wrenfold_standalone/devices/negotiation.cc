/*
 * Turns a configuration and the device inventory into stream shapes, or into the first refusal
 * met. negotiate checks the plain values first, then settles the output device, the rate and the
 * output channels, and last the optional input, which has to work at the rate and buffer size
 * already settled for the output. resolve_device finds the listed device and choose picks the
 * channel count for each direction; their refusal texts are passed on unchanged.
 */
#include "wrenfold_standalone/devices/negotiation.h"

#include <algorithm>
#include <limits>

namespace wrenfold_standalone::devices {

using tl::unexpected;

void debug_append(std::string& out, const Negotiated& negotiated) {
  debug_text::Fields(out, "Negotiated")("config", negotiated.config)("output", negotiated.output)(
      "input", negotiated.input)("sample_rate", negotiated.sample_rate)("buffer_frames", negotiated.buffer_frames)(
      "output_stream_channels", negotiated.output_stream_channels)("input_stream_channels",
                                                                   negotiated.input_stream_channels);
}

base::expected<const DeviceInfo*, std::string> resolve_device(std::span<const DeviceInfo> audio, const DeviceId& id) {
  const auto same = [&](const DeviceInfo& info) { return info.id == id; };
  const auto found = std::find_if(audio.begin(), audio.end(), same);
  if (found == audio.end()) {
    return unexpected(fmt::format("Audio device '{}' is unavailable. Refresh or select a device.", id.name));
  }
  // The search goes on behind the first match, because with two equal entries the id cannot tell
  // which device is meant.
  if (std::find_if(found + 1, audio.end(), same) != audio.end()) {
    return unexpected(fmt::format(
        "Audio device '{}' is ambiguous. Rename duplicate devices or select a distinct device.", id.name));
  }
  // Points into the caller's list, so the result is valid only while that list is left alone.
  return &*found;
}

base::expected<std::uint16_t, std::string> choose(std::span<const StreamCapability> capabilities,
                                                 std::array<std::uint16_t, 2> channels, std::uint32_t sample_rate,
                                                 std::uint32_t buffer_frames) {
  // Indices count from 0, so [7, 2] needs a stream of at least 8 channels.
  const std::uint16_t highest = std::max(channels[0], channels[1]);
  // The stream needs highest + 1 channels, which must fit 16 bits.
  if (highest == std::numeric_limits<std::uint16_t>::max()) return unexpected(std::string("Channel index is out of range"));
  const StreamCapability* best = nullptr;
  for (const StreamCapability& capability : capabilities) {
    const bool eligible =
        capability.channels > highest && capability.min_sample_rate <= sample_rate &&
        sample_rate <= capability.max_sample_rate &&
        (!capability.buffer_range ||
         ((*capability.buffer_range)[0] <= buffer_frames && buffer_frames <= (*capability.buffer_range)[1]));
    // The strict comparison keeps the earlier entry on a tie; indices [0, 5] with 8 and 6 channels
    // on offer give 6.
    if (eligible && (best == nullptr || capability.channels < best->channels)) best = &capability;
  }
  if (best == nullptr) {
    return unexpected(std::string("Selected channels, sample rate or buffer size are unsupported by this device."));
  }
  return best->channels;
}

base::expected<Negotiated, std::string> negotiate(const Config& config, const Devices& devices) {
  if (config.buffer_frames < MIN_BUFFER_FRAMES || config.buffer_frames > MAX_BUFFER_FRAMES) {
    return unexpected(std::string("Buffer size must be between 16 and 8192 frames."));
  }
  if (config.midi_channel && (*config.midi_channel < 1 || *config.midi_channel > 16)) {
    return unexpected(std::string("MIDI channel must be ALL or 1\u201316."));
  }
  if (config.midi_inputs.size() > MAX_MIDI_INPUTS) {
    return unexpected(std::string("At most 64 MIDI inputs may be selected."));
  }
  for (auto it = config.midi_inputs.begin(); it != config.midi_inputs.end(); ++it) {
    // Looks only at the entries before this one; finding none returns `it` itself. In Keys, Pads,
    // Keys the third finds the first and is refused. The size check above bounds this pairwise
    // search.
    if (std::find(config.midi_inputs.begin(), it, *it) != it) {
      return unexpected(std::string("A MIDI input may only be selected once."));
    }
  }

  const std::optional<DeviceId>& output_id = config.output ? config.output : devices.default_output;
  if (!output_id) return unexpected(std::string("No audio output is available. Connect a device and refresh."));
  const auto output = resolve_device(devices.audio, *output_id);
  if (!output) return unexpected(output.error());

  // A rate of 0 asks for the device's own default, which is held to the same limits: a default of
  // 4000 is refused.
  const std::uint32_t rate = config.sample_rate != 0 ? config.sample_rate : (*output)->default_sample_rate;
  if (rate < MIN_SAMPLE_RATE || rate > MAX_SAMPLE_RATE) {
    return unexpected(std::string("Sample rate must be between 8000 and 384000 Hz."));
  }

  Negotiated result;
  result.config = config;
  result.config.sample_rate = rate;
  // A default output of one channel plays the mono mix on that channel.
  if (!config.output && (*output)->id.output_channels == 1 &&
      config.output_channels == std::array<std::uint16_t, 2>{0, 1}) {
    // Index 1 would need a second channel and choose would refuse it; [0, 0] fits one. Only the
    // result's copy changes, so the choice below must read the output channels from there.
    result.config.output_channels = {0, 0};
  }
  const auto output_channels =
      choose((*output)->output_configs, result.config.output_channels, rate, config.buffer_frames);
  if (!output_channels) return unexpected(output_channels.error());

  if (config.input) {
    const auto input = resolve_device(devices.audio, *config.input);
    if (!input) return unexpected(input.error());
    const auto input_channels = choose((*input)->input_configs, config.input_channels, rate, config.buffer_frames);
    if (!input_channels) return unexpected(input_channels.error());
    // Without an input both fields keep their defaults, no device and 0 channels.
    result.input = (*input)->id;
    result.input_stream_channels = *input_channels;
  }
  result.output = (*output)->id;
  result.sample_rate = rate;
  result.buffer_frames = config.buffer_frames;
  result.output_stream_channels = *output_channels;
  return result;
}

}  // namespace wrenfold_standalone::devices
