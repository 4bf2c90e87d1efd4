/*
 * Drives View through a fake editor, an owner that counts its references and a fake host frame. A
 * test makes a view, may give it a frame, attaches it to a parent and asks for resizes;
 * frame.tick() then stands for the host's run loop, which carries a request out and sends the
 * answer back to the editor. The counts in owner, frame and editor and the detached list show what
 * the view still holds at each stage.
 */
#include "plugin_framework/vst3/view.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "plugin_framework/core/vst3/test_host.h"

namespace plugin_framework::vst3 {
namespace {

// An editor that opens a window for any parent and records the answers.
class FakeEditor final : public Editor {
 public:
  // Counts itself in the editor's open field while it lives, so a test sees when the view drops
  // its window.
  struct Window final : EditorWindow {
    explicit Window(int* open) : open_(open) { ++*open_; }
    ~Window() override { --*open_; }
    bool has_window() const override { return true; }
    int* open_;
  };

  std::unique_ptr<EditorWindow> open_window(const ParentWindow& parent, std::shared_ptr<GuiContext>) override {
    parents.push_back(parent);
    return std::make_unique<Window>(&open);
  }
  // The odd height matters: 999 × 1.5 = 1498.5 puts the rounding of halves to the test.
  EditorSize size() override { return {1100, 999}; }
  // The id 7 comes back in resize_result, which ties each answer to its request.
  EditorResize resize_request() override { return {7, {1201, 1091}}; }
  void resize_result(std::uint64_t id, bool accepted) override { results.emplace_back(id, accepted); }
  bool set_scale_factor(float factor) override {
    scale = factor;
    return true;
  }
  double window_scale() const override { return scale; }
  bool on_host_key(const ForwardedKey&) override { return false; }
  void param_value_changed(std::string_view, float) override {}
  void param_values_changed() override {}

  double scale = 1.0;
  int open = 0;
  std::vector<ParentWindow> parents;
  std::vector<std::pair<std::uint64_t, bool>> results;
};

struct ViewTest : ::testing::Test {
  // The caller owns the one reference and ends the view with release(), not delete.
  View* make() {
    return new View(&owner, editor, nullptr, [this](View* gone) { detached.push_back(gone); });
  }
  test::HostObject<FUnknown> owner;
  FakeEditor editor;
  test::Frame frame;
  std::vector<View*> detached;
};

TEST_F(ViewTest, ResizesReachTheHostFromItsRunLoopScaledAndAnswered) {
  View* view = make();
  EXPECT_EQ(owner.held(), 1);
  EXPECT_FALSE(view->schedule_resize());  // not attached: nothing can carry it
  ASSERT_EQ(view->setContentScaleFactor(1.5f), kResultTrue);
  ViewRect size;
  ASSERT_EQ(view->getSize(&size), kResultOk);
  EXPECT_EQ(size.right, 1650);
  EXPECT_EQ(size.bottom, 1499);  // 1498.5, halves away from zero

  view->setFrame(&frame);
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(0x400001), kPlatformTypeX11EmbedWindowID), kResultOk);
  ASSERT_EQ(editor.parents.size(), 1u);
  EXPECT_EQ(editor.parents[0].handle, 0x400001u);
  EXPECT_EQ(view->attached(reinterpret_cast<void*>(0x400001), kPlatformTypeX11EmbedWindowID), kResultFalse);

  // A tick with nothing scheduled must leave the frame alone, even though the editor would have a
  // request to give.
  frame.tick();
  EXPECT_TRUE(frame.resized.empty());
  EXPECT_TRUE(view->schedule_resize());
  frame.tick();
  ASSERT_EQ(frame.resized.size(), 1u);
  EXPECT_EQ(frame.resized[0].right, 1802);  // 1201 × 1.5 = 1801.5
  EXPECT_EQ(frame.resized[0].bottom, 1637);  // 1636.5
  frame.accepts = false;
  view->schedule_resize();
  frame.tick();
  frame.tick();  // one request, one answer
  EXPECT_EQ(editor.results, (std::vector<std::pair<std::uint64_t, bool>>{{7, true}, {7, false}}));

  // removed() closes the window and lets go of the frame, but the view itself and its hold on the
  // owner last until release().
  view->removed();
  EXPECT_EQ(editor.open, 0);
  EXPECT_FALSE(view->schedule_resize());
  EXPECT_EQ(frame.held(), 0);
  EXPECT_EQ(view->release(), 0u);
  EXPECT_EQ(detached, (std::vector<View*>{view}));
  EXPECT_EQ(owner.held(), 0);
}

TEST_F(ViewTest, WithoutAFrameTheWindowOpensButNoResizeIsScheduled) {
  View* view = make();
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(0x400001), kPlatformTypeX11EmbedWindowID), kResultOk);
  EXPECT_EQ(editor.open, 1);
  EXPECT_FALSE(view->schedule_resize());
  EXPECT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultFalse);
  EXPECT_EQ(view->release(), 0u);  // the last release closes the window
  EXPECT_EQ(editor.open, 0);
}

TEST(ViewPixels, RoundHalvesAwayFromZeroWithinTheSignedRange) {
  EXPECT_EQ(view_pixels(1100, 2.0), 2200);
  EXPECT_EQ(view_pixels(3, 0.5), 2);
  // The largest unsigned size is held at the top of the signed range, and NaN below becomes 0, as
  // neither can be converted to a signed integer.
  EXPECT_EQ(view_pixels(4294967295u, 1.0), 2147483647);
  EXPECT_EQ(view_pixels(1, std::numeric_limits<double>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace plugin_framework::vst3
