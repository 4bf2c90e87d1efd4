/*
 * Draws the preset drawer into a pixel frame in two layers. DrawerRenderer::render does nothing
 * for a scene equal to the last one; otherwise it makes sure of a cached background, copies it
 * into the frame and draws the changing parts over it. moving_layer turns a scene into SVG shapes
 * and lettering without touching the renderer, showing either the preset page or the MIDI list and
 * then the keys, save row and status. Both layers place things by the same cap and well constants
 * in drawer units. rescale and set_look draw nothing themselves: they forget the last scene, so
 * the next render redraws.
 */
#include "zl58_panel/presets/drop_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string_view>
#include <utility>

#include "base/check.h"
#include "base/index.h"
#include "base/unicode.h"
#include "wrenfold_materials/pictures.h"
#include "wrenfold_materials/shapes.h"
#include "zl58_panel/core/art/fonts.h"
#include "zl58_panel/materials.h"
#include "zl58_panel/core/presets/drop.h"
#include "zl58_panel/presets/drop_lettering.h"
#include "zl58_panel/core/skin.h"
#include "zl58_panel/core/svg.h"

namespace zl58_panel::presets::drop {

namespace {

using platform::raster::Pixmap;
using svg::N;
using Kind = DrawerTarget::Kind;

constexpr double WIDTH = 3002.0;
constexpr double HEIGHT = 624.0;
constexpr std::string_view TEXT = "#d9d2c0";
constexpr std::string_view TEAL = "rgb(111,245,212)";

// A key cap: centre and size.
struct Cap {
  // The centre is stored rather than a corner because labels and pictures are placed by it;
  // shadows and highlights take the corner from left() and top(). SAVE_CAP gives left 2898 - 52 =
  // 2846 and top 362 - 30 = 332.
  double cx, cy, w, h;
  double left() const { return cx - w / 2.0; }
  double top() const { return cy - h / 2.0; }
};

// The index is the soft key's number: moving_layer pairs entry k with soft_keys(scene)[k]. Centres
// are 256 apart and caps 220 wide, which leaves 36 units between neighbours.
constexpr std::array<Cap, 4> SOFT_KEY_CAPS = {{{2052, 248, 220, 72}, {2308, 248, 220, 72}, {2564, 248, 220, 72},
                                              {2820, 248, 220, 72}}};
constexpr Cap SAVE_CAP{2898, 362, 104, 60};
constexpr Cap FACTORY_RESET_CAP{2039, 562, 230, 64};
constexpr Cap UPDATE_CAP{2285, 562, 230, 64};
constexpr Cap INIT_CAP{2468, 562, 104, 60};
constexpr Cap MIDI_LEARN_CAP{2658, 562, 244, 64};
constexpr Cap CLOSE_CAP{2866, 562, 140, 64};
// draw_static takes shadows, pictures and sheen from this list, so a cap missing here has none of
// them. Its label and hover light are placed separately, by the named constants.
constexpr std::array<Cap, 10> CAPS = {SOFT_KEY_CAPS[0], SOFT_KEY_CAPS[1], SOFT_KEY_CAPS[2], SOFT_KEY_CAPS[3], SAVE_CAP,
                                       FACTORY_RESET_CAP, UPDATE_CAP,      INIT_CAP,        MIDI_LEARN_CAP, CLOSE_CAP};

constexpr Box SEARCH_WELL{54, 190, 500, 64};
constexpr Box TAG_WELL{54, 270, 500, 318};
constexpr Box ROWS_WELL{594, 182, 1290, 410};
constexpr Box SAVE_NAME_WELL{1924, 332, 560, 60};
constexpr Box SAVE_TAGS_WELL{2500, 332, 340, 60};
constexpr Box STATUS_WELL{1924, 412, 1024, 86};
// The boxes are the glass itself. draw_static adds a dark surround of 5 units on each side, so
// neighbouring wells need more than 10 units between them to stay apart; the search well ends at
// 254 and the tag well starts at 270.
constexpr std::array<Box, 6> WELLS = {SEARCH_WELL, TAG_WELL, ROWS_WELL, SAVE_NAME_WELL, SAVE_TAGS_WELL, STATUS_WELL};

// The frame's side in pixels for `units` at `scale`: at least one.
std::uint32_t side(double units, double scale) {
  // Rounding up keeps a partly covered last pixel, and the saturation keeps the cast in range.
  // 3002 units at scale 0.25 are 750.5, which gives 751 pixels.
  return static_cast<std::uint32_t>(
      std::max<std::size_t>(1, base::saturating_index(std::ceil(units * scale), std::numeric_limits<std::uint32_t>::max())));
}

Pixmap blank(double scale) {
  // Rejects NaN, infinite, zero and negative scales before side() makes a size of them; the second
  // check covers a size for which Pixmap::make gives nothing.
  BASE_CHECK(std::isfinite(scale) && scale > 0.0, "a frame of at least a pixel");
  auto made = Pixmap::make(side(WIDTH, scale), side(HEIGHT, scale));
  BASE_CHECK(made.has_value(), "a frame of at least a pixel");
  return std::move(*made);
}

double lettering_of(const DrawerScene& scene) { return scene.lettering.print; }

void rect(svg::Svg& out, double x, double y, double w, double h, double radius, std::string_view paint,
          std::string_view extra = {}) {
  // The paint goes into the element as it stands, so it must be complete SVG attributes such as
  // fill='#fff', not a bare colour.
  out.put("<rect x='{}' y='{}' width='{}' height='{}' rx='{}' {}{}/>", N{x}, N{y}, N{w}, N{h}, N{radius}, paint,
          extra);
}

void teal_rect(svg::Svg& out, double x, double y, double w, double h, double radius, double opacity) {
  out.put("<rect x='{}' y='{}' width='{}' height='{}' rx='{}' fill='{}' fill-opacity='{}'/>", N{x}, N{y}, N{w},
          N{h}, N{radius}, TEAL, N{opacity});
}

void teal_star(svg::Svg& out, double cx, double cy, double radius, double opacity) {
  out.put("<path d='{}' fill='{}' fill-opacity='{}'/>", wrenfold_materials::star_path(cx, cy, radius), TEAL,
          N{opacity});
}

void cap_rect(svg::Svg& out, const Cap& cap, double radius, std::string_view paint) {
  rect(out, cap.left(), cap.top(), cap.w, cap.h, radius, paint);
}

using materials::Region;
constexpr Region PLATE_SHADE{-0.02, -0.1, 1.04, 1.3};
constexpr Region SOFT{-0.25, -0.25, 1.5, 1.5};
constexpr Region LONG{-0.012, -0.2, 1.024, 1.4};
constexpr Region TIGHT{-0.1, -0.1, 1.2, 1.2};

void rounded_shadow(Pixmap& pixmap, const Box& box, const Region& region, double sigma, double opacity, double s) {
  // A box for which no rounded shape can be made simply gets no shadow.
  if (const auto shape = wrenfold_materials::rounded_rect(box.x, box.y, box.width, box.height, 12)) {
    materials::shadow(pixmap, *shape, {box.x, box.y, box.width, box.height}, region, sigma, opacity, s);
  }
}

// The ids are found only within the SVG text that holds these definitions. draw_static therefore
// puts them into the same batch as the rectangles that use url(#cap), url(#inset) and url(#refl).
constexpr std::string_view GRADIENTS =
    "<defs>"
    "<linearGradient id='cap' x1='0' y1='0' x2='1' y2='1'>"
    "<stop offset='0' stop-color='#fff' stop-opacity='0.16'/><stop offset='0.42' stop-color='#fff' stop-opacity='0'/>"
    "<stop offset='0.58' stop-color='#000' stop-opacity='0'/><stop offset='1' stop-color='#000' stop-opacity='0.2'/>"
    "</linearGradient>"
    "<linearGradient id='refl' x1='0' y1='0' x2='0.12' y2='1'>"
    "<stop offset='0' stop-color='#fff' stop-opacity='0.05'/><stop offset='0.45' stop-color='#fff' stop-opacity='0'/>"
    "</linearGradient>"
    "<linearGradient id='inset' x1='0' y1='0' x2='0' y2='1'>"
    "<stop offset='0' stop-color='#000' stop-opacity='0.8'/><stop offset='0.2' stop-color='#000' stop-opacity='0'/>"
    "</linearGradient>"
    "</defs>";

// A dashed frame with round corners whose top edge leaves a gap from
// `gap_from` to `gap_to` for its legend, and the legend.
void framed_area(svg::Svg& out, const fonts::Fonts& fonts, std::string_view legend, double left, double top,
                 double right, double bottom, double legend_x, double lettering) {
  constexpr double r = 14.0;
  const double size = 26.0 * lettering;
  const double gap_from = legend_x - 12.0;
  // The gap is measured from the legend's real advance, with the same weight, size and letter
  // spacing of 5 as the text element below, plus 12 units on each side. Changing one without the
  // other would let the dashes run into the legend.
  const double gap_to = legend_x + fonts.advance(legend, fonts::Weight::Bold, size, 5.0) + 12.0;
  // The outline starts right of the legend, runs clockwise round the four corners and ends left of
  // it. That last stretch goes from left + r to gap_from, so legend_x must be at least left + 26
  // or the line would double back. For FIND it runs from 48 to 52.
  out.put("<path d='M {} {} H {} A {} {} 0 0 1 {} {} V {} A {} {} 0 0 1 {} {} H {} A {} {} 0 0 1 {} {} V {} "
          "A {} {} 0 0 1 {} {} H {}' fill='none' stroke='{}' stroke-opacity='0.5' stroke-width='3' "
          "stroke-dasharray='14 10'/>",
          N{gap_to}, N{top}, N{right - r}, N{r}, N{r}, N{right}, N{top + r}, N{bottom - r}, N{r}, N{r},
          N{right - r}, N{bottom}, N{left + r}, N{r}, N{r}, N{left}, N{bottom - r}, N{top + r}, N{r}, N{r},
          N{left + r}, N{top}, N{gap_from}, TEXT);
  // Putting the baseline 0.36 of the font size below the edge centres the capitals on the line at
  // any lettering size: 9.36 units at size 26.
  out.put("<text x='{}' y='{}' font-size='{}' font-weight='bold' letter-spacing='5' fill='{}' "
          "fill-opacity='0.92'>{}</text>",
          N{legend_x}, N{top + 0.36 * size}, N{size}, TEXT, svg::escape(legend));
}

// The cap picture made as wide as each cap's proportions ask, by the caps'
// width over height.
std::map<std::pair<double, double>, Pixmap> widened_caps(const Pixmap& button) {
  // Caps of equal size share one picture, so the ten caps need five. The sizes are used as exact
  // keys, which works because draw_static looks them up with the same constants.
  std::map<std::pair<double, double>, Pixmap> out;
  const double aspect = static_cast<double>(button.width()) / button.height();
  for (const Cap& cap : CAPS) {
    if (out.contains({cap.w, cap.h})) continue;
    // The factor is the cap's proportion over the picture's own. For a picture twice as wide as
    // high, a 220 by 72 cap asks for 3.06 / 2, about 1.53. A size that can't be widened is left
    // out of the map.
    auto wide = wrenfold_materials::widened(button, cap.w / cap.h / aspect);
    if (wide) out.emplace(std::pair{cap.w, cap.h}, std::move(*wide));
  }
  return out;
}

// The cap under a hovered target that lights its whole cap.
std::optional<Cap> hovered_cap(const DrawerScene& scene) {
  if (!scene.hovered) return std::nullopt;
  // Soft keys fall to the default because moving_layer lights them itself, by comparing targets.
  // An UPDATE key without a label counts as absent and gets no light.
  switch (scene.hovered->kind) {
    case Kind::CLOSE: return CLOSE_CAP;
    case Kind::SAVE: return SAVE_CAP;
    case Kind::FACTORY_RESET: return FACTORY_RESET_CAP;
    case Kind::INIT: return INIT_CAP;
    case Kind::UPDATE:
      if (scene.update.button.empty()) return std::nullopt;
      return UPDATE_CAP;
    case Kind::MIDI_LEARN: return MIDI_LEARN_CAP;
    default: return std::nullopt;
  }
}

bool hovers(const DrawerScene& scene, Kind kind, std::size_t index = 0) {
  // The index is compared too, so targets that come in numbers, such as chips and rows, need their
  // own index passed; the default suits only kinds with a single target at 0.
  return scene.hovered && scene.hovered->kind == kind && scene.hovered->index == index;
}

std::size_t cells_of(double width, double dot) { return fits(width, dot); }

// The band and filled pointer of the current (or selected) row.
void current_band(svg::Svg& out, double y, double lettering) {
  // The band grows with the row pitch of 48 units times the lettering, less 4 so that neighbouring
  // rows stay apart. The pointer keeps its size.
  teal_rect(out, 600, y - 9, 1260, 48 * lettering - 4, 0, 0.07);
  out.put("<path d='M 610 {} L 626 {} L 610 {} Z' fill='{}' fill-opacity='0.95'/>", N{y + 2}, N{y + 13}, N{y + 24},
          TEAL);
}

void preset_parts(svg::Svg& out, Lit& lit, const DrawerScene& scene) {
  const double l = lettering_of(scene);
  field_dots(lit, scene.search, SEARCH_WELL, scene.focus == SEARCH_FIELD, "SEARCH", 4.4 * l, 1.0);

  // Tag chips.
  const std::size_t chip_cells = base::saturating_index(std::floor(214.0 / (20.4 * l)), 1000);
  for (std::size_t k = 0; k < scene.tags.size(); ++k) {
    const auto box = chip_box(scene, k);
    // A chip without a box is skipped while k goes on counting, so k remains the tag's index in
    // the scene, which is what the hover target holds.
    if (!box) continue;
    const auto& [tag, chosen] = scene.tags[k];
    const std::string text = cut(base::unicode::to_upper(tag), chip_cells);
    double level = hovers(scene, Kind::TAG, k) ? 0.82 : 0.64;
    if (chosen) {
      teal_rect(out, box->x, box->y, 222, 35 * l - 2, 4, 0.1);
      level = 1.0;
      underline(lit, base::unicode::length(text), box->x + 8, box->y + 9, 3.4 * l);
    }
    lit.text(text, box->x + 8, box->y + 9, 3.4 * l, level);
  }
  // Chips stand two to a line, so the scroll is counted in lines: five tags make (5 + 1) / 2 = 3.
  scroll_dots(lit, (scene.tags.size() + 1) / 2, scene.tag_scroll, tag_lines(l), 540, 286, 280);

  // Tabs.
  const DrawerTarget on = tab_on(scene);
  for (const Tab& tab : tabs(l)) {
    const bool chosen = tab.target == on;
    if (chosen) teal_rect(out, tab.box.x, tab.box.y, tab.box.width, tab.box.height, 4, 0.12);
    double x = tab.box.x + 14;
    if (tab.target.kind == Kind::FAVORITES) {
      teal_star(out, tab.box.x + 23, tab.box.y + 18, 11, chosen ? 0.95 : 0.3);
      // The star takes the place where the label would start, so the label and its underline both
      // move right by the same 30 units.
      x += 30;
    }
    const double level = chosen ? 1.0 : scene.hovered == tab.target ? 0.82 : 0.64;
    lit.text(tab.label, x, tab.box.y + 8, 3.8 * l, level);
    if (chosen) underline(lit, tab.label.size(), x, tab.box.y + 8, 3.8 * l);
  }
  // The dotted rule under the tabs.
  std::string rule;
  // Each dot is a circle of radius 1.2 made of two half arcs, starting at its left edge. Steps of
  // 7 from 612 give 177 dots, the last at 1844. One path holds them all, which keeps the SVG to a
  // single element.
  for (double x = 612; x <= 1847; x += 7) {
    fmt::format_to(std::back_inserter(rule), "M {} {} a 1.2 1.2 0 1 0 2.4 0 a 1.2 1.2 0 1 0 -2.4 0 ", N{x - 1.2},
                   N{188 + 52 * l});
  }
  out.put("<path d='{}' fill='{}' fill-opacity='0.16'/>", rule, TEAL);

  // Rows.
  const std::size_t shown = rows_shown(scene);
  const auto edit_on = [&](std::size_t i, Edit::Kind kind) {
    return scene.edit && scene.edit->first == i && scene.edit->second.kind == kind;
  };
  const auto edit_box = field_box(scene, EDIT_FIELD);
  // Here i is the row's index in the whole list, not on the page. Hover targets, the edit and
  // row_y all count that way.
  for (std::size_t i = scene.row_scroll; i < scene.rows.size() && i < scene.row_scroll + shown; ++i) {
    const Row& row = scene.rows[i];
    const double y = row_y(scene, i);
    double level = 0.8;
    // Pointing at the star counts as pointing at the row, so the row doesn't go dim as the pointer
    // moves onto its star.
    const bool hovered = hovers(scene, Kind::ROW, i) || hovers(scene, Kind::STAR, i);
    if (row.current) {
      current_band(out, y, l);
      level = 1.0;
    } else if (hovered) {
      out.put("<path d='M 611 {} L 624 {} L 611 {} Z' fill='none' stroke='{}' stroke-opacity='0.8' "
              "stroke-width='2.2' stroke-linejoin='round'/>",
              N{y + 4}, N{y + 13}, N{y + 22}, TEAL);
      level = 0.92;
    }
    // A favourite's star follows the row's brightness: 0.76 at rest, 0.874 hovered, 0.95 current.
    // Otherwise the star is a faint 0.07, rising to 0.3 only under the pointer itself.
    teal_star(out, 652, y + 13, 13, row.favorite ? level * 0.95 : hovers(scene, Kind::STAR, i) ? 0.3 : 0.07);
    // While a row is being renamed, the edit field stands in for both its name and its badge; the
    // tags column is still drawn.
    if (edit_on(i, Edit::Kind::RENAME)) {
      if (edit_box) {
        teal_rect(out, 668, y - 10, 706, 48 * l - 4, 0, 0.06);
        field_dots(lit, scene.edit_field, edit_box->box, scene.focus == EDIT_FIELD, "", 4.4 * l, 1.0);
      }
    } else {
      const std::string name = cut(row.name, cells_of(692, 4.4 * l));
      lit.text(name, 678, y, 4.4 * l, level);
      if (!row.badge.empty()) {
        // The badge follows the shortened name by 18 units and is dropped if it would reach 1374,
        // just before the tags column. After "Warm Pad", 8 × 26.4 wide, it starts at 907.2, and
        // "YOURS" ends at 1003.2.
        const double x = 678 + static_cast<double>(base::unicode::length(name)) * 26.4 * l + 18;
        if (x + static_cast<double>(base::unicode::length(row.badge)) * 19.2 * l < 1374) {
          lit.text(row.badge, x, y + 7, 3.2 * l, level * 0.55);
        }
      }
    }
    if (edit_on(i, Edit::Kind::TAGS) && edit_box) {
      teal_rect(out, 1384, y - 6, 466, 48 * l - 4, 0, 0.06);
      field_dots(lit, scene.edit_field, edit_box->box, scene.focus == EDIT_FIELD, "", 3.6 * l, 1.0);
    } else {
      lit.text(cut(row.tags, cells_of(460, 3.6 * l)), 1394, y + 5, 3.6 * l, level * 0.8);
    }
  }
  if (scene.rows.empty()) lit.text("NO PRESET MATCHES", 678, 202 + 52 * l, 4.4 * l, 0.45);
  const double top = row_top(scene);
  // The last two arguments add up to 572 at any lettering size, as the MIDI list's 200 and 372 do,
  // although the first row moves down as the tabs grow.
  scroll_dots(lit, scene.rows.size(), scene.row_scroll, shown, 1868, top - 2, 574 - top);
}

void midi_parts(svg::Svg& out, Lit& lit, const DrawerScene& scene, const MidiList& midi) {
  const double l = lettering_of(scene);
  lit.text("MIDI LEARN", 68, 199, 4.4 * l, 1.0);

  const std::size_t cells = base::saturating_index(std::floor(460.0 / (18.0 * l)), 1000);
  const double step = 31.0 * l;
  // The key help may take half the lines that fit into 290 units, rounded up, and at least one. At
  // lettering 1 that is 290 / 31, so 9 lines, of which 5.
  const std::size_t key_lines = std::max<std::size_t>(
      1, static_cast<std::size_t>(std::ceil(static_cast<double>(base::saturating_index(std::floor(290.0 / step), 1000)) / 2.0)));
  double y = 286;
  for (const std::string& line : wrap(midi.keys, cells, key_lines)) {
    lit.text(line, 70, y, 3 * l, 0.75);
    y += step;
  }
  y += 12;
  // The note gets whatever lines remain above 576, counted from where the key help really ended.
  // After five lines of help y is 453, which leaves 3; a shorter help leaves more. One line is
  // allowed even when there is no room.
  const std::size_t note_lines = std::max<std::size_t>(1, base::saturating_index(std::floor((576.0 - y) / step), 1000));
  for (const std::string& line : wrap(midi.note, cells, note_lines)) {
    lit.text(line, 70, y, 3 * l, 0.5);
    y += step;
  }

  const std::size_t shown = midi_rows_shown(scene);
  for (std::size_t i = midi.scroll; i < midi.rows.size() && i < midi.scroll + shown; ++i) {
    const MidiRow& row = midi.rows[i];
    const double y_row = midi_row_y(scene, i);
    double level = hovers(scene, Kind::MIDI_ROW, i) ? 0.85 : 0.62;
    if (i == midi.selected) {
      current_band(out, y_row, l);
      level = 1.0;
    }
    lit.text(cut(row.name, cells_of(828, 4.4 * l)), 646, y_row, 4.4 * l, level);
    std::string_view assignment = row.assignment;
    double assignment_level = level;
    // A row being learned shows the prompt in place of any assignment it already has. An
    // unassigned row shows a dash at half its row's level, 0.31 at rest.
    if (row.learning) {
      assignment = "MOVE A CONTROL\u2026";
    } else if (assignment.empty()) {
      assignment = "\u2014";
      assignment_level = level / 2.0;
    }
    lit.text(cut(assignment, cells_of(360, 3.6 * l)), 1494, y_row + 5, 3.6 * l, assignment_level);
  }
  scroll_dots(lit, midi.rows.size(), midi.scroll, shown, 1868, 200, 372);
}

// The status line's text and level.
std::pair<std::string_view, double> status_line(const DrawerScene& scene) {
  if (scene.edit && scene.edit->second.kind == Edit::Kind::DELETE) {
    return {scene.edit->second.factory ? "Delete it? FACTORY RESET brings it back." : "Delete it?", 1.0};
  }
  if (scene.midi && !scene.midi->status.empty()) {
    return {scene.midi->status, scene.midi->tone == Tone::PLAIN ? 0.85 : 1.0};
  }
  if (!scene.status.empty()) return {scene.status, 0.9};
  return {scene.update.text, scene.update.tone == Tone::PLAIN ? 0.85 : 1.0};
}

}  // namespace

Pictures Pictures::of(const look::Look& look) {
  const skin::Slots& slots = *look.pictures;
  // The built-in pictures are fetched and dereferenced even when the look has its own, so both
  // slot names must exist among them.
  return Pictures{skin::picture(slots, "drawer-button", *skin::official_picture("drawer-button")),
                  skin::picture(slots, "drawer-glass", *skin::official_picture("drawer-glass")), look.drawer_art};
}

// Members are initialised in their declared order, and later ones read earlier ones: options_
// needs fonts_, while fonts_ and pictures_ need look_. Keep that order when changing the class.
DrawerRenderer::DrawerRenderer(double scale)
    : look_(look::Look::worn()),
      fonts_(look_.interface_typeface()),
      options_(fonts_.options()),
      frame_(blank(scale)),
      scale_(scale),
      pictures_(Pictures::of(look_)) {}

void DrawerRenderer::rescale(double scale) {
  // An unchanged scale returns early and keeps the frame and the last scene. Otherwise the old
  // background stays until render sees that its stored scale differs.
  if (scale == scale_) return;
  scale_ = scale;
  frame_ = blank(scale);
  last_.reset();
}

void DrawerRenderer::set_look(const look::Look& look) {
  if (look.eq(look_)) return;
  look_ = look.clone();
  fonts_ = look_.interface_typeface();
  options_ = fonts_.options();
  pictures_ = Pictures::of(look_);
  // The background must be dropped here because render compares only scale and lettering and
  // wouldn't notice a new look. The frame keeps its old pixels until the next render.
  background_.reset();
  last_.reset();
}

bool DrawerRenderer::render(const DrawerScene& scene) {
  if (last_ && *last_ == scene) return false;
  // The cached layer carries only its scale, so a change of lettering since the last scene has to
  // drop it here, before the scale is compared.
  if (last_ && last_->lettering != scene.lettering) background_.reset();
  if (!background_ || background_->scale != scale_) {
    Pixmap pixmap = blank(scale_);
    draw_static(pixmap, lettering_of(scene));
    background_ = Background{std::move(pixmap), scale_};
    ++static_draws_;
  }
  const Pixmap& from = background_->pixmap;
  // The copy wipes out the previous moving layer; without it, translucent marks would pile up.
  // Both pixmaps come from blank() at the same scale, so rows and widths match.
  for (std::uint32_t y = 0; y < frame_.height(); ++y) {
    std::memcpy(frame_.row(y), from.row(y), sizeof(std::uint32_t) * frame_.width());
  }
  draw_moving(scene);
  last_ = scene;
  return true;
}

// Paints from back to front. SVG text is gathered in out and flushed by svg_over before each step
// that paints the pixmap directly, then out starts empty again; merging batches would change what
// covers what.
void DrawerRenderer::draw_static(Pixmap& pixmap, double l) const {
  const double s = scale_;
  // The plate's shadow, moved by (4, 8).
  platform::raster::PathBuilder plate;
  plate.move_to(22, 166);
  plate.line_to(2988, 166);
  plate.line_to(2988, 606);
  plate.quad_to(2988, 620, 2974, 620);
  plate.line_to(36, 620);
  plate.quad_to(22, 620, 22, 606);
  plate.close();
  if (const auto path = std::move(plate).finish()) {
    materials::shadow(pixmap, *path, {22, 166, 2966, 454}, PLATE_SHADE, 7, 0.45, s);
  }

  svg::Svg out;
  // The rest of the plate's outline after its start at (18, 148): square corners at the top, and
  // corners of 14 units at the bottom.
  constexpr std::string_view PLATE = "H 2984 V 598 Q 2984 612 2970 612 H 32 Q 18 612 18 598 Z";
  out.put("<path d='M 18 148 {}' fill='#171615' stroke='#3a3630' stroke-opacity='0.5' stroke-width='3'/>", PLATE);
  rect(out, 24, 154, 2954, 4, 0, "fill='#0a0908'");
  rect(out, 24, 158, 2954, 1.5, 0, "fill='#fff' fill-opacity='0.06'");
  materials::svg_over(options_, pixmap, out.text(), s);

  // The look's own drawing goes over the plate but under legends, wells and caps, so it can't hide
  // them.
  if (pictures_.art) look::surface(pixmap, pictures_.art, 0, 0, WIDTH, HEIGHT, static_cast<float>(s));

  out = {};
  framed_area(out, fonts_, "FIND", 34, 172, 574, 598, 64, l);
  framed_area(out, fonts_, "PRESET", 1904, 172, 2968, 598, 1934, l);
  out.put("<text x='1924' y='{}' font-size='{}' font-weight='bold' letter-spacing='2' fill='{}' "
          "fill-opacity='0.95' text-anchor='start'>SAVE AS</text>",
          N{316 + 0.36 * 24 * l}, N{24 * l}, TEXT);
  materials::svg_over(options_, pixmap, out.text(), s);

  // Well and cap shadows under the wells.
  for (const Box& well : WELLS) {
    rounded_shadow(pixmap, {well.x - 2, well.y, well.width + 10, well.height + 10},
                   well == SAVE_TAGS_WELL ? SOFT : LONG, 4.5, 0.35, s);
  }
  for (const Cap& cap : CAPS) {
    // Each cap casts two shadows: a wide blurred one moved by (5, 8) and a narrow, nearly sharp
    // one moved by (1, 2) that marks its edge.
    rounded_shadow(pixmap, {cap.left() + 5, cap.top() + 8, cap.w, cap.h}, SOFT, 4.5, 0.55, s);
    rounded_shadow(pixmap, {cap.left() + 1, cap.top() + 2, cap.w, cap.h}, TIGHT, 1, 0.6, s);
  }

  out = {};
  for (const Box& well : WELLS) {
    rect(out, well.x - 5, well.y - 5, well.width + 10, well.height + 10, 12, "fill='#0d0c0b'");
    // A stroke of width 1 is centred on its outline, so 5.5 units out it covers 5 to 6 and just
    // meets the filled surround without overlapping it.
    rect(out, well.x - 5.5, well.y - 5.5, well.width + 11, well.height + 11, 12.5,
         "fill='none' stroke='#fff' stroke-opacity='0.07' stroke-width='1'");
  }
  materials::svg_over(options_, pixmap, out.text(), s);

  for (const Box& well : WELLS) {
    wrenfold_materials::glass(pixmap, pictures_.glass, {well.x, well.y, well.width, well.height}, s, 8);
  }
  const auto caps = widened_caps(pictures_.button);
  for (const Cap& cap : CAPS) {
    // A cap without a widened picture still has its shadows, sheen and label.
    if (const auto found = caps.find({cap.w, cap.h}); found != caps.end()) {
      wrenfold_materials::sprite(pixmap, found->second, s, cap.cx, cap.cy, cap.w, cap.h);
    }
  }

  out = {};
  out.put("{}", GRADIENTS);
  for (const Box& well : WELLS) {
    for (const std::string_view paint :
         {"fill='#020807' fill-opacity='0.55'", "fill='url(#inset)'", "fill='url(#refl)'"}) {
      rect(out, well.x, well.y, well.width, well.height, 8, paint);
    }
  }
  for (const Cap& cap : CAPS) rect(out, cap.left() + 3, cap.top() + 3, cap.w - 6, cap.h - 6, 10, "fill='url(#cap)'");
  const fonts::Fonts& shared = art::fonts();
  // Only labels that never change belong here. The soft keys, SAVE or REPLACE and the update key
  // depend on the scene and are printed by moving_layer.
  wide_cap_print(out, shared, "FACTORY RESET", FACTORY_RESET_CAP.cx, l);
  action_print(out, shared, "INIT", INIT_CAP.cx, INIT_CAP.cy, INIT_CAP.w, l, 0.9);
  action_print(out, shared, "CLOSE", CLOSE_CAP.cx, CLOSE_CAP.cy, CLOSE_CAP.w, l, 0.9);
  materials::svg_over(options_, pixmap, out.text(), s);
}

void moving_layer(const DrawerScene& scene, svg::Svg& out, Lit& lit) {
  const double l = lettering_of(scene);
  const fonts::Fonts& shared = art::fonts();
  if (scene.midi) {
    midi_parts(out, lit, scene, *scene.midi);
  } else {
    preset_parts(out, lit, scene);
  }

  // Soft keys.
  const auto keys = soft_keys(scene);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (!keys[k]) continue;
    // soft_keys must give no more keys than there are caps here; an empty entry leaves its cap
    // blank.
    const Cap& cap = SOFT_KEY_CAPS[k];
    action_print(out, shared, keys[k]->label, cap.cx, cap.cy, cap.w, l, 0.9);
    // The missing target has to be tested first: with nothing hovered, two empty optionals would
    // compare equal and light a key that does nothing.
    if (!keys[k]->target) {
      rect(out, cap.cx - 110, 212, 220, 72, 8, "fill='#000' fill-opacity='0.32'");
    } else if (scene.hovered == keys[k]->target) {
      rect(out, cap.cx - 110, 212, 220, 72, 10, "fill='#fff' fill-opacity='0.08'");
    }
  }

  // The save row.
  const bool midi = scene.midi.has_value();
  // While the MIDI list is open the save fields are dimmed and lose their caret, even if the
  // scene's focus still names one of them.
  field_dots(lit, scene.save_name, SAVE_NAME_WELL, !midi && scene.focus == SAVE_NAME_FIELD, "NAME", 3.8 * l,
             midi ? 0.35 : 1.0);
  field_dots(lit, scene.save_tags, SAVE_TAGS_WELL, !midi && scene.focus == SAVE_TAGS_FIELD, "TAGS", 3.8 * l,
             midi ? 0.35 : 1.0);
  // A name of spaces alone counts as no name, so the key stays dim at 0.45. REPLACE is printed
  // smaller than SAVE because it has seven letters for the same 104-unit cap.
  const bool named = !base::unicode::trim(scene.save_name.text).empty();
  cap_print(out, scene.replaces ? "REPLACE" : "SAVE", SAVE_CAP.cx, SAVE_CAP.cy, (scene.replaces ? 16 : 21) * l,
            !midi && named ? 0.85 : 0.45);

  // The status line.
  const auto [status, level] = status_line(scene);
  // 992 / 20.4 gives 48 characters a line at lettering 1, but 37 at 1.3, where the 40-character
  // delete question no longer fits on one line. At most two lines are drawn.
  const std::size_t cells = base::saturating_index(std::floor(992.0 / (20.4 * l)), 1000);
  double y = 416;
  for (const std::string& line : wrap(status, cells, 2)) {
    lit.text(line, 1940, y, 3.4 * l, level);
    y += 30.6 * l + 3;
  }

  if (!scene.update.button.empty()) wide_cap_print(out, shared, scene.update.button, UPDATE_CAP.cx, l);
  if (const auto cap = hovered_cap(scene)) cap_rect(out, *cap, 10, "fill='#fff' fill-opacity='0.08'");
  action_print(out, shared, "MIDI LEARN", MIDI_LEARN_CAP.cx, MIDI_LEARN_CAP.cy, MIDI_LEARN_CAP.w, l, 0.9);
  if (midi) {
    // The pressed look is a dark sheet 2 units inside the cap with a darker strip along its top
    // edge. It comes after the label, so it darkens that too.
    rect(out, 2538, 532, 240, 60, 8, "fill='#000' fill-opacity='0.34'");
    rect(out, 2542, 533, 232, 5, 2.5, "fill='#000' fill-opacity='0.3'");
  }
}

void DrawerRenderer::draw_moving(const DrawerScene& scene) {
  svg::Svg out;
  Lit lit(look_.drawer_lettering);
  moving_layer(scene, out, lit);
  // Shapes and lettering are collected together but painted apart, so lettering lies above every
  // shape, whichever was added first.
  materials::svg_over(options_, frame_, out.text(), scale_);
  lit.draw(frame_, options_, scale_);
}

void overlay_rows(Pixmap& destination, const Pixmap& source, std::int32_t offset, std::int32_t low, std::int32_t from,
                  std::int32_t to) {
  using namespace platform::raster;
  // The 64-bit row numbers keep r + offset from overflowing for any offset. An end at or before
  // the start means no rows.
  const std::int64_t start = std::max<std::int64_t>({low, from, 0});
  const std::int64_t end = std::min<std::int64_t>(to, destination.height());
  const std::uint32_t width = std::min(source.width(), destination.width());
  const auto over = [](std::uint32_t s, std::uint32_t d, std::uint32_t a) {
    // Source colours are already multiplied by their alpha, so only the destination is weighted: s
    // 10, d 100 and a 51 give 10 + 100 × 204 / 255 = 90. The minimum matters when a colour exceeds
    // its alpha: 255 over 255 at a 128 makes 382, which the cast would wrap to 126.
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, s + d * (255 - a) / 255));
  };
  for (std::int64_t r = start; r < end; ++r) {
    const std::int64_t at = r + offset;
    if (at < 0 || at >= source.height()) continue;
    const std::uint32_t* in = source.row(static_cast<std::uint32_t>(at));
    std::uint32_t* out = destination.row(static_cast<std::uint32_t>(r));
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t p = in[x];
      const std::uint32_t a = alpha_of(p);
      if (a == 0) continue;
      if (a == 255) {  // nothing of the destination shows through
        out[x] = p;
        continue;
      }
      const std::uint32_t q = out[x];
      out[x] = pixel(over(red_of(p), red_of(q), a), over(green_of(p), green_of(q), a), over(blue_of(p), blue_of(q), a),
                     over(a, alpha_of(q), a));
    }
  }
}

}  // namespace zl58_panel::presets::drop
