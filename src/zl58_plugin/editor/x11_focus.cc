/*
 * Reads and moves the X11 input focus for the editor's window, and for a short time after a take
 * wins it back from a window manager. take() stamps the time, claiming() measures against that
 * stamp, and reclaim() then looks at the focus and the window tree to decide. shown() and
 * ancestor() use the handles unchecked: reclaim() calls them only once claiming() has found a
 * window.
 */
#include "zl58_plugin/editor/x11_focus.h"

#if defined(__linux__)

#include <xcb/xcb.h>

#include "platform/window/x11_reply.h"

namespace zl58_plugin::editor {

namespace x11 = platform::window::x11;

std::optional<Focus::Handle> X11Focus::window() const {
  if (!handles_ || handles_->connection == nullptr || handles_->window == 0) return std::nullopt;
  return Handle{handles_->window};
}

Focus::Handle X11Focus::focused() const {
  if (!window()) return 0;
  xcb_connection_t* c = handles_->connection;
  const auto answer = x11::reply<xcb_get_input_focus_reply_t>(c, xcb_get_input_focus(c).sequence);
  if (!answer || answer->focus == XCB_NONE || answer->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return 0;
  return Handle{answer->focus};
}

void X11Focus::take() {
  if (const auto own = window()) {
    give(*own);
    taken_at_ = now_();
  }
}

// The limit itself still counts: after a take at 1000 ms, 1500 ms claims and 1501 ms does not.
bool X11Focus::claiming() const { return window() && taken_at_ && now_() - *taken_at_ <= CLAIM; }

void X11Focus::reclaim() {
  if (!claiming()) {
    taken_at_.reset();
    return;
  }
  const Handle own = *window();
  const Handle holder = focused();
  // A visible window outside the editor's ancestors keeps the focus, since the user may have gone
  // there.
  if (holder != own && (holder == 0 || ancestor(holder) || !shown(holder))) give(own);
}

bool X11Focus::shown(Handle handle) const {
  xcb_connection_t* c = handles_->connection;
  const auto id = static_cast<xcb_window_t>(handle);
  const auto attributes =
      x11::reply<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes(c, id).sequence);
  // Viewable means that the window and its ancestors are all mapped. No answer, as for a destroyed
  // window, counts as not shown.
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool X11Focus::ancestor(Handle handle) const {
  // A window tree is shallow; the bound only guards against a broken answer.
  Handle at = *window();
  // The walk starts at the parent, so the editor's window is not its own ancestor; the root is
  // one, and its parent 0 ends the walk.
  for (int depth = 0; depth < 64 && at != 0; ++depth) {
    at = parent(at);
    if (at == handle) return true;
  }
  return false;
}

bool X11Focus::exists(Handle handle) const {
  if (!window() || handle == 0) return false;
  xcb_connection_t* c = handles_->connection;
  const auto id = static_cast<xcb_window_t>(handle);
  return x11::reply<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes(c, id).sequence) != nullptr;
}

Focus::Handle X11Focus::parent(Handle handle) const {
  if (!window()) return 0;
  xcb_connection_t* c = handles_->connection;
  const auto tree = x11::reply<xcb_query_tree_reply_t>(c, xcb_query_tree(c, static_cast<xcb_window_t>(handle)).sequence);
  return tree ? Handle{tree->parent} : 0;
}

void X11Focus::give(Handle handle) {
  if (!window() || handle == 0) return;
  xcb_connection_t* c = handles_->connection;
  // Unchecked: a window gone in between answers with an error the event
  // loop drops; the focus then stays where it was.
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(handle), XCB_CURRENT_TIME);
  // Without the flush the request could sit in xcb's output buffer.
  xcb_flush(c);
}

}  // namespace zl58_plugin::editor

#endif
