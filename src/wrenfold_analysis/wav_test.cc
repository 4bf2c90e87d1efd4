/*
 * Feeds WAV files built in memory to the plain and the strict reader, and checks the bytes the
 * writer produces. The plain reader is tested for its sample scaling, its walk over the chunks and
 * its error texts. The strict reader runs over a shared table of files, and what it accepts there
 * is decoded again by the plain reader, since both must agree. The writer is checked at fixed byte
 * offsets, then by sending its output back through the strict reader.
 */
#include "wrenfold_analysis/wav.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "wrenfold_analysis/wav_testing.h"

namespace wrenfold_analysis::wav {
namespace {

using namespace testing;

TEST(WavRead, DecodesEverySupportedEncoding) {
  struct Case {
    const char* name;
    Fmt fmt;
    std::string data;
    std::vector<float> expected;
  };
  // Integer samples are divided by half their range, 8-bit ones after centring on 128: 0xFF gives
  // (255 - 128) / 128 = 0.9921875. At 32 bits, 2147483647 / 2147483648 rounds to 1.0f. Strings
  // with zero bytes carry an explicit length, since conversion from a plain literal would stop at
  // the first zero.
  const std::vector<Case> cases{
      {"8-bit", {.bits = 8}, std::string("\x00\x80\xff", 3), {-1.0f, 0.0f, 0.9921875f}},
      {"16-bit", {.bits = 16}, le16(0x8000) + le16(0x7FFF) + le16(1), {-1.0f, 32767.0f / 32768, 1.0f / 32768}},
      {"24-bit", {.bits = 24}, "\xff\xff\x7f" + std::string("\x00\x00\x80", 3), {8388607.0f / 8388608, -1.0f}},
      {"32-bit", {.bits = 32}, le32(0x80000000) + le32(0x7FFFFFFF), {-1.0f, 1.0f}},
      {"float 32", {.tag = 3, .bits = 32}, f32(0.25f) + f32(-3.5f), {0.25f, -3.5f}},
      {"float 64", {.tag = 3, .bits = 64}, f64(0.1) + f64(-2.0), {0.1f, -2.0f}},
      {"extensible PCM 24", {.tag = 0xFFFE, .bits = 24, .size = 40, .sub_tag = 1}, std::string("\x00\x00\x40", 3), {0.5f}},
      {"extensible float", {.tag = 0xFFFE, .bits = 32, .size = 40, .sub_tag = 3}, f32(0.75f), {0.75f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto wav = read(bytes(file(c.fmt, c.data)));
    ASSERT_TRUE(wav) << wav.error();
    EXPECT_EQ(wav->sample_rate, 48000u);
    ASSERT_EQ(wav->channels.size(), 1u);
    EXPECT_EQ(wav->channels[0], c.expected);
  }
}

TEST(WavRead, BeyondFloatRangeAndNanPassThrough) {
  // 1e300 exceeds the largest float and becomes infinity. The plain reader lets both samples
  // through, whereas the strict reader refuses samples that are not finite.
  const auto wav = read(bytes(file({.tag = 3, .bits = 64}, f64(1e300) + f64(NAN))));
  ASSERT_TRUE(wav);
  EXPECT_TRUE(std::isinf(wav->channels[0][0]));
  EXPECT_TRUE(std::isnan(wav->channels[0][1]));
}

TEST(WavRead, SplitsFramesIntoChannelsAndDropsAPartialFrame) {
  // Five 16-bit samples are 10 bytes and a stereo frame takes 4, so two frames are read and the
  // last 2 bytes are dropped.
  const auto wav = read(bytes(file({.channels = 2}, le16(1) + le16(2) + le16(3) + le16(4) + le16(5))));
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->channels.size(), 2u);
  EXPECT_EQ(wav->channels[0], (std::vector<float>{1.0f / 32768, 3.0f / 32768}));
  EXPECT_EQ(wav->channels[1], (std::vector<float>{2.0f / 32768, 4.0f / 32768}));
}

TEST(WavRead, WalksChunks) {
  const std::string data = chunk("data", le16(0x4000));
  // Other chunks are skipped, an odd one with its pad byte.
  auto wav = read(bytes(riff(chunk("LIST", "abc") + fmt_chunk({}) + data + chunk("LIST", "x"))));
  ASSERT_TRUE(wav) << wav.error();
  EXPECT_EQ(wav->channels[0], std::vector<float>{0.5f});
  // fmt after data.
  wav = read(bytes(riff(data + fmt_chunk({.rate = 8000}))));
  ASSERT_TRUE(wav);
  // Differs from the 48000 that Fmt defaults to, so the value must come from the late fmt chunk.
  EXPECT_EQ(wav->sample_rate, 8000u);
  // A later chunk of the same id replaces the earlier.
  wav = read(bytes(riff(fmt_chunk({}) + data + chunk("data", le16(0xC000) + le16(0)))));
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->channels[0], (std::vector<float>{-0.5f, 0.0f}));
  // A data chunk that declares more than the file holds is read as far as
  // it goes, and one declaring nearly 4 GiB does not wrap.
  wav = read(bytes(riff(fmt_chunk({}) + chunk_declaring("data", 0xFFFFFFFF, le16(0x4000) + le16(0x2000)))));
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->channels[0], (std::vector<float>{0.5f, 0.25f}));
  // The odd size, its pad byte and the 8-byte header add up to 0xFFFFFFF7 + 1 + 8 = 2^32, which is
  // 0 in 32 bits and would leave the walk standing on this chunk. Counted in full, the chunk
  // covers everything after it, so the data chunk is not found.
  wav = read(bytes(riff(fmt_chunk({}) + chunk_declaring("JUNK", 0xFFFFFFF7, "") + data)));
  EXPECT_EQ(wav.error(), "no data chunk");
}

TEST(WavRead, NamesWhatIsWrong) {
  const std::string data = chunk("data", le16(0));
  struct Case {
    const char* name;
    std::string file;
    std::string error;
  };
  // The 25-byte extensible body ends one byte into the two-byte sub-format tag at offset 24. The
  // 4-bit row sets its block align by hand because 4 / 8 would make it 0. In the last row the
  // error names the sub-format 6, not the 0xFFFE around it.
  const std::vector<Case> cases{
      {"empty", "", "not a WAV file"},
      {"RIFF only", "RIFF", "not a WAV file"},
      {"not WAVE", "RIFF" + le32(4) + "AVI ", "not a WAV file"},
      {"no chunk", "RIFF" + le32(4) + "WAVE", "truncated chunk"},
      {"half a header", "RIFF" + le32(8) + "WAVEfmt ", "truncated chunk"},
      {"short fmt", riff(chunk_declaring("fmt ", 16, std::string(15, '\0'))), "short fmt chunk"},
      {"short extensible", riff(chunk_declaring("fmt ", 40, fmt_body({.tag = 0xFFFE, .size = 25}))),
       "short extensible fmt chunk"},
      {"no fmt", riff(data), "no fmt chunk"},
      {"no data", riff(fmt_chunk({})), "no data chunk"},
      {"no channels", riff(fmt_chunk({.channels = 0}) + data), "no channels"},
      {"4 bits", riff(fmt_chunk({.bits = 4, .block_align = 1}) + data), "unsupported WAV sample format 1 with 4 bits"},
      {"PCM 64", riff(fmt_chunk({.bits = 64}) + data), "unsupported WAV sample format 1 with 64 bits"},
      {"float 16", riff(fmt_chunk({.tag = 3, .bits = 16}) + data), "unsupported WAV sample format 3 with 16 bits"},
      {"A-law", riff(fmt_chunk({.tag = 6, .bits = 8}) + data), "unsupported WAV sample format 6 with 8 bits"},
      {"extensible naming A-law", riff(fmt_chunk({.tag = 0xFFFE, .bits = 8, .size = 40, .sub_tag = 6}) + data),
       "unsupported WAV sample format 6 with 8 bits"},
  };
  for (const Case& c : cases) {
    const auto wav = read(bytes(c.file));
    ASSERT_FALSE(wav) << c.name;
    EXPECT_EQ(wav.error(), c.error) << c.name;
  }
}

TEST(StrictRead, GateCases) {
  for (const auto& c : gate_cases()) {
    SCOPED_TRACE(c.name);
    const auto got = strict_read(bytes(c.file));
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      // What passes decodes exactly as the decoder alone decodes it.
      const auto plain = read(bytes(c.file));
      ASSERT_TRUE(plain);
      EXPECT_EQ(got->sample_rate, plain->sample_rate);
      // Plain equality is enough, as the strict reader refuses NaN, which would not equal itself.
      EXPECT_EQ(got->channels, plain->channels);
      EXPECT_FALSE(got->channels.empty());
      EXPECT_FALSE(got->channels[0].empty());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(StrictRead, ReadsThroughListAndExtensibleChunks) {
  const auto cases = gate_cases();
  const auto find = [&](std::string_view name) {
    for (const auto& c : cases) {
      if (c.name == name) return strict_read(bytes(c.file));
    }
    ADD_FAILURE() << name;
    return strict_read({});
  };
  EXPECT_EQ(find("LIST before data")->channels[0], (std::vector<float>{0.5f, -0.5f}));
  EXPECT_EQ(find("fmt after data")->channels[0], (std::vector<float>{0.5f, -0.5f}));
  EXPECT_EQ(find("extensible PCM 24")->channels[0], std::vector<float>{0.5f});
  const auto stereo = find("stereo float at 192000 Hz");
  EXPECT_EQ(stereo->sample_rate, 192000u);
  EXPECT_EQ(stereo->channels, (std::vector<std::vector<float>>{{0.5f}, {-0.5f}}));
}

TEST(WavWriter, HeaderFields) {
  const auto none = write(48000, {});
  ASSERT_EQ(none.size(), 44u);
  EXPECT_EQ(std::string(none.begin(), none.begin() + 4), "RIFF");
  // The RIFF size counts what follows its own field: 44 - 8 = 36 without samples, and 36 + 24 = 60
  // for the file below.
  EXPECT_EQ(u32(none, 4), 36u);
  EXPECT_EQ(u16(none, 22), 0u);
  EXPECT_EQ(u32(none, 40), 0u);

  const std::vector<std::vector<float>> two{{1, 2, 3}, {4, 5, 6}};
  const auto b = write(44100, two);
  // Two channels of three 4-byte floats make 24 bytes of data. A frame is 2 x 4 = 8 bytes, which
  // is the block align and the factor in the byte rate.
  ASSERT_EQ(b.size(), 44u + 24);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(u32(b, 4), 60u);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(b, 16), 16u);
  EXPECT_EQ(u16(b, 20), 3u);
  EXPECT_EQ(u16(b, 22), 2u);
  EXPECT_EQ(u32(b, 24), 44100u);
  EXPECT_EQ(u32(b, 28), 44100u * 8);
  EXPECT_EQ(u16(b, 32), 8u);
  EXPECT_EQ(u16(b, 34), 32u);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(u32(b, 40), 24u);
  // Frame by frame, channel by channel.
  const float order[] = {1, 4, 2, 5, 3, 6};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(u32(b, 44 + 4 * i), std::bit_cast<std::uint32_t>(order[i]));
}

TEST(WavWriter, RoundTripsThroughTheGateBitForBit) {
  // Finite values only, as the strict reader refuses the others. Negative zero and the smallest
  // denormal would reveal a lost sign or a flush to zero; bits are compared below because -0.0 ==
  // 0.0.
  const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::max(), 0.1f, -1.0f, 1e-30f};
  std::vector<float> left(std::begin(specials), std::end(specials));
  // Reversed, so that swapped channels would show.
  std::vector<float> right(left.rbegin(), left.rend());
  // 8000 and 192000 are the lowest and highest rates the strict reader accepts.
  for (std::uint32_t rate : {8000u, 48000u, 192000u}) {
    for (const auto& channels : {std::vector<std::vector<float>>{left}, std::vector<std::vector<float>>{left, right}}) {
      const auto file = write(rate, channels);
      const auto back = strict_read(file);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(back->sample_rate, rate);
      ASSERT_EQ(back->channels.size(), channels.size());
      for (std::size_t c = 0; c < channels.size(); ++c) {
        ASSERT_EQ(back->channels[c].size(), channels[c].size());
        for (std::size_t i = 0; i < channels[c].size(); ++i) {
          EXPECT_EQ(std::bit_cast<std::uint32_t>(back->channels[c][i]), std::bit_cast<std::uint32_t>(channels[c][i]));
        }
      }
    }
  }
}

TEST(WavWriter, AShortChannelIsPaddedWithZeros) {
  // The second channel has no sample for the second frame. Without padding the data would be 12
  // bytes, not a multiple of the 8-byte frame, and the strict reader refuses that.
  const auto b = write(8000, std::vector<std::vector<float>>{{1, 2}, {3}});
  const auto back = strict_read(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->channels[1], (std::vector<float>{3, 0}));
}

}  // namespace
}  // namespace wrenfold_analysis::wav
