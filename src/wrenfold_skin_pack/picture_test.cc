/*
 * Checks the picture rules on PNG files that the testing helpers build in memory, some of them cut
 * short or given an extra chunk. Refusals are compared by their full message, so a fault caught at
 * the wrong stage fails the test although the picture is refused either way. Accepted pictures are
 * compared by the size that decode gives.
 */
#include "wrenfold_skin_pack/picture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "wrenfold_skin_pack/files_testing.h"
#include "wrenfold_skin_pack/picture_testing.h"

namespace wrenfold_skin_pack::picture {
namespace {

using testing::PngSpec;

std::string message_of(std::string_view bytes) {
  const auto size = decode(bytes, Limits{});
  return size ? std::string("decoded") : size.error();
}

TEST(Picture, EachRuleHasItsOwnMessage) {
  const std::string good = testing::png(3, 2);
  PngSpec wide;
  wide.width = 4097;
  wide.color_type = PNG_COLOR_TYPE_GRAY;
  const std::string animated = testing::with_chunk(good, "acTL", testing::actl());
  // The cuts pick the stage that fails. 20 bytes hold the signature, the length and type of the
  // header chunk and 4 of its 13 data bytes, so the header fails. Dropping the last 20 removes the
  // 12-byte end chunk and 8 bytes of the image data chunk, so only the pixels fail.
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"", "not a PNG"},
      {"\x89PNG\r\n", "not a PNG"},
      {"GIF89a....", "not a PNG"},
      {good.substr(0, 20), "its header cannot be read: the data ends early"},
      {testing::png(wide), "4097 by 1 pixels: a picture is at most 4096 pixels a side"},
      {animated, "an animated PNG: a pack's pictures are still"},
      {good.substr(0, good.size() - 20), "its pixels cannot be read: the data ends early"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.bytes), c.message) << c.message;
}

TEST(Picture, DecodesWithinTheSideLimit) {
  PngSpec big;
  big.width = 4096;
  big.height = 4096;
  big.color_type = PNG_COLOR_TYPE_GRAY;
  // Both sides exactly at the limit pass. With one grey byte a pixel the decoded buffer is 16 MiB,
  // where RGBA would take 64.
  EXPECT_EQ(decode(testing::png(big), Limits{}), (Size{4096, 4096}));

  // A palette with transparency expands to RGBA; the size stays the picture's.
  PngSpec palette;
  palette.width = 5;
  palette.height = 7;
  palette.color_type = PNG_COLOR_TYPE_PALETTE;
  palette.palette = {{255, 0, 0}, {0, 255, 0}};
  palette.trns = {128, 255};
  EXPECT_EQ(decode(testing::png(palette), Limits{}), (Size{5, 7}));

  PngSpec deep;
  deep.width = 9;
  deep.height = 3;
  // The colour type stays RGBA, so a pixel takes 8 bytes and a row of 9 takes 72.
  deep.bit_depth = 16;
  EXPECT_EQ(decode(testing::png(deep), Limits{}), (Size{9, 3}));

  // The side rule follows the limits given.
  Limits small;
  small.max_picture_side = 8;
  EXPECT_EQ(decode(testing::png(9, 3), small).error(), "9 by 3 pixels: a picture is at most 8 pixels a side");
}

TEST(Picture, AnAnimationChunkAfterTheImageDataIsNotAnAnimation) {
  const std::string good = testing::png(2, 2);
  EXPECT_FALSE(animated(good));
  EXPECT_TRUE(animated(testing::with_chunk(good, "acTL", testing::actl())));
  // Chunks after IDAT are not looked at; a cut chunk list ends the walk.
  std::string late = good;
  // The end chunk has no data and takes 12 bytes, so this lands between the image data and the end
  // chunk.
  late.insert(late.size() - 12, testing::chunk("acTL", testing::actl()));
  EXPECT_FALSE(animated(late));
  // Only 4 bytes follow the signature, too few for a length and a type.
  EXPECT_FALSE(animated(good.substr(0, 12)));
}

TEST(Picture, CheckAddsOneFinding) {
  Report report;
  EXPECT_EQ(check("a.png", testing::png(2, 3), Limits{}, report), (Size{2, 3}));
  EXPECT_TRUE(report.empty());
  EXPECT_EQ(check("b.png", "nope", Limits{}, report), std::nullopt);
  EXPECT_THAT(testing::lines(report), ::testing::ElementsAre("picture.png b.png: not a PNG"));
}

}  // namespace
}  // namespace wrenfold_skin_pack::picture
