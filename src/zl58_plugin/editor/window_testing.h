// For tests: a presenter that records what the surface asks of it, failing
// or throwing on demand, and a window shell's window that records resizes,
// cursors and focus requests.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "zl58_plugin/editor/window.h"

namespace zl58_plugin::editor::window::testing {

// What a fake presenter was asked, and how it is to misbehave.
struct Calls {
  // A refused size is recorded too; one that throws leaves no entry.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> resizes;
  int whole = 0;
  std::vector<std::vector<Rect>> partial;
  bool fail_show = false;
  bool refuse_resize = false;
  bool throw_in_buffer = false;
  bool throw_in_resize = false;
  bool dropped = false;
};

class FakePresenter final : public Presenter {
 public:
  // `calls` must outlive the presenter, because the destructor still writes `dropped` into it. A
  // test can so read what was recorded after the surface has let the presenter go.
  explicit FakePresenter(Calls& calls) : calls_(calls) {}
  ~FakePresenter() override { calls_.dropped = true; }
  base::expected<void, std::string> resize(std::uint32_t width, std::uint32_t height) override {
    // Thrown before anything is recorded or changed.
    if (calls_.throw_in_resize) throw std::bad_alloc();
    calls_.resizes.emplace_back(width, height);
    // The refusal comes after the record but before the pixels change, so `buffer()` goes on
    // giving the old size, pixels and age.
    if (calls_.refuse_resize) return tl::unexpected(std::string("too large"));
    pixels_.assign(static_cast<std::size_t>(width) * height, 0);
    width_ = width;
    height_ = height;
    // Fresh pixels hold no earlier frame: age 0 means that nothing in them can be reused, so a
    // partial repaint is not enough.
    age_ = 0;
    return {};
  }
  base::expected<platform::presenter::Buffer, std::string> buffer() override {
    if (calls_.throw_in_buffer) throw std::runtime_error("lost");
    return platform::presenter::Buffer{pixels_, width_, height_, age_};
  }
  base::expected<void, std::string> show_all() override { return shown({}, true); }
  base::expected<void, std::string> show(std::span<const Rect> rects) override { return shown(rects, false); }

 private:
  base::expected<void, std::string> shown(std::span<const Rect> rects, bool whole) {
    // The request is recorded before the failure is decided, so a failed show counts as well.
    if (whole)
      ++calls_.whole;
    else
      calls_.partial.emplace_back(rects.begin(), rects.end());
    // After a shown frame the one pixel store holds just that frame, hence age 1. A failed show
    // puts the age back to 0, as after a resize.
    age_ = calls_.fail_show ? 0 : 1;
    if (calls_.fail_show) return tl::unexpected(std::string("failed"));
    return {};
  }

  Calls& calls_;
  std::vector<std::uint32_t> pixels_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t age_ = 0;
};

// A window without a display: it records what its handler asks.
class FakeWindow final : public platform::window::Window {
 public:
  explicit FakeWindow(double scale = 1.0) : scale_(scale) {}
  void resize(double logical_width, double logical_height) override {
    // Only noted: `scale()` stays as constructed and no handler is told of a new size.
    resizes.emplace_back(logical_width, logical_height);
  }
  void set_cursor(platform::window::Cursor cursor) override { cursors.push_back(cursor); }
  void focus() override { ++focused; }
  void close() override { closed = true; }
  double scale() const override { return scale_; }
  std::optional<platform::window::X11Handles> x11() const override { return std::nullopt; }

  std::vector<std::pair<double, double>> resizes;
  std::vector<platform::window::Cursor> cursors;
  int focused = 0;
  bool closed = false;

 private:
  double scale_;
};

}  // namespace zl58_plugin::editor::window::testing
