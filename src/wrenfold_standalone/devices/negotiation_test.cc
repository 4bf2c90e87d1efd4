/*
 * Runs negotiation through a table of cases, each a small change to the initial settings or to a
 * fixed inventory, and compares the refusal text or the whole result. The inventory has entries
 * made to provoke particular outcomes: a mono device, two equal ones, one whose default rate is
 * too low, and one with several channel counts. Further tests call choose and resolve_device
 * directly and check how a default MIDI port is picked, the latter in the runtime namespace.
 */
#include "wrenfold_standalone/devices/negotiation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "wrenfold_standalone/runtime/default_midi.h"

namespace wrenfold_standalone::devices {
namespace {

using Channels = std::array<std::uint16_t, 2>;

StreamCapability capability(std::uint16_t channels, std::uint32_t min_rate, std::uint32_t max_rate,
                            std::optional<std::array<std::uint32_t, 2>> buffers) {
  return {.channels = channels, .min_sample_rate = min_rate, .max_sample_rate = max_rate, .buffer_range = buffers};
}

// `in` and `out` go into the id alone and are not derived from the capabilities, so a caller has
// to keep the two in step. sample_rates stays empty because negotiation does not read it.
DeviceInfo device(std::string name, std::uint16_t in, std::uint16_t out, std::vector<StreamCapability> inputs,
                  std::vector<StreamCapability> outputs, std::uint32_t default_rate = 48000) {
  return {.id = {std::move(name), in, out},
          .input_configs = std::move(inputs),
          .output_configs = std::move(outputs),
          .sample_rates = {},
          .default_sample_rate = default_rate};
}

// Lookup compares the whole id, so the name and both counts here must equal those of an entry in
// inventory().
const DeviceId SPEAKERS{"Speakers", 0, 2};
const DeviceId MONO{"Mono", 0, 1};
const DeviceId INTERFACE{"Interface", 8, 8};
const DeviceId TWIN{"Twin", 0, 2};
const DeviceId SLOW{"Slow", 0, 2};

// The inventory every case starts from: the stereo speakers are the default.
Devices inventory() {
  Devices devices;
  devices.audio = {
      device("Speakers", 0, 2, {}, {capability(2, 8000, 192000, {{16, 8192}})}),
      device("Mono", 0, 1, {}, {capability(1, 8000, 96000, std::nullopt)}),
      device("Interface", 8, 8, {capability(8, 44100, 96000, std::nullopt), capability(2, 44100, 96000, std::nullopt)},
             {capability(8, 44100, 96000, {{32, 8192}}), capability(6, 44100, 96000, {{32, 8192}})}),
      device("Twin", 0, 2, {}, {capability(2, 8000, 192000, std::nullopt)}),
      device("Twin", 0, 2, {}, {capability(2, 8000, 192000, std::nullopt)}),
      device("Slow", 0, 2, {}, {capability(2, 4000, 48000, std::nullopt)}, 4000),
  };
  devices.default_output = SPEAKERS;
  return devices;
}

// Port numbers wrap at `distinct`: (65, 60) gives Port 0 to Port 59 and then Port 0 to Port 4
// again. `distinct` must not be 0, as it is the divisor.
std::vector<std::string> names(int count, int distinct) {
  std::vector<std::string> result;
  for (int i = 0; i < count; ++i) result.push_back(fmt::format("Port {}", i % distinct));
  return result;
}

// What a case expects of a negotiation that succeeds.
struct Shape {
  DeviceId output;
  std::uint32_t sample_rate;
  Channels output_channels;  // in the negotiated configuration
  std::uint16_t output_stream_channels;
  std::optional<DeviceId> input;
  std::uint16_t input_stream_channels = 0;
};

// `change` edits fresh copies before the call; `expected` holds either the shape or the exact
// refusal text.
struct Case {
  const char* what;
  std::function<void(Config&, Devices&)> change;
  base::expected<Shape, std::string> expected;
};

const std::string BUFFER = "Buffer size must be between 16 and 8192 frames.";
const std::string MIDI_CHANNEL = "MIDI channel must be ALL or 1\u201316.";
const std::string UNSUPPORTED = "Selected channels, sample rate or buffer size are unsupported by this device.";
const std::string RATE = "Sample rate must be between 8000 and 384000 Hz.";
// Copies SPEAKERS during start-up, so it has to stay below it: these globals are initialized in
// the order they are defined.
const Shape DEFAULT_SHAPE{SPEAKERS, 48000, {0, 1}, 2, std::nullopt};

// Cases with more than one wrong value show the order of the checks: 65 inputs over 60 names are
// refused for their number, not for the repeats.
TEST(Negotiation, ChecksInOrderAndShapesTheStreams) {
  using tl::unexpected;
  const Case cases[] = {
      {"initial settings on the default output", [](Config&, Devices&) {}, DEFAULT_SHAPE},
      {"buffer 15 before everything else",
       [](Config& c, Devices& d) {
         // Buffer, MIDI channel, input list and output are all wrong here; only the buffer's text
         // may come back.
         c.buffer_frames = 15;
         c.midi_channel = 0;
         c.midi_inputs = names(65, 1);
         d.default_output.reset();
       },
       unexpected(BUFFER)},
      {"buffer 8193", [](Config& c, Devices&) { c.buffer_frames = 8193; }, unexpected(BUFFER)},
      {"buffer 16", [](Config& c, Devices&) { c.buffer_frames = 16; }, DEFAULT_SHAPE},
      {"buffer 8192", [](Config& c, Devices&) { c.buffer_frames = 8192; }, DEFAULT_SHAPE},
      {"channel 0", [](Config& c, Devices&) { c.midi_channel = 0; }, unexpected(MIDI_CHANNEL)},
      {"channel 17", [](Config& c, Devices&) { c.midi_channel = 17; }, unexpected(MIDI_CHANNEL)},
      {"channel 16", [](Config& c, Devices&) { c.midi_channel = 16; }, DEFAULT_SHAPE},
      {"65 inputs, some repeated", [](Config& c, Devices&) { c.midi_inputs = names(65, 60); },
       unexpected(std::string("At most 64 MIDI inputs may be selected."))},
      {"64 distinct inputs", [](Config& c, Devices&) { c.midi_inputs = names(64, 64); }, DEFAULT_SHAPE},
      {"a repeated input", [](Config& c, Devices&) { c.midi_inputs = {"Keys", "Pads", "Keys"}; },
       unexpected(std::string("A MIDI input may only be selected once."))},
      {"no output and no default", [](Config&, Devices& d) { d.default_output.reset(); },
       unexpected(std::string("No audio output is available. Connect a device and refresh."))},
      {"a named device whose counts differ", [](Config& c, Devices&) { c.output = DeviceId{"Speakers", 2, 2}; },
       unexpected(std::string("Audio device 'Speakers' is unavailable. Refresh or select a device."))},
      {"two equal devices", [](Config& c, Devices&) { c.output = TWIN; },
       unexpected(std::string(
           "Audio device 'Twin' is ambiguous. Rename duplicate devices or select a distinct device."))},
      {"an ambiguous default", [](Config&, Devices& d) { d.default_output = TWIN; },
       unexpected(std::string(
           "Audio device 'Twin' is ambiguous. Rename duplicate devices or select a distinct device."))},
      {"rate 0 takes a default outside the range", [](Config& c, Devices&) { c.output = SLOW; }, unexpected(RATE)},
      {"an explicit rate inside the range on that device",
       [](Config& c, Devices&) {
         // The device's default of 4000 would be refused, but an explicit 8000 replaces it and
         // lies within its 4000 to 48000.
         c.output = SLOW;
         c.sample_rate = 8000;
       },
       Shape{SLOW, 8000, {0, 1}, 2, std::nullopt}},
      {"rate 384001", [](Config& c, Devices&) { c.sample_rate = 384001; }, unexpected(RATE)},
      {"an explicit rate", [](Config& c, Devices&) { c.sample_rate = 96000; },
       Shape{SPEAKERS, 96000, {0, 1}, 2, std::nullopt}},
      {"a mono default output plays the mix on its channel", [](Config&, Devices& d) { d.default_output = MONO; },
       Shape{MONO, 48000, {0, 0}, 1, std::nullopt}},
      {"the same mono device named keeps [0, 1]", [](Config& c, Devices&) { c.output = MONO; },
       unexpected(UNSUPPORTED)},
      {"the mono default with other channels is left alone",
       [](Config& c, Devices& d) {
         d.default_output = MONO;
         // Only exactly [0, 1] is replaced for a mono default. Here index 1 still asks for two
         // channels, which the device lacks.
         c.output_channels = {1, 0};
       },
       unexpected(UNSUPPORTED)},
      {"a capability without a buffer range takes any buffer",
       [](Config& c, Devices& d) {
         d.default_output = MONO;
         c.buffer_frames = 8192;
       },
       Shape{MONO, 48000, {0, 0}, 1, std::nullopt}},
      {"indices [0, 5] choose 6 of 8 and 6",
       [](Config& c, Devices&) {
         // Both output ranges reach index 5; the 6 wins although the 8 is listed first.
         c.output = INTERFACE;
         c.output_channels = {0, 5};
       },
       Shape{INTERFACE, 48000, {0, 5}, 6, std::nullopt}},
      {"indices [7, 2] need all 8",
       [](Config& c, Devices&) {
         // The larger index decides wherever it stands: 7 rules out the 6-channel range.
         c.output = INTERFACE;
         c.output_channels = {7, 2};
       },
       Shape{INTERFACE, 48000, {7, 2}, 8, std::nullopt}},
      {"index 8 is beyond every capability",
       [](Config& c, Devices&) {
         c.output = INTERFACE;
         c.output_channels = {0, 8};
       },
       unexpected(UNSUPPORTED)},
      {"a buffer outside the capability's range",
       [](Config& c, Devices&) {
         c.output = INTERFACE;
         // 16 passes the general limits but lies below the 32 at which this device's output ranges
         // begin.
         c.buffer_frames = 16;
       },
       unexpected(UNSUPPORTED)},
      {"index 65535", [](Config& c, Devices&) { c.output_channels = {0, 65535}; },
       unexpected(std::string("Channel index is out of range"))},
      {"an external input opens the fewest channels",
       [](Config& c, Devices&) {
         // The rate of 48000 comes from the output device, and the input must offer it too. Index
         // 1 fits both input ranges, so 2 is taken over 8.
         c.input = INTERFACE;
         c.input_channels = {1, 0};
       },
       Shape{SPEAKERS, 48000, {0, 1}, 2, INTERFACE, 2}},
      {"an external input that does not offer the rate",
       [](Config& c, Devices&) {
         c.input = INTERFACE;
         // The speakers take 22050, so the output passes and the refusal comes from the input,
         // whose ranges start at 44100.
         c.sample_rate = 22050;
       },
       unexpected(UNSUPPORTED)},
      {"an external input that is not listed", [](Config& c, Devices&) { c.input = DeviceId{"Mic", 1, 0}; },
       unexpected(std::string("Audio device 'Mic' is unavailable. Refresh or select a device."))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config config = Config::initial();
    Devices devices = inventory();
    c.change(config, devices);
    const auto result = negotiate(config, devices);
    if (!c.expected) {
      // The message is built only if the assertion fails, so *result is not read when it holds an
      // error.
      ASSERT_FALSE(result.has_value()) << fmt::format("{}", *result);
      EXPECT_EQ(result.error(), c.expected.error());
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    const Shape& shape = *c.expected;
    // Starts from the changed settings, so that everything but the rate and the output channels
    // must come back as it was requested.
    Config wanted = config;
    wanted.sample_rate = shape.sample_rate;
    wanted.output_channels = shape.output_channels;
    EXPECT_EQ(*result, (Negotiated{.config = wanted,
                                   .output = shape.output,
                                   .input = shape.input,
                                   .sample_rate = shape.sample_rate,
                                   .buffer_frames = config.buffer_frames,
                                   .output_stream_channels = shape.output_stream_channels,
                                   .input_stream_channels = shape.input_stream_channels}));
  }
}

TEST(Negotiation, ChooseTakesTheFirstOfEqualCounts) {
  const std::vector<StreamCapability> capabilities = {
      capability(4, 8000, 48000, std::nullopt),
      capability(4, 8000, 96000, {{64, 64}}),
      capability(4, 8000, 96000, std::nullopt),
  };
  // The second fits only buffers of 64; at 96000 with 128 frames the third is the one.
  EXPECT_EQ(choose(capabilities, {3, 0}, 96000, 128), 4);
  // One above the upper bound of the last two entries, which is itself inclusive, as the call
  // before shows for 96000.
  EXPECT_EQ(choose(capabilities, {3, 0}, 96001, 128).error(), UNSUPPORTED);
  const auto info = inventory();
  const auto found = resolve_device(info.audio, INTERFACE);
  ASSERT_TRUE(found.has_value());
  // Compares addresses: the result is the listed entry itself, not a copy, so `info` has to
  // outlive it.
  EXPECT_EQ(*found, &info.audio[2]);
}

}  // namespace
}  // namespace wrenfold_standalone::devices

namespace wrenfold_standalone::runtime {
namespace {

// The cases expect names to be compared by their exact text, spaces included, and a name that
// occurs twice to be left out altogether rather than taken once.
TEST(Negotiation, DefaultMidiSkipsTwinAndBlankNames) {
  struct Case {
    const char* what;
    std::vector<std::string> ports;
    std::vector<std::string> chosen;  // empty: nothing changes
  };
  const Case cases[] = {
      {"the first port", {"Keys", "Pads"}, {"Keys"}},
      {"twins skipped at every occurrence", {"Keys", "Pads", "Keys"}, {"Pads"}},
      {"only twins", {"Keys", "Keys"}, {}},
      {"blank names never", {"", "   ", "\u3000\u00a0", "\tPads "}, {"\tPads "}},
      {"blank twins do not hide the rest", {" ", " ", "Pads"}, {"Pads"}},
      {"untrimmed names differ", {"Keys", "Keys ", "Pads"}, {"Keys"}},
      {"no ports", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config config = Config::initial();
    // The call is expected to report true exactly when it filled in a port.
    EXPECT_EQ(resolve_default_midi(config, c.ports), !c.chosen.empty());
    EXPECT_EQ(config.midi_inputs, c.chosen);
  }

  const std::vector<std::string> ports = {"Keys", "Pads"};
  Config off = Config::initial();
  off.auto_midi = false;
  EXPECT_FALSE(resolve_default_midi(off, ports));
  // Compares whole configurations, so no other field may have changed either.
  EXPECT_EQ(off, [] {
    Config c = Config::initial();
    c.auto_midi = false;
    return c;
  }());
  Config chosen = Config::initial();
  // A selection already made stays, though Keys would be the first port.
  chosen.midi_inputs = {"Pads"};
  EXPECT_FALSE(resolve_default_midi(chosen, ports));
  EXPECT_EQ(chosen.midi_inputs, std::vector<std::string>{"Pads"});
}

}  // namespace
}  // namespace wrenfold_standalone::runtime
