/*
 * Checks what a window's state holds right after it is opened headless over the shared params_,
 * meters_ and a temporary data folder. Each EditingNew test first writes the settings text and
 * presets the shared fields, then calls open, since the expectations are about what the opening
 * picked up. The last test needs no window and checks the lettering factors by themselves.
 */
#include "zl58_plugin/editor/editing.h"

#include <gtest/gtest.h>

#include "zl58_panel/core/look_testing.h"
#include "zl58_plugin/editor/editing_testing.h"

namespace zl58_plugin::editor {
namespace {

// The window thread's state over a recording GUI context, at a quarter of
// the face's size, with a temporary shared data folder.
class EditingNew : public testing::Headless {};

TEST_F(EditingNew, OpensInTheWornLookWithTheSettingsApplied) {
  meters_->publish_output(0.9f);
  settings("lettering = \"largest\"\nkeyboard = true\nkeyboard_root = 53\ntyping_root = 60\n");
  params_->editor_width->store(900);
  params_->editor_panel->store(false);
  const Editing editing = open(750);

  EXPECT_EQ(meters_->take_output(), 0.0f);  // the stale peak is gone
  EXPECT_EQ(editing.render_scale(), render_scale(750));
  EXPECT_EQ(editing.renderer.look().id, zl58_panel::look::WORN_ID);
  // The same pair that lettering_of(3) gives.
  EXPECT_EQ(editing.renderer.lettering(), (zl58_panel::art::Lettering{1.3, 1.25}));
  EXPECT_TRUE(editing.strip.compact());
  EXPECT_TRUE(editing.playing.keyboard_shown());
  EXPECT_EQ(editing.playing.lowest(), 53);
  EXPECT_EQ(editing.playing.typing_base(), 60);
  EXPECT_FALSE(editing.playing.standalone());
  EXPECT_TRUE(editing.browser.bar.keyboard);
  EXPECT_EQ(editing.learning.visible_rows, 6u);
  ASSERT_EQ(editing.looks.size(), 1u);
  EXPECT_EQ(editing.look, 0u);
  EXPECT_TRUE(editing.installed.empty());
  // The view keeps the two widths apart: 750 is the width opened at, 900 the one stored in
  // editor_width.
  EXPECT_EQ(params_->resizing->settled(),
            (resizing::View{0, editing.renderer.arrangement()->height, 750, 900, false, false}));
  EXPECT_FALSE(editing.agents.server.has_value());
}

TEST_F(EditingNew, ASavedLowerPanelOpensTallAndTheStandaloneIsTold) {
  params_->editor_panel->store(true);
  // Set by hand because this test builds Editing directly; with the editor object,
  // Zl58Editor::size copies editor_panel into lower_tall while closed.
  params_->lower_tall.store(true);
  gui_->api = plugin_framework::PluginApi::standalone;
  const Editing editing = open();
  EXPECT_FALSE(editing.strip.compact());
  EXPECT_TRUE(editing.playing.standalone());
  EXPECT_EQ(editing.resize_view().tall, true);
  EXPECT_EQ(editing.resize_view().panel, true);
}

TEST_F(EditingNew, TheChosenPackOpensInItsLookAMissingOneInWorn) {
  zl58_panel::look::testing::write_pack(
      dir_, "Skins/night", {{"skin.toml", zl58_panel::look::testing::manifest("base = \"drawn\"", "maker.night")}});
  settings("skin_pack = \"maker.night\"\n");
  {
    // The inner scope ends this state before the second opening reuses the same params_ and gui_.
    const Editing editing = open();
    EXPECT_EQ(editing.renderer.look().id, "maker.night");
    ASSERT_EQ(editing.installed.size(), 1u);
    ASSERT_EQ(editing.looks.size(), 2u);
    EXPECT_EQ(editing.look, 1u);
    EXPECT_EQ(editing.looks[1].second, settings::PackId::make("maker.night"));
    EXPECT_EQ(params_->face_height.load(), editing.renderer.arrangement()->height);
    EXPECT_EQ(params_->resizing->settled()->look, 1u);
  }
  // A missing pack shows WORN, kept in the list under the choice it stands for.
  settings("skin_pack = \"maker.gone\"\n");
  // The night pack is still in the folder, yet looks again has two entries, so the list does not
  // grow with each installed pack.
  const Editing editing = open();
  EXPECT_EQ(editing.renderer.look().id, zl58_panel::look::WORN_ID);
  ASSERT_EQ(editing.looks.size(), 2u);
  EXPECT_EQ(editing.look, 1u);
  EXPECT_EQ(editing.looks[1].first.id, zl58_panel::look::WORN_ID);
}

TEST(Lettering, FactorsByIndex) {
  EXPECT_EQ(lettering_of(0), (zl58_panel::art::Lettering{1.0, 1.0}));
  EXPECT_EQ(lettering_of(1), (zl58_panel::art::Lettering{1.1, 1.25}));
  EXPECT_EQ(lettering_of(2), (zl58_panel::art::Lettering{1.2, 1.25}));
  EXPECT_EQ(lettering_of(3), (zl58_panel::art::Lettering{1.3, 1.25}));
  // An index past the last size falls back to the plain factors of index 0.
  EXPECT_EQ(lettering_of(4), (zl58_panel::art::Lettering{1.0, 1.0}));
}

}  // namespace
}  // namespace zl58_plugin::editor
