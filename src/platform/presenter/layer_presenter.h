// The macOS pixel presenter: the editor's buffer is this presenter's own
// pixel array, shown as a CoreGraphics image on a layer of the editor's view
// that follows the view's bounds and contents scale, its contents anchored
// at the top left. Made only on the process's main thread.
#pragma once

#if defined(__APPLE__)

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/presenter/presenter.h"

namespace platform::presenter {

class LayerPresenter {
 public:
  // `view` is an NSView; none off the main thread or without a layer.
  static std::unique_ptr<LayerPresenter> make(void* view);
  ~LayerPresenter();
  LayerPresenter(const LayerPresenter&) = delete;
  LayerPresenter& operator=(const LayerPresenter&) = delete;

  // The view's size in device pixels.
  std::uint32_t width() const;
  std::uint32_t height() const;
  // The array is the presenter's size: replaced by a cleared one (no longer
  // the previous frame) when it is not.
  std::vector<std::uint32_t>& pixels();
  bool holds_previous() const { return holds_previous_; }
  // Puts the array on the layer; false on an error.
  bool show(std::span<const Rect> rects);

 private:
  LayerPresenter(void* view, void* layer) : view_(view), layer_(layer) {}
  void* view_;
  void* layer_;
  std::vector<std::uint32_t> pixels_;
  std::uint32_t array_width_ = 0;
  std::uint32_t array_height_ = 0;
  bool holds_previous_ = false;
};

}  // namespace platform::presenter

#endif
