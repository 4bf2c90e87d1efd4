// The standalone application's TEMPO corner: the TYPING and PANIC keys drawn
// over the face renderer's frame where the layout's `tempo` fixture puts
// them, and the geometry the editor asks of them.
//
// Units: face pixels (the face at scale 1, 3.8 to a layout unit); device
// pixels are face pixels times the editor's scale. The fixture (X, Y) is the
// first key's left edge on the middle of the key row.
//
// Calling order, the editor's: `pixels` gives the corner's rectangle, the
// face renderer restores the face there (`Renderer::paint_over`), `draw`
// draws over it, and the rectangle is reported as damaged. The corner always
// draws over freshly restored pixels: drawing twice darkens the shadows.
// Everything runs on the editor's window thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/raster/pixmap.h"
#include "platform/svg/document.h"
#include "zl58_panel/core/arrangement.h"
#include "zl58_panel/core/geometry.h"
#include "zl58_panel/render.h"
#include "zl58_panel/core/svg.h"

namespace zl58_panel::corner {

enum class Key { Typing, Panic };

// A key's size, face pixels.
inline constexpr double KEY_WIDTH = 120.0;
inline constexpr double KEY_HEIGHT = 88.0;
// PANIC's left edge from TYPING's (a gap of 15).
inline constexpr double KEY_STEP = 135.0;

// What the corner shows; filled by the editor every frame. Equal when all
// four fields are (numbers numerically, so a NaN lettering never equals).
struct Scene {
  double lettering = 1.0;    // the face's print lettering factor; sizes the PANIC mark
  std::optional<Key> hover;  // the key under the pointer
  bool typing = false;       // TYPING is on: the first key is lit
  bool panic = false;        // PANIC is held: the second key is lit
  bool operator==(const Scene&) const = default;
};

// A key's rectangle, face pixels: TYPING (X, Y − 44, 120, 88), PANIC 135
// further right.
Rect cap(const arrangement::Arrangement& layout, Key key);

// The key at a point in face pixels: each key with 7.5 of slack left and
// right (their slack meets at X + 127.5, which is TYPING's) and 6 above and
// below the row; none elsewhere or for a coordinate that is not a number.
std::optional<Key> hit(const arrangement::Arrangement& layout, Point point);

// The rectangle the corner's drawing can touch, face pixels: 12 round the
// keys, 16 below them.
Box reach(const arrangement::Arrangement& layout);

// The reach in device pixels of a frame `width` × `height` at `scale`:
// floors for left and top, ceilings for right and bottom, each at least 0
// (not a number gives 0) and at most the frame's side. Empty (left ≥ right
// or top ≥ bottom) when the corner lies outside the frame.
render::Damage pixels(const arrangement::Arrangement& layout, std::uint32_t width, std::uint32_t height, double scale);

// Appends the mark of one key centred on (cx, cy) in the colour (SVG text)
// and opacity: TYPING a small computer keyboard, PANIC a bold "!" of size
// 56 × lettering.
void mark(svg::Svg& out, Key key, std::string_view colour, double cx, double cy, double opacity,
          double lettering);

class Corner {
 public:
  // Decodes the built-in button picture (the program stops with "a built-in
  // picture decodes" if it cannot) and builds the built-in typefaces, so the
  // corner prints alike in every look.
  Corner();

  // Draws the corner over `frame` (the face renderer's frame, device
  // pixels, origin at the face's top left) at `scale`, touching only the
  // pixels of `corner::pixels`. Nothing is drawn when that rectangle is
  // empty or its work pixmap cannot be made.
  void draw(platform::raster::Pixmap& frame, const arrangement::Arrangement& layout, const Scene& scene,
            double scale) const;

  const platform::svg::Options& options() const { return options_; }
  const platform::raster::Pixmap& key() const { return key_; }

 private:
  platform::svg::Options options_;
  platform::raster::Pixmap key_;
};

}  // namespace zl58_panel::corner
