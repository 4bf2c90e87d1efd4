/*
 * Plays mouse and wheel events into a whole `Editing` and compares the parameters and the calls
 * recorded by `gui_` with what the strip should have sent. The helpers turn a strip target into a
 * pointer position, move there and then press or scroll. Time passes only through
 * `clock_.advance`, so each test decides whether two presses form a pair and whether wheel
 * remainders still add up. Parameters set directly, not through the editor, put up the starting
 * state without recording a gesture.
 */
#include "zl58_plugin/editor/strip_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>

#include "zl58_plugin/editor/compose.h"
#include "zl58_plugin/editor/editing_testing.h"
#include "zl58_plugin/editor/mouse_testing.h"

namespace zl58_plugin::editor {
namespace {

namespace w = platform::window;
using namespace std::chrono_literals;
using testing::balanced;
using testing::Recorder;
using zl58_panel::strip::Slider;
using zl58_panel::strip::StripTarget;
using TargetKind = StripTarget::Kind;

// The strip in the tall lower area (its every row shown), at 750 logical
// pixels, on a clock that moves only when told.
class StripController : public testing::Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    params_->lower_tall.store(true);
  }
  std::unique_ptr<Editing> tall() {
    auto editing = std::make_unique<Editing>(
        Opening{gui_, params_, meters_, presets::library::Library::shared(), 750, 750, 1.0, nullptr});
    // From here on `editing.now()` follows `clock_`, which is what lets the tests place presses
    // 100 or 500 ms apart.
    editing->clock = clock_.clock();
    return editing;
  }
  // A press and release on a strip target through the mouse controller.
  void click(Editing& editing, const StripTarget& target, w::Modifiers modifiers = {}) {
    const auto at = testing::strip_point(editing, target);
    // ASSERT leaves only this helper: when the target is missing the test fails, but its body runs
    // on after the call.
    ASSERT_TRUE(at.has_value());
    // The press and release carry no position, so this move decides what they hit.
    editing.mouse(testing::move_to(testing::logical(editing, (*at)[0], (*at)[1])));
    editing.mouse(testing::press(modifiers));
    editing.mouse(testing::release());
  }
  void wheel(Editing& editing, const StripTarget& target, const w::MouseEvent& event) {
    const auto at = testing::strip_point(editing, target);
    ASSERT_TRUE(at.has_value());
    editing.mouse(testing::move_to(testing::logical(editing, (*at)[0], (*at)[1])));
    editing.mouse(event);
  }
  static void set(plugin_framework::Param& param, float normalized) { param.set_normalized(normalized); }

  testing::TestClock clock_;
};

// With poly and unison both off, VOICES is inert when the spread is 0 or doubled is on. The third
// case has a spread of 0.5 without doubled and stays live; poly or unison alone also keeps it
// live, even at spread 0.
TEST_F(StripController, VoicesIsInertInMonoWithoutWidthOrWithDouble) {
  struct Case {
    bool poly, unison, doubled;
    float spread;
    bool inert;
  };
  const Case cases[] = {
      {false, false, false, 0.0f, true},  {false, false, true, 0.5f, true},
      {false, false, false, 0.5f, false}, {true, false, true, 0.0f, false},
      {false, true, false, 0.0f, false},
  };
  // One editor for every case (opening one draws the whole face): each
  // case starts a second after the last, with no press, gesture or typed
  // readout left over.
  const auto owned = tall();
  Editing& editing = *owned;
  for (const Case& c : cases) {
    editing.typing.reset();
    editing.strip_press.reset();
    editing.last_click.reset();
    // A second is longer than the 400 ms that link presses and keep a wheel remainder, so no case
    // reaches into the next.
    clock_.advance(1s);
    ASSERT_FALSE(editing.dragging());
    // The direct settings below leave no calls, so whatever is recorded from here on comes from
    // the click, the wheel and the typing.
    gui_->calls.clear();
    params_->poly.set_normalized(c.poly ? 1.0f : 0.0f);
    params_->unison.set_normalized(c.unison ? 1.0f : 0.0f);
    params_->doubled.set_normalized(c.doubled ? 1.0f : 0.0f);
    set(params_->spread, c.spread);
    params_->voices.set_value(4);
    SCOPED_TRACE(::testing::Message() << c.poly << c.unison << c.doubled << c.spread);

    click(editing, StripTarget::on(TargetKind::SLIDER, Slider::VOICES));
    clock_.advance(1s);
    wheel(editing, StripTarget::on(TargetKind::SLIDER, Slider::VOICES), testing::lines(1.0f));
    strip_control::start_typing(editing, Slider::VOICES);
    // Live cases skip the value check, because the click first jumps to wherever the pointer lies
    // on the track.
    if (c.inert) {
      EXPECT_EQ(params_->voices.value(), 4);
    }
    // `start_typing` is called in each case and must itself refuse the inert slider.
    EXPECT_EQ(editing.typing.has_value(), !c.inert);
    EXPECT_EQ(gui_->calls.empty(), c.inert);
    EXPECT_TRUE(balanced(gui_->calls));
  }
}

TEST_F(StripController, PolyTurnsUnisonOffAndUnisonLeavesPolyAlone) {
  const auto owned = tall();
  Editing& editing = *owned;
  params_->unison.set_normalized(1.0f);
  params_->poly.set_normalized(0.0f);
  click(editing, StripTarget::voicing(1));
  EXPECT_FALSE(params_->unison.value());
  EXPECT_TRUE(params_->poly.value());
  // One gesture turns unison off and one turns poly on, as both had to change.
  EXPECT_EQ(testing::gestures(gui_->calls), 2u);

  clock_.advance(1s);
  click(editing, StripTarget::voicing(2));
  EXPECT_TRUE(params_->unison.value());
  EXPECT_TRUE(params_->poly.value());

  // SCATTER while already scattered sends nothing.
  params_->doubled.set_normalized(0.0f);
  gui_->calls.clear();
  clock_.advance(1s);
  click(editing, StripTarget::stereo(0));
  // Doubled is already off, so `set_switch` returns before it begins a gesture.
  EXPECT_TRUE(gui_->calls.empty());
  EXPECT_TRUE(balanced(gui_->calls));
}

TEST_F(StripController, AnAmountBoxSwitchesOffAndBackAndADoublePressRestoresAndTypes) {
  const auto owned = tall();
  Editing& editing = *owned;
  const StripTarget box = StripTarget::on(TargetKind::VALUE, Slider::ENTROPY);
  set(params_->entropy, 0.7f);
  click(editing, box);
  EXPECT_EQ(params_->entropy.normalized(), 0.0f);
  // Past the 400 ms limit, so the next click is a new single press that brings back the stored
  // 0.7.
  clock_.advance(500ms);
  click(editing, box);
  EXPECT_FLOAT_EQ(params_->entropy.normalized(), 0.7f);

  // Within 400 ms: the first press's switch is undone and typing opens.
  clock_.advance(500ms);
  click(editing, box);
  EXPECT_EQ(params_->entropy.normalized(), 0.0f);
  // Now the two clicks pair. The amount saved at the first of them, 0.7, is written back although
  // the parameter stands at 0.
  clock_.advance(100ms);
  click(editing, box);
  EXPECT_FLOAT_EQ(params_->entropy.normalized(), 0.7f);
  ASSERT_TRUE(editing.typing.has_value());
  EXPECT_EQ(editing.typing->first, Slider::ENTROPY);
  EXPECT_TRUE(editing.keys_changed);
  EXPECT_TRUE(balanced(gui_->calls));
}

TEST_F(StripController, ADoublePressResetsDriveAndJumpsEntropyToThePointer) {
  const auto owned = tall();
  Editing& editing = *owned;
  const StripTarget drive = StripTarget::on(TargetKind::SLIDER, Slider::DRIVE);
  click(editing, drive);
  clock_.advance(100ms);
  click(editing, drive);
  // The first click moved DRIVE to the pointer; the second replaces that with the default in a
  // gesture of its own.
  EXPECT_EQ(params_->drive.normalized(), params_->drive.default_normalized());
  // With the record cleared, a third quick press would count as a first one.
  EXPECT_FALSE(editing.strip_press.has_value());

  clock_.advance(1s);
  const StripTarget entropy = StripTarget::on(TargetKind::SLIDER, Slider::ENTROPY);
  click(editing, entropy);
  // Kept as the reference. ENTROPY is then zeroed directly, so only a second jump to the same
  // point can bring this value back; a reset or an ignored press would show.
  const float pointed = params_->entropy.normalized();
  set(params_->entropy, 0.0f);
  clock_.advance(100ms);
  click(editing, entropy);
  EXPECT_EQ(params_->entropy.normalized(), pointed);
  EXPECT_TRUE(balanced(gui_->calls));
}

TEST_F(StripController, VoicesWheelLinesAddUpWithin400msAndAReversalDropsTheRest) {
  const auto owned = tall();
  Editing& editing = *owned;
  params_->poly.set_normalized(1.0f);
  params_->voices.set_value(4);
  const StripTarget track = StripTarget::on(TargetKind::SLIDER, Slider::VOICES);
  for (int i = 0; i < 3; ++i) {
    // One line counts as 40 pixels, exactly one step, so each event sends a complete gesture and
    // leaves no remainder: 4, 5, 6, 7.
    wheel(editing, track, testing::lines(1.0f));
    clock_.advance(100ms);
  }
  EXPECT_EQ(params_->voices.value(), 7);
  EXPECT_EQ(testing::gestures(gui_->calls), 3u);

  // 30 pixels up leave a remainder that a reversal drops: 30 down step nothing.
  wheel(editing, track, testing::pixels(30.0f));
  wheel(editing, track, testing::pixels(-30.0f));
  EXPECT_EQ(params_->voices.value(), 7);
  // The 30 pixels down were kept, so this makes -50: one step down to 6, with -10 left over.
  wheel(editing, track, testing::pixels(-20.0f));
  EXPECT_EQ(params_->voices.value(), 6);

  // A huge travel saturates instead of wrapping around.
  clock_.advance(1s);
  // 1e12 pixels are 2.5e10 steps, far more than 32 bits hold. The second that passed has also
  // dropped the -10 from before.
  wheel(editing, track, testing::pixels(1e12f));
  EXPECT_EQ(params_->voices.value(), 10);
  clock_.advance(1s);
  wheel(editing, track, testing::pixels(-1e12f));
  EXPECT_EQ(params_->voices.value(), 2);
  EXPECT_TRUE(balanced(gui_->calls));
}

TEST_F(StripController, StepVoicesHoldsHugeStepsInTheRange) {
  const auto owned = tall();
  Editing& editing = *owned;
  params_->poly.set_normalized(1.0f);
  params_->voices.set_value(10);
  // Called directly, without the clamp in `scroll`, so the sum inside `step_voices` is what is
  // tested: 10 plus the largest 32-bit number.
  editing.step_voices(std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(params_->voices.value(), 10);
  editing.step_voices(std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(params_->voices.value(), 2);
  EXPECT_TRUE(balanced(gui_->calls));
}

TEST_F(StripController, LevelOnTheWheelMovesFinerWithShiftAndStaysOneGesture) {
  const auto owned = tall();
  Editing& editing = *owned;
  set(params_->level, 0.5f);
  const StripTarget track = StripTarget::on(TargetKind::SLIDER, Slider::LEVEL);
  wheel(editing, track, testing::pixels(40.0f, w::Modifier::Shift));
  EXPECT_NEAR(params_->level.normalized(), 0.502f, 1e-5);
  wheel(editing, track, testing::pixels(40.0f));
  EXPECT_NEAR(params_->level.normalized(), 0.522f, 1e-5);
  // Both wheel events set the value inside the gesture that the first one opened, and no end has
  // been sent yet.
  EXPECT_EQ(testing::gestures(gui_->calls), 1u);
  EXPECT_TRUE(editing.slider_scroll.has_value());
  // Wheel on another slider closes the first gesture.
  wheel(editing, StripTarget::on(TargetKind::SLIDER, Slider::ENTROPY), testing::lines(-1.0f));
  EXPECT_EQ(testing::gestures(gui_->calls), 2u);
  // The ENTROPY gesture is still open here; without this call its begin would have no matching
  // end.
  editing.end_gestures();
  EXPECT_FALSE(editing.slider_scroll.has_value());
  EXPECT_TRUE(balanced(gui_->calls));
}

TEST_F(StripController, ATrackDragFollowsThePointerInOneGesture) {
  const auto owned = tall();
  Editing& editing = *owned;
  const auto at = testing::strip_point(editing, StripTarget::on(TargetKind::SLIDER, Slider::ENTROPY));
  ASSERT_TRUE(at.has_value());
  editing.mouse(testing::move_to(testing::logical(editing, (*at)[0], (*at)[1])));
  editing.mouse(testing::press());
  EXPECT_EQ(editing.slider, Slider::ENTROPY);
  // The 200 pixels downwards must not matter: a drag keeps its slider and follows x alone.
  editing.mouse(testing::move_to(testing::logical(editing, (*at)[0] + 60.0, (*at)[1] + 200.0)));
  // The expected value comes from the layout's own mapping, so the test holds if the track is
  // moved or resized.
  EXPECT_FLOAT_EQ(params_->entropy.normalized(),
                  static_cast<float>(zl58_panel::strip::slider_value(editing.strip.layout(), Slider::ENTROPY,
                                                                     (*at)[0] + 60.0)));
  editing.mouse(testing::release());
  EXPECT_FALSE(editing.slider.has_value());
  EXPECT_EQ(testing::gestures(gui_->calls), 1u);
  EXPECT_TRUE(balanced(gui_->calls));
}

}  // namespace
}  // namespace zl58_plugin::editor
