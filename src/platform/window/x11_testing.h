// For tests that drive real X11 windows (with base/xvfb_testing.h): a test's
// own connection, windows made on it, synthetic input through XTest and
// bounded waits. Link PkgConfig::PLATFORM_XTEST to use `fake`.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/xvfb_testing.h"
#include "platform/window/x11_reply.h"

namespace platform::window::testing {

using Connection = std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)>;

inline Connection connect(const std::string& display) {
  return Connection(xcb_connect(display.c_str(), nullptr), xcb_disconnect);
}

inline xcb_screen_t* first_screen(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data; }

// Waits until the server has handled every request sent so far.
inline bool sync(xcb_connection_t* c) {
  return static_cast<bool>(x11::reply<xcb_get_input_focus_reply_t>(c, xcb_get_input_focus(c).sequence));
}

// The children of `window`, bottom first; none when the server cannot tell.
inline std::vector<xcb_window_t> children(xcb_connection_t* c, xcb_window_t window) {
  const auto tree = x11::reply<xcb_query_tree_reply_t>(c, xcb_query_tree(c, window).sequence);
  if (!tree) return {};
  const xcb_window_t* first = xcb_query_tree_children(tree.get());
  return std::vector<xcb_window_t>(first, first + xcb_query_tree_children_length(tree.get()));
}

// A mapped top-level window at (x, y) of the root, selecting `events`.
inline xcb_window_t make_window(xcb_connection_t* c, std::int16_t x, std::int16_t y, std::uint16_t width,
                                std::uint16_t height, std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY) {
  xcb_screen_t* screen = first_screen(c);
  const xcb_window_t w = xcb_generate_id(c);
  const std::uint32_t values[] = {screen->white_pixel, events};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, x, y, width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c, w);
  sync(c);
  return w;
}

// The key code that gives `keysym` without modifiers, or 0.
inline xcb_keycode_t keycode_of(xcb_connection_t* c, std::uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  const auto r = x11::reply<xcb_get_keyboard_mapping_reply_t>(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, count).sequence);
  if (!r) return 0;
  const auto* syms = xcb_get_keyboard_mapping_keysyms(r.get());
  for (int k = 0; k < count; ++k)
    if (syms[k * r->keysyms_per_keycode] == keysym) return static_cast<xcb_keycode_t>(setup->min_keycode + k);
  return 0;
}

// Synthetic input: XCB_KEY_PRESS, XCB_KEY_RELEASE, XCB_BUTTON_PRESS,
// XCB_BUTTON_RELEASE with a key code or button; XCB_MOTION_NOTIFY to root
// coordinates (x, y).
inline void fake(xcb_connection_t* c, std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0) {
  xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, XCB_NONE, x, y, 0);
  sync(c);
}
inline void tap(xcb_connection_t* c, std::uint8_t keycode) {
  fake(c, XCB_KEY_PRESS, keycode);
  fake(c, XCB_KEY_RELEASE, keycode);
}
inline void click(xcb_connection_t* c, std::uint8_t button) {
  fake(c, XCB_BUTTON_PRESS, button);
  fake(c, XCB_BUTTON_RELEASE, button);
}

// The next event on the test's own connection that `wanted` accepts, within
// the bound; null when none came.
inline x11::Owned<xcb_generic_event_t> next_event(xcb_connection_t* c,
                                                  const std::function<bool(const xcb_generic_event_t*)>& wanted,
                                                  std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      x11::Owned<xcb_generic_event_t> owned(e);
      if (wanted(e)) return owned;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || xcb_connection_has_error(c)) return nullptr;
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}

// A private X server for the test, DISPLAY pointing at it (for code that
// opens the default display), and the test's own connection to it.
struct TestDisplay {
  std::unique_ptr<base::testing::Xvfb> server;
  Connection connection{nullptr, xcb_disconnect};

  static base::expected<TestDisplay, std::string> start(const base::testing::XvfbOptions& options = {}) {
    auto server = base::testing::Xvfb::start(options);
    if (!server) return tl::unexpected(server.error());
    TestDisplay d;
    d.server = std::move(*server);
    d.server->use();
    d.connection = connect(d.server->display());
    if (xcb_connection_has_error(d.connection.get()))
      return tl::unexpected("Cannot connect to the test's X server " + d.server->display() + ".");
    return d;
  }
  xcb_connection_t* c() const { return connection.get(); }
  xcb_window_t root() const { return first_screen(connection.get())->root; }
};

// The window that has the keyboard focus (0 for none or the pointer root).
inline xcb_window_t input_focus(xcb_connection_t* c) {
  const auto reply = x11::reply<xcb_get_input_focus_reply_t>(c, xcb_get_input_focus(c).sequence);
  if (!reply || reply->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return XCB_NONE;
  return reply->focus;
}

// A real window manager (Debian's openbox) on the test's server, started
// for the test and stopped by its pid; ready once it has announced itself
// on the root window (_NET_SUPPORTING_WM_CHECK). It focuses each top-level
// window it maps, as a user's desktop does.
class WindowManager {
 public:
  static base::expected<std::unique_ptr<WindowManager>, std::string> start(const TestDisplay& display) {
    const char* program = "/usr/bin/openbox";
    if (access(program, X_OK) != 0) return tl::unexpected(std::string("openbox is not installed (package openbox)."));
    std::vector<std::string> words = {program, "--sm-disable"};
    std::vector<std::string> assignments = {"DISPLAY=" + display.server->display()};
    if (const char* home = std::getenv("HOME")) assignments.push_back(std::string("HOME=") + home);
    if (const char* path = std::getenv("PATH")) assignments.push_back(std::string("PATH=") + path);
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto& a : assignments) envp.push_back(a.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return tl::unexpected(std::string("openbox could not be started: ") + std::strerror(failed));
    std::unique_ptr<WindowManager> manager(new WindowManager(pid));
    xcb_connection_t* c = display.c();
    const xcb_atom_t check = x11::atom(c, "_NET_SUPPORTING_WM_CHECK");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto reply = x11::reply<xcb_get_property_reply_t>(
          c, xcb_get_property(c, 0, display.root(), check, XCB_ATOM_WINDOW, 0, 1).sequence);
      // Announced, and its start-up over: it then puts the focus on a
      // window of its own (only then does it focus the windows it maps).
      if (reply && xcb_get_property_value_length(reply.get()) == 4 && input_focus(c) != XCB_NONE) return manager;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return tl::unexpected(std::string("openbox did not announce itself within 20 s."));
  }
  ~WindowManager() { base::testing::stop_child(pid_); }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

 private:
  explicit WindowManager(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

// A list that one thread fills and another waits on, with a bound.
template <class T>
class Recorded {
 public:
  void add(T item) {
    const std::lock_guard guard(mutex_);
    items_.push_back(std::move(item));
    changed_.notify_all();
  }
  // Wakes the waiters to look again (for conditions kept outside the list).
  void notify() {
    const std::lock_guard guard(mutex_);
    changed_.notify_all();
  }
  // Waits until `done` holds for the items, at most `bound`; gives them.
  std::vector<T> wait(const std::function<bool(const std::vector<T>&)>& done,
                      std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [&] { return done(items_); });
    return items_;
  }
  std::vector<T> items() {
    const std::lock_guard guard(mutex_);
    return items_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> items_;
};

}  // namespace platform::window::testing
