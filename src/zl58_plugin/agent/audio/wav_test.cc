/*
 * Tests the WAV gate and the writer, first apart and then together. The gate runs over the shared
 * fixtures, and whatever it accepts is compared with the result of the bare decoder. The writer's
 * header is read back at fixed byte offsets, and files then go from the writer through the gate
 * and must return with the same bits.
 */
#include "zl58_plugin/agent/audio/wav.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "zl58_plugin/agent/audio/wav_testing.h"

namespace zl58_plugin::agent::audio {
namespace {

using wrenfold_analysis::wav::testing::bytes;

TEST(StrictWav, GateCases) {
  for (const auto& c : testing::gate_cases()) {
    SCOPED_TRACE(c.name);
    const auto got = strict_wav(bytes(c.file));
    // The fatal assertions guard the lines that use the result, and they leave the whole test:
    // after one fails, the remaining fixtures are not run.
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      // What passes decodes exactly as the decoder alone decodes it.
      const auto plain = wrenfold_analysis::wav::read(bytes(c.file));
      ASSERT_TRUE(plain);
      EXPECT_EQ(got->sample_rate, plain->sample_rate);
      EXPECT_EQ(got->channels, plain->channels);
      EXPECT_FALSE(got->channels.empty());
      EXPECT_FALSE(got->channels[0].empty());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), ApiError::params(c.error));
    }
  }
}

TEST(StrictWav, ReadsThroughListAndExtensibleChunks) {
  const auto cases = testing::gate_cases();
  // Finds a fixture by its name, so renaming one in gate_cases fails here. Both returns go through
  // strict_wav, which gives the lambda a single return type.
  const auto find = [&](std::string_view name) {
    for (const auto& c : cases) {
      if (c.name == name) return strict_wav(bytes(c.file));
    }
    ADD_FAILURE() << name;
    return strict_wav({});
  };
  // The same two samples must come out whether a LIST chunk stands in between or the data chunk
  // comes before its format.
  EXPECT_EQ(find("LIST before data")->channels[0], (std::vector<float>{0.5f, -0.5f}));
  EXPECT_EQ(find("fmt after data")->channels[0], (std::vector<float>{0.5f, -0.5f}));
  // The bytes 00 00 40 are 0x400000 in little-endian order, half of the 24-bit full scale
  // 0x800000.
  EXPECT_EQ(find("extensible PCM 24")->channels[0], std::vector<float>{0.5f});
  const auto stereo = find("stereo float at 192000 Hz");
  EXPECT_EQ(stereo->sample_rate, 192000u);
  EXPECT_EQ(stereo->channels, (std::vector<std::vector<float>>{{0.5f}, {-0.5f}}));
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return wrenfold_analysis::wav::u32(b, at);
}

TEST(WavWriter, HeaderFields) {
  // Without channels there are no frames, so the file is the bare header: the RIFF size is 36 and
  // the data size 0.
  const auto none = wav(48000, {});
  ASSERT_EQ(none.size(), 44u);
  EXPECT_EQ(std::string(none.begin(), none.begin() + 4), "RIFF");
  EXPECT_EQ(u32_at(none, 4), 36u);
  EXPECT_EQ(wrenfold_analysis::wav::u16(none, 22), 0u);
  EXPECT_EQ(u32_at(none, 40), 0u);

  const std::vector<std::vector<float>> two{{1, 2, 3}, {4, 5, 6}};
  const auto b = wav(44100, two);
  // 3 frames of 2 channels at 4 bytes a sample make 24 bytes of data.
  ASSERT_EQ(b.size(), 44u + 24);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(u32_at(b, 4), 60u);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32_at(b, 16), 16u);
  EXPECT_EQ(wrenfold_analysis::wav::u16(b, 20), 3u);
  EXPECT_EQ(wrenfold_analysis::wav::u16(b, 22), 2u);
  EXPECT_EQ(u32_at(b, 24), 44100u);
  // The byte rate is the sample rate times the frame size, here 2 channels * 4 bytes = 8.
  EXPECT_EQ(u32_at(b, 28), 44100u * 8);
  EXPECT_EQ(wrenfold_analysis::wav::u16(b, 32), 8u);
  EXPECT_EQ(wrenfold_analysis::wav::u16(b, 34), 32u);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(u32_at(b, 40), 24u);
  // Frame by frame, channel by channel.
  const float order[] = {1, 4, 2, 5, 3, 6};
  // Sample i of the file starts at 44 + 4 * i: the third, at byte 52, is the left channel's second
  // value, 2.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(u32_at(b, 44 + 4 * i), std::bit_cast<std::uint32_t>(order[i]));
}

TEST(WavWriter, RoundTripsThroughTheGateBitForBit) {
  // Values that a detour through integers, a flush of tiny numbers to zero or a clamp to 1.0 would
  // change.
  const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::max(), 0.1f, -1.0f, 1e-30f};
  std::vector<float> left(std::begin(specials), std::end(specials));
  // The right channel is the left one reversed, so swapped channels cannot pass unnoticed.
  std::vector<float> right(left.rbegin(), left.rend());
  // 8000 and 192000 are the two ends of the range that the gate accepts.
  for (std::uint32_t rate : {8000u, 48000u, 192000u}) {
    for (const auto& channels : {std::vector<std::vector<float>>{left}, std::vector<std::vector<float>>{left, right}}) {
      const auto file = wav(rate, channels);
      const auto back = strict_wav(file);
      ASSERT_TRUE(back) << back.error().message();
      EXPECT_EQ(back->sample_rate, rate);
      ASSERT_EQ(back->channels.size(), channels.size());
      for (std::size_t c = 0; c < channels.size(); ++c) {
        ASSERT_EQ(back->channels[c].size(), channels[c].size());
        for (std::size_t i = 0; i < channels[c].size(); ++i) {
          // Bits are compared because == on floats would take -0.0 for 0.0.
          EXPECT_EQ(std::bit_cast<std::uint32_t>(back->channels[c][i]), std::bit_cast<std::uint32_t>(channels[c][i]));
        }
      }
    }
  }
}

TEST(WavWriter, AShortChannelIsPaddedWithZeros) {
  // The first channel sets 2 frames, so the second, with one sample, gets a zero for its missing
  // one.
  const auto b = wav(8000, std::vector<std::vector<float>>{{1, 2}, {3}});
  const auto back = strict_wav(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->channels[1], (std::vector<float>{3, 0}));
}

}  // namespace
}  // namespace zl58_plugin::agent::audio
