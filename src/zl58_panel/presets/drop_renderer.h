// The preset drawer's renderer: a static layer (the plate, the framed areas,
// the wells with their glass, the key caps and the fixed labels) drawn once
// per scale, lettering size and look and kept, and a moving layer (every
// text, highlight, star, caret, scroll indicator and hover mark) drawn over
// a copy of it whenever the scene changes. Runs on the editor's window
// thread. Units are drawer frame units (3002 × 624 at scale 1, y down).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/raster/pixmap.h"
#include "platform/svg/document.h"
#include "zl58_panel/core/fonts.h"
#include "zl58_panel/core/look.h"
#include "zl58_panel/core/presets.h"
#include "zl58_panel/presets/drop_lettering.h"
#include "zl58_panel/core/svg.h"

namespace zl58_panel::presets::drop {

// The drawer's pictures of a look.
struct Pictures {
  platform::raster::Pixmap button;  // key caps, slot "drawer-button"
  platform::raster::Pixmap glass;   // the wells' glass, slot "drawer-glass"
  look::Drawing art;                // the pack's drawing under the drawer; null when none

  // The look's pictures, the built-in ones where it has none.
  static Pictures of(const look::Look& look);
};

class DrawerRenderer {
 public:
  // A renderer in the built-in WORN look with a transparent frame.
  explicit DrawerRenderer(double scale);

  // A frame of the new scale's size, drawn in full at the next render.
  void rescale(double scale);
  // Takes another look (its typefaces, pictures and drawing); a look equal
  // to the current one changes nothing.
  void set_look(const look::Look& look);
  // Brings the frame up to date with the scene; false when it already
  // showed it.
  bool render(const DrawerScene& scene);

  const platform::raster::Pixmap& frame() const { return frame_; }
  double scale() const { return scale_; }
  const look::Look& look() const { return look_; }
  // How many times the static layer was drawn.
  std::uint64_t static_draws() const { return static_draws_; }
  // The cached static layer; null before the first render after a change.
  const platform::raster::Pixmap* background() const { return background_ ? &background_->pixmap : nullptr; }

 private:
  struct Background {
    platform::raster::Pixmap pixmap;
    double scale;
  };

  void draw_static(platform::raster::Pixmap& pixmap, double lettering) const;
  void draw_moving(const DrawerScene& scene);

  look::Look look_;
  fonts::Fonts fonts_;
  platform::svg::Options options_;
  platform::raster::Pixmap frame_;
  double scale_;
  Pictures pictures_;
  std::optional<Background> background_;
  std::optional<DrawerScene> last_;
  std::uint64_t static_draws_ = 0;
};

// The moving layer of a scene: its shapes as SVG (frame units) and its
// lettering, in drawing order; the SVG is drawn first, the lettering over it.
void moving_layer(const DrawerScene& scene, svg::Svg& out, Lit& lit);

// Composites the source's rows over the destination's: destination row r,
// from max(low, from, 0) up to min(to, the destination's height), takes
// source row r + offset (rows beyond the source are skipped), premultiplied
// and saturating, over the first min(widths) pixels; transparent source
// pixels leave the destination as it was.
void overlay_rows(platform::raster::Pixmap& destination, const platform::raster::Pixmap& source, std::int32_t offset,
                  std::int32_t low, std::int32_t from, std::int32_t to);

}  // namespace zl58_panel::presets::drop
