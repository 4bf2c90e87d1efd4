/*
 * Computes where the macro knobs, jacks and labels sit, and writes the jacks and velocity lamps as
 * SVG layers. Every macro place starts from `macro_grid`, so a knob, its number and its jack move
 * together. Knobs and prints have the plate's origin added here, while layer bodies stay in plate
 * coordinates and hand the origin to `art::diagram_layer`. No state is kept between calls.
 */
#include "zl58_panel/core/sources.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "base/index.h"
#include "zl58_panel/core/svg.h"

namespace zl58_panel::sources {
namespace {

constexpr std::array<std::string_view, MACROS> PARAMS = {"macro1", "macro2", "macro3", "macro4", "macro5", "macro6"};
constexpr std::array<std::string_view, MACROS> LABELS = {"MACRO 1", "MACRO 2", "MACRO 3",
                                                         "MACRO 4", "MACRO 5", "MACRO 6"};
constexpr std::array<std::string_view, MACROS> NUMBERS = {"1", "2", "3", "4", "5", "6"};

constexpr Point plus(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }

// Holds an index to the last macro, so the table lookups below cannot run past their ends.
std::size_t held(std::size_t i) { return std::min(i, MACROS - 1); }

}  // namespace

Point macro_grid(std::size_t i) {
  i = held(i);
  // Macros run across, then down: index 0 is at (16.5, 16), 1 at (45.5, 16) and 5 at (45.5, 87).
  return {MACRO_COLUMNS[i % 2], MACRO_ROWS[i / 2]};
}

Point macro_knob_at(std::size_t i, Point origin) { return plus(origin, plus(macro_grid(i), {0.0, 11.5})); }

Point macro_jack_at(std::size_t i) { return plus(macro_grid(i), {5.5, 29.0}); }

controls::Control macro_control(std::size_t i, Point origin) {
  return {PARAMS[held(i)], LABELS[held(i)], controls::Kind::Knob{.cap = MACRO_CAP}, macro_knob_at(i, origin)};
}

art::Print small(std::string_view text, Point at) {
  art::Print print;
  print.x = at.x;
  print.y = at.y;
  print.text = std::string(text);
  print.size = SMALL_SIZE;
  return print;
}

std::vector<art::Print> macro_prints(Point origin) {
  std::vector<art::Print> prints;
  prints.reserve(MACROS + 1);
  prints.push_back(small("MACRO", plus(origin, {31.0, 9.0})));
  for (std::size_t i = 0; i < MACROS; ++i) {
    prints.push_back(small(NUMBERS[i], plus(origin, plus(macro_grid(i), {-6.0, 29.0}))));
  }
  return prints;
}

art::Print velocity_print(Point origin) { return small("VELOCITY", plus(origin, {31.0, 8.5})); }

std::size_t lamps_lit(double velocity) {
  // Written as a negated comparison so that NaN, for which every comparison is false, also lights
  // nothing. Above 0 the count rounds up: 0.25 gives 2.5 and lights 3 lamps.
  if (!(velocity > 0.0)) return 0;
  // Through the saturating conversion: 1 to LAMPS for any positive level.
  return std::max<std::size_t>(base::saturating_index(std::ceil(LAMPS * std::min(velocity, 1.0)), LAMPS), 1);
}

void jack(std::string& svg, std::optional<Rgb> ring, double x, double y, double r) {
  using svg::N;
  auto out = std::back_inserter(svg);
  // SVG paints in document order, so each circle covers the ones before it; the shadow must come
  // first and the hole last.
  fmt::format_to(out,
                 "<circle cx='{0}' cy='{1}' r='{2}' fill='{3}' fill-opacity='0.3'/>"
                 "<circle cx='{4}' cy='{5}' r='{6}' fill='{7}' stroke='{8}' stroke-width='0.7'/>"
                 "<circle cx='{9}' cy='{10}' r='{11}' fill='#d8d6cf' fill-opacity='0.7'/>",
                 N{x + 1.0}, N{y + 1.4}, N{r}, "#000000", N{x}, N{y}, N{r}, "#bdbbb2", "#57534c", N{x - 0.25 * r},
                 N{y - 0.3 * r}, N{0.35 * r});
  if (ring) {
    // The stroke reaches 0.11 r to each side of 0.66 r, so it covers 0.55 r to 0.77 r: outside the
    // hole's 0.5 r and inside the body's edge.
    fmt::format_to(out,
                   "<circle cx='{0}' cy='{1}' r='{2}' fill='none' stroke='#{3:02x}{4:02x}{5:02x}' "
                   "stroke-width='{6}'/>",
                   N{x}, N{y}, N{0.66 * r}, (*ring)[0], (*ring)[1], (*ring)[2], N{0.22 * r});
  }
  fmt::format_to(out, "<circle cx='{0}' cy='{1}' r='{2}' fill='#0b0a09'/><circle cx='{3}' cy='{4}' r='{5}' fill='#2a2826'/>",
                 N{x}, N{y}, N{0.5 * r}, N{x}, N{y}, N{0.26 * r});
}

art::Layer macro_jacks_layer(const std::array<Rgb, MACROS>& colours, Point origin) {
  std::string body;
  for (std::size_t i = 0; i < MACROS; ++i) {
    // Left relative to the plate: the origin goes to the layer below, and adding it here too would
    // shift the jacks twice.
    const Point at = macro_jack_at(i);
    jack(body, colours[i], at.x, at.y, 4.0);
  }
  // The box of 62 × 124.5 units times 3.8 gives 235.6 × 473.1.
  return art::diagram_layer(body, origin, {235.6, 473.1});
}

art::Layer velocity_layer(Point origin, double velocity) {
  using svg::N;
  // The level enters the markup only through this count, which is why levels such as 0.21 and 0.29
  // (both 3 lamps) give equal layers.
  const std::size_t lit = lamps_lit(velocity);
  std::string body;
  for (std::size_t k = 1; k <= LAMPS; ++k) {
    // With k from 1 to 10 the left edges run from 6.8 to 51.8 and the last lamp ends at 55.2, so
    // the row is centred on 31, like the jack below.
    fmt::format_to(std::back_inserter(body),
                   "<rect x='{0}' y='{1}' width='{2}' height='{3}' rx='0.9' fill='{4}' stroke='{5}' "
                   "stroke-width='0.4'/>",
                   N{1.8 + 5.0 * static_cast<double>(k)}, N{16.7}, N{3.4}, N{4.6}, k <= lit ? "#ff4a2a" : "#5c2219",
                   "#57534c");
  }
  jack(body, std::nullopt, 31.0, 35.5, 7.0);
  return art::diagram_layer(body, origin, {235.6, 182.4});
}

}  // namespace zl58_panel::sources
