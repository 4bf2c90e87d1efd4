// The layout text's records: a TOML document read as written, before any
// check. Places and sizes are face units, as in the text. An optional key is
// an optional value, an array a list (empty when absent). Each record keeps
// the names of the keys of its table that are none of its own, in byte
// order; they are no error.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include "base/expected.h"
#include <vector>

#include "zl58_panel/core/geometry.h"

namespace zl58_panel::arrangement {

struct Fixtures {
  Point gate;                     // the gate lamp's centre
  Point quality;                  // the QUALITY opening's centre
  Point midi;                     // the MIDI plate's top left
  std::vector<Point> screws;      // screws' centres
  std::optional<Point> tempo;     // the corner keys
  std::optional<Point> velocity;  // the VELOCITY plate's top left
  std::vector<std::string> unknown;
};

struct PanelEntry {
  double height = 0.0;
  std::vector<std::string> unknown;
};

// A dashed section box.
struct SectionEntry {
  Point from;  // top left
  Point to;    // bottom right
  std::vector<std::string> unknown;
};

struct PlateEntry {
  Point at;  // top left
  Size size;
  std::optional<std::string> group;
  std::vector<std::string> unknown;
};

// One control's place and look; which keys apply depends on its kind.
struct ControlEntry {
  std::string param;
  Point at;  // centre
  std::optional<bool> big;
  std::optional<double> cap;
  std::optional<bool> arrows;
  std::optional<Size> size;
  std::optional<std::array<double, 3>> legends;
  std::optional<double> legend_y;
  std::vector<std::string> unknown;
};

// One printed title, legend or label.
struct TextEntry {
  std::string text;
  Point at;  // the middle of its capitals
  std::optional<double> size;
  std::optional<bool> title;
  std::optional<std::string> grow;  // "left" or "right" are the meaningful words
  std::optional<bool> head;
  std::optional<bool> breaks;
  std::vector<std::string> unknown;
};

// The whole document.
struct File {
  std::uint32_t format = 0;
  std::optional<std::uint32_t> controls;  // the controls' revision; absent reads as 1
  Fixtures fixtures;
  std::optional<PanelEntry> panel;
  std::vector<SectionEntry> section;
  std::vector<PlateEntry> plate;
  std::vector<ControlEntry> control;
  std::vector<TextEntry> text;
  std::vector<std::string> unknown;

  // Reads a layout text (UTF-8). The error is the TOML reader's: a text
  // that is not TOML (a key given twice included), a key of the wrong type,
  // a missing required key, a table where an array is wanted, a point, pair
  // or triple with too few numbers; it says what is wrong and where.
  // Everything else (ranges, finiteness, which keys apply) is left to the
  // layout's checks.
  static base::expected<File, std::string> read(std::string_view text);
};

// The official layout text, built into the program.
std::string_view official_text();

}  // namespace zl58_panel::arrangement
