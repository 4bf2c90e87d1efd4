// The pixel presenter of an X11 window: one xRGB8888 buffer per window
// (0xFF in the top byte, then red, green, blue), shown whole or by
// rectangles. The buffer lives in shared memory (MIT-SHM over a memfd) when
// the server offers it, else in the process, sent with plain image requests
// in bands that fit the server's largest request. Only a 24-bit TrueColor
// visual with the server's images in LSBFirst order is taken. Every wait for
// the server is bounded; every failure comes back as a sentence.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"

struct xcb_connection_t;

namespace platform::presenter {

// Width and height greater than 0.
struct Rect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Rect&) const = default;
};

struct Options {
  bool shared_memory = true;  // false never uses MIT-SHM
  // The largest image request in bytes; 0 takes the server's own limit.
  std::size_t request_limit = 0;
  // How long the previous transfer may keep the buffer.
  std::chrono::milliseconds transfer_bound{1000};
};

// What the presenter knows of a display: its connection (the caller's, kept
// open while the presenter lives) and what the server offers.
class Context {
 public:
  static base::expected<Context, std::string> make(xcb_connection_t* connection, int screen, const Options& options = {});

  bool shared_memory() const { return shared_memory_; }

 private:
  friend class Surface;
  Context() = default;
  xcb_connection_t* c_ = nullptr;
  int screen_ = 0;
  bool shared_memory_ = false;
  std::size_t request_bytes_ = 0;
  std::chrono::milliseconds transfer_bound_{1000};
};

// The buffer to draw into: width × height pixels, rows top to bottom. Its
// age is 1 when it holds the frame shown last, 0 when its content is new.
struct Buffer {
  std::span<std::uint32_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t age = 0;
};

class Surface {
 public:
  // Refuses a window whose visual is not 24-bit TrueColor xRGB.
  static base::expected<Surface, std::string> make(const Context& context, std::uint32_t window);
  ~Surface();
  Surface(Surface&& other) noexcept;
  Surface& operator=(Surface&& other) noexcept;
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  // A side above 65535 is an error and the buffer keeps its old size.
  base::expected<void, std::string> resize(std::uint32_t width, std::uint32_t height);
  // Waits, within the context's bound, until the server is done with the
  // previous transfer; an error when it is not.
  base::expected<Buffer, std::string> buffer();
  base::expected<void, std::string> show_all();
  // Each rectangle is cut to the buffer; an empty list shows nothing.
  base::expected<void, std::string> show(std::span<const Rect> rects);

  bool uses_shared_memory() const { return segment_ != 0; }

 private:
  Surface() = default;
  void drop();
  void release();
  bool attach(std::size_t bytes);
  void put(const Rect& r);
  base::expected<void, std::string> finish();

  xcb_connection_t* c_ = nullptr;
  std::uint32_t window_ = 0;
  std::uint32_t gc_ = 0;
  std::uint8_t depth_ = 24;
  bool shared_memory_ = false;
  std::size_t request_bytes_ = 0;
  std::chrono::milliseconds transfer_bound_{1000};

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t* pixels_ = nullptr;
  std::uint32_t segment_ = 0;  // the MIT-SHM segment, 0 without
  void* mapping_ = nullptr;
  std::size_t mapping_bytes_ = 0;
  std::vector<std::uint32_t> own_;      // the buffer without shared memory
  std::vector<std::uint32_t> scratch_;  // rows of a rectangle narrower than the buffer
  bool holds_shown_ = false;
  bool waiting_ = false;
  unsigned sequence_ = 0;  // a request sent after the last transfer
};

}  // namespace platform::presenter
