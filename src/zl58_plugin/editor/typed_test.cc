/*
 * Types into the editor key by key and checks which value reaches the parameter, and in how many
 * gestures. The first tests cover entries on face controls: the scale, the opening text, Enter,
 * Escape and the box that is drawn. The later ones cover the strip's readouts and the stepping of
 * VOICES. `gui_` records the begin, set and end calls, and `gesture_on` accepts them only as a
 * single complete gesture, so tests with several changes clear the record in between.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "zl58_panel/core/controls.h"
#include "zl58_plugin/editor/editing_testing.h"
#include "zl58_plugin/editor/keys_testing.h"

namespace zl58_plugin::editor {
namespace {

using platform::window::Key;
using platform::window::KeyEvent;
using platform::window::KeyState;
using platform::window::Modifier;
using platform::window::Modifiers;
using platform::window::NamedKey;
using presets::testing::GestureRecorder;
using zl58_panel::strip::Slider;

// Positions in the control table; reordering that table breaks these tests.
constexpr std::size_t VCO1_MODULATION = 2, SYNC = 10, VCF_FREQUENCY = 11, VCF_MODE = 14, NOTE_PRIORITY = 28;

using testing::named;

class TypedInput : public testing::Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    editing_ = std::make_unique<Editing>(
        Opening{gui_, params_, meters_, presets::library::Library::shared(), 750, 750, 1.0, nullptr});
  }
  void TearDown() override {
    // The editor goes first, while the fixture's parts it was opened with are still there.
    editing_.reset();
    Headless::TearDown();
  }

  // Types each key text, then presses `end` (Enter unless told).
  void type(const std::vector<std::string>& keys, NamedKey end = NamedKey::Enter) {
    // Each string is one key event, so "0.2" may arrive as a single key.
    for (const std::string& k : keys) editing_->keyed(testing::typed(k));
    editing_->keyed(named(end));
  }
  // The one complete gesture the recorder saw, on `param`: its value.
  std::optional<float> gesture_on(const plugin_framework::Param& param) const {
    // Exactly three calls are accepted. A second gesture, or one left open, gives none even if the
    // value is right.
    if (gui_->calls.size() != 3) return std::nullopt;
    const auto& c = gui_->calls;
    if (c[0] != GestureRecorder::Call{GestureRecorder::BEGIN, &param, 0.0f} || c[1].op != GestureRecorder::SET ||
        c[1].param != &param || c[2] != GestureRecorder::Call{GestureRecorder::END, &param, 0.0f})
      return std::nullopt;
    return c[1].value;
  }

  std::unique_ptr<Editing> editing_;
};

TEST_F(TypedInput, ScalesOfTheControls) {
  Editing& e = *editing_;
  EXPECT_EQ(e.scale_of(VCF_FREQUENCY), entry::Scale{entry::Unipolar{}});
  EXPECT_EQ(e.scale_of(VCO1_MODULATION), entry::Scale{entry::Bipolar{}});
  EXPECT_EQ(e.scale_of(VCF_MODE), entry::Scale{entry::Unipolar{}});
  EXPECT_EQ(e.scale_of(SYNC), std::nullopt);
  // The names are the control's own texts in upper case, in the order of its positions 0, 0.5 and
  // 1.
  EXPECT_EQ(e.scale_of(NOTE_PRIORITY), entry::Scale{(entry::Names{{"LOW", "LAST", "HIGH"}})});
  EXPECT_EQ(e.scale_of(30), entry::Scale{(entry::Names{{"LO", "HI", "ULTRA"}})});
  EXPECT_EQ(e.scale_of(31), std::nullopt);
  for (std::size_t bipolar : {2u, 7u, 13u, 16u, 17u, 18u}) EXPECT_EQ(e.scale_of(bipolar), entry::Scale{entry::Bipolar{}});
}

TEST_F(TypedInput, AnEntryOpensWithTheValueAllSelected) {
  Editing& e = *editing_;
  params_->vcf_frequency.set_normalized(0.5f);
  // A readout, a remembered click and a held note are put in place so that the checks below can
  // see the opening clear each of them.
  e.typing.emplace(Slider::DRIVE, "1");
  e.last_click.emplace(e.now(), Hover{Grip{}});
  e.playing.own(60, true, 100);
  const std::uint64_t generation = e.playing.local_notes()->generation();

  EXPECT_TRUE(e.start_knob_entry(VCF_FREQUENCY));
  // The two flags say that the text is all selected and that nothing has been edited.
  EXPECT_EQ(e.entry, (entry::Entry{"0.5", VCF_FREQUENCY, true, false}));
  EXPECT_FALSE(e.typing.has_value());
  EXPECT_FALSE(e.last_click.has_value());
  EXPECT_EQ(e.playing.holds(60), 0);  // every note let go
  EXPECT_EQ(e.playing.local_notes()->generation(), generation + 1);
  EXPECT_TRUE(e.keys_changed);
  EXPECT_TRUE(gui_->calls.empty());

  params_->vco1_modulation.set_normalized(0.5f);
  EXPECT_TRUE(e.start_knob_entry(VCO1_MODULATION));  // replaces the first
  // A bipolar control runs from -1 to 1, so the middle position 0.5 reads as 0.
  EXPECT_EQ(e.entry, (entry::Entry{"0", VCO1_MODULATION, true, false}));

  e.entry.reset();
  EXPECT_FALSE(e.start_knob_entry(SYNC));  // a switch never opens one
  EXPECT_FALSE(e.start_knob_entry(31));
  EXPECT_FALSE(e.entry.has_value());
}

TEST_F(TypedInput, EnterAppliesAnEditedTextInOneGesture) {
  struct Case {
    std::size_t control;
    std::vector<std::string> keys;
    std::optional<float> value;  // none: nothing set
  };
  // On 0 to 1, a typed 7 is held to 1. On -1 to 1, -0.5 lands at 0.25, with either minus sign.
  // Names match by their beginning: "la" can only be LAST, at 0.5, while "l" fits both LOW and
  // LAST and sets nothing. A number picks a name counted from 1, so 2 is LAST and 9 is held to
  // HIGH.
  const std::vector<Case> cases = {
      {VCF_FREQUENCY, {"7"}, 1.0f},
      {VCF_FREQUENCY, {"0", ".", "2", "5"}, 0.25f},
      {VCO1_MODULATION, {"\u22120.5"}, 0.25f},
      {VCO1_MODULATION, {"-", "0", ".", "5"}, 0.25f},
      {VCF_FREQUENCY, {"x"}, std::nullopt},  // does not read: dropped
      {VCF_FREQUENCY, {}, std::nullopt},     // Enter without typing
      {NOTE_PRIORITY, {"l", "a"}, 0.5f},
      {NOTE_PRIORITY, {"h"}, 1.0f},
      {NOTE_PRIORITY, {"l"}, std::nullopt},
      {NOTE_PRIORITY, {"2"}, 0.5f},
      {NOTE_PRIORITY, {"9"}, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.control << " " << (c.keys.empty() ? "" : c.keys[0]));
    Editing& e = *editing_;
    // Put back for each case, since an earlier one may have changed the value.
    params_->vcf_frequency.set_normalized(0.5f);
    params_->vco1_modulation.set_normalized(0.5f);
    ASSERT_TRUE(e.start_knob_entry(c.control));
    gui_->calls.clear();
    type(c.keys);
    EXPECT_FALSE(e.entry.has_value());
    const plugin_framework::Param& param = *e.operated(c.control)->param;
    if (c.value) {
      EXPECT_EQ(gesture_on(param), c.value);
    } else {
      EXPECT_TRUE(gui_->calls.empty());
    }
  }
}

TEST_F(TypedInput, EnterOnTheOpeningTextSetsNothingEvenWhenItIsRounded) {
  Editing& e = *editing_;
  params_->vcf_frequency.set_normalized(0.12345f);
  ASSERT_TRUE(e.start_knob_entry(VCF_FREQUENCY));
  // Applying this text would move the parameter from 0.12345 to 0.123, which is why an unedited
  // Enter must set nothing.
  EXPECT_EQ(e.entry->text, "0.123");
  type({});
  EXPECT_TRUE(gui_->calls.empty());
  EXPECT_EQ(params_->vcf_frequency.normalized(), 0.12345f);

  ASSERT_TRUE(e.start_knob_entry(VCF_FREQUENCY));
  type({"5"}, NamedKey::Escape);  // closes without applying
  EXPECT_FALSE(e.entry.has_value());
  EXPECT_TRUE(gui_->calls.empty());
}

TEST_F(TypedInput, TheBoxShowsTheEntryAtItsControl) {
  Editing& e = *editing_;
  EXPECT_EQ(e.entry_field(), std::nullopt);
  params_->vcf_frequency.set_normalized(0.5f);
  ASSERT_TRUE(e.start_knob_entry(VCF_FREQUENCY));
  const auto field = e.entry_field();
  ASSERT_TRUE(field.has_value());
  EXPECT_EQ(field->text, "0.5");
  EXPECT_EQ(field->unit, "0 TO 1");
  // The centre less the offset, times 3.8: 484 gives 1839.2 across and 146.5 gives 556.7 down.
  EXPECT_DOUBLE_EQ(field->anchor.x, (683.0 - 199.0) * 3.8);
  EXPECT_DOUBLE_EQ(field->anchor.y, (171.5 - 25.0) * 3.8);
  EXPECT_DOUBLE_EQ(field->size, e.renderer.text_size() * 1.15);
  EXPECT_TRUE(field->all_selected);
  // The opening text was all selected, so the first key replaces it instead of adding to it, and
  // the selection ends.
  e.keyed(testing::typed("0.2"));
  EXPECT_EQ(e.entry_field()->text, "0.2");
  EXPECT_FALSE(e.entry_field()->all_selected);

  ASSERT_TRUE(e.start_knob_entry(NOTE_PRIORITY));
  EXPECT_EQ(e.entry_field()->unit, "LOW \u00B7 LAST \u00B7 HIGH");
  // Changed under the open entry, to show that the box asks for the scale each time it is built.
  e.entry->control = SYNC;  // a control that takes no typed value shows no box
  EXPECT_EQ(e.entry_field(), std::nullopt);
}

TEST_F(TypedInput, ReadoutsTypeAndApplyInTheParametersOwnUnit) {
  Editing& e = *editing_;
  // Poly keeps VOICES operable for the loop further down.
  params_->poly.set_value(true);
  e.typing.emplace(Slider::DRIVE, "");
  type({"1", "2", ".", "5", "6", "7"}, NamedKey::Backspace);
  // One of the six keys was not taken: had the text reached 12.567, a Backspace would leave 12.56.
  EXPECT_EQ(e.typing->second, "12.5");
  type({"6"});
  EXPECT_FALSE(e.typing.has_value());
  ASSERT_TRUE(gesture_on(params_->drive).has_value());
  EXPECT_FLOAT_EQ(params_->drive.value(), 12.56f);

  // 12 and 1 lie outside 2 to 10 and move to the nearer end; 5 is kept.
  for (const auto& [typed, voices] : std::vector<std::pair<std::string, std::int32_t>>{{"12", 10}, {"1", 2}, {"5", 5}}) {
    gui_->calls.clear();
    e.typing.emplace(Slider::VOICES, "");
    type({typed});
    EXPECT_TRUE(gesture_on(params_->voices).has_value()) << typed;
    EXPECT_EQ(params_->voices.value(), voices) << typed;
  }

  gui_->calls.clear();
  e.typing.emplace(Slider::LEVEL, "");
  type({"-"});  // "-" alone is no number
  EXPECT_TRUE(gui_->calls.empty());
  e.typing.emplace(Slider::ENTROPY, "");
  type({"5"}, NamedKey::Escape);
  EXPECT_FALSE(e.typing.has_value());
  EXPECT_TRUE(gui_->calls.empty());
}

TEST_F(TypedInput, AReadoutOfASliderThatCannotBeOperatedIsDropped) {
  Editing& e = *editing_;
  // DETUNE can be operated only while doubled is on, so the readout opens in a valid state and
  // loses it two lines later.
  params_->doubled.set_value(true);
  e.typing.emplace(Slider::DETUNE, "1");
  params_->doubled.set_value(false);
  KeyEvent release = testing::typed("2");
  release.state = KeyState::Up;
  // The key release counts as handled, and it is enough to drop the readout without a further
  // press.
  EXPECT_TRUE(e.keyed(release));
  EXPECT_FALSE(e.typing.has_value());
  EXPECT_TRUE(gui_->calls.empty());

  e.set_typed(Slider::DETUNE, "5");  // DOUBLE off: nothing
  EXPECT_TRUE(gui_->calls.empty());
}

TEST_F(TypedInput, VoicesStepWithinTheirRangeAndNotWhileInert) {
  Editing& e = *editing_;
  params_->poly.set_value(true);
  params_->voices.set_value(10);
  // The wanted count is held at 10, yet a complete gesture is still sent, which the count of calls
  // below relies on.
  e.step_voices(std::numeric_limits<std::int32_t>::max());  // no wrap past 10
  EXPECT_EQ(params_->voices.value(), 10);
  e.step_voices(std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(params_->voices.value(), 2);
  e.step_voices(3);
  // None although each gesture is complete, because `gesture_on` wants exactly three calls and
  // nine were recorded.
  EXPECT_EQ(gesture_on(params_->voices).has_value(), false);  // three gestures recorded
  EXPECT_EQ(gui_->calls.size(), 9u);
  EXPECT_EQ(params_->voices.value(), 5);
  params_->poly.set_value(false);
  params_->doubled.set_value(true);  // MONO with DOUBLE: VOICES is inert
  gui_->calls.clear();
  e.step_voices(1);
  // `slider_set` makes its own check, so a direct call on the inert slider is dropped as well.
  e.slider_set(Slider::VOICES, 1.0f);
  EXPECT_TRUE(gui_->calls.empty());
}

}  // namespace
}  // namespace zl58_plugin::editor
