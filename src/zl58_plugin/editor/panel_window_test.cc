#include "zl58_plugin/editor/panel_window.h"

#include <stdlib.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/temp_dir.h"
#include "base/wait_testing.h"
#include "platform/window/x11_testing.h"
#include "zl58_panel/corner.h"
#include "zl58_plugin/editor/editing_testing.h"
#include "zl58_plugin/editor/mouse_testing.h"
#include "zl58_plugin/editor/window_testing.h"
#include "zl58_plugin/core/engine/drive.h"
#include "zl58_plugin/core/presets/presets_testing.h"

namespace zl58_plugin::editor {
namespace {

namespace x = platform::window::testing;

class EditorSpawn : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QUELLMARK_SHARED", dir_.path().c_str(), 1);
  }
  void TearDown() override { unsetenv("QUELLMARK_SHARED"); }

  base::TempDir dir_;
  // The test's server goes with it, and its number soon serves another program.
  testing::KeptEnv display_{"DISPLAY"};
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
  // A screen that 2200 × 1998 device pixels fit: a saved width that does
  // not fit the screen opens smaller.
  auto display = x::TestDisplay::start(base::testing::XvfbOptions{true, "2400x2100x24"});
  ASSERT_TRUE(display) << display.error();
  xcb_connection_t* c = display->c();
  const xcb_window_t parent = x::make_window(c, 0, 0, 400, 300);
  params_->editor_width->store(1100);
  params_->editor_panel->store(false);  // the compact lower area: 1100 × 999
  ASSERT_TRUE(editor_->set_scale_factor(2.0f));
  {
    // Building the window's state at this size takes a few seconds on a
    // loaded machine, and under ThreadSanitizer on two busy cores close to
    // two minutes: the bound is kept well past that, inside ctest's limit.
    const window::Handle handle =
        editor_->spawn_within(ParentWindow{ParentWindow::Kind::X11, parent}, gui_, std::chrono::minutes(4));
    ASSERT_TRUE(handle.window.has_value());
    EXPECT_TRUE(editor_->is_open());
    EXPECT_FALSE(editor_->set_scale_factor(1.0f));
    const auto geometry = platform::window::x11::reply<xcb_get_geometry_reply_t>(
        c, xcb_get_geometry(c, handle.window->x11_window()).sequence);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 2200);
    EXPECT_EQ(geometry->height, 1998);
    // The window's state is built after the host got its answer; once it
    // is, the opening has recorded the window's view.
    EXPECT_TRUE(base::testing::wait_until(std::chrono::minutes(4), [&] {
      const std::optional<resizing::View> view = params_->resizing->settled();
      return view && view->width == 1100u;
    }));
  }
  EXPECT_FALSE(editor_->is_open());
  EXPECT_TRUE(x::children(c, parent).empty());
}

// What the window shows, a row through its middle: empty when the server
// cannot tell.
std::vector<std::uint8_t> middle_row(xcb_connection_t* c, xcb_window_t window) {
  const auto geometry = platform::window::x11::reply<xcb_get_geometry_reply_t>(c, xcb_get_geometry(c, window).sequence);
  if (!geometry) return {};
  const auto image = platform::window::x11::reply<xcb_get_image_reply_t>(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, static_cast<std::int16_t>(geometry->height / 2),
                       geometry->width, 1, ~0u)
             .sequence);
  if (!image) return {};
  const std::uint8_t* data = xcb_get_image_data(image.get());
  return std::vector<std::uint8_t>(data, data + xcb_get_image_data_length(image.get()));
}

bool blank(const std::vector<std::uint8_t>& row) {
  return std::all_of(row.begin(), row.end(), [](std::uint8_t b) { return b == 0; });
}

// The host closes the editor while its window's state is still being
// built, over and over: every window goes, the editor ends closed, and the
// next opening still shows the panel.
TEST_F(EditorSpawn, ClosingWhileTheWindowIsStillOpeningIsSafe) {
  auto display = x::TestDisplay::start();
  ASSERT_TRUE(display) << display.error();
  xcb_connection_t* c = display->c();
  const xcb_window_t parent = x::make_window(c, 0, 0, 800, 700);
  params_->editor_width->store(750);
  params_->editor_panel->store(false);
  ASSERT_TRUE(editor_->set_scale_factor(1.0f));
  for (int round = 0; round < 3; ++round) {
    {
      const window::Handle handle =
          editor_->spawn_within(ParentWindow{ParentWindow::Kind::X11, parent}, gui_, std::chrono::minutes(4));
      ASSERT_TRUE(handle.window.has_value());
      EXPECT_TRUE(editor_->is_open());
    }
    EXPECT_FALSE(editor_->is_open()) << round;
    EXPECT_TRUE(x::children(c, parent).empty()) << round;
  }
  const window::Handle handle =
      editor_->spawn_within(ParentWindow{ParentWindow::Kind::X11, parent}, gui_, std::chrono::minutes(4));
  ASSERT_TRUE(handle.window.has_value());
  const xcb_window_t child = handle.window->x11_window();
  std::vector<std::uint8_t> row;
  EXPECT_TRUE(base::testing::wait_until(std::chrono::minutes(4), [&] {
    row = middle_row(c, child);
    return !row.empty() && !blank(row);
  }));
}

// The standalone's editor in a real window, with TYPING switched on by a
// click on its corner key: the click gives the editor the keyboard focus,
// so keys typed with the pointer elsewhere play, under a window manager
// and without one; switched off again, the focus goes back.
class EditorTyping : public EditorSpawn, public ::testing::WithParamInterface<bool> {};

TEST_P(EditorTyping, AClickTakesTheFocusSoTypingPlaysAndLettingGoGivesItBack) {
  auto display = x::TestDisplay::start();
  ASSERT_TRUE(display) << display.error();
  std::unique_ptr<x::WindowManager> manager;
  if (GetParam()) {
    auto started = x::WindowManager::start(*display);
    ASSERT_TRUE(started) << started.error();
    manager = std::move(*started);
  }
  xcb_connection_t* c = display->c();
  x::fake(c, XCB_MOTION_NOTIFY, 0, 1800, 1000);
  const xcb_window_t parent = x::make_window(c, 0, 0, 800, 700);
  gui_->api = plugin_framework::PluginApi::standalone;
  params_->editor_width->store(750);
  params_->editor_panel->store(false);
  const auto notes = std::make_shared<midi::local_notes::LocalNotes>();
  editor_ = Zl58Editor::with_notes(params_, meters_, notes);
  const window::Handle handle =
      editor_->spawn_within(ParentWindow{ParentWindow::Kind::X11, parent}, gui_, std::chrono::minutes(4));
  ASSERT_TRUE(handle.window.has_value());
  const xcb_window_t child = handle.window->x11_window();

  // Where TYPING is, from an editing state of the same size.
  Editing probe(Opening{gui_, params_, meters_, presets::library::Library::shared(), 750, 750, 1.0, nullptr});
  const zl58_panel::Rect cap = zl58_panel::corner::cap(*probe.renderer.arrangement(), zl58_panel::corner::Key::Typing);
  const platform::window::Point key = testing::logical(probe, cap.x + cap.width / 2, cap.y + cap.height / 2);
  const auto wait_focus = [&](const std::function<bool(xcb_window_t)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done(x::input_focus(c)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done(x::input_focus(c));
  };
  if (GetParam()) {
    // The host's window active first, as a user's desktop has it (a click
    // into an inactive window only activates it under some managers).
    xcb_client_message_event_t activate{};
    activate.response_type = XCB_CLIENT_MESSAGE;
    activate.format = 32;
    activate.window = parent;
    activate.type = platform::window::x11::atom(c, "_NET_ACTIVE_WINDOW");
    activate.data.data32[0] = 2;  // from a pager: always honoured
    xcb_send_event(c, 0, display->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&activate));
    x::sync(c);
    ASSERT_TRUE(wait_focus([&](xcb_window_t w) { return w == parent; })) << x::input_focus(c);
  }
  const auto click_typing = [&] {
    const auto on_root = platform::window::x11::reply<xcb_translate_coordinates_reply_t>(
        c, xcb_translate_coordinates(c, child, display->root(), static_cast<std::int16_t>(key.x),
                                     static_cast<std::int16_t>(key.y))
               .sequence);
    ASSERT_TRUE(on_root);
    x::fake(c, XCB_MOTION_NOTIFY, 0, on_root->dst_x, on_root->dst_y);
    x::click(c, 1);
    // Then away, so that no key can reach the editor by following the pointer.
    x::fake(c, XCB_MOTION_NOTIFY, 0, 1800, 1000);
  };
  click_typing();
  ASSERT_TRUE(wait_focus([&](xcb_window_t w) { return w == child; }))
      << "focus on " << x::input_focus(c) << ", the editor is " << child;
  x::tap(c, x::keycode_of(c, XKB_KEY_a));
  std::optional<midi::local_notes::Packet> played;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!played && std::chrono::steady_clock::now() < deadline) {
    if (const auto word = notes->pop()) {
      if (const auto packet = midi::local_notes::LocalNotes::unpack(*word); packet && packet->on) played = packet;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_TRUE(played) << "the typed key played no note";

  click_typing();  // TYPING off: the editor lets go of the keys
  EXPECT_TRUE(wait_focus([&](xcb_window_t w) { return w != child; }));
}

INSTANTIATE_TEST_SUITE_P(EditorSpawn, EditorTyping, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "UnderAWindowManager" : "WithoutOne";
                         });

TEST(PanelWindowSize, PhysicalSidesRoundAndSaturate) {
  EXPECT_EQ(physical(1100, 2.0), 2200u);
  EXPECT_EQ(physical(999, 1.25), 1249u);  // 1248.75
  EXPECT_EQ(physical(1, 0.5), 1u);        // halves away from zero
  EXPECT_EQ(physical(1e12, 1.0), 4294967295u);
  EXPECT_EQ(physical(-5, 1.0), 0u);
}


// ---- The frame loop and the window events, over a window without a
// display, a recording presenter and GUI context, and the test's clock.

namespace t = window::testing;
using std::chrono::milliseconds;
using platform::window::EventStatus;
using platform::window::WindowInfo;

class PanelFixture : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QUELLMARK_SHARED", dir_.path().c_str(), 1); }
  void TearDown() override {
    panel_.reset();
    unsetenv("QUELLMARK_SHARED");
  }

  // The editor window at `width` logical pixels and the host's `scale`, its
  // presenter the test's; opened as the shell opens it, before the first
  // resize report.
  void open(std::uint32_t width = 750, std::optional<float> scale = std::nullopt) {
    // The lower area as the editor object's size told the host: tall
    // exactly when the lower panel is chosen.
    params_->lower_tall.store(params_->editor_panel->load());
    window_ = std::make_unique<t::FakeWindow>(scale.value_or(1.0f));
    panel_ = std::make_unique<PanelWindow>(
        *window_, Start{presets::library::Library::shared(), gui_, params_, meters_, host_keys_, notes_, width, scale});
    panel_->editing.clock = clock_.clock();
    panel_->surface =
        window::Surface(std::make_unique<t::FakePresenter>(calls_), panel_->physical_width, panel_->physical_height);
    calls_.resizes.clear();
  }
  WindowInfo info(double logical_width, double logical_height, std::uint32_t physical_width,
                  std::uint32_t physical_height, double scale) const {
    return WindowInfo{logical_width, logical_height, physical_width, physical_height, scale, 1.0 / scale};
  }
  EventStatus event(const platform::window::Event& e) { return panel_->on_event(*window_, e); }

  base::TempDir dir_;
  std::shared_ptr<presets::testing::GestureRecorder> gui_ = std::make_shared<presets::testing::GestureRecorder>();
  std::shared_ptr<params::Zl58Params> params_ = std::make_shared<params::Zl58Params>();
  std::shared_ptr<Meters> meters_ = std::make_shared<Meters>();
  std::shared_ptr<host_keys::HostKeys> host_keys_ = std::make_shared<host_keys::HostKeys>();
  std::shared_ptr<midi::local_notes::LocalNotes> notes_ = std::make_shared<midi::local_notes::LocalNotes>();
  testing::TestClock clock_;
  t::Calls calls_;
  std::unique_ptr<t::FakeWindow> window_;
  std::unique_ptr<PanelWindow> panel_;
};

class FrameLoop : public PanelFixture {};

TEST_F(FrameLoop, WholeFirstAndFor250MsThenPartialAndWholeAgainWhenIdle) {
  open();
  const Instant t0 = clock_.now();
  panel_->on_frame(*window_);
  EXPECT_EQ(calls_.whole, 1);
  EXPECT_EQ(panel_->last_present, t0);
  EXPECT_EQ(panel_->full_repaint_due, t0 + milliseconds(250));

  clock_.advance(milliseconds(100));
  panel_->present_frame(clock_.now(), true);  // drawn, inside the 250 ms: whole
  EXPECT_EQ(calls_.whole, 2);
  clock_.advance(milliseconds(150));
  panel_->present_frame(clock_.now(), true);  // the window has closed: the damage only
  EXPECT_EQ(calls_.whole, 2);
  EXPECT_EQ(calls_.partial.size(), 1u);
  EXPECT_EQ(panel_->full_repaint_due, t0 + milliseconds(250)) << "opened by the first presentation only";

  // Nothing drawn: nothing presented until 250 ms passed since the last.
  const Instant last = clock_.now();
  clock_.advance(milliseconds(249));
  panel_->present_frame(clock_.now(), false);
  EXPECT_EQ(calls_.whole, 2);
  EXPECT_EQ(calls_.partial.size(), 1u);
  EXPECT_EQ(panel_->last_present, last);
  clock_.advance(milliseconds(1));
  panel_->present_frame(clock_.now(), false);
  EXPECT_EQ(calls_.whole, 3);

  // A clock that runs backwards counts as no time passed (past the window
  // of whole presentations, before the last one).
  clock_.set(t0 + milliseconds(300));
  panel_->present_frame(clock_.now(), false);
  EXPECT_EQ(calls_.whole, 3);
  panel_->present_frame(clock_.now(), true);
  EXPECT_EQ(calls_.whole, 3);
  EXPECT_EQ(calls_.partial.size(), 2u);
}

TEST_F(FrameLoop, ANewSizeOrScaleMakesTheNextPresentationsWhole) {
  open();
  panel_->on_frame(*window_);
  for (const WindowInfo& next : {info(750, 300, 1500, 600, 2.0), info(800, 320, 1600, 640, 2.0)}) {
    clock_.advance(milliseconds(1000));
    panel_->resized(next);
    EXPECT_FALSE(panel_->last_present);
    const int whole = calls_.whole;
    const Instant t = clock_.now();
    panel_->present_frame(t, true);
    EXPECT_EQ(calls_.whole, whole + 1);
    EXPECT_EQ(panel_->full_repaint_due, t + milliseconds(250));
    clock_.advance(milliseconds(249));
    panel_->present_frame(clock_.now(), true);
    EXPECT_EQ(calls_.whole, whole + 2);
  }
}

TEST_F(FrameLoop, ADriveChangeAsksOneMeasurementOnceTheGestureEnds) {
  open();
  int wakes = 0;
  params_->drive_curve.shared()->set_helper([&wakes] { ++wakes; });
  params_->auto_gain.set_value(true);
  Editing& e = panel_->editing;
  const auto set = [&](const plugin_framework::Param& param, float value) {
    e.setter().set_parameter_normalized(param, value);
  };

  e.scroll = Scroll{clock_.now(), 0};  // a knob's wheel gesture is open
  set(params_->drive, 0.5f);
  panel_->on_frame(*window_);
  EXPECT_EQ(wakes, 0);
  e.scroll.reset();
  panel_->on_frame(*window_);
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(params_->drive_curve.shared()->wanted(), engine::drive::sound(params_->controls()));
  panel_->on_frame(*window_);
  EXPECT_EQ(wakes, 1) << "asked once";

  // A new sound each time, so that any ask would wake the helper.
  params_->vcf_frequency.set_value(0.1f);
  set(params_->auto_gain, 0.0f);
  e.measure_when_done();
  EXPECT_EQ(wakes, 1) << "AUTO GAIN off";
  set(params_->auto_gain, 1.0f);
  set(params_->drive, 0.0f);
  e.measure_when_done();
  EXPECT_EQ(wakes, 1) << "DRIVE at 0";
  set(params_->drive, 0.25f);
  e.measure_when_done();
  EXPECT_EQ(wakes, 2);
}

TEST_F(FrameLoop, TheGripsWidthIsAskedOfTheHostAndARefusalKeepsTheSavedWidth) {
  open(750);
  params_->editor_width->store(900);
  Editing& e = panel_->editing;
  gui_->accepts_resize = true;

  // The current width: nothing is asked.
  e.pending_width = 750;
  e.apply_grip();
  EXPECT_FALSE(e.pending_width);
  EXPECT_FALSE(params_->resizing->requested());
  EXPECT_EQ(params_->editor_width->load(), 900u);
  EXPECT_FALSE(e.follow);

  gui_->accepts_resize = false;
  e.pending_width = 1000;
  e.apply_grip();
  EXPECT_EQ(params_->editor_width->load(), 900u);
  EXPECT_EQ(e.width, 750u);
  EXPECT_FALSE(e.follow);
  EXPECT_EQ(params_->resizing->settled()->width, 750u);

  gui_->accepts_resize = true;
  e.pending_width = 1000;
  panel_->on_frame(*window_);
  EXPECT_EQ(params_->editor_width->load(), 1000u);
  EXPECT_EQ(e.width, 1000u);
  const std::uint32_t height = e.height_at(1000);
  ASSERT_EQ(window_->resizes.size(), 1u);
  EXPECT_EQ(window_->resizes[0], (std::pair<double, double>{1000.0, static_cast<double>(height)}));
  EXPECT_EQ(panel_->width, 1000u);
  EXPECT_EQ(panel_->height, height);
  EXPECT_EQ(panel_->physical_width, 1000u);
  EXPECT_EQ(params_->resizing->settled()->width, 1000u);
}

class WindowEvents : public PanelFixture {};

TEST_F(WindowEvents, TheSameSizeAndScaleAfterTheFirstPresentationOnlyUpdateTheLogicalSize) {
  open(750);
  const std::uint32_t pw = panel_->physical_width;
  const std::uint32_t ph = panel_->physical_height;
  // Before the first presentation a report is applied in full.
  EXPECT_EQ(event(platform::window::WindowEvent{platform::window::Resized{info(750, ph, pw, ph, 1.0)}}),
            EventStatus::Captured);
  EXPECT_EQ(calls_.resizes.size(), 1u);
  panel_->on_frame(*window_);
  panel_->editing.strip_picture = platform::raster::Pixmap::make(4, 4).value();
  event(platform::window::WindowEvent{platform::window::Resized{info(760.5, 700.4, pw, ph, 1.0)}});
  EXPECT_EQ(panel_->width, 761u);
  EXPECT_EQ(panel_->height, 700u);
  EXPECT_EQ(calls_.resizes.size(), 1u);
  EXPECT_TRUE(panel_->last_present);
  EXPECT_EQ(panel_->editing.width, 750u);
  EXPECT_TRUE(panel_->editing.strip_picture) << "nothing is redrawn";
}

TEST_F(WindowEvents, AScaleChangeAloneRescalesEveryRendererAndTheSurface) {
  open(750);
  panel_->on_frame(*window_);
  Editing& e = panel_->editing;
  const std::uint32_t pw = panel_->physical_width;
  const std::uint32_t ph = panel_->physical_height;
  e.strip_picture = platform::raster::Pixmap::make(4, 4).value();
  e.drawer_offset = 7;
  panel_->resized(info(375, ph / 2.0, pw, ph, 2.0));
  EXPECT_EQ(e.scale, 2.0);
  EXPECT_EQ(e.width, 375u);
  EXPECT_EQ(e.renderer.ui_scale(), 2.0);
  const double s = render_scale(pw);
  EXPECT_EQ(e.render_scale(), s);
  EXPECT_EQ(e.renderer.scale(), s);
  EXPECT_EQ(e.strip.scale(), s);
  EXPECT_EQ(e.drawer.scale(), s);
  EXPECT_EQ(e.keyboard.scale(), s);
  EXPECT_FALSE(e.strip_picture);
  EXPECT_FALSE(e.drawer_offset);
  EXPECT_FALSE(e.keyboard_scene);
  ASSERT_EQ(calls_.resizes.size(), 1u);
  EXPECT_EQ(calls_.resizes[0], (std::pair<std::uint32_t, std::uint32_t>{pw, ph}));
  EXPECT_FALSE(panel_->last_present);
}

TEST_F(WindowEvents, AnEmptyPhysicalSideIsUsedAsOne) {
  open(750);
  panel_->resized(info(750, 500, 0, 0, 1.0));
  EXPECT_EQ(panel_->physical_width, 1u);
  EXPECT_EQ(panel_->physical_height, 1u);
  EXPECT_EQ(panel_->editing.render_scale(), render_scale(1));
  EXPECT_GT(panel_->editing.render_scale(), 0.0);
  ASSERT_EQ(calls_.resizes.size(), 1u);
  EXPECT_EQ(calls_.resizes[0], (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
}

TEST_F(WindowEvents, FocusLossAndClosingLetGoOfEveryLocalNoteAndTheFocus) {
  for (const platform::window::WindowEvent& leaving :
       {platform::window::WindowEvent{platform::window::Unfocused{}},
        platform::window::WindowEvent{platform::window::WillClose{}}}) {
    open();
    Editing& e = panel_->editing;
    EXPECT_EQ(event(platform::window::WindowEvent{platform::window::Focused{}}), EventStatus::Ignored);
    EXPECT_TRUE(e.playing.focused());
    e.playing.own(60, true, 100);
    e.playing.agent(64, true, 100);
    e.entry = entry::Entry{"0.5", 3, false, true};
    const std::uint64_t generation = notes_->generation();
    EXPECT_EQ(event(leaving), EventStatus::Ignored);
    EXPECT_EQ(notes_->generation(), generation + 1);
    EXPECT_EQ(e.playing.holds(60), 0u);
    EXPECT_TRUE(e.playing.agent_notes().empty());
    EXPECT_FALSE(e.playing.focused());
    EXPECT_FALSE(e.entry) << "dropped, not applied";
    EXPECT_TRUE(gui_->calls.empty());
  }
}

TEST_F(WindowEvents, AKeyFromTheHostAndTheWindowIsHandledOnce) {
  open();
  platform::window::KeyEvent own;
  own.key = platform::window::Key::character("a");
  const host_keys::HostKey forwarded = host_keys::HostKey::of(u'a', 0, 0, true);
  host_keys_->wants_keys.store(true);

  // The host first: the frame takes it, and the window's copy is answered
  // as taken without reaching the panel.
  ASSERT_TRUE(host_keys_->offer(forwarded));
  panel_->on_frame(*window_);
  EXPECT_TRUE(host_keys_->take().empty());
  EXPECT_EQ(event(own), EventStatus::Captured);
  EXPECT_TRUE(panel_->key_twins.own_new(own, clock_.now())) << "the pair is spent";

  // The window first: the host's copy that follows is dropped.
  clock_.advance(milliseconds(1000));
  (void)event(own);
  EXPECT_FALSE(panel_->key_twins.host_new(*host_keys::host_key_event(forwarded), clock_.now()));
}

TEST_F(WindowEvents, TheCursorIsSentOncePerChangeAndTheKeysFollowTheEditor) {
  open();
  Editing& e = panel_->editing;
  const platform::window::MouseEvent move = platform::window::MouseMoved{{10.0, 10.0}, {}};
  event(move);
  EXPECT_TRUE(window_->cursors.empty()) << "the arrow is already shown";
  e.hover = Grip{};
  event(move);
  event(move);
  e.hover.reset();
  e.grip = std::pair<double, std::uint32_t>{10.0, 750};  // a grip drag keeps it
  event(move);
  e.grip.reset();
  event(move);
  using platform::window::Cursor;
  EXPECT_EQ(window_->cursors, (std::vector<Cursor>{Cursor::ResizeNwse, Cursor::Arrow}));

  // A typed value entry holds the keys; the host is told after the event.
  e.entry = entry::Entry{};
  event(move);
  EXPECT_TRUE(host_keys_->wants_keys.load());
  e.entry.reset();
  event(move);
  EXPECT_FALSE(host_keys_->wants_keys.load());
}

TEST_F(WindowEvents, AnExposureShowsTheLastFrameOnlyOnceOneWasPresented) {
  open();
  EXPECT_EQ(event(platform::window::WindowEvent{platform::window::Exposed{}}), EventStatus::Captured);
  EXPECT_EQ(calls_.whole, 0);
  panel_->on_frame(*window_);
  const auto last = panel_->last_present;
  clock_.advance(milliseconds(10));
  EXPECT_EQ(event(platform::window::WindowEvent{platform::window::Exposed{}}), EventStatus::Captured);
  EXPECT_EQ(calls_.whole, 2);
  EXPECT_EQ(panel_->last_present, last);
}

TEST_F(WindowEvents, AHeightChangeInAnEventIsPresentedWholeAtOnce) {
  params_->editor_panel->store(false);
  open(750);
  panel_->on_frame(*window_);
  Editing& e = panel_->editing;
  // What a click on the lower-view buttons leaves: the lower area tall and
  // the window to follow.
  params_->lower_tall.store(true);
  params_->editor_panel->store(true);
  e.follow = true;
  clock_.advance(milliseconds(1000));
  const int whole = calls_.whole;
  event(platform::window::MouseEvent{platform::window::ButtonReleased{}});
  const std::uint32_t tall = e.height_at(750);
  ASSERT_EQ(window_->resizes.size(), 1u);
  EXPECT_EQ(window_->resizes[0], (std::pair<double, double>{750.0, static_cast<double>(tall)}));
  EXPECT_EQ(panel_->height, tall);
  EXPECT_EQ(panel_->physical_height, tall);
  EXPECT_EQ(calls_.whole, whole + 1);
  EXPECT_EQ(panel_->last_present, clock_.now());
  EXPECT_EQ(panel_->full_repaint_due, clock_.now() + milliseconds(250));

  // A new width is no height change alone: the frame loop presents it.
  e.width = 800;
  e.follow = true;
  event(platform::window::MouseEvent{platform::window::ButtonReleased{}});
  EXPECT_EQ(window_->resizes.size(), 2u);
  EXPECT_EQ(calls_.whole, whole + 1);
  EXPECT_FALSE(panel_->last_present);
}

}  // namespace
}  // namespace zl58_plugin::editor
