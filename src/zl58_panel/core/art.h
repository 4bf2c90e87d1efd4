// The records of the face's dynamic pieces and printed legends.
//
// A layer is one drawable piece of the face (a control, a lamp, a menu ...),
// built afresh every frame and compared with the previous frame's: an equal
// layer costs nothing. Every record here compares field by field, numbers
// numerically (a NaN never equals anything, so a layer holding one is drawn
// every frame; 0 equals -0), texts by content, lists element by element and
// optional values equal when both are absent or both present and equal.
// Every record owns its texts and lists, so a copy is a deep copy.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zl58_panel/core/geometry.h"
#include "zl58_panel/core/presets/lettering.h"
#include "zl58_panel/core/ultra/drawn.h"

namespace zl58_panel::art {

// The picture slot that a sprite shows. The first three serve the worn
// controls, the rest the QUALITY opening.
enum class Part : std::uint8_t {
  KnobBig = 0,
  KnobSmall = 1,
  Actuator = 2,
  UltraFloor = 3,
  CoilLensOff = 4,
  CoilLensOn = 5,
  CoilBezelOff = 6,
  CoilBezelOn = 7,
  ReactorLensOff = 8,
  ReactorLensOn = 9,
  ReactorBezelOff = 10,
  ReactorBezelOn = 11,
  PotatoOff = 12,
  PotatoOn = 13,
};

inline constexpr std::size_t PART_COUNT = 14;

// The slot names, in the order of the parts' values.
inline constexpr std::array<std::string_view, PART_COUNT> PART_SLOTS = {
    "knob-big",          "knob-small",       "actuator",          "ultra-floor",     "coil-lens-off",
    "coil-lens-on",      "coil-bezel-off",   "coil-bezel-on",     "reactor-lens-off", "reactor-lens-on",
    "reactor-bezel-off", "reactor-bezel-on", "potato-off",        "potato-on"};

// The picture slot's name ("knob-big" ...).
constexpr std::string_view slot(Part part) { return PART_SLOTS[static_cast<std::size_t>(part)]; }

// How an overlay is combined with what the layer already holds.
enum class Blend : std::uint8_t { Normal = 0, ColorDodge = 1, Multiply = 2 };

// The side toward which a legend grows at larger letterings: None grows
// equally about its middle, Left keeps its right end, Right its left end.
enum class Grow : std::uint8_t { None = 0, Left = 1, Right = 2 };

// One picture placed in a layer, in drawing pixels relative to the layer.
struct Sprite {
  Part part = Part::KnobBig;
  Point at;             // the picture's centre
  Size size;            // drawn size
  double angle = 0.0;   // degrees about the centre, clockwise on the y-down face
  double scale = 1.0;   // a further factor about the centre
  double opacity = 1.0; // 0 to 1
  bool operator==(const Sprite&) const = default;
};

// An SVG piece drawn on a transparent pixmap of the layer's size and blended
// into the layer.
struct Overlay {
  std::string svg;
  Blend blend = Blend::Normal;
  bool operator==(const Overlay&) const = default;
};

// One dynamic drawable of the face. Drawn in this order: svg, sprite,
// sprites, overlays, drawings, over.
struct Layer {
  Point at;    // anchor in drawing pixels; everything else is relative to it
  Box bounds;  // the box the layer may paint, relative to `at`
  std::string svg;  // SVG body (elements only), drawn first
  // Wrapped without the shared gradient definitions: the body brings what
  // it uses.
  bool bare = false;
  // Opacity of the finished layer in the frame; absent is opaque, 0 or less
  // or not finite keeps it out.
  std::optional<double> opacity;
  std::optional<Sprite> sprite;
  std::vector<Sprite> sprites;
  std::string over;  // a second body, drawn last
  std::vector<Overlay> overlays;
  std::vector<ultra::drawn::Drawing> drawings;
  // Text of the editor's own (a menu, a note, a tip, the value field),
  // drawn in the look's interface typeface rather than the face's.
  bool interface = false;
  bool operator==(const Layer&) const = default;
};

// A bare layer of an SVG body drawn in scan units relative to `place` (scan
// units): the body scaled to drawing pixels (nothing when it is empty), the
// layer anchored at the place's drawing pixel with the box (0, 0) to `box`.
Layer diagram_layer(std::string_view body, Point place, Size box);

// One printed legend or title of the face.
struct Print {
  double x = 0.0;  // middle of the text across, scan units
  double y = 0.0;  // middle of its capitals down, scan units
  std::string text;
  double size = 9.8;   // font size in face units
  bool title = false;  // bold, spaced out, never grown
  Grow grow = Grow::None;
  bool head = false;    // a plate's head: rises as the print grows
  bool breaks = false;  // a section's dashed line is broken near it
  bool operator==(const Print&) const = default;
};

}  // namespace zl58_panel::art
