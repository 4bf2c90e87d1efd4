// The editor's presenter of one window: it makes the platform's pixel
// presenter for the window, keeps its buffer at the window's physical size
// and copies the two pictures of a frame into it, the face above and the
// lower area right below, only the damaged rectangles while the buffer still
// holds the previous frame. Failures stay here: a failed presentation makes
// the next one whole; an exception raised inside the presenter drops it for
// the rest of the window's life and the editor goes on without drawing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "base/expected.h"

#include "platform/presenter/gdi_presenter.h"
#include "platform/presenter/layer_presenter.h"
#include "platform/presenter/presenter.h"
#include "platform/raster/pixmap.h"
#include "platform/window/window.h"

namespace zl58_plugin::editor::window {

// A picture the editor drew: the drawing kit's ARGB32 pixels (0xAARRGGBB),
// opaque, seen through a view.
using Picture = platform::raster::PixelView;

// Row `y` (below the height) of a picture.
inline const std::uint32_t* row(const Picture& picture, std::uint32_t y) {
  return picture.pixels + static_cast<std::size_t>(y) * picture.stride;
}

// A damaged rectangle in device pixels of the window, right and bottom
// exclusive; the face starts at the top, the lower picture right below it.
struct Damage {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const Damage&) const = default;
};

using Rect = platform::presenter::Rect;

// A native window of the platform (a Windows HWND) as a number; 0 for none.
using NativeWindow = std::uintptr_t;

// The keyboard focus that the editor window took from another window, to be
// given back once the panel no longer holds keys.
struct Keys {
  NativeWindow previous = 0;  // the window that had the focus; may be 0
  bool operator==(const Keys&) const = default;
};

// Written wherever the window reaches past the pictures (red 29, green 27,
// blue 26).
inline constexpr std::uint32_t BACKGROUND = 0xFF1D1B1A;

// One pixel as the buffer takes it: opaque, red, green, blue.
constexpr std::uint32_t shown(std::uint32_t pixel) { return 0xFF000000u | (pixel & 0x00FFFFFFu); }

// The pixels of one source row; `pixels` null where the window has no
// source at all (below an empty lower picture), so the row is background.
struct Row {
  const std::uint32_t* pixels = nullptr;
  std::uint32_t width = 0;
};

// The source of window row `y`: the upper picture's row y, then the lower
// picture's rows; below both, the lower picture's last row again.
Row source_row(const Picture& upper, const Picture& lower, std::uint32_t y);

// Every row of a `width` × `height` buffer from the pictures.
void fill(std::span<std::uint32_t> buffer, std::uint32_t width, std::uint32_t height, const Picture& upper,
          const Picture& lower);

// The damaged rectangles only, in list order, each clamped to the buffer;
// `rects` gets the rectangles to show (emptied first). Rectangles are
// neither merged nor sorted.
void fill_damage(std::span<std::uint32_t> buffer, std::uint32_t width, std::uint32_t height, const Picture& upper,
                 const Picture& lower, std::span<const Damage> damage, std::vector<Rect>& rects);

// The platform presenter of one window, as the surface uses it.
class Presenter {
 public:
  virtual ~Presenter() = default;
  virtual base::expected<void, std::string> resize(std::uint32_t width, std::uint32_t height) = 0;
  virtual base::expected<platform::presenter::Buffer, std::string> buffer() = 0;
  virtual base::expected<void, std::string> show_all() = 0;
  virtual base::expected<void, std::string> show(std::span<const Rect> rects) = 0;
};

#if defined(_WIN32)
// The GDI presenter for a window (an HWND).
base::expected<std::unique_ptr<Presenter>, std::string> gdi_presenter(NativeWindow window);
#endif

// What the presenter is given to reach a window: the X connection with its
// screen and the window's id.
struct Target {
  xcb_connection_t* connection = nullptr;
  int screen = 0;
  std::uint32_t window = 0;
};

// From the window's own handles; none for a window of another kind.
std::optional<Target> target(const platform::window::Window& window);

// The X11 presenter (context and surface) for a target.
base::expected<std::unique_ptr<Presenter>, std::string> x11_presenter(const Target& target);

// Runs `step`; an exception raised inside becomes a failure value.
template <class F>
auto guarded(F&& step) -> base::expected<std::invoke_result_t<F>, std::string> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      step();
      return {};
    } else {
      return step();
    }
  } catch (const std::exception& e) {
    return tl::unexpected(std::string(e.what()));
  } catch (...) {
    return tl::unexpected(std::string("an unknown exception"));
  }
}

class Surface {
 public:
  // Made when the window opens: the presenter for the window (none when it
  // cannot be made), its buffer at the physical size.
  Surface(const platform::window::Window& window, std::uint32_t width, std::uint32_t height);
  // Over a given presenter (none for no presenter).
  Surface(std::unique_ptr<Presenter> presenter, std::uint32_t width, std::uint32_t height);

  // Follows the window's physical size. A size the presenter refuses is
  // ignored: presentations then find the buffer of another size and show
  // nothing until a later resize succeeds.
  void resize(std::uint32_t width, std::uint32_t height);

  // Shows the pictures: only the damaged rectangles when `damage` is given
  // and the last presentation succeeded, else the whole window.
  void present(const Picture& upper, const Picture& lower, std::optional<std::span<const Damage>> damage,
               std::uint32_t width, std::uint32_t height);

  // The last presentation succeeded (the buffer holds the previous frame).
  bool presented() const { return presented_; }
  bool has_presenter() const { return inner_ != nullptr; }

 private:
  bool show(const Picture& upper, const Picture& lower, std::optional<std::span<const Damage>> damage,
            std::uint32_t width, std::uint32_t height);

  std::unique_ptr<Presenter> inner_;
  bool presented_ = false;
  std::vector<Rect> rects_;  // the rectangles of a partial presentation, kept for the next
};

#if defined(__APPLE__)
// The macOS presentation over the layer presenter (the buffer is its own
// pixel array): the damaged rectangles when `damage` is given, `presented`
// holds and the array still holds the previous frame, else the whole array;
// `presented` becomes whether the layer took the picture.
void present_on_layer(platform::presenter::LayerPresenter* presenter, bool& presented, const Picture& upper,
                      const Picture& lower, std::optional<std::span<const Damage>> damage, std::uint32_t width,
                      std::uint32_t height);
#endif

}  // namespace zl58_plugin::editor::window
