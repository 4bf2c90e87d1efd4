/*
 * Takes one snapshot of the desktop over a short-lived X connection. query_desktop() finds the
 * default screen and passes its root window to three helpers, each of which sends its own request
 * and waits for the reply. A helper that gets no usable answer returns an empty result, and the
 * others still run.
 */
#include "platform/window/desktop.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstring>
#include <memory>

#include "platform/window/x11_reply.h"

namespace platform::window {

namespace {

std::vector<Monitor> monitors(xcb_connection_t* c, xcb_window_t root) {
  std::vector<Monitor> list;
  // Asked first because xcb shuts the whole connection down when a request uses an extension the
  // server lacks, and the later queries need it.
  if (!x11::has_extension(c, "RANDR")) return list;
  if (!x11::reply<xcb_randr_query_version_reply_t>(c, xcb_randr_query_version(c, 1, 5).sequence)) return list;
  const auto r = x11::reply<xcb_randr_get_monitors_reply_t>(c, xcb_randr_get_monitors(c, root, 1).sequence);
  if (!r) return list;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem > 0; xcb_randr_monitor_info_next(&it)) {
    const auto* m = it.data;
    list.push_back(Monitor{m->x, m->y, m->width, m->height, m->primary != 0});
  }
  return list;
}

std::optional<ScreenPoint> pointer(xcb_connection_t* c, xcb_window_t root) {
  const auto r = x11::reply<xcb_query_pointer_reply_t>(c, xcb_query_pointer(c, root).sequence);
  if (!r) return std::nullopt;
  return ScreenPoint{r->root_x, r->root_y};
}

std::optional<WorkArea> work_area(xcb_connection_t* c, xcb_window_t root) {
  const xcb_atom_t atom = x11::atom(c, "_NET_WORKAREA", true);
  if (atom == XCB_ATOM_NONE) return std::nullopt;
  const auto r = x11::reply<xcb_get_property_reply_t>(
      c, xcb_get_property(c, 0, root, atom, XCB_ATOM_CARDINAL, 0, 4).sequence);
  // Only the first four values are requested, so a property with one rectangle per virtual desktop
  // yields the first desktop's.
  if (!r || r->format != 32 || r->value_len != 4) return std::nullopt;
  const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
  // A negative number stored as unsigned lands here: -1 reads as 4294967295 and the whole area is
  // dropped.
  for (int i = 0; i < 4; ++i)
    if (v[i] >= (1u << 31)) return std::nullopt;
  return WorkArea{v[0], v[1], v[2], v[3]};
}

}  // namespace

std::optional<Desktop> query_desktop() {
  int number = 0;
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> c(xcb_connect(nullptr, &number), xcb_disconnect);
  if (xcb_connection_has_error(c.get())) return std::nullopt;
  xcb_screen_t* screen = x11::screen(c.get(), number);
  if (screen == nullptr) return std::nullopt;
  Desktop d;
  d.screen_width = screen->width_in_pixels;
  d.screen_height = screen->height_in_pixels;
  d.monitors = monitors(c.get(), screen->root);
  d.pointer = pointer(c.get(), screen->root);
  d.work_area = work_area(c.get(), screen->root);
  return d;
}

}  // namespace platform::window
