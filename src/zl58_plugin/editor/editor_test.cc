#include "zl58_plugin/editor/editor.h"

#include <stdlib.h>

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "base/temp_dir.h"
#include "zl58_plugin/core/presets/presets_testing.h"

namespace zl58_plugin::editor {
namespace {

using RecordingGui = presets::testing::GestureRecorder;

constexpr float FLOAT_NAN = std::numeric_limits<float>::quiet_NaN();
constexpr float FLOAT_INF = std::numeric_limits<float>::infinity();

// An editor over fresh shared objects, whose usable screen is whatever the
// test sets, counting the calls and the scales they were given; the shared
// data folder is a temporary one.
class Zl58EditorTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QUELLMARK_SHARED", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("QUELLMARK_SHARED"); }

  std::optional<screen::Area> area_;
  std::vector<std::optional<double>> asked_;
  base::TempDir dir_;
  std::shared_ptr<params::Zl58Params> params_ = std::make_shared<params::Zl58Params>();
  std::shared_ptr<Meters> meters_ = std::make_shared<Meters>();
  editor::Zl58Editor editor_{params_, meters_, std::make_shared<midi::local_notes::LocalNotes>(),
                     [this](std::optional<double> scale) {
                       asked_.push_back(scale);
                       return area_;
                     }};
};

TEST_F(Zl58EditorTest, SizeTakesTheSavedWidthWithinItsBoundsElseTheFittedOne) {
  struct Case {
    std::uint32_t saved;
    std::optional<screen::Area> area;
    std::uint32_t width;
  };
  const Case cases[] = {
      {500, std::nullopt, 600},    {5000, std::nullopt, 3002},    {1234, screen::Area{1300, 1200}, 1234},
      {0, std::nullopt, 1100},     {0, screen::Area{1000, 100000}, 800}, {0, screen::Area{1000, 0}, 600},
      {0, screen::Area{500, 500}, 600}, {0, screen::Area{100000, 100000}, 3002},
      // 0.8 × 900 × 3002 / (2549.8 + 624) = 681.03...: the height allows less.
      {0, screen::Area{5000, 900}, 681},
  };
  params_->editor_panel->store(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.saved << " " << (c.area ? c.area->width : -1));
    params_->editor_width->store(c.saved);
    area_ = c.area;
    editor_.closing();  // a dropped closing empties the width cache
    const Size size = editor_.size();
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, height_with_face(params_->face_height.load(), false, c.width));
  }
  // The fit ignores the lower area's state: it always reserves the tall one.
  EXPECT_EQ(fitted_width(screen::Area{5000, 900}, 2549.8), 681u);
  EXPECT_EQ(fitted_width(screen::Area{FLOAT_NAN, 900}, 2549.8), 681u);
  EXPECT_EQ(fitted_width(screen::Area{1000, FLOAT_NAN}, 2549.8), 800u);
}

// A width saved on a larger screen: the window opens at the largest standard
// width that fits this one, else at the fitted width; the saved width stays.
TEST_F(Zl58EditorTest, ASavedWidthThatDoesNotFitOpensAtTheLargestStandardWidthThatDoes) {
  struct Case {
    std::uint32_t saved;
    screen::Area area;
    bool tall;
    std::uint32_t width;
  };
  const Case cases[] = {
      // Short lower area: 825 wide is 749 high, 1100 is 999.
      {1100, {1366, 768}, false, 825},
      {1650, {1280, 800}, false, 825},
      {825, {1366, 768}, false, 825},
      {1234, {1000, 800}, false, 825},  // too wide, not too high
      {1375, {1600, 1000}, false, 1100},
      // Tall: 825 is 872 high, so none fits; 0.8 × 768 × 3002 / 3173.8 = 581 → 600, and 605 at 800.
      {1100, {1366, 768}, true, 600},
      {1100, {1280, 800}, true, 605},
      {700, {1366, 768}, true, 700},  // fits as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.saved << " on " << c.area.width << "x" << c.area.height
                                      << (c.tall ? " tall" : " short"));
    params_->editor_panel->store(c.tall);
    params_->editor_width->store(c.saved);
    area_ = c.area;
    const Size size = editor_.size();
    EXPECT_EQ(size.width, c.width);
    EXPECT_LE(size.height, c.area.height);
    EXPECT_LE(size.width, c.area.width);
    EXPECT_EQ(params_->editor_width->load(), c.saved);
  }
  // An open window's size is what it is: the screen is not asked.
  meters_->open->store(true);
  asked_.clear();
  EXPECT_EQ(editor_.size().width, 700u);
  EXPECT_TRUE(asked_.empty());
}

TEST_F(Zl58EditorTest, OnlyAPositiveFiniteScaleIsPassedToTheScreen) {
  area_ = screen::Area{1000, 1000};
  for (const float scale : {0.0f, -1.0f, FLOAT_NAN, FLOAT_INF, -FLOAT_INF}) {
    asked_.clear();
    ASSERT_TRUE(editor_.set_scale_factor(scale));
    editor_.closing();
    editor_.size();
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0], std::nullopt) << scale;
  }
  asked_.clear();
  editor_.set_scale_factor(1.5f);
  editor_.size();
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], 1.5);
}

TEST_F(Zl58EditorTest, TheFittedWidthIsCachedUntilTheScaleChangesOrTheWindowCloses) {
  area_ = screen::Area{1000, 100000};
  EXPECT_TRUE(editor_.set_scale_factor(2.0f));
  EXPECT_EQ(editor_.size().width, 800u);
  area_ = screen::Area{900, 100000};
  EXPECT_TRUE(editor_.set_scale_factor(2.0f));  // the same bits keep the cache
  EXPECT_EQ(editor_.size().width, 800u);
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_TRUE(editor_.set_scale_factor(1.0f));  // a new scale fits again
  EXPECT_EQ(editor_.size().width, 720u);
  EXPECT_EQ(asked_.size(), 2u);

  area_ = screen::Area{800, 100000};
  { const Closing closing = editor_.closing(); }
  EXPECT_EQ(editor_.size().width, 640u);

  // While a window is open the scale is not taken.
  meters_->open->store(true);
  EXPECT_FALSE(editor_.set_scale_factor(3.0f));
  EXPECT_EQ(editor_.scale(), 1.0);
}

TEST_F(Zl58EditorTest, WhileOpenSizeReadsNoSettingsAndKeepsTheFaceHeight) {
  dir_.write("Brackmoor/settings.toml", "skin_pack = \"maker.night\"\nlettering = 0\n");
  params_->editor_width->store(1100);
  params_->face_height.store(3000.0);
  meters_->open->store(true);
  params_->lower_tall.store(true);
  EXPECT_EQ(editor_.size(), (Size{1100, height_with_face(3000.0, true, 1100)}));
  EXPECT_EQ(params_->face_height.load(), 3000.0);

  // Closed, the named pack is not installed: WORN's face; the lower area
  // as the window would open, tall with the lower panel chosen.
  meters_->open->store(false);
  params_->lower_tall.store(false);
  const double worn = zl58_panel::look::Look::worn().arrangement->height;
  EXPECT_EQ(editor_.size(), (Size{1100, height_with_face(worn, true, 1100)}));
  EXPECT_EQ(params_->face_height.load(), worn);
  EXPECT_EQ(height_with_face(worn, true, 1100), 1163u);  // (624 + 2549.8) × 1100 / 3002
  EXPECT_EQ(height_with_face(worn, false, 1100), 999u);
}

TEST_F(Zl58EditorTest, ResizeRequestsAreAnsweredOnlyWhileOpen) {
  params_->editor_width->store(1100);
  auto& resizing = *params_->resizing;
  resizing.opening(resizing::View{0, 2549.8, 1100, 1100, false, false});
  const std::uint64_t id = resizing.issue(1200, 1090);
  EXPECT_EQ(editor_.resize_request(), (plugin_framework::EditorResize{id, Size{1200, 1090}}));

  editor_.resize_result(id, true);  // closed: ignored
  EXPECT_TRUE(resizing.requested().has_value());

  // The editor applied the view it asked for; the host's answer settles it.
  meters_->open->store(true);
  resizing.finish(resizing::View{0, 2549.8, 1200, 1100, false, false});
  editor_.resize_result(id, true);
  EXPECT_EQ(editor_.resize_request(), (plugin_framework::EditorResize{0, editor_.size()}));
}

TEST_F(Zl58EditorTest, ClosingPutsTheSharedStateBack) {
  area_ = screen::Area{1000, 100000};
  editor_.size();
  meters_->open->store(true);
  params_->resizing->issue(1200, 1090);
  {
    Closing first = editor_.closing();
    Closing moved = std::move(first);  // the moved-from one closes nothing
    EXPECT_TRUE(meters_->open->load());
  }
  EXPECT_FALSE(meters_->open->load());
  EXPECT_FALSE(params_->resizing->requested().has_value());
  asked_.clear();
  editor_.size();
  EXPECT_EQ(asked_.size(), 1u);  // the cache was emptied

  // A handle without a window closes the same way.
  meters_->open->store(true);
  { const window::Handle handle(std::nullopt, editor_.closing()); }
  EXPECT_FALSE(meters_->open->load());
}

TEST_F(Zl58EditorTest, HostKeysGoToTheSharedQueue) {
  EXPECT_FALSE(editor_.on_host_key(host_keys::HostKey::of(u'a', 0, 0, true)));
  EXPECT_TRUE(editor_.host_keys()->take().empty());
  editor_.host_keys()->wants_keys.store(true);
  EXPECT_TRUE(editor_.on_host_key(host_keys::HostKey::of(u'a', 0, 0, true)));
  EXPECT_FALSE(editor_.host_keys()->take().empty());
}

TEST_F(Zl58EditorTest, WatchedNotesDriveAndAutoGainAndForwardEverything) {
  params::Zl58Params params;
  auto gui = std::make_shared<RecordingGui>();
  gui->applies = false;
  gui->occlusion_reliable = false;
  gui->accepts_resize = true;
  Watched watched(gui, params);
  params.drive.set_value(6.0f);
  EXPECT_EQ(watched.drive_and_auto_gain(), (std::pair<float, bool>{6.0f, params.auto_gain.value()}));
  EXPECT_FALSE(watched.take_moved());

  watched.begin_set_parameter(params.level);
  watched.set_parameter_normalized(params.level, 0.25f);
  watched.end_set_parameter(params.level);
  EXPECT_FALSE(watched.take_moved());

  watched.set_parameter_normalized(params.drive, 0.5f);
  EXPECT_TRUE(watched.take_moved());
  EXPECT_FALSE(watched.take_moved());
  // The recorded value counts, though this host has not applied it.
  EXPECT_EQ(params.drive.value(), 6.0f);
  EXPECT_EQ(watched.drive_and_auto_gain().first, static_cast<float>(params.drive.preview_plain(0.5f)));
  EXPECT_EQ(watched.drive_and_auto_gain().first, 12.0f);

  for (const auto& [value, on] : {std::pair{0.5f, true}, {0.49f, false}, {1.0f, true}, {0.0f, false}}) {
    watched.set_parameter_normalized(params.auto_gain, value);
    EXPECT_TRUE(watched.take_moved());
    EXPECT_EQ(watched.drive_and_auto_gain().second, on) << value;
  }
  using C = RecordingGui::Call;
  const std::vector<C> expected{{RecordingGui::BEGIN, &params.level, 0.0f}, {RecordingGui::SET, &params.level, 0.25f},
                                {RecordingGui::END, &params.level, 0.0f},   {RecordingGui::SET, &params.drive, 0.5f},
                                {RecordingGui::SET, &params.auto_gain, 0.5f}, {RecordingGui::SET, &params.auto_gain, 0.49f},
                                {RecordingGui::SET, &params.auto_gain, 1.0f}, {RecordingGui::SET, &params.auto_gain, 0.0f}};
  EXPECT_EQ(gui->calls, expected);

  gui->api = plugin_framework::PluginApi::standalone;
  EXPECT_EQ(watched.plugin_api(), plugin_framework::PluginApi::standalone);
  EXPECT_FALSE(watched.native_window_occlusion_reliable());
  EXPECT_TRUE(watched.request_resize());
  gui->answer_follows = true;
  EXPECT_TRUE(watched.resize_response_will_follow());
  gui->state = {{"version", "1"}, {"params", nlohmann::json::object()}};
  EXPECT_EQ(watched.get_state(), gui->state);
  const nlohmann::json replacement = {{"version", "2"}};
  watched.set_state(replacement);
  EXPECT_EQ(gui->state, replacement);
  EXPECT_EQ(gui->states_set, 1);
  EXPECT_FALSE(watched.take_moved()) << "a state replacement is not the editor's DRIVE change";
}

TEST_F(Zl58EditorTest, RenderScaleIsTheLargestDoubleStrictlyBelowTheWidthOverTheFace) {
  for (std::uint32_t w = 1; w <= 20000; ++w) {
    const double s = render_scale(w);
    const double width = w;
    ASSERT_GT(s, 0.0);
    ASSERT_LE(std::ceil(3002.0 * s), width) << w;
    // Exactly: 3002 × s lies below w, and the next double up does not.
    ASSERT_LT(std::fma(3002.0, s, -width), 0.0) << w;
    ASSERT_GE(std::fma(3002.0, std::nextafter(s, 1e9), -width), 0.0) << w;
  }
  EXPECT_EQ(render_scale(0), render_scale(1));
  EXPECT_LT(render_scale(2200), 2200.0 / 3002.0 + 1e-12);
}

}  // namespace
}  // namespace zl58_plugin::editor
