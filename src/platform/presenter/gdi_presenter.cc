/*
 * Keeps a pixel buffer that the program writes directly and GDI copies to a window. make() ties a
 * memory device context to the window, resize() selects a DIB section into it, buffer() hands out
 * its pixels and show() copies rectangles from the context to the window. resize() has to succeed
 * once before buffer() or show() can work. The handles are owned by one object at a time, and a
 * move leaves the source empty.
 */
#include "platform/presenter/gdi_presenter.h"

#if defined(_WIN32)

#include <windows.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace platform::presenter {

namespace {

// The largest buffer made: 2^31 bytes, far beyond any screen.
constexpr std::uint64_t MAX_BYTES = std::uint64_t{1} << 31;

// The class stores its handles as void*; these casts give them back their GDI types at the calls.
HWND hwnd(void* window) { return static_cast<HWND>(window); }
HDC hdc(void* dc) { return static_cast<HDC>(dc); }

}  // namespace

base::expected<GdiPresenter, std::string> GdiPresenter::make(std::uintptr_t window) {
  const HWND target = reinterpret_cast<HWND>(window);
  if (target == nullptr || !IsWindow(target)) return tl::unexpected(std::string("the presenter's window is no window"));
  const HDC memory = CreateCompatibleDC(nullptr);
  if (memory == nullptr) return tl::unexpected(fmt::format("CreateCompatibleDC failed ({})", GetLastError()));
  // From here the presenter owns the device context, and drop() deletes it.
  GdiPresenter presenter;
  presenter.window_ = target;
  presenter.memory_ = memory;
  return presenter;
}

GdiPresenter::~GdiPresenter() { drop(); }

// The members start out null, so the drop() inside the assignment finds nothing to free.
GdiPresenter::GdiPresenter(GdiPresenter&& other) noexcept { *this = std::move(other); }

GdiPresenter& GdiPresenter::operator=(GdiPresenter&& other) noexcept {
  if (this != &other) {
    drop();
    // Each handle taken is replaced by null, so the destructor of the moved-from object frees
    // nothing.
    window_ = std::exchange(other.window_, nullptr);
    memory_ = std::exchange(other.memory_, nullptr);
    bitmap_ = std::exchange(other.bitmap_, nullptr);
    first_ = std::exchange(other.first_, nullptr);
    pixels_ = std::exchange(other.pixels_, nullptr);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    age_ = std::exchange(other.age_, 0);
  }
  return *this;
}

void GdiPresenter::drop() {
  if (memory_ != nullptr) {
    // A bitmap cannot be deleted while it is selected into a device context. The context's own
    // bitmap goes back in first, then the context goes, and the DIB section last.
    if (first_ != nullptr) SelectObject(hdc(memory_), first_);
    DeleteDC(hdc(memory_));
  }
  if (bitmap_ != nullptr) DeleteObject(static_cast<HBITMAP>(bitmap_));
  window_ = memory_ = bitmap_ = first_ = nullptr;
  pixels_ = nullptr;
  width_ = height_ = age_ = 0;
}

base::expected<void, std::string> GdiPresenter::resize(std::uint32_t width, std::uint32_t height) {
  if (memory_ == nullptr) return tl::unexpected(std::string("the presenter is not bound to a window"));
  if (width == width_ && height == height_ && bitmap_ != nullptr) return {};
  // The side checks below also guard this product: with both sides at most 2^31 - 1 it stays under
  // 2^64 and cannot wrap. They keep the casts to LONG in range too. 1920 × 1080 gives 8294400
  // bytes.
  const std::uint64_t bytes = std::uint64_t{width} * height * 4;
  if (width == 0 || height == 0 || bytes > MAX_BYTES || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
    return tl::unexpected(fmt::format("no buffer of {} × {} pixels", width, height));

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  info.bmiHeader.biHeight = -static_cast<LONG>(height);  // negative: the first row in memory is the top one
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;  // rows of 4-byte pixels need no padding
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  // The new bitmap is made while the old one is still selected, so a failure up to here leaves the
  // old buffer and its age untouched.
  const HBITMAP made = CreateDIBSection(hdc(memory_), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (made == nullptr || bits == nullptr) {
    if (made != nullptr) DeleteObject(made);
    return tl::unexpected(fmt::format("CreateDIBSection of {} × {} pixels failed", width, height));
  }
  // SelectObject returns the bitmap it replaces. The first time that is the context's own, kept in
  // first_ for drop(); later it is the old DIB section, which is now deselected and can be
  // deleted.
  const HGDIOBJ previous = SelectObject(hdc(memory_), made);
  if (bitmap_ == nullptr) {
    first_ = previous;
  } else {
    DeleteObject(static_cast<HBITMAP>(bitmap_));
  }
  bitmap_ = made;
  pixels_ = static_cast<std::uint32_t*>(bits);
  width_ = width;
  height_ = height;
  age_ = 0;
  return {};
}

base::expected<Buffer, std::string> GdiPresenter::buffer() {
  if (pixels_ == nullptr) return tl::unexpected(std::string("the presenter has no buffer before its first size"));
  GdiFlush();  // GDI may still be reading the bitmap from the last copy
  return Buffer{std::span<std::uint32_t>(pixels_, static_cast<std::size_t>(width_) * height_), width_, height_, age_};
}

base::expected<void, std::string> GdiPresenter::show_all() {
  const Rect whole{0, 0, width_, height_};
  // Without a size the list is empty, and show() then reports the missing buffer.
  return show(std::span<const Rect>(&whole, width_ > 0 && height_ > 0 ? 1 : 0));
}

base::expected<void, std::string> GdiPresenter::show(std::span<const Rect> rects) {
  if (pixels_ == nullptr) return tl::unexpected(std::string("the presenter has no buffer before its first size"));
  const HDC target = GetDC(hwnd(window_));
  if (target == nullptr) return tl::unexpected(std::string("GetDC failed"));
  for (const Rect& r : rects) {
    if (r.x >= width_ || r.y >= height_) continue;
    // The test above makes r.x smaller than width_, so the subtraction cannot wrap. With a width
    // of 800, a rectangle at x 700 and 200 wide is cut to 100.
    const std::uint32_t w = std::min(r.width, width_ - r.x), h = std::min(r.height, height_ - r.y);
    if (w == 0 || h == 0) continue;
    // The copies' outcomes are not examined: a failed one shows the next
    // time that part changes.
    BitBlt(target, static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(w), static_cast<int>(h),
           hdc(memory_), static_cast<int>(r.x), static_cast<int>(r.y), SRCCOPY);
  }
  ReleaseDC(hwnd(window_), target);
  // The whole client area is painted now: no WM_PAINT stays pending for it.
  ValidateRect(hwnd(window_), nullptr);
  // The DIB section keeps its pixels after the copy, so the next frame can start from this one.
  age_ = 1;
  return {};
}

}  // namespace platform::presenter

#endif
