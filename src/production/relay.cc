/*
 * Forwards thread naming to the system layer and turns a window's native handle into an editor
 * parent, X11 before Win32, otherwise a default one.
 */
#include "production/relay.h"

#include "wrenfold_rt/sys.h"

namespace production {

void name_this_thread(std::string_view name) { wrenfold_rt::sys::name_this_thread(name); }

plugin_framework::ParentWindow parent_of(const platform::window::Window& window) {
  using Kind = plugin_framework::ParentWindow::Kind;
  if (const auto x11 = window.x11()) return {Kind::X11, x11->window};
  if (const auto win32 = window.win32()) return {Kind::Win32, *win32};
  return {};
}

}  // namespace production
