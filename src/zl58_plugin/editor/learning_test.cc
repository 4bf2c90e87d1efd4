/*
 * Checks the menus of the MIDI learn editor and what comes of pressing their rows. Most tests open
 * a menu on a `Learning`, turn its rows into short strings and compare these, then press or hover
 * at points worked out from the menu's position and text size. A press is either dealt with at
 * once, such as starting a learn, or comes back as a request holding an `Item`. The last test
 * hands such items to `carry_out`, which changes the parameters, the settings and the settings
 * file.
 */
#include "zl58_plugin/editor/learning.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "zl58_panel/core/art/fonts.h"
#include "zl58_panel/core/controls.h"
#include "zl58_plugin/core/midi/learn.h"
#include "zl58_plugin/core/midi/learn_testing.h"
#include "zl58_plugin/core/plugin_info.h"
#include "zl58_plugin/core/presets/presets_testing.h"

namespace zl58_plugin::learning {
namespace {

using midi::learn::LEARNABLE;
using presets::pads::Binding;
using Kind = Item::Kind;
using Tone = zl58_panel::presets::Tone;

const zl58_panel::fonts::Fonts& F() { return zl58_panel::art::fonts(); }

using midi::learn::testing::id_index;

// A menu's rows as "<heading><marked><active> TEXT": '#' a heading, '*'
// marked, '-' inactive ('.' and '+' otherwise).
std::vector<std::string> rows_of(const Open& open) {
  // `headings` and `marked` hold row indexes, while being active is a flag of the row itself. A
  // chosen look thus reads ".*- BRASS", and a marked row that can still be pressed ".*+ OTHER…".
  const auto& m = open.menu;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < m.rows.size(); ++i) {
    const bool heading = std::find(m.headings.begin(), m.headings.end(), i) != m.headings.end();
    const bool marked = std::find(m.marked.begin(), m.marked.end(), i) != m.marked.end();
    out.push_back(fmt::format("{}{}{} {}", heading ? '#' : '.', marked ? '*' : '.', m.rows[i].active ? '+' : '-',
                              m.rows[i].text));
  }
  return out;
}

// The middle of row i, and of the title bar for i = -1.
zl58_panel::Point row_point(const Open& open, int i) {
  // The title bar and each row are two text sizes high. With size 20 and the menu at y = 100, the
  // title's middle is 120, row 0's is 160 and row 1's is 200.
  const auto& m = open.menu;
  return {m.at.x + 5, m.at.y + (i + 1) * 2 * m.size + m.size};
}

// `learning` makes its own pads and wheel here; pad tests reach them through `learning.pads`.
// `map` is passed to each call that needs it.
struct ContextMenu : ::testing::Test {
  MidiMap map{LEARNABLE};
  Learning learning;
  const double size = 20;

  // Needs an open menu, since it reads the menu's position. The point is worked out first because
  // the press may close the menu.
  Pressed press_row(int i) {
    const zl58_panel::Point p = row_point(*learning.open, i);
    return learning.press(F(), map, p.x, p.y);
  }
};

TEST(LearnTargets, PlacesAndLabels) {
  using Place = learning::Place;
  // A place is where a control sits, a target is what can be learned. `learnable_at` goes from
  // place to target and `place` goes back, and either gives nothing where there is no counterpart.
  EXPECT_EQ(learnable_at(Place::face(0)), id_index("vco1_frequency"));
  EXPECT_EQ(learnable_at(Place::face(14)), id_index("vcf_mode"));
  EXPECT_EQ(learnable_at(Place::face(30)), std::nullopt) << "QUALITY is not learnable";
  EXPECT_EQ(learnable_at(Place::face(31)), std::nullopt);
  // In the order of the strip, so the index in this array is the strip place. Twelve names make 11
  // the last one, and place 12 has no target.
  const char* strip[] = {"poly",   "unison", "voices",    "entropy", "spread",    "inner",
                         "double", "doubled", "placement", "drive",   "auto_gain", "level"};
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(learnable_at(Place::strip(i)), id_index(strip[i])) << strip[i];
    EXPECT_EQ(place(id_index(strip[i])), Place::strip(i)) << strip[i];
  }
  EXPECT_EQ(learnable_at(Place::strip(12)), std::nullopt);
  EXPECT_EQ(learnable_at(Place::pad(0)), 47u);
  EXPECT_EQ(learnable_at(Place::pad(1)), 48u);
  EXPECT_EQ(learnable_at(std::nullopt), std::nullopt);

  EXPECT_EQ(label(1), "VCO 1 FINE");
  EXPECT_EQ(label(47), "PREVIOUS PRESET");
  EXPECT_EQ(label(48), "NEXT PRESET");
  // One past the last target gives an empty label, not a failure.
  EXPECT_EQ(label(49), "");
  // Targets 47 and 48 are pads 0 and 1; 46 is still a parameter.
  EXPECT_EQ(pad_of(47), 0u);
  EXPECT_EQ(pad_of(48), 1u);
  EXPECT_EQ(pad_of(46), std::nullopt);
  // Every face control but QUALITY round-trips through its target.
  for (std::size_t row = 0; row + 1 < zl58_panel::controls::COUNT; ++row) {
    const auto t = learnable_at(Place::face(row));
    ASSERT_TRUE(t) << row;
    EXPECT_EQ(place(*t), Place::face(row)) << row;
  }
  // Targets that exist but sit nowhere on the panel have no place, just like 49, which does not
  // exist.
  EXPECT_EQ(place(id_index("lock")), std::nullopt);
  EXPECT_EQ(place(id_index("timbre_filter")), std::nullopt);
  EXPECT_EQ(place(47), Place::pad(0));
  EXPECT_EQ(place(49), std::nullopt);
}

TEST_F(ContextMenu, ContextMenuOfAssignedUnassignedAndLearningTargets) {
  // Channel 0 in the map is shown as CH 1 in the menu's title.
  ASSERT_TRUE(map.assign(1, 0, 20));
  learning.open_menu(F(), map, Place::face(1), 100, 100, size);
  ASSERT_TRUE(learning.open);
  EXPECT_EQ(learning.open->target, 1u);
  EXPECT_EQ(learning.open->menu.title, "VCO 1 FINE · CH 1 · CC 20");
  EXPECT_EQ(rows_of(*learning.open),
            (std::vector<std::string>{"..+ MIDI LEARN", "..+ REMOVE MIDI ASSIGNMENT", "..+ MIDI ASSIGNMENTS…"}));
  EXPECT_EQ(learning.open->items, (std::vector<Item>{Item::of(Kind::Learn), Item::of(Kind::Remove),
                                                     Item::of(Kind::Assignments)}));
  EXPECT_EQ(learning.open->menu.at, (zl58_panel::Point{100, 100}));
  EXPECT_TRUE(learning.asks_keys);

  learning.open_menu(F(), map, Place::face(0), 100, 100, size);
  EXPECT_EQ(learning.open->menu.title, "VCO 1 FREQUENCY · NO MIDI CONTROLLER");
  // The row stays in the menu without an assignment, only inactive, so the rows keep their
  // positions.
  EXPECT_EQ(rows_of(*learning.open)[1], "..- REMOVE MIDI ASSIGNMENT");

  learning.learn(map, 0);
  learning.open_menu(F(), map, Place::face(0), 100, 100, size);
  // Row 0 depends on the target: it offers to cancel only in the menu of the target being learned.
  EXPECT_EQ(rows_of(*learning.open)[0], "..+ CANCEL MIDI LEARN");
  EXPECT_EQ(learning.open->items[0], Item::of(Kind::CancelLearn));
  learning.open_menu(F(), map, Place::face(1), 100, 100, size);
  EXPECT_EQ(rows_of(*learning.open)[0], "..+ MIDI LEARN") << "another target is being learned";

  // Pads: their binding or NO PAD, and the pad being learned.
  learning.pads->assign(1, Binding{Binding::Kind::NOTE, 0, 60});
  learning.open_menu(F(), map, Place::pad(1), 100, 100, size);
  EXPECT_EQ(learning.open->menu.title, "NEXT PRESET · CH 1 · NOTE 60");
  learning.learn(map, 47);
  learning.open_menu(F(), map, Place::pad(0), 100, 100, size);
  EXPECT_EQ(learning.open->menu.title, "PREVIOUS PRESET · NO PAD");
  EXPECT_EQ(rows_of(*learning.open)[0], "..+ CANCEL MIDI LEARN");

  // QUALITY has no context menu: the open one stays.
  const Open before = *learning.open;
  // The call has no target to show, so it must leave alone the menu of pad 0 that is already open.
  learning.open_menu(F(), map, Place::face(30), 10, 10, size);
  EXPECT_EQ(learning.open, before);

  // Near the face's bottom-right corner the menu is pushed inside.
  learning.open_menu(F(), map, Place::face(2), 3000, 2549, size);
  const auto extent = learning.open->menu.extent(F());
  EXPECT_DOUBLE_EQ(learning.open->menu.at.x + extent.width, 3002);
  EXPECT_DOUBLE_EQ(learning.open->menu.at.y + extent.height, STANDARD_FACE_HEIGHT);
}

TEST_F(ContextMenu, PressResults) {
  // Tells the caller that the press was not for a menu, unlike `Done`, which means a menu used it
  // up.
  EXPECT_EQ(learning.press(F(), map, 10, 10).kind, Pressed::Kind::NoMenu);

  // The title bar closes the menu; so does a point outside.
  learning.open_menu(F(), map, Place::face(1), 100, 100, size);
  EXPECT_EQ(press_row(-1).kind, Pressed::Kind::Done);
  EXPECT_FALSE(learning.menu_open());
  learning.open_menu(F(), map, Place::face(1), 100, 100, size);
  // The menu starts at (100, 100), so this point is outside it. The press still counts as used.
  EXPECT_EQ(learning.press(F(), map, 50, 50).kind, Pressed::Kind::Done);
  EXPECT_FALSE(learning.menu_open());

  // An inactive row keeps the menu as it was.
  learning.open_menu(F(), map, Place::face(1), 100, 100, size);
  const Open shown = *learning.open;
  // Nothing is assigned to target 1, so REMOVE is inactive. The press is used up, yet the menu
  // neither closes nor changes.
  EXPECT_EQ(press_row(1).kind, Pressed::Kind::Done);
  EXPECT_EQ(learning.open, shown);

  // MIDI ASSIGNMENTS… carries the target; QUALITY's carries none.
  const Pressed list = press_row(2);
  EXPECT_EQ(list, (Pressed{Pressed::Kind::Request, Item::of(Kind::Assignments), 1u}));
  EXPECT_FALSE(learning.menu_open());
  learning.open_quality_menu(F(), true, 100, 100, size);
  EXPECT_EQ(press_row(3), (Pressed{Pressed::Kind::Request, Item::of(Kind::Assignments), std::nullopt}));

  // MIDI LEARN arms the map for the menu's target; CANCEL stops it.
  learning.open_menu(F(), map, Place::face(1), 100, 100, size);
  // Starting a learn needs nothing from the caller, so it is done inside `press` and only `Done`
  // comes back.
  EXPECT_EQ(press_row(0).kind, Pressed::Kind::Done);
  EXPECT_EQ(map.armed(), 1u);
  EXPECT_TRUE(learning.holds_keys(map));
  learning.open_menu(F(), map, Place::face(1), 100, 100, size);
  // The same row as before now cancels, because the menu was opened again while its target was
  // being learned.
  EXPECT_EQ(press_row(0).kind, Pressed::Kind::Done);
  EXPECT_EQ(map.armed(), std::nullopt);
  EXPECT_EQ(learning.status, "VCO 1 FINE: MIDI LEARN CANCELLED.");
  EXPECT_FALSE(learning.holds_keys(map));

  // REMOVE removes the assignment.
  ASSERT_TRUE(map.assign(1, 2, 30));
  learning.open_menu(F(), map, Place::face(1), 100, 100, size);
  EXPECT_EQ(press_row(1).kind, Pressed::Kind::Done);
  EXPECT_EQ(map.assignment(1), std::nullopt);
  EXPECT_EQ(learning.status, "VCO 1 FINE: CH 3 · CC 30 REMOVED.");

  // A settings row with a payload is a request.
  learning.open_scroll_menu(F(), false, 3000, 2000, size);
  // Opened with `false`, so STANDARD is the current choice and REVERSED, row 1, can be pressed.
  // Its payload 1 stands for reversed.
  EXPECT_EQ(press_row(1), (Pressed{Pressed::Kind::Request, Item::with_byte(Kind::SetScrolling, 1), std::nullopt}));
}

TEST_F(ContextMenu, HoverFollowsThePointer) {
  learning.open_menu(F(), map, Place::face(1), 100, 100, size);
  const zl58_panel::Point p = row_point(*learning.open, 1);
  learning.hover(F(), p.x, p.y);
  EXPECT_EQ(learning.open->menu.hover, 1u) << "an inactive row is hovered too";
  // The title bar is inside the menu but is no row, so the hover is cleared there just as it is
  // outside.
  learning.hover(F(), p.x, row_point(*learning.open, -1).y);
  EXPECT_EQ(learning.open->menu.hover, std::nullopt);
  learning.hover(F(), 0, 0);
  EXPECT_EQ(learning.open->menu.hover, std::nullopt);
}

// Opens the menu on a `Learning` of its own, so calls do not affect each other, and checks title
// and placement for each set of values before returning the rows.
std::vector<std::string> settings_rows(const SettingsShown& shown) {
  Learning learning;
  learning.open_settings_menu(F(), shown, 3000, 2549, 20);
  EXPECT_EQ(learning.open->menu.title, "SETTINGS");
  EXPECT_EQ(learning.open->target, std::nullopt);
  // Placed by its bottom-right corner.
  const auto extent = learning.open->menu.extent(F());
  EXPECT_DOUBLE_EQ(learning.open->menu.at.x + extent.width, 3000);
  EXPECT_DOUBLE_EQ(learning.open->menu.at.y + extent.height, 2549);
  return rows_of(*learning.open);
}

TEST(SettingsMenu, RowsOfThePlugInAndTheStandalone) {
  // Each value differs from the first choice of its group, so a mark left on the first row would
  // be noticed.
  SettingsShown shown;
  shown.look_name = "WORN";
  shown.lettering = 1;
  shown.calibration = 2;
  shown.lfo_range = 1;
  shown.indicator_shown = false;
  shown.wheel_source = 7;
  // In each group the current choice is marked and inactive and the others can be pressed.
  // `standalone` and `agents` are not set yet, so neither of those groups appears.
  std::vector<std::string> plug_in = {
      "#.- QUALITY'S INDICATOR",
      "..+ SHOWN",
      ".*- HIDDEN",
      "#.- LETTERING",
      "..+ STANDARD",
      ".*- LARGE",
      "..+ LARGER",
      "..+ LARGEST",
      "#.- LOOK",
      "..+ WORN…",
      "#.- CALIBRATION",
      "..+ MEASURED, PERFECT TUNING…",
      "#.- LFO RANGE",
      "..+ DRAWN",
      ".*- REFERENCE",
      "#.- MOD WHEEL SOURCE",
      "..+ CC 7…",
      "..+ MPE…",
      "#.- WINDOW",
      "..+ SIZE…",
      "..+ KNOB SCROLLING…",
      "#.- ABOUT",
      "..+ CHECK FOR UPDATES",
      "..+ RELEASES PAGE",
      fmt::format("..- VERSION {}", VERSION),
  };
  EXPECT_EQ(settings_rows(shown), plug_in);
  // Fixes the version text itself, as the row above is built from the same constant. Raising the
  // version means changing this line too.
  EXPECT_STREQ(VERSION, "0.1.2");

  // The standalone: its group before ABOUT, the warning just before AUDIO & MIDI….
  shown.standalone = true;
  shown.warning = "AUDIO NOT REAL-TIME: MAY DROP OUT · RTKIT REFUSED";
  std::vector<std::string> standalone = plug_in;
  // Index 21 is the ABOUT heading, so the three rows go in just before it.
  standalone.insert(standalone.begin() + 21, {"#.- STANDALONE", "..- AUDIO NOT REAL-TIME: MAY DROP OUT · RTKIT REFUSED",
                                              "..+ AUDIO & MIDI…"});
  EXPECT_EQ(settings_rows(shown), standalone);

  // With agents: after the standalone group.
  shown.agents = false;
  std::vector<std::string> agents = standalone;
  // The standalone group takes rows 21 to 23, which puts this one at 24.
  agents.insert(agents.begin() + 24, {"#.- AGENTS", "..+ ALLOW", ".*- OFF"});
  EXPECT_EQ(settings_rows(shown), agents);
  shown.agents = true;
  // Without the warning the rows below move up by one: AUDIO & MIDI… is row 22 and the agents'
  // heading row 23.
  shown.warning.reset();
  // No known calibration has this number, and the row falls back to DRAWN.
  shown.calibration = 7;
  shown.wheel_source = 6;  // refused: shown as controller 1
  const auto rows = settings_rows(shown);
  EXPECT_EQ(rows[11], "..+ DRAWN…");
  EXPECT_EQ(rows[16], "..+ CC 1 · MODULATION WHEEL…");
  EXPECT_EQ(rows[22], "..+ AUDIO & MIDI…");
  EXPECT_EQ(rows[24], ".*- ALLOW");
  EXPECT_EQ(rows[25], "..+ OFF");

  // The items in order, with their payloads.
  Learning learning;
  learning.open_settings_menu(F(), shown, 3000, 2549, 20);
  // Items run parallel to the rows, headings and plain labels included, so a row's index finds its
  // item. Row 5 is LARGE, with payload 1; the last is the version, a label without an action.
  const auto& items = learning.open->items;
  EXPECT_EQ(items[5], Item::with_wide(Kind::SetLettering, 1));
  EXPECT_EQ(items[24], Item::with_byte(Kind::SetAgents, 1));
  EXPECT_EQ(items[25], Item::with_byte(Kind::SetAgents, 0));
  EXPECT_EQ(items.back(), Item::of(Kind::Label));
}

TEST(SettingsMenu, QualityMenu) {
  Learning learning;
  // With the indicator shown, SHOW is inactive and HIDE can be pressed; `false` turns the two
  // around.
  learning.open_quality_menu(F(), true, 100, 200, 20);
  EXPECT_EQ(learning.open->menu.title, "QUALITY: SET PER PLUGIN INSTANCE");
  EXPECT_EQ(learning.open->menu.at, (zl58_panel::Point{100, 200})) << "placed by its top-left corner";
  EXPECT_EQ(rows_of(*learning.open),
            (std::vector<std::string>{"..- SHOW ITS INDICATOR", "..+ HIDE ITS INDICATOR",
                                      "..- NOT LEARNED BY MIDI LEARN", "..+ MIDI ASSIGNMENTS…"}));
  learning.open_quality_menu(F(), false, 100, 200, 20);
  EXPECT_EQ(rows_of(*learning.open)[0], "..+ SHOW ITS INDICATOR");
  EXPECT_EQ(rows_of(*learning.open)[1], "..- HIDE ITS INDICATOR");
}

TEST(SettingsMenu, MpeMenuAndAmountLists) {
  params::Zl58Params params;
  params.set_mpe_mode(midi::expression::MpeMode::LOWER);
  params.set_timbre_rest(midi::expression::TimbreRest::Relative);
  // Two of the four amounts are moved from zero, one of each unit, so the rows show that each
  // reads its own parameter.
  params.pressure_mod.set_value(25.0f);
  params.timbre_filter.set_value(-1.5f);
  Learning learning;
  learning.open_mpe_menu(F(), params, 3000, 2549, 20);
  EXPECT_EQ(learning.open->menu.title, "MPE");
  EXPECT_EQ(rows_of(*learning.open),
            (std::vector<std::string>{
                "#.- MPE INPUT", "..+ AUTO", ".*- LOWER ZONE", "..+ OFF", "#.- TIMBRE REST", "..+ CENTERED ON 64",
                "..+ FROM 0", ".*- FROM THE NOTE'S START", "#.- EXPRESSION AMOUNTS",
                "..+ PRESSURE TO MODULATION: 25 %…", "..+ PRESSURE TO CUTOFF: 0.00 octaves…",
                "..+ TIMBRE TO MODULATION: 0 %…", "..+ TIMBRE TO CUTOFF: -1.50 octaves…"}));
  EXPECT_EQ(learning.open->items[2], Item::with_byte(Kind::SetMpeInput, 1));
  // The payload is the route: 0 and 1 are pressure to modulation and to cutoff, 2 and 3 are timbre
  // to the same two.
  EXPECT_EQ(learning.open->items[12], Item::with_wide(Kind::MpeAmounts, 3));

  // A modulation route: -100 to 100 by 12.5, the current amount marked.
  learning.open_mpe_amount(F(), params, 0, 3000, 2549, 20);
  EXPECT_EQ(learning.open->menu.title, "PRESSURE TO MODULATION");
  auto rows = rows_of(*learning.open);
  ASSERT_EQ(rows.size(), 17u);
  for (int k = -8; k <= 8; ++k) {
    const float value = static_cast<float>(k * 12.5);
    // The expected text comes from the parameter's own formatting, so the menu and the parameter
    // must agree. For k = 2 the value is 25, the current amount, and that row is marked and
    // inactive.
    const std::string text = params.pressure_mod.normalized_to_string(params.pressure_mod.preview_normalized(value), true);
    EXPECT_EQ(rows[k + 8], fmt::format("{} {}", k == 2 ? ".*-" : "..+", text)) << k;
    // The item holds the step and not the amount, so a small integer is enough for all 17 rows.
    EXPECT_EQ(learning.open->items[k + 8], Item::set_mpe_amount(0, static_cast<std::int8_t>(k)));
  }
  EXPECT_EQ(rows.front(), "..+ -100 %");
  EXPECT_EQ(rows.back(), "..+ 100 %");

  // A cutoff route: -4 to 4 by 0.5.
  learning.open_mpe_amount(F(), params, 3, 3000, 2549, 20);
  rows = rows_of(*learning.open);
  EXPECT_EQ(rows.front(), "..+ -4.00 octaves");
  // Row 5 is step 5 - 8 = -3, and -3 times 0.5 is the -1.50 set at the start.
  EXPECT_EQ(rows[5], ".*- -1.50 octaves");
  EXPECT_EQ(rows[9], "..+ 0.50 octaves");
  EXPECT_EQ(rows.back(), "..+ 4.00 octaves");

  // Marked within 1e-5 of a row's value.
  params.pressure_mod.set_value(25.000001f);
  learning.open_mpe_amount(F(), params, 0, 3000, 2549, 20);
  EXPECT_EQ(learning.open->menu.marked, (std::vector<std::size_t>{10}));
  params.pressure_mod.set_value(25.001f);
  learning.open_mpe_amount(F(), params, 0, 3000, 2549, 20);
  EXPECT_TRUE(learning.open->menu.marked.empty());

  // No fifth route: the open menu stays.
  const Open before = *learning.open;
  learning.open_mpe_amount(F(), params, 4, 3000, 2549, 20);
  EXPECT_EQ(learning.open, before);
}

TEST(SettingsMenu, CalibrationLookSizeAndScrolling) {
  Learning learning;
  learning.open_calibration_menu(F(), 1, 1, 3000, 2549, 20);
  EXPECT_EQ(rows_of(*learning.open),
            (std::vector<std::string>{"..+ DRAWN", ".*- MEASURED", "..+ MEASURED, PERFECT TUNING",
                                      "#.- VCO FREQUENCY", "..+ EVEN", ".*- ANALOG"}));
  // The two groups are marked apart: an unknown calibration leaves its three rows unmarked, while
  // EVEN in row 4 still shows the frequency law 0.
  learning.open_calibration_menu(F(), 3, 0, 3000, 2549, 20);
  EXPECT_EQ(learning.open->menu.marked, (std::vector<std::size_t>{4})) << "calibration 3 marks none of the three";

  // WORN always comes first as look 0, so the given skins count from 1. A skin with `false` is
  // listed but cannot be chosen.
  learning.open_look_menu(F(), {{"BRASS", true}, {"BROKEN", false}}, 1, 3000, 2549, 20);
  EXPECT_EQ(learning.open->menu.title, "LOOK");
  EXPECT_EQ(rows_of(*learning.open), (std::vector<std::string>{"..+ WORN", ".*- BRASS", "..- BROKEN (CANNOT BE USED)",
                                                               "..+ OPEN SKINS FOLDER…"}));
  EXPECT_EQ(learning.open->items[2], Item::with_byte(Kind::ChooseLook, 2));
  EXPECT_EQ(learning.open->items[3], Item::of(Kind::SkinsFolder));
  learning.open_look_menu(F(), {{"BRASS", true}}, 9, 3000, 2549, 20);
  EXPECT_EQ(learning.open->menu.marked, (std::vector<std::size_t>{1})) << "beyond the looks: the last one";

  learning.open_size_menu(F(),
                          {{"75%", 825, true},
                           {"100%", 1100, true},
                           {"125%", 1375, true},
                           {"150%", 1650, true},
                           {"200%", 2200, false},
                           {"FIT TO SCREEN", 1533, true}},
                          1100, 3000, 2549, 20);
  // The mark goes by width: 1100 is the 100% row. The 200% entry is passed in as unavailable and
  // so is inactive.
  EXPECT_EQ(rows_of(*learning.open), (std::vector<std::string>{"..+ 75%", ".*- 100%", "..+ 125%", "..+ 150%",
                                                               "..- 200%", "..+ FIT TO SCREEN"}));
  // The width itself is the payload, so FIT TO SCREEN needs no special case when it is chosen.
  EXPECT_EQ(learning.open->items[5], Item::set_width(1533));

  learning.open_scroll_menu(F(), true, 3000, 2549, 20);
  EXPECT_EQ(learning.open->menu.title, "KNOB SCROLLING");
  EXPECT_EQ(rows_of(*learning.open), (std::vector<std::string>{"..+ STANDARD", ".*- REVERSED"}));
}

TEST(SettingsMenu, WheelMenusWithTheSourceOnController7) {
  Learning learning;
  // CC 7 is not among the rows offered, so OTHER… gets the mark. It stays active, unlike other
  // marked rows, because it leads on to the ranges.
  learning.open_wheel_menu(F(), 7, 3000, 2549, 20);
  EXPECT_EQ(learning.open->menu.title, "MOD WHEEL SOURCE");
  EXPECT_EQ(rows_of(*learning.open),
            (std::vector<std::string>{"..+ CC 1 · MODULATION WHEEL", "..+ CC 2 · BREATH", "..+ CC 4 · FOOT",
                                      "..+ CC 11 · EXPRESSION", "..+ CC 74", "..+ CHANNEL AFTERTOUCH",
                                      "..+ POLYPHONIC AFTERTOUCH", ".*+ OTHER…"}));
  // Codes above 127 are no controllers: 128 is channel aftertouch and 129 polyphonic aftertouch.
  EXPECT_EQ(learning.open->items[5], Item::with_byte(Kind::SetWheelSource, 128));
  EXPECT_EQ(learning.open->items[7], Item::of(Kind::WheelRanges));
  // OTHER… is pressable while marked.
  const zl58_panel::Point other = row_point(*learning.open, 7);
  MidiMap map{LEARNABLE};
  EXPECT_EQ(learning.press(F(), map, other.x, other.y),
            (Pressed{Pressed::Kind::Request, Item::of(Kind::WheelRanges), std::nullopt}));

  learning.open_wheel_menu(F(), 129, 3000, 2549, 20);
  EXPECT_EQ(rows_of(*learning.open)[6], ".*- POLYPHONIC AFTERTOUCH");
  EXPECT_EQ(rows_of(*learning.open)[7], "..+ OTHER…");

  learning.open_wheel_ranges(F(), 7, 3000, 2549, 20);
  EXPECT_EQ(learning.open->menu.title, "OTHER CONTROLLERS");
  // Eight ranges of 16, each with its first controller as payload. 7 / 16 is 0, so the first range
  // is marked.
  EXPECT_EQ(rows_of(*learning.open),
            (std::vector<std::string>{".*+ CC 0–15", "..+ CC 16–31", "..+ CC 32–47", "..+ CC 48–63", "..+ CC 64–79",
                                      "..+ CC 80–95", "..+ CC 96–111", "..+ CC 112–127"}));
  EXPECT_EQ(learning.open->items[7], Item::with_byte(Kind::WheelRange, 112));
  // The marked range reopens.
  const zl58_panel::Point first = row_point(*learning.open, 0);
  EXPECT_EQ(learning.press(F(), map, first.x, first.y),
            (Pressed{Pressed::Kind::Request, Item::with_byte(Kind::WheelRange, 0), std::nullopt}));
  learning.open_wheel_ranges(F(), 128, 3000, 2549, 20);
  EXPECT_TRUE(learning.open->menu.marked.empty()) << "aftertouch marks no range";

  learning.open_wheel_range(F(), 0, 7, 3000, 2549, 20);
  EXPECT_EQ(learning.open->menu.title, "CC 0–15");
  const auto rows = rows_of(*learning.open);
  ASSERT_EQ(rows.size(), 16u);
  // Controllers that cannot be the source are inactive and give the reason. CC 1 can be chosen
  // here although MIDI learn refuses it.
  EXPECT_EQ(rows[0], "..- CC 0 · BANK SELECT");
  EXPECT_EQ(rows[1], "..+ CC 1 · MODULATION WHEEL");
  EXPECT_EQ(rows[2], "..+ CC 2");
  EXPECT_EQ(rows[6], "..- CC 6 · DATA ENTRY");
  EXPECT_EQ(rows[7], ".*- CC 7");
  EXPECT_EQ(learning.open->items[1], Item::with_byte(Kind::SetWheelSource, 1));

  // A start of 200 is past the last range and opens that one, 112 to 127. Row 8 is then 112 + 8 =
  // 120.
  learning.open_wheel_range(F(), 200, 7, 3000, 2549, 20);
  EXPECT_EQ(learning.open->menu.title, "CC 112–127");
  EXPECT_EQ(rows_of(*learning.open)[8], "..- CC 120 · ALL SOUND OFF");
  EXPECT_EQ(rows_of(*learning.open)[15], "..- CC 127 · A CHANNEL MODE MESSAGE");
  learning.open_wheel_range(F(), 96, 7, 3000, 2549, 20);
  EXPECT_EQ(rows_of(*learning.open)[2], "..- CC 98 · AN RPN OR NRPN NUMBER");
  // 96 to 101 are refused, so row 6, 96 + 6 = 102, is the first one in this range that can be
  // chosen.
  EXPECT_EQ(rows_of(*learning.open)[6], "..+ CC 102");
}

TEST(SettingsMenu, GeneralListKeepsMarkedAndActiveApart) {
  Learning learning;
  // The three rows cover the pairs that differ: marked and active, neither, and `choice`, which
  // makes a marked row inactive by itself.
  learning.open_list(F(), "T",
                     {Entry{Item::with_byte(Kind::SetWheelSource, 3), "A", true, true},
                      Entry{Item::with_byte(Kind::SetWheelSource, 6), "B", false, false}, choice(Item::of(Kind::Mpe), "C", true)},
                     3000, 2549, 20);
  EXPECT_EQ(rows_of(*learning.open), (std::vector<std::string>{".*+ A", "..- B", ".*- C"}));
  EXPECT_TRUE(learning.asks_keys);
}

TEST(Requests, ChangeTheInstrumentAndTheSettingsFile) {
  base::TempDir dir;
  // The folder does not exist yet, so the first change that is saved has to create it as well as
  // the file.
  const std::filesystem::path file = dir.path() / "Brackmoor" / "settings.toml";
  params::Zl58Params params;
  settings::Settings settings;
  presets::testing::GestureRecorder gui;
  // Returns true when the request was carried out and false when it is one that the editor has to
  // handle.
  const auto run = [&](Item item) { return carry_out(item, params, settings, file, gui); };

  EXPECT_EQ(run(Item::with_byte(Kind::SetMpeInput, 2)), true);
  EXPECT_EQ(params.mpe_mode(), midi::expression::MpeMode::OFF);
  EXPECT_EQ(run(Item::with_byte(Kind::SetTimbreRest, 1)), true);
  EXPECT_EQ(params.timbre_rest(), midi::expression::TimbreRest::Absolute);
  EXPECT_EQ(run(Item::with_byte(Kind::SetWheelSource, 6)), true);
  // The default source is CC 1. Controller 6 carries data entry and is replaced before it reaches
  // the parameters.
  EXPECT_EQ(params.mod_wheel_source(), midi::mod_wheel::Source()) << "a refused controller becomes CC 1";
  EXPECT_EQ(run(Item::with_byte(Kind::SetWheelSource, 128)), true);
  EXPECT_EQ(params.mod_wheel_code->load(), 128);
  EXPECT_EQ(run(Item::with_byte(Kind::SetScrolling, 1)), true);
  // Reading the file back proves that every change above was written. Comparing it whole with
  // `settings` shows that the file and the copy in memory stay in step.
  const settings::Settings read = settings::Settings::read(file);
  EXPECT_EQ(read.mpe, 2);
  EXPECT_EQ(read.timbre_rest, 1);
  EXPECT_EQ(read.mod_wheel_source, 128);
  EXPECT_TRUE(read.reverse_scroll);
  EXPECT_EQ(read, settings);

  // Saved with the instrument's state: no settings key.
  EXPECT_EQ(run(Item::of(Kind::CalibrationTuned)), true);
  EXPECT_EQ(params.calibration(), zl58::calibration::Calibration::PERFECT_TUNING);
  EXPECT_EQ(run(Item::of(Kind::CalibrationDrawn)), true);
  EXPECT_EQ(params.calibration(), zl58::calibration::Calibration::DRAWN);
  EXPECT_EQ(run(Item::of(Kind::LawAnalog)), true);
  EXPECT_EQ(params.vco_law(), zl58::calibration::Law::ANALOG);
  EXPECT_EQ(run(Item::of(Kind::LfoReference)), true);
  EXPECT_EQ(params.lfo_range(), params::LfoRange::REFERENCE);
  EXPECT_EQ(run(Item::of(Kind::LfoDrawn)), true);
  EXPECT_EQ(params.lfo_range(), params::LfoRange::DRAWN);
  // None of the changes so far went through the host's parameter gestures; the recorder must still
  // be empty before the amounts are tried.
  EXPECT_TRUE(gui.calls.empty());

  // An amount: one gesture.
  EXPECT_EQ(run(Item::set_mpe_amount(1, -3)), true);
  EXPECT_FLOAT_EQ(params.pressure_filter.value(), -1.5f);
  using G = presets::testing::GestureRecorder;
  ASSERT_EQ(gui.calls.size(), 3u);
  EXPECT_EQ(gui.calls[0].op, G::BEGIN);
  EXPECT_EQ(gui.calls[1].op, G::SET);
  EXPECT_EQ(gui.calls[2].op, G::END);
  for (const auto& call : gui.calls) EXPECT_EQ(call.param, &params.pressure_filter);
  // Route 2 is a modulation route with steps of 12.5, so step 8 gives the full 100.
  EXPECT_EQ(run(Item::set_mpe_amount(2, 8)), true);
  EXPECT_FLOAT_EQ(params.timbre_mod.value(), 100.0f);

  // The editor's own requests are not carried out here.
  EXPECT_EQ(run(Item::of(Kind::Look)), false);
  EXPECT_EQ(run(Item::with_byte(Kind::SetAgents, 1)), false);

  // Without a settings file the instrument still changes.
  EXPECT_EQ(carry_out(Item::with_byte(Kind::SetMpeInput, 1), params, settings, std::nullopt, gui), true);
  EXPECT_EQ(params.mpe_mode(), midi::expression::MpeMode::LOWER);
  EXPECT_EQ(settings::Settings::read(file).mpe, 2);

  // A file that cannot be written is an error; the instrument took the change.
  const std::filesystem::path blocked = dir.path() / "plain" / "settings.toml";
  { std::ofstream(dir.path() / "plain") << "a file"; }
  const auto failed = carry_out(Item::with_byte(Kind::SetTimbreRest, 2), params, settings, blocked, gui);
  EXPECT_FALSE(failed);
  // The parameter has its new value in spite of the failed write, so a caller must not take the
  // error to mean that nothing changed.
  EXPECT_EQ(params.timbre_rest(), midi::expression::TimbreRest::Relative);
}

}  // namespace
}  // namespace zl58_plugin::learning
