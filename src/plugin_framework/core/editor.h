// What a plug-in's editor offers the format wrappers: opening its window
// under the host's, its size, the resize hand-shake, the host's scale factor
// and keys that a host forwards. The wrappers call every operation on the
// host's main (GUI) thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "plugin_framework/core/context.h"

namespace plugin_framework {

// The host's window that an editor window opens in.
struct ParentWindow {
  enum class Kind : std::uint8_t { X11, Win32, AppKit };
  Kind kind = Kind::X11;
  std::uintptr_t handle = 0;  // an X11 window id, a Win32 window handle, an AppKit view
};

// A logical size, unsigned 32-bit each side.
struct EditorSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const EditorSize&) const = default;
};

// The newest resize the editor asked the host for: its id (0 for none) and
// size.
struct EditorResize {
  std::uint64_t id = 0;
  EditorSize size;
  bool operator==(const EditorResize&) const = default;
};

// A key as a VST3 view's onKeyDown or onKeyUp receives it.
struct ForwardedKey {
  char16_t character = 0;
  std::int16_t key_code = 0;
  std::int16_t modifiers = 0;
  bool down = true;
};

// An open editor window: releasing it closes the window, and no editor code
// touches the GUI context afterwards.
class EditorWindow {
 public:
  virtual ~EditorWindow() = default;
  // Whether a window was opened at all.
  virtual bool has_window() const = 0;
};

class Editor {
 public:
  virtual ~Editor() = default;

  // Opens the window under `parent`, its changes made through `context`,
  // which outlives the returned window.
  virtual std::unique_ptr<EditorWindow> open_window(const ParentWindow& parent,
                                                    std::shared_ptr<GuiContext> context) = 0;
  virtual EditorSize size() = 0;
  virtual EditorResize resize_request() = 0;
  virtual void resize_result(std::uint64_t id, bool accepted) = 0;
  // Whether the factor was taken (never while a window is open).
  virtual bool set_scale_factor(float factor) = 0;
  // The scale the editor's window draws at: the host's, else 1.
  virtual double window_scale() const = 0;
  // Whether the key was taken for the editor.
  virtual bool on_host_key(const ForwardedKey& key) = 0;
  virtual void param_value_changed(std::string_view id, float normalized) = 0;
  virtual void param_values_changed() = 0;
};

}  // namespace plugin_framework
