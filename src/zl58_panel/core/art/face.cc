/*
 * Writes the SVG of the face's static parts (panel, section boxes, legends, plates, wear and
 * shadows) and the moving MIDI bars. Legends are first grown by the chosen lettering; from these
 * grown prints follow the gaps in the dashed boxes and the widths of the plates, so all three must
 * use the same lettering. Most shapes are written in scan units inside a group that maps them to
 * drawing pixels, while the face's edge and the screws' shadows are written in pixels directly.
 * The same helpers serve the drawn and the worn look, and the worn print can also be had in
 * separate pieces.
 */
#include "zl58_panel/core/art/face.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "zl58_panel/core/art/fonts.h"
#include "zl58_panel/core/art/pieces.h"
#include "zl58_panel/core/sources.h"

namespace zl58_panel::art {
namespace {

using arrangement::Arrangement;
using controls::Control;
using controls::Kind;
using svg::N;

constexpr std::string_view INK = "#2e2a25";
// A title's letter spacing as the face sets it.
constexpr double TITLE_SPACING = 0.4;
// The MIDI bars: their middles either side of the plate's middle, their
// bottom below the plate's top, their travel upward and half their width.
constexpr double BAR_APART = 13.0;
// Bottom 101 less travel 78 puts the bars' top 23 below the plate's top. `plates` writes that 23
// and the middle, 62, as plain numbers, so they must change together with these.
constexpr double BAR_BOTTOM = 101.0;
constexpr double BAR_TRAVEL = 78.0;
constexpr double BAR_HALF = 3.0;

// Opens the group in which text written in scan units lands on drawing
// pixels; the 3.8 is written as it stands.
void open_scan_frame(svg::Svg& out) {
  // SVG applies the last transform first: the shift is taken off, then the result is scaled. An x
  // of 200.5 becomes 1.5 and then 5.7 pixels. The caller must close the group.
  out.put("<g transform='scale({}) translate({} {})'>", PIXELS_PER_UNIT, N{-SCAN_SHIFT.x}, N{-SCAN_SHIFT.y});
}

// A print's width as its ink covers the face: a title bold and spaced out,
// a legend in the regular face.
double ink_advance(const Print& p) {
  return p.title ? fonts().advance(p.text, fonts::Weight::Bold, p.size, TITLE_SPACING)
                 : fonts().advance(p.text, fonts::Weight::Regular, p.size, 0.0);
}

double bar_middle(Point midi, Bar bar) {
  const double middle = midi.x + arrangement::MIDI_PLATE.width / 2.0;
  return bar == Bar::PitchBend ? middle - BAR_APART : middle + BAR_APART;
}

// Every control's printed parts: arrows beside a knob with arrows and the
// switch, a slide's plate (drawn look) or outline (worn look).
void control_print(svg::Svg& out, std::span<const Control> controls, bool drawn) {
  for (const Control& c : controls) {
    const auto* knob = c.kind.get<Kind::Knob>();
    if ((knob && knob->arrows) || is_switch(c)) {
      arrows(out, c.centre);
    } else if (const auto slide = slide_of(c)) {
      if (drawn) {
        slide_plate(out, slide->positions, c.centre, slide->size);
      } else {
        slide_outline(out, slide->positions, c.centre, slide->size);
      }
    }
  }
}

// What the worn print and the drawn parts share: the sections broken by the
// grown print, the print, the controls' printed parts and the plates.
void print_and_plates(svg::Svg& out, const Arrangement& layout, Lettering lettering, bool drawn) {
  // The gaps come from the same lettering as the print below, so they fit the legends at their
  // grown size. One `ids` serves all the sections, which keeps their mask ids distinct within the
  // body.
  const std::vector<Box> breaks = breaks_in(layout, lettering);
  MaskIds ids;
  for (const Box& s : layout.sections) section(out, layout.controls, s, breaks, ids);
  for (const Print& p : lettering_in(layout, lettering)) text(out, p);
  control_print(out, layout.controls, drawn);
  plates(out, layout, lettering);
}

// The face inset by 1.5 units with corners of 4, drawing pixels.
void face_inset(svg::Svg& out, const Arrangement& layout, std::string_view paint) {
  // Pixels, so this must stay outside the scan frame: 5.7 is 1.5 times 3.8, 15.2 is 4 times 3.8,
  // and 11.4 takes the inset off both ends of the height.
  out.put("<rect x='{}' y='{}' width='{}' height='{}' rx='{}' {}/>", N{5.7}, N{5.7}, N{2990.6},
          N{layout.height - 11.4}, N{15.2}, paint);
}

}  // namespace

double knob_r(const Control& control) {
  if (is_switch(control)) return 24.0;
  const auto* knob = control.kind.get<Kind::Knob>();
  if (!knob) return 0.0;
  return knob->big ? 44.0 : 24.0 * knob->cap / 18.5;
}

double knob_scale(const Control& control) {
  const auto* knob = control.kind.get<Kind::Knob>();
  return knob && !knob->big ? knob->cap / 18.5 : 1.0;
}

// A print's y is the middle of its capitals but SVG wants the baseline, so 0.36 of the size is
// added: size 10 at y 100 is written at 103.6. `breaks_in` repeats this factor and must agree with
// it.
void text(svg::Svg& out, const Print& print) {
  double x = print.x;
  std::string weight = "font-weight='400'";
  if (print.title) {
    weight = fmt::format("font-weight='700' letter-spacing='{}'", N{TITLE_SPACING});
    // Letter spacing also follows the last letter, which pulls the centred ink left by half of it;
    // 0.2 is half of TITLE_SPACING.
    x += 0.2;
  }
  out.put("<text x='{}' y='{}' text-anchor='middle' font-size='{}' fill='{}' {}>{}</text>", N{x},
          N{print.y + 0.36 * print.size}, N{print.size}, INK, weight, svg::escape(print.text));
}

// BEND and MOD stand 13 either side of MIDI's 31, the same distance as the bars. They grow away
// from each other, so larger lettering doesn't make them collide.
std::array<Print, 3> midi_prints(Point midi) {
  Print bend = sources::small("BEND", {midi.x + 18.0, midi.y + 112.5});
  bend.grow = Grow::Left;
  Print mod = sources::small("MOD", {midi.x + 44.0, midi.y + 112.5});
  mod.grow = Grow::Right;
  return {sources::small("MIDI", {midi.x + 31.0, midi.y + 10.0}), std::move(bend), std::move(mod)};
}

// The macros' prints take the place of the three MIDI prints, never joining them. Sizes are still
// as laid out; `lettering_in` applies the growth.
std::vector<Print> lettering_of(const Arrangement& layout) {
  std::vector<Print> prints = layout.prints;
  if (layout.macros) {
    for (Print& p : sources::macro_prints(layout.midi)) prints.push_back(std::move(p));
  } else {
    for (Print& p : midi_prints(layout.midi)) prints.push_back(std::move(p));
  }
  if (layout.velocity) prints.push_back(sources::velocity_print(*layout.velocity));
  return prints;
}

std::vector<Print> lettering_in(const Arrangement& layout, Lettering lettering) {
  const double f = lettering.print;
  std::vector<Print> prints = lettering_of(layout);
  for (Print& p : prints) {
    // Titles keep their size, place and gaps at every lettering.
    if (p.title) continue;
    if (p.grow != Grow::None) {
      // Half of the added width, taken at the laid-out size, so it must come before the size is
      // multiplied. With a width of 40 and a factor of 1.5 the shift is 10: growing left, the
      // middle moves 10 left while the half width rises from 20 to 30, and the right end stays
      // put.
      const double shift = fonts().advance(p.text, fonts::Weight::Regular, p.size, 0.0) * (f - 1.0) / 2.0;
      p.x += p.grow == Grow::Left ? -shift : shift;
    }
    if (p.head) p.y -= 12.0 * (f - 1.0);
    p.size *= f;
  }
  return prints;
}

// Gives one box for each print marked to break lines, near a line or not; `section` decides which
// sides it touches. The box spans the ink from capitals to baseline, with 1 unit to spare at the
// sides and 3 above and below.
std::vector<Box> breaks_in(const Arrangement& layout, Lettering lettering) {
  std::vector<Box> boxes;
  for (const Print& p : lettering_in(layout, lettering)) {
    if (!p.breaks) continue;
    const double w = ink_advance(p);
    const double cap = fonts().cap_height(p.title ? fonts::Weight::Bold : fonts::Weight::Regular);
    const double baseline = p.y + 0.36 * p.size;
    boxes.push_back({p.x - w / 2.0 - 1.0, baseline - cap * p.size - 3.0, p.x + w / 2.0 + 1.0, baseline + 3.0});
  }
  return boxes;
}

// The first taker gets the name as wanted, later ones a suffix counting from 2: a second "gaps1"
// becomes "gaps1-2". Masks with equal ids in one SVG would be mistaken for each other.
std::string MaskIds::take(std::string wanted) {
  const auto held = [this](const std::string& id) { return std::find(held_.begin(), held_.end(), id) != held_.end(); };
  std::string id = wanted;
  for (int n = 2; held(id); ++n) id = fmt::format("{}-{}", wanted, n);
  held_.push_back(id);
  return id;
}

void section(svg::Svg& out, std::span<const Control> controls, const Box& s, std::span<const Box> breaks,
             MaskIds& ids) {
  const double w = s.right - s.left;
  const double h = s.bottom - s.top;
  std::vector<Point> fines;
  for (const Control& c : controls) {
    // Fine knobs are known by the ending of their parameter's name. The 1 unit of slack lets a
    // knob centred on the border count even when its coordinate is slightly off.
    if (c.param.ends_with("_fine") && s.left - 1.0 <= c.centre.x && c.centre.x <= s.right + 1.0 &&
        s.top - 1.0 <= c.centre.y && c.centre.y <= s.bottom + 1.0) {
      fines.push_back(c.centre);
    }
  }
  std::vector<Box> cuts;
  for (const Box& b : breaks) {
    // A break counts for a side when it comes within 0.8, half the stroke, of that line and
    // overlaps the side's length. The cut then covers 1.6 either way: for a left side at 100, a
    // break from 95 to 120 cuts 98.4 to 101.6. The four tests are independent, so a break at a
    // corner cuts both sides.
    const bool across = b.top < s.bottom && b.bottom > s.top;
    const bool along = b.left < s.right && b.right > s.left;
    if (b.left <= s.left + 0.8 && b.right >= s.left - 0.8 && across) {
      cuts.push_back({s.left - 1.6, b.top, s.left + 1.6, b.bottom});
    }
    if (b.left <= s.right + 0.8 && b.right >= s.right - 0.8 && across) {
      cuts.push_back({s.right - 1.6, b.top, s.right + 1.6, b.bottom});
    }
    if (b.top <= s.top + 0.8 && b.bottom >= s.top - 0.8 && along) {
      cuts.push_back({b.left, s.top - 1.6, b.right, s.top + 1.6});
    }
    if (b.top <= s.bottom + 0.8 && b.bottom >= s.bottom - 0.8 && along) {
      cuts.push_back({b.left, s.bottom - 1.6, b.right, s.bottom + 1.6});
    }
  }
  std::string mask;
  // A section with nothing to hide is written without a mask. `printed_pieces` tells the two forms
  // apart by whether the text begins with the mask, so the mask must stay the first element.
  if (!fines.empty() || !cuts.empty()) {
    const std::string id = ids.take(fmt::format("gaps{}", N{10.0 * s.left}));
    // White shows and black hides, and nothing outside the region is painted. The 5 units around
    // the box leave room for the outer half of the stroke; `printed_pieces` repeats this margin.
    const N x{s.left - 5.0}, y{s.top - 5.0}, mw{w + 10.0}, mh{h + 10.0};
    out.put("<mask id='{}' maskUnits='userSpaceOnUse' x='{}' y='{}' width='{}' height='{}'>"
            "<rect x='{}' y='{}' width='{}' height='{}' fill='white'/>",
            id, x, y, mw, mh, x, y, mw, mh);
    for (const Point& c : fines) out.put("<circle cx='{}' cy='{}' r='{}' fill='black'/>", N{c.x}, N{c.y}, N{20.0});
    for (const Box& c : cuts) {
      out.put("<rect x='{}' y='{}' width='{}' height='{}' fill='black'/>", N{c.left}, N{c.top},
              N{c.right - c.left}, N{c.bottom - c.top});
    }
    out.put("</mask>");
    mask = fmt::format(" mask='url(#{})'", id);
  }
  out.put("<rect x='{}' y='{}' width='{}' height='{}' rx='12' fill='none' stroke='{}' stroke-width='1.6' "
          "stroke-dasharray='6.5 4.5'{}/>",
          N{s.left}, N{s.top}, N{w}, N{h}, INK, mask);
}

// Finds the leftmost and rightmost reach of what lies on a plate. Membership goes by centres, with
// the right and bottom edges excluded, so a centre on the border between two abutting plates
// counts for one only.
std::pair<double, double> plate_contents_in(const Arrangement& layout, const Rect& plate,
                                            std::span<const Print> prints) {
  const auto across = [&](double x) { return plate.x <= x && x < plate.x + plate.width; };
  const auto on = [&](Point p) { return across(p.x) && plate.y <= p.y && p.y < plate.y + plate.height; };
  double least = std::numeric_limits<double>::max();
  // The start values are inverted so that the first item sets both. A plate with nothing on it
  // returns them unchanged, with the least above the greatest; callers may only subtract like
  // ends, which gives 0.
  double greatest = -least;
  const auto widen = [&](double from, double to) {
    least = std::min(least, from);
    greatest = std::max(greatest, to);
  };
  for (const Control& c : layout.controls) {
    if (!on(c.centre)) continue;
    const auto slide = slide_of(c);
    // A knob counts by its centre alone, a slide by its full width.
    const double half = slide ? slide->size.width / 2.0 : 0.0;
    widen(c.centre.x - half, c.centre.x + half);
  }
  for (const Print& p : prints) {
    if (!on({p.x, p.y})) continue;
    const double half = ink_advance(p) / 2.0;
    widen(p.x - half, p.x + half);
  }
  if (on(layout.quality)) widen(layout.quality.x - arrangement::QUALITY_HALF, layout.quality.x + arrangement::QUALITY_HALF);
  const double bottom = layout.midi.y + BAR_BOTTOM;
  // The bars stand on the plate that holds their bottom end, wherever their tops are.
  if (plate.y <= bottom && bottom < plate.y + plate.height) {
    for (const Bar bar : {Bar::PitchBend, Bar::Modulation}) {
      const double x = bar_middle(layout.midi, bar);
      if (across(x)) widen(x - BAR_HALF, x + BAR_HALF);
    }
  }
  return {least, greatest};
}

// Compares each plate's contents at print factor 1 and at the wanted factor. Controls and bars are
// the same in both, so only the growth of the prints can widen a plate.
std::vector<Rect> plates_in(const Arrangement& layout, Lettering lettering) {
  const std::vector<Print> base = lettering_in(layout, {1.0, lettering.text});
  const std::vector<Print> grown = lettering_in(layout, lettering);
  // How much a rectangle's grown print reaches beyond its laid-out print, on
  // the side where it reaches furthest.
  const auto own = [&](const Rect& r) {
    const auto [b0, b1] = plate_contents_in(layout, r, base);
    const auto [g0, g1] = plate_contents_in(layout, r, grown);
    // Contents growing from 100..150 to 96..152 reach 4 further left and 2 further right, so the
    // answer is 4. It is added on both sides, which keeps the plate's middle in place; the 0
    // prevents shrinking.
    return std::max({b0 - g0, g1 - b1, 0.0});
  };
  // All widenings are worked out before any plate is built, since a grouped plate needs those of
  // members that come after it.
  std::vector<double> widening;
  widening.reserve(layout.plates.size());
  for (const arrangement::Plate& p : layout.plates) widening.push_back(own(p.rect));

  std::vector<Rect> rects;
  rects.reserve(layout.plates.size() + 2);
  const auto widened = [](const Rect& r, double d) { return Rect{r.x - d, r.y, r.width + 2.0 * d, r.height}; };
  for (const arrangement::Plate& p : layout.plates) {
    double d = 0.0;
    // A grouped plate takes the largest widening in its group, so the group's plates grow alike.
    // An ungrouped one finds itself by its rectangle; a twin with an equal rectangle has the same
    // widening, so the first match will do.
    for (std::size_t i = 0; i < layout.plates.size(); ++i) {
      const arrangement::Plate& other = layout.plates[i];
      if (p.group) {
        if (other.group == p.group) d = std::max(d, widening[i]);
      } else if (!other.group && other.rect == p.rect) {
        d = widening[i];
        break;
      }
    }
    rects.push_back(widened(p.rect, d));
  }
  const Rect midi = layout.midi_plate();
  rects.push_back(widened(midi, own(midi)));
  // The VELOCITY plate is added as laid out, without widening.
  if (const auto velocity = layout.velocity_plate()) rects.push_back(*velocity);
  return rects;
}

void plates(svg::Svg& out, const Arrangement& layout, Lettering lettering) {
  for (const Rect& r : plates_in(layout, lettering)) {
    out.put("<rect x='{}' y='{}' width='{}' height='{}' rx='3' fill='none' stroke='{}' stroke-width='1.1'/>", N{r.x},
            N{r.y}, N{r.width}, N{r.height}, INK);
  }
  // With macros the MIDI plate keeps its outline, and only the bars' outlines are left out.
  if (layout.macros) return;
  const Point m = layout.midi;
  for (const Bar bar : {Bar::PitchBend, Bar::Modulation}) {
    const double x = bar_middle(m, bar);
    out.put("<rect x='{}' y='{}' width='6' height='{}' rx='3' fill='none' stroke='{}' stroke-width='0.8'/>",
            N{x - BAR_HALF}, N{m.y + 23.0}, N{BAR_TRAVEL}, INK);
    // The tick marks the bend's rest: 62 is 23 plus half the travel of 78, where `midi_bar_at`
    // puts the value 0.5.
    if (bar == Bar::PitchBend) {
      out.put("<line x1='{}' y1='{}' x2='{}' y2='{}' stroke='{}' stroke-width='1' stroke-linecap='round'/>",
              N{x - 5.0}, N{m.y + 62.0}, N{x + 5.0}, N{m.y + 62.0}, INK);
    }
  }
}

void arrows(svg::Svg& out, Point centre) {
  // 38.5 times sin 38°, cos 38°, cos 27° and sin 27°: the arcs run from 38°
  // off straight up round to 27° below the horizontal.
  constexpr double A = 23.702966800037846, B = 30.33841401385879, C = 34.30375118125217, D = 17.478634239972546;
  // The head's tip and base corners from the arc's end and the base's middle.
  constexpr double TIP_X = 2.4969477485675067, TIP_Y = 4.9005358830360235;
  constexpr double BASE_X = 0.68098574960932, BASE_Y = 1.336509786282552;
  constexpr double WING_X = 3.0294221822404506, WING_Y = 1.5435676991144587;
  const double x = centre.x, y = centre.y;
  const double y1 = y + D;
  // Each arc covers 79 degrees (52 down to the horizontal and 27 more), under half a turn, so the
  // large-arc flag stays 0. The sweep flag picks the direction: 0 runs to the left end, 1 to the
  // right.
  const auto arc = [&](double from_x, int sweep, double to_x) {
    out.put("<path d='M {0} {1} A {2} {2} 0 0 {3} {4} {5}' fill='none' stroke='{6}' stroke-width='1.8' "
            "stroke-linecap='round'/>",
            N{from_x}, N{y - B}, N{38.5}, sweep, N{to_x}, N{y1}, INK);
  };
  const auto head = [&](Point tip, Point wing1, Point wing2) {
    out.put("<path d='M {} {} L {} {} L {} {} Z' fill='{}'/>", N{tip.x}, N{tip.y}, N{wing1.x}, N{wing1.y},
            N{wing2.x}, N{wing2.y}, INK);
  };
  const double x1 = x - C, x2 = x + C;
  const double by = y1 - BASE_Y;
  arc(x - A, 0, x1);
  const double left_bx = x1 - BASE_X;
  // The right head further down is this one mirrored about the knob's middle: the x offsets change
  // sign and the y offsets stay, so edit both together.
  head({x1 + TIP_X, y1 + TIP_Y}, {left_bx - WING_X, by + WING_Y}, {left_bx + WING_X, by - WING_Y});
  arc(x + A, 1, x2);
  const double right_bx = x2 + BASE_X;
  head({x2 - TIP_X, y1 + TIP_Y}, {right_bx - WING_X, by - WING_Y}, {right_bx + WING_X, by + WING_Y});
}

namespace {

// A slide's printed rectangle with its divisions; the drawn look's is a
// filled plate with a slot, the worn look's an outline.
void slide_print(svg::Svg& out, int n, Point c, Size size, bool plate) {
  const double w = size.width, h = size.height;
  out.put("<g transform='translate({} {})'>", N{c.x}, N{c.y});
  out.put("<rect x='{}' y='{}' width='{}' height='{}' fill='{}' stroke='{}' stroke-width='1.4'/>", N{-w / 2.0},
          N{-h / 2.0}, N{w}, N{h}, plate ? "#f1ecd0" : "none", INK);
  // n positions need n - 1 dividing lines: three positions on a width of 60 give lines at -10 and
  // 10 about the centre.
  for (int i = 1; i < n; ++i) {
    const N x{i * w / n - w / 2.0};
    out.put("<line x1='{}' y1='{}' x2='{}' y2='{}' stroke='{}' stroke-width='0.9' stroke-linecap='round'/>", x,
            N{-h / 2.0}, x, N{h / 2.0}, INK);
  }
  if (plate) {
    out.put("<rect x='{}' y='-2.6' width='{}' height='5.2' rx='2.6' fill='{}'/>", N{3.0 - w / 2.0}, N{w - 6.0},
            "#3c3934");
  }
  out.put("</g>");
}

}  // namespace

void slide_plate(svg::Svg& out, int positions, Point centre, Size size) {
  slide_print(out, positions, centre, size, true);
}

void slide_outline(svg::Svg& out, int positions, Point centre, Size size) {
  slide_print(out, positions, centre, size, false);
}

std::string printed_in(const Arrangement& layout, Lettering lettering) {
  svg::Svg out;
  open_scan_frame(out);
  print_and_plates(out, layout, lettering, false);
  out.put("</g>");
  return std::move(out).take();
}

// Gives the content of `printed_in` as bodies that each stand alone, to be painted in order.
// Sections without a mask gather in a run; a masked one becomes its own piece with the box it
// covers, in scan units. A run has no box.
std::vector<PrintPiece> printed_pieces(const Arrangement& layout, Lettering lettering) {
  std::vector<PrintPiece> pieces;
  svg::Svg run;
  open_scan_frame(run);
  bool empty_run = true;
  const auto close_run = [&] {
    run.put("</g>");
    pieces.push_back({std::move(run).take(), std::nullopt});
    // `take` has emptied the run, so a new body with its own frame is opened for what follows.
    run = svg::Svg{};
    open_scan_frame(run);
    empty_run = true;
  };
  const std::vector<Box> breaks = breaks_in(layout, lettering);
  MaskIds ids;
  for (const Box& s : layout.sections) {
    svg::Svg one;
    section(one, layout.controls, s, breaks, ids);
    std::string text = std::move(one).take();
    if (!text.starts_with("<mask")) {
      run.put("{}", text);
      empty_run = false;
      continue;
    }
    // The pending run goes out before the masked piece to keep the painting order; an empty one is
    // skipped.
    if (!empty_run) close_run();
    svg::Svg alone;
    open_scan_frame(alone);
    alone.put("{}</g>", text);
    // The mask's region, as `section` writes it.
    pieces.push_back({std::move(alone).take(), Box{s.left - 5.0, s.top - 5.0, s.right + 5.0, s.bottom + 5.0}});
  }
  // Print, controls' parts and plates join the last run, which is closed without a test, so there
  // is at least one piece even for a layout with no sections.
  for (const Print& p : lettering_in(layout, lettering)) text(run, p);
  control_print(run, layout.controls, false);
  plates(run, layout, lettering);
  close_run();
  return pieces;
}

std::string background_parts(const Arrangement& layout, bool panel, bool parts, Lettering lettering) {
  svg::Svg out;
  open_scan_frame(out);
  if (panel) {
    // The face inset by half its 3-unit edge.
    out.put("<rect x='{}' y='{}' width='{}' height='{}' rx='4' fill='{}' stroke='{}' stroke-width='3'/>", N{200.5},
            N{26.5}, N{787.0}, N{layout.height / PIXELS_PER_UNIT - 3.0}, "#f1ecd0", "#c9bf9b");
  }
  if (parts) {
    for (const Point& s : layout.screws) {
      out.put("<circle cx='{}' cy='{}' r='{}' fill='{}'/>", N{s.x}, N{s.y}, N{6.0}, "#8a867b");
      out.put("<path d='M {} {} H {} M {} {} V {}' stroke='{}' stroke-width='1.3' stroke-linecap='round'/>",
              N{s.x - 3.9}, N{s.y}, N{s.x + 3.9}, N{s.x}, N{s.y - 3.9}, N{s.y + 3.9}, INK);
    }
    print_and_plates(out, layout, lettering, true);
  }
  out.put("</g>");
  return std::move(out).take();
}

std::string background_in(const Arrangement& layout, Lettering lettering) {
  return background_parts(layout, true, true, lettering);
}

// The first body is the bare panel and the second what stands on it; painted in that order they
// hold the same shapes as `background_in`.
std::pair<std::string, std::string> background_split(const Arrangement& layout, Lettering lettering) {
  return {background_parts(layout, true, false, lettering), background_parts(layout, false, true, lettering)};
}

std::string grime_in(const Arrangement& layout) {
  svg::Svg out;
  out.put(
      "<defs><radialGradient id='grime'><stop offset='0.4' stop-color='#5e4d38' stop-opacity='0.08'/>"
      "<stop offset='1' stop-color='#5e4d38' stop-opacity='0'/></radialGradient>"
      "<radialGradient id='lamp' cx='0.18' cy='0.12' r='1.25'><stop offset='0' stop-color='#3d3326' "
      "stop-opacity='0'/><stop offset='1' stop-color='#3d3326' stop-opacity='0.14'/></radialGradient></defs>");
  face_inset(out, layout, "fill='url(#lamp)'");
  open_scan_frame(out);
  // Radii are 1.9 times the knob's own: 83.6 comes from 44 and 45.6 from 24, the values in
  // `knob_r`. If those change, these must follow.
  for (const Control& c : layout.controls) {
    double rx, ry;
    if (const auto slide = slide_of(c)) {
      rx = 0.75 * slide->size.width;
      ry = 1.8 * slide->size.height;
    } else if (is_big(c)) {
      rx = ry = 83.6;
    } else if (is_switch(c)) {
      rx = ry = 45.6;
    } else {
      rx = ry = 1.9 * knob_r(c);
    }
    out.put("<ellipse cx='{}' cy='{}' rx='{}' ry='{}' fill='url(#grime)'/>", N{c.centre.x + 1.5},
            N{c.centre.y + 2.5}, N{rx}, N{ry});
  }
  out.put("</g>");
  return std::move(out).take();
}

std::string slots_in(const Arrangement& layout) {
  svg::Svg out;
  open_scan_frame(out);
  for (const Control& c : layout.controls) {
    const auto slide = slide_of(c);
    if (!slide) continue;
    // The same slot as in `slide_print`, inset by 3 at each end: a slide 60 wide has a slot of 54.
    const double a = c.centre.x - slide->size.width / 2.0 + 3.0;
    const double l = slide->size.width - 6.0;
    const double cy = c.centre.y;
    out.put("<rect x='{}' y='{}' width='{}' height='5.2' rx='2.6' fill='#1a1815'/>", N{a}, N{cy - 2.6}, N{l});
    out.put("<rect x='{}' y='{}' width='{}' height='1.6' rx='0.8' fill='#000' fill-opacity='0.55'/>", N{a + 0.6},
            N{cy - 2.4}, N{l - 1.2});
    out.put("<line x1='{}' y1='{}' x2='{}' y2='{}' stroke='#fff' stroke-opacity='0.35' stroke-width='0.6' "
            "stroke-linecap='round'/>",
            N{a + 2.0}, N{cy + 2.9}, N{a + l - 2.0}, N{cy + 2.9});
  }
  out.put("</g>");
  return std::move(out).take();
}

std::string edge_in(const Arrangement& layout) {
  svg::Svg out;
  // Both lines are in pixels with no scan frame. The light inner line starts at 10.45, clear of
  // the dark edge, which ends at 8.36.
  face_inset(out, layout, fmt::format("fill='none' stroke='#6e6553' stroke-opacity='0.75' stroke-width='{}'", N{5.32}));
  out.put("<rect x='{}' y='{}' width='{}' height='{}' rx='{}' fill='none' stroke='#fffbe8' stroke-opacity='0.5' "
          "stroke-width='{}'/>",
          N{11.78}, N{11.78}, N{2978.44}, N{layout.height - 23.56}, N{10.64}, N{2.66});
  return std::move(out).take();
}

// These discs are in drawing pixels, whereas those of `knob_shadows` are in scan units; mixing the
// two would misplace them by the shift and the scale.
std::vector<SoftDisc> screw_shadows(const Arrangement& layout) {
  std::vector<SoftDisc> discs;
  for (const Point& s : layout.screws) {
    const Point at = drawing_pixel(s);
    discs.push_back({{at.x + 3.42, at.y + 4.94}, 24.32, 4.18});
  }
  return discs;
}

std::vector<SoftDisc> knob_shadows(const Arrangement& layout) {
  std::vector<SoftDisc> discs;
  const auto shadow = [&discs](const Control& c) {
    // Each radius is the knob's plus 0.6, so the shadow shows a little beyond its rim.
    const double r = is_big(c) ? 44.6 : is_switch(c) ? 24.6 : knob_r(c) + 0.6;
    discs.push_back({{c.centre.x + 3.6, c.centre.y + 5.2}, r, 3.4});
  };
  for (const Control& c : layout.controls) {
    if (!slide_of(c)) shadow(c);
  }
  // Macro knobs are not among the layout's controls, so their shadows are added from the controls
  // made for them.
  if (layout.macros) {
    for (std::size_t i = 0; i < sources::MACROS; ++i) shadow(sources::macro_control(i, layout.midi));
  }
  return discs;
}

namespace {

// Writes the numbers as given; the caller must have opened the frame that suits the discs' units.
void disc_shadows(svg::Svg& out, const std::vector<SoftDisc>& discs) {
  for (const SoftDisc& d : discs) {
    soft_shadow(out, d.blur, BLACK,
                fmt::format("<circle cx='{}' cy='{}' r='{}'/>", N{d.centre.x}, N{d.centre.y}, N{d.radius}));
  }
}

}  // namespace

std::string edge_worn_in(const Arrangement& layout) {
  svg::Svg out;
  out.put("{}", edge_in(layout));
  disc_shadows(out, screw_shadows(layout));
  return std::move(out).take();
}

std::string knob_shadows_in(const Arrangement& layout) {
  svg::Svg out;
  open_scan_frame(out);
  disc_shadows(out, knob_shadows(layout));
  out.put("</g>");
  return std::move(out).take();
}

void soft_shadow(svg::Svg& out, double blur, std::string_view colour, std::string_view shape) {
  out.put("<filter id='soft' x='-0.5' y='-0.5' width='2' height='2'><feGaussianBlur stdDeviation='{}'/></filter>"
          "<g filter='url(#soft)' fill='{}' fill-opacity='0.42'>{}</g>",
          N{blur}, colour, shape);
}

Layer midi_bar_at(Point midi, Bar bar, double value) {
  // Rounding to steps of 1/200 makes tiny changes of the value yield an equal layer, which needs
  // no redrawing.
  const double q = std::round(unit_value(value) * 200.0) / 200.0;
  // The bend's bar runs between the middle and the value, the other from the bottom up. A bend of
  // 0.75 gives 0.5 to 0.75: a height of 19.5 whose top is 58.5 above the anchor. A bend at rest,
  // or a modulation of 0, leaves the body empty.
  const double lo = bar == Bar::PitchBend ? std::min(q, 0.5) : 0.0;
  const double hi = bar == Bar::PitchBend ? std::max(q, 0.5) : q;
  Layer layer;
  layer.at = drawing_pixel({bar_middle(midi, bar), midi.y + BAR_BOTTOM});
  // In pixels: the full travel of 78 units plus 1 at each end, and 3.5 units either side, so the
  // box is the same for every value.
  layer.bounds = {-13.3, -300.2, 13.3, 3.8};
  if (hi > lo) {
    layer.svg = in_pixels(fmt::format("<rect x='-2' y='{}' width='4' height='{}' rx='2' fill='{}'/>",
                                      N{-BAR_TRAVEL * hi}, N{BAR_TRAVEL * (hi - lo)}, "#f0a030"));
  }
  return layer;
}

}  // namespace zl58_panel::art
