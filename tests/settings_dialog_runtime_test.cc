// The editor's AUDIO & MIDI dialog over the real standalone runtime: alsa-lib
// with the `file` PCMs of a temporary HOME, the runtime's control thread
// applying what the dialog sends, and the editor's frames polling it on the
// steady clock.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "base/temp_dir.h"
#include "base/wait_testing.h"
#include "platform/audio/alsa/alsa_testing.h"
#include "platform/audio/alsa/pcm.h"
#include "platform/midi/alsa/sequencer.h"
#include "wrenfold_standalone/runtime/host_runtime.h"
#include "wrenfold_standalone/runtime/streams_testing.h"
#include "zl58_plugin/editor/editing.h"
#include "zl58_plugin/editor/keys_testing.h"
#include "zl58_plugin/core/presets/presets_testing.h"
#include "zl58_plugin/editor/standalone/settings.h"

namespace {

namespace ws = wrenfold_standalone;
namespace editor = zl58_plugin::editor;
namespace settings = zl58_plugin::standalone_settings;
using platform::window::NamedKey;
using zl58_plugin::editor::testing::named;

// Runs the editor's frames until `done` holds; false after twenty seconds.
bool frames_until(editor::Editing& editing, const std::function<bool()>& done) {
  return base::testing::wait_until(
      std::chrono::seconds(20),
      [&] {
        // Looked at before drawing, so a condition that already holds costs no frame.
        if (done()) return true;
        (void)editing.draw_at(std::chrono::steady_clock::now());
        return false;
      },
      std::chrono::milliseconds(5));
}

// Puts an editor on top of a live runtime that drives a recording processor. The two meet through
// the current AppHandle, so SetUp installs it before it builds the editor, and TearDown undoes the
// steps in reverse.
class SettingsDialogRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the runtime, the parameters and the preset library are made, so a lookup of the
    // shared folder finds the temporary one.
    setenv("QUELLMARK_SHARED", shared_.path().c_str(), 1);
    // The processor moves into the runtime, but log_ is shared, so the tests can go on counting
    // its calls.
    auto processor = std::make_unique<ws::runtime::testing::RecordingProcessor>(log_);
    // The null PCM under the file has no clock of its own: a millisecond a
    // call keeps the stream near real time, and out.raw small.
    processor->fill = [](const ws::ProcessBlock&, std::size_t) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    auto spawned = ws::runtime::spawn(std::move(processor), nullptr,
                                      ws::runtime::AppOptions{"com.example.synth", state_.path(), true},
                                      platform::audio::alsa::host(), platform::midi::alsa::library());
    ASSERT_TRUE(spawned.has_value()) << spawned.error();
    runtime_.emplace(std::move(*spawned));
    ASSERT_TRUE(runtime_->wait_ready().has_value());
    ASSERT_TRUE(log_->wait_calls(8)) << "the default output plays";
    ws::AppHandle::install_current(runtime_->handle());
    gui_->api = plugin_framework::PluginApi::standalone;
    editing_ = std::make_unique<editor::Editing>(editor::Opening{
        gui_, std::make_shared<zl58_plugin::params::Zl58Params>(), std::make_shared<editor::Meters>(),
        zl58_plugin::presets::library::Library::shared(), 750, 750, 1.0, nullptr});
  }
  void TearDown() override {
    // The editor goes while the handle and the runtime it polls are still there.
    editing_.reset();
    ws::AppHandle::install_current(nullptr);
    // TearDown also runs after an ASSERT in SetUp has failed, and then there may be no runtime.
    if (runtime_) (void)runtime_->shutdown();
    unsetenv("QUELLMARK_SHARED");
  }

  // Members are destroyed in reverse order, so the temporary HOME and folders outlive the runtime
  // and the editor declared below them.
  platform::audio::alsa::testing::AsoundrcHome home_;
  base::TempDir state_, shared_;
  std::shared_ptr<ws::runtime::testing::ProcessorLog> log_ = std::make_shared<ws::runtime::testing::ProcessorLog>();
  std::optional<ws::runtime::HostRuntime> runtime_;
  std::shared_ptr<zl58_plugin::presets::testing::GestureRecorder> gui_ =
      std::make_shared<zl58_plugin::presets::testing::GestureRecorder>();
  std::unique_ptr<editor::Editing> editing_;
};

TEST_F(SettingsDialogRuntime, KeysApplyABufferThatTheRuntimeAdopts) {
  editor::Editing& e = *editing_;
  ASSERT_TRUE(settings::available());
  e.pick_setting(zl58_plugin::learning::Item::of(zl58_plugin::learning::Item::Kind::AudioMidi), std::nullopt);
  ASSERT_TRUE(frames_until(e, [&] { return e.dialog.has_value() && e.dialog_frame.has_value(); }));
  // The dialog shows its own copy of the runtime's state, which the frames refresh, so the running
  // phase has to be waited for as well.
  ASSERT_TRUE(frames_until(e, [&] { return e.dialog->runtime.phase == ws::Phase::Running; }));
  EXPECT_EQ(e.dialog->runtime.devices.backend, "ALSA");
  EXPECT_NE(e.dialog->svg().find("RUNNING   "), std::string::npos);
  const std::uint32_t before = e.dialog->working.buffer_frames;

  // To BUFFER REQUEST, its next size, then to APPLY and Enter.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(e.keyed(named(NamedKey::ArrowDown)));
  EXPECT_TRUE(e.keyed(named(NamedKey::ArrowRight)));
  const std::uint32_t chosen = e.dialog->working.buffer_frames;
  // Without a real change the comparisons after APPLY would hold even if nothing had been applied.
  ASSERT_GT(chosen, before);
  e.dialog->focus = settings::APPLY;
  EXPECT_TRUE(e.keyed(named(NamedKey::Enter)));
  ASSERT_TRUE(e.dialog) << "open while the application is pending";
  ASSERT_TRUE(e.dialog->applying) << e.dialog->message.value_or("");

  // The control thread does the work; the dialog learns the outcome only while frames are drawn.
  ASSERT_TRUE(frames_until(e, [&] { return !e.dialog->applying; }));
  EXPECT_EQ(e.dialog->message, std::nullopt);
  EXPECT_EQ(e.dialog->runtime.config.buffer_frames, chosen);
  // The runtime's own snapshot is asked too, since the dialog's copy alone would not prove that
  // the stream changed.
  EXPECT_EQ(runtime_->handle()->snapshot().config.buffer_frames, chosen);
  EXPECT_FALSE(e.dialog->has_changes()) << "the third button reads DONE";
  // Counted after the application has finished, so the four further calls must come from the
  // stream as it runs now.
  const auto before_calls = log_->call_count();
  EXPECT_TRUE(log_->wait_calls(before_calls + 4)) << "the output plays again";

  // REFRESH is queued; DONE closes, and the next frame shows the face again.
  e.dialog->focus = settings::REFRESH;
  e.keyed(named(NamedKey::Enter));
  EXPECT_EQ(e.dialog->message, std::nullopt);
  // The same button as before: with no changes left it closes the dialog instead of applying.
  e.dialog->focus = settings::APPLY;
  e.keyed(named(NamedKey::Enter));
  EXPECT_FALSE(e.dialog);
  // The dialog itself is gone at once, but its drawn frame is dropped only by a later frame.
  ASSERT_TRUE(frames_until(e, [&] { return !e.dialog_frame.has_value(); }));
}

TEST_F(SettingsDialogRuntime, AStoppedRuntimeRefusesCommandsWithItsReason) {
  editor::Editing& e = *editing_;
  // Opens the dialog through the request queue, the other way in besides the menu pick.
  settings::request_open(gui_->standalone_requests());
  ASSERT_TRUE(frames_until(e, [&] { return e.dialog.has_value(); }));
  // Ends the runtime under the open dialog while its handle stays installed. TearDown calls
  // shutdown a second time and ignores the result.
  ASSERT_TRUE(runtime_->shutdown().has_value());
  e.dialog->focus = settings::REFRESH;
  e.keyed(named(NamedKey::Enter));
  ASSERT_TRUE(e.dialog->message);
  EXPECT_TRUE(e.dialog->message->starts_with("Standalone command unavailable: ")) << *e.dialog->message;
  // Changes the draft first, because without changes the button would mean DONE and send nothing.
  e.dialog->choose({settings::Choice::MidiChannel{3}});
  EXPECT_FALSE(e.dialog->finish_or_apply());
  // A refused command must not leave the dialog waiting for an outcome that cannot come.
  EXPECT_FALSE(e.dialog->applying);
  ASSERT_TRUE(e.dialog->message);
  EXPECT_TRUE(e.dialog->message->starts_with("Standalone command unavailable: ")) << *e.dialog->message;
}

}  // namespace
