/*
 * Follows a Renderer from frame to frame and checks what each new scene costs and shows. Most
 * tests draw a first frame, change one thing in the scene, render again, then read three traces:
 * the clock, which counts layers drawn; the damages, which list the rectangles changed; and the
 * slots, which hold each layer with its pixmap. That state carries over between render calls, so
 * rectangles and clock values must be read before the call that changes them. The rest check scene
 * equality, the merging of rectangles, opacity and the order of the layers.
 */
#include "zl58_panel/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "wrenfold_skin_pack/font_testing.h"
#include "zl58_panel/art/controls.h"
#include "zl58_panel/core/art/fonts.h"
#include "zl58_panel/entry.h"
#include "zl58_panel/render_testing.h"
#include "zl58_panel/core/sources.h"

namespace zl58_panel::render {
namespace {

using testing::index_of;

// The face is 3002 units wide, so frames at this scale are ceil(300.2) = 301 pixels across.
constexpr double SCALE = 0.1;

// Right and bottom lie one past the last pixel, as in the other rectangles here.
Damage whole(const Renderer& r) {
  return {0, 0, static_cast<std::int32_t>(r.width()), static_cast<std::int32_t>(r.height())};
}

// The slot must hold a pixmap. The result is a copy, so it still describes the old place after the
// slot is drawn again.
Damage rect_of(const Slot& slot) {
  return {slot.x, slot.y, slot.x + static_cast<std::int32_t>(slot.pixmap->width()),
          slot.y + static_cast<std::int32_t>(slot.pixmap->height())};
}

// The smallest rectangle around both, including any gap between them.
Damage unite(Damage a, Damage b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// A renderer that has drawn its first frame.
// A menu of one active row at `at`, text size 40.
learn::Menu one_row_menu(Point at, std::string title, std::string row) {
  learn::Menu menu;
  menu.at = at;
  menu.size = 40;
  menu.title = std::move(title);
  menu.rows = {{std::move(row), true}};
  return menu;
}

// The first frame damages everything. With that out of the way, the next render reports just what
// its scene changed. The check is EXPECT because ASSERT can't be used in a function that returns a
// value.
Renderer settled(skin::Skin skin, const Scene& scene = Scene{}, double scale = SCALE) {
  Renderer r = Renderer::with_skin(skin, scale, 1.0);
  EXPECT_TRUE(r.render(scene));
  return r;
}

TEST(FaceScene, DefaultsFollowTheIds) {
  const Scene scene;
  for (std::size_t i = 0; i < controls::COUNT; ++i) {
    const std::string_view id = controls::TABLE[i].param;
    // Looks the expected value up by parameter name and not by index, so reordering the table does
    // not break the test.
    const double want = id == "quality" || id == "note_priority" ? 0.5 : id == "retrigger" ? 1.0 : 0.0;
    EXPECT_EQ(scene.values[i], want) << id;
  }
  EXPECT_EQ(scene.bars, (std::array{0.5, 0.0}));
  EXPECT_EQ(scene.opening, ultra::Opening{});
  EXPECT_EQ(scene.lamps[5], (sources::Rgb{255, 176, 32}));
  EXPECT_FALSE(scene.macros || scene.tip || scene.ring || scene.note || scene.menu || scene.value_field);
  EXPECT_EQ(scene.velocity, 0.0);
}

TEST(FaceScene, ComparesDeeplyAndNeverEqualsANan) {
  Scene a;
  a.tip = Tip{"A", 1, 2};
  Scene b = a;
  EXPECT_EQ(a, b);
  b.tip->text = "B";
  EXPECT_NE(a, b);
  Scene nan;
  nan.gate = std::numeric_limits<double>::quiet_NaN();
  // NaN is unequal to itself, so a scene that holds one differs even from its own copy.
  EXPECT_NE(nan, nan);
}

// Rectangles merge when the gap between them is at most 2 pixels, and a merged one may then reach
// others. The order of the resulting list is compared too.
TEST(FaceDamage, AddDamageMergesNearRectangles) {
  struct Case {
    const char* name;
    std::vector<Damage> list;
    Damage added;
    std::vector<Damage> want;
  };
  // In the chained case the added 12 to 22 lies 2 from 0 to 10 and 2 from 24 to 30, so the three
  // end as 0 to 30. The one at 100 is too far away and stays as it was.
  const Case cases[] = {
      {"touching", {{0, 0, 10, 10}}, {10, 0, 20, 10}, {{0, 0, 20, 10}}},
      {"two apart", {{0, 0, 10, 10}}, {12, 0, 20, 10}, {{0, 0, 20, 10}}},
      {"three apart", {{0, 0, 10, 10}}, {13, 0, 20, 10}, {{0, 0, 10, 10}, {13, 0, 20, 10}}},
      {"two apart below", {{0, 0, 10, 10}}, {0, 12, 10, 20}, {{0, 0, 10, 20}}},
      {"diagonal three apart", {{0, 0, 10, 10}}, {13, 13, 20, 20}, {{0, 0, 10, 10}, {13, 13, 20, 20}}},
      {"overlapping", {{0, 0, 10, 10}}, {5, 5, 8, 8}, {{0, 0, 10, 10}}},
      // The union with the second reaches the first, which then joins too;
      // the untouched last one moves into the first's place.
      {"chained",
       {{0, 0, 10, 10}, {100, 0, 110, 10}, {24, 0, 30, 10}, {500, 500, 510, 510}},
       {12, 0, 22, 10},
       {{500, 500, 510, 510}, {100, 0, 110, 10}, {0, 0, 30, 10}}},
      {"empty list", {}, {1, 2, 3, 4}, {{1, 2, 3, 4}}},
  };
  for (const Case& c : cases) {
    // add_damage changes the list in place, so each case works on its own copy.
    std::vector<Damage> list = c.list;
    add_damage(list, c.added);
    EXPECT_EQ(list, c.want) << c.name;
  }
}

// False from render means there is no new frame. The still clock shows that no layer was drawn to
// find that out.
TEST(FaceRenderer, AnEqualSceneChangesNothing) {
  Renderer r = settled(skin::Skin::Worn);
  const std::uint64_t clock = r.clock();
  EXPECT_FALSE(r.render(Scene{}));
  EXPECT_TRUE(r.damages().empty());
  EXPECT_EQ(r.clock(), clock);
}

// Changing the scale, look or lettering makes the old pixels useless, so the next render must
// redraw everything even though the scene itself is the same.
TEST(FaceRenderer, FirstFrameAfterEachResetIsWhole) {
  Renderer r = Renderer::with_skin(skin::Skin::Worn, SCALE, 1.0);
  EXPECT_EQ(r.width(), 301u);
  EXPECT_EQ(r.height(), 255u);
  ASSERT_TRUE(r.render(Scene{}));
  EXPECT_EQ(r.damages(), std::vector{whole(r)});

  r.rescale(0.125, 1.0);
  EXPECT_EQ(r.width(), 376u);  // ceil(375.25)
  ASSERT_TRUE(r.render(Scene{}));
  EXPECT_EQ(r.damages(), std::vector{whole(r)});

  r.set_look(look::Look::drawn());
  // The look brings its own skin, which replaces the one the renderer was made with.
  EXPECT_EQ(r.skin(), skin::Skin::Drawn);
  ASSERT_TRUE(r.render(Scene{}));
  EXPECT_EQ(r.damages(), std::vector{whole(r)});

  r.set_lettering({1.1, 1.25});
  ASSERT_TRUE(r.render(Scene{}));
  EXPECT_EQ(r.damages(), std::vector{whole(r)});

  // The same values again change nothing: the next equal scene is no frame.
  const std::uint64_t clock = r.clock();
  r.rescale(0.125, 1.0);
  r.set_look(look::Look::drawn());
  r.set_lettering({1.1, 1.25});
  EXPECT_FALSE(r.render(Scene{}));
  EXPECT_TRUE(r.damages().empty());
  EXPECT_EQ(r.clock(), clock);
}

TEST(FaceRenderer, TextSizeFollowsLetteringAndZoom) {
  Renderer r = Renderer::with_skin(skin::Skin::Drawn, 0.25, 2.0);
  // The size is in face units: 12 × 2 / 0.25 = 96, which comes out as 24 device pixels once drawn
  // at scale 0.25.
  EXPECT_DOUBLE_EQ(r.text_size(), 12.0 * 2.0 / 0.25);
  r.set_lettering({1.2, 1.25});
  // The second lettering value multiplies the size, 96 × 1.25 = 120; the first one, 1.2, plays no
  // part in it.
  EXPECT_DOUBLE_EQ(r.text_size(), 1.25 * 12.0 * 2.0 / 0.25);
}

TEST(FaceRenderer, OneKnobDamagesItsOldAndNewPixels) {
  for (const skin::Skin skin : {skin::Skin::Worn, skin::Skin::Drawn}) {
    Renderer r = settled(skin);
    const std::size_t knob = index_of("vcf_resonance");
    // Taken before the second render, since that call replaces the slot's pixmap and may move it.
    const Damage before = rect_of(r.slots()[knob]);
    Scene scene;
    scene.values[knob] = 0.8;
    const std::uint64_t clock = r.clock();
    ASSERT_TRUE(r.render(scene));
    EXPECT_EQ(r.clock(), clock + 1);
    // The old pixels must be cleared and the new ones shown, so the damage is one rectangle around
    // both.
    EXPECT_EQ(r.damages(), std::vector{unite(before, rect_of(r.slots()[knob]))});
  }
}

TEST(FaceRenderer, TwoKnobsCloseTogetherShareOneRectangle) {
  Renderer r = settled(skin::Skin::Drawn);
  const std::size_t a = index_of("vco2_frequency"), b = index_of("vco2_fine");
  const Damage da = rect_of(r.slots()[a]), db = rect_of(r.slots()[b]);
  // Guards what the test rests on: if the layout moved these knobs further apart, their rectangles
  // would rightly stay separate and the last check would mean nothing.
  ASSERT_EQ(db.left - da.right, 1);  // apart, yet within 2 pixels
  Scene scene;
  scene.values[a] = 0.3;
  scene.values[b] = 0.6;
  ASSERT_TRUE(r.render(scene));
  // The rectangles from before the turn still fit, because these knobs cover the same pixels at
  // their new values.
  EXPECT_EQ(r.damages(), std::vector{unite(da, db)});
}

TEST(FaceRenderer, AVanishingTipMovesLaterLayersDown) {
  Scene scene;
  scene.tip = Tip{"VCF FREQUENCY", 1500, 600};
  const learn::Menu menu = one_row_menu({300, 300}, "VCF FREQUENCY", "MIDI LEARN");
  scene.menu = menu;
  Renderer r = settled(skin::Skin::Drawn, scene);
  // The tip and the menu are the last two layers, in that order.
  const std::size_t tip = r.slots().size() - 2;
  const Damage tip_rect = rect_of(r.slots()[tip]);
  const Damage menu_rect = rect_of(r.slots()[tip + 1]);

  // Slots are matched by position, so without the tip the menu moves up one place in the list and
  // is drawn again there.
  scene.tip.reset();
  const std::uint64_t clock = r.clock();
  ASSERT_TRUE(r.render(scene));
  EXPECT_EQ(r.clock(), clock + 1);  // the menu, now in the tip's slot
  ASSERT_EQ(r.slots().size(), tip + 1);
  EXPECT_EQ(rect_of(r.slots()[tip]), menu_rect);
  // The tip's old slot, the menu's new one and the menu's old one.
  std::vector<Damage> want;
  // Built with add_damage itself, so the expected list merges by the same rule if the tip and menu
  // happen to lie close together.
  add_damage(want, menu_rect);
  add_damage(want, tip_rect);
  add_damage(want, menu_rect);
  // Both lists are sorted by their left edge, so the order in which the renderer visited the slots
  // does not matter.
  std::sort(want.begin(), want.end(), [](Damage x, Damage y) { return x.left < y.left; });
  std::vector<Damage> got = r.damages();
  std::sort(got.begin(), got.end(), [](Damage x, Damage y) { return x.left < y.left; });
  EXPECT_EQ(got, want);
}

TEST(FaceRenderer, BandpassOnlyFadesTheNotch) {
  Renderer r = settled(skin::Skin::Worn);
  const std::size_t notch = index_of("vcf_mode");
  // Kept as a reference so that its address can be compared later; the same address shows that the
  // notch's pixmap was not replaced.
  const Pixmap& pixels = *r.slots()[notch].pixmap;
  Scene scene;
  scene.values[index_of("vcf_bandpass")] = 0.5;
  const std::uint64_t clock = r.clock();
  ASSERT_TRUE(r.render(scene));
  // The BP slide is drawn again; the notch only faded.
  EXPECT_EQ(r.clock(), clock + 1);
  const Slot& slot = r.slots()[notch];
  // The full-strength pixels stay where they were, and the faded copy is held beside them. Another
  // opacity can then be made without drawing the layer again.
  ASSERT_EQ(&*slot.pixmap, &pixels);
  ASSERT_TRUE(slot.faded);
  EXPECT_EQ(slot.layer->opacity, 0.35);
  for (std::uint32_t y = 0; y < pixels.height(); ++y) {
    for (std::uint32_t x = 0; x < pixels.width(); ++x) {
      const std::uint32_t p = pixels.at(x, y), f = slot.faded->at(x, y);
      for (int c = 0; c < 32; c += 8) {
        // Opacity 0.35 becomes the byte 89, from 0.35 × 255 = 89.25. Each channel, alpha included,
        // is multiplied and rounded: 200 gives (200 × 89 + 127) / 255 = 70.
        ASSERT_EQ((f >> c) & 0xff, (((p >> c) & 0xff) * 89 + 127) / 255) << x << ", " << y;
      }
    }
  }
  const Damage n = rect_of(slot);
  // Asks for containment and not equality, since the notch's rectangle may have been merged with
  // that of the slide.
  const auto covers = [n](Damage d) {
    return d.left <= n.left && d.top <= n.top && d.right >= n.right && d.bottom >= n.bottom;
  };
  EXPECT_TRUE(std::any_of(r.damages().begin(), r.damages().end(), covers));
  // The frame shows the faded notch.
  Renderer fresh = settled(skin::Skin::Worn, scene);
  // A renderer that starts with this scene must arrive at the same pixels as one that got there by
  // fading.
  EXPECT_TRUE(testing::same_pixels(r.frame(), fresh.frame()));
}

TEST(FaceSlot, OpacityDecidesWhetherAndHowALayerShows) {
  // Sets the opacity on the layer and also passes it to the slot, whose opacity call prepares the
  // faded copy.
  const auto slot_at = [](std::optional<double> opacity) {
    Slot slot;
    slot.pixmap = *Pixmap::make(2, 1);
    slot.pixmap->set(0, 0, platform::raster::pixel(200, 100, 0, 255));
    slot.layer = art::Layer{};
    slot.layer->opacity = opacity;
    slot.opacity(opacity);
    return slot;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Zero, negatives and all values that are not finite hide the layer, plus infinity included, and
  // no faded copy is made for them.
  for (const double out : {0.0, -0.5, nan, -inf, inf}) {
    const Slot slot = slot_at(out);
    EXPECT_FALSE(slot.visible()) << out;
    EXPECT_FALSE(slot.faded) << out;
  }
  // No opacity, 1.0 and anything finite above it show the original pixmap, with no copy.
  for (const std::optional<double> full : {std::optional<double>{}, std::optional(1.0), std::optional(3.0)}) {
    const Slot slot = slot_at(full);
    EXPECT_TRUE(slot.visible());
    EXPECT_EQ(slot.drawn(), &*slot.pixmap);
  }
  const Slot half = slot_at(0.5);
  ASSERT_TRUE(half.visible() && half.faded);
  EXPECT_EQ(half.drawn(), &*half.faded);
  // Half becomes the byte 128. Colours are scaled along with alpha: 200 × 128 / 255 is 100 and 100
  // × 128 / 255 is 50.
  EXPECT_EQ(half.faded->at(0, 0), platform::raster::pixel(100, 50, 0, 128));
}

TEST(FaceRenderer, AHiddenLayerStaysInItsSlotButOutOfTheFrame) {
  // The QUALITY window's lamp light rides on layer opacity: at level 0 it is
  // kept out of the frame.
  Scene dark;
  dark.opening.level = 0.0;
  Renderer r = settled(skin::Skin::Drawn, dark);
  bool some_hidden = false;
  for (const Slot& slot : r.slots()) {
    // A hidden slot still has its pixmap, so it counts as drawn though it is not shown.
    if (slot.pixmap && !slot.visible()) some_hidden = true;
  }
  EXPECT_TRUE(some_hidden);
}

TEST(FaceRenderer, MacrosSwitchReusesEachBackground) {
  Renderer r = settled(skin::Skin::Drawn);
  // The address of the first row stands for the identity of a background: it stays the same when
  // the pixmap is swapped or moved, and differs when a new one is drawn.
  const std::uint32_t* plain = r.background().row(0);
  EXPECT_FALSE(r.spare());
  Scene shown;
  shown.macros = std::array<double, 6>{};
  ASSERT_TRUE(r.render(shown));
  EXPECT_TRUE(r.arrangement()->macros);
  // Another background lies under everything, so the whole frame is damaged.
  EXPECT_EQ(r.damages(), std::vector{whole(r)});
  const std::uint32_t* with_macros = r.background().row(0);
  ASSERT_TRUE(r.spare());
  // The background just replaced is kept as the spare, not thrown away.
  EXPECT_EQ(r.spare()->row(0), plain);
  EXPECT_FALSE(testing::same_pixels(r.background(), *r.spare()));

  // Hidden, shown and hidden again: no background is drawn anew.
  for (int round = 0; round < 3; ++round) {
    // Rounds 0 and 2 hide the macros and round 1 shows them, so each background is brought back
    // from the spare at least once.
    const bool show = round % 2 == 1;
    ASSERT_TRUE(r.render(show ? shown : Scene{}));
    EXPECT_EQ(r.arrangement()->macros, show);
    EXPECT_EQ(r.background().row(0), show ? with_macros : plain);
    EXPECT_EQ(r.spare()->row(0), show ? plain : with_macros);
  }
  // The official layout itself is never changed.
  EXPECT_FALSE(arrangement::Arrangement::official()->macros);
}

TEST(FaceRenderer, MacroKnobsAndJacksReplaceTheBars) {
  Renderer r = settled(skin::Skin::Worn);
  const std::size_t plain = r.slots().size();
  // The closing 2 are the bars, which the macros will replace.
  EXPECT_EQ(plain, controls::COUNT + 12 + 1 + 2);
  Scene shown;
  shown.macros = std::array{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  ASSERT_TRUE(r.render(shown));
  // The two bars go; six macro knobs and one layer of jacks come.
  ASSERT_EQ(r.slots().size(), plain - 2 + 7);
  // The macros start where the bars stood, so the knobs are at first to first + 5 and the jacks
  // follow at first + 6.
  const std::size_t first = controls::COUNT + 12 + 1;
  const Point midi = r.arrangement()->midi;
  EXPECT_EQ(*r.slots()[first + 5].layer, art::control_worn(sources::macro_control(5, midi), 0.6));
  EXPECT_EQ(*r.slots()[first + 6].layer, sources::macro_jacks_layer(shown.lamps, midi));

  // A lamp's new colour draws the jacks again, and nothing else.
  shown.lamps[2] = {40, 200, 90};
  const std::uint64_t clock = r.clock();
  ASSERT_TRUE(r.render(shown));
  // The lamps belong to the jacks' layer, so one lamp costs one layer, and the knobs before it
  // keep their pixels.
  EXPECT_EQ(r.clock(), clock + 1);
  EXPECT_EQ(*r.slots()[first + 6].layer, sources::macro_jacks_layer(shown.lamps, midi));
  ASSERT_EQ(r.damages().size(), 1u);
  EXPECT_EQ(r.damages()[0], rect_of(r.slots()[first + 6]));
}

TEST(FaceRenderer, TheVelocityPlateShowsWhereTheLayoutHasOne) {
  look::Look look = look::Look::built_in("test.velocity", "VELOCITY", skin::Skin::Drawn);
  // Copied because a look shares its arrangement as const; the changed copy is handed back in a
  // new shared pointer below.
  arrangement::Arrangement layout = *look.arrangement;
  ASSERT_FALSE(layout.velocity);
  layout.velocity = Point{880, 560};
  look.arrangement = std::make_shared<const arrangement::Arrangement>(std::move(layout));
  Renderer r = Renderer::with_skin(skin::Skin::Drawn, SCALE, 1.0);
  // Counted under the look without a plate, to show that the new layout adds exactly one layer.
  const std::size_t plain = r.layers(Scene{}).size();
  r.set_look(look);
  Scene scene;
  scene.velocity = 0.55;
  ASSERT_TRUE(r.render(scene));
  ASSERT_EQ(r.slots().size(), plain + 1);
  // The plate comes right after the two bars.
  const std::size_t plate = controls::COUNT + 12 + 1 + 2;
  EXPECT_EQ(*r.slots()[plate].layer, sources::velocity_layer({880, 560}, 0.55));
  // The plate stays in its slot and follows the velocity from one frame to the next.
  scene.velocity = 1.0;
  ASSERT_TRUE(r.render(scene));
  EXPECT_EQ(*r.slots()[plate].layer, sources::velocity_layer({880, 560}, 1.0));
}

TEST(FaceRenderer, TheWidgetsLayersComeLastInTheirOrder) {
  Scene scene;
  scene.ring = 0;
  scene.tip = Tip{"VCO 1 FREQUENCY", 400, 500};
  scene.value_field = entry::ValueField{"440", "Hz", {800, 900}, 40, false};
  scene.note = learn::Note{{1000, 800}, 40, {{"MOVE A CONTROLLER", learn::Tone::Title}}};
  const learn::Menu menu = one_row_menu({1500, 300}, "SETTINGS", "LOOK");
  scene.menu = menu;
  Renderer r = Renderer::with_skin(skin::Skin::Drawn, SCALE, 1.0);
  // Asks for the list of layers without rendering, so neither slots nor damages are involved.
  const std::vector<art::Layer> layers = r.layers(scene);
  ASSERT_EQ(layers.size(), controls::COUNT + 12 + 1 + 2 + 5);
  // Points at the five widget layers, which must end the list so that they lie above the controls.
  const auto* last = &layers[layers.size() - 5];
  // The renderer's own texts are marked as such.
  const auto own = [](art::Layer layer) {
    // Works on its own copy of the layer. The ring holds no text of the renderer's and is compared
    // without this mark.
    layer.interface = true;
    return layer;
  };
  EXPECT_EQ(last[0], learn::ring(r.arrangement()->controls[0]));
  EXPECT_EQ(last[1], own(art::tip(r.fonts(), "VCO 1 FREQUENCY", {400, 500}, r.text_size())));
  EXPECT_EQ(last[2], own(scene.value_field->layer_in(r.fonts(), r.arrangement()->height)));
  EXPECT_EQ(last[3], own(learn::note(r.fonts(), *scene.note)));
  EXPECT_EQ(last[4], own(learn::menu(r.fonts(), menu)));
}

// Whatever a look's typeface does, its menus can be read: a typeface whose
// glyphs draw nothing leaves the face's prints blank, but the settings menu
// (and every text of the editor's own) is drawn in the built-in face.
TEST(FaceRenderer, MenusOfALookWhoseTypefaceDrawsNothingUseTheBuiltInFace) {
  wrenfold_skin_pack::testing::SfntSpec spec;
  for (char32_t c = 32; c < 127; ++c) spec.characters.push_back(c);
  spec.loca_all_ff = true;
  const std::string bytes = wrenfold_skin_pack::testing::sfnt(spec);
  const auto shared = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  look::Look blank = look::Look::built_in("test.blank", "BLANK", skin::Skin::Drawn);
  blank.fonts = look::FontBytes{shared, shared};
  // Checks the setup: if the made-up typeface could draw letters, equal menus would prove nothing.
  ASSERT_FALSE(blank.typeface().draws("A"));
  EXPECT_EQ(blank.interface_typeface().bytes(fonts::Weight::Bold), art::fonts().bytes(fonts::Weight::Bold));
  // Same skin but the built-in fonts, as the picture to compare with.
  const look::Look sound = look::Look::built_in("test.sound", "SOUND", skin::Skin::Drawn);

  Scene scene;
  const learn::Menu menu = one_row_menu({1500, 300}, "SETTINGS", "LOOK");
  scene.menu = menu;
  // Renders the menu under a look and returns its pixels row by row. The menu is the last widget,
  // hence the last slot.
  const auto menu_pixels = [&](const look::Look& look) {
    Renderer r = Renderer::with_skin(skin::Skin::Drawn, SCALE, 1.0);
    r.set_look(look);
    EXPECT_TRUE(r.render(scene));
    const auto& pixmap = r.slots().back().pixmap;
    std::vector<std::uint32_t> pixels;
    // Returns an empty list when there is no pixmap, which the check on the built-in menu then
    // catches.
    if (!pixmap) return pixels;
    for (std::uint32_t y = 0; y < pixmap->height(); ++y) {
      pixels.insert(pixels.end(), pixmap->row(y), pixmap->row(y) + pixmap->width());
    }
    return pixels;
  };
  const std::vector<std::uint32_t> built_in = menu_pixels(sound);
  // Without this, two missing menus would compare as equal.
  ASSERT_FALSE(built_in.empty());
  EXPECT_EQ(menu_pixels(blank), built_in);
}

TEST(FaceRenderer, PaintOverAppendsItsRectangleUnmerged) {
  Renderer r = settled(skin::Skin::Drawn);
  Scene scene;
  scene.values[index_of("lfo_rate")] = 0.9;
  ASSERT_TRUE(r.render(scene));
  std::vector<Damage> want = r.damages();
  ASSERT_EQ(want.size(), 1u);
  // Overlapping the knob's rectangle, yet kept apart.
  const Damage corner{want[0].left + 1, want[0].top + 1, want[0].left + 6, want[0].top + 4};
  // Set by the callback, so the test can tell that it ran and did not just skip the checks inside.
  bool painted = false;
  r.paint_over(corner, [&](Pixmap& frame) {
    painted = true;
    // The callback gets the renderer's real frame and not a copy, so what it paints is there at
    // once.
    EXPECT_EQ(&frame, &r.frame());
    frame.set(static_cast<std::uint32_t>(corner.left), static_cast<std::uint32_t>(corner.top), 0xff0000ffu);
  });
  EXPECT_TRUE(painted);
  // Appended as it is at the end of the list, though add_damage would have swallowed it into the
  // knob's rectangle.
  want.push_back(corner);
  EXPECT_EQ(r.damages(), want);
  EXPECT_EQ(r.frame().at(static_cast<std::uint32_t>(corner.left), static_cast<std::uint32_t>(corner.top)),
            0xff0000ffu);
  // The next frame starts a fresh list.
  EXPECT_FALSE(r.render(scene));
  // An equal scene draws nothing, yet it still drops the rectangles of the last frame, the painted
  // one included.
  EXPECT_TRUE(r.damages().empty());
}

// Composing just the damaged parts must give the same pixels as composing the whole frame; a
// rectangle too small would leave stale pixels behind.
TEST(FaceRenderer, ADamagedRectangleMatchesTheWholeFrame) {
  Renderer r = settled(skin::Skin::Worn, Scene{}, 0.2);
  Scene scene = testing::all_at(0.3);
  scene.tip = Tip{"SUSTAIN", 2000, 1900};
  scene.ring = index_of("env2_sustain");
  ASSERT_TRUE(r.render(scene));
  ASSERT_FALSE(r.damages().empty());
  // The whole frame recomposed from the same slots, damages and all.
  Renderer whole_frame = settled(skin::Skin::Worn, Scene{}, 0.2);
  ASSERT_TRUE(whole_frame.render(scene));
  // Reaches past the frame on every side, which amounts to composing all of it again.
  whole_frame.recompose({-5, -5, 100000, 100000});
  EXPECT_TRUE(testing::same_pixels(r.frame(), whole_frame.frame()));
  // A rectangle reaching outside the frame is clamped.
  r.recompose({-40, -40, 20, 20});
  // Composing an area that was already right must change nothing.
  EXPECT_TRUE(testing::same_pixels(r.frame(), whole_frame.frame()));
}

// Output depends on the scene, skin and scale alone, which comparing frames byte by byte relies
// on.
TEST(FaceRenderer, TwoRenderersOfOneSceneGiveTheSameBytes) {
  Scene scene = testing::all_at(0.55);
  scene.macros = std::array{0.1, 0.9, 0.3, 0.7, 0.5, 0.5};
  scene.gate = 0.8;
  scene.ring = 3;
  for (const skin::Skin skin : {skin::Skin::Worn, skin::Skin::Drawn}) {
    const Renderer a = settled(skin, scene, 0.15);
    const Renderer b = settled(skin, scene, 0.15);
    EXPECT_TRUE(testing::same_pixels(a.frame(), b.frame()));
  }
}

TEST(FaceRenderer, TheNoteLayerIsKeptForAnEqualNote) {
  Scene scene;
  scene.note = learn::Note{{1000, 800}, 40, {{"MOVE A CONTROLLER", learn::Tone::Title}}};
  Renderer r = settled(skin::Skin::Drawn, scene);
  // A copy, because the slot is rendered again before the comparison.
  const art::Layer first = *r.slots().back().layer;
  art::Layer note = learn::note(r.fonts(), *scene.note);
  // The renderer marks its own texts this way, so the layer built by hand needs the mark to be
  // equal.
  note.interface = true;
  EXPECT_EQ(first, note);
  // Another scene with the same note keeps the slot's layer.
  scene.gate = 1.0;
  const std::uint64_t clock = r.clock();
  ASSERT_TRUE(r.render(scene));
  EXPECT_EQ(r.clock(), clock + 1);  // the gate only
  EXPECT_EQ(*r.slots().back().layer, first);
}

TEST(FaceRenderer, TheLearnRingSurroundsItsControl) {
  Scene scene;
  scene.ring = index_of("vcf_frequency");
  Renderer r = settled(skin::Skin::Drawn, scene);
  const controls::Control& c = r.arrangement()->controls[*scene.ring];
  // With no tip, note or menu in the scene, the ring is the last layer.
  EXPECT_EQ(*r.slots().back().layer, learn::ring(c));
  // An index past the controls draws no ring.
  Scene past;
  // The index is beyond the table of controls and must be passed over without reading a control.
  past.ring = 31;
  Renderer none = settled(skin::Skin::Drawn, past);
  // One slot fewer than with a ring: no empty slot is kept for it.
  EXPECT_EQ(none.slots().size(), r.slots().size() - 1);
}

}  // namespace
}  // namespace zl58_panel::render
