/*
 * Pins the starting configuration, the buffer-duration arithmetic and the exact debug text of the
 * configuration, device and snapshot records. The texts are compared literally, so renaming,
 * adding or reordering a printed field breaks them even when nothing else changes.
 */
#include "wrenfold_standalone/snapshot.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "wrenfold_standalone/files/config.h"
#include "wrenfold_standalone/files/devices/inventory.h"

namespace wrenfold_standalone {
namespace {

// Config::initial() is also the base of the texts in DebugRendering, so a changed default has to
// be updated there too.
TEST(Config, InitialSettings) {
  const Config config = Config::initial();
  EXPECT_EQ(config.output, std::nullopt);
  EXPECT_EQ(config.output_channels, (std::array<std::uint16_t, 2>{0, 1}));
  EXPECT_EQ(config.input, std::nullopt);
  EXPECT_EQ(config.input_channels, (std::array<std::uint16_t, 2>{0, 0}));
  EXPECT_EQ(config.sample_rate, 0u);
  EXPECT_EQ(config.buffer_frames, 256u);
  EXPECT_TRUE(config.midi_inputs.empty());
  EXPECT_TRUE(config.auto_midi);
  EXPECT_EQ(config.midi_channel, std::nullopt);
}

TEST(Snapshot, BufferDurationNeedsARunningRate) {
  Snapshot snapshot;
  snapshot.actual_buffer_frames = 256;
  // Frames are set but the rate is still 0: the result must be none, not a division by zero.
  EXPECT_EQ(snapshot.buffer_duration_ms(), std::nullopt);
  snapshot.actual_sample_rate = 48000;
  // ASSERT ends the test here if there is no value, before the next line dereferences it.
  ASSERT_TRUE(snapshot.buffer_duration_ms().has_value());
  // 256 * 1000 / 48000 = 5.333...; the tolerance leaves room for rounding.
  EXPECT_NEAR(*snapshot.buffer_duration_ms(), 5.333333333333333, 1e-12);
  // Zero frames at a known rate last 0 ms, which is distinct from none.
  snapshot.actual_buffer_frames = 0;
  EXPECT_EQ(snapshot.buffer_duration_ms(), 0.0);
}

TEST(DebugRendering, NamesEachFieldInDeclarationOrder) {
  Config config = Config::initial();
  // The quotes in the name check that strings are escaped in the output.
  config.output = devices::DeviceId{.name = "USB \"Pro\" Audio", .input_channels = 2, .output_channels = 4};
  config.midi_inputs = {"Keys 20:0", "Pads"};
  config.midi_channel = 10;
  EXPECT_EQ(fmt::format("{}", config),
            "Config { output: Some(DeviceId { name: \"USB \\\"Pro\\\" Audio\", input_channels: 2, "
            "output_channels: 4 }), output_channels: [0, 1], input: None, input_channels: [0, 0], "
            "sample_rate: 0, buffer_frames: 256, midi_inputs: [\"Keys 20:0\", \"Pads\"], auto_midi: true, "
            "midi_channel: Some(10) }");

  devices::DeviceInfo info;
  info.id = {.name = "hw:0", .input_channels = 0, .output_channels = 2};
  info.output_configs = {{.channels = 2, .min_sample_rate = 8000, .max_sample_rate = 48000, .buffer_range = {{16, 4096}}}};
  info.sample_rates = {44100, 48000};
  // default_sample_rate is not assigned above, so the 48000 expected here is its default.
  EXPECT_EQ(fmt::format("{}", info),
            "DeviceInfo { id: DeviceId { name: \"hw:0\", input_channels: 0, output_channels: 2 }, "
            "input_configs: [], output_configs: [StreamCapability { channels: 2, min_sample_rate: 8000, "
            "max_sample_rate: 48000, buffer_range: Some([16, 4096]) }], sample_rates: [44100, 48000], "
            "default_sample_rate: 48000 }");

  Snapshot snapshot;
  snapshot.phase = Phase::Recovering;
  snapshot.error = "Device no longer supports selected stream configuration";
  snapshot.xruns = 2;
  // The configuration part comes from the formatter, as its text was already checked literally
  // above.
  EXPECT_EQ(fmt::format("{}", snapshot),
            "Snapshot { config: " + fmt::format("{}", Config::initial()) +
                ", devices: Devices { backend: \"\", audio: [], default_output: None, default_sample_rate: 48000, "
                "midi_inputs: [], unresponsive: [] }, phase: Recovering, "
                "error: Some(\"Device no longer supports selected stream configuration\"), warning: None, "
                "actual_sample_rate: 0, actual_buffer_frames: 0, xruns: 2, midi_overflows: 0, input_overflows: 0, "
                "output_frames: 0 }");
  EXPECT_EQ(fmt::format("{}", Phase::Stopped), "Stopped");
  EXPECT_EQ(fmt::format("{}", Phase::Error), "Error");
}

}  // namespace
}  // namespace wrenfold_standalone
