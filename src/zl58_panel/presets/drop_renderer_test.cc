/*
 * Checks the drawer renderer at three depths. Two golden images cover the whole picture; renderer
 * tests count static draws and compare pixels to see what is cached and when it is dropped; and
 * tests of moving_layer look for exact SVG strings and lit dots, without rendering a frame.
 * preset_scene and midi_scene supply filled scenes that tests then alter. overlay_rows is tested
 * by itself on 4 by 4 pixmaps.
 */
#include "zl58_panel/presets/drop_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "base/death_message.h"
#include "base/testdata_testing.h"
#include "platform/raster/pixmap_testing.h"
#include "zl58_panel/core/presets/drop.h"

namespace zl58_panel::presets::drop {
namespace {

using platform::raster::Pixmap;
using platform::raster::pixel;
using Kind = DrawerTarget::Kind;

// A preset page with chips, tabs, rows with stars and badges, an edit, a
// status line and an update notice.
DrawerScene preset_scene() {
  DrawerScene scene;
  scene.search = Field("pad");
  scene.focus = SEARCH_FIELD;
  scene.favorites = true;
  scene.tags = {{"bass", false}, {"lead", true}, {"pad", false}, {"keys", false}, {"strings", false}};
  const char* names[] = {"Warm Pad", "Glass Bells", "Sub Bass", "Wide Lead", "Night Drive", "Soft Keys",
                         "Brass Stab", "Choir", "Pluck"};
  for (const char* name : names) scene.rows.push_back(Row{name, "pad · warm", "", false, false});
  scene.rows[0].badge = "YOURS";
  scene.rows[0].favorite = true;
  scene.rows[1].current = true;
  scene.rows[2].badge = "EDITED";
  scene.rows[4].favorite = true;
  // The focus stays on the search field, so this edit field is drawn in its row without a caret.
  scene.edit = {{5, Edit{Edit::Kind::TAGS, false}}};
  scene.edit_field = Field("pad, soft");
  scene.hovered = DrawerTarget::of(Kind::TAG, 2);
  scene.save_name = Field("Warm Pad");
  scene.replaces = true;
  // This status hides the update text set below, while the update key still shows its DOWNLOAD
  // label.
  scene.status = "Saved Warm Pad.";
  scene.update = {"Version 0.2.0 is ready.", Tone::GOOD, "DOWNLOAD"};
  return scene;
}

DrawerScene midi_scene() {
  DrawerScene scene;
  MidiList midi;
  for (int i = 0; i < 11; ++i) {
    // Rows 0, 3, 6 and 9 have an assignment, "CC 20" to "CC 29"; the others are empty and show a
    // dash. Row 3 is then set to learning, so its prompt replaces "CC 23".
    midi.rows.push_back(MidiRow{"Control " + std::to_string(i), i % 3 == 0 ? "CC " + std::to_string(20 + i) : "",
                                false});
  }
  midi.rows[3].learning = true;
  // The list starts at row 1, so the selected, learning and hovered rows 2, 3 and 4 are three
  // different rows near the top of the page.
  midi.scroll = 1;
  midi.selected = 2;
  midi.keys = "Choose a row, press LEARN and move a controller. REMOVE forgets it.";
  midi.note = "Pitch bend, the mod wheel and pressure are always assigned.";
  midi.status = "Learned CC 23.";
  midi.tone = Tone::GOOD;
  scene.midi = midi;
  scene.hovered = DrawerTarget::of(Kind::MIDI_ROW, 4);
  scene.save_name = Field("Kept");
  return scene;
}

std::vector<std::uint32_t> pixels_of(const Pixmap& pixmap) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t y = 0; y < pixmap.height(); ++y) {
    for (std::uint32_t x = 0; x < pixmap.width(); ++x) out.push_back(pixmap.at(x, y));
  }
  return out;
}

// Whether the frame equals the static layer over a box of frame units.
bool plain_in(const DrawerRenderer& renderer, const Box& box) {
  // The renderer must have drawn since its last change of look, because background() is
  // dereferenced. Box edges are scaled to pixels: at 0.25, x from 632 to 640 covers columns 158
  // and 159.
  const double s = renderer.scale();
  for (auto y = static_cast<std::uint32_t>(box.y * s); y < (box.y + box.height) * s; ++y) {
    for (auto x = static_cast<std::uint32_t>(box.x * s); x < (box.x + box.width) * s; ++x) {
      if (renderer.frame().at(x, y) != renderer.background()->at(x, y)) return false;
    }
  }
  return true;
}

// Lit dots whose centre lies in the box.
std::vector<Lit::Dot> dots_in(const Lit& lit, const Box& box) {
  std::vector<Lit::Dot> out;
  for (const Lit::Dot& d : lit.dots()) {
    // The box is half open, so a dot on its right or bottom edge belongs to the next box and is
    // not counted twice.
    if (d.x >= box.x && d.x < box.x + box.width && d.y >= box.y && d.y < box.y + box.height) out.push_back(d);
  }
  return out;
}

// At scale 0.5 both sides come out whole, 1501 and 312, so the golden image has no partly covered
// last column or row.
TEST(DrawerRendererTest, GoldenPresetPage) {
  DrawerRenderer renderer(0.5);
  ASSERT_TRUE(renderer.render(preset_scene()));
  EXPECT_EQ(renderer.frame().width(), 1501u);
  EXPECT_EQ(renderer.frame().height(), 312u);
  platform::raster::testing::expect_golden_png(base::testing::testdata_beside(__FILE__) / "drawer_presets.png", renderer.frame());
}

TEST(DrawerRendererTest, GoldenMidiList) {
  DrawerRenderer renderer(0.5);
  ASSERT_TRUE(renderer.render(midi_scene()));
  platform::raster::testing::expect_golden_png(base::testing::testdata_beside(__FILE__) / "drawer_midi.png", renderer.frame());
}

TEST(DrawerRendererTest, DrawsOnlyChangedScenes) {
  DrawerRenderer renderer(0.25);
  const DrawerScene scene = preset_scene();
  EXPECT_TRUE(renderer.render(scene));
  const auto drawn = pixels_of(renderer.frame());
  EXPECT_FALSE(renderer.render(scene));
  EXPECT_EQ(pixels_of(renderer.frame()), drawn);

  // The same scale keeps the frame; another makes a frame of its size.
  renderer.rescale(0.25);
  EXPECT_FALSE(renderer.render(scene));
  renderer.rescale(0.3);
  EXPECT_TRUE(renderer.render(scene));
  EXPECT_EQ(renderer.frame().width(), 901u);  // ceil(900.6)
  EXPECT_EQ(renderer.frame().height(), 188u);  // ceil(187.2)
  // Two draws for two scales: the repeated render and the rescale to the same 0.25 added none.
  EXPECT_EQ(renderer.static_draws(), 2u);

  // A tiny scale still has a pixel.
  DrawerRenderer tiny(0.0001);
  EXPECT_TRUE(tiny.render(scene));
  EXPECT_EQ(tiny.frame().width(), 1u);
  EXPECT_EQ(tiny.frame().height(), 1u);
}

TEST(DrawerRendererDeathTest, StopsForAScaleThatGivesNoFrame) {
  // Zero and -1 fail the test for a positive scale, NaN and infinity the test for a finite one.
  for (const double s : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
    EXPECT_DEATH(DrawerRenderer{s}, base::death_message("a frame of at least a pixel")) << s;
  }
  DrawerRenderer renderer(0.25);
  // NaN is unequal to every number, so rescale's early return for an unchanged scale can't let it
  // through.
  EXPECT_DEATH(renderer.rescale(NAN), base::death_message("a frame of at least a pixel"));
}

TEST(DrawerRendererTest, StaticLayerFollowsLetteringAndLook) {
  DrawerRenderer renderer(0.25);
  DrawerScene scene = preset_scene();
  renderer.render(scene);
  EXPECT_EQ(renderer.static_draws(), 1u);
  // Hover marks belong to the moving layer, so the scene is redrawn over the same background and
  // the count stays at 1.
  scene.hovered = DrawerTarget::of(Kind::CLOSE);
  EXPECT_TRUE(renderer.render(scene));
  EXPECT_EQ(renderer.static_draws(), 1u);

  // The legends grow with the lettering.
  const auto small = pixels_of(*renderer.background());
  scene.lettering.print = 1.3;
  EXPECT_TRUE(renderer.render(scene));
  EXPECT_EQ(renderer.static_draws(), 2u);
  EXPECT_NE(pixels_of(*renderer.background()), small);

  // An equal look changes nothing; another redraws everything.
  renderer.set_look(look::Look::worn());
  EXPECT_FALSE(renderer.render(scene));
  renderer.set_look(look::Look::drawn());
  EXPECT_EQ(renderer.background(), nullptr);
  EXPECT_TRUE(renderer.render(scene));
  EXPECT_EQ(renderer.static_draws(), 3u);
  EXPECT_EQ(renderer.look().id, look::DRAWN_ID);
}

// The flag reaches only the Lit made in draw_moving. The fixed labels are SVG text whatever it
// says, so the two backgrounds must be identical while the frames differ.
TEST(DrawerRendererTest, TypedLetteringDrawsTextInsteadOfDots) {
  look::Look typed = look::Look::worn();
  typed.id = "org.example.typed";
  typed.drawer_lettering = true;
  DrawerRenderer dots(0.25), type(0.25);
  type.set_look(typed);
  const DrawerScene scene = preset_scene();
  dots.render(scene);
  type.render(scene);
  EXPECT_NE(pixels_of(dots.frame()), pixels_of(type.frame()));
  EXPECT_EQ(pixels_of(*dots.background()), pixels_of(*type.background()));
}

TEST(DrawerRendererTest, MidiListReplacesThePresetParts) {
  DrawerScene scene = midi_scene();
  // Focus is put on a save field on purpose: the list has to suppress it, which the dot levels
  // below confirm.
  scene.focus = SAVE_NAME_FIELD;
  svg::Svg bare;
  Lit bare_lit;
  moving_layer(scene, bare, bare_lit);
  // The preset page's parts change nothing while the list shows.
  scene.search = Field("pad");
  scene.tags = {{"bass", true}};
  scene.factory = true;
  scene.rows = preset_scene().rows;
  // A rename is used because a delete would put its question on the status line, which is drawn
  // even while the list shows, and the two results would differ.
  scene.edit = {{1, Edit{Edit::Kind::RENAME, false}}};
  svg::Svg out;
  Lit lit;
  moving_layer(scene, out, lit);
  EXPECT_EQ(out.text(), bare.text());
  ASSERT_EQ(lit.dots().size(), bare_lit.dots().size());
  for (std::size_t i = 0; i < lit.dots().size(); ++i) {
    EXPECT_EQ(lit.dots()[i].x, bare_lit.dots()[i].x);
    EXPECT_EQ(lit.dots()[i].y, bare_lit.dots()[i].y);
  }
  DrawerRenderer renderer(0.25);
  renderer.render(scene);
  EXPECT_TRUE(plain_in(renderer, {632, 192, 8, 20}));  // no chosen tab

  // The save fields dimmed and never focused: no caret at level 1.
  const auto save = dots_in(lit, {1924, 332, 916, 60});
  ASSERT_FALSE(save.empty());
  for (const Lit::Dot& d : save) EXPECT_LE(d.level, 0.35);
  // The save key at 0.45 and MIDI LEARN pressed.
  EXPECT_NE(out.text().find("fill-opacity='0.45' text-anchor='middle'>SAVE<"), std::string::npos);
  EXPECT_NE(out.text().find("<rect x='2538' y='532' width='240' height='60' rx='8'"), std::string::npos);
  EXPECT_NE(out.text().find("<rect x='2542' y='533' width='232' height='5' rx='2.5'"), std::string::npos);

  // Without the list the search and tabs are there and the key is raised.
  scene.midi.reset();
  svg::Svg presets;
  Lit preset_lit;
  moving_layer(scene, presets, preset_lit);
  EXPECT_FALSE(dots_in(preset_lit, {54, 190, 500, 64}).empty());
  EXPECT_EQ(presets.text().find("x='2538' y='532'"), std::string::npos);
  EXPECT_NE(presets.text().find("fill-opacity='0.85' text-anchor='middle'>SAVE<"), std::string::npos);
}

// The three names are chosen around the limit at 1374: one short, one filling all 26 cells of the
// name column, and one of 20 letters whose badge ends at 1320.
TEST(DrawerRendererTest, BadgesThatWouldReachTheTagsAreLeftOut) {
  DrawerScene scene;
  scene.rows = {Row{"A", "", "EDITED", false, false},
                Row{"Twenty six letters of name", "", "EDITED", false, false},
                Row{"Twenty letters named", "", "YOURS", false, false}};
  svg::Svg out;
  Lit lit;
  moving_layer(scene, out, lit);
  // Badges are written in dots of 3.2 at y + 7; names in 4.4 at y.
  const auto badge_dots = [&](std::size_t row) {
    const double y = row_y(scene, row) + 7;
    std::size_t n = 0;
    // Name dots fall into the same box, so badge dots are told apart by their radius, 0.36 of
    // their pitch. The comparison is exact; rows 0 and 2, which must find some, would fail if it
    // never matched.
    for (const Lit::Dot& d : dots_in(lit, {678, y, 800, 9 * 3.2})) n += d.radius == 0.36 * 3.2 ? 1 : 0;
    return n;
  };
  EXPECT_GT(badge_dots(0), 0u);
  // 678 + 26 × 26.4 + 18 = 1382.4 would start past 1374.
  EXPECT_EQ(badge_dots(1), 0u);
  // 678 + 20 × 26.4 + 18 = 1224, + 5 × 19.2 = 1320 fits.
  EXPECT_GT(badge_dots(2), 0u);
}

TEST(DrawerRendererTest, SoftKeysAndCapsLightAndDarken) {
  DrawerScene scene;
  scene.rows = {Row{"Warm", "", "", false, true}};
  // The hover names the same target as the first soft key, so the light must appear at 2052 - 110
  // = 1942. The darkened key is the fourth, at 2820 - 110 = 2710.
  scene.hovered = DrawerTarget::row_key(0, DrawerTarget::RENAME);
  svg::Svg out;
  Lit lit;
  moving_layer(scene, out, lit);
  // REVERT of an untouched preset has no target: darkened; RENAME lit.
  EXPECT_NE(out.text().find("<rect x='2710' y='212' width='220' height='72' rx='8' fill='#000' fill-opacity='0.32'"),
            std::string::npos);
  EXPECT_NE(out.text().find("<rect x='1942' y='212' width='220' height='72' rx='10' fill='#fff'"), std::string::npos);

  // A hover over a key without a target adds no light.
  scene.hovered = DrawerTarget::of(Kind::INSIDE);
  scene.rows[0].current = false;
  svg::Svg none;
  Lit none_lit;
  moving_layer(scene, none, none_lit);
  // The search is for the white light itself, without a position, so it fails if any cap or soft
  // key is lit.
  EXPECT_EQ(none.text().find("fill='#fff' fill-opacity='0.08'"), std::string::npos);

  // An update key without a label draws nothing when hovered.
  scene.hovered = DrawerTarget::of(Kind::UPDATE);
  svg::Svg update;
  Lit update_lit;
  moving_layer(scene, update, update_lit);
  EXPECT_EQ(update.text().find("fill='#fff' fill-opacity='0.08'"), std::string::npos);
  scene.update.button = "DOWNLOAD";
  svg::Svg labelled;
  // The Lit is used a second time and gathers the dots of both drawings; that does no harm here
  // because only the SVG is examined.
  moving_layer(scene, labelled, update_lit);
  // The light covers the whole update cap: 2285 - 115 = 2170 and 562 - 32 = 530.
  EXPECT_NE(labelled.text().find("<rect x='2170' y='530' width='230' height='64' rx='10' fill='#fff'"),
            std::string::npos);
  EXPECT_NE(labelled.text().find(">DOWNLOAD<"), std::string::npos);
}

// The first, second and fourth scenes also fill a source of lower rank. Since the sources differ
// in level, a wrong choice shows up as dots of another brightness.
TEST(DrawerRendererTest, StatusLineTakesTheFirstThatApplies) {
  struct Case {
    const char* name;
    DrawerScene scene;
    double level;
  };
  DrawerScene deleting;
  deleting.rows = {Row{"Warm", "", "", false, true}};
  deleting.edit = {{0, Edit{Edit::Kind::DELETE, true}}};
  deleting.status = "ignored while asking";
  DrawerScene listed = midi_scene();
  listed.status = "ignored under the list's own";
  DrawerScene plain_list = midi_scene();
  plain_list.midi->tone = Tone::PLAIN;
  DrawerScene own;
  own.status = "Saved.";
  own.update.text = "ignored";
  DrawerScene update;
  update.update = {"Checking for updates…", Tone::PLAIN, ""};
  const Case cases[] = {
      {"delete", deleting, 1.0}, {"list", listed, 1.0}, {"plain list", plain_list, 0.85},
      {"status", own, 0.9},      {"update", update, 0.85},
  };
  for (const Case& c : cases) {
    svg::Svg out;
    Lit lit;
    moving_layer(c.scene, out, lit);
    const auto status = dots_in(lit, {1930, 410, 1020, 90});
    ASSERT_FALSE(status.empty()) << c.name;
    // Levels are compared exactly: the status text is drawn at the level status_line returns, with
    // no row or hover factor applied.
    for (const Lit::Dot& d : status) EXPECT_EQ(d.level, c.level) << c.name;
  }
  // "Delete it? FACTORY RESET brings it back." is 40 cells: one line at L 1.
  svg::Svg out;
  Lit lit;
  moving_layer(deleting, out, lit);
  // The box begins where a second line would, at 416 + 33.6 = 449.6, so finding it empty proves
  // that the question was not wrapped.
  EXPECT_TRUE(dots_in(lit, {1930, 416 + 30.6 + 3, 1020, 40}).empty());
}

Pixmap square(std::uint32_t p) { return platform::raster::testing::filled(4, 4, p); }

TEST(OverlayRowsTest, CompositesPremultipliedRows) {
  // A half-transparent source pixel over an opaque one, channel by channel.
  Pixmap destination = square(pixel(200, 100, 50, 255));
  const Pixmap source = square(pixel(60, 30, 0, 128));
  overlay_rows(destination, source, 0, 0, 0, 4);
  // min(255, s + floor(d × 127 / 255))
  EXPECT_EQ(destination.at(0, 0), pixel(60 + 99, 30 + 49, 0 + 24, 255));
  EXPECT_EQ(destination.at(3, 3), destination.at(0, 0));

  // Rows from max(low, from, 0) to min(to, height), each from row r + offset.
  Pixmap rows = square(pixel(0, 0, 0, 0));
  Pixmap striped = square(pixel(0, 0, 0, 0));
  for (std::uint32_t x = 0; x < 4; ++x) striped.set(x, 1, pixel(10, 20, 30, 255));
  // The start is max(1, 2, 0) = 2 and the end min(10, 4) = 4. Row 2 takes the striped source row
  // 1; row 3 takes source row 2, which is transparent.
  overlay_rows(rows, striped, -1, 1, 2, 10);
  for (std::uint32_t y = 0; y < 4; ++y) {
    EXPECT_EQ(rows.at(0, y), y == 2 ? pixel(10, 20, 30, 255) : 0u) << y;
  }
}

TEST(OverlayRowsTest, LeavesTheDestinationAlone) {
  // A translucent pixel with four different channels, so that any blending, overwriting or swapped
  // channel would show in the comparison.
  const std::uint32_t kept = pixel(1, 2, 3, 4);
  Pixmap destination = square(kept);
  overlay_rows(destination, square(pixel(9, 9, 9, 255)), 4, 0, 0, 4);   // every source row below
  overlay_rows(destination, square(pixel(9, 9, 9, 255)), -4, 0, 0, 4);  // every source row above
  overlay_rows(destination, square(pixel(0, 0, 0, 0)), 0, 0, 0, 4);     // transparent
  overlay_rows(destination, square(pixel(9, 9, 9, 255)), 0, 3, 0, 3);   // an empty range
  EXPECT_EQ(pixels_of(destination), pixels_of(square(kept)));

  // A narrower source touches only its own columns.
  Pixmap narrow = *Pixmap::make(2, 4);
  narrow.fill(platform::raster::WHITE);
  overlay_rows(destination, narrow, 0, 0, 0, 4);
  EXPECT_EQ(destination.at(1, 0), pixel(255, 255, 255, 255));
  EXPECT_EQ(destination.at(2, 0), kept);
}

}  // namespace
}  // namespace zl58_panel::presets::drop
