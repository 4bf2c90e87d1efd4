// The standalone's AUDIO & MIDI dialog inside the editor: its opening at the
// next frame, the frames that redraw it and the damage they report, the
// input it takes while open, and the quit key.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/temp_dir.h"
#include "zl58_panel/core/controls.h"
#include "zl58_plugin/editor/editing.h"
#include "zl58_plugin/editor/keys_testing.h"
#include "zl58_plugin/editor/mouse_testing.h"
#include "zl58_plugin/editor/standalone/settings_testing.h"

namespace zl58_plugin::editor {
namespace {

using namespace testing;
using platform::window::Key;
using platform::window::Modifier;
using platform::window::NamedKey;
using std::chrono::milliseconds;
using zl58_panel::render::Damage;
namespace settings_testing = standalone_settings::testing;

class StandaloneDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QUELLMARK_SHARED", dir_.path().c_str(), 1);
  }
  void TearDown() override { unsetenv("QUELLMARK_SHARED"); }
  plugin_framework::StandaloneRequests& requests() { return *gui_->requests; }

  std::unique_ptr<Editing> open(bool standalone = true) {
    gui_->api = standalone ? plugin_framework::PluginApi::standalone : plugin_framework::PluginApi::clap;
    auto editing = std::make_unique<Editing>(
        Opening{gui_, params_, meters_, presets::library::Library::shared(), 750, 750, 1.0, nullptr});
    editing->clock = [this] { return now_; };
    return editing;
  }
  // One frame, a little later.
  bool frame(Editing& editing) {
    now_ += milliseconds(16);
    return editing.draw_at(now_);
  }
  // The editor opened and its dialog asked for through the settings menu's
  // entry and opened by the next frame.
  std::unique_ptr<Editing> opened() {
    auto editing = open();
    frame(*editing);
    EXPECT_TRUE(editing->pick_setting(learning::Item::of(learning::Item::Kind::AudioMidi), std::nullopt));
    frame(*editing);
    EXPECT_TRUE(editing->dialog);
    return editing;
  }
  static Damage whole_face(const Editing& editing) {
    return {0, 0, static_cast<std::int32_t>(editing.renderer.width()),
            static_cast<std::int32_t>(editing.renderer.height())};
  }
  // A dialog point as the window's logical pointer position.
  static platform::window::Point at(const Editing& editing, double x, double y) {
    const double z = editing.dialog->zoom();
    return logical(editing, 1501 * (1 - z) + z * x, 155 * (1 - z) + z * y);
  }
  static void press_at(Editing& editing, double x, double y) {
    EXPECT_TRUE(editing.mouse(move_to(at(editing, x, y))));
    EXPECT_TRUE(editing.mouse(press()));
    EXPECT_TRUE(editing.mouse(release()));
  }

  settings_testing::Runtime runtime_;
  base::TempDir dir_;
  std::shared_ptr<Recorder> gui_ = std::make_shared<Recorder>();
  std::shared_ptr<params::Zl58Params> params_ = std::make_shared<params::Zl58Params>();
  std::shared_ptr<Meters> meters_ = std::make_shared<Meters>();
  Instant now_ = Instant{} + std::chrono::hours(1);
};

TEST_F(StandaloneDialog, OpensAtTheNextFrameOverTheFaceAndRedrawsOnlyOnChange) {
  auto e = open();
  frame(*e);
  e->bar_pressed(zl58_panel::presets::BarTarget::GEAR);
  ASSERT_TRUE(e->learning.open);
  EXPECT_TRUE(e->pick_setting(learning::Item::of(learning::Item::Kind::AudioMidi), std::nullopt));
  EXPECT_FALSE(e->dialog) << "opened by the next frame";
  e->keys_changed = false;

  EXPECT_TRUE(frame(*e));
  ASSERT_TRUE(e->dialog);
  EXPECT_FALSE(e->learning.open) << "the pop-up menu closed";
  EXPECT_TRUE(e->keys_changed) << "the keyboard asked for";
  EXPECT_TRUE(e->holds_keys());
  ASSERT_TRUE(e->dialog_frame);
  ASSERT_FALSE(e->damage.empty());
  EXPECT_EQ(e->damage[0], whole_face(*e));
  const auto& face = e->renderer.frame();
  ASSERT_EQ(e->dialog_frame->width(), face.width());
  ASSERT_EQ(e->dialog_frame->height(), face.height());
  // The veil darkens the face's corner; the face itself is left as drawn.
  const std::uint32_t corner = face.row(2)[2], veiled = e->dialog_frame->row(2)[2];
  EXPECT_NE(corner, veiled);
  EXPECT_LT(veiled & 0xFF, (corner & 0xFF) + 1);

  // Nothing changed, and the runtime is polled only every 200 ms: the
  // dialog frame stays and no face rectangle is damaged.
  frame(*e);  // the face without the pop-up menu, under the dialog
  const auto* kept = e->dialog_frame->row(0);
  EXPECT_FALSE(frame(*e));
  EXPECT_TRUE(e->damage.empty());
  EXPECT_EQ(e->dialog_frame->row(0), kept);
  runtime_.handle->lock_published()->warning = "Session file is too large; original preserved.";
  EXPECT_FALSE(frame(*e)) << "not polled yet";
  now_ += milliseconds(200);
  EXPECT_TRUE(frame(*e)) << "the poll saw the warning";
  EXPECT_EQ(e->damage[0], whole_face(*e));

  // The face redrawn under the dialog, a touch, another face height: drawn again.
  EXPECT_FALSE(e->standalone_frame(now_, false));
  EXPECT_TRUE(e->standalone_frame(now_, true));
  e->dialog_touched = true;
  EXPECT_TRUE(e->standalone_frame(now_, false));
  e->dialog->panel_height = 2000;
  EXPECT_TRUE(e->standalone_frame(now_, false));
  EXPECT_EQ(e->dialog->panel_height, e->face_height());

  // The runtime's warning, new since the dialog opened, reopens it after closing.
  EXPECT_TRUE(e->keyed(named(NamedKey::Escape)));
  EXPECT_FALSE(e->dialog);
  frame(*e);
  EXPECT_TRUE(e->dialog);

  // Closing drops the dialog frame at the next frame, damaging the whole face once.
  now_ += milliseconds(200);
  EXPECT_TRUE(e->keyed(named(NamedKey::Escape)));
  EXPECT_FALSE(e->dialog);
  EXPECT_TRUE(frame(*e));
  EXPECT_FALSE(e->dialog_frame);
  EXPECT_EQ(e->damage[0], whole_face(*e));
  EXPECT_FALSE(frame(*e));
  EXPECT_FALSE(e->holds_keys());
}

TEST_F(StandaloneDialog, ARequestMadeWhileOpenReopensItAfterClosing) {
  auto e = opened();
  standalone_settings::request_open(&requests());
  frame(*e);
  EXPECT_TRUE(requests().settings_pending()) << "left in the flag while open";
  e->keyed(named(NamedKey::Escape));
  frame(*e);
  EXPECT_TRUE(e->dialog);
  EXPECT_TRUE(e->dialog_frame);
}

TEST_F(StandaloneDialog, TakesLeftPressesAndSwallowsOtherPointerInput) {
  auto e = opened();
  gui_->calls.clear();
  const std::array<double, 2> knob = face_point("vcf_frequency");
  const float before = params_->vcf_frequency.normalized();
  EXPECT_TRUE(e->mouse(move_to(logical(*e, knob[0], knob[1]))));
  EXPECT_FALSE(e->hover) << "no hover marks";
  EXPECT_TRUE(e->mouse(press({}, w::MouseButton::Right)));
  EXPECT_FALSE(e->learning.open) << "no context menu";
  EXPECT_TRUE(e->mouse(lines(3.0f)));
  EXPECT_TRUE(e->mouse(press()));
  EXPECT_TRUE(e->mouse(move_to(logical(*e, knob[0], knob[1] - 200))));
  EXPECT_TRUE(e->mouse(release()));
  EXPECT_EQ(params_->vcf_frequency.normalized(), before);
  EXPECT_TRUE(gui_->calls.empty()) << "no gesture reached the host";
  EXPECT_FALSE(e->mouse(press({}, w::MouseButton::Middle)));

  // The press over the knob went to the dialog, which may have opened a
  // list there.
  ASSERT_TRUE(e->dialog);
  e->dialog->menu.reset();

  // A press on a row's value opens its list; any press outside the list
  // only closes it; CANCEL then closes the dialog.
  e->dialog_touched = false;
  press_at(*e, 900, 390 + 90 + 10);
  EXPECT_TRUE(e->dialog_touched);
  ASSERT_TRUE(e->dialog);
  ASSERT_TRUE(e->dialog->menu);
  EXPECT_EQ(e->dialog->menu->row, 1u);
  press_at(*e, 2000, 1520);
  ASSERT_TRUE(e->dialog);
  EXPECT_FALSE(e->dialog->menu);
  press_at(*e, 2000, 1520);
  EXPECT_FALSE(e->dialog);
  // Presses reach the face again.
  EXPECT_TRUE(e->mouse(move_to(logical(*e, knob[0], knob[1]))));
  EXPECT_TRUE(e->hover);
}

TEST_F(StandaloneDialog, EveryKeyGoesToTheDialogWhileOpen) {
  auto e = opened();
  e->playing.set_typing(true);
  EXPECT_TRUE(e->keyed(typed("a")));
  EXPECT_EQ(e->playing.holds(e->playing.typing_base()), 0) << "no note played";
  EXPECT_TRUE(e->keyed(released(Key::character("a"))));
  EXPECT_TRUE(e->keyed(typed("s", Modifier::Control)));
  EXPECT_TRUE(e->keyed(named(NamedKey::ArrowRight)));
  EXPECT_EQ(e->browser.is_open(), false);
  e->dialog->focus = 7;
  e->dialog_touched = false;
  EXPECT_TRUE(e->keyed(named(NamedKey::ArrowDown)));
  EXPECT_EQ(e->dialog->focus, standalone_settings::REFRESH);
  EXPECT_TRUE(e->dialog_touched);
  EXPECT_TRUE(e->keyed(named(NamedKey::Escape)));
  EXPECT_FALSE(e->dialog);
  EXPECT_FALSE(e->keyed(named(NamedKey::ArrowUp))) << "the plug-in's handling again";
}

TEST_F(StandaloneDialog, CtrlQQuitsBeforeAnythingElse) {
  const auto q = [](std::string text, platform::window::Modifiers modifiers) { return typed(std::move(text), modifiers); };
  struct Case {
    const char* what;
    platform::window::KeyEvent key;
    bool quits;
  };
  const Case cases[] = {
      {"Ctrl+Q", q("q", Modifier::Control), true},
      {"Ctrl+Shift+Q", q("Q", Modifier::Control | Modifier::Shift), true},
      {"Ctrl+Alt+Q", q("q", Modifier::Control | Modifier::Alt), false},
      {"Q", q("q", {}), false},
      {"a Ctrl+Q release", key_event(Key::character("q"), Modifier::Control, platform::window::KeyState::Up), false},
  };
  auto e = opened();
  for (const Case& c : cases) {
    (void)requests().take_quit();
    EXPECT_TRUE(e->keyed(c.key)) << c.what;
    EXPECT_EQ(requests().quit_pending(), c.quits) << c.what;
    EXPECT_TRUE(e->dialog) << c.what;
  }
  // Without the dialog, even while a value is typed.
  e->keyed(named(NamedKey::Escape));
  ASSERT_TRUE(e->start_knob_entry(zl58_panel::controls::index("vcf_frequency").value()));
  (void)requests().take_quit();
  EXPECT_TRUE(e->keyed(q("q", Modifier::Control)));
  EXPECT_TRUE(requests().quit_pending());
  EXPECT_TRUE(e->entry) << "nothing else happened";

  // The plug-in never quits.
  auto plugin = open(false);
  (void)requests().take_quit();
  plugin->keyed(q("q", Modifier::Control));
  EXPECT_FALSE(requests().quit_pending());
}

TEST_F(StandaloneDialog, WithoutARuntimeNothingIsOfferedOrOpened) {
  auto e = open();
  wrenfold_standalone::AppHandle::install_current(nullptr);
  EXPECT_TRUE(e->pick_setting(learning::Item::of(learning::Item::Kind::AudioMidi), std::nullopt));
  EXPECT_FALSE(requests().settings_pending());
  EXPECT_FALSE(frame(*e) && e->dialog);
  EXPECT_FALSE(e->dialog);
  EXPECT_FALSE(e->dialog_frame);
}

}  // namespace
}  // namespace zl58_plugin::editor
