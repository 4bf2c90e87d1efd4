// The keyboard routine's focus operations on Windows: the focus read and
// given with GetFocus and SetFocus, a remembered window checked with
// IsWindow, the editor window's parent from GetParent, the keys-wanted flag
// of the window shell with its Escape delivery. Window thread only.
#pragma once

#if defined(_WIN32)

#include <optional>

#include "platform/window/win32_keys.h"
#include "zl58_plugin/editor/keyboard.h"

namespace zl58_plugin::editor {

class Win32Focus final : public Focus {
 public:
  // `window` is the editor window's HWND; none while the shell has none.
  explicit Win32Focus(std::optional<Handle> window);
  // Clears the window's keys-wanted flag.
  ~Win32Focus();
  Win32Focus(const Win32Focus&) = delete;
  Win32Focus& operator=(const Win32Focus&) = delete;

  std::optional<Handle> window() const override { return window_; }
  Handle focused() const override;
  // Remembered until `settle`: the focus moves once the editor's handler
  // has returned, not in the middle of it.
  void take() override { take_ = true; }
  bool exists(Handle handle) const override;
  Handle parent(Handle handle) const override;
  void give(Handle handle) override;
  void set_keys_wanted(bool wanted) override;

  // Called by the window shell after each call of the editor's handler:
  // gives the editor window the focus that `take` asked for.
  void settle();

 private:
  std::optional<Handle> window_;
  bool take_ = false;
  platform::window::win32::EscapeDelivery escape_;
};

}  // namespace zl58_plugin::editor

#endif
