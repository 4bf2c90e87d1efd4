/*
 * Tests the strip's pointing, slider measuring, control boxes, growing layout and compact grip,
 * and the rules of the scene it draws. Most places are literal strip units of the standard layout,
 * and its tracks, cells and rows recur across the tests, so changing one of them touches several.
 * The growth test instead works its expected places out from measured text widths, so it follows
 * the fonts.
 */
#include "zl58_panel/strip.h"

#include <gtest/gtest.h>

#include <vector>

#include "zl58_panel/core/art/fonts.h"

namespace zl58_panel::strip {
namespace {

using Kind = StripTarget::Kind;

TEST(Strip, HitTargets) {
  const Layout l = Layout::standard();
  struct Case {
    const char* what;
    double x, y;
    std::optional<StripTarget> want;
  };
  const double entropy_track = 295;
  // The cases sit close to either side of the edges. Word cells are half open: MONO covers 61 to
  // 231, so 230 is MONO and 231 is POLY, and the stereo row ends at 839.5 + 2 × 190 = 1219.5, so
  // 1220 misses. A track still takes the pointer 25 units beyond its end but not at 26: VOICES
  // ends at 411 and is hit at 436. WIDTH's readout reaches 9 above its box, while VOICES's misses
  // 3 below its own.
  const Case cases[] = {
      {"above the strip", 230, 175.9, std::nullopt},
      {"the strip's top, above every band", 230, 176, std::nullopt},
      {"the strip's bottom edge", 300, 624, std::nullopt},
      {"MONO's last unit", 230, 292, StripTarget::voicing(0)},
      {"POLY's first", 231, 292, StripTarget::voicing(1)},
      {"UNISON", 500, 250, StripTarget::voicing(2)},
      {"below the word band", 400, 334.1, std::nullopt},
      {"DOUBLE", 1100, 292, StripTarget::stereo(1)},
      {"CENTER", 1900, 330, StripTarget::placement(1)},
      {"between word rows", 1220, 292, std::nullopt},
      {"AUTO GAIN's left edge", 2516, 404, StripTarget::auto_gain()},
      {"AUTO GAIN's right edge", 2636, 404, std::nullopt},
      {"ENTROPY's readout", 460, 516, StripTarget::on(Kind::VALUE, Slider::ENTROPY)},
      {"WIDTH's readout, 9 above its box", 1010, 404 - 42, StripTarget::on(Kind::VALUE, Slider::WIDTH)},
      {"DETUNE's readout", 2050, 404, StripTarget::on(Kind::READOUT, Slider::DETUNE)},
      {"VOICES's readout", 460, 404, StripTarget::on(Kind::READOUT, Slider::VOICES)},
      {"below VOICES's readout", 460, 440, std::nullopt},
      {"DRIVE's readout", 2760, 292, StripTarget::on(Kind::READOUT, Slider::DRIVE)},
      {"LEVEL's readout", 2901.9, 548.9, StripTarget::on(Kind::READOUT, Slider::LEVEL)},
      {"25 left of ENTROPY's track", entropy_track - 25, 516, StripTarget::on(Kind::SLIDER, Slider::ENTROPY)},
      {"26 left of ENTROPY's track", entropy_track - 26, 516, std::nullopt},
      {"25 left of DRIVE's track", 2446 - 25, 292 + 37.5, StripTarget::on(Kind::SLIDER, Slider::DRIVE)},
      {"26 left of DRIVE's track", 2446 - 26, 292, std::nullopt},
      {"VOICES's track end", 436, 404, StripTarget::on(Kind::SLIDER, Slider::VOICES)},
      {"the stereo field", 1417, 516, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hit(l, c.x, c.y), c.want) << c.what;
}

TEST(Strip, SliderValues) {
  const Layout l = Layout::standard();
  const double start = 295, length = 411 - 295;
  // VOICES snaps to eighths, one step a voice: 0.56 × 8 = 4.48 rounds to 4, which is 0.5, and 0.57
  // × 8 = 4.56 rounds to 5, which is 0.625. Places past either end clamp to 0 or 1.
  EXPECT_EQ(slider_value(l, Slider::VOICES, start + 0.56 * length), 0.5);
  EXPECT_EQ(slider_value(l, Slider::VOICES, start + 0.57 * length), 0.625);
  EXPECT_EQ(slider_value(l, Slider::VOICES, start + 1.5 * length), 1.0);
  EXPECT_EQ(slider_value(l, Slider::VOICES, start - 30), 0.0);
  EXPECT_EQ(slider_value(l, Slider::ENTROPY, start - 30), 0.0);
  EXPECT_DOUBLE_EQ(slider_value(l, Slider::ENTROPY, start + 0.57 * length), 0.57);
  EXPECT_EQ(slider_value(l, Slider::LEVEL, 2700 + 10), 1.0);
  // A layout without a slot measures on the first slot's track.
  Layout missing = l;
  // With its slot empty DRIVE is measured from 295 to 411, where 58 of 116 is 0.5. On its own
  // track, which starts at 2446, the same place would clamp to 0.
  missing.sliders[static_cast<std::size_t>(Slider::DRIVE)].reset();
  EXPECT_EQ(slider_value(missing, Slider::DRIVE, start + 58), 0.5);
}

TEST(Strip, SpansAndReadouts) {
  const Layout l = Layout::standard();
  EXPECT_EQ(span(l, StripControl::AUTO_GAIN), (Box{2246, 357, 2956, 451}));
  // This box stays put when the lettering grows, although the layout's cap moves.
  EXPECT_EQ(span(Layout::at(1.6), StripControl::AUTO_GAIN), (Box{2246, 357, 2956, 451}));
  // MONO and POLY share one box, set in by 4 from their cells: 61 + 4 to 401 - 4. That leaves 8
  // units before UNISON's box. The stereo and placement boxes instead reach 10 beyond their rows:
  // 839.5 - 10 to 1219.5 + 10.
  EXPECT_EQ(span(l, StripControl::MONO_POLY), (Box{65, 245, 397, 339}));
  EXPECT_EQ(span(l, StripControl::UNISON), (Box{405, 245, 567, 339}));
  EXPECT_EQ(span(l, StripControl::STEREO), (Box{829.5, 245, 1229.5, 339}));
  EXPECT_EQ(span(l, StripControl::PLACEMENT), (Box{1624.5, 245, 1984.5, 339}));
  EXPECT_EQ(span(l, StripControl::ENTROPY), (Box{44, 469, 586, 563}));
  EXPECT_EQ(span(l, StripControl::VOICES), (Box{44, 357, 586, 451}));
  EXPECT_EQ(span(l, StripControl::LEVEL), (Box{2246, 469, 2956, 563}));
  EXPECT_EQ(readout(l, Slider::ENTROPY), (Readout{452, 483, 120, 66, 3}));
  EXPECT_EQ(readout(l, Slider::DETUNE), (Readout{2042, 371, 120, 66, 3}));
  EXPECT_EQ(readout(l, Slider::VOICES), (Readout{452, 371, 120, 66, 3}));
  EXPECT_EQ(readout(l, Slider::DRIVE), (Readout{2752, 259, 150, 66, 4}));
  EXPECT_EQ(readout(l, Slider::LEVEL), (Readout{2752, 483, 150, 66, 4}));
}

TEST(Strip, TargetsBelongToTheirControls) {
  struct Case {
    StripTarget target;
    StripControl want;
  };
  // Voicing is the one word row split between two controls: index 2 belongs to UNISON, 0 and 1 to
  // MONO_POLY.
  const Case cases[] = {
      {StripTarget::on(Kind::VALUE, Slider::INNER), StripControl::INNER},
      {StripTarget::voicing(2), StripControl::UNISON},
      {StripTarget::voicing(1), StripControl::MONO_POLY},
      {StripTarget::voicing(0), StripControl::MONO_POLY},
      {StripTarget::stereo(0), StripControl::STEREO},
      {StripTarget::placement(1), StripControl::PLACEMENT},
      {StripTarget::auto_gain(), StripControl::AUTO_GAIN},
      {StripTarget::on(Kind::SLIDER, Slider::VOICES), StripControl::VOICES},
      {StripTarget::on(Kind::READOUT, Slider::DETUNE), StripControl::DETUNE},
      {StripTarget::on(Kind::READOUT, Slider::DRIVE), StripControl::DRIVE},
      {StripTarget::on(Kind::SLIDER, Slider::LEVEL), StripControl::LEVEL},
      {StripTarget::on(Kind::SLIDER, Slider::WIDTH), StripControl::WIDTH},
      {StripTarget::on(Kind::SLIDER, Slider::ENTROPY), StripControl::ENTROPY},
  };
  for (const Case& c : cases) EXPECT_EQ(c.target.control(), c.want) << static_cast<int>(c.target.kind);
  // The same index under another kind is another target, so the kind must take part in the
  // comparison.
  EXPECT_NE(StripTarget::voicing(1), StripTarget::stereo(1));
  EXPECT_NE(StripTarget::on(Kind::VALUE, Slider::WIDTH), StripTarget::on(Kind::READOUT, Slider::WIDTH));
}

// Width at the strip's measuring spacing.
double width(std::string_view text, double size) {
  return art::fonts().advance(text, fonts::Weight::Regular, size, 1.5);
}

TEST(Strip, LayoutMakesRoomForGrownLettering) {
  const Layout standard = Layout::standard();
  // A factor of 1 or less, or one that is not a number, must leave the standard layout as it is.
  EXPECT_EQ(Layout::at(1.0), standard);
  EXPECT_EQ(Layout::at(0.8), standard);
  EXPECT_EQ(Layout::at(std::numeric_limits<double>::quiet_NaN()), standard);

  const double f = 1.3;
  const Layout grown = Layout::at(f);
  // A track starts where its name, grown, keeps its gap to T = start - 23.
  const auto pushed = [&](std::string_view name, double x0, double start) {
    // The gap to keep counts for at most 30, and a name that still fits pushes nothing. Take a
    // name at 60 that is 180 wide and grows to 230, before a track at 295: the limit is 272, the
    // gap min(272 - 240, 30) = 30, and the push 60 + 230 + 30 - 272 = 48.
    const double limit = start - 23;
    const double gap = std::min(limit - (x0 + width(name, 36)), 30.0);
    return std::max(0.0, x0 + width(name, 36 * f) + gap - limit);
  };
  for (std::size_t i = 0; i < SLIDERS; ++i) {
    const SliderAt& before = *standard.sliders[i];
    const SliderAt& after = *grown.sliders[i];
    EXPECT_GE(after.track_start, before.track_start) << before.name;
    EXPECT_EQ(after.name_x, before.name_x);
    EXPECT_EQ(after.row, before.row);
    EXPECT_EQ(after.right, before.right);
    EXPECT_EQ(after.fixed_readout_x, before.fixed_readout_x);
    // Slots 4 and 5, DRIVE and LEVEL, are left out because their ends move left; that is checked
    // below.
    if (i < 4) {
      EXPECT_EQ(after.track_end, before.track_end) << before.name;
    }
  }
  for (Slider s : {Slider::WIDTH, Slider::INNER, Slider::DETUNE}) {
    const SliderAt& before = *standard.sliders[static_cast<std::size_t>(s)];
    EXPECT_DOUBLE_EQ(grown.sliders[static_cast<std::size_t>(s)]->track_start,
                     before.track_start + pushed(before.name, before.name_x, before.track_start))
        << before.name;
  }
  // ENTROPY and VOICES share a column and move together.
  const double column = std::max(pushed("ENTROPY", 60, 295), pushed("VOICES", 60, 295));
  EXPECT_GT(column, 0);
  EXPECT_DOUBLE_EQ(grown.sliders[0]->track_start, 295 + column);
  EXPECT_DOUBLE_EQ(grown.sliders[6]->track_start, 295 + column);
  // The OUTPUT readouts and the tracks' ends move left as far as "dB" needs.
  const double unit = std::max(0.0, 2914 + width("dB", 28 * f) + std::min(2972 - (2914 + width("dB", 28)), 30.0) - 2972);
  EXPECT_DOUBLE_EQ(grown.output_readout_x, 2752 - unit);
  EXPECT_DOUBLE_EQ(grown.sliders[4]->track_end, 2700 - unit);
  EXPECT_DOUBLE_EQ(grown.sliders[5]->track_end, 2700 - unit);
  // Word cells grow for their widest neighbours, each row about its centre.
  double cell = 170;
  for (auto [a, b] : {std::pair{"MONO", "POLY"}, {"POLY", "UNISON"}}) {
    // Neighbouring centres are one cell apart, so two words need half of both widths plus the kept
    // gap. Words of 120 and 160 that grow to 156 and 208 keep min(170 - 140, 30) = 30 and need 182
    // + 30 = 212.
    cell = std::max(cell, (width(a, 31 * f) + width(b, 31 * f)) / 2 +
                              std::min(170 - (width(a, 31) + width(b, 31)) / 2, 30.0));
  }
  EXPECT_DOUBLE_EQ(grown.voicing.cell, cell);
  // Three cells have their centre 1.5 cells from the start, at 61 + 255 = 316, and that point must
  // not move.
  EXPECT_DOUBLE_EQ(grown.voicing.x + 1.5 * grown.voicing.cell, 61 + 1.5 * 170);
  EXPECT_DOUBLE_EQ(grown.stereo.x + grown.stereo.cell, 839.5 + 190);
  EXPECT_DOUBLE_EQ(grown.placement.x + grown.placement.cell, 1634.5 + 170);
  const double auto_gain =
      std::max(0.0, 2262 + width("AUTO GAIN", 36 * f) + std::min(2516 - (2262 + width("AUTO GAIN", 36)), 30.0) - 2516);
  EXPECT_DOUBLE_EQ(grown.auto_gain_x, 2516 + auto_gain);
  // Larger lettering never moves anything back.
  const Layout larger = Layout::at(1.6);
  for (std::size_t i = 0; i < SLIDERS; ++i) EXPECT_GE(larger.sliders[i]->track_start, grown.sliders[i]->track_start);
  EXPECT_GE(larger.voicing.cell, grown.voicing.cell);
}

TEST(Strip, CompactGrip) {
  // At scale 0.5 the strokes are 1.5 pixels wide, at 45°: a pixel centred on
  // a stroke is covered whole.
  auto pm = *platform::raster::Pixmap::make(1501, 312);
  compact_grip(pm, 0.5);
  const std::uint32_t grip = platform::raster::pixel(111, 106, 95, 255);
  EXPECT_EQ(pm.at(1493, 80), grip);  // the second stroke: from (1489, 85) to (1497, 77)
  EXPECT_EQ(pm.at(1490, 83), grip);
  EXPECT_EQ(pm.at(1491, 78), grip);  // the third: from (1485, 85) to (1497, 73)
  EXPECT_EQ(pm.at(1494, 83), grip);  // the first: from (1493, 85) to (1497, 81)
  std::size_t changed = 0;
  for (std::uint32_t y = 0; y < pm.height(); ++y) {
    for (std::uint32_t x = 0; x < pm.width(); ++x) {
      // The test counts on a new pixmap being all 0, so whatever is not 0 was drawn by the grip.
      // The box allowed below is the strokes' extent, 1485 to 1497 by 73 to 85, with 2 pixels more
      // on each side.
      if (pm.at(x, y) == 0) continue;
      ++changed;
      EXPECT_TRUE(x >= 1483 && x <= 1499 && y >= 71 && y <= 87) << x << "," << y;
    }
  }
  // The strokes are about 34 pixels long together and 1.5 wide, some 51 pixels of cover, so this
  // is a loose lower bound.
  EXPECT_GT(changed, 30u);
  // The compact strip's bottom edge and the rest of the corner stay clear.
  EXPECT_EQ(pm.at(1499, 86), 0u);
  EXPECT_EQ(pm.at(1486, 74), 0u);
}

TEST(StripScene, Defaults) {
  const StripScene s;
  EXPECT_EQ(s.voicing, 0u);
  EXPECT_EQ(s.voices, 8u);
  EXPECT_EQ(s.detune_text, "0");
  EXPECT_EQ(s.drive_text, "0.0 dB");
  EXPECT_EQ(s.level_text, "0.0 dB");
  // The comparison is exact, so the default must be this very quotient and not a rounded decimal.
  EXPECT_EQ(s.level, 5.0 / 7.0);
  EXPECT_TRUE(s.auto_gain);
  EXPECT_EQ(s.auto_gain_text, "");
  EXPECT_FALSE(s.double_);
  EXPECT_EQ(s.field, (Field{Field::Kind::SCATTER, {Field::Voice{0.0, false}}}));
  EXPECT_EQ(s.bar, presets::BarScene{});
  EXPECT_FALSE(s.hover || s.learning || s.typing || s.width_now);
}

TEST(StripScene, EqualityAndClones) {
  StripScene a;
  StripScene b = a;
  EXPECT_EQ(a, b);
  b.hover = StripTarget::voicing(0);
  EXPECT_NE(a, b);
  b = a;
  // The copy must own its voices: if the two scenes shared them, this change would reach both and
  // they would stay equal.
  b.field.voices[0].lit = true;
  EXPECT_NE(a, b);
  b = a;
  b.typing = std::pair{Slider::VOICES, std::string("7")};
  EXPECT_NE(a, b);
  b.typing->second = "7";
  a.typing = b.typing;
  EXPECT_EQ(a, b);
  b.entropy = std::numeric_limits<double>::quiet_NaN();
  // A scene holding such a number differs even from itself, so equality cannot show that it stayed
  // the same.
  EXPECT_NE(b, b);  // numbers compare by value
}

TEST(StripScene, VoicesInert) {
  struct Case {
    std::uint32_t voicing;
    bool double_;
    double width;
    std::optional<double> width_now;
    bool inert;
  };
  // Among these cases only voicing 0 is ever inert: with DOUBLE whatever the width, otherwise when
  // the width is 0 or less. A present width_now replaces width, so width 0 with 0.2 now is not
  // inert, while 0.5 with 0 now is.
  const Case cases[] = {
      {0, true, 1.0, std::nullopt, true},  // MONO with DOUBLE
      {0, true, 1.0, 0.7, true},
      {0, false, 0.0, 0.2, false},         // the current width decides
      {0, false, 0.5, 0.0, true},
      {0, false, 0.0, std::nullopt, true},
      {0, false, -0.1, std::nullopt, true},
      {0, false, 0.3, std::nullopt, false},
      {1, true, 0.0, 0.0, false},          // POLY never
      {2, true, 0.0, std::nullopt, false},
  };
  for (const Case& c : cases) {
    StripScene s;
    s.voicing = c.voicing;
    s.double_ = c.double_;
    s.width = c.width;
    s.width_now = c.width_now;
    EXPECT_EQ(s.voices_inert(), c.inert) << c.voicing << " " << c.double_ << " " << c.width;
  }
}

}  // namespace
}  // namespace zl58_panel::strip
