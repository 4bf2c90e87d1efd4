#include "zl58_plugin/editor/panel_window.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>
#include <variant>

#if defined(__linux__)
#include <xcb/xcb.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#endif

#include "base/index.h"
#include "plugin_framework/core/log.h"
#include "zl58_panel/core/skin.h"
#include "zl58_plugin/editor/keyboard.h"

namespace zl58_plugin::editor {

std::uint32_t physical(double logical, double scale) {
  return static_cast<std::uint32_t>(
      base::saturating_index(std::round(logical * scale), std::numeric_limits<std::uint32_t>::max()));
}

PanelWindow::Sized PanelWindow::sized(const Start& start) {
  const double scale = start.scale.value_or(1.0f);
  const std::uint32_t height =
      height_with_face(start.params->face_height.load(), start.params->lower_tall.load(), start.width);
  return Sized{start.width, height, physical(start.width, scale), physical(height, scale)};
}

PanelWindow::PanelWindow(platform::window::Window& window, Start start) : PanelWindow(window, start, sized(start)) {}

PanelWindow::PanelWindow(platform::window::Window& window, Start& start, Sized s)
    : editing(Opening{std::move(start.context), std::move(start.params), std::move(start.meters),
                      std::move(start.library), s.physical_width, s.width, start.scale.value_or(1.0f),
                      std::move(start.notes)}),
      surface(window, s.physical_width, s.physical_height),
      host_keys(std::move(start.host_keys)),
      physical_width(s.physical_width),
      physical_height(s.physical_height),
      width(s.width),
      height(s.height) {}

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

using platform::window::EventStatus;

EventStatus answer(bool used) { return used ? EventStatus::Captured : EventStatus::Ignored; }

// A logical side as the window keeps it: rounded half away from zero, held
// within 0..4294967295.
std::uint32_t logical(double side) { return physical(side, 1.0); }

#if defined(_WIN32)
// Whether the editor window's top-level window is minimised; a window
// without a handle or a root counts as shown.
bool minimised(const platform::window::Window& window) {
  const std::optional<std::uintptr_t> own = window.win32();
  if (!own) return false;
  HWND root = GetAncestor(reinterpret_cast<HWND>(*own), GA_ROOT);
  return root != nullptr && IsIconic(root) != 0;
}

// The mouse capture ends once no button is down any more, wherever the
// last one was released.
void release_capture(const platform::window::Window& window) {
  const std::optional<std::uintptr_t> own = window.win32();
  if (!own) return;
  for (const int button : {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_XBUTTON1, VK_XBUTTON2}) {
    if (GetKeyState(button) < 0) return;
  }
  if (GetCapture() == reinterpret_cast<HWND>(*own)) ReleaseCapture();
}

// Whether a drag lost the mouse capture to another window (or to none).
bool capture_lost(const platform::window::Window& window) {
  const std::optional<std::uintptr_t> own = window.win32();
  return own && GetCapture() != reinterpret_cast<HWND>(*own);
}
#endif

}  // namespace

void PanelWindow::on_frame(platform::window::Window& window) {
  // Keys the host forwarded, unless the window delivered them already.
  for (const platform::window::KeyEvent& event : host_keys->take()) {
    if (key_twins.host_new(event, editing.now())) (void)key(window, event);
  }
#if defined(_WIN32)
  // A drag whose capture another window took has lost its release.
  if ((editing.drag || editing.slider || editing.grip) && capture_lost(window)) editing.end_gestures();
#endif
  if (editing.serve_agents()) {
    follow(window);
    keyboard(window);
  }
  editing.apply_grip();
  follow(window);
  const Instant now = editing.now();
#if defined(_WIN32)
  if (minimised(window)) {
    // Composed at most every 250 ms while nobody sees it; presented once
    // seen again, whole.
    last_present.reset();
    if (hidden_drawn && now - *hidden_drawn < FULL_REPAINT) {
      keyboard(window);
      editing.measure_when_done();
      return;
    }
    hidden_drawn = now;
    (void)editing.draw();
    follow(window);
    keyboard(window);
    editing.measure_when_done();
    return;
  }
#endif
  const bool drew = editing.draw();
  follow(window);
  keyboard(window);
  present_frame(now, drew);
  editing.measure_when_done();
}

void PanelWindow::present_frame(Instant now, bool drew) {
#if defined(__linux__)
  const bool due = repaint_due(now, last_present, full_repaint_due);
  if (!drew && !due) return;
  if (!last_present) full_repaint_due = now + FULL_REPAINT;
#else
  // No idle refresh here: the window system keeps what was shown.
  const bool due = !last_present || (full_repaint_due && now < *full_repaint_due);
  if (!drew && !due) return;
  if (!last_present) full_repaint_due.reset();
#endif
  present(drew && !due);
  last_present = now;
}

platform::window::EventStatus PanelWindow::on_event(platform::window::Window& window,
                                                    const platform::window::Event& event) {
  return std::visit(
      Overloaded{
          [&](const platform::window::MouseEvent& mouse) {
            const bool handled = editing.mouse(mouse);
#if defined(_WIN32)
            if (std::holds_alternative<platform::window::ButtonReleased>(mouse)) release_capture(window);
#endif
            const bool height_only = follow(window);
            keyboard(window);
            update_cursor(window);
#if defined(__linux__)
            repaint_height_change(window, height_only);
#else
            (void)height_only;
#endif
            return answer(handled);
          },
          [&](const platform::window::KeyEvent& key_event) {
            // The second copy of a key the host forwarded is taken quietly.
            if (!key_twins.own_new(key_event, editing.now())) return EventStatus::Captured;
            return answer(key(window, key_event));
          },
          [&](const platform::window::WindowEvent& change) { return window_event(change); },
      },
      event);
}

platform::window::EventStatus PanelWindow::window_event(const platform::window::WindowEvent& change) {
  return std::visit(
      Overloaded{
          [&](const platform::window::Resized& resize) {
            resized(resize.info);
            return EventStatus::Captured;
          },
          [&](const platform::window::Focused&) {
            editing.playing.set_focused(true);
#if defined(__linux__)
            lost_in_claim_ = false;
#endif
            return EventStatus::Ignored;
          },
          [&](const platform::window::Unfocused&) {
#if defined(__linux__)
            // Right after a take, the window manager's answer to the same
            // click: kept until it is clear whether the editor wins it back.
            if (x11_focus_ && x11_focus_->claiming()) {
              lost_in_claim_ = true;
              return EventStatus::Ignored;
            }
#endif
            let_go();
            return EventStatus::Ignored;
          },
          [&](const platform::window::WillClose&) {
            let_go();
            return EventStatus::Ignored;
          },
          [&](const platform::window::Exposed&) {
            // Before the first presentation the frame loop presents soon.
            if (last_present) present(false);
            return EventStatus::Captured;
          },
      },
      change);
}

void PanelWindow::let_go() {
  editing.end_gestures();
  editing.entry.reset();
  editing.learning.close_menu();
  editing.playing.set_focused(false);
  editing.playing.release();
}

bool PanelWindow::key(platform::window::Window& window, const platform::window::KeyEvent& event) {
  const bool consumed = editing.keyed(event);
  // The follow-ups of every window event.
  const bool height_only = follow(window);
  keyboard(window);
  repaint_height_change(window, height_only);
  return consumed;
}

bool PanelWindow::follow(platform::window::Window& window) {
  if (!std::exchange(editing.follow, false)) return false;
  const Size size = editing.window_size();
  if (size.width == width && size.height == height) return false;
  const std::uint32_t previous = width;
  window.resize(static_cast<double>(size.width), static_cast<double>(size.height));
  const double scale = editing.scale;
  resized(platform::window::WindowInfo{static_cast<double>(size.width), static_cast<double>(size.height),
                                       physical(size.width, scale), physical(size.height, scale), scale,
                                       1.0 / scale});
  return size.width == previous;
}

void PanelWindow::keyboard([[maybe_unused]] platform::window::Window& window) {
  Focus* focus = nullptr;
#if defined(_WIN32)
  if (!win32_focus_) win32_focus_ = std::make_unique<Win32Focus>(window.win32());
  focus = win32_focus_.get();
#elif defined(__APPLE__)
  // The shell focuses the editor's view on every request.
  if (editing.learning.asks_keys || editing.browser.asks_keys || editing.keys_changed) window.focus();
#elif defined(__linux__)
  if (!x11_focus_) x11_focus_ = std::make_unique<X11Focus>(window.x11(), [this] { return editing.now(); });
  focus = x11_focus_.get();
  if (editing.holds_keys()) x11_focus_->reclaim();
  // A focus lost while the take was still settling and not won back.
  if (lost_in_claim_ && !x11_focus_->claiming()) {
    lost_in_claim_ = false;
    if (focus->window() && focus->focused() != *focus->window()) let_go();
  }
  // A window manager never focuses an X11 child window: the editor takes
  // the focus itself when a click asks for keys (typing, a typed value, a
  // menu) and gives it back once it holds none. The focus asked for is the
  // editor's from now on: typing holds the keys at once, not only once the
  // server's focus event has come back.
  if (editing.keys_changed && focus->window()) editing.playing.set_focused(true);
#endif
  editor::keyboard(FocusRequests{editing.learning.asks_keys, editing.browser.asks_keys, editing.keys_changed},
                   editing.holds_keys(), *host_keys, keys, focus);
}

void PanelWindow::update_cursor(platform::window::Window& window) {
  const bool on_grip = editing.grip || (editing.hover && std::holds_alternative<Grip>(*editing.hover));
  const platform::window::Cursor wanted =
      on_grip ? platform::window::Cursor::ResizeNwse : platform::window::Cursor::Arrow;
  if (wanted == cursor) return;
  cursor = wanted;
  window.set_cursor(wanted);
}

void PanelWindow::resized(const platform::window::WindowInfo& info) {
  // An empty side counts as one pixel: the surface and the render scale
  // never work with an empty window.
  const std::uint32_t pw = std::max<std::uint32_t>(info.physical_width, 1);
  const std::uint32_t ph = std::max<std::uint32_t>(info.physical_height, 1);
  width = logical(info.logical_width);
  height = logical(info.logical_height);
  if (pw == physical_width && ph == physical_height && info.scale == editing.scale && last_present) return;
  physical_width = pw;
  physical_height = ph;
  editing.fit(info.scale, width, pw);
  surface.resize(pw, ph);
  last_present.reset();
}

void PanelWindow::repaint_height_change(platform::window::Window& window, bool height_only) {
  if (!height_only) return;
  (void)editing.draw();
  follow(window);
  keyboard(window);
  present(false);
  const Instant t = editing.now();
  last_present = t;
  full_repaint_due = t + FULL_REPAINT;
}

void PanelWindow::present(bool partial) {
  const window::Picture upper =
      editing.dialog_frame ? editing.dialog_frame->view() : editing.renderer.frame().view();
  const window::Picture lower = editing.strip_picture ? editing.strip_picture->view() : editing.strip.pixmap().view();
  if (!partial) {
    surface.present(upper, lower, std::nullopt, physical_width, physical_height);
    return;
  }
  damage_.clear();
  for (const zl58_panel::render::Damage& d : editing.damage) damage_.push_back({d.left, d.top, d.right, d.bottom});
  surface.present(upper, lower, std::span<const window::Damage>(damage_), physical_width, physical_height);
}

// ---- Zl58Editor::spawn_within: the window's opening lives here, beside its handler.

#if defined(__linux__)
namespace {

// Whether the default X display can be opened.
bool display_answers() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const bool ok = xcb_connection_has_error(c) == 0;
  xcb_disconnect(c);
  return ok;
}

}  // namespace
#endif

window::Handle Zl58Editor::spawn_within([[maybe_unused]] const ParentWindow& parent,
                                        std::shared_ptr<plugin_framework::GuiContext> context,
                                        [[maybe_unused]] std::chrono::milliseconds wait) {
  presets::library::Library library = presets::library::Library::shared();
  params_->lower_tall.store(params_->editor_panel->load());
  const Size logical = size();
  const std::optional<double> host = scale();
  Start start{std::move(library), std::move(context), params_, meters_, host_keys_, notes_, logical.width,
              host ? std::optional<float>(static_cast<float>(*host)) : std::nullopt};
#if defined(__linux__)
  if (parent.kind == ParentWindow::Kind::X11 && parent.handle != 0 && parent.handle <= 0xFFFFFFFFu &&
      display_answers()) {
    platform::window::Options options{"Brackmoor", static_cast<double>(logical.width),
                                      static_cast<double>(logical.height), host.value_or(1.0), false};
    auto window = platform::window::open_parented_early(
        static_cast<std::uint32_t>(parent.handle), options,
        [start = std::move(start)](platform::window::Window& w) mutable {
          // The built-in pictures, decoded side by side (the first time)
          // while the panel is made.
          auto& shelf = zl58_panel::skin::PictureShelf::shared();
          const auto preparing = shelf.prepare_beside(zl58_panel::skin::PictureShelf::prepare_threads());
          return std::make_unique<PanelWindow>(w, std::move(start));
        },
        wait);
    if (window) {
      open_->store(true);
      return window::Handle(std::move(*window), closing());
    }
    plugin_framework::logger().info("zl58_plugin::editor: The editor window could not be opened: {}", window.error());
  }
#endif
  return window::Handle(std::nullopt, closing());
}

}  // namespace zl58_plugin::editor
