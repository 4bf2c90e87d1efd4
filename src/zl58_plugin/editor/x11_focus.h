// The keyboard routine's focus operations on X11: the focus read with
// GetInputFocus and given with SetInputFocus (reverting to the parent), a
// remembered window checked with GetWindowAttributes, the editor window's
// parent from QueryTree. X11 has no keys-wanted flag of the shell's. Window
// thread only, on the window's own connection.
#pragma once

#if defined(__linux__)

#include <chrono>
#include <functional>
#include <optional>

#include "platform/window/window.h"
#include "zl58_plugin/editor/keyboard.h"

namespace zl58_plugin::editor {

class X11Focus final : public Focus {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // How long after a take a focus that went to one of the editor's
  // ancestors is taken back.
  static constexpr std::chrono::milliseconds CLAIM{500};

  // `handles`: the editor window's connection and id; none while the shell
  // has none. `now`: the editor's clock.
  X11Focus(std::optional<platform::window::X11Handles> handles, Clock now)
      : handles_(handles), now_(std::move(now)) {}

  std::optional<Handle> window() const override;
  // 0 when no window has it, or the focus follows the pointer.
  Handle focused() const override;
  void take() override;
  bool exists(Handle handle) const override;
  Handle parent(Handle handle) const override;
  void give(Handle handle) override;
  void set_keys_wanted(bool /*wanted*/) override {}

  // A window manager focuses the top-level window (or a window of its own)
  // for the very click that made the editor take the focus, and may do so
  // after the take: within CLAIM of a take, a focus found on one of the
  // editor's ancestors, or on a window that is not shown, goes back to the
  // editor. Called while the panel holds keys.
  void reclaim();
  // Within CLAIM of a take: a focus lost now may be the window manager's.
  bool claiming() const;

 private:
  bool ancestor(Handle handle) const;
  bool shown(Handle handle) const;

  std::optional<platform::window::X11Handles> handles_;
  Clock now_;
  std::optional<std::chrono::steady_clock::time_point> taken_at_;
};

}  // namespace zl58_plugin::editor

#endif
