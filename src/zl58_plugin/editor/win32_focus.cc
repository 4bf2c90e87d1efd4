/*
 * Carries out the focus operations with Win32 calls, converting between integer handles and HWNDs.
 * `take` merely sets a flag, which `settle` later consumes to move the focus.
 */
#include "zl58_plugin/editor/win32_focus.h"

#if defined(_WIN32)

#include <windows.h>

namespace zl58_plugin::editor {

namespace {

HWND hwnd(Focus::Handle handle) { return reinterpret_cast<HWND>(handle); }
Focus::Handle handle_of(HWND window) { return reinterpret_cast<Focus::Handle>(window); }

}  // namespace

Win32Focus::Win32Focus(std::optional<Handle> window) : window_(window) {
  // Zero is folded into "no window", so later code tests just the optional.
  if (window_ && *window_ == 0) window_.reset();
}

Win32Focus::~Win32Focus() {
  if (window_) platform::window::win32::set_keys_wanted(*window_, false);
}

Focus::Handle Win32Focus::focused() const { return handle_of(GetFocus()); }

bool Win32Focus::exists(Handle handle) const { return IsWindow(hwnd(handle)) != FALSE; }

Focus::Handle Win32Focus::parent(Handle handle) const { return handle_of(GetParent(hwnd(handle))); }

void Win32Focus::give(Handle handle) { SetFocus(hwnd(handle)); }

void Win32Focus::set_keys_wanted(bool wanted) {
  if (window_) platform::window::win32::set_keys_wanted(*window_, wanted);
}

void Win32Focus::settle() {
  if (!take_) return;
  // Cleared first because SetFocus sends messages before it returns; a nested `settle` then finds
  // nothing to do.
  take_ = false;
  if (window_ && IsWindow(hwnd(*window_))) SetFocus(hwnd(*window_));
}

}  // namespace zl58_plugin::editor

#endif
