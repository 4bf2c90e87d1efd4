// The Windows pixel presenter: the buffer is a top-down 32-bit DIB section
// of the window's client size (0xFFRRGGBB words, rows of exactly the width,
// the top row first), copied one to one onto the window with GDI, whole or
// by rectangles, after which the whole client area counts as painted. A new
// size makes a new buffer of age 0; a presented one has age 1. Window thread
// only.
#pragma once

#if defined(_WIN32)

#include <cstdint>
#include <span>
#include <string>

#include "base/expected.h"

#include "platform/presenter/presenter.h"

namespace platform::presenter {

class GdiPresenter {
 public:
  // Binds to the window (an HWND); an error when it is no window or no
  // memory device context can be made.
  static base::expected<GdiPresenter, std::string> make(std::uintptr_t window);
  ~GdiPresenter();
  GdiPresenter(GdiPresenter&& other) noexcept;
  GdiPresenter& operator=(GdiPresenter&& other) noexcept;
  GdiPresenter(const GdiPresenter&) = delete;
  GdiPresenter& operator=(const GdiPresenter&) = delete;

  // The same size keeps the buffer and its age; another makes a new buffer
  // (age 0). An error when it cannot be made: the old buffer stays.
  base::expected<void, std::string> resize(std::uint32_t width, std::uint32_t height);
  // An error before any size was set.
  base::expected<Buffer, std::string> buffer();
  base::expected<void, std::string> show_all();
  // Each rectangle is cut to the buffer; an empty list copies nothing but
  // still marks the window painted.
  base::expected<void, std::string> show(std::span<const Rect> rects);

 private:
  GdiPresenter() = default;
  void drop();

  void* window_ = nullptr;  // HWND
  void* memory_ = nullptr;  // HDC holding the bitmap
  void* bitmap_ = nullptr;  // HBITMAP, the DIB section
  void* first_ = nullptr;   // the memory DC's own bitmap, selected back before it goes
  std::uint32_t* pixels_ = nullptr;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t age_ = 0;
};

}  // namespace platform::presenter

#endif
