/*
 * Models an envelope generator as one capacitor voltage, v, that relaxes towards a target through
 * the attack or decay resistance, with an output stage solved from it. Env::step applies gate
 * changes after a delay and cuts the step at the switch; run advances each piece and cuts it again
 * where the attack ends. Within a piece, advance moves v using the stage current of the last
 * update_out, and update_out then renews that current and the output, so the two must alternate in
 * that order. Resting compares whole states to recognise a step that changes nothing.
 */
#include "zl58/env.h"

#include <algorithm>
#include <cstdint>
#include <cmath>

#include "base/bits.h"
#include "base/index.h"
#include "zl58/elementary.h"
#include "zl58/env_sink.h"
#include "zl58/lookup.h"
#include "zl58/vca.h"

namespace zl58::env {

using namespace sink_curve;

namespace {

// e^-a for the capacitor's relaxation over one step; a short Taylor series
// for small a unless exactness is asked for.
double relax(double a, bool exact) {
  // The first term left out is a^5/120, so at a = 0.01 the series is off by less than 1e-12.
  if (a < 0.01 && !exact) return 1.0 - a + a * a / 2.0 - a * a * a / 6.0 + a * a * a * a / 24.0;
  return elementary::exp(-a);
}

}  // namespace

// clang-format off
const std::array<double, 126> ATTACK = {
    14.992560272214108, 14.99255, 14.99252, 14.99248, 14.99241, 14.99233, 14.99223, 14.99211,
    14.99197, 14.99181, 14.99164, 14.99144, 14.99123, 14.99101, 14.99076, 14.9905,
    14.99022, 14.98992, 14.9896, 14.98927, 14.98892, 14.98856, 14.98818, 14.98778,
    14.98737, 14.98694, 14.98649, 14.98603, 14.98556, 14.98507, 14.98456, 14.98404,
    14.98351, 14.98296, 14.9824, 14.98182, 14.98123, 14.98063, 14.98001, 14.97938,
    14.97874, 14.97809, 14.97742, 14.97674, 14.97605, 14.97535, 14.97463, 14.97391,
    14.97317, 14.97242, 14.97166, 14.97089, 14.9701, 14.96931, 14.96851, 14.96769,
    14.96687, 14.96603, 14.96519, 14.96433, 14.96347, 14.9626, 14.96171, 14.96082,
    14.95991, 14.959, 14.95808, 14.95715, 14.95621, 14.95526, 14.9543, 14.95333,
    14.95236, 14.95137, 14.95038, 14.94938, 14.94837, 14.94735, 14.94632, 14.94528,
    14.94423, 14.94318, 14.94212, 14.94105, 14.93997, 14.93888, 14.93778, 14.93668,
    14.93556, 14.93444, 14.93331, 14.93218, 14.93103, 14.92987, 14.92871, 14.92754,
    14.92636, 14.92517, 14.92397, 14.92277, 14.92156, 14.92033, 14.9191, 14.91787,
    14.91662, 14.91536, 14.9141, 14.91282, 14.91154, 14.91025, 14.90895, 14.90764,
    14.90633, 14.905, 14.90367, 14.90232, 14.90097, 14.89961, 14.89824, 14.89686,
    14.89547, 14.89406, 14.89265, 14.89122, 14.88978, 14.88833,
};

// Extra current drawn from the output during attack, one entry per 0.05 V from 9 V to 14 V.
// update_out reads it; the decay table must keep the same spacing and length because one index
// formula serves both.
const std::array<double, 101> EXTRA_ATTACK = {
    0, 0, 0, 5.184032e-10, 2.569885e-09, 6.625733e-09, 1.457626e-08, 2.991349e-08,
    5.86682e-08, 1.100517e-07, 1.956028e-07, 3.258452e-07, 5.061319e-07, 7.351856e-07, 1.007123e-06, 1.314492e-06,
    1.650275e-06, 2.008656e-06, 2.38507e-06, 2.77601e-06, 3.178789e-06, 3.591338e-06, 4.012084e-06, 4.439778e-06,
    4.873329e-06, 5.311927e-06, 5.75492e-06, 6.201771e-06, 6.652047e-06, 7.10541e-06, 7.561636e-06, 8.020687e-06,
    8.482909e-06, 8.949545e-06, 9.424028e-06, 9.915111e-06, 1.044359e-05, 1.105301e-05, 1.181543e-05, 1.281152e-05,
    1.408759e-05, 1.56636e-05, 1.776189e-05, 2.042831e-05, 2.31744e-05, 2.59809e-05, 2.883773e-05, 3.173726e-05,
    3.467348e-05, 3.76415e-05, 4.063735e-05, 4.365774e-05, 4.66999e-05, 4.976151e-05, 5.28406e-05, 5.593545e-05,
    5.904464e-05, 6.216687e-05, 6.530105e-05, 6.844619e-05, 7.160144e-05, 7.47661e-05, 7.793961e-05, 8.112114e-05,
    8.431015e-05, 8.750615e-05, 9.070871e-05, 9.391742e-05, 9.713192e-05, 0.0001003519, 0.000103577, 0.000106807,
    0.0001100415, 0.0001132805, 0.0001165236, 0.0001197707, 0.0001230216, 0.000126276, 0.0001295339, 0.000132795,
    0.0001360593, 0.0001393266, 0.0001425968, 0.0001458697, 0.0001491453, 0.0001524234, 0.000155704, 0.000158987,
    0.0001622722, 0.0001655596, 0.0001688492, 0.0001721408, 0.0001754323, 0.0001787239, 0.0001820155, 0.000185307,
    0.0001885986, 0.0001918902, 0.0001951817, 0.0001984733, 0.0002017649,
};

// The same grid for decay and release. The entries are zero up to index 24 (10.2 V), so the extra
// current sets in later than in attack, where index 3 (9.15 V) is already above zero.
const std::array<double, 101> EXTRA_DECAY = {
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 1.473273e-09, 4.515036e-09, 1.060097e-08, 2.275156e-08, 4.691094e-08, 9.456999e-08, 1.871918e-07,
    3.623782e-07, 6.789572e-07, 1.213677e-06, 2.042222e-06, 3.206124e-06, 4.703974e-06, 6.499368e-06, 8.542492e-06,
    1.078507e-05, 1.318651e-05, 1.571441e-05, 1.834424e-05, 2.105783e-05, 2.383982e-05, 2.667884e-05, 2.956599e-05,
    3.249416e-05, 3.545766e-05, 3.845181e-05, 4.14728e-05, 4.451745e-05, 4.758309e-05, 5.066748e-05, 5.376869e-05,
    5.688508e-05, 6.001522e-05, 6.31579e-05, 6.631202e-05, 6.947664e-05, 7.265093e-05, 7.583437e-05, 7.902607e-05,
    8.222542e-05, 8.543188e-05, 8.864499e-05, 9.186431e-05, 9.508945e-05, 9.832007e-05, 0.0001015558, 0.0001047965,
    0.0001080417, 0.0001112912, 0.0001145449, 0.0001178025, 0.0001210637, 0.0001243285, 0.0001275966, 0.000130868,
    0.0001341424, 0.0001374197, 0.0001406998, 0.0001439826, 0.0001472679, 0.0001505557, 0.0001538459, 0.0001571383,
    0.0001604329, 0.0001637296, 0.0001670283, 0.0001703289, 0.0001736296, 0.0001769303, 0.0001802309, 0.0001835316,
    0.0001868323, 0.0001901329, 0.0001934336, 0.0001967343, 0.0002000349,
};
// clang-format on

Settings Settings::make(const panel::Env& knobs) {
  // Fills in only what the knobs decide; load, vca_r and drives_vca keep their defaults. The 470
  // added to the attack resistance keeps it above zero at the knob's low end, which matters
  // because edge divides by it.
  Settings s;
  s.attack_r = 1000000.0 * panel::audio(knobs.attack) + 470.0;
  s.decay_r = 1000000.0 * panel::audio(knobs.decay);
  s.sustain = std::clamp(knobs.sustain, 0.0, 1.0);
  return s;
}

// Starts from the previous settings so that the load and the amplifier connection carry over. Both
// resistances are worked out again only when the attack or decay knob has moved; sustain costs
// just a clamp and is always taken afresh.
Settings Settings::new_from(const panel::Env& knobs, const panel::Env& previous_knobs, const Settings& previous) {
  Settings s = previous;
  if (knobs.attack != previous_knobs.attack || knobs.decay != previous_knobs.decay) {
    const Settings fresh = make(knobs);
    s.attack_r = fresh.attack_r;
    s.decay_r = fresh.decay_r;
  }
  s.sustain = std::clamp(knobs.sustain, 0.0, 1.0);
  return s;
}

namespace {

// A solved sink current and the cell it lies in, with the curve's values at
// the cell's two columns.
struct Solved {
  double current = 0.0;
  // One past the last cell, so a default Solved matches no row and point_on reads the curve
  // itself.
  std::size_t cell = SINK_LAST_CELL + 1;  // none
  double lo = 0.0;
  double hi = 0.0;
};

// Gives the sink's voltage and its slope against current. The curve is stored over q = sqrt(I +
// SINK_SHIFT), so dT/dI is the cell's slope in q times dq/dI = 1/(2q), hence the 2·root in the
// divisor.
SinkPoint point_on(const Curve& curve, double current, const Solved& solved) {
  // Below the first column the curve holds its first value and slope.
  const double root = std::sqrt(std::max(current + SINK_SHIFT, SINK_ROOT0 * SINK_ROOT0));
  const lookup::Position p = lookup::position((root - SINK_ROOT0) / SINK_STEP, 161.0, SINK_LAST_CELL);
  // The solve's cell has its column values read already.
  const bool known = p.row == solved.cell;
  const double lo = known ? solved.lo : curve.at(p.row);
  const double hi = known ? solved.hi : curve.at(p.row + 1);
  return {lookup::lerp(lo, hi, p.fraction), (hi - lo) / (2.0 * root * SINK_STEP)};
}

// Finds the current at which the drop over decay_r plus the sink's voltage equals v. The guess
// only decides where the cell search starts.
Solved solve(const Curve& curve, double decay_r, double v, double guess) {
  const Cell found = find_cell(curve, decay_r, v, guess);
  const std::size_t c = found.cell;
  const double lo = found.lo;
  const double hi = found.hi;
  // Inside the cell T is linear in q = sqrt(I + SINK_SHIFT): T = alpha + beta·q,
  // so decay_r·q² + beta·q + (alpha - decay_r·SINK_SHIFT - v) = 0. The root in
  // its stable form; the curves rise strictly, so beta > 0 and the
  // denominator never vanishes.
  const double q0 = column_root(c);
  const double beta = (hi - lo) / SINK_STEP;
  const double alpha = lo - beta * q0;
  const double k = alpha - decay_r * SINK_SHIFT - v;
  const double discriminant = std::max(beta * beta - 4.0 * decay_r * k, 0.0);
  // This form also works for decay_r = 0, where the textbook formula would divide by zero: the
  // root becomes -2k/(beta + beta) = -k/beta. The clamp keeps q inside the cell, so a v beyond
  // either end of the curve gives the end column's current.
  const double q = std::clamp(-2.0 * k / (beta + std::sqrt(discriminant)), q0, q0 + SINK_STEP);
  return {q * q - SINK_SHIFT, c, lo, hi};
}

}  // namespace

// Walks from the guess's cell to the one whose columns enclose v, or to an end cell if none does.
// Successive steps move the current little, so a guess from the last step usually needs few moves.
Cell sink_curve::find_cell(const Curve& curve, double decay_r, double v, double guess) {
  // decay_r·I + T(I) at a column rises with the column; the search reads
  // each column's curve value once.
  const auto drop = [&](std::size_t n, double t) { return decay_r * column_current(n) + t; };
  // A guess below -SINK_SHIFT would otherwise put a NaN into the index.
  const double guess_root = std::sqrt(std::max(guess + SINK_SHIFT, 0.0));
  std::size_t c = base::saturating_index((guess_root - SINK_ROOT0) / SINK_STEP, SINK_LAST_CELL);
  double lo = curve.at(c);
  while (c > 0 && v < drop(c, lo)) lo = curve.at(--c);
  // Read only after the downward walk, when c is settled from above. If that walk moved, v already
  // lies below the upper column and the upward loop does not run.
  double hi = curve.at(c + 1);
  while (c < SINK_LAST_CELL && v > drop(c + 1, hi)) {
    ++c;
    lo = hi;
    hi = curve.at(c + 1);
  }
  return {c, lo, hi};
}

SinkPoint sink(const SinkTable& table, double sustain, double current) {
  return point_on(Curve(table, sustain), current, Solved{});
}

double sink_current(const SinkTable& table, double sustain, double decay_r, double v, double guess) {
  return solve(Curve(table, sustain), decay_r, v, guess).current;
}

double base_current(double b, double v) { return base_current_of(b, v); }

// Puts the envelope at rest with the gate off. At rest the capacitor takes no current, so the sink
// carries just the leakage less the stage's base current. Each pass derives v from that current
// and the output from v, and the next pass starts from the stage current so found.
double Env::settle(const Settings& settings) {
  attack = false;
  gate = false;
  requested = false;
  delay = 0.0;
  charge = 0.0;
  remaining = std::numeric_limits<double>::infinity();
  double current = sink_i;
  for (int pass = 0; pass < 100; ++pass) {
    current = LEAK_OFFSET - LEAK_SLOPE * v - base_current(stage_i, v);
    v = settings.decay_r * current + sink(SINK_LOW, settings.sustain, current).volts;
    update_out(settings);
  }
  sink_i = current;
  return out;
}

// Advances by dt under gate input g and returns the output. A change of g takes effect only once
// its delay has run out, so a pulse shorter than the delay never reaches the capacitor.
double Env::step(const Settings& settings, bool g, double dt) {
  if (g != requested) {
    requested = g;
    if (g == gate) {
      delay = 0.0;  // back to the gate in force: the pending change is cancelled
    } else {
      // With dt = 1 µs, a gate-on leaves 0.65 µs of its 1.65 µs after the first step; the second
      // step runs 0.65 µs under the old gate, switches, and runs 0.35 µs under the new one.
      delay = g ? 1.65e-6 : (attack ? 3.65e-6 : 3e-6);
    }
  }
  if (requested == gate) {
    run(settings, dt);
  } else if (delay > dt) {
    delay -= dt;
    run(settings, dt);
  } else {
    run(settings, delay);
    const double rest = dt - delay;
    delay = 0.0;
    edge(settings);
    // When the delay equals dt the rest is zero, and run returns at once.
    run(settings, rest);
  }
  return out;
}

// Runs one piece during which the gate does not change. In attack it first goes the whole way,
// since the end of the attack is known only from the output reached.
void Env::run(const Settings& settings, double dt) {
  if (!(dt > 0.0)) return;
  if (!attack) {
    advance(settings, dt);
    update_out(settings);
    return;
  }
  // Kept whole because a redo must also undo the charge, the logarithm and the stage current.
  const Env before = *this;
  advance(settings, dt);
  update_out(settings);
  snap_within(before.out, out, dt);
  // snap_within counts the remaining time from the start of this piece, so dt is still to be taken
  // off, even in the piece that set it.
  if (remaining > dt) {
    remaining -= dt;  // +inf stays +inf
    return;
  }
  // The attack ends inside this step: redo the step, attacking up to the
  // end and decaying for the rest.
  const double end = remaining;
  *this = before;
  advance(settings, end);
  update_out(settings);
  attack = false;
  remaining = std::numeric_limits<double>::infinity();
  // Only the starting point of the search in solve_decay, which overwrites it.
  sink_i = 0.0;
  solve_decay(settings);
  if (dt > end) {
    advance(settings, dt - end);
    update_out(settings);
  }
}

// Replaces the nonlinear source or sink by its tangent at the present current, then relaxes v
// exponentially towards the resulting target. This cannot overshoot the target however long dt is;
// the error lies in holding the tangent and the base current fixed over the step.
void Env::advance(const Settings& settings, double dt) {
  if (attack) {
    // The source sags with current: linearise it at the present current.
    const double root = std::sqrt(attack_i);
    // The table is spaced by 0.0015 in the root of the current. The row stops at 124 so that row +
    // 1 is still the last of the 126 entries.
    const lookup::Position p = lookup::position(root / 0.0015, 124.0, ATTACK.size() - 2);
    const double source = lookup::lerp(ATTACK[p.row], ATTACK[p.row + 1], p.fraction);
    // Flooring the root at half a table step keeps the slope finite at zero current, where it
    // gives (14.99255 - 14.99256027) / 0.0015 / 0.0015, a source resistance of about 4.57 ohms.
    const double per_current = (ATTACK[p.row + 1] - ATTACK[p.row]) / 0.0015 / (2.0 * std::max(root, 7.5e-4));
    const double r = std::max(-per_current, 0.0);
    const double thevenin = source + r * attack_i;
    const double total = r + settings.attack_r;
    const double target = thevenin - base_current(stage_i, v) * total;
    v = target + (v - target) * relax(dt / (CAPACITOR * total), exact);
    // Kept from going negative because the next step takes its square root.
    attack_i = std::max((thevenin - v) / total, 0.0);
    return;
  }
  // Decay and release: into the sink, linearised at the solved current.
  const Curve curve(gate ? SINK_HIGH : SINK_LOW, settings.sustain);
  const Solved solved = solve(curve, settings.decay_r, v, sink_i);
  sink_i = solved.current;
  const SinkPoint point = point_on(curve, sink_i, solved);
  // The floor keeps the divisions by total defined when the decay resistance and the sink's slope
  // are both near zero.
  const double total = std::max(settings.decay_r + point.slope, 0.001);
  const double open = point.volts - sink_i * point.slope;
  const double target = open - (base_current(stage_i, v) + LEAK_SLOPE * v - LEAK_OFFSET) * total;
  v = target + (v - target) * relax(dt / (CAPACITOR * total), exact);
  // The current on the same tangent at the new v, which is the next step's guess.
  sink_i = (v - open) / total;
}

// Solves the output stage for the present v. The logarithm, the extra current and the amplifier's
// load use the stage current and output of the previous call, so each call is one pass of an
// iteration spread over the steps.
void Env::update_out(const Settings& settings) {
  const double arg = stage_i + 1e-4;
  const double r = (arg - ln_arg) / ln_arg;  // NaN while stale
  if (!exact && std::abs(r) < 0.001) {
    // ln(arg) = ln(ln_arg) + ln(1 + r). Below r = 0.001 the first term dropped, r^5/5, is under
    // 2e-16.
    ln += r - r * r / 2.0 + r * r * r / 3.0 - r * r * r * r / 4.0;
  } else {
    ln = elementary::log(arg);
  }
  ln_arg = arg;

  double extra = 0.0;
  // An output of 10 V gives index 20: 3.178789e-06 in attack and 0 in decay. The upper limit keeps
  // the interpolation inside the last cell.
  if (out > 9.0) extra = lookup::linear(attack ? EXTRA_ATTACK : EXTRA_DECAY, (out - 9.0) / 0.05, 99.999999999);
  // The amplifier's control input draws its current from the output it hangs on.
  if (settings.drives_vca) extra += vca::vca_control(vca_memo.control_v(out, settings.vca_r)).control;
  const double emitter = v - 0.7115842196213321 - 5.305603787702476e-4 * v - 0.026646281493271775 * ln;
  // The output voltage at which the currents into the node balance; load is a conductance here, as
  // it is added to one.
  const double u = (emitter / 300.0 - OUT_PULL - extra) / (settings.load + OUT_CONDUCTANCE);
  stage_i = (emitter - u) / 300.0;
  out = u;
}

// Sums the output's excess over the threshold times time, in volt-seconds, and fixes the end of
// the attack once the sum reaches COMPARATOR_CHARGE. Time below the threshold adds nothing and
// takes nothing away. Once remaining is finite the end is set, and later calls return at once.
void Env::snap_within(double before, double after, double dt) {
  if (remaining != std::numeric_limits<double>::infinity() || !(dt > 0.0)) return;
  const double d0 = before - ATTACK_THRESHOLD;
  const double d1 = after - ATTACK_THRESHOLD;
  if (!(d0 > 0.0) && !(d1 > 0.0)) return;
  // The output is a straight ramp over the step; take the part above the
  // threshold, from ta (value da) to tb.
  const double slope = (d1 - d0) / dt;
  // With d0 = -0.1, d1 = 0.3 and dt = 4 µs the ramp crosses at ta = 1 µs, and the area is 0.3/2 ·
  // 3 = 0.45 V·µs.
  const double ta = d0 > 0.0 ? 0.0 : dt * -d0 / (d1 - d0);
  const double tb = d1 > 0.0 ? dt : dt * d0 / (d0 - d1);
  const double da = std::max(d0, 0.0);
  const double area = (da + std::max(d1, 0.0)) / 2.0 * (tb - ta);
  if (charge + area < COMPARATOR_CHARGE) {
    charge += area;
    return;
  }
  // da·t + slope/2·t² = need, stable root.
  const double need = COMPARATOR_CHARGE - charge;
  // A flat output (slope 0) gives need/da, and a start on the threshold (da = 0) gives
  // sqrt(2·need/slope).
  const double t = 2.0 * need / (da + std::sqrt(std::max(da * da + 2.0 * slope * need, 0.0)));
  charge = COMPARATOR_CHARGE;
  remaining = ta + std::clamp(t, 0.0, tb - ta) + COMPARATOR_DELAY;
}

namespace {

// Compares bits, so a stale NaN ln_arg equals itself, which == would deny.
bool same(double a, double b) { return base::same_bits(a, b); }

// A new field of Env or Settings must be compared below too (the memo is a
// cache, not state).
static_assert(sizeof(Env) == 10 * sizeof(double) + 8 + sizeof(vca::ControlMemo));
static_assert(sizeof(Settings) == 6 * sizeof(double));

bool same(const Env& a, const Env& b) {
  return same(a.v, b.v) && same(a.out, b.out) && same(a.stage_i, b.stage_i) && same(a.sink_i, b.sink_i) &&
         same(a.attack_i, b.attack_i) && same(a.ln, b.ln) && same(a.ln_arg, b.ln_arg) &&
         same(a.delay, b.delay) && same(a.charge, b.charge) && same(a.remaining, b.remaining) &&
         a.exact == b.exact && a.attack == b.attack && a.gate == b.gate && a.requested == b.requested;
}

bool same(const Settings& a, const Settings& b) {
  return same(a.attack_r, b.attack_r) && same(a.decay_r, b.decay_r) && same(a.sustain, b.sustain) &&
         same(a.load, b.load) && same(a.vca_r, b.vca_r) && a.drives_vca == b.drives_vca;
}

}  // namespace

// Keeps a candidate only; still_ waits for a step that starts from this state and returns to it.
void Resting::store(const Env& env, const Settings& settings, bool gate, double dt) {
  state_ = env;
  settings_ = settings;
  dt_ = dt;
  gate_ = gate;
  stored_ = true;
  still_ = false;
}

bool Resting::from_stored(const Env& env, const Settings& settings, bool gate, double dt) const {
  return gate == gate_ && same(dt, dt_) && same(env, state_) && same(settings, settings_);
}

// True when a recorded step from exactly this state and these settings gave the state back. The
// caller must still compare its own gate and dt with those handed out, which are written only on
// true.
bool Resting::rests(const Env& env, const Settings& settings, bool& gate, double& dt) const {
  if (!stored_ || !still_ || !same(env, state_) || !same(settings, settings_)) return false;
  gate = gate_;
  dt = dt_;
  return true;
}

// Works in two stages: a step that leaves v and out unchanged stores its end state, and a later
// step from there confirms it. The confirmation compares the whole state because a gate delay or
// the comparator's charge can still be running while v and out stand still.
void Resting::record(const Mark& m, const Env& env, const Settings& settings, bool gate, double dt) {
  if (m.from_stored && same(env, state_)) {
    still_ = true;  // a step from the stored state gave it back
  } else if (same(env.v, m.v) && same(env.out, m.out)) {
    store(env, settings, gate, dt);
  } else {
    stored_ = false;
  }
}

// Puts the requested gate in force. gate is set first because solve_decay picks the sink's curve
// by it.
void Env::edge(const Settings& settings) {
  gate = requested;
  if (gate) {
    attack = true;
    // A first estimate without the source's sag, which advance then refines; zero if v is already
    // above the open voltage.
    attack_i = std::max((ATTACK_OPEN - v) / settings.attack_r, 0.0);
    charge = 0.0;
    remaining = std::numeric_limits<double>::infinity();
  } else {
    // remaining may stay finite here: it is read only during attack, and the next gate-on resets
    // it.
    attack = false;
    solve_decay(settings);
  }
}

void Env::solve_decay(const Settings& settings) {
  sink_i = sink_current(gate ? SINK_HIGH : SINK_LOW, settings.sustain, settings.decay_r, v, sink_i);
}

}  // namespace zl58::env
