/*
 * Opens X11 windows, as a child of a host's window on a thread of its own or as a top-level window
 * on the caller's thread, and drives a handler from one loop. For a child, open_child() starts the
 * thread and waits for its report in detail::Shared, while the thread creates the window, builds
 * the handler and enters run(). The loop drains X events into the handler, calls on_frame at
 * intervals and sleeps in poll() until there is more to do. WindowHandle closes the window by
 * setting a flag in Shared, waking the loop and joining the thread.
 */
#include "platform/window/window.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_cursor.h>
// xkb.h names a field `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/window/x11_keys.h"
#include "platform/window/x11_reply.h"

namespace platform::window {

namespace {

// The mutex and the name are function-local statics, so they are constructed on first use, even
// when that happens during another file's static initialisation.
std::mutex& class_mutex() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& class_name() {
  static std::optional<std::string> name;
  return name;
}

}  // namespace

void set_application_class(std::string_view name) {
  const std::lock_guard guard(class_mutex());
  // The first name wins: after "a", a call with "b" changes nothing.
  if (!class_name()) class_name() = std::string(name);
}

// Returns a copy made under the lock, so the caller can use it after the lock is gone.
std::optional<std::string> application_class() {
  const std::lock_guard guard(class_mutex());
  return class_name();
}

namespace {

// The window's first child; none without one.
std::optional<xcb_window_t> first_child(xcb_connection_t* c, xcb_window_t window) {
  const auto tree = x11::reply<xcb_query_tree_reply_t>(c, xcb_query_tree(c, window).sequence);
  if (!tree || xcb_query_tree_children_length(tree.get()) == 0) return std::nullopt;
  // The server lists children from the bottom of the stacking order up, so with several children
  // this is the lowest one.
  return xcb_query_tree_children(tree.get())[0];
}

void give_focus(xcb_connection_t* c, xcb_window_t window) {
  // If the window later stops being viewable, the server moves the focus to its parent.
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
  xcb_flush(c);
}

}  // namespace

void focus_first_child(const Window& window) {
  const std::optional<X11Handles> handles = window.x11();
  if (!handles || handles->connection == nullptr) return;
  if (const auto child = first_child(handles->connection, handles->window)) give_focus(handles->connection, *child);
}


namespace detail {

// What the opener and the window thread share.
struct Shared {
  // Guards done, opened, abandoned, error and window while the opener waits. The atomics below are
  // used without it.
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;       // the window thread has reported
  bool opened = false;     // ... an open window
  bool abandoned = false;  // the opener stopped waiting
  std::string error;
  std::uint32_t window = 0;

  std::atomic<bool> close_requested{false};
  std::atomic<bool> closed{false};
  // Set before the thread starts. It stays -1 for run(), which has no other thread to wake it.
  int wake = -1;  // eventfd that interrupts the window thread's wait

  // Runs when the last owner lets go, so the descriptor outlives both the handle and a detached
  // window thread.
  ~Shared() {
    if (wake >= 0) ::close(wake);
  }
  void request_close() {
    // The flag is set before the write: a loop woken first could find no request and go back to
    // sleep. Repeated calls do no harm.
    close_requested.store(true);
    const std::uint64_t one = 1;
    if (wake >= 0) {
      [[maybe_unused]] const auto n = ::write(wake, &one, sizeof one);
    }
  }
};

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

// X11 sides are 16-bit; a window is at least one pixel each way.
std::uint32_t physical_side(double logical, double scale) {
  // A 300 wide window at scale 1.5 becomes 450 pixels. The negated test below also catches NaN,
  // which compares false with everything, so it gives 1 as zero and negative sizes do.
  const double v = std::round(logical * scale);
  if (!(v >= 1.0)) return 1;
  return v >= 65535.0 ? 65535u : static_cast<std::uint32_t>(v);
}

// The desktop's scale: the Xft.dpi resource over 96, else 1.
double system_scale(xcb_connection_t* c, xcb_screen_t* screen) {
  // The length counts 4-byte units, so up to 4 MiB of resource text is read.
  const auto cookie = xcb_get_property(c, 0, screen->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1 << 20);
  const auto r = x11::reply<xcb_get_property_reply_t>(c, cookie.sequence);
  if (!r || r->format != 8) return 1.0;
  const std::string text(static_cast<const char*>(xcb_get_property_value(r.get())),
                         static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    static constexpr std::string_view key = "Xft.dpi:";
    // The key must stand at the very start of the line.
    if (line.compare(0, key.size(), key) != 0) continue;
    // strtod skips the blanks after the colon: "Xft.dpi: 144" gives 144 / 96 = 1.5. A value that
    // is not a positive finite number is passed over and the search goes on.
    const double dpi = std::strtod(line.c_str() + key.size(), nullptr);
    if (std::isfinite(dpi) && dpi > 0.0) return dpi / 96.0;
  }
  return 1.0;
}

// One window with its own X connection, which it closes when destroyed. Requests are only buffered
// by xcb, so methods that may be called outside the loop's own flush flush for themselves.
class X11Window final : public Window {
 public:
  // A parent of 0 asks for a top-level window. When make() fails halfway, the destructor of w
  // releases whatever had been set up by then.
  static base::expected<std::unique_ptr<X11Window>, std::string> create(std::uint32_t parent, const Options& options) {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c)) {
      // xcb_connect gives a connection object even when it fails, and that object has to be
      // released too.
      xcb_disconnect(c);
      return tl::unexpected(std::string("Cannot connect to the X display."));
    }
    std::unique_ptr<X11Window> w(new X11Window(c, screen_number, parent == 0));
    if (auto made = w->make(parent, options); !made) return tl::unexpected(made.error());
    return w;
  }

  ~X11Window() override {
    // An event that run() took from the queue but did not get to handle still belongs to this
    // object. Everything that needs the connection is released before the disconnect at the end.
    std::free(held_);
    if (cursor_context_ != nullptr) xcb_cursor_context_free(cursor_context_);
    if (font_cursor_ != XCB_NONE) xcb_free_cursor(c_, font_cursor_);
    // Waits for the server to take the window away: a host that looks at its
    // parent window after closing the editor finds no child left behind.
    if (window_ != XCB_NONE && !destroyed_) std::free(xcb_request_check(c_, xcb_destroy_window_checked(c_, window_)));
    xcb_flush(c_);
    if (xkb_state_ != nullptr) xkb_state_unref(xkb_state_);
    if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
    if (xkb_ != nullptr) xkb_context_unref(xkb_);
    xcb_disconnect(c_);
  }

  // Window
  void resize(double logical_width, double logical_height) override {
    // width_ and height_ stay as they are here. They change when the server's ConfigureNotify
    // arrives, and that is also when the handler gets Resized.
    const std::uint32_t size[2] = {physical_side(logical_width, scale_), physical_side(logical_height, scale_)};
    // The size hints move first, since a window manager could hold the window to the old minimum
    // and maximum.
    if (top_level_ && !resizable_) set_fixed_size(size[0], size[1]);
    xcb_configure_window(c_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_flush(c_);
  }

  void set_cursor(Cursor cursor) override {
    // cursor_ starts as Arrow, so asking for the arrow on a fresh window sends nothing and the
    // window keeps showing its parent's cursor.
    if (cursor == cursor_) return;
    cursor_ = cursor;
    const xcb_cursor_t id = load_cursor(cursor);
    xcb_change_window_attributes(c_, window_, XCB_CW_CURSOR, &id);
    xcb_flush(c_);
  }

  void focus() override {
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_PARENT, window_, XCB_CURRENT_TIME);
    xcb_flush(c_);
  }

  // Only marks the window: the loop leaves at its next check, so a handler can call this from its
  // own callback without the window vanishing under it.
  void close() override { closing_ = true; }
  double scale() const override { return scale_; }
  std::optional<X11Handles> x11() const override { return X11Handles{c_, screen_number_, window_}; }

  std::uint32_t id() const { return window_; }

  // Runs the handler until the window closes, then tells it and drops it.
  void run(std::unique_ptr<Handler> handler, detail::Shared& shared) {
    handler_ = handler.get();
    // The handler learns its size and scale before any other event or frame.
    guarded([&] { deliver(WindowEvent{Resized{info()}}); });
    auto next_frame = Clock::now();
    while (!closing_) {
      // May set closing_, either through an X event or through the handler; the checks that follow
      // keep a frame from being run after that.
      drain();
      if (exposed_) {
        exposed_ = false;
        guarded([&] { deliver(WindowEvent{Exposed{}}); });
      }
      if (shared.close_requested.load() || xcb_connection_has_error(c_)) closing_ = true;
      if (closing_) break;
      auto now = Clock::now();
      if (now >= next_frame) {
        guarded([&] { handler_->on_frame(*this); });
        // Frames keep to a fixed grid, and missed ones are skipped instead of caught up. With an
        // interval of 15 ms, a frame due at 100 and run at 104 puts the next at 115; run at 120,
        // the grid time 115 has passed already, so the next is due at 135.
        next_frame += FRAME_INTERVAL;
        if (next_frame <= now) next_frame = now + FRAME_INTERVAL;
      }
      if (closing_) break;
      xcb_flush(c_);
      // Waiting for a reply can move events from the socket into xcb's queue, where poll() cannot
      // see them. Taking one here makes the timeout 0, and drain() handles it first, so the order
      // of events is kept.
      held_ = xcb_poll_for_queued_event(c_);  // read meanwhile by a bounded wait
      now = Clock::now();
      int timeout = 0;
      if (held_ == nullptr && next_frame > now)
        timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next_frame - now).count());
      pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {shared.wake, POLLIN, 0}};
      poll(fds, shared.wake >= 0 ? 2 : 1, timeout);
      // Reading sets the eventfd's counter back to zero; left unread, it would make each later
      // poll() return at once. The request itself is in close_requested.
      if (shared.wake >= 0 && (fds[1].revents & POLLIN) != 0) {
        std::uint64_t count;
        [[maybe_unused]] auto n = ::read(shared.wake, &count, sizeof count);
      }
    }
    guarded([&] { deliver(WindowEvent{WillClose{}}); });
    // Cleared before the handler is destroyed, so that deliver() and key() cannot reach it any
    // more. The window and its connection still exist while the handler is torn down.
    handler_ = nullptr;
    handler.reset();
  }

 private:
  X11Window(xcb_connection_t* c, int screen_number, bool top_level)
      : c_(c), screen_number_(screen_number), top_level_(top_level) {}

  base::expected<void, std::string> make(std::uint32_t parent, const Options& options) {
    screen_ = x11::screen(c_, screen_number_);
    if (screen_ == nullptr) return tl::unexpected(std::string("The X display has no screen ") + std::to_string(screen_number_) + ".");
    resizable_ = options.resizable;
    // A scale from the options counts only when it is finite and positive, because sizes and
    // positions are later divided by it.
    scale_ = options.scale && std::isfinite(*options.scale) && *options.scale > 0.0 ? *options.scale
                                                                                      : system_scale(c_, screen_);
    width_ = physical_side(options.width, scale_);
    height_ = physical_side(options.height, scale_);

    window_ = xcb_generate_id(c_);
    const std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP;
    // The values must stand in the order of the mask's bits: background, border, event mask,
    // colormap.
    const std::uint32_t values[] = {
        screen_->black_pixel, 0,
        XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_KEY_PRESS |
            XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
            XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW |
            XCB_EVENT_MASK_FOCUS_CHANGE,
        screen_->default_colormap};
    const auto made = xcb_create_window_checked(c_, screen_->root_depth, window_, top_level_ ? screen_->root : parent,
                                                0, 0, static_cast<std::uint16_t>(width_),
                                                static_cast<std::uint16_t>(height_), 0,
                                                XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, mask, values);
    if (const int error = x11::check(c_, made); error != 0) {
      // No window exists under this id, so the destructor must not try to destroy it. A negative
      // result stands for a missing answer, a positive one for the server's error code.
      window_ = XCB_NONE;
      if (error < 0) return tl::unexpected(std::string("The X server did not answer the window's creation."));
      return tl::unexpected(fmt::format("The X server refused to create the window (error {}).", error));
    }
    // Where keys that the handler ignores are sent in a child window.
    parent_ = top_level_ ? screen_->root : parent;

    const xcb_atom_t utf8 = x11::atom(c_, "UTF8_STRING");
    const xcb_atom_t net_name = x11::atom(c_, "_NET_WM_NAME");
    const auto title_length = static_cast<std::uint32_t>(options.title.size());
    // The title is labelled as UTF-8 where the server knows that type, else as a plain STRING. The
    // bytes are the same either way.
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, utf8 != XCB_NONE ? utf8 : xcb_atom_t{XCB_ATOM_STRING},
                        8, title_length, options.title.data());
    if (net_name != XCB_NONE && utf8 != XCB_NONE)
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, net_name, utf8, 8, title_length, options.title.data());
    if (top_level_) {
      if (const auto name = application_class()) {
        // WM_CLASS holds two zero-terminated strings, the instance and the class, and both get the
        // same name here: "demo" makes 10 bytes.
        std::string value = *name + '\0' + *name + '\0';
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(value.size()), value.data());
      }
      // With this protocol announced, the window manager's close button sends a client message
      // that handle() turns into closing_; without it, the window manager may simply cut the
      // connection.
      protocols_ = x11::atom(c_, "WM_PROTOCOLS");
      delete_window_ = x11::atom(c_, "WM_DELETE_WINDOW");
      if (protocols_ != XCB_NONE && delete_window_ != XCB_NONE)
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, protocols_, XCB_ATOM_ATOM, 32, 1, &delete_window_);
      if (!resizable_) set_fixed_size(width_, height_);
    }
    // May fail without failing the window: keys then arrive as Unidentified, still with their
    // physical code and modifiers.
    setup_keyboard();
    // Mapped at the server before anyone hears of the window, so input and
    // requests that others send about it find it viewable.
    if (const int error = x11::check(c_, xcb_map_window_checked(c_, window_)); error != 0) {
      if (error < 0) return tl::unexpected(std::string("The X server did not answer the window's mapping."));
      return tl::unexpected(fmt::format("The X server refused to map the window (error {}).", error));
    }
    return {};
  }

  // WM_NORMAL_HINTS with the minimum and maximum size both at this size.
  void set_fixed_size(std::uint32_t width, std::uint32_t height) {
    std::uint32_t hints[18] = {};
    hints[0] = 16 | 32;  // PMinSize | PMaxSize
    // Fields 5 and 6 are the minimum width and height, 7 and 8 the maximum. For 640 by 480, fields
    // 5 and 7 hold 640, and 6 and 8 hold 480.
    hints[5] = hints[7] = std::max<std::uint32_t>(width, 1);
    hints[6] = hints[8] = std::max<std::uint32_t>(height, 1);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
  }

  // Each early return leaves xkb_state_ null, which key() checks; the destructor frees what was
  // made before it.
  void setup_keyboard() {
    if (!xkb_x11_setup_xkb_extension(c_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
      return;
    // A held key repeats as presses only, without releases in between.
    const auto flags = xcb_xkb_per_client_flags(c_, XCB_XKB_ID_USE_CORE_KBD,
                                                XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                                XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0);
    x11::reply<xcb_xkb_per_client_flags_reply_t>(c_, flags.sequence);
    xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (xkb_ == nullptr) return;
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(c_);
    if (device < 0) return;
    keymap_ = xkb_x11_keymap_new_from_device(xkb_, c_, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap_ != nullptr) xkb_state_ = xkb_state_new(keymap_);
  }

  // Tries the cursor theme first and caches what it finds. A failed context is remembered and not
  // tried again, while a cursor missing from the theme is looked up anew at each change.
  xcb_cursor_t load_cursor(Cursor cursor) {
    if (cursor_context_ == nullptr && !cursor_context_failed_) {
      cursor_context_failed_ = xcb_cursor_context_new(c_, screen_, &cursor_context_) < 0;
      if (cursor_context_failed_) cursor_context_ = nullptr;
    }
    const char* name = cursor == Cursor::ResizeNwse ? "bd_double_arrow" : "left_ptr";
    xcb_cursor_t id = XCB_NONE;
    if (cursor_context_ != nullptr) {
      auto& cached = cursor == Cursor::ResizeNwse ? resize_cursor_ : arrow_cursor_;
      if (cached == XCB_NONE) cached = xcb_cursor_load_cursor(cursor_context_, name);
      id = cached;
    }
    if (id != XCB_NONE || cursor == Cursor::Arrow) return id;  // none inherits the parent's arrow
    // No theme has the double arrow: the cursor font's bottom_right_corner.
    if (font_cursor_ == XCB_NONE) {
      const xcb_font_t font = xcb_generate_id(c_);
      xcb_open_font(c_, font, 6, "cursor");
      font_cursor_ = xcb_generate_id(c_);
      // In the cursor font each shape is followed by its mask, so shape 14 is drawn with mask 15,
      // black on white.
      constexpr std::uint16_t BOTTOM_RIGHT_CORNER = 14;
      xcb_create_glyph_cursor(c_, font_cursor_, font, font, BOTTOM_RIGHT_CORNER, BOTTOM_RIGHT_CORNER + 1, 0, 0, 0,
                              0xFFFF, 0xFFFF, 0xFFFF);
      // The glyph cursor no longer needs the font once it has been created.
      xcb_close_font(c_, font);
    }
    return font_cursor_;
  }

  // Derives the logical size from device pixels: 450 pixels at scale 1.5 are 300 logical ones.
  WindowInfo info() const {
    WindowInfo i;
    i.physical_width = width_;
    i.physical_height = height_;
    i.scale = scale_;
    i.inverse_scale = 1.0 / scale_;
    i.logical_width = width_ / scale_;
    i.logical_height = height_ / scale_;
    return i;
  }

  void deliver(const Event& event) {
    // The handler's answer goes unused here. Only key() acts on Ignored.
    if (handler_ == nullptr) return;
    const EventStatus status = handler_->on_event(*this, event);
    (void)status;
  }

  // The line on standard error, under the application's name when it has
  // one, as the program's other lines are.
  static void say_panicked(const char* what) {
    const auto name = application_class();
    std::fprintf(stderr, "%s%sWindow thread panicked: %s\n", name ? name->c_str() : "", name ? ": " : "", what);
  }

  // A handler's exception ends the window, as a crash of its thread would.
  template <class F>
  void guarded(F&& step) {
    // On a window thread, an exception that left the thread's function would end the whole
    // process, host included. closing_ only stops the loop, so the handler still gets WillClose
    // afterwards.
    try {
      step();
    } catch (const std::exception& e) {
      say_panicked(e.what());
      closing_ = true;
    } catch (...) {
      say_panicked("an unknown exception");
      closing_ = true;
    }
  }

  void drain() {
    for (;;) {
      // The event set aside by run() is older than anything still to be read, so it goes first.
      xcb_generic_event_t* e = held_ != nullptr ? held_ : xcb_poll_for_event(c_);
      held_ = nullptr;
      if (e == nullptr) return;
      // Exceptions stop inside guarded(), so the event is freed in any case and the rest of the
      // queue is still worked through.
      guarded([&] { handle(e); });
      std::free(e);
    }
  }

  Point logical(std::int16_t x, std::int16_t y) const { return Point{x / scale_, y / scale_}; }

  void handle(xcb_generic_event_t* e) {
    // The top bit marks an event that another client sent. A sent key press arrives as 0x82 and is
    // treated like the server's own, type 2.
    switch (e->response_type & 0x7F) {
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE:
        key(reinterpret_cast<xcb_key_press_event_t*>(e), (e->response_type & 0x7F) == XCB_KEY_PRESS);
        break;
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE: {
        const auto* b = reinterpret_cast<xcb_button_press_event_t*>(e);
        // A button change that yields no mouse event is dropped.
        if (auto m = x11::mouse_button(b->detail, (e->response_type & 0x7F) == XCB_BUTTON_PRESS,
                                       x11::modifiers_of_state(b->state)))
          deliver(*m);
        break;
      }
      case XCB_MOTION_NOTIFY: {
        const auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(e);
        deliver(MouseEvent{MouseMoved{logical(m->event_x, m->event_y), x11::modifiers_of_state(m->state)}});
        break;
      }
      case XCB_ENTER_NOTIFY:
        // Grabs also produce enter and leave events, with other modes, although the pointer has
        // not crossed the window's edge.
        if (reinterpret_cast<xcb_enter_notify_event_t*>(e)->mode == XCB_NOTIFY_MODE_NORMAL)
          deliver(MouseEvent{CursorEntered{}});
        break;
      case XCB_LEAVE_NOTIFY:
        if (reinterpret_cast<xcb_leave_notify_event_t*>(e)->mode == XCB_NOTIFY_MODE_NORMAL)
          deliver(MouseEvent{CursorLeft{}});
        break;
      case XCB_FOCUS_IN:
        // The pointer detail means that the window merely lies under the pointer while the focus
        // is elsewhere.
        if (reinterpret_cast<xcb_focus_in_event_t*>(e)->detail != XCB_NOTIFY_DETAIL_POINTER)
          deliver(WindowEvent{Focused{}});
        break;
      case XCB_FOCUS_OUT:
        if (reinterpret_cast<xcb_focus_out_event_t*>(e)->detail != XCB_NOTIFY_DETAIL_POINTER) {
          // Releases that happen while another window has the focus are not reported here. A key
          // left in the set would make its next press look like a repeat.
          held_keys_.reset();
          deliver(WindowEvent{Unfocused{}});
        }
        break;
      case XCB_EXPOSE:
        // Several exposures in one batch become a single Exposed, delivered by run() after the
        // drain.
        exposed_ = true;
        break;
      case XCB_CONFIGURE_NOTIFY: {
        const auto* c = reinterpret_cast<xcb_configure_notify_event_t*>(e);
        if (c->window != window_) break;
        const std::uint32_t w = std::max<std::uint32_t>(c->width, 1);
        const std::uint32_t h = std::max<std::uint32_t>(c->height, 1);
        // A window that was only moved gets this event too, with its size unchanged.
        if (w == width_ && h == height_) break;
        // Stored before the delivery, because info() reads these fields.
        width_ = w;
        height_ = h;
        deliver(WindowEvent{Resized{info()}});
        break;
      }
      case XCB_DESTROY_NOTIFY:
        if (reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window == window_) {
          // The window is gone already, for instance together with the host's parent window, so
          // the destructor must not destroy it again.
          destroyed_ = true;
          closing_ = true;
        }
        break;
      case XCB_CLIENT_MESSAGE: {
        const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
        // protocols_ is looked up for top-level windows only, so a client message does not close a
        // child window.
        if (m->type == protocols_ && protocols_ != XCB_NONE && m->data.data32[0] == delete_window_) closing_ = true;
        break;
      }
      default:
        break;
    }
  }

  void key(xcb_key_press_event_t* e, bool press) {
    KeyEvent k;
    k.state = press ? KeyState::Down : KeyState::Up;
    k.code = x11::code_of_keycode(e->detail);
    k.modifiers = x11::modifiers_of_state(e->state);
    if (xkb_state_ != nullptr) {
      // The level comes from the modifiers and group that the event carries.
      xkb_state_update_mask(xkb_state_, e->state & 0xFF, 0, 0, 0, 0, (e->state >> 13) & 3);
      const xkb_keysym_t sym = xkb_state_key_get_one_sym(xkb_state_, e->detail);
      k.key = x11::key_of_keysym(sym);
      k.location = x11::location_of_keysym(sym);
    } else {
      k.key = Key::of(NamedKey::Unidentified);
    }
    if (press) {
      // With detectable auto-repeat, a press of a key already in the set is a repetition. Press,
      // press, release, press gives false, true, then a release, then false again. Keycodes have
      // eight bits, so they fit the 256 entries.
      k.repeat = held_keys_.test(e->detail);
      held_keys_.set(e->detail);
    } else {
      held_keys_.reset(e->detail);
    }
    if (handler_ == nullptr) return;
    // A top-level window has no host to pass the key to.
    if (handler_->on_event(*this, Event{k}) == EventStatus::Ignored && !top_level_) pass_to_parent(e);
  }

  // A key the handler did not use goes on to the host's window.
  void pass_to_parent(const xcb_key_press_event_t* e) {
    xcb_key_press_event_t copy = *e;
    // The event has to look as if it had happened in the parent, with this window as the child it
    // came through.
    copy.event = parent_;
    copy.child = window_;
    const std::uint32_t mask =
        (e->response_type & 0x7F) == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE;
    // X events are 32 bytes on the wire, and xcb_send_event reads that many.
    char raw[32] = {};
    std::memcpy(raw, &copy, sizeof copy);
    // Offered further up the tree when nobody listens for keys on the parent itself. run() flushes
    // it before its next wait.
    xcb_send_event(c_, 1, parent_, mask, raw);
  }

  xcb_connection_t* c_;
  int screen_number_;
  bool top_level_;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t window_ = XCB_NONE;
  xcb_window_t parent_ = XCB_NONE;
  bool destroyed_ = false;
  bool resizable_ = false;
  double scale_ = 1.0;
  // Size in device pixels, as requested at creation and later as last reported by the server.
  std::uint32_t width_ = 1;
  std::uint32_t height_ = 1;
  xcb_atom_t protocols_ = XCB_NONE;
  xcb_atom_t delete_window_ = XCB_NONE;

  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* xkb_state_ = nullptr;
  // Keys now down, by keycode.
  std::bitset<256> held_keys_;

  xcb_cursor_context_t* cursor_context_ = nullptr;
  bool cursor_context_failed_ = false;
  xcb_cursor_t arrow_cursor_ = XCB_NONE;
  xcb_cursor_t resize_cursor_ = XCB_NONE;
  xcb_cursor_t font_cursor_ = XCB_NONE;
  Cursor cursor_ = Cursor::Arrow;

  Handler* handler_ = nullptr;
  // Owned: drain() or the destructor frees it.
  xcb_generic_event_t* held_ = nullptr;
  bool exposed_ = false;
  // A plain flag for the window's own thread. Other threads ask through Shared::close_requested.
  bool closing_ = false;
};

// Gives null with the reason in error when build is empty, returns nothing or throws, so that no
// exception reaches the callers.
std::unique_ptr<Handler> build_handler(const Build& build, Window& window, std::string& error) {
  try {
    auto handler = build ? build(window) : nullptr;
    if (!handler) error = "The window's handler could not be made.";
    return handler;
  } catch (const std::exception& e) {
    error = fmt::format("The window's handler could not be made: {}", e.what());
  } catch (...) {
    error = "The window's handler could not be made.";
  }
  return nullptr;
}

using detail::Report;

// Body of a child window's thread. With Report::Created the opener hears of the window before its
// handler is built, with Report::Built only afterwards, so a failing build is an error for the
// opener in the second case and a line on standard error in the first.
void window_thread(const std::shared_ptr<detail::Shared>& shared, std::uint32_t parent, const Options& options,
                   const Build& build, Report when) {
  pthread_setname_np(pthread_self(), "window-shell");
  const auto report = [&](bool opened, std::string error, std::uint32_t id) {
    // Publishing the answer and reading abandoned under one lock leaves no gap: either the opener
    // sees the report in time, or this thread learns that nobody is waiting.
    const std::lock_guard guard(shared->mutex);
    shared->done = true;
    shared->opened = opened;
    shared->error = std::move(error);
    shared->window = id;
    shared->answered.notify_all();
    return !shared->abandoned;
  };
  auto made = X11Window::create(parent, options);
  if (!made) {
    // Set before the report, so an opener that wakes up finds the window already marked as closed.
    shared->closed = true;
    report(false, made.error(), 0);
    return;
  }
  // An opener that gave up waiting gets no window: it closes at once.
  if (when == Report::Created && !report(true, {}, (*made)->id())) {
    made->reset();
    shared->closed = true;
    return;
  }
  std::string error;
  auto handler = build_handler(build, **made, error);
  if (!handler) {
    if (when == Report::Built) {
      shared->closed = true;
      report(false, error, 0);
      return;
    }
    // The opener has the window already: it closes, as a crash of its
    // handler would close it.
    made->reset();
    shared->closed = true;
    const auto name = application_class();
    std::fprintf(stderr, "%s%s%s\n", name ? name->c_str() : "", name ? ": " : "", error.c_str());
    return;
  }
  // If the opener has given up, the handler still gets its first Resized and then WillClose from
  // run(), but no frame.
  if (when == Report::Built && !report(true, {}, (*made)->id())) shared->close_requested = true;
  (*made)->run(std::move(handler), *shared);
  shared->closed = true;
}

}  // namespace

WindowHandle::WindowHandle(std::shared_ptr<detail::Shared> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

WindowHandle::~WindowHandle() { close(); }

// The source is left without state or thread, so its destructor does nothing.
WindowHandle::WindowHandle(WindowHandle&& other) noexcept
    : shared_(std::move(other.shared_)), thread_(std::move(other.thread_)) {}

WindowHandle& WindowHandle::operator=(WindowHandle&& other) noexcept {
  if (this != &other) {
    // The old window must be gone first: assigning over a std::thread that is still joinable ends
    // the program.
    close();
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

// Waits until the thread has ended, and with it the handler's current callback, so the caller must
// not hold a lock which that callback needs. A second call finds nothing to do. A thread detached
// below keeps Shared alive through its own pointer.
void WindowHandle::close() {
  if (shared_) shared_->request_close();
  if (thread_.joinable()) {
    // Released by its own handler: the thread ends by itself.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
  shared_.reset();
}

bool WindowHandle::is_open() const { return shared_ && !shared_->closed.load(); }

// Gives 0 once the handle has been closed or moved from.
std::uint32_t WindowHandle::x11_window() const { return shared_ ? shared_->window : 0; }


// Returns once the handler is built, so a failure to build it comes back as the error.
base::expected<WindowHandle, std::string> open_parented(std::uint32_t parent, const Options& options, Build build,
                                                      std::chrono::milliseconds wait) {
  return detail::open_child(parent, options, std::move(build), wait, Report::Built);
}

// Returns as soon as the window exists; the handler is built afterwards on the window's thread.
base::expected<WindowHandle, std::string> open_parented_early(std::uint32_t parent, const Options& options,
                                                            Build build, std::chrono::milliseconds wait) {
  return detail::open_child(parent, options, std::move(build), wait, Report::Created);
}

namespace detail {

base::expected<WindowHandle, std::string> open_child(std::uint32_t parent, const Options& options, Build build,
                                                     std::chrono::milliseconds wait, Report when) {
  // Zero would make X11Window::create() open a top-level window instead.
  if (parent == 0) return tl::unexpected(std::string("No parent window was given."));
  auto shared = std::make_shared<detail::Shared>();
  shared->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shared->wake < 0) return tl::unexpected(fmt::format("eventfd: {}", std::strerror(errno)));
  std::thread thread;
  try {
    // The lambda holds its own copies of shared and options, since the thread can outlive this
    // call when the wait runs out.
    thread = std::thread([shared, parent, options, build = std::move(build), when] {
      window_thread(shared, parent, options, build, when);
    });
  } catch (const std::system_error& e) {
    return tl::unexpected(fmt::format("The window thread could not be started: {}", e.what()));
  }
  std::unique_lock lock(shared->mutex);
  // The predicate covers a report made before the wait began as well as spurious wake-ups.
  if (!shared->answered.wait_for(lock, wait, [&] { return shared->done; })) {
    // Still under the lock, so the thread's report sees it and closes the window by itself. A
    // detached thread has nobody left to join it.
    shared->abandoned = true;
    lock.unlock();
    thread.detach();
    return tl::unexpected(fmt::format("The window was not opened within {} ms.", wait.count()));
  }
  if (!shared->opened) {
    std::string error = shared->error;
    lock.unlock();
    // After a failed report the thread only cleans up and ends, so on return no half-made window
    // remains.
    thread.join();
    return tl::unexpected(std::move(error));
  }
  lock.unlock();
  return WindowHandle(std::move(shared), std::move(thread));
}

}  // namespace detail

// Blocks until the window closes. The local Shared has no eventfd and is known to nobody else, so
// the end comes from the handler, the window manager or a lost connection.
base::expected<void, std::string> run(const Options& options, Build build) {
  auto made = X11Window::create(0, options);
  if (!made) return tl::unexpected(made.error());
  std::string error;
  auto handler = build_handler(build, **made, error);
  if (!handler) return tl::unexpected(std::move(error));
  detail::Shared shared;
  (*made)->run(std::move(handler), shared);
  return {};
}

}  // namespace platform::window
