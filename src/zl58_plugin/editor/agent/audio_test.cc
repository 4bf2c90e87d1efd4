/*
 * Tests the "audio.get" answer, and the part of it that "describe" carries, against a runtime
 * handle filled in by hand. A Registered object makes its handle the current one of the process
 * while it lives; the test publishes a snapshot or sets counters, and the next call reads both.
 * Whole answers are compared as dumped text, so the order of keys and the written form of numbers
 * count too. Because the handle is shared by the process, it has to be withdrawn before a test can
 * expect "not available".
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "wrenfold_standalone/app_handle.h"
#include "zl58_plugin/editor/editing_testing.h"

namespace zl58_plugin::editor::agent {
namespace {

using nlohmann::ordered_json;
namespace ws = wrenfold_standalone;

const ordered_json NOT_AVAILABLE = ordered_json::parse(
    R"({"available": false, "why": "only the standalone application has audio and MIDI settings of its own"})");

// A runtime handle registered for the process, whose published state and
// live counters the test sets as the control and audio threads would.
struct Registered {
  Registered() { ws::AppHandle::install_current(handle); }
  // Withdraws the handle, so that a later test in the same process does not find this one's
  // runtime.
  ~Registered() { ws::AppHandle::install_current(nullptr); }
  // The object returned by lock_published lives until the end of the statement and so spans the
  // whole assignment.
  void publish(const ws::Snapshot& snapshot) { *handle->lock_published() = snapshot; }

  // Declared before handle, as is metrics, because the initialiser of handle uses both and members
  // are built in this order. The pair also keeps the receiving end alive as long as the handle.
  std::pair<ws::Sender<ws::Command>, ws::Receiver<ws::Command>> channel = ws::command_channel();
  // The handle shares this very object, so a value set here shows in the next answer without
  // another publish.
  std::shared_ptr<ws::runtime::Metrics> metrics = std::make_shared<ws::runtime::Metrics>();
  std::shared_ptr<ws::AppHandle> handle =
      std::make_shared<ws::AppHandle>(channel.first, std::make_shared<ws::routing::MidiQueue>(), metrics);
};

// Inputs come before outputs here, as in DeviceId, while the JSON lists outputs first. Both are
// plain 16-bit numbers, so swapped arguments would still compile.
ws::devices::DeviceInfo device(std::string name, std::uint16_t inputs, std::uint16_t outputs,
                               std::vector<std::uint32_t> rates) {
  ws::devices::DeviceInfo info;
  info.id = {std::move(name), inputs, outputs};
  info.sample_rates = std::move(rates);
  return info;
}

class AudioState : public testing::AgentTest {};

TEST_F(AudioState, WithoutARuntimeOnlyTheTwoKeys) {
  EXPECT_EQ(ok("audio.get", R"({"ignored": true})").dump(), NOT_AVAILABLE.dump());
  EXPECT_EQ(audio_state().dump(), NOT_AVAILABLE.dump());
  {
    // Registering is enough for "available" to be true; no snapshot has been published yet. The
    // block ends the registration before the last check.
    Registered runtime;
    EXPECT_EQ(ok("audio.get")["available"], true);
  }
  // The runtime gone: not available again.
  EXPECT_EQ(ok("audio.get").dump(), NOT_AVAILABLE.dump());
}

TEST_F(AudioState, TheInitialSettingsBeforeAnyStreamRuns) {
  Registered runtime;
  ws::Snapshot starting;
  starting.phase = ws::Phase::Starting;
  runtime.publish(starting);
  // Channels are stored from 0 and shown from 1, so the default input pair [1, 1] is {0, 0} in the
  // configuration. With an actual rate of 0 there is no buffer length, hence the null.
  const ordered_json expected = ordered_json::parse(R"({
    "available": true, "state": "STARTING", "error": null, "warning": null,
    "output": "System default", "output_channels": [1, 2], "external_input": null, "input_channels": [1, 1],
    "sample_rate_requested": 0, "buffer_frames_requested": 256, "sample_rate": 0, "buffer_frames": 0,
    "buffer_ms": null, "midi_inputs": "automatic", "midi_channel": "ALL", "xruns": 0,
    "devices": {"backend": "", "audio": [], "midi_inputs": []}})");
  EXPECT_EQ(ok("audio.get").dump(), expected.dump());  // the keys' order too
}

TEST_F(AudioState, ARunningStreamWithItsDevicesAndChoices) {
  Registered runtime;
  ws::Snapshot running;
  running.phase = ws::Phase::Running;
  running.error = "The output device went away.";
  running.warning = "Session file is too large; original preserved.";
  // A configured device that the listing no longer shows is still named.
  running.config.output = ws::devices::DeviceId{"USB Audio", 2, 4};
  // Becomes [3, 4] in the answer; the input pair {1, 0} becomes [2, 1], which shows that the order
  // is kept and not sorted.
  running.config.output_channels = {2, 3};
  running.config.input = ws::devices::DeviceId{"Line In", 2, 0};
  running.config.input_channels = {1, 0};
  running.config.sample_rate = 44100;
  running.config.buffer_frames = 512;
  running.config.auto_midi = false;
  // The chosen inputs stand in another order than the listed ones below, so an answer that mixed
  // up the two lists or sorted them would be caught.
  running.config.midi_inputs = {"Pads", "Keys"};
  running.config.midi_channel = 10;
  running.devices.backend = "ALSA";
  running.devices.audio = {device("Speakers", 0, 2, {44100, 48000}), device("Mic", 1, 0, {})};
  running.devices.midi_inputs = {"Keys", "Pads"};
  // The answer has no key for the default output, the unresponsive devices or the MIDI overflows;
  // they are set so that the exact comparison shows they stay out.
  running.devices.default_output = ws::devices::DeviceId{"Speakers", 0, 2};
  running.devices.unresponsive = {"Gone"};
  running.xruns = 99;  // published counts are not the live ones
  running.midi_overflows = 5;
  runtime.publish(running);
  // The live values differ from the requested 44100 and 512, so the two pairs cannot be confused.
  // The buffer length follows the live ones: 256 / 48000 s is 5.333 ms.
  runtime.metrics->actual_sample_rate = 48000;
  runtime.metrics->actual_buffer_frames = 256;
  runtime.metrics->xruns = 3;
  runtime.metrics->output_frames = 4800;

  const ordered_json expected = ordered_json::parse(R"({
    "available": true, "state": "RUNNING", "error": "The output device went away.",
    "warning": "Session file is too large; original preserved.",
    "output": "USB Audio", "output_channels": [3, 4], "external_input": "Line In", "input_channels": [2, 1],
    "sample_rate_requested": 44100, "buffer_frames_requested": 512, "sample_rate": 48000, "buffer_frames": 256,
    "buffer_ms": 5.333333333333333, "midi_inputs": ["Pads", "Keys"], "midi_channel": 10, "xruns": 3,
    "devices": {"backend": "ALSA",
                "audio": [{"name": "Speakers", "outputs": 2, "inputs": 0, "sample_rates": [44100, 48000]},
                          {"name": "Mic", "outputs": 0, "inputs": 1, "sample_rates": []}],
                "midi_inputs": ["Keys", "Pads"]}})");
  EXPECT_EQ(ok("audio.get").dump(), expected.dump());

  // No inputs chosen and no automatic choice: an empty list. Automatic
  // choice names itself even when the runtime has picked a port.
  running.config.midi_inputs.clear();
  runtime.publish(running);
  EXPECT_EQ(ok("audio.get")["midi_inputs"], ordered_json::array());
  running.config.auto_midi = true;
  running.config.midi_inputs = {"Keys"};
  runtime.publish(running);
  EXPECT_EQ(ok("audio.get")["midi_inputs"], "automatic");

  // The stream stopped: no latency to give.
  runtime.metrics->actual_sample_rate = 0;
  EXPECT_TRUE(ok("audio.get")["buffer_ms"].is_null());
}

TEST_F(AudioState, EveryPhaseInCapitals) {
  Registered runtime;
  // A phase added to ws::Phase is not covered until it is added here with its word.
  const std::pair<ws::Phase, const char*> phases[] = {{ws::Phase::Stopped, "STOPPED"},
                                                      {ws::Phase::Starting, "STARTING"},
                                                      {ws::Phase::Running, "RUNNING"},
                                                      {ws::Phase::Recovering, "RECOVERING"},
                                                      {ws::Phase::Error, "ERROR"}};
  for (const auto& [phase, word] : phases) {
    runtime.handle->lock_published()->phase = phase;
    EXPECT_EQ(ok("audio.get")["state"], word);
  }
}

// "describe" carries the running state's four members, and null once the
// runtime is gone.
TEST_F(AudioState, DescribeCopiesFourMembersWhileARuntimeRuns) {
  // The editor is opened before any runtime is registered, so "describe" has to look the handle up
  // at each call and cannot rely on one found at opening.
  open(true);
  {
    Registered runtime;
    runtime.handle->lock_published()->phase = ws::Phase::Running;
    runtime.metrics->actual_sample_rate = 48000;
    runtime.metrics->actual_buffer_frames = 128;
    const ordered_json described = ok("describe");
    EXPECT_EQ(described["kind"], "standalone");
    // Only these four members are copied, in this order; an "error" of null is still written out
    // as a key.
    EXPECT_EQ(described["audio"].dump(),
              R"({"state":"RUNNING","sample_rate":48000,"buffer_frames":128,"error":null})");
  }
  EXPECT_TRUE(ok("describe")["audio"].is_null());
}

}  // namespace
}  // namespace zl58_plugin::editor::agent
