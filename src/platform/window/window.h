// The window shell: a window with a handler that receives its events and a
// frame tick. On Linux each window has an X connection and a thread of its
// own: a child of another X11 window (a plug-in inside its host) runs on a
// thread that `open_parented` starts, a top-level window (a program's main
// window) runs on the thread that calls `run` until it closes. The handler
// is built, called and dropped on that thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/expected.h"

#include "platform/window/event.h"

struct xcb_connection_t;

namespace platform::window {

enum class Cursor : std::uint8_t {
  Arrow,       // the default arrow
  ResizeNwse,  // a double arrow from top left to bottom right
};

struct Options {
  std::string title;            // WM_NAME and _NET_WM_NAME
  double width = 0.0;           // logical size
  double height = 0.0;
  std::optional<double> scale;  // a fixed scale; none asks the system's (Xft.dpi / 96, else 1)
  bool resizable = false;       // top-level: false pins the size hints to the size
};

// The native handles of an X11 window, for the pixel presenter.
struct X11Handles {
  xcb_connection_t* connection = nullptr;
  int screen = 0;
  std::uint32_t window = 0;
};

// The window as its handler sees it, on the window thread.
class Window {
 public:
  virtual ~Window() = default;
  // Asks for a new logical size; a Resized event follows when the server
  // has applied it.
  virtual void resize(double logical_width, double logical_height) = 0;
  virtual void set_cursor(Cursor cursor) = 0;
  // Takes the keyboard focus.
  virtual void focus() = 0;
  // Closes the window once the current callback returns.
  virtual void close() = 0;
  virtual double scale() const = 0;
  virtual std::optional<X11Handles> x11() const = 0;
  // The native window of a Win32 shell (an HWND); none elsewhere, or while
  // that shell has none.
  virtual std::optional<std::uintptr_t> win32() const { return std::nullopt; }
};

class Handler {
 public:
  virtual ~Handler() = default;
  // Once a tick of the shell's frame timer (about 60 a second).
  virtual void on_frame(Window& window) = 0;
  virtual EventStatus on_event(Window& window, const Event& event) = 0;
};

// Makes the handler once the window exists, on the window thread; the first
// event it then receives is a Resized with the window's size. A null result
// or an exception fails the opening.
using Build = std::function<std::unique_ptr<Handler>(Window&)>;

class WindowHandle;

namespace detail {
struct Shared;
// When the window thread tells the opener the window is there.
enum class Report : std::uint8_t {
  Built,    // once the handler is built too: a handler that fails fails the opening
  Created,  // once the window exists; the handler is built after
};
base::expected<WindowHandle, std::string> open_child(std::uint32_t parent, const Options& options, Build build,
                                                     std::chrono::milliseconds wait, Report when);
}  // namespace detail

// An open child window. Releasing it (or `close`) closes the window: the
// handler gets WillClose and is dropped on the window thread, and the call
// waits for that thread to end.
class WindowHandle {
 public:
  WindowHandle() = default;
  ~WindowHandle();
  WindowHandle(WindowHandle&& other) noexcept;
  WindowHandle& operator=(WindowHandle&& other) noexcept;
  WindowHandle(const WindowHandle&) = delete;
  WindowHandle& operator=(const WindowHandle&) = delete;

  void close();
  // The window is still open (it may have been closed from inside).
  bool is_open() const;
  std::uint32_t x11_window() const;

 private:
  friend base::expected<WindowHandle, std::string> detail::open_child(std::uint32_t, const Options&, Build,
                                                                   std::chrono::milliseconds, detail::Report);
  WindowHandle(std::shared_ptr<detail::Shared> shared, std::thread thread);
  std::shared_ptr<detail::Shared> shared_;
  std::thread thread_;
};

// Opens a child of the X11 window `parent` on the default display, on a
// thread of its own. Always answers within `wait`: the open window, or why
// it could not be opened.
base::expected<WindowHandle, std::string> open_parented(std::uint32_t parent, const Options& options, Build build,
                                                      std::chrono::milliseconds wait = std::chrono::seconds(5));

// The same, but answers as soon as the window exists, before the handler
// is built: the opener waits for nothing else. The handler is then built on
// the window thread, before any event or frame; one that cannot be made
// closes the window (the reason goes to standard error), and closing the
// handle meanwhile waits for the build to end.
base::expected<WindowHandle, std::string> open_parented_early(std::uint32_t parent, const Options& options,
                                                            Build build,
                                                            std::chrono::milliseconds wait = std::chrono::seconds(5));

// Opens a top-level window on the default display and runs it on the calling
// thread until it closes (by `Window::close`, or the window manager's close
// button). An error when it could not be opened.
base::expected<void, std::string> run(const Options& options, Build build);

// The application class of top-level windows (WM_CLASS), set once for the
// process: a later call keeps the first name.
void set_application_class(std::string_view name);
std::optional<std::string> application_class();

// Gives the keyboard focus to the first child of `window` (the window that
// an embedded editor opened in it), when it has one: a window manager
// focuses only top-level windows. On X11; elsewhere nothing.
void focus_first_child(const Window& window);

// The frame tick of every window.
inline constexpr std::chrono::milliseconds FRAME_INTERVAL{16};

}  // namespace platform::window
