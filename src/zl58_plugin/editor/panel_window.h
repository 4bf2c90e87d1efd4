// The window shell's handler of the editor window: it owns the editor's
// window-thread state (`Editing`), the window's presenter and what the
// frame loop and the event handling keep between calls. Built on the window
// thread once the window exists, dropped there when it closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/window/window.h"
#include "zl58_plugin/editor/editing.h"
#include "zl58_plugin/editor/editor.h"
#include "zl58_plugin/editor/window.h"
#include "zl58_plugin/editor/x11_focus.h"
#include "zl58_plugin/editor/host_keys.h"
#if defined(_WIN32)
#include "zl58_plugin/editor/win32_focus.h"
#endif

namespace zl58_plugin::editor {

// What `spawn` hands to the window thread.
struct Start {
  presets::library::Library library;
  std::shared_ptr<plugin_framework::GuiContext> context;
  std::shared_ptr<params::Zl58Params> params;
  std::shared_ptr<Meters> meters;
  std::shared_ptr<host_keys::HostKeys> host_keys;
  std::shared_ptr<midi::local_notes::LocalNotes> notes;
  std::uint32_t width = 0;     // logical
  std::optional<float> scale;  // the host's, when above 0 and finite
};

// The device-pixel side of a logical side at a scale: rounded, held within
// 0..4294967295.
std::uint32_t physical(double logical, double scale);

class PanelWindow final : public platform::window::Handler {
 public:
  PanelWindow(platform::window::Window& window, Start start);

  void on_frame(platform::window::Window& window) override;
  platform::window::EventStatus on_event(platform::window::Window& window,
                                         const platform::window::Event& event) override;

  // One key from the window or the host; whether the editor consumed it.
  bool key(platform::window::Window& window, const platform::window::KeyEvent& event);
  // Brings the window to the editor's size when the editor asked for it;
  // whether only the height changed.
  bool follow(platform::window::Window& window);
  // The keyboard routine: focus requests, and whether the panel holds keys.
  void keyboard(platform::window::Window& window);
  // Sets the window's cursor when the wanted one changed: the resize arrow
  // over the grip or while it is dragged, else the arrow.
  void update_cursor(platform::window::Window& window);
  // Follows a new window size or scale.
  void resized(const platform::window::WindowInfo& info);
  // After a change of the height alone: draws and presents at once, whole.
  void repaint_height_change(platform::window::Window& window, bool height_only);
  // Shows the frame: only the damaged rectangles when `partial`.
  void present(bool partial);
  // The frame loop's presentation decision for the frame at `now`, drawn
  // or not: whole when due, the damage when only drawn, else nothing.
  void present_frame(Instant now, bool drew);

  Editing editing;
  window::Surface surface;
  host_keys::KeyTwins key_twins;
  std::optional<Instant> last_present;
  std::optional<Instant> full_repaint_due;
  std::optional<Instant> hidden_drawn;
  std::shared_ptr<host_keys::HostKeys> host_keys;
  std::uint32_t physical_width = 0;
  std::uint32_t physical_height = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<window::Keys> keys;
  platform::window::Cursor cursor = platform::window::Cursor::Arrow;

 private:
  platform::window::EventStatus window_event(const platform::window::WindowEvent& change);
  // Focus lost or closing: every gesture, entry, menu and local note ends.
  void let_go();

  // The damage of a partial presentation, kept between frames.
  std::vector<window::Damage> damage_;
#if defined(_WIN32)
  std::unique_ptr<Win32Focus> win32_focus_;
#elif defined(__linux__)
  std::unique_ptr<X11Focus> x11_focus_;
  // A focus loss within the focus's claim, not yet let go of.
  bool lost_in_claim_ = false;
#endif

  struct Sized {
    std::uint32_t width, height, physical_width, physical_height;
  };
  static Sized sized(const Start& start);
  PanelWindow(platform::window::Window& window, Start& start, Sized sized);
};

}  // namespace zl58_plugin::editor
