#include "wrenfold_analysis/wav.h"

#include <gtest/gtest.h>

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
  const auto wav = read(bytes(file({.tag = 3, .bits = 64}, f64(1e300) + f64(NAN))));
  ASSERT_TRUE(wav);
  EXPECT_TRUE(std::isinf(wav->channels[0][0]));
  EXPECT_TRUE(std::isnan(wav->channels[0][1]));
}

TEST(WavRead, SplitsFramesIntoChannelsAndDropsAPartialFrame) {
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

}  // namespace
}  // namespace wrenfold_analysis::wav
