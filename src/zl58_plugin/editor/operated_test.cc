#include "zl58_plugin/editor/operated.h"

#include <vector>

#include <gtest/gtest.h>

#include "zl58_plugin/editor/editing_testing.h"

// Beside the interface of the same name, the suite's fixture lives in a
// namespace of its own.
namespace zl58_plugin::editor::operated_test {
namespace {

namespace testing = editor::testing;

// The parameters behind the face controls, over the headless editor.
class Operated : public testing::Headless {};

TEST_F(Operated, AnIndexPastTheTableHasNoParameter) {
  Editing editing = open();
  EXPECT_FALSE(editing.operated(31).has_value());
  EXPECT_FALSE(editing.operated(1000).has_value());
  EXPECT_EQ(editing.value_of(31), 0.0);
  editing.set_once(31, 0.5);
  EXPECT_TRUE(gui_->calls.empty());
}

TEST_F(Operated, SetOnceIsOneGestureAtTheNearestFloatThroughTheWrapper) {
  Editing editing = open();
  editing.set_once(26, 0.30000000000000004);  // lfo_rate
  using C = presets::testing::GestureRecorder::Call;
  const std::vector<C> expected{{presets::testing::GestureRecorder::BEGIN, &params_->lfo_rate, 0.0f},
                                {presets::testing::GestureRecorder::SET, &params_->lfo_rate, 0.3f},
                                {presets::testing::GestureRecorder::END, &params_->lfo_rate, 0.0f}};
  EXPECT_EQ(gui_->calls, expected);
  EXPECT_EQ(editing.value_of(26), static_cast<double>(0.3f));
  // DRIVE is no face control, but every change goes through the wrapper.
  gui_->calls.clear();
  editing.set_once(30, 1.0);  // quality
  EXPECT_EQ(params_->quality.index(), 2u);
  EXPECT_FALSE(editing.watched.take_moved());
}

TEST_F(Operated, KindsDefaultsAndTexts) {
  Editing editing = open();
  // Every row of the table has its parameter, of the face's kinds.
  for (std::size_t i = 0; i < 31; ++i) ASSERT_TRUE(editing.operated(i).has_value()) << i;
  const auto at = [&](std::size_t i) { return *editing.operated(i); };
  EXPECT_EQ(at(0).param, &params_->vco1_frequency);
  EXPECT_EQ(at(30).param, &params_->quality);

  // QUALITY (three choices) and VCA (two) default to their first; NOTE
  // PRIORITY to LAST, the middle of three.
  params_->quality.set_index(2);
  params_->vca.set_index(1);
  params_->note_priority.set_index(0);
  EXPECT_EQ(at(30).value(), 1.0f);
  EXPECT_EQ(at(30).default_value(), 0.0f);
  EXPECT_EQ(at(27).value(), 1.0f);
  EXPECT_EQ(at(27).default_value(), 0.0f);
  EXPECT_EQ(at(28).default_value(), 0.5f);
  EXPECT_EQ(at(30).text(0.5f), "HI");
  EXPECT_EQ(at(30).text(0.8f), "ULTRA");
  EXPECT_EQ(at(27).text(0.4f), "ENV");

  // A switch without a formatter reads On above 0.5.
  EXPECT_EQ(at(10).text(1.0f), "On");
  EXPECT_EQ(at(10).text(0.51f), "On");
  EXPECT_EQ(at(10).text(0.5f), "Off");
  EXPECT_EQ(at(10).text(0.0f), "Off");
  EXPECT_EQ(at(10).default_value(), 0.0f);  // SYNC off
  EXPECT_EQ(at(29).default_value(), 1.0f);  // RETRIGGER on

  // A float: its own formatting, its default through its range.
  EXPECT_EQ(at(1).text(0.25f), params_->vco1_fine.normalized_to_string(0.25f, true));
  EXPECT_EQ(at(5).default_value(), params_->vco2_frequency.preview_normalized(0.25151));
  params_->vco2_frequency.set_value(0.9f);
  EXPECT_EQ(at(5).value(), params_->vco2_frequency.normalized());
}

}  // namespace
}  // namespace zl58_plugin::editor::operated_test
