// The strip renderer: turns the strip scene of one frame into pixels, the
// band below the face with the preset bar on top and the VOICES, STEREO and
// OUTPUT sections under it, and reports what it changed. The worn look is
// drawn by the worn strip, which this renderer only drives; the drawn look
// is one SVG text of the whole strip, over a pack's optional strip art.
// Everything runs on the editor's window thread.
#pragma once

#include <optional>
#include <string>

#include "platform/raster/pixmap.h"
#include "platform/svg/document.h"
#include "zl58_panel/core/fonts.h"
#include "zl58_panel/core/look.h"
#include "zl58_panel/strip.h"
#include "zl58_panel/strip/worn.h"

namespace zl58_panel::strip {

class StripRenderer {
 public:
  // The built-in fonts and DRAWN look, the standard layout, not worn, not
  // compact, print factor 1, an empty pixmap of ceil(3002 s) × ceil(624 s)
  // pixels (each at least 1); nothing drawn yet.
  explicit StripRenderer(double scale);

  // A look equal to the current one changes nothing; another brings its
  // faces, its worn flag and a worn strip of its own.
  void set_look(const look::Look& look);
  // Worn or drawn; turning worn on with no worn strip yet makes one of the
  // built-in WORN look.
  void set_skin(bool worn);
  // The compact strip shows its resize grip.
  void set_compact(bool compact);
  void set_print(double print);
  void rescale(double scale);

  // Draws the frame at the instant; true when something changed, which
  // `damage` then gives.
  bool render_at(const StripScene& scene, worn::Instant now);
  // Draws ahead what every first frame at this scale and print needs,
  // whatever its scene (the worn strip's background and parts), so that the
  // first `render_at` only draws the scene over it.
  void prepare();

  // The layout drawn (for hit testing), the rectangle the last frame
  // changed, and the pixels.
  const Layout& layout() const { return layout_; }
  const std::optional<worn::PixelRect>& damage() const { return damage_; }
  const platform::raster::Pixmap& pixmap() const { return pixmap_; }

  double scale() const { return scale_; }
  bool worn() const { return worn_; }
  bool compact() const { return compact_; }
  // The worn strip, once made (it stays while the drawn look is shown).
  const std::optional<worn::Worn>& worn_strip() const { return worn_strip_; }

 private:
  void lay_out();

  Layout layout_ = Layout::standard();
  std::optional<StripScene> last_;
  std::optional<worn::Worn> worn_strip_;
  look::Look look_;
  fonts::Fonts fonts_;
  platform::svg::Options options_;
  platform::raster::Pixmap pixmap_;
  double scale_;
  double print_ = 1;
  bool worn_ = false;
  bool compact_ = false;
  std::optional<worn::PixelRect> damage_;
};

// The drawn look's SVG body of the whole strip for a scene, in strip units,
// with its bar lettered in `fonts` at the print factor; without its
// background rectangle when strip art shows under it.
std::string drawn_body(const fonts::Fonts& fonts, const StripScene& scene, double print, bool background);

}  // namespace zl58_panel::strip
