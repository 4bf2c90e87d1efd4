/*
 * Puts a time limit on answers from the X server by watching the connection's socket instead of
 * blocking inside libxcb. The loop in await does the waiting; the header's reply template wraps
 * it, and the check, extension and atom helpers build on that. Finding a screen only reads the
 * setup data the connection already holds.
 */
#include "platform/window/x11_reply.h"

#include <poll.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <cstring>

namespace platform::window::x11 {

bool await(xcb_connection_t* c, unsigned sequence, void** reply, xcb_generic_error_t** error,
           std::chrono::milliseconds bound) {
  *reply = nullptr;
  *error = nullptr;
  if (xcb_flush(c) <= 0) return false;
  // Fixed once, so wake-ups by unrelated events or signals do not stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (xcb_connection_has_error(c)) return false;
    // Reads what the socket holds, then looks for the answer.
    if (xcb_poll_for_reply(c, sequence, reply, error) != 0) return !xcb_connection_has_error(c);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Tested after the look for the answer, so one that is already in counts even with a bound of
    // zero.
    if (left <= 0) return false;
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return false;
  }
}

int check(xcb_connection_t* c, xcb_void_cookie_t cookie, std::chrono::milliseconds bound) {
  // Once the answer to a later request is in, any error of the earlier one
  // has been read too.
  if (!reply<xcb_get_input_focus_reply_t>(c, xcb_get_input_focus(c).sequence, bound)) return -1;
  void* r = nullptr;
  xcb_generic_error_t* e = nullptr;
  // A request without a reply leaves both pointers null when it succeeded, which becomes code 0
  // below.
  if (xcb_poll_for_reply(c, cookie.sequence, &r, &e) == 0) return -1;
  std::free(r);
  const int code = e != nullptr ? e->error_code : 0;
  std::free(e);
  return code;
}

xcb_screen_t* screen(xcb_connection_t* c, int number) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it))
    if (i == number) return it.data;
  return nullptr;
}

bool has_extension(xcb_connection_t* c, const char* name) {
  const auto cookie = xcb_query_extension(c, static_cast<std::uint16_t>(std::strlen(name)), name);
  const auto r = reply<xcb_query_extension_reply_t>(c, cookie.sequence);
  return r && r->present;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name, bool only_if_exists) {
  const auto cookie = xcb_intern_atom(c, only_if_exists ? 1 : 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  const auto r = reply<xcb_intern_atom_reply_t>(c, cookie.sequence);
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace platform::window::x11
