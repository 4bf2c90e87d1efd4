#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "base/io/spawn.h"
#include "base/wait_testing.h"
#include "plugin_framework/core/log.h"
#include "zl58_plugin/editor/editing_testing.h"

namespace zl58_plugin::editor {
namespace {

using testing::Host;
using testing::menu_rows;
using Kind = learning::Item::Kind;

// The packs of the LOOK menu's tests: a usable one, one that fails its
// checks, one whose face is taller than the built-in one.
class EditorLooks : public testing::EditingTest {
 protected:
  void SetUp() override {
    EditingTest::SetUp();
    // The sink keeps a reference to log_, so log_ has to outlive every write to it. The bare "%v"
    // pattern leaves out time and level, which lets tests match the message text exactly.
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
    sink_->set_pattern("%v");
    plugin_framework::logger().sinks().push_back(sink_);
  }
  void TearDown() override {
    // The logger is shared beyond this fixture. A sink left in it would go on writing to log_
    // after the fixture is destroyed.
    std::erase(plugin_framework::logger().sinks(), sink_);
    EditingTest::TearDown();
  }

  // The folder prefixes a-, b- and c- fix the listing order, so in the tests pick 1 is the usable
  // pack, pick 2 the broken one and pick 3 the tall one.
  void packs() {
    pack("a-good", "maker.good");
    dir_.write("Skins/b-broken/skin.toml", "format = 1\nid = \"maker.broken\"\n");
    pack("c-tall", "maker.tall", "worn", 700.0);
  }
  // A pack that can't be used has no look to take a menu name from, so its folder path is what the
  // menu and the log show.
  std::string broken_path() const { return (skins() / "b-broken").string(); }

  // Returns the raw file, so a test can tell an untouched file from one rewritten with equal
  // values. A file that can't be opened reads as an empty string.
  std::string settings_text() const {
    std::ifstream in(settings_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::ostringstream log_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};


TEST_F(EditorLooks, InstalledListsPacksInOrderAndLogsTheUnusable) {
  EXPECT_TRUE(installed().empty());  // no skins folder
  pack("a", "maker.dusk", "worn");
  pack("b", "maker.night", "gold");
  pack("c", "maker.night", "worn");
  const auto list = installed();
  ASSERT_EQ(list.size(), 3u);
  ASSERT_TRUE(list[0].look.has_value());
  EXPECT_EQ(list[0].look->id, "maker.dusk");
  EXPECT_EQ(list[0].name, list[0].look->menu_name());
  EXPECT_FALSE(list[1].look.has_value());
  EXPECT_EQ(list[1].name, (dir_.path() / "Skins" / "b").string());
  EXPECT_NE(log_.str().find("zl58_plugin::editor: The skin pack in " + list[1].name + " cannot be used:\n"),
            std::string::npos)
      << log_.str();
  ASSERT_TRUE(list[2].look.has_value());

  settings::Settings chosen;
  EXPECT_EQ(chosen_look(chosen, list).id, zl58_panel::look::WORN_ID);
  // Folders b and c both carry this identifier, but b has no look, so the search passes over it
  // and finds c.
  chosen.skin_pack = settings::PackId::make("maker.night");
  EXPECT_EQ(chosen_look(chosen, list).id, "maker.night");
  // An identifier that no installed pack has falls back to the worn look, just as having no choice
  // does.
  chosen.skin_pack = settings::PackId::make("maker.gone");
  EXPECT_EQ(chosen_look(chosen, list).id, zl58_panel::look::WORN_ID);
}

TEST_F(EditorLooks, TheMenuListsEveryPackAndLogsTheOnesThatCannotBeUsed) {
  packs();
  auto editing = open();
  ASSERT_TRUE(editing->pick_setting(learning::Item::of(Kind::Look), std::nullopt));
  const std::string good = editing->installed[0].name;
  const std::string tall = editing->installed[2].name;
  EXPECT_EQ(good, "Night (UNSIGNED)");
  EXPECT_EQ(menu_rows(*editing), (std::vector<std::string>{"WORN", good, broken_path() + " (CANNOT BE USED)", tall,
                                                      "OPEN SKINS FOLDER…"}));
  EXPECT_EQ(editing->learning.open->menu.title, "LOOK");
  // Position 0 stands for WORN, which isn't among the entries; entry i answers to position i + 1.
  // No installed pack has the worn identifier here, so look_menu() falls back to 0.
  const auto [entries, position] = editing->look_menu();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(entries[0].usable);
  EXPECT_FALSE(entries[1].usable);
  EXPECT_EQ(position, 0u);  // WORN is on screen

  // One record for the pack: its path, then the findings' text.
  const std::string head = fmt::format("zl58_plugin::editor: The skin pack in {} cannot be used:\n", broken_path());
  const std::string log = log_.str();
  // Checks the folder a second time to get the report itself, so the expected findings aren't
  // copied from the log. std::get throws if the second pack turns out not to be a refusal.
  const auto found = zl58_panel::look::discover(skins());
  ASSERT_EQ(found.size(), 3u);
  const auto& refusal = std::get<zl58_panel::look::Refusal>(found[1]);
  const std::string findings = wrenfold_skin_pack::to_string(refusal.report);
  EXPECT_TRUE(findings.starts_with("rejected [")) << findings;
  EXPECT_NE(log.find(head + findings), std::string::npos) << log;

  editing->choose_look(1);
  EXPECT_EQ(editing->look_menu().second, 1u);
}

TEST_F(EditorLooks, APackThatCannotBeUsedOrIsNotListedChangesNothing) {
  packs();
  settings("lettering = \"large\"\n");
  auto editing = open();
  editing->installed = installed();
  host(Host::AGREES);
  // With three packs installed, 2 is listed but has no look, 4 is the first position past the end
  // and 255 is far past it. choose_look() returns for each before it touches the settings.
  for (const std::size_t pick : {std::size_t{2}, std::size_t{4}, std::size_t{255}}) {
    editing->choose_look(pick);
    EXPECT_EQ(editing->renderer.look().id, zl58_panel::look::WORN_ID) << pick;
    EXPECT_EQ(editing->settings.skin_pack, std::nullopt) << pick;
    EXPECT_EQ(editing->looks.size(), 1u) << pick;
  }
  EXPECT_EQ(gui_->resize_requests, 0);
  // The early return also skips keep_settings(), so the file keeps its exact text.
  EXPECT_EQ(settings_text(), "lettering = \"large\"\n");
}

TEST_F(EditorLooks, APickIsShownKeptAndTheWornLookChosenBack) {
  packs();
  auto editing = open();
  editing->installed = installed();
  host(Host::AGREES);
  editing->choose_look(1);
  EXPECT_EQ(editing->renderer.look().id, "maker.good");
  EXPECT_EQ(editing->settings.skin_pack, settings::PackId::make("maker.good"));
  EXPECT_EQ(settings::Settings::read(settings_path()).skin_pack, settings::PackId::make("maker.good"));
  EXPECT_EQ(editing->look, 1u);
  EXPECT_EQ(gui_->resize_requests, 0);  // the same face height
  // choose_look() calls finish() even when the height stays the same, so the settled view matches
  // the editor here too.
  EXPECT_EQ(params_->resizing->settled(), editing->resize_view());

  editing->choose_look(0);
  EXPECT_EQ(editing->renderer.look().id, zl58_panel::look::WORN_ID);
  EXPECT_EQ(editing->look, 0u);
  EXPECT_EQ(settings::Settings::read(settings_path()).skin_pack, std::nullopt);
  // Going back to WORN drops the key from the file instead of writing an empty value.
  EXPECT_EQ(settings_text().find("skin_pack"), std::string::npos);
}

TEST_F(EditorLooks, ChoosingTheLookOnScreenChangesNoRenderer) {
  packs();
  settings("skin_pack = \"maker.good\"\n");
  auto editing = open();
  const auto layout = editing->renderer.arrangement();
  ASSERT_EQ(editing->renderer.look().id, "maker.good");
  (void)editing->renderer.render(editing->scene);
  editing->choose_look(1);
  EXPECT_FALSE(editing->renderer.render(editing->scene));  // nothing to draw again
  EXPECT_EQ(editing->renderer.arrangement(), layout);
  // The worn look and maker.good are already held, so picking maker.good again adds no third
  // entry.
  EXPECT_EQ(editing->looks.size(), 2u);
  EXPECT_EQ(editing->look, 1u);
  EXPECT_EQ(settings::Settings::read(settings_path()).skin_pack, settings::PackId::make("maker.good"));
}

TEST_F(EditorLooks, OfTwoPacksWithOneIdentifierTheFirstIsChosen) {
  auto first = zl58_panel::look::Look::built_in("maker.twin", "TWIN", zl58_panel::skin::Skin::Worn);
  first.version = "1.0.0";
  auto second = zl58_panel::look::Look::built_in("maker.twin", "TWIN", zl58_panel::skin::Skin::Drawn);
  second.version = "2.0.0";
  auto editing = open();
  editing->installed = {Installed{"TWIN 1", first.clone()}, Installed{"TWIN 2", second.clone()}};
  settings::Settings chosen;
  chosen.skin_pack = settings::PackId::make("maker.twin");
  EXPECT_EQ(chosen_look(chosen, editing->installed).version, "1.0.0");

  // Picking the second stores the identifier, which finds the first.
  editing->choose_look(2);
  EXPECT_EQ(editing->settings.skin_pack, settings::PackId::make("maker.twin"));
  EXPECT_EQ(editing->renderer.look().version, "1.0.0");
  // Both entries match the identifier on screen, and look_menu() keeps the first match: pick 2 is
  // reported back as position 1.
  EXPECT_EQ(editing->look_menu().second, 1u);
}

TEST_F(EditorLooks, AnIdentifierThatCannotBeKeptShowsWorn) {
  auto odd = zl58_panel::look::Look::built_in("Maker.Odd", "ODD", zl58_panel::skin::Skin::Drawn);
  auto editing = open();
  editing->installed = {Installed{"ODD", odd.clone()}};
  editing->choose_look(1);
  // PackId::make() gives nothing for "Maker.Odd", so the pick ends up stored as no choice, the
  // same as picking WORN.
  EXPECT_EQ(editing->settings.skin_pack, std::nullopt);
  EXPECT_EQ(editing->renderer.look().id, zl58_panel::look::WORN_ID);
}

TEST_F(EditorLooks, ATallerLookAsksTheHostAndARefusalBringsBackThePreviousLookAndSize) {
  packs();
  settings("skin_pack = \"maker.good\"\n");
  auto editing = open(750);
  editing->installed = installed();
  const resizing::View before = editing->resize_view();
  ASSERT_EQ(editing->renderer.look().id, "maker.good");
  const double face = editing->renderer.arrangement()->height;

  host(Host::REFUSES);
  // The tall look is applied before the host is asked, as the request needs its height. On refusal
  // reconcile_resize() puts back the earlier look and setting, and keep_settings() runs after
  // that, so the file gets maker.good and not maker.tall.
  editing->choose_look(3);
  EXPECT_EQ(gui_->resize_requests, 1);
  EXPECT_EQ(editing->renderer.look().id, "maker.good");
  EXPECT_EQ(editing->renderer.arrangement()->height, face);
  EXPECT_EQ(params_->face_height.load(), face);
  EXPECT_EQ(editing->resize_view(), before);
  EXPECT_EQ(editing->settings.skin_pack, settings::PackId::make("maker.good"));
  EXPECT_EQ(settings::Settings::read(settings_path()).skin_pack, settings::PackId::make("maker.good"));
  EXPECT_EQ(params_->resizing->settled(), before);
  EXPECT_EQ(editing->learning.layout, editing->renderer.arrangement());

  // Agreed, the taller face stays and the window follows it.
  host(Host::AGREES);
  // Cleared first, so that finding it true below shows that the agreed resize set it.
  editing->follow = false;
  editing->choose_look(3);
  EXPECT_EQ(editing->renderer.look().id, "maker.tall");
  EXPECT_NE(params_->face_height.load(), face);
  EXPECT_EQ(params_->face_height.load(), editing->renderer.arrangement()->height);
  EXPECT_TRUE(editing->follow);
  EXPECT_EQ(params_->resizing->settled(), editing->resize_view());
  const auto requested = params_->resizing->requested();
  EXPECT_EQ(requested, std::nullopt);
}

TEST_F(EditorLooks, ALaterRefusalOfATallerLookBringsBackTheLookOnScreen) {
  packs();
  params_->editor_panel->store(false);
  auto editing = open(750);
  editing->installed = installed();
  const resizing::View before = editing->resize_view();
  host(Host::LATER);
  editing->choose_look(3);
  EXPECT_EQ(editing->renderer.look().id, "maker.tall");
  // The new look is on screen while the host's answer is still open. Index 0 is the worn look and
  // 1 the tall one just added.
  EXPECT_EQ(editing->look, 1u);
  answer(false);
  // The refusal arrives after choose_look() has returned, so undoing the look, the setting and the
  // size falls to this frame.
  frame(*editing);
  EXPECT_EQ(editing->look, 0u);
  EXPECT_EQ(editing->renderer.look().id, zl58_panel::look::WORN_ID);
  EXPECT_EQ(editing->settings.skin_pack, std::nullopt);
  EXPECT_EQ(settings::Settings::read(settings_path()).skin_pack, std::nullopt);
  EXPECT_EQ(editing->resize_view(), before);
  EXPECT_TRUE(editing->follow);
}

// ---- OPEN SKINS FOLDER… with a desktop opener that records what it opens.

class EditorSkinsFolder : public testing::EditingTest {
 protected:
  void SetUp() override {
    EditingTest::SetUp();
    saved_path_ = getenv("PATH") ? getenv("PATH") : "";
    // The script writes each argument on its own line to a file under FAKE_DIR, which reaches it
    // through the environment.
    const auto opener = dir_.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$FAKE_DIR/opened\"\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    // The script's folder goes in front of the old PATH, so it is found before a real xdg-open
    // while other programs still resolve.
    setenv("PATH", fmt::format("{}:{}", (dir_.path() / "bin").string(), saved_path_).c_str(), 1);
    setenv("FAKE_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("FAKE_DIR");
    EditingTest::TearDown();
  }
  std::string saved_path_;
};

TEST_F(EditorSkinsFolder, IsCreatedAndOpenedFromTheLookMenu) {
  auto editing = open();
  ASSERT_TRUE(editing->pick_setting(learning::Item::of(Kind::Look), std::nullopt));
  EXPECT_EQ(menu_rows(*editing), (std::vector<std::string>{"WORN", "OPEN SKINS FOLDER…"}));
  ASSERT_FALSE(std::filesystem::exists(skins()));

  ASSERT_TRUE(editing->pick_setting(learning::Item::of(Kind::SkinsFolder), std::nullopt));
  EXPECT_TRUE(std::filesystem::is_directory(skins()));
  (void)base::testing::wait_until(std::chrono::seconds(20), [] {
    // The opener runs as a separate process, so its output is read after it has been reaped. If
    // the wait runs out after 20 seconds, the comparison below reports it.
    base::spawn::reap_released();
    return base::spawn::released_count() == 0;
  });
  std::ifstream in(dir_.path() / "opened");
  std::stringstream opened;
  opened << in.rdbuf();
  // One line means the opener got exactly one argument, the folder's path.
  EXPECT_EQ(opened.str(), skins().string() + "\n");
}

}  // namespace
}  // namespace zl58_plugin::editor
