// Who holds the keyboard: after every key, every window event and during
// every frame the editor window decides whether the panel holds the keys,
// tells the host-key path (so that a VST3 host forwards them), and, where
// the window system needs it (Windows), takes the keyboard focus when a part
// of the panel asks for it and gives it back to the window that had it once
// the panel lets go. Window thread only.
#pragma once

#include <optional>

#include "zl58_plugin/editor/window.h"
#include "zl58_plugin/editor/host_keys.h"

namespace zl58_plugin::editor {

// The window system's focus operations for the editor window. Linux has
// none: its window shell gives an editor window the focus on a click.
class Focus {
 public:
  using Handle = window::NativeWindow;

  // The editor window's native handle; none while the shell has none.
  virtual std::optional<Handle> window() const = 0;
  // The window that has the keyboard focus now; 0 for none.
  virtual Handle focused() const = 0;
  // Asks the shell to give the editor window the keyboard focus once the
  // editor's handler has returned.
  virtual void take() = 0;
  // Whether `handle` is still a window.
  virtual bool exists(Handle handle) const = 0;
  virtual Handle parent(Handle handle) const = 0;
  // Gives `handle` the keyboard focus now.
  virtual void give(Handle handle) = 0;
  // The shell's keys-wanted flag of the editor window (its Escape delivery
  // reads it).
  virtual void set_keys_wanted(bool wanted) = 0;

 protected:
  ~Focus() = default;
};

// The one-shot requests that the editor window take the keyboard focus;
// the routine clears them.
struct FocusRequests {
  bool& learning;  // `Learning::asks_keys`: a menu or the MIDI list opened, MIDI learn started
  bool& browser;   // `Browser::asks_keys`: the preset drawer opened
  bool& editing;   // `Editing::focus_requested`: a typed value entry or typing started
};

// The keyboard routine. `holds` is the editor's answer whether the panel
// holds the keyboard now (`Editing::holds_keys`); `keys` the window's record
// of a focus it took; `focus` the window system's operations, null where
// there are none (then only the requests are cleared and `wants_keys`
// published).
void keyboard(const FocusRequests& requests, bool holds, host_keys::HostKeys& host_keys,
              std::optional<window::Keys>& keys, Focus* focus);

}  // namespace zl58_plugin::editor
