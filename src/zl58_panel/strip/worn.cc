/*
 * Paints the fixed background of the worn strip, works out where its movable and lit parts lie,
 * and advances its liquid. Places are in units of a 3002 by 624 strip and become pixels through
 * the scale s, while the print factor p sizes the lettering and selects the layout. background()
 * stacks the face, the art, the shading, a first SVG, the pictures, a second SVG and the name
 * display's dots, and each layer relies on those beneath it. The geometry functions take the same
 * layout and cap tables, so hover and tab rectangles line up with what was painted. Worn holds the
 * pictures, the layout and the liquid between frames.
 */
#include "zl58_panel/strip/worn.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/check.h"
#include "base/index.h"
#include "wrenfold_materials/colour.h"
#include "wrenfold_materials/pictures.h"
#include "wrenfold_materials/shapes.h"
#include "zl58_panel/materials.h"
#include "zl58_panel/core/skin.h"
#include "zl58_panel/core/svg.h"
#include "zl58_panel/core/ultra/drawn/paint.h"

namespace zl58_panel::strip::worn {
namespace {

using platform::raster::Pixmap;
using svg::N;

// The button picture widened to a cap (CAP_W by CAP_H).
constexpr double CAP_WIDENING = 1.5625;
// Centre line of the AUTO GAIN cap, its label and its dB mark, which must stay on one row.
constexpr double AUTO_ROW = 404.0;
// Liquid steps: the longest a frame may move it, and how many settle it.
constexpr double LONGEST_STEP = 0.05;
// 2000 steps of 0.05 s let settling run through at most 100 s of liquid time.
constexpr int SETTLING_STEPS = 2000;

// Fixed places of the background.
constexpr Rect GLASS_WINDOW{702, 476, 1430, 80};
constexpr Rect NAME_FIELD{284, 36, 1818, 104};
// The run of the name field that name_places divides into characters; it is shorter than the
// field's 1818.
constexpr double NAME_LENGTH = 1652.0;

constexpr std::string_view INK = "#3a3630";
constexpr std::string_view GLYPH = "#d9d2c0";

// x and y are the centres of the caps, not their corners. The glyphs in second_svg repeat these x
// values as plain numbers, so moving a cap means moving its glyph as well.
const std::array<BarCap, 8> BAR_CAPS = {{
    {presets::BarTarget::STAR, 86, BAR_Y, 88, 88},
    {presets::BarTarget::PREVIOUS, 213, BAR_Y, 88, 88},
    {presets::BarTarget::NEXT, 2173, BAR_Y, 88, 88},
    {presets::BarTarget::SAVE, 2354, BAR_Y, 192, 88},
    {presets::BarTarget::SETTINGS, 2535, BAR_Y, 88, 88},
    {presets::BarTarget::KEYBOARD, 2662, BAR_Y, 88, 88},
    {presets::BarTarget::PANEL, 2789, BAR_Y, 88, 88},
    {presets::BarTarget::GEAR, 2916, BAR_Y, 88, 88},
}};

// The slot must name a built-in picture, or the check fails. The look's pictures are dereferenced
// untested, so they have to be present.
Pixmap picture_of(const look::Look& look, std::string_view slot) {
  const auto official = skin::official_picture(slot);
  BASE_CHECK(official.has_value(), "a built-in picture");
  return skin::picture(*look.pictures, slot, *official);
}

// Sliders are indexed by their enum value. One without a place in this layout borrows the first
// slot, which therefore has to be filled.
const SliderAt& slot_of(const Layout& layout, Slider slider) {
  const auto& slot = layout.sliders[static_cast<std::size_t>(slider)];
  return slot ? *slot : *layout.sliders[0];
}

// The clamp keeps the tab on its track when the scene's value is out of range. On a track from 100
// to 300, a position of 0.25 gives x = 150.
Tab tab_of(const Layout& layout, const StripScene& scene, Slider slider) {
  const SliderAt& at = slot_of(layout, slider);
  const double v = std::clamp(slider_position(scene, slider), 0.0, 1.0);
  return {slider, at.track_start + v * (at.track_end - at.track_start), row_mid(at.row)};
}

// ---- The background's SVG ----

void shadow(svg::Svg& out, double x, double y, double w, double h, double opacity, std::string_view filter) {
  // x and y are the top left corner. The filter must be one of the ids defined at the head of
  // first_svg, since the reference is resolved within that document.
  out.put("<rect x='{}' y='{}' width='{}' height='{}' rx='12' fill='#000' fill-opacity='{}' filter='url(#{})'/>",
          N{x}, N{y}, N{w}, N{h}, N{opacity}, filter);
}

// y is the baseline. Callers add 0.36 of the size to a row's centre so that capitals look centred:
// size 36 on row 404 gives 416.96.
void print(svg::Svg& out, double x, double y, double size, std::string_view anchor, std::string_view text) {
  out.put("<text x='{}' y='{}' font-size='{}' letter-spacing='1.5' fill='{}' text-anchor='{}'>{}</text>", N{x}, N{y},
          N{size}, INK, anchor, svg::escape(text));
}

void divider(svg::Svg& out, double x, double y, double height) {
  out.put("<rect x='{}' y='{}' width='3' height='{}' fill='{}' fill-opacity='0.7'/>", N{x}, N{y}, N{height}, INK);
}

// The readout boxes, the AUTO GAIN readout last, as rectangles.
std::vector<Rect> readout_rects(const Layout& layout) {
  std::vector<Rect> out;
  for (const ReadoutBox& b : readouts(layout)) out.push_back({b.x, b.y, b.width, b.height});
  // Kept apart from the slider readouts because it belongs to no slider; it joins them here so it
  // gets the same shadow, frame and fill.
  const ReadoutBox a = auto_readout(layout);
  out.push_back({a.x, a.y, a.width, a.height});
  return out;
}

// x0 and x1 are the left and right edges of the section's dashed frame.
struct Section {
  std::string_view name;
  double x0, x1;
};
constexpr Section SECTIONS[] = {{"VOICES", 30, 602}, {"STEREO", 642, 2192}, {"OUTPUT", 2232, 2972}};

// Draws what lies beneath the pictures: shadows, wells, frames, lettering, tracks and window
// surrounds. Later elements cover earlier ones, so the shadows come first. The factor p scales the
// lettering but not the section names.
std::string first_svg(const fonts::Fonts& fonts, const Layout& layout, double p) {
  svg::Svg out;
  out.put(
      "<defs><linearGradient id='seam' x1='0' y1='0' x2='0' y2='1'><stop offset='0' stop-color='#000' "
      "stop-opacity='0.12'/><stop offset='1' stop-color='#000' stop-opacity='0'/></linearGradient><linearGradient "
      "id='red' x1='0' y1='0' x2='0' y2='1'><stop offset='0' stop-color='#1c0706'/><stop offset='1' "
      "stop-color='#0d0403'/></linearGradient><filter id='soft' x='-0.25' y='-0.25' width='1.5' height='1.5'>"
      "<feGaussianBlur stdDeviation='4.5'/></filter><filter id='long' x='-0.012' y='-0.2' width='1.024' "
      "height='1.4'><feGaussianBlur stdDeviation='4.5'/></filter><filter id='tight' x='-0.1' y='-0.1' "
      "width='1.2' height='1.2'><feGaussianBlur stdDeviation='1'/></filter></defs>");
  // The seam under the panel's face.
  out.put(
      "<rect x='0' y='0' width='{0}' height='4' fill='#6e6553'/><rect x='0' y='4' width='{0}' height='3' "
      "fill='#fffbe8' fill-opacity='0.55'/><rect x='0' y='7' width='{0}' height='18' fill='url(#seam)'/>",
      N{3002});

  // Drop shadows of the wells and windows.
  shadow(out, 21, 27, 2966, 132, 0.3, "long");
  std::vector<Rect> windows = readout_rects(layout);
  // Copied before the glass and the name field are added, because only the readouts get the red
  // fill further down.
  const std::vector<Rect> readout_boxes = windows;
  windows.push_back(GLASS_WINDOW);
  windows.push_back(NAME_FIELD);
  for (const Rect& r : windows) {
    // Filter regions are fractions of the shadow's own size. For the glass, 0.012 of 1440 leaves
    // 17 units at each side, enough for a blur of deviation 4.5; on a narrow readout that fraction
    // would cut the blur off, so those use the filter with a quarter on each side.
    shadow(out, r.x - 2, r.y, r.width + 10, r.height + 10, 0.3, r.width > 400 ? "long" : "soft");
  }
  out.put(
      "<rect x='18' y='{}' width='{}' height='{}' rx='12' fill='#171615' stroke='#3a3630' stroke-opacity='0.5' "
      "stroke-width='3'/><rect x='24' y='{}' width='{}' height='2' fill='#fff' fill-opacity='0.07'/>",
      N{22}, N{2966}, N{132}, N{24}, N{2954});

  // Cap shadows.
  std::vector<Lit> all_caps;
  for (const Cap& c : caps(layout)) all_caps.push_back({c.x, c.y, CAP_W, CAP_H});
  const Point a = auto_cap(layout);
  all_caps.push_back({a.x, a.y, CAP_W, CAP_H});
  for (const BarCap& b : bar_caps()) all_caps.push_back({b.x, b.y, b.width, b.height});
  // The entries hold centres, while shadow() wants corners, hence the half sizes taken off. Each
  // cap gets a wide soft shadow and a tight one close to its edge.
  for (const Lit& c : all_caps) {
    const double x0 = c.x - c.width / 2, y0 = c.y - c.height / 2;
    shadow(out, x0 + 5, y0 + 8, c.width, c.height, 0.5, "soft");
    shadow(out, x0 + 1, y0 + 2, c.width, c.height, 0.55, "tight");
  }

  // Section frames, open at the top left for their names.
  for (const Section& sec : SECTIONS) {
    // Weight, size and spacing must match the text element below, because the gap in the frame is
    // cut from this width.
    const double advance = fonts.advance(sec.name, fonts::Weight::Bold, 26, 5);
    const double x0 = sec.x0, x1 = sec.x1;
    // Runs clockwise from 12 past the name, round the right, bottom and left sides, and stops at
    // x0 + 18. The top edge stays open from there to the starting point, so the dashes don't cross
    // the name.
    out.put(
        "<path d='M {0} {1} H {2} A {3} {3} 0 0 1 {4} {5} V {6} A {3} {3} 0 0 1 {7} {8} H {9} A {3} {3} 0 0 1 "
        "{10} {11} V {12} A {3} {3} 0 0 1 {13} {14} H {15}' fill='none' stroke='{16}' stroke-width='3.5' "
        "stroke-dasharray='14 10'/>",
        N{x0 + 30 + advance + 12}, N{202}, N{x1 - 14}, N{14}, N{x1}, N{216}, N{586}, N{x1 - 14}, N{600},
        N{x0 + 14}, N{x0}, N{586}, N{216}, N{x0 + 14}, N{202}, N{x0 + 18}, INK);
    // The baseline is 202 + 0.36 * 26 = 211.36, which centres the name on the frame's top edge.
    out.put("<text x='{}' y='{}' font-size='{}' font-weight='bold' letter-spacing='5' fill='{}'>{}</text>",
            N{x0 + 30}, N{211.36}, N{26}, INK, svg::escape(sec.name));
  }

  for (const Cap& c : caps(layout)) print(out, c.x, c.y - 52 + 0.36 * 31 * p, 31 * p, "middle", c.word);
  // 3 wide, so it is centred on 1417, the same x as the middle of the glass's scale.
  divider(out, 1415.5, 222, 102);

  for (const auto& slot : layout.sliders) {
    // A layout may leave slider places empty; those get no name, track or ticks.
    if (!slot) continue;
    const double m = row_mid(slot->row);
    print(out, slot->name_x, m + 0.36 * 36 * p, 36 * p, "start", slot->name);
    // The groove runs 23 past both ends of the travel, as the tab's centre stops at track_start
    // and track_end.
    const double ta = slot->track_start - 23, tb = slot->track_end + 23;
    out.put(
        "<rect x='{}' y='{}' width='{}' height='16' rx='8' fill='#15120f'/><rect x='{}' y='{}' width='{}' "
        "height='5' rx='2.5' fill='#000' fill-opacity='0.6'/><rect x='{}' y='{}' width='{}' height='1.5' "
        "fill='#fffbe8' fill-opacity='0.6'/>",
        N{ta}, N{m - 8}, N{tb - ta}, N{ta + 3}, N{m - 7}, N{tb - ta - 6}, N{ta + 4}, N{m + 8}, N{tb - ta - 8});
    const double length = slot->track_end - slot->track_start;
    // Number of intervals, so one more tick than this is drawn. VOICES has 8 because one voice
    // more moves its tab by 0.125 of the track.
    const int n = slot->slider == Slider::VOICES ? 8 : length > 200 ? 10 : 5;
    for (int i = 0; i <= n; ++i) {
      // The middle tick is long only for an even count: with 10 it is tick 5, and with 5 there is
      // none.
      const bool long_tick = i == 0 || i == n || 2 * i == n;
      divider(out, slot->track_start + i * length / n - 1.5, m + 30, long_tick ? 15 : 9);
    }
  }

  print(out, 2262, AUTO_ROW + 0.36 * 36 * p, 36 * p, "start", "AUTO GAIN");
  for (const ReadoutBox& b : readouts(layout)) {
    // Only these two slider readouts carry a dB mark; the AUTO GAIN readout gets its own after the
    // loop.
    if (b.slider != Slider::DRIVE && b.slider != Slider::LEVEL) continue;
    print(out, b.x + b.width + 12, b.y + b.height / 2 + 0.36 * 28 * p, 28 * p, "start", "dB");
  }
  print(out, layout.output_readout_x + 162, AUTO_ROW + 0.36 * 28 * p, 28 * p, "start", "dB");

  // Each surround reaches 5 beyond its window and is filled solid, so it has to come after the
  // shadows and before the red readout fill, which it would otherwise hide.
  for (const Rect& r : windows) {
    out.put(
        "<rect x='{}' y='{}' width='{}' height='{}' rx='12' fill='#0d0c0b'/><rect x='{}' y='{}' width='{}' "
        "height='{}' rx='12.5' fill='none' stroke='#fff' stroke-opacity='0.07' stroke-width='1'/>",
        N{r.x - 5}, N{r.y - 5}, N{r.width + 10}, N{r.height + 10}, N{r.x - 5.5}, N{r.y - 5.5}, N{r.width + 11},
        N{r.height + 11});
  }
  for (const Rect& r : readout_boxes) {
    out.put("<rect x='{}' y='{}' width='{}' height='{}' rx='8' fill='url(#red)'/>", N{r.x}, N{r.y}, N{r.width},
            N{r.height});
  }
  // 24 outside the glass at both ends: 702 - 24 = 678 and 702 + 1430 + 24 = 2156. The row 516 is
  // the glass's middle, 476 + 40.
  print(out, 678, 516 + 0.36 * 30 * p, 30 * p, "middle", "L");
  print(out, 2156, 516 + 0.36 * 30 * p, 30 * p, "middle", "R");
  return std::move(out).take();
}

// Draws what lies on top of the pictures: tints, reflections, the glass's scale, sheen, glyphs and
// the grip. It is a document of its own, so it defines its own gradients and can't use those of
// first_svg.
std::string second_svg(const Layout& layout, double p) {
  svg::Svg out;
  out.put(
      "<defs><linearGradient id='cap' x1='0' y1='0' x2='1' y2='1'><stop offset='0' stop-color='#fff' "
      "stop-opacity='0.16'/><stop offset='0.42' stop-color='#fff' stop-opacity='0'/><stop offset='0.58' "
      "stop-color='#000' stop-opacity='0'/><stop offset='1' stop-color='#000' stop-opacity='0.2'/>"
      "</linearGradient><linearGradient id='refl' x1='0' y1='0' x2='0.12' y2='1'><stop offset='0' "
      "stop-color='#fff' stop-opacity='0.05'/><stop offset='0.45' stop-color='#fff' stop-opacity='0'/>"
      "</linearGradient><linearGradient id='inset' x1='0' y1='0' x2='0' y2='1'><stop offset='0' stop-color='#000' "
      "stop-opacity='0.8'/><stop offset='0.2' stop-color='#000' stop-opacity='0'/></linearGradient></defs>");
  const auto tint = [&out](const Rect& r, double opacity) {
    out.put("<rect x='{}' y='{}' width='{}' height='{}' rx='8' fill='#020807' fill-opacity='{}'/>", N{r.x}, N{r.y},
            N{r.width}, N{r.height}, N{opacity});
  };
  // Only the two windows with a glass picture are tinted. The readouts keep their red and take
  // just the inset shade and reflection below.
  tint(GLASS_WINDOW, 0.55);
  tint(NAME_FIELD, 0.5);
  std::vector<Rect> glasses{GLASS_WINDOW, NAME_FIELD};
  for (const Rect& r : readout_rects(layout)) glasses.push_back(r);
  for (const Rect& r : glasses) {
    out.put(
        "<rect x='{0}' y='{1}' width='{2}' height='{3}' rx='8' fill='url(#inset)'/><rect x='{0}' y='{1}' "
        "width='{2}' height='{3}' rx='8' fill='url(#refl)'/>",
        N{r.x}, N{r.y}, N{r.width}, N{r.height});
  }

  // The glass's scale: ticks from its top and bottom, and its centre line.
  for (const double v : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
    // Maps -1 to 1 onto 732 to 2102 and takes off 1.5 to centre the 3 wide tick. The lower ticks
    // start at 556 - h, so they end on the glass's bottom edge at 476 + 80.
    const double x = 1417 + 685 * v - 1.5, h = v == 0 ? 12 : 7;
    for (const double y : {476.0, 556 - h}) {
      out.put("<rect x='{}' y='{}' width='3' height='{}' fill='{}' fill-opacity='0.22'/>", N{x}, N{y}, N{h}, TEAL);
    }
  }
  out.put("<rect x='{}' y='{}' width='{}' height='2' fill='{}' fill-opacity='0.12'/>", N{732}, N{515}, N{1370}, TEAL);

  // Sheen on the bar buttons and the word caps.
  const auto sheen = [&out](double cx, double cy, double w, double h) {
    // Takes a centre and a size, and stays 3 inside the cap on each side.
    out.put("<rect x='{}' y='{}' width='{}' height='{}' rx='10' fill='url(#cap)'/>", N{cx - w / 2 + 3},
            N{cy - h / 2 + 3}, N{w - 6}, N{h - 6});
  };
  for (const BarCap& b : bar_caps()) sheen(b.x, b.y, b.width, b.height);
  for (const Cap& c : caps(layout)) sheen(c.x, c.y, CAP_W, CAP_H);

  // The bar's glyphs.
  const auto chevron = [&out](double x0, double x1) {
    // The tip is at x1, so x1 below x0 points left. The two calls straddle the centres of the
    // PREVIOUS and NEXT caps at 213 and 2173.
    out.put(
        "<path d='M {} {} L {} {} L {} {}' fill='none' stroke='{}' stroke-opacity='0.85' stroke-width='5' "
        "stroke-linecap='round' stroke-linejoin='round'/>",
        N{x0}, N{73}, N{x1}, N{88}, N{x0}, N{103}, GLYPH);
  };
  chevron(220, 205);
  chevron(2166, 2181);
  out.put(
      "<text x='{}' y='{}' font-size='{}' font-weight='bold' fill='{}' fill-opacity='0.85' text-anchor='middle' "
      "letter-spacing='1'>SAVE</text>",
      N{2354}, N{BAR_Y + 0.36 * 32 * p}, N{32 * p}, GLYPH);
  out.put("<path d='{}' fill='{}' fill-opacity='0.85' fill-rule='evenodd'/>",
          wrenfold_materials::gear_path(2916, BAR_Y, 25), GLYPH);
  // These centres repeat the SETTINGS, KEYBOARD and PANEL entries of BAR_CAPS. The STAR cap gets
  // no glyph in this background.
  presets::global_glyph(out, {2535, BAR_Y}, GLYPH, 0.85);
  presets::keyboard_glyph(out, {2662, BAR_Y}, GLYPH, 0.85);
  presets::panel_glyph(out, {2789, BAR_Y}, GLYPH, 0.85, false);

  // The resize grip.
  for (int i = 1; i <= 3; ++i) {
    // Nested diagonals into the lower right corner: the shortest runs from 2954, 594 to 2962, 584
    // and the longest from 2938, 594 to 2962, 568.
    out.put(
        "<line x1='{}' y1='{}' x2='{}' y2='{}' stroke='{}' stroke-opacity='0.65' stroke-width='4' "
        "stroke-linecap='round'/>",
        N{2962.0 - 8 * i}, N{594}, N{2962}, N{592.0 - 8 * i}, "#2e2a25");
  }
  return std::move(out).take();
}

// The face photograph repeated over the pixmap, so a band of it shows
// through the strip.
void face_band(Pixmap& pixmap, const Pixmap& face, double s) {
  const auto side = [](double v) {
    return static_cast<std::uint32_t>(std::max<std::size_t>(base::saturating_index(std::round(v), 65535), 1));
  };
  // The sides are rounded and kept from 1 to 65535, so a tiny scale still asks for a pixel: at
  // 0.25 the width 747.65 becomes 748. If resampling fails, the band is left out and the plain
  // base colour stays.
  const auto resized = wrenfold_materials::resample(face, side(2990.6 * s), side(2538.4 * s));
  if (!resized) return;
  // Cairo has to be told that pixels were written without it, or it may draw from stale copies of
  // either surface.
  cairo_surface_mark_dirty(resized->surface());
  cairo_surface_mark_dirty(pixmap.surface());
  cairo_t* cr = cairo_create(pixmap.surface());
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(resized->surface());
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
  // A pattern's matrix maps the drawing to the picture: the inverse move.
  cairo_matrix_t m;
  // The strip's origin reads the photograph at -5.7, 1573.808, so its rows 1573.8 to 2197.8 show
  // and fit within the height of 2538.4. Across, 5.7 units at each end fall outside the
  // photograph, and the repeat fills them.
  cairo_matrix_init_translate(&m, -5.7 * s, 1573.808 * s);
  cairo_pattern_set_matrix(pattern, &m);
  cairo_set_source(cr, pattern);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_paint(cr);
  cairo_pattern_destroy(pattern);
  cairo_destroy(cr);
  // Finishes cairo's pending drawing before other code touches the pixels directly.
  cairo_surface_flush(pixmap.surface());
}

// The faint darkening towards the lower right and the far ends.
void shade(Pixmap& pixmap, const platform::svg::Options& options, double s) {
  // If the layer can't be made, the strip is simply left unshaded.
  auto layer = Pixmap::make(pixmap.width(), pixmap.height());
  if (!layer) return;
  // White leaves the strip unchanged under Multiply, so only the gradient's tint darkens it. The
  // upper left corner lies at about 0.72 of the radius; the lower right is past 1 and takes the
  // full 0.14.
  layer->fill(platform::raster::WHITE);
  materials::svg_over(
      options, *layer,
      fmt::format("<defs><radialGradient id='fall' gradientUnits='userSpaceOnUse' cx='0' cy='0' r='1' "
                  "gradientTransform='translate({} {}) scale({} {})'><stop offset='0' stop-color='#3d3326' "
                  "stop-opacity='0'/><stop offset='1' stop-color='#3d3326' stop-opacity='0.14'/></radialGradient>"
                  "</defs><rect x='0' y='0' width='{}' height='{}' fill='url(#fall)'/>",
                  N{544.008}, N{-2239.492}, N{3738.25}, N{3173}, N{3002}, N{624}),
      s);
  pixmap.draw_pixmap(*layer, {1.0f, platform::raster::BlendMode::Multiply, platform::raster::FilterQuality::Nearest},
                     {});
}

// The unlit grid of the name display's dots.
void name_grid(Pixmap& pixmap, double s, double p) {
  // Dot pitch. A character takes 6 pitches, 5 columns of dots and one left blank, by 9 rows
  // centred on BAR_Y. That makes 36 * p units per character, which must agree with name_places.
  const double d = 6 * p;
  const std::size_t cells = name_places(p);
  platform::raster::PathBuilder path;
  for (std::size_t n = 0; n < cells; ++n) {
    for (int j = 0; j < 5; ++j) {
      for (int k = 0; k < 9; ++k) {
        ultra::drawn::paint::add_circle(path, ((6.0 * n + j) * d + NAME_X) * s, (BAR_Y + (k - 4) * d) * s,
                                        0.36 * d * s);
      }
    }
  }
  // The dots share one path, so the whole grid costs a single fill.
  wrenfold_materials::fill(pixmap, std::move(path), TEAL_BYTES, 0.05);
}

}  // namespace

// Casting a double outside the range of int32 is undefined, so the value is clamped first and not
// a number is caught before that. Fractions are cut towards zero.
std::int32_t saturated(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp<double>(v, std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max()));
}

// Gives edges, not a size: left, top, right, bottom. With x 100, w 20, a pad of 1 and s 0.25, the
// left edge is floor(24.75) - 1 = 23 and the right is ceil(30.25) + 1 = 32. Rounding outwards
// keeps blended edge pixels inside.
PixelRect pixels(double x, double y, double w, double h, double pad_x, double pad_y, double s) {
  // One pixel more each side, saturating; not a number counts as 0.
  const auto widen = [](double v, double by) {
    if (std::isnan(v)) v = 0;
    return saturated(v + by);
  };
  return {widen(std::floor((x - pad_x) * s), -1), widen(std::floor((y - pad_y) * s), -1),
          widen(std::ceil((x + w + pad_x) * s), 1), widen(std::ceil((y + h + pad_y) * s), 1)};
}

Worn Worn::built_in() { return with_look(look::Look::worn()); }

// Loads the look's pictures and derives the lit and unlit caps from the button picture. Both a
// missing built-in slot and failed lighting stop at a check.
Worn Worn::with_look(const look::Look& look) {
  const Pixmap button_picture = picture_of(look, "strip-button");
  auto lit = wrenfold_materials::lighting(button_picture, wrenfold_materials::RED.lit,
                                          wrenfold_materials::RED.unlit, CAP_WIDENING);
  BASE_CHECK(lit.has_value(), "the caps' lighting of the button picture");
  // The empty last_step makes the first step() settle the liquid rather than animate it. A print
  // of 1 goes with the standard layout, so set_print(1) on a new Worn returns early and keeps it.
  return Worn{
      .layout = Layout::standard(),
      .lighting = std::move(*lit),
      .face = picture_of(look, "strip-face"),
      .actuator = picture_of(look, "strip-actuator"),
      .button = picture_of(look, "strip-button"),
      .glass = picture_of(look, "strip-glass"),
      .art = look.strip_art,
      .pack_fonts = look.fonts.has_value(),
      .scaled = std::nullopt,
      .last_step = std::nullopt,
      .liquid = {},
      .print = 1,
      .damage = std::nullopt,
      .changed = false,
  };
}

// The layout must follow the factor, and scaled is dropped because it was made for the old one. An
// equal factor returns early, which keeps that work.
void Worn::set_print(double p) {
  if (p == print) return;
  print = p;
  layout = Layout::at(p);
  scaled.reset();
}

// Call once per frame with the current time. The first call has no earlier time to measure from,
// so it settles the liquid instead of moving it.
void Worn::step(const StripScene& scene, Instant now) {
  const std::optional<Instant> last = last_step;
  last_step = now;
  if (!last) {
    settle(scene);
    return;
  }
  // A clock that runs backwards counts as no time, and a long pause moves the liquid by 0.05 s at
  // most, so it doesn't leap after an idle spell.
  const double dt = std::clamp(std::chrono::duration<double>(now - *last).count(), 0.0, LONGEST_STEP);
  changed = liquid.step(scene, dt).changed;
}

// Steps until the liquid reports rest or the limit is reached. Then changed is cleared, so
// settling alone does not count as a visible change.
void Worn::settle(const StripScene& scene) {
  for (int i = 0; i < SETTLING_STEPS; ++i) {
    if (liquid.step(scene, LONGEST_STEP).settled) break;
  }
  changed = false;
}

// Builds the complete strip without its moving or lit parts. The layout comes from p and not from
// worn.layout, so the caller has to pass the factor that matches the parts it draws on top.
Pixmap background(const Worn& worn, const fonts::Fonts& fonts, const platform::svg::Options& options,
                  std::uint32_t width, std::uint32_t height, double s, double p) {
  const Layout layout = Layout::at(p);
  auto made = Pixmap::make(width, height);
  // Width and height must be at least 1, or there is no pixmap and the check fails.
  BASE_CHECK(made.has_value(), "a strip of at least a pixel");
  Pixmap pixmap = std::move(*made);
  pixmap.fill(platform::raster::Color::from_rgba8(0xe9, 0xe1, 0xc8));
  face_band(pixmap, worn.face, s);
  if (worn.art) look::surface(pixmap, worn.art, 0, 0, 3002, 624, static_cast<float>(s));
  shade(pixmap, options, s);
  materials::svg_over(options, pixmap, first_svg(fonts, layout, p), s);

  // Pictures: glass in the windows, buttons along the bar, unlit caps.
  using wrenfold_materials::Box;
  wrenfold_materials::glass(pixmap, worn.glass, Box{GLASS_WINDOW.x, GLASS_WINDOW.y, GLASS_WINDOW.width,
                                                    GLASS_WINDOW.height}, s, 8);
  wrenfold_materials::glass(pixmap, worn.glass, Box{NAME_FIELD.x, NAME_FIELD.y, NAME_FIELD.width, NAME_FIELD.height},
                            s, 8);
  // The SAVE cap is 192 by 88, a ratio of 24 to 11, so the button picture is widened to match. If
  // widening fails, the plain picture is used.
  const auto save = wrenfold_materials::widened(worn.button, 24.0 / 11.0);
  for (const BarCap& b : bar_caps()) {
    const Pixmap& picture = b.target == presets::BarTarget::SAVE && save ? *save : worn.button;
    wrenfold_materials::sprite(pixmap, picture, s, b.x, b.y, b.width, b.height);
  }
  // Caps are painted unlit here; a lit cap has to be drawn over this background.
  for (const Cap& c : caps(layout)) wrenfold_materials::sprite(pixmap, worn.lighting.unlit, s, c.x, c.y, CAP_W, CAP_H);
  const Point a = auto_cap(layout);
  wrenfold_materials::sprite(pixmap, worn.lighting.unlit, s, a.x, a.y, CAP_W, CAP_H);

  // Must follow the sprites and the glass, which would otherwise cover the sheen and glyphs.
  materials::svg_over(options, pixmap, second_svg(layout, p), s);
  name_grid(pixmap, s, p);
  return pixmap;
}

// Lists the caps in the order voicing, stereo, placement. A word's index within its row becomes
// the number in its target, so reordering words changes what a cap selects. Words beyond the
// seventh cap are dropped.
std::array<Cap, 7> caps(const Layout& layout) {
  std::array<Cap, 7> out;
  std::size_t n = 0;
  const std::pair<const WordRow*, StripTarget (*)(std::uint8_t)> rows[] = {
      {&layout.voicing, &StripTarget::voicing},
      {&layout.stereo, &StripTarget::stereo},
      {&layout.placement, &StripTarget::placement}};
  for (const auto& [row, target] : rows) {
    for (std::size_t i = 0; i < row->words.size() && n < out.size(); ++i) {
      // Caps sit in the middle of their cells: with a row at x 50 and cells of 100, the second cap
      // is at 50 + 1.5 * 100 = 200.
      out[n++] = {row->x + (i + 0.5) * row->cell, row_mid(row->row), row->words[i],
                  target(static_cast<std::uint8_t>(i))};
    }
  }
  return out;
}

Point auto_cap(const Layout& layout) { return {layout.auto_gain_x + 60, AUTO_ROW}; }

// Takes no layout, because the print factor doesn't move the bar's caps.
const std::array<BarCap, 8>& bar_caps() { return BAR_CAPS; }

// Gives the place along the track, nominally 0 to 1. Values come straight from the scene without a
// clamp; tab_of does the clamping.
double slider_position(const StripScene& scene, Slider slider) {
  switch (slider) {
    case Slider::ENTROPY:
      return scene.entropy;
    case Slider::WIDTH:
      return scene.width;
    case Slider::INNER:
      return scene.inner;
    case Slider::DETUNE:
      return scene.detune;
    case Slider::DRIVE:
      return scene.drive;
    case Slider::LEVEL:
      return scene.level;
    case Slider::VOICES:
      break;
  }
  // Two voices or fewer sit at 0, 8 at 0.75 and 10 at 1.
  return (scene.voices > 2 ? scene.voices - 2 : 0) * 0.125;
}

// One tab per filled slot, in slot order. Sliders missing from the layout are left out, so
// tab_of's fallback isn't needed here.
std::vector<Tab> tabs(const Layout& layout, const StripScene& scene) {
  std::vector<Tab> out;
  for (const auto& slot : layout.sliders) {
    if (slot) out.push_back(tab_of(layout, scene, slot->slider));
  }
  return out;
}

// Pixels around the tab where this scene puts it, with a pad of 1 unit. When a tab moves, its old
// place needs a call with the old scene.
PixelRect tab_part(const Worn& worn, const StripScene& scene, Slider slider, double s) {
  const Tab t = tab_of(worn.layout, scene, slider);
  return pixels(t.x - KNOB_SQUARE / 2, t.y - KNOB_SQUARE / 2, KNOB_SQUARE, KNOB_SQUARE, 1, 1, s);
}

// The strip's hover and the bar's hover are separate, so the result may hold none, one or two
// parts. Rectangles are given by their centres.
std::vector<Lit> hovered_parts(const Worn& worn, const StripScene& scene) {
  std::vector<Lit> out;
  if (scene.hover) {
    const StripTarget& h = *scene.hover;
    switch (h.kind) {
      case StripTarget::Kind::VOICING:
      case StripTarget::Kind::STEREO:
      case StripTarget::Kind::PLACEMENT:
        // Matching the whole target picks the single word hovered and not its entire row.
        for (const Cap& c : caps(worn.layout)) {
          if (c.target == h) out.push_back({c.x, c.y, CAP_W, CAP_H});
        }
        break;
      case StripTarget::Kind::AUTO_GAIN: {
        const Point a = auto_cap(worn.layout);
        out.push_back({a.x, a.y, CAP_W, CAP_H});
        break;
      }
      case StripTarget::Kind::SLIDER: {
        const Tab t = tab_of(worn.layout, scene, h.slider);
        out.push_back({t.x, t.y, KNOB_W, KNOB_H});
        break;
      }
      case StripTarget::Kind::VALUE:
      case StripTarget::Kind::READOUT: {
        const Readout r = readout(worn.layout, h.slider);
        // Turns the corner into a centre and adds 5 on each side, the same reach as the surround
        // painted in first_svg.
        out.push_back({r.left + r.width / 2, r.top + r.height / 2, r.width + 10, r.height + 10});
        break;
      }
    }
  }
  if (scene.bar.hover) {
    for (const BarCap& b : bar_caps()) {
      if (b.target == *scene.bar.hover) out.push_back({b.x, b.y, b.width, b.height});
    }
  }
  return out;
}

std::size_t name_places(double p) {
  return std::max<std::size_t>(base::saturating_index(std::floor(NAME_LENGTH / (36 * p)), 1 << 20), 1);
}

}  // namespace zl58_panel::strip::worn
