// Bounded waits for the X server's answers. libxcb's own reply functions
// wait for as long as the server takes; these give up after a bound, so a
// stalled server cannot hang a window thread or a caller.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace platform::window::x11 {

// How long a window's requests wait for the server by default.
inline constexpr std::chrono::milliseconds ANSWER_BOUND{2000};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter>;

// Waits at most `bound` for the answer to request `sequence` (the requests
// are flushed first). True when the answer came: then `*reply` holds the
// reply or null, `*error` the error or null; both are the caller's to free.
// False when the bound passed or the connection broke.
bool await(xcb_connection_t* c, unsigned sequence, void** reply, xcb_generic_error_t** error,
           std::chrono::milliseconds bound = ANSWER_BOUND);

// The reply of type T to request `sequence`, or null on an error, a broken
// connection or no answer within the bound.
template <class T>
Owned<T> reply(xcb_connection_t* c, unsigned sequence, std::chrono::milliseconds bound = ANSWER_BOUND) {
  void* r = nullptr;
  xcb_generic_error_t* e = nullptr;
  if (!await(c, sequence, &r, &e, bound)) return nullptr;
  if (e != nullptr) {
    std::free(e);
    std::free(r);
    return nullptr;
  }
  return Owned<T>(static_cast<T*>(r));
}

// The outcome of a checked request without a reply: 0 when the server took
// it, the X error code when it refused it, -1 without an answer in time.
int check(xcb_connection_t* c, xcb_void_cookie_t cookie, std::chrono::milliseconds bound = ANSWER_BOUND);

// Screen `number` of the connection's server, or null.
xcb_screen_t* screen(xcb_connection_t* c, int number);

// Whether the server offers the extension `name`.
bool has_extension(xcb_connection_t* c, const char* name);

// Interns an atom; 0 on failure. With `only_if_exists`, 0 also when the
// server does not know the name.
xcb_atom_t atom(xcb_connection_t* c, const char* name, bool only_if_exists = false);

}  // namespace platform::window::x11
