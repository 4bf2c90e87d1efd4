// For tests of the mouse and strip controllers: pointer events aimed at
// face controls and strip targets, and a check that every gesture the GUI
// context saw was begun once and ended once.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "zl58_panel/core/controls.h"
#include "zl58_panel/strip.h"
#include "zl58_plugin/editor/editing.h"
#include "zl58_plugin/core/presets/presets_testing.h"

namespace zl58_plugin::editor::testing {

namespace w = platform::window;
using Recorder = presets::testing::GestureRecorder;

// Every set lies inside a gesture of its parameter, no gesture is begun
// twice, and every begun gesture was ended.
inline ::testing::AssertionResult balanced(const std::vector<Recorder::Call>& calls) {
  std::set<const plugin_framework::Param*> open;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Recorder::Call& call = calls[i];
    const bool was_open = open.count(call.param) > 0;
    if (call.op == Recorder::BEGIN && was_open)
      return ::testing::AssertionFailure() << "call " << i << " begins twice";
    if (call.op != Recorder::BEGIN && !was_open)
      return ::testing::AssertionFailure() << "call " << i << " outside a gesture";
    if (call.op == Recorder::BEGIN) open.insert(call.param);
    if (call.op == Recorder::END) open.erase(call.param);
  }
  if (!open.empty()) return ::testing::AssertionFailure() << open.size() << " gesture(s) never ended";
  return ::testing::AssertionSuccess();
}

// The gestures the calls hold: one for each begin.
inline std::size_t gestures(const std::vector<Recorder::Call>& calls) {
  std::size_t count = 0;
  for (const Recorder::Call& call : calls) count += call.op == Recorder::BEGIN ? 1 : 0;
  return count;
}

// Drawing pixels (the 3002-wide face at scale 1) to the window's logical
// pixels.
inline w::Point logical(const Editing& editing, double x, double y) {
  const double factor = editing.scale / editing.render_scale();
  return {x / factor, y / factor};
}

// A face control's centre in drawing pixels.
inline std::array<double, 2> face_point(std::string_view param) {
  const auto row = zl58_panel::controls::index(param);
  EXPECT_TRUE(row.has_value()) << param;
  const zl58_panel::controls::Control& c = zl58_panel::controls::TABLE[row.value_or(0)];
  using zl58_panel::PIXELS_PER_UNIT;
  using zl58_panel::SCAN_SHIFT;
  return {(c.centre.x - SCAN_SHIFT.x) * PIXELS_PER_UNIT, (c.centre.y - SCAN_SHIFT.y) * PIXELS_PER_UNIT};
}

// A point of the strip that hits `target`, in drawing pixels of the whole
// window (the face above counted), found by scanning the strip; the
// leftmost of the hits on the middle row of the target.
inline std::optional<std::array<double, 2>> strip_point(const Editing& editing,
                                                        const zl58_panel::strip::StripTarget& target) {
  std::vector<std::array<double, 2>> hits;
  for (double y = 176.0; y < 624.0; y += 2.0)
    for (double x = 0.0; x < 3002.0; x += 2.0)
      if (zl58_panel::strip::hit(editing.strip.layout(), x, y) == target) hits.push_back({x, y});
  if (hits.empty()) return std::nullopt;
  const std::array<double, 2> middle = hits[hits.size() / 2];
  return std::array<double, 2>{middle[0], middle[1] + editing.face_height()};
}

// A point of the open menu's row whose text begins with `text`, in drawing
// pixels; none without a menu or such a row.
inline std::optional<std::array<double, 2>> menu_point(const Editing& editing, std::string_view text) {
  if (!editing.learning.open) return std::nullopt;
  const zl58_panel::learn::Menu& menu = editing.learning.open->menu;
  std::optional<std::size_t> row;
  for (std::size_t i = 0; i < menu.rows.size() && !row; ++i)
    if (std::string_view(menu.rows[i].text).starts_with(text)) row = i;
  if (!row) return std::nullopt;
  const zl58_panel::Size extent = menu.extent(editing.renderer.fonts());
  const double x = menu.at.x + extent.width / 2.0;
  for (double y = menu.at.y; y < menu.at.y + extent.height; y += 1.0)
    if (menu.hit(editing.renderer.fonts(), {x, y}) == zl58_panel::learn::Hit::on(*row))
      return std::array<double, 2>{x, y};
  return std::nullopt;
}

inline w::MouseEvent move_to(w::Point at, w::Modifiers modifiers = {}) {
  return w::MouseMoved{at, modifiers};
}
inline w::MouseEvent press(w::Modifiers modifiers = {}, w::MouseButton button = w::MouseButton::Left) {
  return w::ButtonPressed{button, 0, modifiers};
}
inline w::MouseEvent release(w::MouseButton button = w::MouseButton::Left) {
  return w::ButtonReleased{button, 0, {}};
}
inline w::MouseEvent lines(float y, w::Modifiers modifiers = {}) {
  return w::WheelScrolled{{w::ScrollDelta::Unit::Lines, 0.0f, y}, modifiers};
}
inline w::MouseEvent pixels(float y, w::Modifiers modifiers = {}) {
  return w::WheelScrolled{{w::ScrollDelta::Unit::Pixels, 0.0f, y}, modifiers};
}

}  // namespace zl58_plugin::editor::testing
