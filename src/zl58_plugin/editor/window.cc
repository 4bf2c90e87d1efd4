/*
 * Copies the two pictures of a frame into a window's pixel buffer and has the platform presenter
 * show it. `Surface::present` decides between a whole and a partial presentation, `show` fetches
 * and checks the buffer, and `fill` or `fill_damage` writes it row by row through `source_row` and
 * `copy_span`. The flag `presented_` links one frame to the next: damage is honoured just after a
 * success. Calls into the presenter run under `guarded`, so an exception ends in a dropped
 * presenter instead of reaching the caller.
 */
#include "zl58_plugin/editor/window.h"

#include <algorithm>
#include <utility>

namespace zl58_plugin::editor::window {

namespace {

// Converted source pixels, then background to the end of the span.
void copy_span(std::uint32_t* out, std::uint32_t count, Row row, std::uint32_t from) {
  // `from < row.width` has to hold before the unsigned subtraction, which would wrap otherwise.
  // With a row 50 wide, `from` 45 and `count` 15, n is 5 and the other ten pixels become
  // background; a null row gives n = 0.
  const std::uint32_t n = row.pixels != nullptr && from < row.width ? std::min(count, row.width - from) : 0;
  if (n > 0) {
    const std::uint32_t* in = row.pixels + from;
    std::uint32_t i = 0;
    // Four loads before four stores: the compiler makes one vector step of
    // them, where a plain loop stays scalar at -O2.
    for (; i + 4 <= n; i += 4) {
      const std::uint32_t a = in[i], b = in[i + 1], c = in[i + 2], d = in[i + 3];
      out[i] = shown(a);
      out[i + 1] = shown(b);
      out[i + 2] = shown(c);
      out[i + 3] = shown(d);
    }
    for (; i < n; ++i) out[i] = shown(in[i]);
  }
  std::fill(out + n, out + count, BACKGROUND);
}

std::uint32_t clamp_to(std::int32_t v, std::uint32_t limit) {
  // Negatives are caught before the cast: -10 as unsigned would be huge and clamp to the limit
  // instead of 0.
  if (v <= 0) return 0;
  return std::min(static_cast<std::uint32_t>(v), limit);
}

// A platform presenter (the X11 surface, the GDI presenter) behind the
// editor's presenter interface.
template <class Platform>
class Forwarding final : public Presenter {
 public:
  explicit Forwarding(Platform inner) : inner_(std::move(inner)) {}
  base::expected<void, std::string> resize(std::uint32_t width, std::uint32_t height) override {
    return inner_.resize(width, height);
  }
  base::expected<platform::presenter::Buffer, std::string> buffer() override { return inner_.buffer(); }
  base::expected<void, std::string> show_all() override { return inner_.show_all(); }
  base::expected<void, std::string> show(std::span<const Rect> rects) override { return inner_.show(rects); }

 private:
  Platform inner_;
};

}  // namespace

// With an upper picture 30 rows tall and a lower one of 8, window row 29 is the upper's last, row
// 30 the lower's row 0, row 37 its row 7, and rows 38 and up repeat row 7.
Row source_row(const Picture& upper, const Picture& lower, std::uint32_t y) {
  if (y < upper.height) return Row{row(upper, y), upper.width};
  const std::uint64_t below = std::uint64_t{y} - upper.height;
  if (below < lower.height) return Row{row(lower, static_cast<std::uint32_t>(below)), lower.width};
  // Below both pictures the lower one's last row repeats; an empty lower
  // picture has no last row, so the window shows background there.
  if (lower.height == 0) return Row{};
  return Row{row(lower, lower.height - 1), lower.width};
}

void fill(std::span<std::uint32_t> buffer, std::uint32_t width, std::uint32_t height, const Picture& upper,
          const Picture& lower) {
  for (std::uint32_t y = 0; y < height; ++y)
    copy_span(buffer.data() + static_cast<std::size_t>(y) * width, width, source_row(upper, lower, y), 0);
}

void fill_damage(std::span<std::uint32_t> buffer, std::uint32_t width, std::uint32_t height, const Picture& upper,
                 const Picture& lower, std::span<const Damage> damage, std::vector<Rect>& rects) {
  rects.clear();
  for (const Damage& d : damage) {
    const std::uint32_t left = clamp_to(d.left, width), right = clamp_to(d.right, width);
    const std::uint32_t top = clamp_to(d.top, height), bottom = clamp_to(d.bottom, height);
    // Drops inverted rectangles and those that clamping emptied: in a window 64 wide, left 70 and
    // right 90 both become 64. It also keeps the unsigned widths and heights below from wrapping.
    if (right <= left || bottom <= top) continue;
    rects.push_back(Rect{left, top, right - left, bottom - top});
    // Window and source share their columns, so `left` offsets both. Where rectangles overlap,
    // pixels are written twice with the same value.
    for (std::uint32_t y = top; y < bottom; ++y)
      copy_span(buffer.data() + static_cast<std::size_t>(y) * width + left, right - left,
                source_row(upper, lower, y), left);
  }
}

#if defined(_WIN32)

base::expected<std::unique_ptr<Presenter>, std::string> gdi_presenter(NativeWindow window) {
  auto presenter = platform::presenter::GdiPresenter::make(window);
  if (!presenter) return tl::unexpected(presenter.error());
  return std::make_unique<Forwarding<platform::presenter::GdiPresenter>>(std::move(*presenter));
}

#else

std::optional<Target> target(const platform::window::Window& window) {
  const auto handles = window.x11();
  // Any missing part means there is nothing to present to, and the surface then stays without a
  // presenter.
  if (!handles || handles->connection == nullptr || handles->window == 0) return std::nullopt;
  return Target{handles->connection, handles->screen, handles->window};
}

base::expected<std::unique_ptr<Presenter>, std::string> x11_presenter(const Target& target) {
  auto context = platform::presenter::Context::make(target.connection, target.screen);
  if (!context) return tl::unexpected(context.error());
  auto surface = platform::presenter::Surface::make(*context, target.window);
  if (!surface) return tl::unexpected(surface.error());
  return std::make_unique<Forwarding<platform::presenter::Surface>>(std::move(*surface));
}

#endif

Surface::Surface(const platform::window::Window& window, std::uint32_t width, std::uint32_t height) {
#if defined(_WIN32)
  if (const auto native = window.win32(); native && *native != 0) {
    auto made = guarded([&] { return gdi_presenter(*native); });
    // Two layers of result: the outer one fails on an exception, the inner one when the presenter
    // could not be made. Either way `inner_` stays null and later calls return early.
    if (made && *made) inner_ = std::move(**made);
  }
#else
  if (const auto t = target(window)) {
    auto made = guarded([&] { return x11_presenter(*t); });
    if (made && *made) inner_ = std::move(**made);
  }
#endif
  // The presenter gets its first size here, before any frame is presented.
  resize(width, height);
}

Surface::Surface(std::unique_ptr<Presenter> presenter, std::uint32_t width, std::uint32_t height)
    : inner_(std::move(presenter)) {
  resize(width, height);
}

void Surface::resize(std::uint32_t width, std::uint32_t height) {
  // Cleared ahead of the early return, so a zero or refused size also makes the next presentation
  // whole.
  presented_ = false;
  if (width == 0 || height == 0 || !inner_) return;
  // A refused size is ignored; an exception drops the presenter.
  if (!guarded([&] { return inner_->resize(width, height); })) inner_.reset();
}

void Surface::present(const Picture& upper, const Picture& lower, std::optional<std::span<const Damage>> damage,
                      std::uint32_t width, std::uint32_t height) {
  if (!inner_) return;
  // Without a successful last presentation the buffer may lack the previous frame, and damage
  // alone would leave stale pixels around the rectangles.
  if (!presented_) damage.reset();
  const auto shown = guarded([&] { return show(upper, lower, damage, width, height); });
  // `shown` is false after an exception, `*shown` after an ordinary failure. Both clear the flag,
  // but just the exception costs the presenter; an ordinary failure is tried again, whole, on the
  // next call.
  presented_ = shown && *shown;
  if (!shown) inner_.reset();
}

bool Surface::show(const Picture& upper, const Picture& lower, std::optional<std::span<const Damage>> damage,
                   std::uint32_t width, std::uint32_t height) {
  auto buffer = inner_->buffer();
  if (!buffer) return false;
  // A buffer left at another size by a refused resize would scramble the
  // rows: show nothing until the sizes agree again.
  if (buffer->width != width || buffer->height != height ||
      buffer->pixels.size() < static_cast<std::size_t>(width) * height)
    return false;
  // An age of 1 means the buffer holds the frame shown last, which the damage is relative to. Any
  // other age needs a full copy, even with damage given.
  if (damage && buffer->age == 1) {
    fill_damage(buffer->pixels, width, height, upper, lower, *damage, rects_);
    return inner_->show(rects_).has_value();
  }
  fill(buffer->pixels, width, height, upper, lower);
  return inner_->show_all().has_value();
}

#if defined(__APPLE__)

void present_on_layer(platform::presenter::LayerPresenter* presenter, bool& presented, const Picture& upper,
                      const Picture& lower, std::optional<std::span<const Damage>> damage, std::uint32_t width,
                      std::uint32_t height) {
  if (presenter == nullptr) return;
  std::vector<std::uint32_t>& pixels = presenter->pixels();
  // Too small an array would be written past its end, so nothing is drawn, and clearing
  // `presented` makes the next frame whole.
  if (pixels.size() < static_cast<std::size_t>(width) * height) {
    presented = false;
    return;
  }
  std::vector<Rect> rects;
  // All three must hold, else the pixels outside the damage could be out of date. The whole copy
  // passes one rectangle covering the window, so both branches end in the same `show`.
  if (damage && presented && presenter->holds_previous()) {
    fill_damage(pixels, width, height, upper, lower, *damage, rects);
  } else {
    fill(pixels, width, height, upper, lower);
    rects.push_back(Rect{0, 0, width, height});
  }
  presented = presenter->show(rects);
}

#endif

}  // namespace zl58_plugin::editor::window
