/*
 * Checks the description of a device against a fake whose ranges, default and error are set by
 * hand: once with everything reported, once with the outputs refused.
 */
#include "wrenfold_standalone/devices/describe.h"

#include <gtest/gtest.h>

#include "platform/audio/audio_testing.h"

namespace wrenfold_standalone::devices {
namespace {

using platform::audio::SampleFormat;
using platform::audio::SupportedRange;
using platform::audio::testing::FakeDevice;

TEST(DescribeNamed, TakesChannelsRatesAndRangesFromTheLibrary) {
  FakeDevice device("Card");
  device.outputs = {SupportedRange{2, 8000, 48000, std::array<std::uint32_t, 2>{32, 4096}, SampleFormat::I16},
                    SupportedRange{6, 8000, 48000, std::nullopt, SampleFormat::F32}};
  device.inputs = {SupportedRange{1, 44100, 44100, std::nullopt, SampleFormat::I16}};
  device.default_output = platform::audio::DefaultConfig{2, 44100, SampleFormat::F32};
  const DeviceInfo info = describe_named(device, "Listed name");
  // The name is the argument, not the fake's own; 1 is the sole input range's count and 6 the
  // larger of the outputs' 2 and 6.
  EXPECT_EQ(info.id, (DeviceId{"Listed name", 1, 6}));
  // Both ends count as inside: 48000 equals the ranges' upper bound, while 88200 and up lie beyond
  // it.
  EXPECT_EQ(info.sample_rates, (std::vector<std::uint32_t>{44100, 48000}));
  EXPECT_EQ(info.default_sample_rate, 44100u);
  ASSERT_EQ(info.output_configs.size(), 2u);
  EXPECT_EQ(info.output_configs[0], (StreamCapability{2, 8000, 48000, std::array<std::uint32_t, 2>{32, 4096}}));
  EXPECT_EQ(info.output_configs[1].buffer_range, std::nullopt);
  EXPECT_EQ(info.input_configs.size(), 1u);
}

TEST(DescribeNamed, ARefusingDeviceHasNoRangesAndTheFallbackRate) {
  FakeDevice device("Card");
  device.inputs = {SupportedRange{2, 8000, 192000, std::nullopt, SampleFormat::I16}};
  device.output_error = "busy";
  const DeviceInfo info = describe_named(device, "Card");
  // The inputs still give 2 although the output query fails, since the directions are asked
  // separately.
  EXPECT_EQ(info.id, (DeviceId{"Card", 2, 0}));
  EXPECT_TRUE(info.output_configs.empty());
  EXPECT_TRUE(info.sample_rates.empty());  // input ranges are not consulted
  EXPECT_EQ(info.default_sample_rate, 48000u);
}

}  // namespace
}  // namespace wrenfold_standalone::devices
