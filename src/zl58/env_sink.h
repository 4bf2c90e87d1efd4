// The envelope's circuit constants and its sink curve's search, shared by
// the envelope's step (env.cc) and its lane form (env_lanes.cc), so that both
// read the same curve values and find the same cell.
#pragma once

#include <array>
#include <cstddef>

#include "zl58/lookup.h"

namespace zl58::env::sink_curve {

inline constexpr double CAPACITOR = 4.7e-6;                  // timing capacitor (F)
inline constexpr double ATTACK_OPEN = 14.992560272214108;    // attack source voltage with no current (V)
// Leakage at the capacitor: LEAK_OFFSET - LEAK_SLOPE·V flows into it.
inline constexpr double LEAK_SLOPE = 2.243349128418735e-10;
inline constexpr double LEAK_OFFSET = 2.114877670855108e-8;
inline constexpr double COMPARATOR_CHARGE = 1.164e-8;  // V·s above threshold that fires the comparator
inline constexpr double COMPARATOR_DELAY = 4.12e-6;    // from firing to the attack's end (s)
// Sink grid: column n at sqrt(I + SINK_SHIFT) = SINK_ROOT0 + SINK_STEP·n.
inline constexpr double SINK_SHIFT = 7e-4;
inline constexpr double SINK_ROOT0 = 0.007;
inline constexpr double SINK_STEP = 0.0015;
inline constexpr std::size_t SINK_LAST_CELL = 160;
// Output stage: emitter through 300 Ω to the output, which a 24.1 kΩ
// resistor pulls towards -15 V (hence 1/300 + 1/24100 and 15/24100).
inline constexpr double OUT_CONDUCTANCE = 0.0033748271092669435;
inline constexpr double OUT_PULL = 6.224066390041493e-4;

using SinkTable = std::array<std::array<double, 162>, 21>;

// One sink curve: the table's rows interpolated at a sustain position.
struct Curve {
  const std::array<double, 162>& lo;
  const std::array<double, 162>& hi;
  double f;

  Curve(const SinkTable& table, double sustain)
      : Curve(table, lookup::position(sustain * 20.0, 20.0, table.size() - 2)) {}
  double at(std::size_t n) const { return lookup::lerp(lo[n], hi[n], f); }

 private:
  Curve(const SinkTable& table, lookup::Position p) : lo(table[p.row]), hi(table[p.row + 1]), f(p.fraction) {}
};

inline double column_root(std::size_t n) { return SINK_ROOT0 + SINK_STEP * static_cast<double>(n); }
inline double column_current(std::size_t n) {
  const double q = column_root(n);
  return q * q - SINK_SHIFT;
}

// The cell the sink current lies in and the curve's values at its two
// columns.
struct Cell {
  std::size_t cell = SINK_LAST_CELL + 1;  // none
  double lo = 0.0;
  double hi = 0.0;
};

// The cell where decay_r·I + T(I) = `v` on `curve`, searched from the column
// of `guess` (at the curve's ends, the end cell).
Cell find_cell(const Curve& curve, double decay_r, double v, double guess);

// The output stage's base current at output-stage current `b` and capacitor
// voltage `v`, in any arithmetic (a double, or a lane vector).
template <class T>
[[gnu::always_inline]] inline T base_current_of(const T& b, const T& v) {
  return 6.975255574986469e-9 + 4.309341104358951e-5 * b - 8.838547867661047e-12 * v + 1.067967425466745e-6 * b * v +
         7.114903034790058e-5 * b * b;
}

}  // namespace zl58::env::sink_curve
