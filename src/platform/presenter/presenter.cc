/*
 * Draws pictures into an X11 window, through shared memory when the server takes a segment and
 * otherwise as image data inside requests. Context::make checks the server's pixel layout and
 * limits, and Surface::make checks the window and copies those settings. After that the cycle is
 * resize(), buffer(), drawing, then show() or show_all(). Each show ends with a request whose
 * reply marks the end of the transfers, and the next buffer() waits for it, so the caller does not
 * draw over pixels the server is still reading.
 */
#include "platform/presenter/presenter.h"

#include <sys/mman.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "platform/window/x11_reply.h"

namespace platform::presenter {

namespace x11 = platform::window::x11;

namespace {

constexpr std::size_t PUT_IMAGE_HEADER = 24;  // bytes of a PutImage request before its pixels
constexpr std::uint32_t LARGEST_SIDE = 65535;

// MIT-SHM 1.2 or later: segments passed as file descriptors.
bool shared_memory_offered(xcb_connection_t* c) {
  // This test has to come first: xcb shuts the connection down when a request of an absent
  // extension is sent.
  if (!x11::has_extension(c, "MIT-SHM")) return false;
  const auto r = x11::reply<xcb_shm_query_version_reply_t>(c, xcb_shm_query_version(c).sequence);
  // Version 1.1 is refused, while 1.2 and 2.0 pass.
  return r && (r->major_version > 1 || (r->major_version == 1 && r->minor_version >= 2));
}

const xcb_visualtype_t* find_visual(xcb_screen_t* screen, xcb_visualid_t id, std::uint8_t* depth) {
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      // A visual does not record its own depth; that comes from the list it was found in. The
      // depth is written only on a match, so the caller's value stays when null is returned.
      if (v.data->visual_id != id) continue;
      *depth = d.data->depth;
      return v.data;
    }
  }
  return nullptr;
}

}  // namespace

base::expected<Context, std::string> Context::make(xcb_connection_t* connection, int screen, const Options& options) {
  if (connection == nullptr || xcb_connection_has_error(connection))
    return tl::unexpected(std::string("The presenter has no working X connection."));
  const xcb_setup_t* setup = xcb_get_setup(connection);
  // Pixels are written as 32-bit words and sent without swapping bytes, so the server's order has
  // to match.
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
    return tl::unexpected(std::string("The X server keeps its images in MSBFirst order; the presenter needs LSBFirst."));
  bool packed = false;
  // With 32 bits for each 24-bit pixel, one array element is one pixel and rows need no padding.
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f))
    if (f.data->depth == 24 && f.data->bits_per_pixel == 32) packed = true;
  if (!packed) return tl::unexpected(std::string("The X server does not keep 24-bit pixels in 32 bits."));
  // Surface::make relies on this test, since it looks up the same screen without checking for
  // null.
  if (x11::screen(connection, screen) == nullptr)
    return tl::unexpected(fmt::format("The X display has no screen {}.", screen));
  Context context;
  context.c_ = connection;
  context.screen_ = screen;
  // When the option is off, the server is not asked about the extension at all.
  context.shared_memory_ = options.shared_memory && shared_memory_offered(connection);
  // X counts request lengths in units of 4 bytes: a maximum of 65535 units is 262140 bytes.
  context.request_bytes_ = options.request_limit > 0
                               ? options.request_limit
                               : static_cast<std::size_t>(xcb_get_maximum_request_length(connection)) * 4;
  context.transfer_bound_ = options.transfer_bound;
  return context;
}

base::expected<Surface, std::string> Surface::make(const Context& context, std::uint32_t window) {
  xcb_connection_t* c = context.c_;
  const auto attributes =
      x11::reply<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes(c, window).sequence);
  if (!attributes) return tl::unexpected(fmt::format("The X server does not know the window {:#x}.", window));
  std::uint8_t depth = 0;
  const xcb_visualtype_t* visual = find_visual(x11::screen(c, context.screen_), attributes->visual, &depth);
  // These masks match words of the form 0x00RRGGBB, so pixels can go to the server unconverted.
  if (visual == nullptr || depth != 24 || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR ||
      visual->red_mask != 0xFF0000 || visual->green_mask != 0x00FF00 || visual->blue_mask != 0x0000FF)
    return tl::unexpected(std::string("The window's visual is not 24-bit TrueColor with red, green and blue bytes."));
  Surface s;
  s.c_ = c;
  s.window_ = window;
  s.depth_ = depth;
  s.shared_memory_ = context.shared_memory_;
  s.request_bytes_ = context.request_bytes_;
  s.transfer_bound_ = context.transfer_bound_;
  s.gc_ = xcb_generate_id(c);
  xcb_create_gc(c, s.gc_, window, 0, nullptr);
  return s;
}

Surface::~Surface() { drop(); }

void Surface::drop() {
  // A null connection marks a surface that is empty or moved from and owns nothing.
  if (c_ == nullptr) return;
  release();
  // Nobody will read the pending reply now, so xcb is told to throw it away when it arrives.
  if (waiting_) xcb_discard_reply(c_, sequence_);
  waiting_ = false;
  xcb_free_gc(c_, gc_);
  // The detach and free requests may still sit in xcb's output buffer; the flush sends them even
  // if nothing else follows.
  xcb_flush(c_);
  c_ = nullptr;
}

Surface::Surface(Surface&& other) noexcept { *this = std::move(other); }

Surface& Surface::operator=(Surface&& other) noexcept {
  if (this == &other) return *this;
  drop();
  // With its connection null the source's drop() returns at once, so the fields merely copied
  // below, such as gc_, are not freed twice.
  c_ = std::exchange(other.c_, nullptr);
  window_ = other.window_;
  gc_ = other.gc_;
  depth_ = other.depth_;
  shared_memory_ = other.shared_memory_;
  request_bytes_ = other.request_bytes_;
  transfer_bound_ = other.transfer_bound_;
  width_ = std::exchange(other.width_, 0);
  height_ = std::exchange(other.height_, 0);
  pixels_ = std::exchange(other.pixels_, nullptr);
  segment_ = std::exchange(other.segment_, 0);
  mapping_ = std::exchange(other.mapping_, nullptr);
  mapping_bytes_ = std::exchange(other.mapping_bytes_, 0);
  // pixels_ may point into own_, so the two have to move together.
  own_ = std::move(other.own_);
  scratch_ = std::move(other.scratch_);
  holds_shown_ = std::exchange(other.holds_shown_, false);
  waiting_ = std::exchange(other.waiting_, false);
  sequence_ = other.sequence_;
  return *this;
}

void Surface::release() {
  if (segment_ != 0) {
    // The server handles requests in order, so transfers sent earlier still find the segment. Its
    // mapping is separate from ours, which can therefore be unmapped right away.
    xcb_shm_detach(c_, segment_);
    segment_ = 0;
  }
  if (mapping_ != nullptr) munmap(mapping_, mapping_bytes_);
  mapping_ = nullptr;
  mapping_bytes_ = 0;
  own_ = {};
  pixels_ = nullptr;
  width_ = height_ = 0;
  holds_shown_ = false;
}

// Makes a shared segment and sets the members only once the server has accepted it; on failure
// they stay unchanged and resize() falls back to own_. The new memory reads as zeros, just as own_
// starts out.
bool Surface::attach(std::size_t bytes) {
  const int fd = memfd_create("presenter", MFD_CLOEXEC);
  if (fd < 0) return false;
  void* mapping = MAP_FAILED;
  // A new memfd is empty, so it needs its length before the mapping can be used.
  if (ftruncate(fd, static_cast<off_t>(bytes)) == 0)
    mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) {
    // The descriptor has not been handed to xcb yet, so it is closed here; after the attach
    // request below it must not be.
    close(fd);
    return false;
  }
  // The segment is attached read-only for the server, which only copies out of it. The checked
  // request waits for the server's verdict.
  const std::uint32_t segment = xcb_generate_id(c_);
  // xcb sends the descriptor and closes it.
  if (x11::check(c_, xcb_shm_attach_fd_checked(c_, segment, fd, 1)) != 0) {
    munmap(mapping, bytes);
    return false;
  }
  segment_ = segment;
  mapping_ = mapping;
  mapping_bytes_ = bytes;
  pixels_ = static_cast<std::uint32_t*>(mapping);
  return true;
}

base::expected<void, std::string> Surface::resize(std::uint32_t width, std::uint32_t height) {
  if (width > LARGEST_SIDE || height > LARGEST_SIDE)
    return tl::unexpected(
        fmt::format("A window of {} × {} pixels is larger than the 65535 pixels a side that X11 allows.", width,
                    height));
  // Even an unchanged size gives a new buffer that holds no earlier picture. A size refused above
  // leaves the old buffer in place.
  release();
  const std::size_t count = static_cast<std::size_t>(width) * height;
  // An empty window is no error: the surface simply has no pixels, and showing it transfers
  // nothing.
  if (count == 0) return {};
  // A server that cannot take our segment gets plain image requests.
  if (shared_memory_ && !attach(count * 4)) shared_memory_ = false;
  // Reached without a segment either because sharing was off or because attach() just failed. In
  // the second case shared_memory_ stays false, so later sizes do not try again.
  if (segment_ == 0) {
    own_.assign(count, 0);
    pixels_ = own_.data();
  }
  width_ = width;
  height_ = height;
  return {};
}

base::expected<Buffer, std::string> Surface::buffer() {
  if (waiting_) {
    waiting_ = false;
    // The wait is limited by transfer_bound_. When no reply comes, it is discarded so that a late
    // one does not stay queued in xcb.
    if (!x11::reply<xcb_get_input_focus_reply_t>(c_, sequence_, transfer_bound_)) {
      xcb_discard_reply(c_, sequence_);
      return tl::unexpected(std::string("The X server did not finish the previous picture in time."));
    }
  }
  if (xcb_connection_has_error(c_)) return tl::unexpected(std::string("The connection to the X server is broken."));
  // The last field is the buffer's age: 1 when it still has the picture last shown, 0 when
  // everything must be drawn.
  return Buffer{std::span(pixels_, static_cast<std::size_t>(width_) * height_), width_, height_,
                holds_shown_ ? 1u : 0u};
}

// Sends one rectangle, which must lie inside the buffer and not be empty: a width of 0 would make
// columns 0 and divide by it below. show() and show_all() see to that.
void Surface::put(const Rect& r) {
  if (segment_ != 0) {
    // The request names the whole image's size and then the part to copy, placed at the same
    // position in the window. No completion event is asked for; the reply requested in finish()
    // does that job. The server reads the segment after this call has returned.
    xcb_shm_put_image(c_, window_, gc_, static_cast<std::uint16_t>(width_), static_cast<std::uint16_t>(height_),
                      static_cast<std::uint16_t>(r.x), static_cast<std::uint16_t>(r.y),
                      static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height),
                      static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y), depth_,
                      XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, 0);
    return;
  }
  // Bands of whole rows (or of row pieces, when one row is more than a
  // request holds).
  const std::size_t room = request_bytes_ > PUT_IMAGE_HEADER + 4 ? (request_bytes_ - PUT_IMAGE_HEADER) / 4 : 1;
  // With requests of 262140 bytes there is room for 65529 pixels. A rectangle 1920 wide and 1080
  // high then goes in bands of 34 rows, 31 full ones and a last one of 26. With 4024 bytes there
  // is room for 1000, so each row is split into pieces of 1000 and 920.
  const auto columns = static_cast<std::uint32_t>(std::min<std::size_t>(r.width, room));
  const auto rows = static_cast<std::uint32_t>(std::max<std::size_t>(1, room / columns));
  for (std::uint32_t x = r.x; x < r.x + r.width; x += columns) {
    const std::uint32_t w = std::min(columns, r.x + r.width - x);
    for (std::uint32_t y = r.y; y < r.y + r.height; y += rows) {
      const std::uint32_t h = std::min(rows, r.y + r.height - y);
      const std::uint32_t* data = pixels_ + static_cast<std::size_t>(y) * width_ + x;
      // Rows of the full width lie one after another and are sent straight from the buffer.
      // Narrower pieces have gaps between their rows and are packed into scratch_ first, because
      // the request takes no row stride.
      if (w != width_) {
        scratch_.resize(static_cast<std::size_t>(w) * h);
        for (std::uint32_t row = 0; row < h; ++row)
          std::memcpy(scratch_.data() + static_cast<std::size_t>(row) * w,
                      pixels_ + static_cast<std::size_t>(y + row) * width_ + x, w * 4u);
        data = scratch_.data();
      }
      // By the time this returns xcb has copied or written the data, so scratch_ can be filled
      // again for the next piece.
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<std::uint16_t>(w),
                    static_cast<std::uint16_t>(h), static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0,
                    depth_, static_cast<std::uint32_t>(static_cast<std::size_t>(w) * h * 4),
                    reinterpret_cast<const std::uint8_t*>(data));
    }
  }
}

base::expected<void, std::string> Surface::finish() {
  // The answer to this request tells that the server is done with the
  // transfers before it.
  sequence_ = xcb_get_input_focus(c_).sequence;
  waiting_ = true;
  // The flush is needed because buffer() may be called much later, and until then the picture
  // would wait in the output buffer.
  if (xcb_flush(c_) <= 0 || xcb_connection_has_error(c_)) {
    // It is unknown what reached the window, so the next buffer() reports age 0.
    holds_shown_ = false;
    return tl::unexpected(std::string("The connection to the X server failed while showing the picture."));
  }
  holds_shown_ = true;
  return {};
}

base::expected<void, std::string> Surface::show_all() {
  if (width_ > 0 && height_ > 0) put(Rect{0, 0, width_, height_});
  return finish();
}

base::expected<void, std::string> Surface::show(std::span<const Rect> rects) {
  // The rectangle is taken by value because it is cut to the buffer here.
  for (Rect r : rects) {
    if (r.x >= width_ || r.y >= height_) continue;
    // The test above keeps the subtraction from wrapping: at a width of 800, x 790 with width 50
    // becomes 10.
    r.width = std::min(r.width, width_ - r.x);
    r.height = std::min(r.height, height_ - r.y);
    if (r.width == 0 || r.height == 0) continue;
    put(r);
  }
  // The reply is requested even when no rectangle was left, so the buffer then counts as shown
  // too.
  return finish();
}

}  // namespace platform::presenter
