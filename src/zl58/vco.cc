#include "zl58/vco.h"

#include <algorithm>
#include <cmath>

#include "base/check.h"
#include "zl58/elementary.h"
#include "zl58/lookup.h"
#include "zl58/tables_vco.h"
#include "zl58/vca.h"
#include "zl58/vco_ramp.h"

namespace zl58::vco {
namespace {

using tables_vco::CORE;
using tables_vco::EXPO_LN_IC;
using tables_vco::PULSE_LEAD;
using tables_vco::PULSE_RISE;
using tables_vco::SAW_OUT;

constexpr char BAD_INTERVAL[] = "assertion failed: oscillator sub-interval must be >= 0, not negative or NaN";

// The voltage the first ramp after a start runs from.
constexpr double FIRST_RAMP_FROM = 14.5;

using ramp::CACHE_REACH;
using ramp::FALL_MARGIN;
using ramp::FALL_OFFSET;
using ramp::OFFSET_FORGET;
using ramp::RISE_OFFSET;
using ramp::saw_at;

// The falling edge: how long after the crossing it is centred, and its slew
// rate (V/s at 1 V of pulse amplitude).
constexpr double FALL_DELAY = 3.205990266562069e-6;
constexpr double FALL_SLEW = 2057635.9061004005;

// At a start the pulse is high when the level is this far above the saw.
constexpr double SETTLE_MARGIN = 0.03996209254960991;

constexpr std::size_t PASSES = 16;
constexpr std::size_t NONE = static_cast<std::size_t>(-1);

// Slope of SAW_OUT (V per V of capacitor) at capacitor voltage `v`.
double saw_out_slope(double v) {
  const lookup::Position p = lookup::position((v - 1.0) * 8.0, 120.0, SAW_OUT.size() - 2);
  return (SAW_OUT[p.row + 1] - SAW_OUT[p.row]) * 8.0;
}

ramp::Exponent<double> exponent_at(const LnIc& c, double v) { return ramp::exponent_at(c.x, c.y, c.z, v); }

double exponent_value(const LnIc& c, double v) { return ramp::exponent_value(c.x, c.y, c.z, v); }

// Rows of PULSE_RISE at pulse-width level `level`: the rise's delay (s) and
// slew (V/s), linear between rows and held beyond the ends.
struct Rise {
  double delay;
  double slew;
};

Rise pulse_rise(double level) {
  const auto& t = PULSE_RISE;
  if (!(level > t.front()[0])) return {t.front()[1], t.front()[2]};
  if (level >= t.back()[0]) return {t.back()[1], t.back()[2]};
  std::size_t j = 0;
  while (level >= t[j + 1][0]) ++j;
  const double a = (level - t[j][0]) / (t[j + 1][0] - t[j][0]);
  return {lookup::lerp(t[j][1], t[j + 1][1], a), lookup::lerp(t[j][2], t[j + 1][2], a)};
}

// PULSE_LEAD at saw rate `rate` (V/s): linear in the logarithm of the rate
// between rows, held beyond the ends.
double pulse_lead(double rate) {
  const auto& t = PULSE_LEAD;
  if (!(rate > t.front()[0])) return t.front()[1];
  if (rate >= t.back()[0]) return t.back()[1];
  std::size_t j = 0;
  while (rate >= t[j + 1][0]) ++j;
  const double a = std::log(rate / t[j][0]) / std::log(t[j + 1][0] / t[j][0]);
  return lookup::lerp(t[j][1], t[j + 1][1], a);
}

}  // namespace

double saw_out(double v) { return saw_at(v); }

double Summer::cv_equivalent() const {
  double node = vs(in1 + in2);
  return cv_equivalent_from(node, 3);
}

LnIc ln_ic_coeffs(double v) {
  const std::size_t last = EXPO_LN_IC.size() - 1;
  const lookup::Position p = lookup::position((v + 4.0) / 0.01, static_cast<double>(last), last - 1);
  const std::size_t b = p.row;
  std::array<double, 3> l{};
  for (std::size_t c = 0; c < 3; ++c) {
    if (b == 0 || b == last - 1) {
      l[c] = lookup::lerp(EXPO_LN_IC[b][c], EXPO_LN_IC[b + 1][c], p.fraction);
    } else {
      l[c] = vca::catmull(EXPO_LN_IC[b - 1][c], EXPO_LN_IC[b][c], EXPO_LN_IC[b + 1][c], EXPO_LN_IC[b + 2][c],
                          p.fraction);
    }
  }
  const std::array<double, 3> c = ln_ic_parabola(l);
  return {c[0], c[1], c[2]};
}

double ramp_shape(double v) { return ramp::shape_at(v); }

double ramp_integral(double v, double v0, double v1) {
  const LnIc c = ln_ic_coeffs(v);
  auto f = [&](double x) {
    const double d = x - 9.0;
    return std::exp(-(c.x + d * (c.y + d * c.z) + ramp_shape(x)));
  };
  constexpr int N = 64;
  const double h = (v1 - v0) / N;
  double sum = f(v0) + f(v1);
  for (int i = 1; i < N; ++i) sum += (i % 2 == 1 ? 4.0 : 2.0) * f(v0 + i * h);
  return sum * h / 3.0;
}

Core Core::make() {
  Core core;
  for (std::size_t i = 0; i < CORE.size(); ++i) {
    const double v = -3.0 + 0.25 * static_cast<double>(i);
    const auto& [f, low, restart, t_reset, t_first] = CORE[i];
    const double ramp = 1.0 / f - t_reset - RESET_EXTRA;
    core.rows[i] = Row{
        .v_low = low,
        .v_restart = restart,
        .t_reset = t_reset + RESET_EXTRA,
        .scale_charge = ramp / ramp_integral(v, low, restart),
        .scale_first = t_first / ramp_integral(v, low, FIRST_RAMP_FROM),
    };
  }
  return core;
}

Row Core::at(double v) const {
  const lookup::Position p = lookup::position((v + 3.0) * 4.0, 56.0, rows.size() - 2);
  const Row& a = rows[p.row];
  const Row& b = rows[p.row + 1];
  const double t = p.fraction;
  return {lookup::lerp(a.v_low, b.v_low, t), lookup::lerp(a.v_restart, b.v_restart, t),
          lookup::lerp(a.t_reset, b.t_reset, t), lookup::lerp(a.scale_charge, b.scale_charge, t),
          lookup::lerp(a.scale_first, b.scale_first, t)};
}

Drive Core::drive(double cv) const { return {cv, at(cv), ln_ic_coeffs(cv)}; }

double pw_base(double pulse_width, double trim, const panel::Parts& parts) {
  const double b = std::clamp(pulse_width, 0.0, 1.0);
  const double a = std::clamp(trim + parts.init_pw, 0.0, 1.0);
  return 15.0 * b / (50000.0 * b * (1.0 - b) + parts.r40) + 8e-8 -
         (30.0 * a - 15.0) / (100000.0 * a * (1.0 - a) + 390000.0);
}

double pw_level_with(double pulse_width, double trim, double source, double pw_ratio, double pw_r,
                     const panel::Parts& parts) {
  return pw_level_from(pw_base(pulse_width, trim, parts), source, pw_ratio, pw_r, parts);
}

// ---------------------------------------------------------------------------
// Osc

[[gnu::always_inline]] inline double Osc::exp_of(const LnIc& c, double e) {
  if (!exact && cache.ln_ic == c) {
    const double d = e - cache.exponent;
    if (std::abs(d) < CACHE_REACH) {
      return ramp::series(cache.value, d);
    }
  }
  cache = {c, e, elementary::exp(e)};
  return cache.value;
}

double Osc::offset_at(double t, double dt) const {
  return offset == 0.0 ? 0.0 : ramp::decayed(offset, t, last_edge, dt);
}

bool Osc::push_event(const Event& event) {
  if (event_count == MAX_EVENTS) {
    ++dropped;
    return false;
  }
  events[event_count++] = event;
  return true;
}

template <typename Pred>
void Osc::remove_events_if(Pred pred) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < event_count; ++i) {
    if (!pred(events[i])) events[kept++] = events[i];
  }
  event_count = kept;
}

double Osc::pulse_at(double t) const {
  // The corners before `t`, in time order.
  std::array<std::uint8_t, MAX_EVENTS> due;
  std::size_t n = 0;
  for (std::size_t i = 0; i < event_count; ++i) {
    const EventKind k = events[i].kind;
    if ((k != EventKind::PulseRise && k != EventKind::PulseFall) || !(events[i].time < t)) continue;
    std::size_t j = n++;
    for (; j > 0 && events[due[j - 1]].time > events[i].time; --j) due[j] = due[j - 1];
    due[j] = static_cast<std::uint8_t>(i);
  }
  double state = pulse;
  double slope = pulse_slope;
  double at = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const Event& e = events[due[i]];
    state += slope * (e.time - at);
    slope += e.value;
    at = e.time;
  }
  return state + slope * (t - at);
}

bool Osc::push_edge(bool rising, double tc, double slew, double dt) {
  const EventKind mine = rising ? EventKind::PulseRise : EventKind::PulseFall;
  const EventKind other = rising ? EventKind::PulseFall : EventKind::PulseRise;
  const double w = std::max(1.0 / (std::max(slew, 1.0) * dt), 0.001);
  const double rate = (rising ? 1.0 : -1.0) / w;
  const double begin = tc - w / 2.0;

  // Edges alternate, so at most one opposite edge is still unfinished: the
  // corners of kind `other`, sharing one centre.
  std::size_t first = NONE;
  std::size_t second = NONE;
  for (std::size_t i = 0; i < event_count; ++i) {
    if (events[i].kind != other) continue;
    if (first == NONE) {
      first = i;
    } else if (events[i].centre == events[first].centre) {
      second = i;
    }
  }
  if (first != NONE && second != NONE) {
    const Event& a = events[first].time <= events[second].time ? events[first] : events[second];
    if (a.centre > tc || a.time >= begin) {
      // It has not begun when this one does (or is centred later): the two
      // cancel and the pulse stays where it is.
      const double centre = a.centre;
      remove_events_if([&](const Event& e) { return e.kind == other && e.centre == centre; });
      return true;
    }
  }
  if (first != NONE) {
    const std::size_t end = second != NONE && events[second].time > events[first].time ? second : first;
    if (events[end].time > begin) {
      // Still under way when this edge begins: the old edge stops there and
      // the pulse turns round, running from where it is to this edge's
      // level, never beyond it.
      if (event_count + 2 > MAX_EVENTS) {
        dropped += 2;
        return false;
      }
      const double from = pulse_at(begin);
      events[end].time = begin;
      const double distance = std::clamp(rising ? 1.0 - from : from, 0.0, 1.0);
      push_event({begin, mine, rate, tc});
      push_event({begin + distance * w, mine, -rate, tc});
      return true;
    }
  }
  // Both corners or neither: half an edge would leave the pulse off its levels.
  if (event_count + 2 > MAX_EVENTS) {
    dropped += 2;
    return false;
  }
  push_event({begin, mine, rate, tc});
  push_event({tc + w / 2.0, mine, -rate, tc});
  return true;
}

void Osc::begin_reset(double t, double v_at, double v_restart, double pw_level, double amplitude,
                      double slope_old, double slope_new, double reset_time, double dt) {
  if (reset_count < MAX_RESETS) resets[reset_count++] = t;

  // The saw flies back from where it is towards the new ramp.
  const double fall = FLYBACK_RATE * dt;  // per step
  double from = 0.0;
  if (reset.flyback_end > t) {  // a flyback still under way: restart it from its current point
    from = reset.saw_start - fall * (t - reset.start);
    remove_events_if([&](const Event& e) { return e.kind == EventKind::Saw && e.time > t; });
  } else {
    from = saw_at(v_at);
    push_event({t, EventKind::Saw, -fall - slope_old, 0.0});
  }
  const double restart = saw_at(v_restart);
  const double held = reset_time / dt;
  double meet = 0.0;
  if (from - fall * held >= restart) {
    // The flyback meets the new ramp after the capacitor has restarted.
    meet = t + (from - restart + slope_new * held) / (fall + slope_new);
    push_event({meet, EventKind::Saw, slope_new + fall, 0.0});
  } else {
    // The flyback reaches the restart value while the capacitor is still
    // held: the saw waits there and the ramp starts at the restart.
    meet = t + std::max((from - restart) / fall, 0.0);
    push_event({meet, EventKind::Saw, fall, 0.0});
    push_event({t + held, EventKind::Saw, slope_new, 0.0});
  }
  reset = {t, from, restart, meet};

  if (pulse_high) return;
  const double level = offset_at(t, dt) + pw_level;
  if (!(level >= restart)) return;  // the comparator does not see the saw below its level
  const Rise rise = pulse_rise(pw_level);
  const double delay = std::max((from - level) / FLYBACK_RATE, 0.0) + rise.delay;
  const double centre = t + delay / dt;
  // A dropped edge leaves the comparator as it was, so that its state and
  // the pulse agree.
  if (!push_edge(true, centre, rise.slew / std::max(amplitude, 0.001), dt)) return;
  pulse_high = true;
  offset = RISE_OFFSET;
  last_edge = centre;
}

void Osc::search_fall(double t0, double t1, double v0, double s1, double pw_level, double amplitude,
                      double dt) {
  const double s0 = saw_at(v0);
  const double seconds = (t1 - t0) * dt;
  const double rate = seconds > 0.0 ? (s1 - s0) / seconds : 0.0;
  const double level = pw_level - pulse_lead(rate) + offset_at(t1, dt);
  const double at = s1 > s0 ? std::clamp((level - s0) / (s1 - s0), 0.0, 1.0) : 0.0;
  const double centre = t0 + at * (t1 - t0) + FALL_DELAY / dt;
  if (!push_edge(false, centre, FALL_SLEW / std::max(amplitude, 0.001), dt)) return;  // looked for again
  pulse_high = false;
  offset = FALL_OFFSET;
  last_edge = centre;
}

double Osc::saw_slope(const Drive& drive, double at, double dt) {
  const double scale = reset_seen ? drive.row.scale_charge : drive.row.scale_first;
  const double rate = -dt / scale * elementary::exp(exponent_value(drive.ln_ic, at));
  return saw_out_slope(at) * rate;
}

[[gnu::always_inline]] inline std::size_t Osc::earliest_sync() const {
  std::size_t found = NONE;
  double before = 1.0;
  for (std::size_t i = 0; i < event_count; ++i) {
    if (events[i].kind == EventKind::Sync && events[i].time < before) {
      before = events[i].time;
      found = i;
    }
  }
  return found;
}

void Osc::take_sync(const Drive& drive, double pw_level, double amplitude, double sync_hold, double dt) {
  // Found afresh: corners queued or cancelled since the request was chosen
  // move it within the list.
  const std::size_t index = earliest_sync();
  if (index == NONE) return;
  const double t = events[index].time;
  std::copy(events.begin() + index + 1, events.begin() + event_count, events.begin() + index);
  --event_count;
  if (!(hold > 0.0)) {
    begin_reset(t, v, drive.row.v_restart, pw_level, amplitude, saw_slope(drive, v, dt),
                saw_slope(drive, drive.row.v_restart, dt), sync_hold, dt);
  }
  hold = std::max(hold, sync_hold);
}

Outputs Osc::tick_at(const Drive& drive, std::span<const double> syncs, std::uint64_t n, double dt,
                     double pw_level, double amplitude, double sync_hold) {
  step = n;
  reset_count = 0;
  for (double s : syncs) {
    // A request at no time can never be served; kept, it would hold a slot
    // of the list for good.
    if (std::isnan(s)) {
      ++dropped;
      continue;
    }
    push_event({s, EventKind::Sync, 0.0, 0.0});
  }

  const Row& row = drive.row;
  const LnIc& c = drive.ln_ic;
  // The saw at a capacitor voltage already looked up, for the step's end.
  double known_v = std::numeric_limits<double>::quiet_NaN();
  double known_saw = 0.0;
  double t = 0.0;
  for (std::size_t pass = 0; pass < PASSES && t < 1.0; ++pass) {
    const std::size_t sync = earliest_sync();
    const double end = sync == NONE ? 1.0 : events[sync].time;
    const double len = end - t;
    BASE_CHECK(len >= 0.0, BAD_INTERVAL);

    if (hold > 0.0) {
      const double seconds = len * dt;
      if (hold <= seconds) {               // the reset ends inside: the capacitor restarts there
        t = std::min(t + hold / dt, end);  // not past `end` by rounding
        hold = 0.0;
        v = row.v_restart;
        continue;
      }
      hold -= seconds;
      t = end;
      if (sync != NONE) take_sync(drive, pw_level, amplitude, sync_hold, dt);
      continue;
    }

    // The capacitor discharges: dV/dstep = -(dt / scale)·exp(ln I(V) + s(V)).
    const double k = dt / (reset_seen ? row.scale_charge : row.scale_first);
    const double v0 = v;
    double v1 = 0.0;
    double h = len;
    bool crossing = false;
    if (!accurate_ramp) {
      // Cubic Taylor step of the motion.
      const ramp::Exponent<double> x = exponent_at(c, v0);
      const ramp::Taylor<double> taylor(k, exp_of(c, x.e), x);
      const double a1 = taylor.a1;
      const double a2 = taylor.a2;
      const double a3 = taylor.a3;
      auto at = [&](double s) { return v0 + s * (a1 + s * (a2 + s * a3)); };
      v1 = len == 1.0 ? taylor.whole_step(v0) : at(len);
      if (v1 < row.v_low) {
        crossing = true;
        h = v0 > v1 ? std::clamp(len * (v0 - row.v_low) / (v0 - v1), 0.0, len) : 0.0;
        for (int i = 0; i < 4; ++i) {
          const double slope = a1 + h * (2.0 * a2 + h * 3.0 * a3);
          if (!(slope < 0.0)) break;
          h = std::clamp(h - (at(h) - row.v_low) / slope, 0.0, len);
        }
      }
    } else {
      // One classical Runge-Kutta step of the motion.
      auto rate = [&](double x) { return -k * elementary::exp(exponent_value(c, x)); };
      auto rk4 = [&](double s) { return ramp::runge_kutta(v0, s, rate); };
      v1 = rk4(len);
      if (v1 < row.v_low) {
        crossing = true;
        h = v0 > v1 ? std::clamp(len * (v0 - row.v_low) / (v0 - v1), 0.0, len) : 0.0;
        bool converged = false;
        for (int i = 0; i < 8 && !converged; ++i) {
          const double miss = rk4(h) - row.v_low;
          // Done when on the threshold, or pinned at the start of the
          // sub-interval with the capacitor already below it.
          converged = std::abs(miss) < 1e-12 || (h == 0.0 && miss < 0.0);
          if (!converged) h = std::clamp(h - miss / rate(miss + row.v_low), 0.0, len);
        }
        if (!converged) ++unconverged;
      }
    }

    const double t_end = crossing ? std::min(t + h, end) : end;
    const double v_end = crossing ? row.v_low : v1;
    if (pulse_high) {
      // The comparator looks only near the level: most steps end far below.
      const double s1 = saw_at(v_end);
      known_v = v_end;
      known_saw = s1;
      const double negative = offset < 0.0 ? offset_at(t_end, dt) : 0.0;
      if (s1 >= pw_level - FALL_MARGIN + negative) search_fall(t, t_end, v0, s1, pw_level, amplitude, dt);
    }
    t = t_end;
    if (crossing) {
      const double slope_old = saw_slope(drive, row.v_low, dt);
      v = row.v_low;
      hold = row.t_reset;
      reset_seen = true;
      begin_reset(t, row.v_low, row.v_restart, pw_level, amplitude, slope_old,
                  saw_slope(drive, row.v_restart, dt), row.t_reset, dt);
    } else {
      v = v1;
      if (sync != NONE) take_sync(drive, pw_level, amplitude, sync_hold, dt);
    }
  }
  double at = 0.0;
  // Mostly nothing is pending: none of the list's work then.
  if (event_count > 0) at = take_events(drive, pw_level, amplitude, sync_hold, dt);
  pulse += pulse_slope * (1.0 - at);
  const bool edge_pending =
      event_count > 0 && std::any_of(events.begin(), events.begin() + event_count, [](const Event& e) {
        return e.kind == EventKind::PulseRise || e.kind == EventKind::PulseFall;
      });
  if (!edge_pending) {  // no edge under way: land exactly on a level
    pulse_slope = 0.0;
    pulse = pulse >= 0.5 ? 1.0 : 0.0;
  }

  // The naive saw at the end of the step.
  double saw = hold > 0.0 ? reset.saw_restart : v == known_v ? known_saw : saw_at(v);
  if (reset.flyback_end > 1.0) {
    saw = std::max(saw, reset.saw_start - FLYBACK_RATE * dt * (1.0 - reset.start));
    reset.flyback_end -= 1.0;
  } else {
    reset.flyback_end = std::numeric_limits<double>::quiet_NaN();
  }
  const Outputs now{saw_blep.push(saw), amplitude * pulse_blep.push(pulse)};
  out = now;

  // Into the next step's time.
  for (std::size_t i = 0; i < event_count; ++i) {
    events[i].time -= 1.0;
    events[i].centre -= 1.0;
  }
  reset.start -= 1.0;
  last_edge -= 1.0;
  if (offset != 0.0 && -last_edge * dt >= OFFSET_FORGET) offset = 0.0;
  return now;
}

double Osc::take_events(const Drive& drive, double pw_level, double amplitude, double sync_hold, double dt) {
  // Out of passes: the requests left in this step reset at their times.
  while (earliest_sync() != NONE) take_sync(drive, pw_level, amplitude, sync_hold, dt);

  // The corners of this step, in time order (equal times keep their order).
  std::array<std::uint8_t, MAX_EVENTS> due;  // indices into `events`
  std::size_t due_count = 0;
  for (std::size_t i = 0; i < event_count; ++i) {
    if (events[i].kind == EventKind::Sync || !(events[i].time < 1.0)) continue;
    std::size_t j = due_count++;
    for (; j > 0 && events[due[j - 1]].time > events[i].time; --j) due[j] = due[j - 1];
    due[j] = static_cast<std::uint8_t>(i);
  }
  double at = 0.0;
  for (std::size_t i = 0; i < due_count; ++i) {
    const Event& e = events[due[i]];
    if (e.kind == EventKind::Saw) {
      saw_blep.blamp(step, e.value, e.time);
    } else {
      pulse += pulse_slope * (e.time - at);
      at = e.time;
      pulse_slope += e.value;
      pulse_blep.blamp(step, e.value, e.time);
    }
  }
  if (due_count > 0) {
    remove_events_if([](const Event& e) { return e.kind != EventKind::Sync && e.time < 1.0; });
  }
  return at;
}

void Osc::settle(double pw_level, double amplitude) {
  const double saw = hold > 0.0 ? reset.saw_restart : saw_at(v);
  pulse_high = pw_level - SETTLE_MARGIN > saw;
  pulse = pulse_high ? 1.0 : 0.0;
  pulse_slope = 0.0;
  event_count = 0;
  reset.flyback_end = std::numeric_limits<double>::quiet_NaN();
  saw_blep.settle(saw);
  pulse_blep.settle(pulse);
  out = {saw, amplitude * pulse};
}

void Osc::change_step(double ratio) { change_step_at(ratio, 0); }

void Osc::change_step_at(double ratio, std::uint64_t next_step) {
  saw_blep.change_step(ratio, step + 1, next_step);
  pulse_blep.change_step(ratio, step + 1, next_step);
  for (std::size_t i = 0; i < event_count; ++i) {
    events[i].time *= ratio;
    events[i].centre *= ratio;
    events[i].value /= ratio;
  }
  pulse_slope /= ratio;
  reset.start *= ratio;
  reset.flyback_end *= ratio;
  last_edge *= ratio;
  step = next_step - 1;  // modular: the step before the next one
}

}  // namespace zl58::vco
