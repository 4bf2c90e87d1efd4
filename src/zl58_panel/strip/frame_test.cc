/*
 * Checks that redrawing only what differs between two scenes leaves the same pixels as drawing the
 * new scene whole. Drawn pairs a Worn with its frame and draws its first scene in full; tests then
 * draw again with a previous scene and look at the damage the Worn reports. Tests of the
 * rectangles alone call changes() and closed() on a Worn that has drawn nothing, mostly at scale
 * 1, where strip units and pixels agree. A stored picture covers the look as a whole.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/testdata_testing.h"
#include "platform/raster/pixmap_testing.h"
#include "zl58_panel/core/art/fonts.h"
#include "zl58_panel/strip/worn.h"

namespace zl58_panel::strip::worn {
namespace {

using platform::raster::Pixmap;

// A quarter scale keeps the frames small: 3002 by 624 units become 751 by 156 pixels, the width
// rounded up from 750.5.
constexpr double S = 0.25;

Pixmap frame_at(double s) {
  return *Pixmap::make(static_cast<std::uint32_t>(std::ceil(3002 * s)), static_cast<std::uint32_t>(std::ceil(624 * s)));
}

// The scene the cases start from: POLY with SCATTER, so VOICES is live, and a loaded preset, so
// the name is at full brightness.
StripScene base_scene() {
  StripScene s;
  s.voicing = 1;
  s.entropy = 0.3;
  s.width = 0.6;
  s.inner = 0.2;
  s.drive = 0.4;
  s.drive_text = "4.0 dB";
  s.auto_gain_text = "-2.1 dB";
  s.field = Field{Field::Kind::SCATTER, {{-0.4, true}, {0.1, false}, {0.6, true}}};
  s.bar.name = "Glass Choir";
  s.bar.loaded = true;
  return s;
}

// The worn strip and a frame drawn whole for a scene.
struct Drawn {
  Worn worn = Worn::built_in();
  Pixmap frame = frame_at(S);

  explicit Drawn(const StripScene& scene) {
    // The Worn is stepped to the scene before its first draw, and drawing without a previous scene
    // fills the whole frame.
    worn.step(scene, Instant{});
    draw(scene, std::nullopt);
  }
  void draw(const StripScene& scene, const std::optional<StripScene>& previous, double s = S) {
    const fonts::Fonts& f = art::fonts();
    worn.draw(f, f.options(), frame, scene, previous, s);
  }
};

PixelRect whole(const Pixmap& frame) {
  return {0, 0, static_cast<std::int32_t>(frame.width()), static_cast<std::int32_t>(frame.height())};
}

// Right and bottom edges are exclusive, and an absent rectangle contains no pixel. The casts keep
// a negative edge from being compared as a large unsigned number.
bool inside(const std::optional<PixelRect>& r, std::uint32_t x, std::uint32_t y) {
  return r && static_cast<std::int64_t>(x) >= r->left && static_cast<std::int64_t>(x) < r->right &&
         static_cast<std::int64_t>(y) >= r->top && static_cast<std::int64_t>(y) < r->bottom;
}

// Joining a rectangle that already lies inside changes nothing, so an equal union proves
// containment.
bool holds(const PixelRect& outer, const PixelRect& inner) { return outer.united(inner) == outer; }

// The first pixel where two frames differ, as text; empty when none does.
std::string first_difference(const Pixmap& a, const Pixmap& b, const std::optional<PixelRect>& skip = std::nullopt) {
  // Both frames must have the same size, as only a's is used for the bounds.
  for (std::uint32_t y = 0; y < a.height(); ++y) {
    for (std::uint32_t x = 0; x < a.width(); ++x) {
      if (!inside(skip, x, y) && a.at(x, y) != b.at(x, y)) return fmt::format("({}, {})", x, y);
    }
  }
  return {};
}

TEST(WornFrame, AnUnchangedSceneDrawsNothing) {
  const StripScene scene = base_scene();
  Drawn d(scene);
  EXPECT_EQ(d.worn.damage, whole(d.frame));
  // Copied between the two draws, so that the second can be shown to leave each pixel alone.
  const Pixmap before = *d.frame.clone();
  d.draw(scene, scene);
  EXPECT_FALSE(d.worn.damage);
  EXPECT_EQ(first_difference(before, d.frame), "");
}

// Each case is drawn twice, first as a change from the base scene and then whole. Too little
// damage shows up as a difference between the two, and drawing outside the damage as a difference
// from the old frame.
TEST(WornFrame, EveryChangeRedrawsExactlyWhatAFreshFrameShows) {
  struct Case {
    const char* what;
    std::function<void(StripScene&)> change;
  };
  const Case cases[] = {
      {"DRIVE", [](StripScene& s) { s.drive = 0.7, s.drive_text = "7.5 dB"; }},
      {"ENTROPY's knob alone", [](StripScene& s) { s.entropy = 0.31; }},
      {"voicing", [](StripScene& s) { s.voicing = 2; }},
      {"DOUBLE", [](StripScene& s) { s.double_ = true; }},
      {"AUTO GAIN off", [](StripScene& s) { s.auto_gain = false; }},
      {"the field", [](StripScene& s) { s.field.voices[1].lit = true; }},
      {"the preset's name", [](StripScene& s) { s.bar.name = "Glass Choir 2", s.bar.favourite = true; }},
      {"the drawer opened", [](StripScene& s) { s.bar.drawer_open = true; }},
      {"a hovered bar button", [](StripScene& s) { s.bar.hover = presets::BarTarget::GEAR; }},
      {"a hovered cap", [](StripScene& s) { s.hover = StripTarget::voicing(1); }},
      {"a hovered knob", [](StripScene& s) { s.hover = StripTarget::on(StripTarget::Kind::SLIDER, Slider::LEVEL); }},
      {"learning", [](StripScene& s) { s.learning = StripControl::STEREO; }},
      {"typing", [](StripScene& s) { s.typing = {{Slider::WIDTH, "7"}}; }},
      {"VOICES made inert", [](StripScene& s) { s.voicing = 0, s.double_ = true; }},
  };
  const StripScene before = base_scene();
  Drawn d(before);
  for (const Case& c : cases) {
    StripScene after = before;
    c.change(after);
    // The cases share one Worn and one frame, so both are brought back to the base scene before
    // each change.
    d.worn.settle(before);
    d.draw(before, std::nullopt);
    const Pixmap old = *d.frame.clone();
    d.worn.step(after, Instant{} + std::chrono::milliseconds(20));
    d.draw(after, before);
    ASSERT_TRUE(d.worn.damage) << c.what;
    // Were the whole frame damaged, the two pixel comparisons would pass without testing partial
    // redrawing.
    EXPECT_NE(*d.worn.damage, whole(d.frame)) << c.what;
    EXPECT_EQ(first_difference(old, d.frame, d.worn.damage), "") << c.what << ": outside the damage";
    // The same frame as one drawn whole for the new scene.
    const Pixmap changed = *d.frame.clone();
    // No step comes between this draw and the last, so time has not moved on and any difference
    // comes from the partial redraw.
    d.draw(after, std::nullopt);
    EXPECT_EQ(first_difference(changed, d.frame), "") << c.what;
  }
}

TEST(WornFrame, ADriveStepDamagesItsKnobAndReadoutThenWhatTheyTouch) {
  StripScene before = base_scene();
  StripScene after = before;
  after.drive = 0.7;
  after.drive_text = "7.5 dB";
  const Worn w = Worn::built_in();
  const double s = 1;
  // Slot 4 is DRIVE by the Slider order; the assertion guards the bare index.
  const ReadoutBox drive = readouts(w.layout)[4];
  ASSERT_EQ(drive.slider, Slider::DRIVE);
  // The knob's old and new places and the readout, and nothing else: neighbours are added by
  // closed(), not by changes().
  const PixelRect want = tab_part(w, before, Slider::DRIVE, s)
                             .united(tab_part(w, after, Slider::DRIVE, s))
                             .united(reading_part(drive, s));
  EXPECT_EQ(w.changes(before, after, s), want);
  // The readout's glow reaches AUTO GAIN's readout, whose glow reaches
  // LEVEL's.
  const Pixmap frame = frame_at(s);
  const auto closed = w.closed(want, after, frame, s);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(holds(*closed, reading_part(auto_readout(w.layout), s)));
  EXPECT_TRUE(holds(*closed, reading_part(readouts(w.layout)[5], s)));
  // The chain of touching parts ends before the field window, so a DRIVE step does not redraw the
  // liquid.
  EXPECT_FALSE(holds(*closed, window_px(s)));
  // AUTO GAIN's part in units before the pixels: (2703, 327.4) to (2951, 480.6).
  EXPECT_EQ(reading_part(auto_readout(w.layout), s), (PixelRect{2702, 326, 2952, 482}));
}

TEST(WornFrame, HoveringACap) {
  const Worn w = Worn::built_in();
  const double s = 1;
  StripScene before = base_scene();  // POLY is lit, UNISON is not
  StripScene unlit = before;
  unlit.hover = StripTarget::voicing(2);
  // The centre 486 less half the width is 436; the margin of 2 makes it 434, and the expected edge
  // lies one pixel further out, at 433. The other edges follow the same way.
  const PixelRect unison = hovered_part({486, 292, 100, 64}, s);
  EXPECT_EQ(unison, (PixelRect{433, 257, 539, 327}));
  EXPECT_EQ(w.changes(before, unlit, s), unison);

  // The hover light itself is no larger on a lit cap, but it lies over the cap's picture and glow,
  // so closing has to take in the cap's whole part.
  StripScene lit = before;
  lit.hover = StripTarget::voicing(1);
  const auto changed = w.changes(before, lit, s);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, hovered_part({316, 292, 100, 64}, s));
  const auto closed = w.closed(*changed, lit, frame_at(s), s);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(holds(*closed, cap_part({316, 292}, s)));
}

TEST(WornFrame, ANewScaleOrPrintFactorRedrawsEverything) {
  const StripScene scene = base_scene();
  Drawn d(scene);
  // The same scene is passed as previous and current below, so only the new print factor can cause
  // the redraw.
  d.worn.set_print(1.25);
  d.draw(scene, scene);
  EXPECT_EQ(d.worn.damage, whole(d.frame));

  Pixmap bigger = frame_at(0.3);
  const fonts::Fonts& f = art::fonts();
  d.worn.draw(f, f.options(), bigger, scene, scene, 0.3);
  EXPECT_EQ(d.worn.damage, whole(bigger));
  // An equal scale but another frame size rebuilds too.
  d.draw(scene, scene, 0.3);
  EXPECT_EQ(d.worn.damage, whole(d.frame));
}

TEST(WornFrame, DamageIsClampedToTheFrame) {
  const Worn w = Worn::built_in();
  const StripScene scene = base_scene();
  const Pixmap frame = frame_at(S);
  // Starts outside the frame and ends inside it, so just the left and top edges are cut.
  const auto beyond = w.closed({-40, -40, 30, 20}, scene, frame, S);
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->left, 0);
  EXPECT_EQ(beyond->top, 0);
  const auto right = w.closed({700, 100, 5000, 5000}, scene, frame, S);
  ASSERT_TRUE(right);
  EXPECT_EQ(right->right, static_cast<std::int32_t>(frame.width()));
  EXPECT_EQ(right->bottom, static_cast<std::int32_t>(frame.height()));
  // Wholly outside, both sides clamp to the same edge and nothing is left to draw; the next line
  // tries the same beyond the left edge.
  EXPECT_FALSE(w.closed({5000, 5000, 6000, 6000}, scene, frame, S));
  EXPECT_FALSE(w.closed({-60, 10, -10, 20}, scene, frame, S));
}

TEST(WornFrame, AnInertVoicesIsDimmedAndDark) {
  StripScene scene = base_scene();
  Drawn live(scene);
  scene.voicing = 0;
  scene.double_ = true;
  Drawn inert(scene);
  // Index 6 is VOICES. The pixel at the knob's centre is read in both frames, where the dimmed
  // picture has to be clearly darker.
  const auto knob = tabs(inert.worn.layout, scene)[6];
  const auto x = static_cast<std::uint32_t>(knob.x * S), y = static_cast<std::uint32_t>(knob.y * S);
  using platform::raster::green_of;
  EXPECT_LT(green_of(inert.frame.at(x, y)) + 20, green_of(live.frame.at(x, y)));
  // Drawing leaves each readout's text and lit state in the cache, so they can be checked without
  // reading pixels. An inert VOICES keeps its number, 8, but unlit.
  const auto& entry = inert.worn.scaled->readings.entries[6];
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->text, "8");
  EXPECT_FALSE(entry->lit);
}

TEST(WornFrame, TheNameInDotsOrInType) {
  presets::BarScene bar;
  EXPECT_EQ(name_text(bar, 45), (NameText{"NO PRESET", 0.55}));
  EXPECT_EQ(typed_name(bar, 45), "INIT");
  bar.name = "Pad";
  // A preset that has a name but is not loaded shows the name at the dim level.
  EXPECT_EQ(name_text(bar, 45), (NameText{"Pad", 0.55}));
  bar.loaded = true;
  bar.edited = true;
  EXPECT_EQ(name_text(bar, 45), (NameText{"Pad \u2022", 1}));
  bar.name = std::string(50, 'x');
  std::string cut(44, 'x');
  cut.append("\u2026");
  // With the edited mark the text is 52 characters long; the cut leaves 44 and an ellipsis, which
  // fills the 45 cells and drops the mark.
  EXPECT_EQ(name_text(bar, 45).text, cut);
  EXPECT_EQ(typed_name(bar, 45), std::string(45, 'x'));
  bar.name = "\u00e9t\u00e9";
  // The accented letter takes two bytes in UTF-8, so two cells hold three bytes here; counting
  // bytes would have lost the t.
  EXPECT_EQ(typed_name(bar, 2), "\u00e9t");

  // The first character's dots light the display: "I" has its top row lit.
  StripScene scene = base_scene();
  scene.bar.name = "I";
  Drawn d(scene);
  // Column 2 is the middle of the five, where the letter's top row is lit: (12 + 362) * 0.25 =
  // 93.5 across and (88 - 24) * 0.25 = 16 down.
  const double dot = 6, x = (2 * dot + 362) * S, y = (88 - 4 * dot) * S;
  using platform::raster::green_of;
  const std::uint32_t lit = d.frame.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  // Twenty columns further right, at the same height, lies the fourth character's cell, which a
  // one-letter name leaves dark.
  const std::uint32_t dark = d.frame.at(static_cast<std::uint32_t>(x + 20 * dot * S), static_cast<std::uint32_t>(y));
  EXPECT_GT(green_of(lit), green_of(dark) + 60);
}

TEST(WornFrame, Golden) {
  // Combines states the other tests change one at a time: DOUBLE with a detune, voices in pairs, a
  // hovered slider, a learn ring and a favourite preset.
  StripScene scene = base_scene();
  scene.double_ = true;
  scene.detune = 0.5;
  scene.detune_text = "25 %";
  scene.field = Field{Field::Kind::DOUBLE, {{0.3, true}, {0.7, false}}};
  scene.hover = StripTarget::on(StripTarget::Kind::SLIDER, Slider::WIDTH);
  scene.learning = StripControl::AUTO_GAIN;
  scene.bar.favourite = true;
  Drawn d(scene);
  platform::raster::testing::expect_golden_png(base::testing::testdata_beside(__FILE__) / "worn_frame.png", d.frame);
}

}  // namespace
}  // namespace zl58_panel::strip::worn
