// The box in which a control's value is typed: a small dark display with
// teal dot-matrix characters, the typed text on the left and the unit on the
// right, kept inside the panel. Its size, place, hit test and drawing as one
// layer of the face. Everything is in panel pixels (the face at scale 1,
// 3002 wide, y down). Pure.
#pragma once

#include <string>

#include "zl58_panel/core/art.h"
#include "zl58_panel/core/fonts.h"
#include "zl58_panel/core/geometry.h"

namespace zl58_panel::entry {

// Character cells the box holds at least and at most; a longer text shows
// its first MAX_CELLS characters.
inline constexpr std::size_t MIN_CELLS = 4;
inline constexpr std::size_t MAX_CELLS = 12;

struct ValueField {
  std::string text;  // what has been typed
  std::string unit;  // shown after it; may be empty
  Point anchor;      // the point the box is centred on
  // The lettering size; every measure derives from it. The dot pitch is
  // size / 7 and a character cell six pitches wide.
  double size = 0.0;
  bool all_selected = false;  // typing replaces the whole text

  // The box (left, top, right, bottom): 2 × size tall, wide enough for the
  // text's cells, a caret cell and the unit, kept 0.3 × size inside the
  // panel's width and above `limit` (the height available); where it cannot
  // fit, its left and top edges win.
  Box bounds_in(const fonts::Fonts& fonts, double limit) const;
  // Whether the point lies in the box, edges included.
  bool contains_in(const fonts::Fonts& fonts, double limit, Point point) const;
  // The box drawn as a face layer placed at its top left, the layer's box
  // reaching two dot pitches beyond it on every side for the shadow.
  art::Layer layer_in(const fonts::Fonts& fonts, double limit) const;

  bool operator==(const ValueField&) const = default;
};

}  // namespace zl58_panel::entry
