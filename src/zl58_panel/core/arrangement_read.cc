// Reading and checking a layout text into the panel layout. Every problem is
// written into the report rather than stopping at the first; notes wait until
// the checks are done so that in a report a layout's notes follow its
// rejections.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "zl58_panel/core/arrangement.h"
#include "zl58_panel/core/arrangement_text.h"
#include "zl58_panel/core/interact.h"

namespace zl58_panel::arrangement {
namespace {

using controls::Control;
using controls::ControlSet;
using controls::Kind;
using wrenfold_skin_pack::Report;
using wrenfold_skin_pack::Severity;

constexpr std::uint32_t FORMAT = 1;
constexpr double MIN_PANEL_HEIGHT = OFFICIAL_HEIGHT / 2.0;
constexpr double MAX_PANEL_HEIGHT = OFFICIAL_HEIGHT * 2.0;
// Caps the names listed in the note on unknown keys; those after the twelfth are left out without
// a mark.
constexpr std::size_t UNKNOWN_NAMED = 12;
constexpr std::size_t MAX_SCREWS = 32;
constexpr std::size_t MAX_TEXTS = 300;
constexpr std::size_t MAX_SECTIONS = 64;
constexpr std::size_t MAX_PLATES = 32;
constexpr std::size_t TEXT_CHARACTERS = 48;
constexpr double RING_STEP = 4.0;
// The sizes a legend gets when its entry gives none: the first for titles, the second for the
// rest.
constexpr double TITLE_SIZE = 20.0;
constexpr double TEXT_SIZE = 9.8;

// A finding held back until the checks are done. `code` is only a view, so it must point at text
// that outlives the note, as the string literals used here do; the message is owned.
struct Note {
  std::string_view code;
  std::string message;
};

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }
bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }  // false for NaN

// The face's extent in scan units, edges included.
struct Face {
  // The official height stands unless the layout has a panel entry with its own.
  double height = OFFICIAL_HEIGHT;
  bool holds(Point p) const {
    return within(p.x, SCAN_SHIFT.x, SCAN_SHIFT.x + FACE_WIDTH) && within(p.y, SCAN_SHIFT.y, SCAN_SHIFT.y + height);
  }
  // Two opposite corners are enough, since both shapes are upright rectangles. A NaN in either
  // corner makes the answer false.
  bool holds(const Box& b) const { return holds(Point{b.left, b.top}) && holds(Point{b.right, b.bottom}); }
};

Box box_of(const Area& area) { return area.bounds(); }

std::string quoted_names(const std::vector<std::string>& names) {
  std::string out = "passed over, not read by this Brackmoor: ";
  for (std::size_t i = 0; i < names.size() && i < UNKNOWN_NAMED; ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

// Collects the keys the parser did not know, with the table they stood in as a prefix. A name is
// kept once, at its first appearance: an unknown `colour` in three control entries gives a single
// `control.colour`.
std::vector<std::string> unknown_names(const File& file) {
  std::vector<std::string> names;
  const auto gather = [&](std::string_view prefix, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      std::string name = std::string(prefix) + key;
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
  };
  gather("", file.unknown);
  gather("fixtures.", file.fixtures.unknown);
  if (file.panel) gather("panel.", file.panel->unknown);
  for (const auto& e : file.section) gather("section.", e.unknown);
  for (const auto& e : file.plate) gather("plate.", e.unknown);
  for (const auto& e : file.control) gather("control.", e.unknown);
  for (const auto& e : file.text) gather("text.", e.unknown);
  return names;
}

bool size_fits(Size s) { return within(s.width, 12.0, 120.0) && within(s.height, 8.0, 60.0); }

// A three-way slide's legends follow its move unless the entry places them.
Kind moved(Kind kind, double dx, double dy) {
  // `kind` is a copy, so the table row passed in keeps its own legends. Other kinds hold no places
  // and come back unchanged.
  if (auto* slide = kind.get<Kind::ThreeWaySlide>()) {
    for (double& x : slide->legends) x += dx;
    slide->legend_y += dy;
  }
  return kind;
}

// The control's look from its entry and its table row; a message when the
// entry asks for what the kind does not take.
base::expected<Kind, std::string> look(const ControlEntry& e, const Control& row, double dx, double dy) {
  // Returns the message for the first key that was given although the kind does not take it, or an
  // empty string when there is none.
  const auto absent = [](std::initializer_list<std::pair<std::string_view, bool>> keys) -> std::string {
    for (const auto& [name, given] : keys) {
      if (given) return fmt::format("`{}` does not apply to it", name);
    }
    return {};
  };
  std::string refused;
  if (const auto* knob = row.kind.get<Kind::Knob>()) {
    refused = absent({{"size", e.size.has_value()}, {"legends", e.legends.has_value()}, {"legend_y", e.legend_y.has_value()}});
    if (!refused.empty()) return tl::unexpected(refused);
    if (e.cap && !within(*e.cap, 8.0, 30.0)) return tl::unexpected(std::string("a knob's `cap` is 8 to 30"));
    // Starts from the table's knob so that what an entry cannot change here, such as `detent`, is
    // kept.
    Kind::Knob k = *knob;
    k.big = e.big.value_or(knob->big);
    k.cap = e.cap.value_or(knob->cap);
    k.arrows = e.arrows.value_or(knob->arrows);
    return Kind(k);
  }
  // This kind takes none of the look keys: an entry can only move it.
  if (row.kind.get<Kind::PlainKnob>()) {
    refused = absent({{"size", e.size.has_value()},
                      {"legends", e.legends.has_value()},
                      {"legend_y", e.legend_y.has_value()},
                      {"big", e.big.has_value()},
                      {"cap", e.cap.has_value()},
                      {"arrows", e.arrows.has_value()}});
    if (!refused.empty()) return tl::unexpected(refused);
    return row.kind;
  }
  // Shared by both slide kinds: no size in the entry means the table's size, and one out of range
  // refuses the entry.
  const auto sized = [&](Size table) -> base::expected<Size, std::string> {
    if (!e.size) return table;
    if (!size_fits(*e.size)) return tl::unexpected(std::string("a slide 12 to 120 wide and 8 to 60 tall"));
    return *e.size;
  };
  if (const auto* slide = row.kind.get<Kind::Slide>()) {
    refused = absent({{"big", e.big.has_value()},
                      {"cap", e.cap.has_value()},
                      {"arrows", e.arrows.has_value()},
                      {"legends", e.legends.has_value()},
                      {"legend_y", e.legend_y.has_value()}});
    if (!refused.empty()) return tl::unexpected(refused);
    auto size = sized(slide->size);
    if (!size) return tl::unexpected(size.error());
    return Kind(Kind::Slide{*size});
  }
  // The three kinds above have all returned, so the pointer is not null here. A new kind in the
  // variant needs its own branch before this line.
  const auto& three = *row.kind.get<Kind::ThreeWaySlide>();
  refused = absent({{"big", e.big.has_value()}, {"cap", e.cap.has_value()}, {"arrows", e.arrows.has_value()}});
  if (!refused.empty()) return tl::unexpected(refused);
  auto size = sized(three.size);
  if (!size) return tl::unexpected(size.error());
  // The legends first move with the control, and places given by the entry then replace them. With
  // dx = 10 a legend at 315.5 goes to 325.5; an entry gives the same place as 126.5 in face units,
  // to which the shift of 199 is added.
  Kind::ThreeWaySlide out = *moved(Kind(three), dx, dy).get<Kind::ThreeWaySlide>();
  out.size = *size;
  if (e.legends) {
    for (std::size_t i = 0; i < 3; ++i) {
      if (!std::isfinite((*e.legends)[i])) return tl::unexpected(std::string("its legends' places are not numbers"));
      out.legends[i] = (*e.legends)[i] + SCAN_SHIFT.x;
    }
  }
  if (e.legend_y) {
    if (!std::isfinite(*e.legend_y)) return tl::unexpected(std::string("its legends' place is not a number"));
    out.legend_y = *e.legend_y + SCAN_SHIFT.y;
  }
  return Kind(out);
}

// Decodes UTF-8 (the TOML reader hands out valid UTF-8 only) into scalar
// values.
std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence's length, and each following byte adds six bits. For E2 82
    // AC, n is 3 and c goes from 0x2 to 0x82 to 0x20AC.
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out.push_back(c);
    i += n;
  }
  return out;
}

// Unicode's white space characters. The zero width space U+200B is not among them, so a legend
// made only of it does not count as blank.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool control_character(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The first `count` scalar values of a UTF-8 text, as written.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    // Steps over one lead byte and its continuation bytes (10xxxxxx), so the cut falls between
    // characters and the message stays valid UTF-8.
    do {
      ++i;
    } while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80);
  }
  return text.substr(0, i);
}

bool text_passes(const TextEntry& t, const Face& face) {
  const auto chars = scalars(t.text);
  // An empty text is refused here too, as all_of is true for an empty range.
  if (std::all_of(chars.begin(), chars.end(), white_space)) return false;
  if (chars.size() > TEXT_CHARACTERS) return false;
  if (std::any_of(chars.begin(), chars.end(), control_character)) return false;
  if (!finite(t.at) || !face.holds(scan(t.at))) return false;
  if (t.size && !within(*t.size, 4.0, 40.0)) return false;
  if (t.grow && *t.grow != "left" && *t.grow != "right") return false;
  return true;
}

// The place nearest `row`'s table centre where its area lies inside the face
// and meets no obstacle: the centre itself, else the rings of candidates
// 4 units apart around it, each ring nearest first.
std::optional<Point> free_place(Control row, const std::vector<Area>& obstacles, const Face& face) {
  const Point centre = row.centre;
  const auto fits = [&](Point p) {
    // `row` was passed by value, so trying places on it leaves the caller's control alone. The
    // area is worked out afresh for each place because it depends on the centre.
    row.centre = p;
    const Area area = interact::area(row);
    if (!face.holds(box_of(area))) return false;
    return std::none_of(obstacles.begin(), obstacles.end(), [&](const Area& o) { return o.meets(area); });
  };
  if (fits(centre)) return centre;
  // Enough rings to reach across the longer side of the face: a side of 600 units gives 150 rings,
  // the last one 600 units out.
  const auto rings = static_cast<int>(std::ceil(std::max(face.height, FACE_WIDTH) / RING_STEP));
  std::vector<std::pair<double, Point>> ring;
  for (int r = 1; r <= rings; ++r) {
    const double half = RING_STEP * r;
    ring.clear();
    // Ring r has 8r places: for r = 1, three above, three below and one on either side.
    ring.reserve(static_cast<std::size_t>(8 * r));
    const auto add = [&](Point p) { ring.emplace_back(std::hypot(p.x - centre.x, p.y - centre.y), p); };
    for (int i = -r; i <= r; ++i) {
      const double step = RING_STEP * i;
      add({centre.x + step, centre.y - half});
      add({centre.x + step, centre.y + half});
      // The corners already came with the top and bottom rows; without this test they would be
      // added twice.
      if (std::abs(i) < r) {
        add({centre.x - half, centre.y + step});
        add({centre.x + half, centre.y + step});
      }
    }
    // The stable sort keeps places at equal distance in the order they were added, so the same
    // layout gets the same result each time. On the first ring the place straight above is tried
    // first, then below, left and right. Distance counts only within a ring: a corner of ring 3,
    // 17 units away, comes before the middle of a side of ring 4, 16 away.
    std::stable_sort(ring.begin(), ring.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [distance, p] : ring) {
      if (fits(p)) return p;
    }
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<const Arrangement> Arrangement::official() {
  // A local static is initialised once even when several threads call at the same time. The
  // reading inside must not reach the no-room branch of `read_with`, which calls this function
  // again; it would need a control added after the built-in text's revision.
  static const std::shared_ptr<const Arrangement> OFFICIAL_ONE = [] {
    Report report;
    auto layout = read(official_text(), report);
    if (!layout) {
      std::fputs("the built-in panel layout reads\n", stderr);
      std::abort();
    }
    return std::make_shared<const Arrangement>(std::move(*layout));
  }();
  return OFFICIAL_ONE;
}

std::optional<Arrangement> Arrangement::read(std::string_view text, Report& report) {
  return read_at(text, "layout.toml", report);
}

std::optional<Arrangement> Arrangement::read_at(std::string_view text, std::string_view file, Report& report) {
  return read_with(text, file, ControlSet::own(), report);
}

std::optional<Arrangement> Arrangement::read_with(std::string_view text, std::string_view file,
                                                  const ControlSet& set, Report& report) {
  // Only records the finding. The caller goes on unless it returns by itself, so one reading can
  // list many problems.
  const auto reject = [&](std::string_view code, std::string message) {
    report.add(Severity::Rejected, code, file, std::move(message));
  };

  auto parsed = File::read(text);
  if (!parsed) {
    reject("layout.syntax", std::move(parsed.error()));
    return std::nullopt;
  }
  const File& in = *parsed;
  // A failure in these first tests ends the reading at once, since the entries cannot be judged
  // without a known format and revision.
  if (in.format != FORMAT) {
    reject("layout.format", fmt::format("layout format {}: this plug-in reads {}", in.format, FORMAT));
    return std::nullopt;
  }
  // An absent `controls` does not equal 0 and so passes; it is taken as revision 1 below.
  if (in.controls == 0u) {
    reject("layout.controls", "`controls` is 1 or more");
    return std::nullopt;
  }
  const std::uint32_t revision = in.controls.value_or(1);
  // For a layout newer than the control set, an unknown control becomes a note instead of a
  // rejection.
  const bool newer = revision > set.revision;

  // Only what this reading adds decides its refusal: a pack's own rejection
  // already in the report does not.
  const std::size_t mark = report.size();
  std::vector<Note> notes;
  if (newer) {
    notes.push_back({"layout.newer", fmt::format("made for revision {} of the panel's controls, this Brackmoor has {}: "
                                                 "what it does not know is passed over",
                                                 revision, set.revision)});
  }
  if (const auto names = unknown_names(in); !names.empty()) notes.push_back({"layout.unknown", quoted_names(names)});

  Face face;
  if (in.panel) {
    const double h = in.panel->height;
    // Returns at once because the later checks measure against this height. The notes gathered so
    // far are not reported in that case.
    if (!within(h, MIN_PANEL_HEIGHT, MAX_PANEL_HEIGHT)) {
      reject("layout.panel", "panel height must be finite, between half and twice the official height");
      return std::nullopt;
    }
    face.height = h;
  }

  // The working copy of the control table, updated in place by the entries.
  std::vector<Control> rows(controls::TABLE.begin(), controls::TABLE.end());
  // Marks the rows that have an entry, by table index; it finds duplicates here and missing
  // controls after the loop.
  std::array<bool, controls::COUNT> placed{};
  for (const ControlEntry& e : in.control) {
    // Names are brought up to date before anything is looked up. If `lfo` became `lfo_rate` in
    // revision 2, a layout for revision 1 that says `lfo` finds the `lfo_rate` row.
    const std::string id = set.current(e.param, revision);
    if (id != e.param) notes.push_back({"layout.renamed", fmt::format("`{}` is now `{}`", e.param, id)});
    // Must come before the search in the table: a retired control has no row to find, and would be
    // rejected as unknown.
    if (set.retired_since(id, revision)) {
      notes.push_back({"layout.retired", fmt::format("`{}` is no longer a control: passed over", id)});
      continue;
    }
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const Control& c) { return c.param == id; });
    if (it == rows.end()) {
      if (newer) {
        notes.push_back({"layout.newer", fmt::format("`{}`: not a control this Brackmoor has, passed over", id)});
      } else {
        reject("layout.control", fmt::format("`{}`: no such control", id));
      }
      continue;
    }
    // The rows keep the table's order, so one index serves `rows`, `placed` and the table itself.
    const auto index = static_cast<std::size_t>(it - rows.begin());
    // Tested after renaming, so an entry under the old name and one under the new name count as
    // the same control placed twice.
    if (placed[index]) {
      reject("layout.control", fmt::format("`{}` placed twice", e.param));
      continue;
    }
    // Set before the entry's values are checked, so that a faulty entry is not also reported as a
    // missing control. Its row then keeps the table's place and look for the checks below.
    placed[index] = true;
    if (!finite(e.at)) {
      reject("layout.number", fmt::format("`{}`'s place is not a number", e.param));
      continue;
    }
    // The shift is measured from the untouched table, not from the working row.
    const Control& table = controls::TABLE[index];
    const Point centre = scan(e.at);
    const double dx = centre.x - table.centre.x;
    const double dy = centre.y - table.centre.y;
    auto kind = look(e, table, dx, dy);
    // Comes before the test of `kind`: the entry was written for the former kind, so its look keys
    // are ignored, even those that would be refused, and only its place is used.
    if (set.kind_changed_since(id, revision)) {
      notes.push_back({"layout.kind", fmt::format("`{}` is another kind of control now: drawn in its own look", id)});
      it->kind = moved(table.kind, dx, dy);
      it->centre = centre;
    } else if (!kind) {
      reject("layout.control", fmt::format("`{}`: {}", id, kind.error()));
    } else {
      it->kind = *kind;
      it->centre = centre;
    }
  }

  std::vector<std::size_t> added;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (placed[i]) continue;
    // A control that came with revision 3 may be missing from a layout for revision 2 and is
    // placed later; a layout for revision 3 must place it itself.
    if (set.since(rows[i].param) > revision) {
      added.push_back(i);
    } else {
      reject("layout.control",
             fmt::format("`{}` is not placed: a layout places every control of the panel", rows[i].param));
    }
  }

  // Control areas, placed controls only, in table order.
  std::vector<std::pair<std::size_t, Area>> areas;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (placed[i]) areas.emplace_back(i, interact::area(rows[i]));
  }
  for (std::size_t a = 0; a < areas.size(); ++a) {
    const auto& [i, area] = areas[a];
    if (!face.holds(box_of(area))) reject("layout.outside", fmt::format("`{}` reaches outside the face", rows[i].param));
    // Starting at a + 1 compares each pair once and no area with itself. Areas that only touch
    // pass.
    for (std::size_t b = a + 1; b < areas.size(); ++b) {
      if (area.meets(areas[b].second)) {
        reject("layout.overlap", fmt::format("`{}` and `{}` overlap: a click on one would find the other",
                                             rows[i].param, rows[areas[b].first].param));
      }
    }
  }

  const auto& fx = in.fixtures;
  std::vector<std::pair<std::string_view, Area>> fixtures = {
      {"gate", gate_area(scan(fx.gate))}, {"quality", quality_area(scan(fx.quality))}, {"midi", midi_area(scan(fx.midi))}};
  if (fx.velocity) fixtures.emplace_back("velocity", velocity_area(scan(*fx.velocity)));
  // Each fixture is tested against the face and the placed controls, but not against the other
  // fixtures.
  for (const auto& [name, rect] : fixtures) {
    const Box b = rect.bounds();
    if (!std::isfinite(b.left) || !std::isfinite(b.top) || !std::isfinite(b.right) || !std::isfinite(b.bottom) ||
        !face.holds(b)) {
      reject("layout.outside", fmt::format("`{}` reaches outside the face", name));
    }
    for (const auto& [i, area] : areas) {
      if (area.meets(rect)) reject("layout.overlap", fmt::format("`{}` overlaps `{}`", rows[i].param, name));
    }
  }

  if (fx.screws.size() > MAX_SCREWS) reject("layout.count", fmt::format("more than {} screws", MAX_SCREWS));
  for (const Point& s : fx.screws) {
    if (!finite(s) || !face.holds(screw_area(scan(s)).bounds())) {
      reject("layout.outside", "a screw reaches outside the face");
      // One finding is enough, as the message does not say which screw it means.
      break;
    }
  }

  if (in.text.size() > MAX_TEXTS || in.section.size() > MAX_SECTIONS || in.plate.size() > MAX_PLATES) {
    reject("layout.count",
           fmt::format("at most {} legends, {} sections and {} plates", MAX_TEXTS, MAX_SECTIONS, MAX_PLATES));
  }
  for (const SectionEntry& s : in.section) {
    const Point from = scan(s.from), to = scan(s.to);
    // Equal coordinates fail as well, so a section has a width and a height above zero.
    if (!finite(from) || !finite(to) || !(to.x > from.x && to.y > from.y) || !face.holds(from) || !face.holds(to)) {
      reject("layout.section", "a section outside the face, or its corners not top left and bottom right");
    }
  }
  for (const PlateEntry& p : in.plate) {
    const Point at = scan(p.at);
    const bool sized = std::isfinite(p.size.width) && std::isfinite(p.size.height) && p.size.width > 0.0 &&
                       p.size.height > 0.0;
    if (!finite(at) || !sized || !face.holds(Box{at.x, at.y, at.x + p.size.width, at.y + p.size.height})) {
      reject("layout.plate", "a plate outside the face, or its size not positive");
    }
  }
  for (const TextEntry& t : in.text) {
    // The message quotes at most 48 characters of the legend, so an overlong text does not fill
    // the report.
    if (!text_passes(t, face)) {
      reject("layout.text", fmt::format("legend `{}`: 1 to {} characters on the face, its size 4 to 40, "
                                        "`grow` left or right",
                                        first_characters(t.text, TEXT_CHARACTERS), TEXT_CHARACTERS));
    }
  }

  for (Note& n : notes) report.add(Severity::Note, n.code, file, std::move(n.message));
  const auto& findings = report.findings();
  // Looks only at findings from `mark` on. The notes just added are among them but have another
  // severity, so they do not refuse the layout.
  if (std::any_of(findings.begin() + static_cast<std::ptrdiff_t>(mark), findings.end(),
                  [](const auto& f) { return f.severity == Severity::Rejected; })) {
    return std::nullopt;
  }

  // Runs only for a layout that passed, so the placed controls' areas are settled. Controls and
  // fixtures are obstacles; section boxes, plates, legends and screws are not, and a new control
  // may land on them.
  if (!added.empty()) {
    std::vector<Area> obstacles;
    for (const auto& [i, area] : areas) obstacles.push_back(area);
    for (const auto& [name, rect] : fixtures) obstacles.push_back(rect);
    for (const std::size_t i : added) {
      Control& row = rows[i];
      const auto place = free_place(row, obstacles, face);
      // The reader's layout is dropped as a whole, while the notes already written stay in the
      // report. The finding is not a rejection, because a usable layout is still returned.
      if (!place) {
        report.add(Severity::Review, "layout.full", file,
                   fmt::format("no room on the face for `{}`, which came after this layout was made: the official "
                               "layout is used instead",
                               row.param));
        return *official();
      }
      // Copied before the centre is overwritten: the legends' shift and the wording of the note
      // both need the old place.
      const Point table = row.centre;
      row.kind = moved(row.kind, place->x - table.x, place->y - table.y);
      row.centre = *place;
      // Each new control becomes an obstacle for the next, so two of them cannot be given
      // overlapping places.
      obstacles.push_back(interact::area(row));
      const std::string where =
          *place == table ? std::string("at its official place")
                          : fmt::format("at {:.0f}, {:.0f}, the free place nearest its official one",
                                        place->x - SCAN_SHIFT.x, place->y - SCAN_SHIFT.y);
      report.add(Severity::Note, "layout.added", file,
                 fmt::format("`{}` came after this layout was made: placed {}", row.param, where));
    }
  }

  // From here on the values have passed the checks and are only converted: places gain the scan
  // shift, while sizes are copied as they are.
  Arrangement out;
  // The face's height is in units up to this point; the layout keeps it in drawing pixels.
  out.height = face.height * PIXELS_PER_UNIT;
  out.controls = std::move(rows);
  for (const SectionEntry& s : in.section) {
    const Point from = scan(s.from), to = scan(s.to);
    // A section is stored by its two corners, a plate below by its corner and size.
    out.sections.push_back({from.x, from.y, to.x, to.y});
  }
  for (const PlateEntry& p : in.plate) {
    const Point at = scan(p.at);
    out.plates.push_back({{at.x, at.y, p.size.width, p.size.height}, p.group});
  }
  for (const TextEntry& t : in.text) {
    art::Print print;
    const Point at = scan(t.at);
    print.x = at.x;
    print.y = at.y;
    print.text = t.text;
    print.title = t.title.value_or(false);
    print.size = t.size.value_or(print.title ? TITLE_SIZE : TEXT_SIZE);
    // An absent `grow` equals neither word and gives None. Other words cannot get here, since
    // `text_passes` refused them.
    print.grow = t.grow == "left" ? art::Grow::Left : t.grow == "right" ? art::Grow::Right : art::Grow::None;
    print.head = t.head.value_or(false);
    print.breaks = t.breaks.value_or(false);
    out.prints.push_back(std::move(print));
  }
  out.gate = scan(fx.gate);
  out.quality = scan(fx.quality);
  out.midi = scan(fx.midi);
  for (const Point& s : fx.screws) out.screws.push_back(scan(s));
  out.tempo = fx.tempo ? scan(*fx.tempo) : DEFAULT_TEMPO;
  // Without an entry this stays empty, which means no VELOCITY plate; the corner keys above fall
  // back to a default place instead.
  if (fx.velocity) out.velocity = scan(*fx.velocity);
  out.macros = false;
  return out;
}

}  // namespace zl58_panel::arrangement
