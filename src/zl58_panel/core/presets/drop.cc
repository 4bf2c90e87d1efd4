/*
 * Works out where the preset drawer's parts lie and which of them is under a point. The places
 * follow from the `DrawerScene` alone: its lettering factor stretches rows, chips and tabs, its
 * scrolls shift the lists, and a present `midi` list replaces the tabs, presets and tags.
 * `drawer_hit` tests regions in a fixed order, the first match winning, and takes most moving
 * boxes from the same functions that other callers can use for them. Nothing is stored between
 * calls.
 */
#include "zl58_panel/core/presets/drop.h"

#include <algorithm>
#include <cmath>

#include "base/index.h"

namespace zl58_panel::presets::drop {

namespace {

using Kind = DrawerTarget::Kind;

constexpr double FOOT = 584.0;
constexpr double LIST_TOP = 202.0;
constexpr std::array<double, 4> SOFT_KEY_CENTRES = {2052.0, 2308.0, 2564.0, 2820.0};

// Right and bottom edges are excluded, so boxes that touch do not both claim a point; `near` below
// includes its edges.
bool inside(double x, double y, const Box& box) {
  return box.x <= x && x < box.x + box.width && box.y <= y && y < box.y + box.height;
}

bool near(double x, double y, double cx, double cy, double hw, double hh) {
  return std::abs(x - cx) <= hw && std::abs(y - cy) <= hh;
}

double lettering(const DrawerScene& scene) { return scene.lettering.print; }

// The row band under y, counted from the first shown row; none above it.
std::optional<std::size_t> band(double y, double top, double lettering) {
  // A row's band starts 12 above its y. With top 202 and lettering 1, row 0 covers y 190 up to
  // 238, and y 250 gives 60 / 48, so row 1.
  const double r = std::floor((y - top + 12.0) / (48.0 * lettering));
  if (!(r >= 0.0)) return std::nullopt;
  return base::saturating_index(r, std::numeric_limits<std::size_t>::max());
}

}  // namespace

double cell(double dot) { return 6.0 * dot; }

// Counts whole character cells: a width of 472 at dot 4.4 has cells of 26.4 and holds 17.
std::size_t fits(double width, double dot) {
  return base::saturating_index(std::floor(width / cell(dot)), std::numeric_limits<std::size_t>::max());
}

bool tabs_on(const DrawerScene& scene) { return !scene.midi.has_value(); }

double row_height(double lettering) { return 48.0 * lettering; }

// The tabs push the list down by 52 times the lettering, from 202 to 254 at lettering 1; the MIDI
// list has no tabs and starts at 202.
double row_top(const DrawerScene& scene) {
  return tabs_on(scene) ? LIST_TOP + 52.0 * lettering(scene) : LIST_TOP;
}

std::size_t visible_rows(double top, double lettering) {
  // The last row needs 39.6 rather than its full pitch of 48, hence the separate term and the + 1.
  // From 254 at lettering 1: 290.4 / 48 gives 6, so 7 rows, the last ending at 581.6, above the
  // foot. At least one row is reported even when none fits.
  const double fit = std::floor((FOOT - top - 39.6 * lettering) / (48.0 * lettering)) + 1.0;
  return std::max<std::size_t>(1, base::saturating_index(fit, 1000));
}

std::size_t rows_shown(const DrawerScene& scene) { return visible_rows(row_top(scene), lettering(scene)); }

std::size_t midi_rows_shown(const DrawerScene& scene) { return visible_rows(LIST_TOP, lettering(scene)); }

double row_y(const DrawerScene& scene, std::size_t row) {
  // Both indexes become doubles before the subtraction, since a row above the scroll would wrap
  // round as unsigned; it gets a y above the list instead.
  return row_top(scene) + (static_cast<double>(row) - static_cast<double>(scene.row_scroll)) * row_height(lettering(scene));
}

double midi_row_y(const DrawerScene& scene, std::size_t row) {
  const double scroll = scene.midi ? static_cast<double>(scene.midi->scroll) : 0.0;
  return LIST_TOP + (static_cast<double>(row) - scroll) * row_height(lettering(scene));
}

std::size_t tag_lines(double lettering) {
  // Same reckoning as for the rows, with a pitch of 35: at lettering 1, 261.4 / 35 gives 7, so 8
  // lines.
  const double fit = std::floor((292.0 - 30.6 * lettering) / (35.0 * lettering)) + 1.0;
  return std::max<std::size_t>(1, base::saturating_index(fit, 1000));
}

std::optional<Box> chip_box(const DrawerScene& scene, std::size_t k) {
  const std::size_t line = k / 2;
  const double l = lettering(scene);
  if (line < scene.tag_scroll || line >= scene.tag_scroll + tag_lines(l)) return std::nullopt;
  return Box{k % 2 == 0 ? 64.0 : 302.0, static_cast<double>(line - scene.tag_scroll) * 35.0 * l + 277.0, 222.0,
             35.0 * l - 2.0};
}

std::array<Tab, 4> tabs(double lettering) {
  struct Label {
    Kind kind;
    std::string_view text;
    double extra;
  };
  constexpr Label LABELS[] = {
      {Kind::ALL, "ALL", 0.0}, {Kind::FACTORY, "FACTORY", 0.0}, {Kind::MINE, "MINE", 0.0},
      {Kind::FAVORITES, "FAVORITES", 30.0},  // room for its star
  };
  std::array<Tab, 4> result{};
  double x = 632.0;
  for (std::size_t i = 0; i < 4; ++i) {
    // Each tab starts where the one before it ended, plus 24. At lettering 1, ALL is 3 * 22.8 + 28
    // = 96.4 wide, so FACTORY starts at 752.4.
    const double width = static_cast<double>(LABELS[i].text.size()) * 22.8 * lettering + 28.0 + LABELS[i].extra;
    result[i] = Tab{DrawerTarget::of(LABELS[i].kind), LABELS[i].text, Box{x, 192.0, width, 52.0 * lettering - 12.0}};
    x += width + 24.0;
  }
  return result;
}

DrawerTarget tab_on(const DrawerScene& scene) {
  // The order decides when several flags are set: favorites win over factory, and factory over
  // mine.
  if (scene.favorites) return DrawerTarget::of(Kind::FAVORITES);
  if (scene.factory) return DrawerTarget::of(Kind::FACTORY);
  if (scene.mine) return DrawerTarget::of(Kind::MINE);
  return DrawerTarget::of(Kind::ALL);
}

std::optional<std::size_t> acted_on(const DrawerScene& scene) {
  // A row being edited takes precedence over the current one, so the keys stay with the edit.
  if (scene.edit) return scene.edit->first;
  for (std::size_t i = 0; i < scene.rows.size(); ++i) {
    if (scene.rows[i].current) return i;
  }
  return std::nullopt;
}

// An empty place has no key at all, while a `SoftKey` without a target has a label but does
// nothing when hit.
std::array<std::optional<SoftKey>, 4> soft_keys(const DrawerScene& scene) {
  std::array<std::optional<SoftKey>, 4> keys{};
  if (scene.midi) {
    const MidiList& midi = *scene.midi;
    // With no rows, or a selection past the end, all four places stay empty and the row is not
    // read.
    if (midi.selected >= midi.rows.size()) return keys;
    const std::size_t row = midi.selected;
    if (midi.rows[row].learning) {
      keys[0] = SoftKey{"CANCEL", DrawerTarget::of(Kind::MIDI_KEY, row, 1)};
      return keys;
    }
    keys[0] = SoftKey{"LEARN", DrawerTarget::of(Kind::MIDI_KEY, row, 0)};
    keys[1] = SoftKey{"REMOVE", midi.rows[row].assignment.empty()
                                    ? std::nullopt
                                    : std::optional(DrawerTarget::of(Kind::MIDI_KEY, row, 2))};
    return keys;
  }
  const auto row = acted_on(scene);
  if (scene.edit) {
    const std::size_t r = scene.edit->first;
    // Confirming a deletion puts OK in the third place, where DELETE was, and CANCEL in the
    // fourth; the other edits use the first two.
    const std::size_t first = scene.edit->second.kind == Edit::Kind::DELETE ? 2 : 0;
    keys[first] = SoftKey{"OK", DrawerTarget::row_key(r, DrawerTarget::OK)};
    keys[first + 1] = SoftKey{"CANCEL", DrawerTarget::row_key(r, DrawerTarget::CANCEL)};
    return keys;
  }
  const auto key = [&](std::string_view label, DrawerTarget::Action action, bool live) {
    return SoftKey{label, row && live ? std::optional(DrawerTarget::row_key(*row, action)) : std::nullopt};
  };
  keys[0] = key("RENAME", DrawerTarget::RENAME, true);
  keys[1] = key("TAGS", DrawerTarget::TAGS, true);
  keys[2] = key("DELETE", DrawerTarget::DELETE, true);
  // `row` is tested first because there may be no current row to read a badge from. Here it comes
  // from the search over `rows`, so the index is in range.
  keys[3] = key("REVERT", DrawerTarget::REVERT, row && scene.rows[*row].badge == "EDITED");
  return keys;
}

std::optional<FieldBox> field_box(const DrawerScene& scene, std::uint8_t number) {
  const double l = lettering(scene);
  switch (number) {
    case SEARCH_FIELD:
      return FieldBox{{54.0, 190.0, 500.0, 64.0}, 4.4 * l};
    case EDIT_FIELD: {
      if (!scene.edit || scene.edit->second.kind == Edit::Kind::DELETE) return std::nullopt;
      const std::size_t row = scene.edit->first;
      // A row scrolled out of view has no field box, so callers must handle an edit that is open
      // but has no place.
      if (row < scene.row_scroll || row >= scene.row_scroll + rows_shown(scene)) return std::nullopt;
      const double y = row_y(scene, row);
      if (scene.edit->second.kind == Edit::Kind::RENAME) return FieldBox{{668.0, y - 10.0, 706.0, 48.0 * l - 4.0}, 4.4 * l};
      return FieldBox{{1384.0, y - 6.0, 466.0, 48.0 * l - 4.0}, 3.6 * l};
    }
    case SAVE_NAME_FIELD:
      return FieldBox{{1924.0, 332.0, 560.0, 60.0}, 3.8 * l};
    case SAVE_TAGS_FIELD:
      return FieldBox{{2500.0, 332.0, 340.0, 60.0}, 3.8 * l};
    default:
      return std::nullopt;
  }
}

std::size_t field_window(const Field& field, double width, double dot) {
  const std::size_t shown = std::max<std::size_t>(1, fits(width - 28.0, dot));
  // Scrolls just far enough to keep the caret's cell in view: caret 20 with 17 cells gives 4,
  // showing cells 4 to 20. Comparing before subtracting avoids unsigned wrap. The 28 is the 14 of
  // padding on each side.
  return field.caret + 1 > shown ? field.caret + 1 - shown : 0;
}

std::size_t caret_at(const DrawerScene& scene, const Field& field, std::uint8_t number, double x) {
  const auto box = field_box(scene, number);
  if (!box) return field.caret;
  const std::size_t first = field_window(field, box->box.width, box->dot);
  // Rounding picks the nearer gap between characters. In the search box at lettering 1, x 150 is
  // 82 past the text's start, 3.1 cells, so 3 steps.
  const double k = std::round((x - (box->box.x + 14.0)) / cell(box->dot));
  // Points left of the text, and NaN, give the first shown character. The cap at half the range
  // leaves room for adding `first`.
  const std::size_t steps = k > 0.0 ? base::saturating_index(k, std::numeric_limits<std::size_t>::max() / 2) : 0;
  return std::min(first + steps, field.length());
}

std::optional<DrawerTarget> drawer_hit(const DrawerScene& scene, double x, double y) {
  // No value means the point is outside the drawer; INSIDE means it is in the drawer but on
  // nothing that acts. NaN fails this test too.
  if (!(y >= 154.0 && y < 624.0 && x >= 0.0 && x < 3002.0)) return std::nullopt;
  const DrawerTarget nothing = DrawerTarget::of(Kind::INSIDE);

  // The bottom buttons.
  if (near(x, y, 2658.0, 562.0, 125.0, 35.0)) return DrawerTarget::of(Kind::MIDI_LEARN);
  if (near(x, y, 2866.0, 562.0, 73.0, 35.0)) return DrawerTarget::of(Kind::CLOSE);
  if (near(x, y, 2039.0, 562.0, 118.0, 35.0)) return DrawerTarget::of(Kind::FACTORY_RESET);
  if (near(x, y, 2468.0, 562.0, 55.0, 33.0)) return DrawerTarget::of(Kind::INIT);
  if (near(x, y, 2285.0, 562.0, 118.0, 35.0)) {
    return scene.update.button.empty() ? nothing : DrawerTarget::of(Kind::UPDATE);
  }

  const auto keys = soft_keys(scene);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // A hit on an empty or dead key ends here as INSIDE and does not fall through to what is
    // tested below.
    if (near(x, y, SOFT_KEY_CENTRES[i], 248.0, 113.0, 39.0)) return keys[i] && keys[i]->target ? *keys[i]->target : nothing;
  }

  const double l = lettering(scene);
  if (scene.midi) {
    if (inside(x, y, {594.0, 182.0, 1290.0, 410.0})) {
      const auto r = band(y, LIST_TOP, l);
      // The band is checked against the shown rows before the scroll is added, so a huge band
      // index is never added to it.
      if (r && *r < midi_rows_shown(scene) && scene.midi->scroll + *r < scene.midi->rows.size()) {
        return DrawerTarget::of(Kind::MIDI_ROW, scene.midi->scroll + *r);
      }
    }
    // The MIDI list ends the search here; the fields, tags, tabs and preset rows below are not
    // reachable while it is shown.
    return nothing;
  }

  if (inside(x, y, {54.0, 190.0, 500.0, 64.0})) return DrawerTarget::field(SEARCH_FIELD);
  if (inside(x, y, {54.0, 270.0, 500.0, 318.0})) {
    for (std::size_t k = 0; k < scene.tags.size(); ++k) {
      const auto chip = chip_box(scene, k);
      if (chip && inside(x, y, *chip)) return DrawerTarget::of(Kind::TAG, k);
    }
    // Gaps between chips still report the tag area, distinct from INSIDE.
    return DrawerTarget::of(Kind::TAG_AREA);
  }
  if (inside(x, y, {594.0, 182.0, 1290.0, 410.0})) {
    for (const Tab& tab : tabs(l)) {
      if (inside(x, y, tab.box)) return tab.target;
    }
    // The edit field lies over its row, so it must be tested before the rows or the row would take
    // the click.
    if (scene.focus == EDIT_FIELD) {
      const auto edit = field_box(scene, EDIT_FIELD);
      if (edit && inside(x, y, edit->box)) return DrawerTarget::field(EDIT_FIELD);
    }
    const auto r = band(y, row_top(scene), l);
    if (r && *r < rows_shown(scene) && scene.row_scroll + *r < scene.rows.size()) {
      const std::size_t i = scene.row_scroll + *r;
      // The first 40 units of a row, x 632 up to 672, are its star; the rest selects the row.
      return DrawerTarget::of(x >= 632.0 && x < 672.0 ? Kind::STAR : Kind::ROW, i);
    }
    return nothing;
  }
  // These boxes repeat the numbers in `field_box`, as does the search box above; a change to one
  // must be made in both or clicks and caret placement drift apart.
  if (inside(x, y, {1924.0, 332.0, 560.0, 60.0})) return DrawerTarget::field(SAVE_NAME_FIELD);
  if (inside(x, y, {2500.0, 332.0, 340.0, 60.0})) return DrawerTarget::field(SAVE_TAGS_FIELD);
  if (near(x, y, 2898.0, 362.0, 55.0, 33.0)) return DrawerTarget::of(Kind::SAVE);
  return nothing;
}

}  // namespace zl58_panel::presets::drop
