#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "zl58_plugin/editor/editing_testing.h"

namespace zl58_plugin::editor {
namespace {

using testing::Host;
using zl58_panel::presets::BarTarget;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

class EditorSizes : public testing::EditingTest {};

std::vector<std::uint32_t> widths(const std::vector<learning::SizeChoice>& sizes) {
  std::vector<std::uint32_t> out;
  for (const auto& s : sizes) out.push_back(s.width);
  return out;
}
std::vector<bool> fits(const std::vector<learning::SizeChoice>& sizes) {
  std::vector<bool> out;
  for (const auto& s : sizes) out.push_back(s.fits);
  return out;
}

TEST_F(EditorSizes, TheMenuAgainstTheUsableArea) {
  auto editing = open();
  ASSERT_DOUBLE_EQ(editing->renderer.arrangement()->height, 2549.8);
  ASSERT_FALSE(params_->lower_tall.load());
  std::vector<std::optional<double>> asked;
  editing->scale = 1.5;
  editing->usable = [&](std::optional<double> scale) {
    asked.push_back(scale);
    return std::optional(screen::Area{1920, 1040});
  };
  const auto sizes = editing->sizes();
  ASSERT_EQ(sizes.size(), 6u);
  EXPECT_EQ(sizes[0].text, "75%");
  EXPECT_EQ(sizes[4].text, "200%");
  EXPECT_EQ(sizes[5].text, "FIT TO SCREEN");
  // 0.8 × 1040 × 3002 / (2549.8 + 624) = 786.9…: the height allows less than 0.8 × 1920.
  EXPECT_EQ(widths(sizes), (std::vector<std::uint32_t>{825, 1100, 1375, 1650, 2200, 786}));
  // 1375 wide with the short lower area is 1248 tall: above 1040.
  EXPECT_EQ(fits(sizes), (std::vector<bool>{true, true, false, false, false, true}));
  EXPECT_EQ(asked, (std::vector<std::optional<double>>{1.5}));

  // The tall lower area makes 100% too tall: (2549.8 + 624) × 1100 / 3002 = 1163.
  params_->lower_tall.store(true);
  EXPECT_EQ(fits(editing->sizes()), (std::vector<bool>{true, false, false, false, false, true}));

  // An unknown scale is not passed on.
  editing->scale = NaN;
  (void)editing->sizes();
  EXPECT_EQ(asked.back(), std::nullopt);
}

TEST_F(EditorSizes, WithoutAnAreaEverySizeFitsAndFitToScreenIsTheDefault) {
  auto editing = open();
  editing->usable = [](std::optional<double>) { return std::optional<screen::Area>(); };
  const auto sizes = editing->sizes();
  EXPECT_EQ(widths(sizes), (std::vector<std::uint32_t>{825, 1100, 1375, 1650, 2200, 1100}));
  EXPECT_EQ(fits(sizes), std::vector<bool>(6, true));
}

TEST(FittedWidth, IsClampedToTheWidthsAWindowMayHave) {
  EXPECT_EQ(fitted_width_with_face(1920, 1040, 2549.8), 786u);
  EXPECT_EQ(fitted_width_with_face(700, 1040, 2549.8), 600u);  // 560
  EXPECT_EQ(fitted_width_with_face(100, 100, 2549.8), 600u);
  EXPECT_EQ(fitted_width_with_face(10000, 10000, 2549.8), 3002u);
  EXPECT_EQ(fitted_width_with_face(1e300, 1e300, 2549.8), 3002u);
  // A NaN on one side leaves the other; on both, the narrowest width.
  EXPECT_EQ(fitted_width_with_face(NaN, 1040, 2549.8), 786u);
  EXPECT_EQ(fitted_width_with_face(1000, NaN, 2549.8), 800u);
  EXPECT_EQ(fitted_width_with_face(NaN, NaN, 2549.8), 600u);
  EXPECT_EQ(fitted_width_with_face(-5, -5, 2549.8), 600u);
}

// ---- The lower area following the drawer and the lower panel, and the host's answers.

class EditorResize : public testing::EditingTest {};

TEST_F(EditorResize, TheLowerPanelToggleAsksTheHostAndAnAgreementFollows) {
  params_->editor_panel->store(false);
  auto editing = open();
  host(Host::AGREES);
  editing->follow = false;
  editing->bar_pressed(BarTarget::PANEL);
  EXPECT_TRUE(params_->editor_panel->load());
  EXPECT_TRUE(params_->lower_tall.load());
  EXPECT_EQ(gui_->resize_requests, 1);
  EXPECT_TRUE(editing->follow);
  EXPECT_FALSE(editing->strip.compact());
  EXPECT_EQ(params_->resizing->settled(), editing->resize_view());
  EXPECT_EQ(params_->resizing->settled()->tall, true);

  // Frames after it ask nothing more; toggling back makes the area short.
  frame(*editing);
  EXPECT_EQ(gui_->resize_requests, 1);
  editing->bar_pressed(BarTarget::PANEL);
  EXPECT_FALSE(params_->lower_tall.load());
  EXPECT_TRUE(editing->strip.compact());
  EXPECT_EQ(gui_->resize_requests, 2);
}

TEST_F(EditorResize, ARefusedDrawerHeightIsAskedOnceUntilTheWishChanges) {
  params_->editor_panel->store(false);
  auto editing = open();
  host(Host::REFUSES);
  const resizing::View before = editing->resize_view();
  editing->browser.show(*params_, true);
  for (int i = 0; i < 4; ++i) frame(*editing);
  EXPECT_EQ(gui_->resize_requests, 1);
  EXPECT_FALSE(params_->lower_tall.load());
  EXPECT_EQ(editing->panel_request, true);
  EXPECT_EQ(editing->resize_view(), before);
  EXPECT_EQ(params_->resizing->settled(), before);

  // Closed, the wish is met by the short area; opened again, it is asked again.
  editing->browser.show(*params_, false);
  frame(*editing);
  EXPECT_EQ(editing->panel_request, std::nullopt);
  EXPECT_EQ(gui_->resize_requests, 1);
  editing->browser.show(*params_, true);
  frame(*editing);
  frame(*editing);
  EXPECT_EQ(gui_->resize_requests, 2);
}

TEST_F(EditorResize, ALaterRefusalReturnsToTheLastAcceptedViewOnTheNextFrame) {
  params_->editor_panel->store(false);
  auto editing = open(750);
  const resizing::View accepted = editing->resize_view();
  // The drawer's slide is measured on a clock that stands still.
  const auto now = std::chrono::steady_clock::now();
  editing->browser = presets::Browser(presets::library::Library::shared(), {}, [now] { return now; });
  host(Host::LATER);

  // The drawer opens (the area grows), then the width changes as the grip
  // makes it; the host has answered neither.
  editing->browser.show(*params_, true);
  frame(*editing);
  ASSERT_TRUE(params_->lower_tall.load());
  editing->width = 900;
  params_->editor_width->store(900);
  ASSERT_TRUE(editing->ask_resize(900));
  params_->resizing->finish(editing->resize_view());
  frame(*editing);
  EXPECT_EQ(editing->width, 900u);
  EXPECT_EQ(params_->resizing->settled(), accepted);

  answer(false);
  editing->follow = false;
  editing->pending_width = 1000;
  editing->grip = std::pair{10.0, 900u};
  editing->reconcile_resize();
  EXPECT_EQ(editing->resize_view(), accepted);
  EXPECT_EQ(editing->width, 750u);
  EXPECT_EQ(params_->editor_width->load(), 750u);
  EXPECT_EQ(editing->render_scale(), render_scale(750));
  EXPECT_FALSE(params_->lower_tall.load());
  EXPECT_FALSE(params_->editor_panel->load());
  EXPECT_EQ(editing->panel_request, true);  // the tall area the host no longer has
  EXPECT_TRUE(editing->strip.compact());
  EXPECT_TRUE(editing->follow);  // the window is resized back
  EXPECT_EQ(editing->pending_width, std::nullopt);
  EXPECT_EQ(editing->grip, std::nullopt);
  // The short area closes the drawer with its slide.
  EXPECT_FALSE(editing->browser.is_open());
  EXPECT_EQ(editing->browser.reveal(), 1.0);

  // Nothing more to return to.
  editing->follow = false;
  editing->reconcile_resize();
  EXPECT_FALSE(editing->follow);
}

TEST_F(EditorResize, ChoosingALowerViewClosesTheDrawerAtOnce) {
  params_->editor_panel->store(false);
  auto editing = open();
  const auto now = std::chrono::steady_clock::now();
  editing->browser = presets::Browser(presets::library::Library::shared(), {}, [now] { return now; });
  host(Host::AGREES);
  editing->browser.show(*params_, true);
  frame(*editing);
  ASSERT_TRUE(params_->lower_tall.load());
  editing->learning.open = learning::Open{};

  editing->bar_pressed(BarTarget::SETTINGS);  // the strip's button
  EXPECT_FALSE(editing->browser.is_open());
  EXPECT_EQ(editing->browser.reveal(), 0.0);  // no slide
  EXPECT_FALSE(editing->learning.menu_open());
  EXPECT_TRUE(params_->editor_panel->load());
  EXPECT_TRUE(params_->lower_tall.load());
  EXPECT_FALSE(editing->playing.keyboard_shown());
  EXPECT_TRUE(editing->lower_changed);

  // The keyboard's button shows the keyboard and keeps the choice.
  editing->bar_pressed(BarTarget::KEYBOARD);
  EXPECT_TRUE(editing->playing.keyboard_shown());
  EXPECT_TRUE(editing->browser.bar.keyboard);
  EXPECT_TRUE(settings::Settings::read(settings_path()).keyboard);
  editing->bar_pressed(BarTarget::KEYBOARD);
  EXPECT_TRUE(editing->playing.keyboard_shown());
  editing->bar_pressed(BarTarget::SETTINGS);
  EXPECT_FALSE(editing->playing.keyboard_shown());
  EXPECT_FALSE(settings::Settings::read(settings_path()).keyboard);
}

}  // namespace
}  // namespace zl58_plugin::editor
