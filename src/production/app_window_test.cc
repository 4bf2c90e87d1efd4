/*
 * Exercises AppWindow, the handler that ties the top-level window to the editor, the session and
 * the runtime's command channel. Bridge builds one set of these parts, and a test feeds changes in
 * at one end (context, session flags, queues, keys) and calls on_frame or on_event to let the
 * window act on them. Results are read from Editor, FakeWindow and the unread command channel. The
 * fixtures further down run the same handler in real X11 windows on a second thread, so there the
 * test waits on recorders instead of calling the handler. The closing flag and hook belong to the
 * process, so tests that check them reset the flag first.
 */
#include "production/app_window.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <atomic>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/window/x11_testing.h"
#include "plugin_framework/core/fake_params.h"
#include "wrenfold_standalone/command.h"

namespace production {
namespace {

namespace window = platform::window;
using window::KeyEvent;
using window::KeyState;
using window::Modifier;
using window::Modifiers;

// The hook is a plain function without arguments, so its count has to live outside the tests.
// Tests in one process share it, which is why the hook test sets it to 0 before it counts.
std::atomic<int> hook_runs{0};
void count_hook() { ++hook_runs; }

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Records what the window tells it.
class Editor {
 public:
  void param_value_changed(std::string_view id, float value) { changes.emplace_back(std::string(id), value); }
  void param_values_changed() { ++all_changed; }
  Size size() {
    ++sized;
    return size_now;
  }

  // Keeps every call in order, so a change delivered twice shows as two entries and not as one
  // final value.
  std::vector<std::pair<std::string, float>> changes;
  // sized counts the calls to size(), which tells how often a resize request was served.
  int all_changed = 0, sized = 0;
  Size size_now{400, 300};
};

// A task holds nothing: a push or a send takes no argument, and the tests can only count how many
// ran.
struct Task {};

// A runtime's handle with the control thread's end of its command channel.
struct Runtime {
  // No control thread runs here. Commands stay in the channel until a test calls try_recv, so a
  // test can look at exactly what was sent, or fill the channel up.
  Runtime() {
    auto [sender, receiver] = wrenfold_standalone::command_channel();
    commands.emplace(std::move(receiver));
    handle = std::make_shared<wrenfold_standalone::AppHandle>(
        std::move(sender), std::make_shared<wrenfold_standalone::routing::MidiQueue>(),
        std::make_shared<wrenfold_standalone::runtime::Metrics>());
  }
  // Optional only because the receiver first exists inside the constructor's body; it holds a
  // value from then on.
  std::optional<wrenfold_standalone::Receiver<wrenfold_standalone::Command>> commands;
  std::shared_ptr<wrenfold_standalone::AppHandle> handle;
};

// A fake window for frames and events without a display.
class FakeWindow final : public window::Window {
 public:
  void resize(double w, double h) override { resizes.emplace_back(w, h); }
  void set_cursor(window::Cursor) override {}
  void focus() override {}
  // Only counts. It neither sends a will-close event nor drops the handler, so a test has to bring
  // about each of those itself.
  void close() override { ++closes; }
  // At a scale of 1.0 the size the editor gives and the size the window is asked for are the same
  // numbers.
  double scale() const override { return 1.0; }
  // No handles means that work on a real X11 window, such as passing the focus on, has nothing to
  // act on in these tests.
  std::optional<window::X11Handles> x11() const override { return std::nullopt; }
  std::vector<std::pair<double, double>> resizes;
  int closes = 0;
};

// Everything an AppWindow is built from. The members are initialized from top to bottom and later
// ones use earlier ones: the session needs params, the context needs the session and the runtime's
// handle. Keep that order.
struct Bridge {
  std::shared_ptr<plugin_framework::testing::FakeParams> params =
      std::make_shared<plugin_framework::testing::FakeParams>();
  // The "1" is the instrument's version, which comes back in the saved state's text; there is no
  // state migration.
  std::shared_ptr<Session> session = Session::make(params, {"1", nullptr});
  Runtime runtime;
  Context context{session, runtime.handle};
  std::shared_ptr<Guarded<std::unique_ptr<Editor>>> editor = [] {
    auto e = std::make_shared<Guarded<std::unique_ptr<Editor>>>();
    e->value = std::make_unique<Editor>();
    return e;
  }();
  // The function captures this bridge's address, so a Bridge must stay where it was made and
  // outlive each window that can still run tasks.
  std::shared_ptr<Executor<Task>> executor = [this] {
    auto e = std::make_shared<Executor<Task>>();
    e->run = [this](Task) { ++tasks_run; };
    return e;
  }();
  // Tests send on the first end, as the audio side would; the window gets the second.
  std::pair<TaskSender, TaskReceiver> gui_ring = ring(TASKS);
  int tasks_run = 0;
  // Takes the place of the editor's window handle where no child window exists. The focus test
  // passes a real WindowHandle in this position.
  std::shared_ptr<int> editor_window = std::make_shared<int>(0);

  // Each call makes a new handler over the same session, editor and queues, so a test can close or
  // release one and go on with another.
  std::unique_ptr<AppWindow<Editor, Task>> window() {
    return std::make_unique<AppWindow<Editor, Task>>(editor_window, editor, session, executor, runtime.handle,
                                                     gui_ring.second, context.requests());
  }
  Editor& ed() { return *editor->value; }
};

KeyEvent key(std::string text, Modifiers modifiers, KeyState state = KeyState::Down) {
  KeyEvent k;
  k.state = state;
  k.key = window::Key::character(std::move(text));
  k.modifiers = modifiers;
  return k;
}

// Must run before any test installs the hook (each test runs in a process
// of its own under CTest; in one process this one comes first).
TEST(AppWindowClosing, WithoutAHookClosingWorksAndCallsNothing) {
  Bridge b;
  FakeWindow w;
  // The flag is shared by the whole process and stays set after a close, so it has to be cleared
  // before a close can count as the first.
  app_window::closed.store(false);
  auto handler = b.window();
  EXPECT_EQ(handler->on_event(w, key("q", Modifier::Control)), window::EventStatus::Captured);
  EXPECT_EQ(w.closes, 1);
  EXPECT_TRUE(app_window::closed.load());
  EXPECT_EQ(hook_runs.load(), 0);
}

TEST(AppWindowKeys, TheQuitKeyIsControlQWithoutAltMetaOrSuper) {
  struct Case {
    KeyEvent event;
    bool quits;
  };
  // Shift and Caps Lock leave the shortcut working, with the letter in either case, while Alt,
  // AltGraph, Meta or Super turn it off. Only the press counts, so one tap asks once, and the
  // key's whole text must match: "qq" does not.
  const Case cases[] = {
      {key("q", Modifier::Control), true},
      {key("Q", Modifier::Control | Modifier::Shift), true},
      {key("q", Modifier::Control | Modifier::CapsLock), true},
      {key("q", Modifier::Control | Modifier::Alt), false},
      {key("q", Modifier::Control | Modifier::AltGraph), false},
      {key("q", Modifier::Control | Modifier::Meta), false},
      {key("q", Modifier::Control | Modifier::Super), false},
      {key("q", {}), false},
      {key("q", Modifier::Control, KeyState::Up), false},
      {key("w", Modifier::Control), false},
      {key("qq", Modifier::Control), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(window::describe(c.event.modifiers) + " " + c.event.key.text);
    EXPECT_EQ(app_window::quits(c.event), c.quits);
  }
  // An event that is not a key at all must be turned down too.
  EXPECT_FALSE(app_window::quits(window::Event(window::WindowEvent{window::Focused{}})));
}

// Four roads lead to the hook: a quit request served by a frame, a will-close event, Control+Q and
// the handler's release. The first one taken after the flag is cleared runs it, and the others
// find the flag set.
TEST(AppWindowClosing, TheHookRunsOnceAcrossEveryRoad) {
  ASSERT_TRUE(app_window::closing_hook.install(&count_hook));
  // The first installation stays: a second is refused, even with the same function. Nothing takes
  // the hook out again, so it remains for later tests in this process.
  EXPECT_FALSE(app_window::closing_hook.install(&count_hook));
  app_window::closed.store(false);
  hook_runs = 0;
  Bridge b;
  FakeWindow w;
  {
    auto handler = b.window();
    // The request only marks a quit as pending. The next frame closes the window and clears the
    // mark.
    b.context.standalone_requests()->request_quit();
    handler->on_frame(w);
    EXPECT_EQ(w.closes, 1);
    EXPECT_FALSE(b.context.standalone_requests()->quit_pending());
    EXPECT_EQ(handler->on_event(w, window::Event(window::WindowEvent{window::WillClose{}})),
              window::EventStatus::Ignored);
    // The window is asked to close again, which makes two closes, yet the hook must not run again.
    EXPECT_EQ(handler->on_event(w, key("q", Modifier::Control)), window::EventStatus::Captured);
    EXPECT_EQ(w.closes, 2);
  }
  // Checked after the scope has ended, so that the handler's release is among the roads covered.
  EXPECT_EQ(hook_runs.load(), 1);
  // The release alone runs it too, the first time.
  app_window::closed.store(false);
  b.window().reset();
  EXPECT_EQ(hook_runs.load(), 2);
  // And so does a will-close event.
  app_window::closed.store(false);
  auto handler = b.window();
  handler->on_event(w, window::Event(window::WindowEvent{window::WillClose{}}));
  // The handler is still alive here, so it was the event and not the release that ran the hook.
  EXPECT_EQ(hook_runs.load(), 3);
}

TEST(AppWindowFrames, ChangesResizesAndTasksReachTheEditorOnce) {
  Bridge b;
  FakeWindow w;
  auto handler = b.window();

  // Two changes to one parameter before a frame reach the editor as one, with the last value,
  // 0.25.
  b.context.set_parameter_normalized(b.params->gain, 0.75f);
  b.context.set_parameter_normalized(b.params->gain, 0.25f);
  EXPECT_TRUE(b.context.request_resize());
  EXPECT_TRUE(b.context.request_resize());
  // Set after the requests: the window has to ask for the size when the frame serves them, not
  // when they were made.
  b.ed().size_now = {640, 480};
  b.session->values_changed.store(true);
  // The queue holds 256: of 300 tasks the last 44 wait for room.
  int queued = 0;
  // push returns whether the task was taken, so the sum counts the accepted ones.
  for (int i = 0; i < 300; ++i) queued += b.session->editor_gui_tasks().push() ? 1 : 0;
  EXPECT_EQ(queued, 256);
  // The ring from the audio side is separate from the session's queue, so these 10 come on top:
  // one frame runs 10 + 256 = 266 tasks.
  for (int i = 0; i < 10; ++i) b.gui_ring.first.send();

  handler->on_frame(w);
  ASSERT_EQ(b.ed().changes.size(), 1u);
  EXPECT_EQ(b.ed().changes[0].first, "gain");
  EXPECT_FLOAT_EQ(b.ed().changes[0].second, 0.25f);
  EXPECT_EQ(b.ed().sized, 1);
  ASSERT_EQ(w.resizes.size(), 1u);
  EXPECT_EQ(w.resizes[0], (std::pair<double, double>{640, 480}));
  EXPECT_EQ(b.ed().all_changed, 1);
  EXPECT_EQ(b.tasks_run, 10 + 256);

  // The first frame emptied the queue, so there is room for all 44 when they are pushed again. The
  // total becomes 266 + 44 = 310.
  for (int i = 0; i < 44; ++i) EXPECT_TRUE(b.session->editor_gui_tasks().push());
  handler->on_frame(w);
  EXPECT_EQ(b.tasks_run, 10 + 300);
  // The second frame had no new change, resize or reload to report, so these counts must stay as
  // they were.
  EXPECT_EQ(b.ed().changes.size(), 1u);
  EXPECT_EQ(w.resizes.size(), 1u);
  EXPECT_EQ(b.ed().all_changed, 1);
  EXPECT_EQ(w.closes, 0);
}

TEST(AppWindowFrames, AFailedProcessorStopsTheAudioOnce) {
  Bridge b;
  FakeWindow w;
  auto handler = b.window();
  // Raised once and seen by two frames; only the first may send the stop.
  b.session->processor_failed.store(true);
  handler->on_frame(w);
  handler->on_frame(w);
  auto command = b.runtime.commands->try_recv();
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(std::get<wrenfold_standalone::Command::Stop>(command->variant).reason,
            "The instrument could not process audio. Apply audio settings to restart it.");
  // An empty channel proves that the second frame sent nothing.
  EXPECT_FALSE(b.runtime.commands->try_recv().has_value());
}

TEST(ContextState, GetAndSetStateGoThroughTheRuntime) {
  Bridge b;
  EXPECT_EQ(b.context.plugin_api(), plugin_framework::PluginApi::standalone);
  EXPECT_EQ(static_cast<int>(b.context.plugin_api()), 2);
  EXPECT_TRUE(b.context.native_window_occlusion_reliable());
  EXPECT_FALSE(b.context.resize_response_will_follow());

  b.params->gain.set_value(0.5f);
  nlohmann::json state = b.context.get_state();
  // 0.5 has an exact binary form, so the float survives the way into JSON and a plain comparison
  // holds.
  EXPECT_EQ(state["params"]["gain"]["f32"], 0.5);
  state["params"]["gain"]["f32"] = -0.5;
  b.context.set_state(state);
  // Replaced later, by the control thread.
  EXPECT_FLOAT_EQ(b.params->gain.value(), 0.5f);
  auto command = b.runtime.commands->try_recv();
  ASSERT_TRUE(command.has_value());
  const std::string text = std::get<wrenfold_standalone::Command::RestoreState>(command->variant).state;
  // rfind with position 0 matches only at the start, so this is a prefix check. nlohmann::json
  // sorts its keys, and a plain dump would put params before version; the text must begin with the
  // version, the "1" given in Bridge.
  EXPECT_EQ(text.rfind("{\"version\":\"1\",\"params\":", 0), 0u);
  // The test does the control thread's part here by restoring the text the command carried. Only
  // now does gain change.
  ASSERT_TRUE(b.session->restore(text).has_value());
  EXPECT_FLOAT_EQ(b.params->gain.value(), -0.5f);
}

TEST(ContextState, ASetStateThatCannotBeQueuedChangesNothing) {
  Bridge b;
  // Fills the command channel to its last place, so that the state's command finds no room.
  for (std::size_t i = 0; i < wrenfold_standalone::COMMAND_CAPACITY; ++i) ASSERT_TRUE(b.runtime.handle->refresh());
  const std::string before = b.session->save().value();
  nlohmann::json state = b.context.get_state();
  state["params"]["gain"]["f32"] = -0.5;
  ::testing::internal::CaptureStderr();
  b.context.set_state(state);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("The instrument's state was not replaced: Standalone command unavailable: sending on a full "
                     "channel"),
            std::string::npos)
      << log;
  EXPECT_EQ(b.session->save().value(), before);
  // Takes out exactly as many commands as were put in. None may be a restore, so the refused state
  // did not push out a queued command.
  for (std::size_t i = 0; i < wrenfold_standalone::COMMAND_CAPACITY; ++i) {
    EXPECT_FALSE(std::holds_alternative<wrenfold_standalone::Command::RestoreState>(
        b.runtime.commands->try_recv()->variant));
  }
}

// The real top-level window under a private X server, keys sent through
// XTest.
class AppWindowOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    auto display = window::testing::TestDisplay::start();
    ASSERT_TRUE(display) << display.error();
    display_ = std::move(*display);
    app_window::closed.store(false);
  }

  // Runs the window on a thread of its own; the build records the window.
  void open() {
    // window::run holds its thread until the window closes, so the test thread stays free to send
    // keys and to wait.
    runner_ = std::thread([this] {
      const auto result = window::run(window::Options{"Brackmoor", 400, 300, 1.0},
                                      [this](window::Window&) -> std::unique_ptr<window::Handler> {
                                        return std::make_unique<Recording>(*this, bridge_.window());
                                      });
      EXPECT_TRUE(result) << result.error();
      // Set before the notifications: chord's wait reads it in its condition, and once the window
      // has closed no further key would wake that wait.
      returned_ = true;
      frames_.notify();
      keys_.notify();
    });
    // Recording stores the window's id before it adds a frame, so the id is known once frames have
    // been counted.
    frames_.wait([](const std::vector<int>& f) { return f.size() >= 2; });
    ASSERT_NE(window_id_.load(), 0u);
    const xcb_window_t w = window_id_.load();
    // Key events go to the window that has the focus, so it must be set before the first chord.
    xcb_set_input_focus(c(), XCB_INPUT_FOCUS_PARENT, w, XCB_CURRENT_TIME);
    window::testing::sync(c());
  }

  xcb_keycode_t code(std::uint32_t sym) { return window::testing::keycode_of(c(), sym); }
  // Presses the modifiers, taps Q, lets go in reverse order, then waits until
  // the window saw the last release (or has closed).
  void chord(std::vector<std::uint32_t> modifiers) {
    // Counted before any key is sent, since the window's thread may record events while the later
    // ones are still going out.
    const std::size_t seen = keys_.items().size();
    for (const std::uint32_t m : modifiers) window::testing::fake(c(), XCB_KEY_PRESS, code(m));
    window::testing::tap(c(), code(XKB_KEY_q));
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) window::testing::fake(c(), XCB_KEY_RELEASE, code(*m));
    // Q gives a press and a release, and so does each modifier: Control+Alt+Q makes 2 + 2 * 2 = 6
    // new events. A chord that closes the window may never reach its number, hence the second way
    // out of the wait.
    const std::size_t expected = seen + 2 + 2 * modifiers.size();
    keys_.wait([&](const std::vector<KeyEvent>& k) { return k.size() >= expected || returned_.load(); });
  }
  void TearDown() override {
    // A test that closed the window has already joined the thread. One that stopped early has not,
    // and destroying a thread that can still be joined ends the process, so the window is told to
    // quit first.
    if (runner_.joinable()) {
      if (!returned_.load()) bridge_.context.standalone_requests()->request_quit();
      runner_.join();
    }
  }
  xcb_connection_t* c() const { return display_.c(); }

  // Sits between the real window and the AppWindow, passing everything through and telling the
  // fixture what went by.
  class Recording final : public window::Handler {
   public:
    Recording(AppWindowOnScreen& test, std::unique_ptr<AppWindow<Editor, Task>> inner)
        : test_(test), inner_(std::move(inner)) {}
    void on_frame(window::Window& w) override {
      if (auto handles = w.x11()) test_.window_id_ = handles->window;
      inner_->on_frame(w);
      test_.frames_.add(0);
    }
    window::EventStatus on_event(window::Window& w, const window::Event& event) override {
      // The AppWindow handles the event before it is recorded, so a test that has waited for a key
      // can check its effect at once.
      const window::EventStatus status = inner_->on_event(w, event);
      if (const auto* k = std::get_if<KeyEvent>(&event)) test_.keys_.add(*k);
      return status;
    }

   private:
    AppWindowOnScreen& test_;
    std::unique_ptr<AppWindow<Editor, Task>> inner_;
  };

  window::testing::TestDisplay display_;
  Bridge bridge_;
  std::thread runner_;
  std::atomic<bool> returned_{false};
  // Written on the window's thread and read on the test's; 0 means that no frame has been seen
  // yet.
  std::atomic<std::uint32_t> window_id_{0};
  window::testing::Recorded<int> frames_;
  window::testing::Recorded<KeyEvent> keys_;
};

TEST_F(AppWindowOnScreen, OnlyControlQAndControlShiftQClose) {
  open();
  chord({XKB_KEY_Control_L, XKB_KEY_Alt_L});
  chord({});
  chord({XKB_KEY_Control_L, XKB_KEY_Super_L});
  // chord returned after the last release was handled, so a wrong close would already have set the
  // flag.
  EXPECT_FALSE(returned_.load());
  EXPECT_FALSE(app_window::closed.load());
  chord({XKB_KEY_Control_L, XKB_KEY_Shift_L});
  // Returns only when the window has closed; this is the wait for the chord to take effect.
  runner_.join();
  EXPECT_TRUE(returned_.load());
  EXPECT_TRUE(app_window::closed.load());
}

TEST_F(AppWindowOnScreen, ControlQClosesAndARequestedResizeFitsTheEditorOnce) {
  open();
  // The new size must be in place before the request, because the window's thread may serve it at
  // any moment after that.
  bridge_.ed().size_now = {500, 320};
  bridge_.context.request_resize();
  bridge_.context.request_resize();
  const std::size_t seen = frames_.items().size();
  // Three more frames leave time to serve the request, and for a repeated resize to show up in the
  // count.
  frames_.wait([&](const std::vector<int>& f) { return f.size() >= seen + 3; });
  EXPECT_EQ(bridge_.editor->value->sized, 1);
  chord({XKB_KEY_Control_L});
  runner_.join();
  EXPECT_TRUE(returned_.load());
}

// The editor's window inside the top-level one: records the focus it gets
// and the keys that reach it.
class EditorChild final : public window::Handler {
 public:
  // Holds references to the fixture's recorders, which have to outlive the window.
  EditorChild(window::testing::Recorded<int>& focused, window::testing::Recorded<KeyEvent>& keys)
      : focused_(focused), keys_(keys) {}
  window::EventStatus on_event(window::Window&, const window::Event& event) override {
    if (const auto* k = std::get_if<KeyEvent>(&event)) keys_.add(*k);
    // The focus event is nested: the event has to hold a WindowEvent, and that in turn a Focused.
    if (const auto* w = std::get_if<window::WindowEvent>(&event); w && std::holds_alternative<window::Focused>(*w)) {
      focused_.add(1);
    }
    return window::EventStatus::Ignored;
  }
  void on_frame(window::Window&) override {}

 private:
  window::testing::Recorded<int>& focused_;
  window::testing::Recorded<KeyEvent>& keys_;
};

// A focused top-level window passes the keyboard focus to the editor inside
// it (the focus set on the top level, as a window manager does): keys then
// reach the editor wherever the pointer is. (Under a window manager the
// editor's own tests click into it.)
class EditorFocus : public ::testing::Test {
 protected:
  void SetUp() override {
    auto display = window::testing::TestDisplay::start();
    ASSERT_TRUE(display) << display.error();
    display_ = std::move(*display);
  }
  void TearDown() override {
    if (runner_.joinable()) {
      // The test never closes the window itself, so this request is what lets window::run return
      // and the join finish.
      bridge_.context.standalone_requests()->request_quit();
      runner_.join();
    }
  }

  Bridge bridge_;
  window::testing::TestDisplay display_;
  std::thread runner_;
  // Both ids are 0 until the window's thread has stored them. A child that failed to open leaves
  // its id at 0, which the test checks.
  std::atomic<std::uint32_t> top_{0}, child_{0};
  window::testing::Recorded<int> focused_;
  window::testing::Recorded<KeyEvent> keys_;
};

TEST_F(EditorFocus, TheTopLevelsFocusGoesToTheEditorAndKeysReachIt) {
  xcb_connection_t* c = display_.c();
  // The pointer far from where the windows open: the keys cannot follow it.
  window::testing::fake(c, XCB_MOTION_NOTIFY, 0, 1800, 1000);
  window::testing::Recorded<int> built;
  runner_ = std::thread([this, &built] {
    const auto result = window::run(window::Options{"Brackmoor", 400, 300, 1.0}, [&](window::Window& top) {
      top_ = top.x11()->window;
      // Opened while the top-level window is still being built, so the AppWindow can be given the
      // editor's handle from the start.
      auto child = window::open_parented(top_.load(), window::Options{"editor", 400, 300, 1.0},
                                         [this](window::Window&) -> std::unique_ptr<window::Handler> {
                                           return std::make_unique<EditorChild>(focused_, keys_);
                                         });
      std::shared_ptr<window::WindowHandle> editor;
      if (child) {
        child_ = child->x11_window();
        editor = std::make_shared<window::WindowHandle>(std::move(*child));
      }
      // Added last, so that both ids are stored by the time the test stops waiting.
      built.add(0);
      return std::make_unique<AppWindow<Editor, Task>>(editor, bridge_.editor, bridge_.session, bridge_.executor,
                                                       bridge_.runtime.handle, bridge_.gui_ring.second,
                                                       bridge_.context.requests());
    });
    EXPECT_TRUE(result) << result.error();
  });
  built.wait([](const std::vector<int>& b) { return !b.empty(); });
  ASSERT_NE(child_.load(), 0u);
  // The focus goes to the top level on purpose; reaching the child is the AppWindow's work.
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, top_.load(), XCB_CURRENT_TIME);
  window::testing::sync(c);
  focused_.wait([](const std::vector<int>& f) { return !f.empty(); }, std::chrono::seconds(20));
  // The manager may set the focus on the top level more than once; each
  // time it goes on to the editor.
  // Settled once it has stayed there for a while.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The moment from which the focus has been on the child. Each look that finds it elsewhere
  // starts the 300 ms over, so a short visit does not count as settled. At the deadline the loop
  // just ends and the assertion below decides.
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    if (window::testing::input_focus(c) != child_.load()) since = std::chrono::steady_clock::now();
    if (std::chrono::steady_clock::now() - since > std::chrono::milliseconds(300)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(window::testing::input_focus(c), child_.load()) << "top " << top_.load();
  window::testing::tap(c, window::testing::keycode_of(c, XKB_KEY_a));
  // Waits for the press and the release, though the checks below need only the press.
  const auto keys = keys_.wait([](const std::vector<KeyEvent>& k) { return k.size() >= 2; });
  ASSERT_GE(keys.size(), 1u);
  EXPECT_EQ(keys[0].key.text, "a");
  EXPECT_EQ(keys[0].state, KeyState::Down);
}

}  // namespace
}  // namespace production
