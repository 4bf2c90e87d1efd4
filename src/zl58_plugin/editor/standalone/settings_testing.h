// For tests: a registered standalone runtime without a control thread. Its
// command channel is the test's to read, as the control thread would, and
// its published state lists three audio devices and two MIDI inputs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wrenfold_standalone/app_handle.h"
#include "wrenfold_standalone/command.h"
#include "zl58_plugin/editor/standalone/settings.h"

namespace zl58_plugin::standalone_settings::testing {

// Inputs come before outputs: id("Mic", 1, 0) is a device that only records.
inline DeviceId id(std::string name, std::uint16_t in, std::uint16_t out) {
  return DeviceId{std::move(name), in, out};
}

// The default rates and the missing buffer range describe a plain device; Duplex passes its own.
inline wrenfold_standalone::devices::DeviceInfo device(DeviceId device_id,
                                                       std::vector<std::uint32_t> rates = {44100, 48000},
                                                       std::optional<std::array<std::uint32_t, 2>> range = std::nullopt) {
  wrenfold_standalone::devices::DeviceInfo info;
  info.id = device_id;
  // A device without outputs, such as Mic, keeps an empty list of output configurations.
  if (device_id.output_channels > 0) {
    info.output_configs.push_back({device_id.output_channels, 44100, 48000, range});
  }
  info.sample_rates = std::move(rates);
  return info;
}

// Installs itself as the process-wide current handle, so only one should be alive at a time: the
// destructor clears that handle whichever runtime set it.
struct Runtime {
  explicit Runtime(std::size_t capacity = wrenfold_standalone::COMMAND_CAPACITY,
                   std::filesystem::path state_dir = {}) {
    namespace ws = wrenfold_standalone;
    // The receiver is kept in `commands`, so that sent commands wait there until the test reads
    // them. With a small capacity a test can fill the channel.
    auto [sender, receiver] = ws::bounded<ws::Command>(capacity);
    commands.emplace(std::move(receiver));
    handle = std::make_shared<ws::AppHandle>(std::move(sender), std::make_shared<ws::routing::MidiQueue>(),
                                             std::make_shared<ws::runtime::Metrics>(), std::move(state_dir));
    ws::AppHandle::install_current(handle);
    auto published = handle->lock_published();
    published->devices.backend = "ALSA";
    published->devices.audio = {device(id("Speakers", 0, 2)), device(id("Mic", 1, 0)),
                                device(id("Duplex", 4, 1), {48000, 96000}, std::array<std::uint32_t, 2>{24, 10000})};
    published->devices.default_output = id("Speakers", 0, 2);
    published->devices.midi_inputs = {"Keys", "Pads"};
  }
  ~Runtime() {
    wrenfold_standalone::AppHandle::install_current(nullptr);
  }
  // A copy would clear the current handle a second time when destroyed.
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // A dialog whose thread standing is `standings`.
  Dialog dialog(Instant now = Instant{}) {
    // The function holds a pointer to this Runtime, so the dialog must not outlive it. It reads
    // `standings` at each call, so later changes to that field are seen.
    return Dialog(handle, now, [this] { return standings; });
  }

  std::optional<wrenfold_standalone::Receiver<wrenfold_standalone::Command>> commands;
  std::shared_ptr<wrenfold_standalone::AppHandle> handle;
  Standings standings;
};

}  // namespace zl58_plugin::standalone_settings::testing
