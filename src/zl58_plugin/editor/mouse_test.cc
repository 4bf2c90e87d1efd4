/*
 * Drives the editor's mouse handling with made-up events and checks parameters, host calls, hover
 * marks, menus and scrolling. All but the last test share a fixture that opens a headless editor
 * 750 logical pixels wide, with a recorder in the host's place and a clock moved by hand, so
 * double clicks do not depend on real time. Gesture counts and the balance check show that begin
 * and end calls pair up. The last test opens the real editor in a window on its own X server and
 * sends input through XTest.
 */
#include "zl58_plugin/editor/mouse.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "base/wait_testing.h"
#include "platform/window/x11_testing.h"
#include "wrenfold_standalone/app_handle.h"
#include "wrenfold_standalone/command.h"
#include "zl58_panel/corner.h"
#include "zl58_panel/keyboard.h"
#include "zl58_panel/core/presets.h"
#include "zl58_plugin/editor/compose.h"
#include "zl58_plugin/editor/editing_testing.h"
#include "zl58_plugin/editor/mouse_testing.h"

namespace zl58_plugin::editor {
namespace {

namespace w = platform::window;
using namespace std::chrono_literals;
using testing::balanced;

// The base class supplies the recorder, parameters and meters that each editor is built on. They
// belong to the test, not to the editor, so two editors opened in one test share them.
class MouseController : public testing::Headless {
 protected:
  // At 750 logical pixels and the given window scale.
  std::unique_ptr<Editing> at_scale(double scale) {
    const auto physical = static_cast<std::uint32_t>(std::lround(750 * scale));
    auto editing = std::make_unique<Editing>(
        Opening{gui_, params_, meters_, presets::library::Library::shared(), physical, 750, scale, nullptr});
    // Has to be replaced before the first click, or the time of that click would come from another
    // clock than the next one's.
    editing->clock = clock_.clock();
    return editing;
  }
  // The pointer over a face control's centre, moved by (dx, dy) logical
  // pixels.
  static w::Point over(const Editing& editing, std::string_view param, double dx = 0.0, double dy = 0.0) {
    // face_point gives drawing pixels, and the result is in logical pixels as mouse events carry
    // them; the offset is added after the conversion, so it does not change with the scale.
    const auto [x, y] = testing::face_point(param);
    const w::Point p = testing::logical(editing, x, y);
    return {p.x + dx, p.y + dy};
  }
  static void click(Editing& editing, w::Point at) {
    // The move is needed because a press is not placed by itself: the editor uses the pointer from
    // the last move.
    editing.mouse(testing::move_to(at));
    editing.mouse(testing::press());
    editing.mouse(testing::release());
  }

  // A click at a point in drawing pixels.
  static void click_drawn(Editing& editing, std::array<double, 2> at) {
    click(editing, testing::logical(editing, at[0], at[1]));
  }
  // A bar button's middle in drawing pixels.
  static std::array<double, 2> on_bar(const Editing& editing, zl58_panel::presets::BarTarget button) {
    // The bar's centres are measured from the foot of the face, so the face height is added to
    // reach a point in the drawing.
    const zl58_panel::Point middle = zl58_panel::presets::bar_centre(button);
    return {middle.x, editing.face_height() + middle.y};
  }
  // A click on the open menu's row that begins with `text`.
  static void pick(Editing& editing, std::string_view text) {
    const auto at = testing::menu_point(editing, text);
    // A failed ASSERT returns from this helper alone; the calling test runs on after it.
    ASSERT_TRUE(at.has_value()) << text;
    click_drawn(editing, *at);
  }

  testing::TestClock clock_;
};

TEST_F(MouseController, DraggingAKnobUpTurnsItByTheLogicalDistanceAtAnyScale) {
  struct Case {
    double scale;
    bool fine;
    double up;
    float start;
    float expected;
  };
  // 240 logical pixels span the full range, so 120 give a half, and Shift makes the same 240 worth
  // a tenth. The second case doubles the window scale and expects the same result, as travel
  // counts in logical pixels.
  const Case cases[] = {
      {1.0, false, 240.0, 0.0f, 1.0f},
      {2.0, false, 240.0, 0.0f, 1.0f},
      {1.0, true, 240.0, 0.0f, 0.1f},
      {1.0, false, 120.0, 0.0f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.scale << " " << c.fine << " " << c.up);
    // The recorder outlives each case, so it is emptied to let the count of one gesture hold for
    // every turn of the loop.
    gui_->calls.clear();
    params_->vcf_frequency.set_normalized(c.start);
    const auto owned = at_scale(c.scale);
    Editing& editing = *owned;
    const w::Modifiers mods = c.fine ? w::Modifiers{w::Modifier::Shift} : w::Modifiers{};
    editing.mouse(testing::move_to(over(editing, "vcf_frequency"), mods));
    editing.mouse(testing::press(mods));
    editing.mouse(testing::move_to(over(editing, "vcf_frequency", 0.0, -c.up), mods));
    editing.mouse(testing::release());
    EXPECT_NEAR(params_->vcf_frequency.normalized(), c.expected, 1e-5);
    EXPECT_EQ(testing::gestures(gui_->calls), 1u);
    EXPECT_TRUE(balanced(gui_->calls));
  }
}

TEST_F(MouseController, ShiftInMidDragReanchorsAndTheDetentHoldsTheCentre) {
  const auto owned = at_scale(1.0);
  Editing& editing = *owned;
  params_->vcf_frequency.set_normalized(0.0f);
  editing.mouse(testing::move_to(over(editing, "vcf_frequency")));
  editing.mouse(testing::press());
  editing.mouse(testing::move_to(over(editing, "vcf_frequency", 0.0, -120.0)));
  EXPECT_NEAR(params_->vcf_frequency.normalized(), 0.5f, 1e-5);
  // Shift down where the pointer is: no jump, then a tenth of the rate.
  editing.mouse(testing::move_to(over(editing, "vcf_frequency", 0.0, -120.0), w::Modifier::Shift));
  EXPECT_NEAR(params_->vcf_frequency.normalized(), 0.5f, 1e-5);
  // From 120 to 360 above the press is 240 pixels, which at a tenth of the rate adds 0.1 to 0.5.
  editing.mouse(testing::move_to(over(editing, "vcf_frequency", 0.0, -360.0), w::Modifier::Shift));
  EXPECT_NEAR(params_->vcf_frequency.normalized(), 0.6f, 1e-5);
  editing.mouse(testing::release());

  params_->vco1_modulation.set_normalized(0.5f);
  editing.mouse(testing::move_to(over(editing, "vco1_modulation")));
  editing.mouse(testing::press());
  // Five pixels would otherwise add 5 / 240, about 0.02. This knob starts at its centre, and the
  // detent holds it there over so short a way.
  editing.mouse(testing::move_to(over(editing, "vco1_modulation", 0.0, -5.0)));
  EXPECT_EQ(params_->vco1_modulation.normalized(), 0.5f);
  editing.mouse(testing::release());
  EXPECT_TRUE(balanced(gui_->calls));
}

TEST_F(MouseController, ClicksToggleSwitchesUnlessThePointerWandered) {
  const auto owned = at_scale(1.0);
  Editing& editing = *owned;
  params_->sync.set_normalized(0.0f);
  click(editing, over(editing, "sync"));
  EXPECT_TRUE(params_->sync.value());
  EXPECT_EQ(testing::gestures(gui_->calls), 1u);

  // Four pixels (Manhattan) away before the release: nothing.
  clock_.advance(1s);
  editing.mouse(testing::move_to(over(editing, "sync")));
  editing.mouse(testing::press());
  editing.mouse(testing::move_to(over(editing, "sync", 2.0, 2.0)));
  editing.mouse(testing::release());
  EXPECT_TRUE(params_->sync.value());
  EXPECT_EQ(testing::gestures(gui_->calls), 1u);

  // RETRIGGER: on at or right of its centre, off left of it.
  params_->retrigger.set_normalized(0.0f);
  clock_.advance(1s);
  click(editing, over(editing, "retrigger", 1.0));
  EXPECT_TRUE(params_->retrigger.value());
  clock_.advance(1s);
  click(editing, over(editing, "retrigger", -1.0));
  EXPECT_FALSE(params_->retrigger.value());
  clock_.advance(1s);
  click(editing, over(editing, "retrigger", -1.0));  // already off: nothing sent
  // One gesture for SYNC and two for RETRIGGER; the wandering press and the click on the position
  // already set add none.
  EXPECT_EQ(testing::gestures(gui_->calls), 3u);
  EXPECT_TRUE(balanced(gui_->calls));
}

TEST_F(MouseController, TwoQuickPressesSetTheDefaultInOneGestureAndAThirdDrags) {
  const auto owned = at_scale(1.0);
  Editing& editing = *owned;
  params_->vcf_frequency.set_normalized(0.1f);
  click(editing, over(editing, "vcf_frequency"));
  clock_.advance(200ms);
  editing.mouse(testing::press());
  EXPECT_EQ(params_->vcf_frequency.normalized(), params_->vcf_frequency.default_normalized());
  EXPECT_FALSE(editing.drag.has_value());
  editing.mouse(testing::release());
  // The first click's press and release are one gesture and the reset to the default is another.
  // The release after the reset adds nothing, since that press began no drag.
  EXPECT_EQ(testing::gestures(gui_->calls), 2u);

  // Just 100 ms after the press that reset the knob, yet not a double click: the reset forgets the
  // last click, so this press begins a drag.
  clock_.advance(100ms);
  editing.mouse(testing::press());
  EXPECT_TRUE(editing.drag.has_value());
  editing.mouse(testing::release());
  EXPECT_TRUE(balanced(gui_->calls));
}

TEST_F(MouseController, TheWheelStepsKnobsByTravelAndChoicesByWholeSteps) {
  const auto owned = at_scale(1.0);
  Editing& editing = *owned;
  params_->vcf_frequency.set_normalized(0.5f);
  editing.mouse(testing::move_to(over(editing, "vcf_frequency")));
  editing.mouse(testing::lines(3.0f));
  // One line or three, a single event counts as one step of 0.01: the one-line event further down
  // moves the knob just as far.
  EXPECT_NEAR(params_->vcf_frequency.normalized(), 0.51f, 1e-5);
  editing.mouse(testing::pixels(20.0f));
  EXPECT_NEAR(params_->vcf_frequency.normalized(), 0.515f, 1e-5);
  // Not a number or infinite: nothing.
  editing.mouse(testing::pixels(std::numeric_limits<float>::quiet_NaN()));
  editing.mouse(testing::pixels(std::numeric_limits<float>::infinity()));
  EXPECT_NEAR(params_->vcf_frequency.normalized(), 0.515f, 1e-5);
  // Reversed scrolling turns the same wheel the other way.
  editing.settings.reverse_scroll = true;
  editing.mouse(testing::lines(1.0f));
  EXPECT_NEAR(params_->vcf_frequency.normalized(), 0.505f, 1e-5);
  editing.settings.reverse_scroll = false;

  // QUALITY: one step per 40 pixels kept over small events; a reversal
  // starts again.
  params_->quality.set_normalized(0.0f);
  editing.mouse(testing::move_to(over(editing, "quality")));
  // 15 three times is 45: one step of 0.5 at 40, and 5 pixels left over.
  for (int i = 0; i < 3; ++i) editing.mouse(testing::pixels(15.0f));
  EXPECT_EQ(params_->quality.normalized(), 0.5f);
  // The -30 first clears the 5 left over, and the 30 after it clears the -30, so 30 + 15 = 45
  // reach the second step. A plain sum, 5 - 30 + 30 + 15 = 20, would not.
  editing.mouse(testing::pixels(-30.0f));
  EXPECT_EQ(params_->quality.normalized(), 0.5f);
  editing.mouse(testing::pixels(30.0f));
  editing.mouse(testing::pixels(15.0f));
  EXPECT_EQ(params_->quality.normalized(), 1.0f);

  editing.end_gestures();
  EXPECT_FALSE(editing.scroll.has_value());
  // One gesture for the knob, which ended when the wheel went to QUALITY, and one for QUALITY,
  // which end_gestures() closed. Several wheel events on one control share a gesture.
  EXPECT_EQ(testing::gestures(gui_->calls), 2u);
  EXPECT_TRUE(balanced(gui_->calls));
}

TEST_F(MouseController, ARightClickDropsTheEntryAndOpensTheKnobsMenu) {
  const auto owned = at_scale(1.0);
  Editing& editing = *owned;
  editing.entry = entry::Entry{"0.5", 0, true, false};
  editing.mouse(testing::move_to(over(editing, "vcf_frequency")));
  editing.mouse(testing::press({}, w::MouseButton::Right));
  EXPECT_FALSE(editing.entry.has_value());
  ASSERT_TRUE(editing.learning.open.has_value());
  EXPECT_EQ(
      editing.learning.open->target,
      learning::learnable_at(learning::Place::face(zl58_panel::controls::index("vcf_frequency").value())));
  // Other buttons are not the editor's.
  EXPECT_FALSE(editing.mouse(testing::press({}, w::MouseButton::Middle)));
  EXPECT_FALSE(editing.mouse(testing::release(w::MouseButton::Right)));
}

TEST_F(MouseController, AClickOnTheUltraNoteOnlyDismissesItAndKeepsThatItWasRead) {
  const auto owned = at_scale(1.0);
  Editing& editing = *owned;
  ASSERT_TRUE(editing.settings_file.has_value());
  params_->sync.set_normalized(0.0f);
  editing.opening_flags.wanted = true;
  editing.opening_flags.displayed = true;
  click(editing, over(editing, "sync"));
  // SYNC lies under the click and stays off; with no calls recorded either, the click has not
  // reached the face.
  EXPECT_FALSE(params_->sync.value());
  EXPECT_TRUE(gui_->calls.empty());
  EXPECT_TRUE(editing.settings.ultra_note_read);
  // Reads the file itself, as the setting has to be kept and not just changed in memory.
  std::ifstream file(*editing.settings_file);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("ultra_note_read = true"), std::string::npos) << text.str();
}

TEST_F(MouseController, TheGripAsksOnlyForWidthsWithinTheLimits) {
  const auto owned = at_scale(1.0);
  Editing& editing = *owned;
  // The short lower area's grip, in its bottom right corner.
  const w::Point grip = testing::logical(editing, 2970.0, editing.face_height() + 160.0);
  editing.mouse(testing::move_to(grip));
  EXPECT_TRUE(editing.hover.has_value() && std::holds_alternative<Grip>(*editing.hover));
  editing.mouse(testing::press());
  ASSERT_TRUE(editing.grip.has_value());
  // Far left, the wanted width is below 0 and is held at 0 before the limits raise it to 600.
  editing.mouse(testing::move_to({grip.x - 1e6, grip.y}));
  EXPECT_EQ(editing.pending_width, 600u);
  // 1e12 does not fit into 32 bits; it is capped there before the conversion and then brought down
  // to 3002.
  editing.mouse(testing::move_to({grip.x + 1e12, grip.y}));
  EXPECT_EQ(editing.pending_width, 3002u);
  // The width counts from the press, so the two wild moves before leave no trace: 750 + 50 = 800.
  editing.mouse(testing::move_to({grip.x + 50.0, grip.y}));
  EXPECT_EQ(editing.pending_width, 800u);
  editing.mouse(testing::release());
  EXPECT_FALSE(editing.grip.has_value());
}

TEST_F(MouseController, LosingTheFocusWhileDraggingEndsTheDragsGesture) {
  const auto owned = at_scale(1.0);
  Editing& editing = *owned;
  editing.mouse(testing::move_to(over(editing, "vcf_frequency")));
  editing.mouse(testing::press());
  editing.mouse(testing::move_to(over(editing, "vcf_frequency", 0.0, -30.0)));
  ASSERT_TRUE(editing.dragging());
  editing.end_gestures();
  EXPECT_FALSE(editing.dragging());
  EXPECT_EQ(testing::gestures(gui_->calls), 1u);
  EXPECT_TRUE(balanced(gui_->calls));
  // The release that follows finds nothing to end.
  editing.mouse(testing::release());
  EXPECT_TRUE(balanced(gui_->calls));
}

TEST_F(MouseController, HoverMarksFollowThePointerAndTheCursorLeaving) {
  const auto owned = at_scale(1.0);
  Editing& editing = *owned;
  editing.mouse(testing::move_to(over(editing, "vcf_frequency")));
  ASSERT_TRUE(editing.hover.has_value());
  EXPECT_EQ(std::get<zl58_panel::interact::Target>(*editing.hover),
            zl58_panel::interact::Target::control(zl58_panel::controls::index("vcf_frequency").value()));
  EXPECT_TRUE(editing.mouse(w::CursorLeft{}));
  EXPECT_FALSE(editing.hover.has_value());
  EXPECT_FALSE(editing.mouse(w::CursorEntered{}));
}

TEST_F(MouseController, MenuPicksReachTheSettingsAndSubMenusOpenUnderTheSettingsButton) {
  using zl58_panel::presets::BarTarget;
  const auto owned = at_scale(1.0);
  Editing& editing = *owned;
  const zl58_panel::Point anchor = editing.settings_anchor();
  const auto& fonts = editing.renderer.fonts();

  // The SETTINGS button is the editor's, not the browser's.
  click_drawn(editing, on_bar(editing, BarTarget::GEAR));
  ASSERT_TRUE(editing.learning.open.has_value());
  EXPECT_EQ(editing.learning.open->menu.title, "SETTINGS");

  // A sub-menu of the controller's own table, where the settings menu's
  // own sub-menus open and at the menus' text size.
  clock_.advance(1s);
  pick(editing, "KNOB SCROLLING");
  ASSERT_TRUE(editing.learning.open.has_value());
  // Copied, because opening the same menu again by hand replaces the one it is compared with.
  // Equal menus show that the pick used the settings anchor and the menus' text size, and the one
  // left open serves the next pick.
  const learning::Open scrolling = *editing.learning.open;
  editing.learning.open_scroll_menu(fonts, false, anchor.x, anchor.y, editing.menu_text_size());
  EXPECT_EQ(scrolling, *editing.learning.open);
  clock_.advance(1s);
  pick(editing, "REVERSED");
  EXPECT_TRUE(editing.settings.reverse_scroll);

  // The settings menu's own items: SIZE… and one of its widths.
  clock_.advance(1s);
  click_drawn(editing, on_bar(editing, BarTarget::GEAR));
  clock_.advance(1s);
  pick(editing, "SIZE");
  ASSERT_TRUE(editing.learning.open.has_value());
  EXPECT_EQ(editing.learning.open->menu.title, "SIZE");
  clock_.advance(1s);
  pick(editing, "125%");
  // 1.25 × 1100 = 1375: the percentage does not refer to the present width of 750.
  EXPECT_EQ(editing.pending_width, 1375u);
  EXPECT_FALSE(editing.learning.open.has_value());
}

TEST_F(MouseController, TheLowerViewButtonsWorkOverAnOpenMenuOrValueEntry) {
  using zl58_panel::presets::BarTarget;
  gui_->accepts_resize = true;
  const auto owned = at_scale(1.0);
  Editing& editing = *owned;
  // A knob's menu and a value entry open, a wheel gesture under way.
  editing.mouse(testing::move_to(over(editing, "vcf_frequency")));
  editing.mouse(testing::press({}, w::MouseButton::Right));
  ASSERT_TRUE(editing.learning.open.has_value());
  editing.entry = entry::Entry{"0.5", 0, true, false};
  editing.mouse(testing::lines(1.0f));
  click_drawn(editing, on_bar(editing, BarTarget::KEYBOARD));
  EXPECT_TRUE(editing.playing.keyboard_shown());
  EXPECT_TRUE(params_->editor_panel->load());
  EXPECT_FALSE(editing.learning.open.has_value());
  EXPECT_FALSE(editing.entry.has_value());
  EXPECT_FALSE(editing.scroll.has_value());
  EXPECT_TRUE(balanced(gui_->calls));

  // The strip's button brings the strip back the same way.
  editing.entry = entry::Entry{"0.5", 0, true, false};
  clock_.advance(1s);
  click_drawn(editing, on_bar(editing, BarTarget::SETTINGS));
  EXPECT_FALSE(editing.playing.keyboard_shown());
  EXPECT_FALSE(editing.entry.has_value());
}

TEST_F(MouseController, ThePanicKeyLetsEveryLocalNoteGoAndTagsARunningRuntime) {
  const auto owned = at_scale(1.0);
  Editing& editing = *owned;
  // The corner keys answer in the standalone alone, so without this the click would fall through
  // to what lies beneath.
  editing.playing.set_standalone(true);
  const auto& notes = editing.playing.local_notes();
  editing.playing.own(60, true, 100);
  const zl58_panel::Rect cap =
      zl58_panel::corner::cap(*editing.renderer.arrangement(), zl58_panel::corner::Key::Panic);
  const std::array<double, 2> key{cap.x + cap.width / 2.0, cap.y + cap.height / 2.0};

  // Without a runtime: the local panic alone.
  const std::uint64_t panics = notes->panic_generation();
  click_drawn(editing, key);
  EXPECT_EQ(notes->panic_generation(), panics + 1);
  EXPECT_FALSE(notes->standalone_panic_pending());
  EXPECT_EQ(editing.playing.holds(60), 0);

  // With one: the local notes await the tag that the runtime's queue gets.
  auto [sender, receiver] = wrenfold_standalone::command_channel();
  const auto queue = std::make_shared<wrenfold_standalone::routing::MidiQueue>();
  const auto app = std::make_shared<wrenfold_standalone::AppHandle>(
      std::move(sender), queue, std::make_shared<wrenfold_standalone::runtime::Metrics>());
  // From here AppHandle::current() gives this handle, so the same key takes the tagged path. The
  // pointer still rests on the key from the click before, which is why no move is needed.
  wrenfold_standalone::AppHandle::install_current(app);
  editing.mouse(testing::press());
  EXPECT_TRUE(editing.corner.pressed.has_value());
  editing.mouse(testing::release());
  EXPECT_FALSE(editing.corner.pressed.has_value());
  // Taken out again before the checks, because the handle is installed outside the fixture and
  // would otherwise still be there for later tests.
  wrenfold_standalone::AppHandle::install_current(nullptr);
  EXPECT_EQ(notes->panic_generation(), panics + 2);
  EXPECT_TRUE(notes->standalone_panic_pending());
  // The queue's tag has to equal the generation that the local notes await.
  EXPECT_EQ(queue->take_panic(),
            (wrenfold_standalone::routing::PanicRequest{true, notes->panic_generation()}));
}

TEST_F(MouseController, TheWheelOverTheDrawerScrollsTheListUnderThePointer) {
  const auto owned = at_scale(1.0);
  Editing& editing = *owned;
  // The drawer out, its slide over.
  testing::TestClock slide;
  // A browser with its own clock takes the place of the first, so a second's advance and one tick
  // end the slide without waiting.
  editing.browser = presets::Browser(presets::library::Library::shared(), {}, slide.clock());
  editing.browser.show(*params_, true);
  slide.advance(1s);
  editing.browser.tick(*params_);
  // At reveal 1 drawer points and points below the face are the same, so the two places below can
  // be given by their layout heights, 400 and 560.
  ASSERT_EQ(editing.browser.reveal(), 1.0);
  const std::size_t rows = editing.browser.drawer.rows.size();
  ASSERT_GT(rows, 9u);
  const double face = editing.face_height();
  const w::Point list = testing::logical(editing, 1200.0, face + 400.0);
  const w::Point tags = testing::logical(editing, 300.0, face + 560.0);

  // Down the preset list two rows, back one; never above the top.
  editing.mouse(testing::move_to(list));
  editing.mouse(testing::lines(-2.0f));
  EXPECT_EQ(editing.browser.drawer.row_scroll, 2u);
  editing.mouse(testing::lines(1.0f));
  EXPECT_EQ(editing.browser.drawer.row_scroll, 1u);
  editing.mouse(testing::lines(5.0f));
  EXPECT_EQ(editing.browser.drawer.row_scroll, 0u);
  // A pixels delta counts in rows of the drawer's lettering (48 drawing
  // pixels a row); small ones add up, a reversal starts again.
  const auto row = static_cast<float>(48.0 * editing.render_scale() / editing.scale);
  editing.mouse(testing::pixels(-0.75f * row));
  EXPECT_EQ(editing.browser.drawer.row_scroll, 0u);
  editing.mouse(testing::pixels(-0.75f * row));
  EXPECT_EQ(editing.browser.drawer.row_scroll, 1u);
  // Two times 0.75 scrolled one row and kept 0.5. The change of direction drops that rest, so 1.2
  // rows make a whole one; with it kept, 0.7 would not.
  editing.mouse(testing::pixels(1.2f * row));
  EXPECT_EQ(editing.browser.drawer.row_scroll, 0u);
  // Far past the end stops at the last row that fills the view.
  editing.mouse(testing::lines(-1e30f));
  const std::size_t last = editing.browser.drawer.row_scroll;
  EXPECT_GT(last, 1u);
  EXPECT_LT(last, rows);
  editing.mouse(testing::lines(-1.0f));
  EXPECT_EQ(editing.browser.drawer.row_scroll, last);

  // Over the tag area the tag lines move, and the rows stay.
  editing.mouse(testing::move_to(tags));
  editing.mouse(testing::lines(-1e30f));
  // Tags stand two to a line, rounded up, and eight lines are in view: 17 tags would make 9 lines
  // and a greatest scroll of 1.
  const std::size_t lines = (editing.browser.drawer.tags.size() + 1) / 2;
  EXPECT_EQ(editing.browser.drawer.tag_scroll, lines > 8 ? lines - 8 : 0);
  EXPECT_EQ(editing.browser.drawer.row_scroll, last);
  editing.mouse(testing::lines(1e30f));
  EXPECT_EQ(editing.browser.drawer.tag_scroll, 0u);

  // With the MIDI list shown, the list moves instead.
  editing.learning.list_shown = true;
  editing.mouse(testing::move_to(list));
  editing.mouse(testing::lines(-3.0f));
  EXPECT_EQ(editing.learning.first_row, 3u);
  EXPECT_EQ(editing.browser.drawer.row_scroll, last);
}

TEST_F(MouseController, TheOctaveButtonUnderThePointerIsMarkedAndADragAfterALetGoSoundsNothing) {
  // Set before the editor is made, so that it opens with the tall lower area.
  params_->lower_tall.store(true);
  params_->editor_panel->store(true);
  const auto owned = at_scale(1.0);
  Editing& editing = *owned;
  editing.playing.set_keyboard(true, 48, 48);
  // The octave-up button and a key, found on the keyboard's own hit test.
  std::optional<std::array<double, 2>> up, key;
  // Searches the lower area from the bar's foot at 176 to its end at 624, in the coordinates the
  // hit test takes, and stops after the row in which both have been found.
  for (double y = 176.0; y < 624.0 && !(up && key); y += 4.0)
    for (double x = 0.0; x < 3002.0; x += 4.0) {
      const auto hit = zl58_panel::keyboard::hit(48, x, y);
      if (!hit) continue;
      if (!up && hit->kind == zl58_panel::keyboard::Target::Kind::OctaveUp) up = {x, y};
      if (!key && hit->kind == zl58_panel::keyboard::Target::Kind::Key) key = {x, y};
    }
  ASSERT_TRUE(up && key);
  const double face = editing.face_height();
  // A drag along the keys after the local notes were let go elsewhere
  // sounds nothing.
  editing.mouse(testing::move_to(testing::logical(editing, (*key)[0], face + (*key)[1])));
  editing.mouse(testing::press());
  const int pressed = editing.playing.pointer_note();
  ASSERT_GE(pressed, 0);
  EXPECT_EQ(editing.playing.holds(static_cast<std::uint8_t>(pressed)), 1);
  editing.playing.local_notes()->release();
  editing.mouse(testing::move_to(testing::logical(editing, (*key)[0] + 200.0, face + (*key)[1])));
  // The drag notices that its note is gone and gives up the pointer note rather than sounding the
  // next key.
  EXPECT_EQ(editing.playing.pointer_note(), -1);
  for (std::size_t note = 0; note < 128; ++note)
    EXPECT_EQ(editing.playing.holds(static_cast<std::uint8_t>(note)), 0);
  editing.mouse(testing::release());

  editing.mouse(testing::move_to(testing::logical(editing, (*up)[0], face + (*up)[1])));
  EXPECT_EQ(editing.keyboard_hover, zl58_panel::keyboard::Target::octave_up());
  EXPECT_EQ(keyboard_scene(editing)->hover, zl58_panel::keyboard::Target::octave_up());
  // Keys are hovered too, but only the octave buttons show it.
  editing.mouse(testing::move_to(testing::logical(editing, (*key)[0], face + (*key)[1])));
  ASSERT_TRUE(editing.keyboard_hover.has_value());
  EXPECT_EQ(editing.keyboard_hover->kind, zl58_panel::keyboard::Target::Kind::Key);
  EXPECT_EQ(keyboard_scene(editing)->hover, std::nullopt);
  // Up on the face: nothing on the keyboard.
  editing.mouse(testing::move_to(over(editing, "vcf_frequency")));
  EXPECT_EQ(editing.keyboard_hover, std::nullopt);
}

TEST_F(MouseController, AMouseEventFirstReturnsToTheViewTheHostLastAccepted) {
  params_->editor_panel->store(false);
  params_->editor_width->store(750);
  gui_->accepts_resize = true;
  // With this the host's answer comes later, so the editor has taken 900 while the request is
  // still open.
  gui_->answer_follows = true;
  const auto owned = at_scale(1.0);
  Editing& editing = *owned;
  editing.resize(900);
  ASSERT_EQ(editing.width, 900u);
  const auto requested = params_->resizing->requested();
  ASSERT_TRUE(requested.has_value());
  // Refused late. The editor acts on it at the next event, where reconcile_resize() runs before
  // anything else; where the pointer moves is of no account.
  params_->resizing->answer(requested->id, false);
  editing.mouse(testing::move_to({10.0, 10.0}));
  EXPECT_EQ(editing.width, 750u);
  EXPECT_EQ(params_->editor_width->load(), 750u);
}

// ---- End to end: the real editor in a window of a private X server, driven
// through XTest.

namespace x = platform::window::testing;

// The window's pixels in a square around (x, y); empty when the server
// cannot give them.
std::vector<std::uint8_t> pixels_at(xcb_connection_t* c, xcb_window_t window, std::int16_t x,
                                    std::int16_t y) {
  // Makes a square of 80 pixels. The X server refuses an image that reaches outside the window, so
  // the point needs 40 pixels of room on each side.
  constexpr std::int16_t HALF = 40;
  const auto image = platform::window::x11::reply<xcb_get_image_reply_t>(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(x - HALF),
                       static_cast<std::int16_t>(y - HALF), 2 * HALF, 2 * HALF, ~0u)
             .sequence);
  if (!image) return {};
  const std::uint8_t* data = xcb_get_image_data(image.get());
  return std::vector<std::uint8_t>(data, data + xcb_get_image_data_length(image.get()));
}

// A buffer of equal bytes is taken as not painted yet. The size is tested first, so an empty
// buffer gives false and pixels[0] is not read.
bool drawn(const std::vector<std::uint8_t>& pixels) {
  return pixels.size() >= 8 &&
         std::any_of(pixels.begin(), pixels.end(), [&](std::uint8_t b) { return b != pixels[0]; });
}

class EditorXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QUELLMARK_SHARED", dir_.path().c_str(), 1);
  }
  void TearDown() override { unsetenv("QUELLMARK_SHARED"); }

  base::TempDir dir_;
  // The test's server goes with it, and its number soon serves another program.
  testing::KeptEnv display_{"DISPLAY"};
};

TEST_F(EditorXTest, DraggingTheVcfFrequencyKnobUpIsOneGestureAndRedrawsIt) {
  auto display = x::TestDisplay::start();
  ASSERT_TRUE(display) << display.error();
  xcb_connection_t* c = display->c();
  const xcb_window_t parent = x::make_window(c, 0, 0, 1100, 1000);
  auto gui = std::make_shared<presets::testing::GestureRecorder>();
  auto params = std::make_shared<params::Zl58Params>();
  params->editor_width->store(1100);
  params->editor_panel->store(false);
  params->vcf_frequency.set_normalized(0.25f);
  const std::unique_ptr<Zl58Editor> editor = Zl58Editor::with_notes(
      params, std::make_shared<Meters>(), std::make_shared<midi::local_notes::LocalNotes>());
  ASSERT_TRUE(editor->set_scale_factor(1.0f));
  {
    // Opening takes seconds on a loaded machine.
    const window::Handle handle =
        editor->spawn_within(ParentWindow{ParentWindow::Kind::X11, parent}, gui, std::chrono::minutes(2));
    ASSERT_TRUE(handle.window.has_value());
    const xcb_window_t window = handle.window->x11_window();
    // The knob's centre in the window, and on the screen.
    const auto [dx, dy] = testing::face_point("vcf_frequency");
    const double scale = render_scale(1100);
    const auto kx = static_cast<std::int16_t>(std::lround(dx * scale));
    const auto ky = static_cast<std::int16_t>(std::lround(dy * scale));
    // XTest moves the pointer in screen coordinates, so the knob's place in the window is
    // translated to the root window first.
    const auto root = platform::window::x11::reply<xcb_translate_coordinates_reply_t>(
        c, xcb_translate_coordinates(c, window, display->root(), kx, ky).sequence);
    ASSERT_TRUE(root);

    std::vector<std::uint8_t> before;
    // Waits for the first picture, both to have something to compare with and so that no input is
    // sent before the window has drawn.
    ASSERT_TRUE(base::testing::wait_until(std::chrono::seconds(120),
                                          [&] { return drawn(before = pixels_at(c, window, kx, ky)); }));
    x::fake(c, XCB_MOTION_NOTIFY, 0, root->dst_x, root->dst_y);
    x::fake(c, XCB_BUTTON_PRESS, 1);
    // Six moves of 20 make 120 pixels, half of the 240 for the full range: 0.25 + 0.5 = 0.75.
    for (int up = 20; up <= 120; up += 20)
      x::fake(c, XCB_MOTION_NOTIFY, 0, root->dst_x, static_cast<std::int16_t>(root->dst_y - up));
    x::fake(c, XCB_BUTTON_RELEASE, 1);

    // The events are handled outside this thread, so the value is polled rather than read at once.
    EXPECT_TRUE(base::testing::wait_until(std::chrono::seconds(60), [&] {
      return std::abs(params->vcf_frequency.normalized() - 0.75f) < 1e-4f;
    }));
    EXPECT_TRUE(base::testing::wait_until(std::chrono::seconds(60), [&] {
      const std::vector<std::uint8_t> after = pixels_at(c, window, kx, ky);
      return drawn(after) && after != before;
    }));
  }
  EXPECT_NEAR(params->vcf_frequency.normalized(), 0.75f, 1e-4f);
  EXPECT_EQ(testing::gestures(gui->calls), 1u);
  EXPECT_TRUE(balanced(gui->calls));
  // Compares with an equally long list of this one parameter, so a call for another one fails.
  EXPECT_EQ(gui->moved(),
            std::vector<const plugin_framework::Param*>(gui->moved().size(), &params->vcf_frequency));
}

}  // namespace
}  // namespace zl58_plugin::editor
