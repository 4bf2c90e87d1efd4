// The preset drawer's fixed geometry, shared by its hit test and its
// drawing: the tabs, the soft keys, the preset and MIDI rows that fit, the
// tag chips, the text fields' boxes and the caret of a press in a field.
// Drawer frame units: 3002 wide, 624 high at scale 1, x right, y down; the
// drawer's face lies in y 154 to 624. L is the text lettering factor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "zl58_panel/core/presets/scenes.h"

namespace zl58_panel::presets::drop {

struct Box {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  bool operator==(const Box&) const = default;
};

struct Tab {
  DrawerTarget target;
  std::string_view label;
  Box box;
};

struct SoftKey {
  std::string_view label;
  std::optional<DrawerTarget> target;  // none: shown, does nothing
};

struct FieldBox {
  Box box;
  double dot = 0.0;  // dot size of the field's lettering
};

// Dot lettering: a character takes a cell 6 dots wide.
double cell(double dot);
// The whole cells that fit in `width`.
std::size_t fits(double width, double dot);

// Whether the tabs (and the preset rows) show: no MIDI list.
bool tabs_on(const DrawerScene& scene);
double row_height(double lettering);
double row_top(const DrawerScene& scene);
// Rows of 48 L from `top` that fit above the drawer's foot (at least one).
std::size_t visible_rows(double top, double lettering);
std::size_t rows_shown(const DrawerScene& scene);
std::size_t midi_rows_shown(const DrawerScene& scene);
double row_y(const DrawerScene& scene, std::size_t row);
double midi_row_y(const DrawerScene& scene, std::size_t row);
// Lines of two chips that fit the tag pane (at least one).
std::size_t tag_lines(double lettering);
// The box of chip `k` when it is shown.
std::optional<Box> chip_box(const DrawerScene& scene, std::size_t k);
// The four tabs in order ALL, FACTORY, MINE, FAVORITES.
std::array<Tab, 4> tabs(double lettering);
DrawerTarget tab_on(const DrawerScene& scene);
// The row the soft keys act on: the edited row, else the current one.
std::optional<std::size_t> acted_on(const DrawerScene& scene);
std::array<std::optional<SoftKey>, 4> soft_keys(const DrawerScene& scene);
// A text field's box, none when the field is not shown.
std::optional<FieldBox> field_box(const DrawerScene& scene, std::uint8_t number);
// The first character a field of box width `width` shows, keeping the
// caret's cell in view.
std::size_t field_window(const Field& field, double width, double dot);
// The caret for a press at `x` in field `number`; the field's own caret when
// that field is not shown.
std::size_t caret_at(const DrawerScene& scene, const Field& field, std::uint8_t number, double x);
// What the point is on; none outside the drawer.
std::optional<DrawerTarget> drawer_hit(const DrawerScene& scene, double x, double y);

}  // namespace zl58_panel::presets::drop
