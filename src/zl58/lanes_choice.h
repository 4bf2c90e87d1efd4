// The lane width that costs least per voice on this processor, found by a
// short measurement once per process. The widest vectors do not always pay:
// where an 8-lane step costs more than two 4-lane steps, eight voices run
// faster in two banks of four, and a fifth voice costs a bank of four more
// rather than the whole of a wider one.
#pragma once

#include <array>
#include <cstddef>

#include "zl58/lanes.h"
#include "zl58/panel.h"

namespace zl58::lanes {

// What a measurement found for one model: the thread's CPU time per voice
// and host sample (ns) of groups of eight and of five voices playing a
// note, at each width tried (8, 4 and 2 lanes; 0 where the processor has
// no such width), and the width chosen.
struct Choice {
  std::size_t width = 0;
  std::array<double, 3> ns{};  // at 8, 4 and 2 lanes
  // At the chosen width: five voices cost less as a group of four and one
  // alone than in one group (whose remainder bank costs as a full one), so
  // a group of five to seven is better split (lanes::split_groups).
  bool split = false;

  static constexpr std::array<std::size_t, 3> WIDTHS = {8, 4, 2};
};
// Per model, in lanes::Model's order.
using Choices = std::array<Choice, MODELS>;

// The note the measurement plays: both oscillators a fifth apart, the
// filter half open with some resonance, ENV 2 opening it.
panel::Panel played();

// The cheapest of `ns` (a Choice's figures, 0 for a width not tried): the
// narrower of two widths within 5 % of each other, since it also costs less
// for a group's remainder; 0 when nothing was tried.
std::size_t cheapest(const std::array<double, 3>& ns);

// Times groups of eight and of five voices of `model`, each over a chunk of
// host samples, at each width this processor runs (where a width has a
// remainder bank, five also as four and one alone, the cheaper counting),
// in alternating rounds, the best round of each. It forces the widths in
// turn, so nothing else may render voices meanwhile; the width forced
// before is in force again afterwards. A few tens of milliseconds.
Choice measure_widths(Model model);

// Once per process: measure_widths for every model, and each model's width
// and split chosen (lanes::choose) for its voices from then on. The first
// call measures, off the audio thread and before the process renders
// voices (an engine's preparation); a concurrent call waits for it; later
// calls give its result at once. Under a sanitizer nothing is measured
// (width 0: the widest stays).
const Choices& choose_widths();

}  // namespace zl58::lanes
