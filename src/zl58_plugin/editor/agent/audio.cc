// "audio.get": how the instance makes sound, read from the standalone
// runtime's published state. The plug-in has no runtime of its own, so the
// same function answers there with the fixed "not available" object.
#include <nlohmann/json.hpp>
#include <string>

#include "wrenfold_standalone/app_handle.h"
#include "zl58_plugin/editor/agent/agent.h"

namespace zl58_plugin::editor::agent {

using nlohmann::ordered_json;
namespace ws = wrenfold_standalone;

namespace {

ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json();
}

// The configuration keeps channels counted from 0; agents count from 1.
ordered_json pair_from_one(const std::array<std::uint16_t, 2>& channels) {
  return ordered_json::array({channels[0] + 1, channels[1] + 1});
}

ordered_json devices_of(const ws::devices::Devices& listed) {
  ordered_json audio = ordered_json::array();
  for (const ws::devices::DeviceInfo& device : listed.audio) {
    audio.push_back(ordered_json{{"name", device.id.name},
                                 {"outputs", device.id.output_channels},
                                 {"inputs", device.id.input_channels},
                                 {"sample_rates", device.sample_rates}});
  }
  return ordered_json{
      {"backend", listed.backend}, {"audio", std::move(audio)}, {"midi_inputs", listed.midi_inputs}};
}

// Every value from the one copy, so that they belong together even while
// the runtime moves on.
ordered_json state_of(const ws::Snapshot& snapshot) {
  const ws::Config& config = snapshot.config;
  std::string phase(ws::name(snapshot.phase));
  for (char& c : phase) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::optional<double> buffer_ms = snapshot.buffer_duration_ms();
  return ordered_json{
      {"available", true},
      {"state", std::move(phase)},
      {"error", text_or_null(snapshot.error)},
      {"warning", text_or_null(snapshot.warning)},
      {"output", config.output ? config.output->name : std::string("System default")},
      {"output_channels", pair_from_one(config.output_channels)},
      {"external_input", config.input ? ordered_json(config.input->name) : ordered_json()},
      {"input_channels", pair_from_one(config.input_channels)},
      {"sample_rate_requested", config.sample_rate},
      {"buffer_frames_requested", config.buffer_frames},
      {"sample_rate", snapshot.actual_sample_rate},
      {"buffer_frames", snapshot.actual_buffer_frames},
      {"buffer_ms", buffer_ms ? ordered_json(*buffer_ms) : ordered_json()},
      {"midi_inputs", config.auto_midi ? ordered_json("automatic") : ordered_json(config.midi_inputs)},
      {"midi_channel", config.midi_channel ? ordered_json(*config.midi_channel) : ordered_json("ALL")},
      {"xruns", snapshot.xruns},
      {"devices", devices_of(snapshot.devices)},
  };
}

}  // namespace

ordered_json audio_state() {
  const std::shared_ptr<ws::AppHandle> runtime = ws::AppHandle::current();
  if (!runtime) {
    return ordered_json{{"available", false},
                        {"why", "only the standalone application has audio and MIDI settings of its own"}};
  }
  return state_of(runtime->snapshot());
}

}  // namespace zl58_plugin::editor::agent
