/*
 * Drives an open editor through the entries of its settings menu and checks what a pick changes in
 * the editor and in the settings file. Most tests call pick_setting with an item and an optional
 * row, then compare the editor's state with what Settings::read finds at the fixture's path. The
 * update fetch, its clock, the opener of web pages and the usable screen area are replaced by
 * fakes before the pick that uses them. The test of the menu's rows presses the gear and reads the
 * menu that opens.
 */
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/io/spawn.h"
#include "zl58_plugin/editor/editing_testing.h"
#include "zl58_plugin/editor/standalone/settings_testing.h"
#include "zl58_plugin/editor/update.h"

namespace zl58_plugin::editor {
namespace {

using testing::Host;
using testing::menu_rows;
using Kind = learning::Item::Kind;
using settings::Changed;
using settings::Settings;

class SettingsMenuActions : public testing::EditingTest {
 protected:
  // The file's raw text, for matching whole lines and for failure messages. A missing file gives
  // an empty string, since nothing is read from a stream that did not open.
  std::string settings_text() const {
    std::ifstream in(settings_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(SettingsMenuActions, EachKeyIndexWritesItsKeyAlone) {
  // One kind of change and the edit that belongs to it. The edit is applied twice: to the settings
  // the editor holds, and to fresh defaults that give the expected file.
  struct Case {
    Changed changed;
    std::function<void(Settings&)> change;
  };
  const std::vector<Case> cases = {
      {Changed::SKIN_PACK, [](Settings& s) { s.skin_pack = settings::PackId::make("maker.night"); }},
      {Changed::ULTRA_SHUTTER, [](Settings& s) { s.ultra_shutter = false; }},
      {Changed::ULTRA_NOTE_READ, [](Settings& s) { s.ultra_note_read = true; }},
      {Changed::LETTERING, [](Settings& s) { s.lettering = 3; }},
      {Changed::KEYBOARD,
       [](Settings& s) {
         // One Changed value stands for three fields here, so saving KEYBOARD has to write the
         // switch and both roots together.
         s.keyboard = true;
         s.keyboard_root = 53;
         s.typing_root = 60;
       }},
      {Changed::PRESET_ACTION,
       [](Settings& s) { s.preset_actions[Settings::NEXT] = presets::pads::Binding{presets::pads::Binding::Kind::NOTE, 2, 64}; }},
      {Changed::MOD_WHEEL_SOURCE, [](Settings& s) { s.mod_wheel_source = 11; }},
      {Changed::MPE, [](Settings& s) { s.mpe = 2; }},
      {Changed::TIMBRE_REST, [](Settings& s) { s.timbre_rest = 1; }},
      {Changed::AGENTS, [](Settings& s) { s.agents = true; }},
      {Changed::REVERSE_SCROLL, [](Settings& s) { s.reverse_scroll = true; }},
  };
  // Holds all the edits at once, so that a key written beyond the one asked for shows up in the
  // comparison below.
  Settings all{};
  for (const Case& c : cases) c.change(all);
  auto editing = open();
  for (const Case& c : cases) {
    // With no file left from the previous case, what is read back comes from this one call.
    std::filesystem::remove(settings_path());
    editing->settings = all;
    // NEXT is passed with every case, though PRESET_ACTION is the one whose edit sits under that
    // index.
    editing->keep_settings(c.changed, Settings::NEXT);
    Settings want{};
    c.change(want);
    EXPECT_EQ(Settings::read(settings_path()), want) << static_cast<int>(c.changed) << "\n" << settings_text();
  }

  // Without a settings file nothing is written.
  std::filesystem::remove(settings_path());
  editing->settings_file.reset();
  editing->keep_settings(Changed::LETTERING);
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(SettingsMenuActions, LetteringSetsTheMidiListsRowsAndKeepsTheSelectionInView) {
  auto editing = open();
  // Larger letters leave fewer rows: 8, then 7, then 6 for both larger and largest.
  const std::vector<std::size_t> rows = {8, 7, 6, 6};
  const std::vector<std::string> words = {"standard", "large", "larger", "largest"};
  for (std::size_t i = 0; i < 4; ++i) {
    editing->set_lettering(i);
    EXPECT_EQ(editing->learning.visible_rows, rows[i]) << i;
    EXPECT_EQ(editing->renderer.lettering(), lettering_of(i)) << i;
    // The quotes and the line end are part of the search, so that large does not match a line that
    // says larger.
    EXPECT_NE(settings_text().find("lettering = \"" + words[i] + "\"\n"), std::string::npos) << settings_text();
  }
  editing->set_lettering(0);
  // With 8 rows visible, row 48 is shown at the foot of the view: 48 - 8 + 1 = 41. With 6 rows the
  // same sum gives 43, so the first row has to move for the selection to stay in view.
  editing->learning.choose(48);
  EXPECT_EQ(editing->learning.first_row, 41u);
  ASSERT_TRUE(editing->pick_setting(learning::Item::with_wide(Kind::SetLettering, 3), std::nullopt));
  EXPECT_EQ(editing->learning.visible_rows, 6u);
  EXPECT_EQ(editing->learning.selected, 48u);
  EXPECT_EQ(editing->learning.first_row, 43u);
  EXPECT_EQ(Settings::read(settings_path()).lettering, 3u);
}

TEST_F(SettingsMenuActions, TheMidiListOpensTheDrawerWithARowSelected) {
  auto editing = open();
  ASSERT_FALSE(editing->browser.is_open());
  // The 60 is not itself the row: the pick turns it into row 48, which is then the last one
  // visible.
  ASSERT_TRUE(editing->pick_setting(learning::Item::of(Kind::Assignments), 60));
  EXPECT_TRUE(editing->learning.list_shown);
  EXPECT_EQ(editing->learning.selected, 48u);
  EXPECT_EQ(editing->learning.first_row, 48u - *editing->learning.visible_rows + 1);
  EXPECT_TRUE(editing->browser.is_open());

  // Without a row the selection stays.
  editing->learning.list_shown = false;
  // list_shown was cleared by hand, so the call has to show the list again although it gets no
  // row.
  editing->show_midi_list(std::nullopt);
  EXPECT_TRUE(editing->learning.list_shown);
  EXPECT_EQ(editing->learning.selected, 48u);
}

TEST_F(SettingsMenuActions, QualitysIndicatorHiddenRestsTheWindowAndKeepsTheChoice) {
  auto editing = open();
  params_->quality.set_normalized(1.0f);  // ULTRA
  editing->motion.level = 0.4;
  // Uneven lamps and a raised flag are set by hand, so that it shows whether the pick puts them to
  // rest.
  editing->motion.lamps = {0.3, 0.7, 0.0};
  editing->opening_flags.wanted = true;
  ASSERT_TRUE(editing->pick_setting(learning::Item::of(Kind::HideIndicator), std::nullopt));
  EXPECT_FALSE(editing->settings.ultra_shutter);
  EXPECT_FALSE(Settings::read(settings_path()).ultra_shutter);
  // The motion goes straight to the state Motion::at gives for 2 and the level set above, 0.4,
  // without a frame in between.
  EXPECT_EQ(editing->motion, opening::Motion::at(2, 0.4));
  EXPECT_TRUE(editing->scene.opening.hidden);
  EXPECT_FALSE(editing->opening_flags.wanted);

  ASSERT_TRUE(editing->pick_setting(learning::Item::of(Kind::ShowIndicator), std::nullopt));
  EXPECT_TRUE(Settings::read(settings_path()).ultra_shutter);
  // The scene has to match the motion right after the pick, before a frame is run.
  EXPECT_EQ(editing->scene.opening, editing->motion.opening());
  EXPECT_FALSE(editing->scene.opening.hidden);
}

// The update check's fetch: a child that runs until the check is dropped.
int fetches = 0;
// Counts its calls, so that a test can tell whether a second check was started. The sleep of 30
// seconds outlasts the assertions and keeps the check in its Checking state; if sleep is not
// found, the error is passed on instead of a child.
base::expected<base::spawn::Child, std::string> slow_fetch(const wrenfold_update::App&, base::spawn::Native) {
  ++fetches;
  return base::spawn::find("sleep").and_then([](const std::filesystem::path& sleep) {
    return base::spawn::start({.program = sleep, .args = {"30"}});
  });
}
// A clock that stands still at its epoch, so no time passes for the update check while the test
// runs.
std::chrono::steady_clock::time_point still() { return std::chrono::steady_clock::time_point{}; }

TEST_F(SettingsMenuActions, CheckForUpdatesOpensTheDrawerAndStartsOneCheck) {
  auto editing = open();
  // The counter is a global that outlives the test, so it is set back in case the tests are
  // repeated in one process.
  fetches = 0;
  editing->update = wrenfold_update::Update::with(update::app(), &slow_fetch, &wrenfold_update::browse, &still);
  // An old status is planted to show that the pick clears it.
  editing->browser.drawer.status = "SAVED";
  ASSERT_TRUE(editing->pick_setting(learning::Item::of(Kind::CheckForUpdates), std::nullopt));
  EXPECT_TRUE(editing->browser.is_open());
  EXPECT_EQ(editing->browser.drawer.status, "");
  EXPECT_EQ(fetches, 1);
  EXPECT_TRUE(std::holds_alternative<wrenfold_update::Checking>(editing->update.state()));

  // A second request while the first still runs keeps the drawer open and fetches nothing: the
  // count stays at 1.
  editing->check_for_updates();
  EXPECT_EQ(fetches, 1);
  EXPECT_TRUE(editing->browser.is_open());
}

TEST_F(SettingsMenuActions, TheReleasesPageIsOpenedAndItsOpenerReaped) {
  auto editing = open();
  std::vector<std::string> opened;
  // Records the address and starts the program true in place of a browser, so that the editor has
  // an actual child to keep.
  editing->browse = [&](const std::string& address) -> base::expected<std::optional<base::spawn::Child>, std::string> {
    opened.push_back(address);
    return base::spawn::find("true").and_then([](const std::filesystem::path& program) {
      return base::spawn::start({.program = program, .args = {}}).map([](base::spawn::Child c) { return std::optional(c); });
    });
  };
  ASSERT_TRUE(editing->pick_setting(learning::Item::of(Kind::ReleasesPage), std::nullopt));
  EXPECT_EQ(opened, (std::vector<std::string>{update::app().releases()}));
  EXPECT_EQ(editing->children.size(), 1u);

  // An opener that fails leaves nothing to reap.
  editing->browse = [](const std::string&) -> base::expected<std::optional<base::spawn::Child>, std::string> {
    return tl::unexpected(std::string("no opener"));
  };
  editing->releases_page();
  EXPECT_EQ(editing->children.size(), 1u);
  // The test collects the child itself, so that no finished process is left behind.
  for (base::spawn::Child& child : editing->children) (void)base::spawn::wait(child);
}

// Compares whole rows, so AGENTS is not found inside a longer label.
bool has(const std::vector<std::string>& rows, std::string_view text) {
  return std::find(rows.begin(), rows.end(), text) != rows.end();
}

TEST_F(SettingsMenuActions, ThePlugInsMenuHasNoAgentsEntryTheStandalonesHasOne) {
  {
    // This editor ends with the block, before the api is switched and the second one is opened.
    auto editing = open();
    editing->bar_pressed(zl58_panel::presets::BarTarget::GEAR);
    ASSERT_TRUE(editing->learning.open.has_value());
    const auto& menu = editing->learning.open->menu;
    EXPECT_EQ(menu.title, "SETTINGS");
    // Its bottom right corner under the gear's right edge, at the face's foot.
    EXPECT_LE(menu.at.x, editing->settings_anchor().x);
    EXPECT_LE(menu.size, editing->menu_text_size());
    EXPECT_DOUBLE_EQ(editing->menu_text_size(), editing->renderer.text_size() * 1.15);
    EXPECT_FALSE(has(menu_rows(*editing), "AGENTS"));
    EXPECT_FALSE(has(menu_rows(*editing), "AUDIO & MIDI…"));
    EXPECT_TRUE(has(menu_rows(*editing), "CHECK FOR UPDATES"));
    EXPECT_TRUE(has(menu_rows(*editing), "WORN…"));
  }
  gui_->api = plugin_framework::PluginApi::standalone;
  auto editing = open();
  // Set by hand for the NOT REAL-TIME row that the last check looks for.
  editing->realtime.warning = workers::audio_thread::Warning{};
  editing->bar_pressed(zl58_panel::presets::BarTarget::GEAR);
  EXPECT_TRUE(has(menu_rows(*editing), "AGENTS"));
  EXPECT_FALSE(has(menu_rows(*editing), "AUDIO & MIDI…")) << "no runtime runs";
  // The standalone entries while a standalone runtime runs.
  standalone_settings::testing::Runtime runtime;
  // The gear is pressed again so that the menu is made with the runtime in place.
  editing->bar_pressed(zl58_panel::presets::BarTarget::GEAR);
  EXPECT_TRUE(has(menu_rows(*editing), "AUDIO & MIDI…"));
  EXPECT_TRUE(has(menu_rows(*editing), "NOT REAL-TIME: SEE AUDIO & MIDI…"));
}

TEST_F(SettingsMenuActions, SizesOpenTheirMenuAndAPickWaitsForTheFrame) {
  auto editing = open(1100);
  editing->usable = [](std::optional<double>) { return std::optional(screen::Area{1920, 1040}); };
  ASSERT_TRUE(editing->pick_setting(learning::Item::of(Kind::Size), std::nullopt));
  ASSERT_TRUE(editing->learning.open.has_value());
  EXPECT_EQ(editing->learning.open->menu.title, "SIZE");
  // 200% is listed although its 2200 is wider than the area's 1920: sizes() marks a size that does
  // not fit and does not leave it out.
  EXPECT_EQ(menu_rows(*editing), (std::vector<std::string>{"75%", "100%", "125%", "150%", "200%", "FIT TO SCREEN"}));
  EXPECT_EQ(editing->learning.open->menu.marked, (std::vector<std::size_t>{1}));  // 1100, the current width

  // 1375 is 1.25 × 1100. The pick stores it as pending, and the width itself is still 1100
  // afterwards.
  ASSERT_TRUE(editing->pick_setting(learning::Item::set_width(1375), std::nullopt));
  EXPECT_EQ(editing->pending_width, 1375u);
  EXPECT_EQ(editing->width, 1100u);

  // The items the editor does not carry out here are left to the caller.
  EXPECT_FALSE(editing->pick_setting(learning::Item::of(Kind::Mpe), std::nullopt));
  EXPECT_FALSE(editing->pick_setting(learning::Item::with_byte(Kind::SetAgents, 1), std::nullopt));
}

}  // namespace
}  // namespace zl58_plugin::editor
