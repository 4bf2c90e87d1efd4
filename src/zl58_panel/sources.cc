/*
 * Places the six macros' knobs, jacks and numerals and the headings of the macro and velocity
 * plates. Each macro position is macro_grid's cell plus a fixed offset, so moving a column or row
 * moves all three together. Knobs and prints also add the caller's plate origin, while
 * macro_jack_at's places stay relative to the plate.
 */
#include "zl58_panel/sources.h"

#include <algorithm>
#include <string>

namespace zl58_panel::sources {
namespace {

constexpr std::array<std::string_view, MACROS> PARAMS = {"macro1", "macro2", "macro3", "macro4", "macro5", "macro6"};
constexpr std::array<std::string_view, MACROS> LABELS = {"MACRO 1", "MACRO 2", "MACRO 3",
                                                         "MACRO 4", "MACRO 5", "MACRO 6"};
constexpr std::array<std::string_view, MACROS> NUMBERS = {"1", "2", "3", "4", "5", "6"};

constexpr Point plus(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }

// An index past the end falls back to the last macro, so 9 reads entry 5 and no array is overrun.
std::size_t held(std::size_t i) { return std::min(i, MACROS - 1); }

}  // namespace

Point macro_grid(std::size_t i) {
  i = held(i);
  // Macros fill the grid row by row: index 3 is column 1, row 1.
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

}  // namespace zl58_panel::sources
