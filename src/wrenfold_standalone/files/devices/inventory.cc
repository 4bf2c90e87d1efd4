/*
 * Renders the device inventory as diagnostic text, each record through chained calls on a
 * temporary Fields whose destructor writes the closing brace when the statement ends. Records
 * nest: the device list reaches its entries, and these their ids and stream ranges, through the
 * fmt formatters, which call back into the overloads here.
 */
#include "wrenfold_standalone/files/devices/inventory.h"

namespace wrenfold_standalone::devices {

using debug_text::Fields;

void debug_append(std::string& out, const DeviceId& id) {
  Fields(out, "DeviceId")("name", id.name)("input_channels", id.input_channels)("output_channels",
                                                                                id.output_channels);
}

// An absent buffer_range shows as None, a present one as, say, Some([64, 2048]).
void debug_append(std::string& out, const StreamCapability& capability) {
  Fields(out, "StreamCapability")("channels", capability.channels)("min_sample_rate", capability.min_sample_rate)(
      "max_sample_rate", capability.max_sample_rate)("buffer_range", capability.buffer_range);
}

void debug_append(std::string& out, const DeviceInfo& info) {
  Fields(out, "DeviceInfo")("id", info.id)("input_configs", info.input_configs)("output_configs", info.output_configs)(
      "sample_rates", info.sample_rates)("default_sample_rate", info.default_sample_rate);
}

void debug_append(std::string& out, const Devices& devices) {
  Fields(out, "Devices")("backend", devices.backend)("audio", devices.audio)("default_output", devices.default_output)(
      "default_sample_rate", devices.default_sample_rate)("midi_inputs", devices.midi_inputs)("unresponsive",
                                                                                              devices.unresponsive);
}

}  // namespace wrenfold_standalone::devices
