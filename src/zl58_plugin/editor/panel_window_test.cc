#include "zl58_plugin/editor/panel_window.h"

#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "base/temp_dir.h"
#include "platform/window/x11_testing.h"
#include "zl58_plugin/presets/presets_testing.h"

namespace zl58_plugin::editor {
namespace {

namespace x = platform::window::testing;

class EditorSpawn : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QUELLMARK_SHARED", dir_.path().c_str(), 1);
    if (const char* display = getenv("DISPLAY")) saved_display_ = display;
  }
  void TearDown() override {
    unsetenv("QUELLMARK_SHARED");
    if (saved_display_) setenv("DISPLAY", saved_display_->c_str(), 1);
  }

  base::TempDir dir_;
  std::optional<std::string> saved_display_;
  std::shared_ptr<presets::testing::GestureRecorder> gui_ = std::make_shared<presets::testing::GestureRecorder>();
  std::shared_ptr<params::Zl58Params> params_ = std::make_shared<params::Zl58Params>();
  std::shared_ptr<Meters> meters_ = std::make_shared<Meters>();
  std::unique_ptr<Zl58Editor> editor_ =
      Zl58Editor::with_notes(params_, meters_, std::make_shared<midi::local_notes::LocalNotes>());
};

TEST_F(EditorSpawn, WithoutADisplayOrAnX11ParentNoWindowOpens) {
  unsetenv("DISPLAY");
  const auto handle = editor_->spawn(ParentWindow{ParentWindow::Kind::X11, 0x200001}, gui_);
  EXPECT_FALSE(handle.window.has_value());
  EXPECT_FALSE(editor_->is_open());
  const auto other = editor_->spawn(ParentWindow{ParentWindow::Kind::Win32, 0x200001}, gui_);
  EXPECT_FALSE(other.window.has_value());
  EXPECT_FALSE(editor_->is_open());
}

TEST_F(EditorSpawn, OpensAChildAtTheHostScaleAndClosesItOnRelease) {
  auto display = x::TestDisplay::start();
  ASSERT_TRUE(display) << display.error();
  xcb_connection_t* c = display->c();
  const xcb_window_t parent = x::make_window(c, 0, 0, 400, 300);
  params_->editor_width->store(1100);
  params_->editor_panel->store(false);  // the compact lower area: 1100 × 999
  ASSERT_TRUE(editor_->set_scale_factor(2.0f));
  {
    // Building the window's state at this size takes a few seconds on a
    // loaded machine (much longer under ThreadSanitizer).
    const window::Handle handle =
        editor_->spawn_within(ParentWindow{ParentWindow::Kind::X11, parent}, gui_, std::chrono::minutes(2));
    ASSERT_TRUE(handle.window.has_value());
    EXPECT_TRUE(editor_->is_open());
    EXPECT_FALSE(editor_->set_scale_factor(1.0f));
    const auto geometry = platform::window::x11::reply<xcb_get_geometry_reply_t>(
        c, xcb_get_geometry(c, handle.window->x11_window()).sequence);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 2200);
    EXPECT_EQ(geometry->height, 1998);
    // The opening recorded the window's view.
    EXPECT_EQ(params_->resizing->settled()->width, 1100u);
  }
  EXPECT_FALSE(editor_->is_open());
  EXPECT_TRUE(x::children(c, parent).empty());
}

TEST(PanelWindowSize, PhysicalSidesRoundAndSaturate) {
  EXPECT_EQ(physical(1100, 2.0), 2200u);
  EXPECT_EQ(physical(999, 1.25), 1249u);  // 1248.75
  EXPECT_EQ(physical(1, 0.5), 1u);        // halves away from zero
  EXPECT_EQ(physical(1e12, 1.0), 4294967295u);
  EXPECT_EQ(physical(-5, 1.0), 0u);
}

}  // namespace
}  // namespace zl58_plugin::editor
