/*
 * Checks how a scene or a text becomes a readout, from the characters chosen down to the pixels
 * painted. The first tests compare plain values: trimmed texts, readings, and box positions in
 * strip units. The SVG tests parse the body that `reading_svg` returns and count or locate its
 * elements, so no pixels are involved. The last two draw into small solid frames and use the
 * cache's `renders` counter to tell a copied picture from a newly rendered one. Their calls build
 * on the cache state left by the calls before, so their order matters.
 */
#include "zl58_panel/strip/readouts.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/raster/pixmap_testing.h"
#include "zl58_panel/core/art/fonts.h"
#include "zl58_panel/core/svg_testing.h"

namespace zl58_panel::strip::worn {
namespace {

using platform::raster::Pixmap;

// The order of trimming shows in two cases: "-3.0dBdB" loses both units, and "7%dB" needs dB
// removed before the percent sign stands at the end.
TEST(Readouts, DigitsAndAmounts) {
  const std::pair<std::string, std::string> texts[] = {
      {"12.5 dB", "12.5"}, {"40 %", "40"}, {"-3.0dBdB", "-3.0"}, {"7%dB", "7"}, {"  6.0 ", "6.0"}, {"", ""},
  };
  for (const auto& [text, want] : texts) EXPECT_EQ(digits(text), want) << text;

  // OFF depends on the value before rounding, so 0.004 reads "0" and not "OFF". 0.005 makes 0.5
  // percent, which rounds up to "1". NaN counts as off.
  const std::pair<double, std::string> amounts[] = {
      {0.004, "0"},   {0.005, "1"},  {0.0, "OFF"}, {-0.2, "OFF"},
      {0.504, "50"},  {0.37, "37"},  {1.0, "100"}, {std::numeric_limits<double>::quiet_NaN(), "OFF"},
  };
  for (const auto& [value, want] : amounts) EXPECT_EQ(amount(value), want) << value;
}

TEST(Readouts, WhatEachReadoutShows) {
  struct Case {
    const char* what;
    StripScene scene;
    Slider slider;
    Reading want;
  };
  // Builds a scene that differs from the default one just in the fields a case sets, so the cases
  // also lean on the defaults: ENTROPY and WIDTH at 0, DOUBLE off, MONO, and 8 voices.
  const auto with = [](auto change) {
    StripScene s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"ENTROPY", with([](StripScene& s) { s.entropy = 0.504; }), Slider::ENTROPY, {"50", true}},
      {"ENTROPY at 0", StripScene{}, Slider::ENTROPY, {"OFF", true}},
      {"typing into ENTROPY", with([](StripScene& s) { s.typing = {{Slider::ENTROPY, "4"}}; }), Slider::ENTROPY,
       {"4", true}},
      {"typing elsewhere", with([](StripScene& s) { s.typing = {{Slider::WIDTH, "4"}}; }), Slider::ENTROPY,
       {"OFF", true}},
      {"WIDTH", with([](StripScene& s) { s.width = 1; }), Slider::WIDTH, {"100", true}},
      {"INNER with WIDTH at 0", with([](StripScene& s) { s.inner = 0.3; }), Slider::INNER, {"30", false}},
      {"INNER with WIDTH", with([](StripScene& s) { s.inner = 0.3, s.width = 0.1; }), Slider::INNER, {"30", true}},
      {"DETUNE without DOUBLE", with([](StripScene& s) { s.detune_text = "12 %"; }), Slider::DETUNE, {"OFF", false}},
      {"DETUNE with DOUBLE", with([](StripScene& s) { s.detune_text = "12 %", s.double_ = true; }), Slider::DETUNE,
       {"12", true}},
      {"DRIVE", with([](StripScene& s) { s.drive_text = "3.5 dB"; }), Slider::DRIVE, {"3.5", true}},
      {"LEVEL", with([](StripScene& s) { s.level_text = "-12.0 dB"; }), Slider::LEVEL, {"-12.0", true}},
      {"VOICES", with([](StripScene& s) { s.voicing = 1; }), Slider::VOICES, {"8", true}},
      {"VOICES in MONO with WIDTH at 0", StripScene{}, Slider::VOICES, {"8", false}},
      {"inert VOICES", with([](StripScene& s) { s.double_ = true; }), Slider::VOICES, {"8", false}},
      {"typing into an inert VOICES",
       with([](StripScene& s) { s.double_ = true, s.typing = {{Slider::VOICES, "3"}}; }), Slider::VOICES,
       {"8", false}},
      {"typing into VOICES in POLY", with([](StripScene& s) { s.voicing = 1, s.typing = {{Slider::VOICES, "3"}}; }),
       Slider::VOICES, {"3", true}},
  };
  for (const Case& c : cases) EXPECT_EQ(reading_value(c.scene, c.slider), c.want) << c.what;

  // Being lit needs three things, and each is taken away in turn with the others in place: the
  // switch, DRIVE above 0, and a known gain. The first check does not set `auto_gain`, so it also
  // expects AUTO GAIN to be on by default.
  StripScene s;
  s.drive = 0.5;
  s.auto_gain_text = "-3.5 dB";
  EXPECT_EQ(auto_value(s), (Reading{"-3.5", true}));
  s.auto_gain = false;
  EXPECT_EQ(auto_value(s), (Reading{"0.0", false}));
  s.auto_gain = true;
  s.drive = 0;
  EXPECT_EQ(auto_value(s), (Reading{"0.0", false}));
  s.drive = 0.5;
  s.auto_gain_text.clear();
  EXPECT_EQ(auto_value(s), (Reading{"0.0", false}));
}

// The list follows slot order and not position, so VOICES comes last although it stands above
// ENTROPY at the same x of 452. Each y is the row's middle less half the height of 66: rows at
// 292, 404 and 516 give 259, 371 and 483.
TEST(Readouts, BoxesAtTheStandardLayout) {
  const std::vector<ReadoutBox> want = {
      {Slider::ENTROPY, 452, 483, 120, 66, 3}, {Slider::WIDTH, 1005, 371, 120, 66, 3},
      {Slider::INNER, 1505, 371, 120, 66, 3},  {Slider::DETUNE, 2042, 371, 120, 66, 3},
      {Slider::DRIVE, 2752, 259, 150, 66, 4},  {Slider::LEVEL, 2752, 483, 150, 66, 4},
      {Slider::VOICES, 452, 371, 120, 66, 3},
  };
  EXPECT_EQ(readouts(Layout::standard()), want);
  const ReadoutBox a = auto_readout(Layout::standard());
  EXPECT_EQ((std::vector<double>{a.x, a.y, a.width, a.height}), (std::vector<double>{2752, 371, 150, 66}));
  EXPECT_EQ(a.figures, 4u);
}

// Lit segments and points: the rectangles and circles of the bright layer.
struct Counted {
  int segments = 0, points = 0, dim = 0;
  bool operator==(const Counted&) const = default;
};

// Tallies a readout's body in document order. Once the group with the bright fill is met, later
// rectangles and circles count as lit, so the ghosts have to come first in the body. A body
// without a bright group counts wholly as dim.
Counted count(const std::string& body) {
  const auto elements = svg::testing::elements(body);
  EXPECT_TRUE(elements);
  Counted c;
  bool bright = false;
  for (const auto& e : *elements) {
    if (e.name == "g" && e.at("fill") == "#ff5636") bright = true;
    if (e.name == "g" && e.at("fill") == "#ff462d") {
      EXPECT_EQ(e.at("fill-opacity"), "0.035");
    }
    if (e.name != "rect" && e.name != "circle") continue;
    if (!bright) {
      ++c.dim;
    } else if (e.name == "rect") {
      ++c.segments;
    } else {
      ++c.points;
    }
  }
  return c;
}

TEST(Readouts, FiguresAndTheirLitSegments) {
  struct Case {
    std::string text;
    std::uint32_t n;
    std::vector<Figure> figures;
    int segments, points;
  };
  const Figure blank{};
  // "1000" keeps its last three figures and so shows 000. In ".5" the point has no figure to join
  // and takes a place without lighting anything, while in "5." it lights beside the 5. Lower case
  // "db" lights nothing.
  const Case cases[] = {
      {"-3.5", 4, {blank, {U'-', false}, {U'3', true}, {U'5', false}}, 1 + 5 + 5, 1},
      {"100", 3, {{U'1', false}, {U'0', false}, {U'0', false}}, 2 + 6 + 6, 0},
      {"1000", 3, {{U'0', false}, {U'0', false}, {U'0', false}}, 18, 0},
      {"7", 4, {blank, blank, blank, {U'7', false}}, 3, 0},
      {".5", 3, {blank, {U'.', false}, {U'5', false}}, 5, 0},
      {"5.", 3, {blank, blank, {U'5', true}}, 5, 1},
      {"OFF", 3, {{U'O', false}, {U'F', false}, {U'F', false}}, 6 + 4 + 4, 0},
      {"db", 3, {blank, {U'd', false}, {U'b', false}}, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(figures(c.text, c.n), c.figures) << c.text;
    const ReadoutBox box{Slider::DRIVE, 2752, 259, c.n == 4 ? 150.0 : 120.0, 66, c.n};
    // Each figure has eight elements, seven segments and a point, each either lit or dim. "-3.5"
    // in 4 places makes 32: 11 segments and 1 point lit, 20 dim.
    const int all = static_cast<int>(c.n) * 8;
    EXPECT_EQ(count(reading_svg(box, c.text, true, 0, 0, 1)), (Counted{c.segments, c.points, all - c.segments - c.points}))
        << c.text;
    // Unlit, every segment and point is a dim ghost and no glow is drawn.
    EXPECT_EQ(count(reading_svg(box, c.text, false, 0, 0, 1)), (Counted{0, 0, all})) << c.text;
  }
}

TEST(Readouts, FiguresLeanAndSitRightAligned) {
  const ReadoutBox box{Slider::DRIVE, 2752, 259, 150, 66, 4};
  const auto elements = *svg::testing::elements(reading_svg(box, "8", true, 100, 50, 0.5));
  // The whole drawing is moved to the picture's origin in units.
  ASSERT_FALSE(elements.empty());
  EXPECT_EQ(elements.front().name, "defs");
  std::vector<std::string> moves;
  for (const auto& e : elements) {
    // Collected in document order: the first is the shift of the whole drawing, the last is the
    // final figure's own place and lean.
    if (e.name == "g" && !e.at("transform").empty()) moves.push_back(e.at("transform"));
  }
  ASSERT_FALSE(moves.empty());
  // The picture's pixel origin divided by the scale and negated: 100 / 0.5 = 200 and 50 / 0.5 =
  // 100.
  EXPECT_EQ(moves.front(), "translate(-200,-100)");
  // cw = min((150 - 22) / 4, 36) = 32, dw = 21.76: the last figure at
  // 2752 + 150 - 12 - 128 + 5.12 + 96, centred at 259 + (66 - 42.24) / 2.
  EXPECT_EQ(moves.back(), "translate(2863.12 270.88) skewX(-7)");
}

TEST(Readouts, ACachedReadoutIsCopiedNotRenderedAgain) {
  const auto& fonts = art::fonts();
  const ReadoutBox box{Slider::DRIVE, 40, 40, 150, 66, 4};
  const double s = 0.5;
  Pixmap frame = platform::raster::testing::filled(160, 110, 0xFF101010);
  Readings cache;
  reading(cache, 3, frame, fonts.options(), box, "8.8", true, s);
  EXPECT_EQ(cache.renders, 1u);
  ASSERT_TRUE(cache.entries[3]);
  // Its picture covers the box and its glow margins, floors and ceilings.
  EXPECT_EQ(cache.entries[3]->x0, static_cast<std::int32_t>(std::floor((40 - 49.0) * s)));
  // The margins are 0.3 · 150 + 4 = 49 and 0.6 · 66 + 4 = 43.6, so the origin is floor(-4.5) = -5
  // and floor(-1.8) = -2, outside the frame's top left.
  EXPECT_EQ(cache.entries[3]->y0, static_cast<std::int32_t>(std::floor((40 - 43.6) * s)));
  // The right edge is 40 + 150 + 49 = 239 units, so the width is ceil(119.5) - floor(-4.5) = 125
  // pixels.
  EXPECT_EQ(cache.entries[3]->picture.width(), static_cast<std::uint32_t>(std::ceil(239 * s) - std::floor(-9 * s)));

  // The lit figures are red, brightest inside the box.
  std::uint32_t reddest = 0;
  // The box in pixels at this scale: 40 to 190 units across and 40 to 106 down become 20 to 95 and
  // 20 to 53.
  for (std::uint32_t y = 20; y < 53; ++y) {
    for (std::uint32_t x = 20; x < 95; ++x) {
      const std::uint32_t p = frame.at(x, y);
      if (platform::raster::red_of(p) > platform::raster::red_of(reddest)) reddest = p;
    }
  }
  EXPECT_GT(platform::raster::red_of(reddest), 200);
  EXPECT_LT(platform::raster::green_of(reddest), platform::raster::red_of(reddest) - 60);

  // A fresh frame with the same ground, so equal pixels mean that the copy blends just as the
  // first drawing did.
  Pixmap again = platform::raster::testing::filled(160, 110, 0xFF101010);
  reading(cache, 3, again, fonts.options(), box, "8.8", true, s);
  EXPECT_EQ(cache.renders, 1u);
  for (std::uint32_t y = 0; y < frame.height(); ++y) {
    for (std::uint32_t x = 0; x < frame.width(); ++x) ASSERT_EQ(again.at(x, y), frame.at(x, y)) << x << ", " << y;
  }

  // A new lit flag renders once more, dark.
  Pixmap dark = platform::raster::testing::filled(160, 110, 0xFF101010);
  // The first call renders and the second copies, so the count goes from 1 to 2 and no further.
  reading(cache, 3, dark, fonts.options(), box, "8.8", false, s);
  reading(cache, 3, dark, fonts.options(), box, "8.8", false, s);
  EXPECT_EQ(cache.renders, 2u);
  for (std::uint32_t y = 0; y < dark.height(); ++y) {
    for (std::uint32_t x = 0; x < dark.width(); ++x) ASSERT_LT(platform::raster::red_of(dark.at(x, y)), 60);
  }

  // An index beyond the cache draws nothing.
  Pixmap untouched = platform::raster::testing::filled(160, 110, 0xFF101010);
  // ENTRIES is the first index past the last entry. The pixel checked below lies inside the box,
  // where a drawn readout would be expected to show.
  reading(cache, Readings::ENTRIES, untouched, fonts.options(), box, "1", true, s);
  EXPECT_EQ(cache.renders, 2u);
  EXPECT_EQ(untouched.at(60, 40), 0xFF101010u);
}

TEST(Readouts, AValueMovedBackAndForthIsCopiedFromTheKeptPictures) {
  const auto& fonts = art::fonts();
  const ReadoutBox box{Slider::DRIVE, 40, 40, 150, 66, 4};
  const double s = 0.5;
  // Each call starts from a fresh frame, so two results can be compared pixel by pixel while the
  // cache carries over between calls.
  const auto draw = [&](Readings& cache, std::string_view text) {
    Pixmap frame = platform::raster::testing::filled(160, 110, 0xFF101010);
    reading(cache, 4, frame, fonts.options(), box, text, true, s);
    return frame;
  };
  Readings cache;
  const Pixmap first = draw(cache, "5.0");
  draw(cache, "5.1");
  const Pixmap back = draw(cache, "5.0");
  // Three draws but two renders: "5.1" replaced "5.0" as the current entry, and the third draw
  // found "5.0" among the kept pictures.
  EXPECT_EQ(cache.renders, 2u);
  for (std::uint32_t y = 0; y < first.height(); ++y) {
    for (std::uint32_t x = 0; x < first.width(); ++x) ASSERT_EQ(back.at(x, y), first.at(x, y)) << x << ", " << y;
  }
  // Only the latest few are kept: after as many other values "5.0" is gone.
  for (std::size_t i = 0; i <= Readings::KEPT; ++i) draw(cache, fmt::format("{}.5", i));
  // With KEPT at 3 the loop drew four new values, "0.5" to "3.5", one more than is kept.
  EXPECT_LE(cache.kept[4].size(), Readings::KEPT);
  const std::uint64_t before = cache.renders;
  draw(cache, "5.0");
  EXPECT_EQ(cache.renders, before + 1);
}

}  // namespace
}  // namespace zl58_panel::strip::worn
