#include "zl58_matching/spectrogram.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

namespace zl58_matching {
namespace {

constexpr Rgb YELLOW{255, 255, 0};
constexpr Rgb BLACK{0, 0, 0};
constexpr Rgb BACKGROUND{20, 20, 20};
constexpr Rgb GREY{180, 180, 180};
constexpr Rgb INK{225, 225, 230};

// A decoded picture.
struct Picture {
  std::vector<std::uint8_t> rgb;
  Rgb at(long x, long y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * PICTURE_WIDTH + static_cast<std::size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

Picture decode(const std::vector<std::uint8_t>& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
  EXPECT_EQ(image.width, PICTURE_WIDTH);
  EXPECT_EQ(image.height, PICTURE_HEIGHT);
  image.format = PNG_FORMAT_RGB;
  Picture out{std::vector<std::uint8_t>(PICTURE_BYTES)};
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) << image.message;
  return out;
}

std::vector<std::vector<float>> sine(double hz, std::size_t length, std::uint32_t rate, std::size_t channels = 1) {
  std::vector<float> s(length);
  for (std::size_t i = 0; i < length; ++i) s[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
  return std::vector<std::vector<float>>(channels, s);
}

Picture draw(const std::vector<std::vector<float>>& channels, std::uint32_t rate, double gain = 0.0,
             std::optional<double> top = std::nullopt, double* used = nullptr) {
  const auto s = spectrogram(channels, rate, gain, top);
  EXPECT_TRUE(s) << s.error();
  if (!s) return {std::vector<std::uint8_t>(PICTURE_BYTES)};
  if (used) *used = s->top;
  return decode(s->png);
}

// The rows of column `x` that hold the grey of a mark.
std::set<long> grey_rows(const Picture& p, long x) {
  std::set<long> rows;
  for (long y = 0; y < static_cast<long>(PICTURE_HEIGHT); ++y) {
    if (p.at(x, y) == GREY) rows.insert(y);
  }
  return rows;
}

// Whether the picture shows exactly `text` drawn at (x, y): the same ink
// as the text drawn alone on the background, cell by cell.
bool shows(const Picture& p, long x, long y, std::string_view text) {
  std::vector<std::uint8_t> alone(PICTURE_BYTES, 20);
  zl58_matching::text(alone, x, y, text);
  const Picture expected{alone};
  for (long dy = 0; dy < 7; ++dy) {
    for (long dx = 0; dx < 6 * static_cast<long>(text.size()); ++dx) {
      if ((expected.at(x + dx, y + dy) == INK) != (p.at(x + dx, y + dy) == INK)) return false;
    }
  }
  return true;
}

TEST(Spectrogram, PngIsEightBitRgbNotInterlaced) {
  const auto s = spectrogram(sine(440, 8000, 8000), 8000, 0.0, std::nullopt);
  ASSERT_TRUE(s);
  const auto& png = s->png;
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 2);  // colour type: RGB
  EXPECT_EQ(png[28], 0);  // no interlace
}

TEST(Spectrogram, SilenceIsAllYellowUnderATopOfMinus120) {
  double top = 0.0;
  const auto p = draw({std::vector<float>(5000, 0.0f)}, 48000, 0.0, std::nullopt, &top);
  EXPECT_EQ(top, -120.0);
  for (long y = 20; y <= 339; ++y) {
    for (long x = 70; x <= 709; ++x) ASSERT_EQ(p.at(x, y), YELLOW) << x << "," << y;
  }
  // Background around the plot, the colour bar's ends.
  EXPECT_EQ(p.at(0, 0), BACKGROUND);
  EXPECT_EQ(p.at(839, 369), BACKGROUND);
  EXPECT_EQ(p.at(69, 200), BACKGROUND);
  EXPECT_EQ(p.at(710, 200), BACKGROUND);
  for (long x = 735; x <= 746; ++x) {
    EXPECT_EQ(p.at(x, 20), YELLOW);
    EXPECT_EQ(p.at(x, 339), BLACK);
  }
  EXPECT_EQ(p.at(734, 100), BACKGROUND);
  EXPECT_EQ(p.at(747, 100), BACKGROUND);
  // The level labels count down from the top, with their minus signs.
  for (long i = 0; i < 5; ++i) {
    const std::string label = fmt::format("-{}.0", 120 + 20 * i);
    EXPECT_TRUE(shows(p, 758, 17 + (319 * i) / 4, label)) << label;
  }
  for (long x = 758; x < 763; ++x) {
    EXPECT_EQ(p.at(x, 20), INK) << "minus sign";
    EXPECT_EQ(p.at(x, 19), BACKGROUND);
  }
}

TEST(Spectrogram, FrequencyMarksStopAtTheNyquistFrequency) {
  struct Case {
    std::uint32_t rate;
    std::vector<double> marks;
  };
  const Case cases[] = {
      {8000, {20, 50, 100, 200, 500, 1000, 2000}},
      {48000, {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000}},
      {80000, {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 40000}},
      {160000, {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 40000, 80000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const auto p = draw({std::vector<float>(2048, 0.0f)}, c.rate);
    const double nyquist = c.rate / 2.0;
    std::set<long> rows;
    for (double f : c.marks) {
      const long row = 339 - std::lround(std::log(f / 20.0) / std::log(nyquist / 20.0) * 319);
      rows.insert(row);
      for (long x = 63; x <= 69; ++x) EXPECT_EQ(p.at(x, row), GREY) << f;
      EXPECT_TRUE(shows(p, 8, std::max(row - 3, 0L), fmt::format("{}", f))) << f;
    }
    EXPECT_EQ(*rows.begin() >= 20, true);
    EXPECT_TRUE(rows.count(339)) << "20 Hz on the plot's bottom row";
    EXPECT_EQ(grey_rows(p, 66), rows);
  }
}

TEST(Spectrogram, UnitLabelsAndTheHzGlyphs) {
  const auto p = draw(sine(440, 8000, 8000), 8000);
  // "Hz" at (8, 8): H then z, six pixels apart.
  const unsigned h[] = {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11};
  const unsigned z[] = {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F};
  for (long row = 0; row < 7; ++row) {
    for (long column = 0; column < 6; ++column) {
      const bool h_set = column < 5 && (h[row] & (16u >> column));
      const bool z_set = column < 5 && (z[row] & (16u >> column));
      EXPECT_EQ(p.at(8 + column, 8 + row) == INK, h_set) << "H " << row << " " << column;
      EXPECT_EQ(p.at(14 + column, 8 + row) == INK, z_set) << "z " << row << " " << column;
    }
  }
  EXPECT_TRUE(shows(p, 708, 358, "s"));
  EXPECT_TRUE(shows(p, 736, 8, "dB"));
}

TEST(Spectrogram, TimeLabelsGiveFrameStarts) {
  // Under 4096 samples every column shows the same frame and every label
  // reads 0.00.
  const auto short_clip = draw(sine(440, 4000, 8000), 8000);
  for (long i = 0; i < 5; ++i) {
    const long x = 70 + (639 * i) / 4;
    EXPECT_TRUE(shows(short_clip, x - 8, 350, "0.00")) << i;
    EXPECT_EQ(grey_rows(short_clip, x), (std::set<long>{340, 341, 342, 343, 344})) << i;
  }
  // 2 s at 8000 Hz: the span is 16000 - 4096 samples, 1.488 s.
  const auto longer = draw(sine(440, 16000, 8000), 8000);
  const char* labels[] = {"0.00", "0.37", "0.74", "1.12", "1.49"};
  for (long i = 0; i < 5; ++i) EXPECT_TRUE(shows(longer, 70 + (639 * i) / 4 - 8, 350, labels[i])) << labels[i];
}

// A tone on bin 85 of 4096 at 48000 Hz (996.09375 Hz) and its picture row.
constexpr double TONE_HZ = 85.0 * 48000.0 / 4096.0;
const long TONE_ROW = 339 - std::lround(std::log(TONE_HZ / 20.0) / std::log(24000.0 / 20.0) * 319);

// The rows of column `x` that are yellow.
std::set<long> yellow_rows(const Picture& p, long x) {
  std::set<long> rows;
  for (long y = 20; y <= 339; ++y) {
    if (p.at(x, y) == YELLOW) rows.insert(y);
  }
  return rows;
}

TEST(Spectrogram, ATonesRowIsTheTopLevel) {
  double top = 0.0;
  const auto p = draw(sine(TONE_HZ, 48000, 48000, 2), 48000, 0.0, std::nullopt, &top);
  // Under the Hann window a bin-centred sine of amplitude 0.5 leaves two
  // thirds of its power 0.125 in its own bin.
  EXPECT_NEAR(top, 10.0 * std::log10(0.125 * 2 / 3), 0.001);
  const auto rows = yellow_rows(p, 300);
  ASSERT_FALSE(rows.empty());
  EXPECT_GE(*rows.begin(), TONE_ROW - 1);
  EXPECT_LE(*rows.rbegin(), TONE_ROW + 1);
}

TEST(Spectrogram, AGivenTopClipsCellsToYellowAndBlack) {
  // Off its bin, the tone leaks into the rows around its own.
  const auto clip = sine(1000.0, 48000, 48000);
  double own = 0.0;
  const auto plain = draw(clip, 48000, 0.0, std::nullopt, &own);
  double top = 0.0;
  // A top far below the tone: more rows around it reach yellow.
  const auto low = draw(clip, 48000, 0.0, own - 50.0, &top);
  EXPECT_EQ(top, own - 50.0);
  EXPECT_GT(yellow_rows(low, 300).size(), yellow_rows(plain, 300).size() + 2);
  // A top 80 dB or more above every cell: all black.
  const auto high = draw(clip, 48000, 0.0, own + 80.0, &top);
  EXPECT_EQ(top, own + 80.0);
  for (long y = 20; y <= 339; ++y) {
    for (long x = 70; x <= 709; ++x) ASSERT_EQ(high.at(x, y), BLACK) << x << "," << y;
  }
  // A gain moves the cells under a given top: 50 dB down, the loudest
  // cell is 3/8 of the way up the ramp.
  const auto quiet = draw(clip, 48000, -50.0, own, &top);
  EXPECT_EQ(top, own);
  std::set<long> at_three_eighths;
  for (long y = 20; y <= 339; ++y) {
    for (long x = 70; x <= 709; ++x) {
      ASSERT_NE(quiet.at(x, y), YELLOW);
      if (quiet.at(x, y) == ramp(0.375)) at_three_eighths.insert(y);
    }
  }
  EXPECT_FALSE(at_three_eighths.empty());
}

TEST(Spectrogram, RefusesWhatTheClipCheckRefuses) {
  const auto s = spectrogram(std::vector<std::vector<float>>{std::vector<float>(1000, 0.0f)}, 48000, 0.0, std::nullopt);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), BAD_LENGTH);
}

TEST(Colour, RampEnds) {
  EXPECT_EQ(ramp(1.0), YELLOW);
  EXPECT_EQ(ramp(0.0), BLACK);
  EXPECT_EQ(ramp(0.5), (Rgb{156, 63, 100}));
  EXPECT_EQ(ramp(2.0), YELLOW);
  EXPECT_EQ(ramp(NAN), BLACK);
  EXPECT_EQ(colour(-10.0, -10.0), YELLOW);
  EXPECT_EQ(colour(-90.0, -10.0), BLACK);
  EXPECT_EQ(colour(-50.0, -10.0), ramp(0.5));
}

TEST(Text, UnknownCharactersLeaveAGapAndNothingIsWrittenOutside) {
  std::vector<std::uint8_t> a(PICTURE_BYTES, 0), b(PICTURE_BYTES, 0);
  text(a, 100, 100, "1/2\u2212");
  text(b, 100, 100, "1");
  text(b, 112, 100, "2");
  text(b, 118, 100, "-");
  EXPECT_EQ(a, b);
  // Near the ends of the picture only the pixels inside it are written.
  std::vector<std::uint8_t> edge(PICTURE_BYTES + 3, 7);
  text(std::span(edge).first(PICTURE_BYTES), 836, 366, "88");
  text(std::span(edge).first(PICTURE_BYTES), -20, -5, "88");
  EXPECT_EQ(edge[PICTURE_BYTES], 7);
  EXPECT_EQ(edge[(369 * PICTURE_WIDTH + 837) * 3], 225);  // the middle bar of the first 8
}

}  // namespace
}  // namespace zl58_matching
