/*
 * These tests open real windows on a test X display and check what their handlers receive. The
 * window thread records events, frames and thread ids in a shared Log, and the test thread waits
 * on that log until a condition holds, then compares. Input, host resizes and server queries go
 * through the test's own X connection, while steps that need the Window itself are queued in the
 * log and run in a frame. Handler and test share ownership of the log, so it can still be read
 * after the handler is dropped.
 */
#include "platform/window/window.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/wait_testing.h"
#include "platform/window/x11_testing.h"

namespace platform::window {
namespace {

using testing::Recorded;

// What a window's handler saw, and on which threads.
struct Log {
  // Filled by the window thread. A wait takes a predicate over the events so far, which is why the
  // helpers below build such predicates.
  Recorded<Event> events;
  std::atomic<int> frames{0};
  std::atomic<bool> dropped{false};
  // Not atomic: it is written during the build, and the tests read it only after an event, a close
  // or a join has shown that the build is over.
  std::thread::id built_on;
  std::atomic<std::thread::id> dropped_on;
  std::atomic<std::uint32_t> window{0};
  // Guards on_next_frame alone; the other fields are atomic, synchronised by themselves or set at
  // a quiet moment.
  std::mutex mutex;
  std::vector<std::function<void(Window&)>> on_next_frame;  // run by the window thread
  // The answer to key events only. Set it before the window opens, as the window thread reads it
  // without a lock.
  EventStatus keys = EventStatus::Captured;

  // Hands a step from the test thread to the window thread, where a Window may be used. It runs
  // once, in the next frame.
  void next_frame(std::function<void(Window&)> step) {
    const std::lock_guard guard(mutex);
    on_next_frame.push_back(std::move(step));
  }
};

// Runs on the window thread and holds no state of its own beyond its share of the log.
class Recorder final : public Handler {
 public:
  explicit Recorder(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  ~Recorder() override {
    // The thread id is stored before the flag, so a test that sees `dropped` as true also reads
    // the right id.
    log_->dropped_on = std::this_thread::get_id();
    log_->dropped = true;
  }
  void on_frame(Window& window) override {
    ++log_->frames;
    std::vector<std::function<void(Window&)>> steps;
    {
      // The steps are swapped out under the lock and run after it is released. A step may
      // therefore call next_frame without a deadlock; what it queues runs in the following frame.
      const std::lock_guard guard(log_->mutex);
      steps.swap(log_->on_next_frame);
    }
    for (auto& step : steps) step(window);
    // Wakes waits whose predicate looks at `frames`: a tick adds no event that would have them
    // checked again.
    log_->events.notify();
  }
  EventStatus on_event(Window&, const Event& event) override {
    log_->events.add(event);
    // Only keys get the configurable answer; mouse and window events are always captured.
    return std::holds_alternative<KeyEvent>(event) ? log_->keys : EventStatus::Captured;
  }

 private:
  std::shared_ptr<Log> log_;
};

// Stores the window id before the handler exists, so a test that has seen an event can rely on
// `window` being set. The log is captured by value and keeps living with the build.
Build recorder(const std::shared_ptr<Log>& log) {
  return [log](Window& window) {
    log->built_on = std::this_thread::get_id();
    log->window = window.x11()->window;
    return std::make_unique<Recorder>(log);
  };
}

// Picks the events of one type, in the order they came. Event is a variant that holds further
// variants for mouse and window events, so those are unpacked twice, while a KeyEvent sits
// directly in it.
template <class T>
std::vector<T> of_kind(const std::vector<Event>& events) {
  std::vector<T> found;
  for (const auto& e : events) {
    if (const auto* m = std::get_if<MouseEvent>(&e)) {
      // std::get_if does not compile for a type that is not an alternative of the variant, so the
      // branch exists only for a T that MouseEvent can hold.
      if constexpr (std::is_constructible_v<MouseEvent, T>)
        if (const auto* t = std::get_if<T>(m)) found.push_back(*t);
    } else if (const auto* w = std::get_if<WindowEvent>(&e)) {
      if constexpr (std::is_constructible_v<WindowEvent, T>)
        if (const auto* t = std::get_if<T>(w)) found.push_back(*t);
    } else if constexpr (std::is_same_v<T, KeyEvent>) {
      // Reached by events that are neither mouse nor window events; std::get throws if one is not
      // a key.
      found.push_back(std::get<KeyEvent>(e));
    }
  }
  return found;
}

// Asks for "at least" because several events may arrive before the waiting thread looks again;
// exact counts are asserted afterwards.
template <class T>
auto count_at_least(std::size_t n) {
  return [n](const std::vector<Event>& events) { return of_kind<T>(events).size() >= n; };
}

// Reads a property of whatever type without deleting it. The limit of 1024 counts 32-bit units, so
// up to 4096 bytes come back. No reply gives an empty string.
std::string property_text(xcb_connection_t* c, xcb_window_t w, xcb_atom_t atom) {
  const auto r = x11::reply<xcb_get_property_reply_t>(
      c, xcb_get_property(c, 0, w, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024).sequence);
  if (!r) return {};
  // Built from the length in bytes, so NUL bytes inside the value survive, as the WM_CLASS and
  // size hint checks need.
  return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
}

// Each test gets a display, a parent window that plays the host, and a fresh log.
class WindowShell : public ::testing::Test {
 protected:
  void SetUp() override {
    auto display = testing::TestDisplay::start();
    ASSERT_TRUE(display) << display.error();
    display_ = std::move(*display);
    // The parent selects key presses so that a key passed on by the child can be seen there.
    parent_ = testing::make_window(c(), 0, 0, 600, 400,
                                   XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_KEY_PRESS);
  }

  // A child of the test's window at scale 2, logical 200 × 150.
  WindowHandle open_child() {
    auto handle = open_parented(parent_, Options{"Brackmoor", 200, 150, 2.0}, recorder(log_), std::chrono::seconds(10));
    // A fatal assertion cannot be used in a function that returns a value, so a failure is noted
    // here and an empty handle returned.
    EXPECT_TRUE(handle) << handle.error();
    if (!handle) return {};
    // Waits for the opening Resized, so a test that resizes later can count on from one.
    log_->events.wait(count_at_least<Resized>(1));
    return std::move(*handle);
  }

  xcb_connection_t* c() { return display_.c(); }

  // Outlives the windows: the handles are locals of the test bodies and are released before the
  // fixture's members go.
  testing::TestDisplay display_;
  xcb_window_t parent_ = 0;
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

TEST_F(WindowShell, OpensATitledChildAtItsScaleOnAThreadOfItsOwn) {
  WindowHandle handle = open_child();
  ASSERT_TRUE(handle.is_open());
  const xcb_window_t child = handle.x11_window();
  EXPECT_EQ(child, log_->window.load());
  EXPECT_NE(log_->built_on, std::this_thread::get_id());

  const auto tree = x11::reply<xcb_query_tree_reply_t>(c(), xcb_query_tree(c(), child).sequence);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->parent, parent_);
  const auto geometry = x11::reply<xcb_get_geometry_reply_t>(c(), xcb_get_geometry(c(), child).sequence);
  ASSERT_TRUE(geometry);
  // Logical 200 × 150 at scale 2 is 400 × 300 pixels on the server.
  EXPECT_EQ(geometry->width, 400);
  EXPECT_EQ(geometry->height, 300);
  EXPECT_EQ(property_text(c(), child, XCB_ATOM_WM_NAME), "Brackmoor");
  EXPECT_EQ(property_text(c(), child, x11::atom(c(), "_NET_WM_NAME")), "Brackmoor");

  // The first event is the window's size.
  const auto events = log_->events.items();
  ASSERT_FALSE(events.empty());
  // Logical size, pixel size, the scale 2.0 and its inverse, 1 / 2 = 0.5.
  EXPECT_EQ(events.front(), Event(WindowEvent{Resized{WindowInfo{200, 150, 400, 300, 2.0, 0.5}}}));
  // Frames tick.
  log_->events.wait([&](const auto&) { return log_->frames.load() >= 2; });
  EXPECT_GE(log_->frames.load(), 2);
}

TEST_F(WindowShell, PointerInputArrivesInLogicalPixels) {
  WindowHandle handle = open_child();
  testing::fake(c(), XCB_MOTION_NOTIFY, 0, 40, 60);
  // Waits for the position itself, not a count, as other moves may be recorded first. Pixels 40,
  // 60 at scale 2 are logical 20, 30.
  auto events = log_->events.wait([](const auto& e) {
    for (const auto& m : of_kind<MouseMoved>(e))
      if (m.position == Point{20, 30}) return true;
    return false;
  });
  const auto moves = of_kind<MouseMoved>(events);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back().position, (Point{20, 30}));

  const xcb_keycode_t shift = testing::keycode_of(c(), XKB_KEY_Shift_L);
  ASSERT_NE(shift, 0);
  // Shift is held for the left click only, so the later presses must carry no modifiers. Of the
  // six clicks, buttons 1, 3 and 8 give presses, while 4, 5 and 7 give wheel steps and no press.
  testing::fake(c(), XCB_KEY_PRESS, shift);
  testing::click(c(), 1);
  testing::fake(c(), XCB_KEY_RELEASE, shift);
  testing::click(c(), 3);
  testing::click(c(), 8);
  testing::click(c(), 4);
  testing::click(c(), 5);
  testing::click(c(), 7);
  events = log_->events.wait([](const auto& e) {
    return of_kind<ButtonReleased>(e).size() >= 3 && of_kind<WheelScrolled>(e).size() >= 3;
  });
  const Modifiers shifted = Modifier::Shift;
  const auto presses = of_kind<ButtonPressed>(events);
  ASSERT_EQ(presses.size(), 3u);
  EXPECT_EQ(presses[0], (ButtonPressed{MouseButton::Left, 1, shifted}));
  EXPECT_EQ(presses[1], (ButtonPressed{MouseButton::Right, 3, {}}));
  EXPECT_EQ(presses[2], (ButtonPressed{MouseButton::Back, 8, {}}));
  // The release carries the state at the time, the button still down is no
  // modifier.
  EXPECT_EQ(of_kind<ButtonReleased>(events)[0], (ButtonReleased{MouseButton::Left, 1, shifted}));
  using U = ScrollDelta::Unit;
  const auto wheel = of_kind<WheelScrolled>(events);
  ASSERT_EQ(wheel.size(), 3u);
  // Button 4 scrolls one line with positive y, 5 with negative y, and 7 with positive x.
  EXPECT_EQ(wheel[0].delta, (ScrollDelta{U::Lines, 0, 1}));
  EXPECT_EQ(wheel[1].delta, (ScrollDelta{U::Lines, 0, -1}));
  EXPECT_EQ(wheel[2].delta, (ScrollDelta{U::Lines, 1, 0}));
}

TEST_F(WindowShell, KeysArriveAsW3cValuesWithTheLocksThatAreOn) {
  WindowHandle handle = open_child();
  xcb_set_input_focus(c(), XCB_INPUT_FOCUS_PARENT, handle.x11_window(), XCB_CURRENT_TIME);
  testing::sync(c());
  // Keys go to the window with the focus, so typing starts only once the handler has heard of it.
  log_->events.wait(count_at_least<Focused>(1));

  const auto key = [&](std::uint32_t sym) {
    const xcb_keycode_t k = testing::keycode_of(c(), sym);
    EXPECT_NE(k, 0) << sym;
    return k;
  };
  const xcb_keycode_t a = key(XKB_KEY_a), shift = key(XKB_KEY_Shift_L), enter = key(XKB_KEY_Return),
                      num_lock = key(XKB_KEY_Num_Lock), kp_end = key(XKB_KEY_KP_End);
  // A tap is a press and a release, which gives 16 events: a at 0 and 1, Shift down at 2, a at 3
  // and 4, Shift up at 5, Enter at 6 and 7, End at 8 and 9, NumLock at 10 and 11, End at 12 and
  // 13, NumLock at 14 and 15. The last tap turns the lock off again.
  testing::tap(c(), a);
  testing::fake(c(), XCB_KEY_PRESS, shift);
  testing::tap(c(), a);
  testing::fake(c(), XCB_KEY_RELEASE, shift);
  testing::tap(c(), enter);
  testing::tap(c(), kp_end);
  testing::tap(c(), num_lock);
  testing::tap(c(), kp_end);
  testing::tap(c(), num_lock);
  const auto keys = of_kind<KeyEvent>(log_->events.wait(count_at_least<KeyEvent>(16)));
  ASSERT_EQ(keys.size(), 16u);

  EXPECT_EQ(keys[0], (KeyEvent{KeyState::Down, Key::character("a"), Code::KeyA, KeyLocation::Standard, {}}));
  EXPECT_EQ(keys[1].state, KeyState::Up);
  EXPECT_EQ(keys[2].key, Key::of(NamedKey::Shift));
  EXPECT_EQ(keys[2].location, KeyLocation::Left);
  // The key changes to "A" with Shift, while the code stays KeyA because it names the physical
  // key.
  EXPECT_EQ(keys[3], (KeyEvent{KeyState::Down, Key::character("A"), Code::KeyA, KeyLocation::Standard,
                               Modifier::Shift}));
  EXPECT_EQ(keys[6].key, Key::of(NamedKey::Enter));
  EXPECT_EQ(keys[6].code, Code::Enter);
  // The keypad's 1 without NumLock is End, with it the digit.
  EXPECT_EQ(keys[8], (KeyEvent{KeyState::Down, Key::of(NamedKey::End), Code::Numpad1, KeyLocation::Numpad, {}}));
  EXPECT_EQ(keys[10].key, Key::of(NamedKey::NumLock));
  EXPECT_EQ(keys[12], (KeyEvent{KeyState::Down, Key::character("1"), Code::Numpad1, KeyLocation::Numpad,
                                Modifier::NumLock}));
  EXPECT_TRUE(keys[13].modifiers.contains(Modifier::NumLock));
  for (const auto& k : keys) EXPECT_FALSE(k.repeat || k.composing);
}

TEST_F(WindowShell, AKeyTheHandlerIgnoresGoesOnToTheParent) {
  // Set before opening, so the window thread sees it from its first event.
  log_->keys = EventStatus::Ignored;
  WindowHandle handle = open_child();
  xcb_set_input_focus(c(), XCB_INPUT_FOCUS_PARENT, handle.x11_window(), XCB_CURRENT_TIME);
  const xcb_keycode_t a = testing::keycode_of(c(), XKB_KEY_a);
  testing::tap(c(), a);
  const auto passed = testing::next_event(c(), [&](const xcb_generic_event_t* e) {
    // The top bit of the type marks an event sent by a client, so it is masked off before
    // comparing.
    return (e->response_type & 0x7F) == XCB_KEY_PRESS;
  });
  ASSERT_TRUE(passed);
  const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(passed.get());
  EXPECT_EQ(press->detail, a);
  // The event is addressed to the parent, not to the child that had the focus.
  EXPECT_EQ(press->event, parent_);
  EXPECT_NE(passed->response_type & 0x80, 0);  // sent, not from the keyboard
}

TEST_F(WindowShell, ResizingGivesResized) {
  WindowHandle handle = open_child();
  log_->next_frame([](Window& w) { w.resize(250, 100.25); });
  const auto events = log_->events.wait(count_at_least<Resized>(2));
  const auto sizes = of_kind<Resized>(events);
  ASSERT_EQ(sizes.size(), 2u);
  // 250 × 2 = 500 and 100.25 × 2 = 200.5, which rounds to 201 pixels. The logical height reported
  // is worked out from the pixels, 201 / 2 = 100.5, and so differs from the one asked for.
  EXPECT_EQ(sizes[1].info, (WindowInfo{250, 100.5, 500, 201, 2.0, 0.5}));
  // A resize by the host reaches the handler the same way.
  const std::uint32_t size[] = {120, 80};
  xcb_configure_window(c(), handle.x11_window(), XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  testing::sync(c());
  const auto again = of_kind<Resized>(log_->events.wait(count_at_least<Resized>(3)));
  ASSERT_EQ(again.size(), 3u);
  // The host sets pixels, so 120 × 80 at scale 2 reaches the handler as logical 60 × 40.
  EXPECT_EQ(again[2].info, (WindowInfo{60, 40, 120, 80, 2.0, 0.5}));
}

TEST_F(WindowShell, ACloseFromAnotherThreadDropsTheHandlerOnTheWindowThread) {
  WindowHandle handle = open_child();
  const xcb_window_t child = handle.x11_window();
  // The closing thread is neither the opener nor the window thread, so a drop on the wrong thread
  // would show in the ids.
  std::thread closer([&] { handle.close(); });
  closer.join();
  EXPECT_TRUE(log_->dropped.load());
  EXPECT_EQ(log_->dropped_on.load(), log_->built_on);
  EXPECT_FALSE(handle.is_open());
  // The close has waited for the window thread to end, so the list is final and WillClose must be
  // its last entry.
  const auto events = log_->events.items();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), Event(WindowEvent{WillClose{}}));
  EXPECT_EQ(of_kind<WillClose>(events).size(), 1u);
  // The window is gone from the server.
  EXPECT_FALSE(x11::reply<xcb_get_geometry_reply_t>(c(), xcb_get_geometry(c(), child).sequence));
}

TEST_F(WindowShell, TheHandlerCanCloseItsWindow) {
  WindowHandle handle = open_child();
  log_->next_frame([](Window& w) { w.close(); });
  log_->events.wait(count_at_least<WillClose>(1));
  // The thread ends by itself; releasing the handle afterwards only joins it.
  handle.close();
  // WillClose is recorded before the handler is dropped, so this check relies on the close above
  // having joined the thread.
  EXPECT_TRUE(log_->dropped.load());
  EXPECT_EQ(log_->dropped_on.load(), log_->built_on);
}

TEST_F(WindowShell, OpeningReportsEveryFailure) {
  // The id names no window, and the server answers with X error 3, BadWindow.
  const auto no_parent = open_parented(0x3FFFFF, Options{"Brackmoor", 100, 100, 1.0}, recorder(log_));
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error(), "The X server refused to create the window (error 3).");

  const auto empty = open_parented(parent_, Options{"Brackmoor", 100, 100, 1.0},
                                   [](Window&) -> std::unique_ptr<Handler> { return nullptr; });
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "The window's handler could not be made.");

  const auto thrown = open_parented(parent_, Options{"Brackmoor", 100, 100, 1.0},
                                    [](Window&) -> std::unique_ptr<Handler> { throw std::runtime_error("no fonts"); });
  ASSERT_FALSE(thrown);
  // The text of the exception is appended to the message that a null handler gives.
  EXPECT_EQ(thrown.error(), "The window's handler could not be made: no fonts");

  // Comes last because the openings above need DISPLAY to lead to the test's server.
  setenv("DISPLAY", ":99999", 1);
  const auto no_display = open_parented(parent_, Options{"Brackmoor", 100, 100, 1.0}, recorder(log_));
  ASSERT_FALSE(no_display);
  EXPECT_EQ(no_display.error(), "Cannot connect to the X display.");
}

// A build that waits until the test lets it go, as a slow editor does.
struct HeldBuild {
  // Guards both flags, and `changed` serves both directions: started for the test thread, released
  // for the window thread.
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, released = false;

  // The wrapped build refers to this object, which must therefore outlive the window thread.
  Build around(Build inner) {
    return [this, inner = std::move(inner)](Window& window) {
      {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        // Waiting gives up the mutex, so the test can check `started` and call release. A release
        // that came earlier is not missed, as the flag is tested first. After ten seconds the
        // build goes on regardless, so a failed test cannot hang in the close that waits for it.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
      }
      return inner(window);
    };
  }
  bool wait_started() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return started; });
  }
  void release() {
    const std::lock_guard guard(mutex);
    released = true;
    changed.notify_all();
  }
};

// A child opened early at scale 2, logical 200 × 150, whose build `held`
// holds; none when it did not open or its build did not start.
std::optional<WindowHandle> open_held(HeldBuild& held, const std::shared_ptr<Log>& log, xcb_window_t parent) {
  auto handle = open_parented_early(parent, Options{"Brackmoor", 200, 150, 2.0}, held.around(recorder(log)),
                                    std::chrono::seconds(10));
  EXPECT_TRUE(handle) << handle.error();
  // If the build does not start in time, the handle is released on return, which closes the window
  // and waits for its thread.
  if (!handle || !held.wait_started()) return std::nullopt;
  return std::move(*handle);
}

TEST_F(WindowShell, AnEarlyOpeningAnswersOnceTheWindowExistsAndBuildsTheHandlerAfter) {
  // Declared before the handle, so that if an assertion leaves the test early, the handle goes
  // first and its thread ends while this object still exists.
  HeldBuild held;
  auto handle = open_held(held, log_, parent_);
  ASSERT_TRUE(handle);
  // Answered while the build is still held: the window is there, mapped,
  // and nothing has reached a handler yet.
  const xcb_window_t child = handle->x11_window();
  ASSERT_NE(child, 0u);
  EXPECT_TRUE(handle->is_open());
  const auto attributes =
      x11::reply<xcb_get_window_attributes_reply_t>(c(), xcb_get_window_attributes(c(), child).sequence);
  ASSERT_TRUE(attributes);
  // Viewable means that the window and all its ancestors are mapped, not just that a map was
  // requested.
  EXPECT_EQ(attributes->map_state, XCB_MAP_STATE_VIEWABLE);
  EXPECT_TRUE(log_->events.items().empty());
  EXPECT_EQ(log_->frames.load(), 0);

  held.release();
  const auto events = log_->events.wait(count_at_least<Resized>(1));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), Event(WindowEvent{Resized{WindowInfo{200, 150, 400, 300, 2.0, 0.5}}}));
  // The id given out before the build is that of the window the handler was built for.
  EXPECT_EQ(log_->window.load(), child);
  log_->events.wait([&](const auto&) { return log_->frames.load() >= 2; });
  EXPECT_GE(log_->frames.load(), 2);
  handle->close();
  EXPECT_TRUE(log_->dropped.load());
  EXPECT_EQ(log_->dropped_on.load(), log_->built_on);
}

TEST_F(WindowShell, ClosingAnEarlyWindowWhileItsHandlerIsBuiltIsSafe) {
  // Closed from another thread while the build is held: the close waits for
  // the build, the handler hears only its size and the close, and is
  // dropped on the window thread.
  {
    HeldBuild held;
    auto handle = open_held(held, log_, parent_);
    ASSERT_TRUE(handle);
    const xcb_window_t child = handle->x11_window();
    std::thread closer([&] { handle->close(); });
    // Close and release run on two threads with no fixed order, so the close may begin before or
    // after the build goes on. The checks below hold for both.
    held.release();
    closer.join();
    EXPECT_FALSE(handle->is_open());
    EXPECT_TRUE(log_->dropped.load());
    EXPECT_EQ(log_->dropped_on.load(), log_->built_on);
    const auto events = log_->events.items();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), Event(WindowEvent{WillClose{}}));
    EXPECT_EQ(of_kind<WillClose>(events).size(), 1u);
    EXPECT_FALSE(x11::reply<xcb_get_geometry_reply_t>(c(), xcb_get_geometry(c(), child).sequence));
  }
  // Opened and closed at once, again and again: every window goes, every
  // handler is dropped.
  for (int round = 0; round < 20; ++round) {
    // A log for each round, so `dropped` starts out false and nothing from an earlier round can
    // satisfy the check.
    auto log = std::make_shared<Log>();
    auto handle = open_parented_early(parent_, Options{"Brackmoor", 200, 150, 1.0}, recorder(log),
                                      std::chrono::seconds(10));
    ASSERT_TRUE(handle) << handle.error();
    handle->close();
    EXPECT_FALSE(handle->is_open());
    // Holds even when the close overtakes the build: the handler is still made, then dropped,
    // before close returns.
    EXPECT_TRUE(log->dropped.load()) << round;
  }
  // Covers the held window and the 20 of the loop, 21 in all.
  EXPECT_TRUE(testing::children(c(), parent_).empty());
}

TEST_F(WindowShell, AnEarlyWindowWhoseHandlerCannotBeMadeCloses) {
  for (const Build& build : {Build([](Window&) -> std::unique_ptr<Handler> { return nullptr; }),
                             Build([](Window&) -> std::unique_ptr<Handler> { throw std::runtime_error("no fonts"); })}) {
    auto handle = open_parented_early(parent_, Options{"Brackmoor", 100, 100, 1.0}, build, std::chrono::seconds(10));
    // The opening succeeds although the build fails, because it is answered once the window
    // exists.
    ASSERT_TRUE(handle) << handle.error();
    const xcb_window_t child = handle->x11_window();
    // Polls the handle, as there is no handler here that could record a WillClose. The window must
    // already be gone from the server when is_open turns false, since the next check does not
    // wait.
    EXPECT_TRUE(base::testing::wait_until(std::chrono::seconds(10), [&] { return !handle->is_open(); }));
    EXPECT_FALSE(x11::reply<xcb_get_geometry_reply_t>(c(), xcb_get_geometry(c(), child).sequence));
    handle->close();
  }
  // A window that cannot be made is still an error.
  const auto no_parent = open_parented_early(0x3FFFFF, Options{"Brackmoor", 100, 100, 1.0}, recorder(log_));
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error(), "The X server refused to create the window (error 3).");
}

TEST_F(WindowShell, ATopLevelWindowRunsOnTheCallingThreadUntilTheWindowManagerClosesIt) {
  set_application_class("Brackmoor");
  // The class belongs to the whole process, so this test relies on no earlier call in it having
  // set another name.
  set_application_class("Other");  // the first name stays
  EXPECT_EQ(application_class(), "Brackmoor");
  std::atomic<bool> returned{false};
  std::thread::id ran_on;
  // run blocks until the window closes, so it gets a thread that stands in for a program's main
  // thread.
  std::thread runner([&] {
    ran_on = std::this_thread::get_id();
    // The escapes are the UTF-8 bytes of an em dash, to show that _NET_WM_NAME carries text beyond
    // ASCII.
    const auto result = run(Options{"Brackmoor \xE2\x80\x94 error", 360, 93, 1.0}, recorder(log_));
    EXPECT_TRUE(result) << result.error();
    returned = true;
  });
  log_->events.wait(count_at_least<Resized>(1));
  // run hands out no handle, so the window id comes from the log.
  const xcb_window_t w = log_->window.load();
  ASSERT_NE(w, 0u);
  // WM_CLASS holds two names, each ended by a NUL: 9 + 1 + 9 + 1 = 20 bytes. The length is given
  // because the string would otherwise stop at the first NUL.
  EXPECT_EQ(property_text(c(), w, XCB_ATOM_WM_CLASS), std::string("Brackmoor\0Brackmoor\0", 20));
  EXPECT_EQ(property_text(c(), w, x11::atom(c(), "_NET_WM_NAME")), "Brackmoor \xE2\x80\x94 error");
  // A fixed size: the minimum and the maximum are the size.
  const std::string hints = property_text(c(), w, XCB_ATOM_WM_NORMAL_HINTS);
  // The size hints are 18 fields of 32 bits, 72 bytes.
  ASSERT_EQ(hints.size(), 18 * 4u);
  const auto* h = reinterpret_cast<const std::uint32_t*>(hints.data());
  // 48 is 16 + 32, the flags that mark the minimum and the maximum size as set. Fields 5 and 6
  // hold the minimum, 7 and 8 the maximum.
  EXPECT_EQ(h[0], 48u);
  EXPECT_EQ(h[5], 360u);
  EXPECT_EQ(h[6], 93u);
  EXPECT_EQ(h[7], 360u);
  EXPECT_EQ(h[8], 93u);
  EXPECT_FALSE(returned.load());

  // The window manager's close button.
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = w;
  message.type = x11::atom(c(), "WM_PROTOCOLS");
  message.data.data32[0] = x11::atom(c(), "WM_DELETE_WINDOW");
  // With an empty event mask the server delivers the message to the client that created the
  // window, which is the shell's own connection.
  xcb_send_event(c(), 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  testing::sync(c());
  runner.join();
  EXPECT_TRUE(returned.load());
  // ran_on is a plain variable and is read only after the join.
  EXPECT_EQ(log_->built_on, ran_on);
  EXPECT_EQ(log_->dropped_on.load(), ran_on);
  EXPECT_EQ(log_->events.items().back(), Event(WindowEvent{WillClose{}}));
}

}  // namespace
}  // namespace platform::window
