// The LO model's oscillators: ideal ramps and pulses whose edges are
// band-limited with the shared band-limited step, hard sync with a memory of
// past sync edges and a look-ahead of coming ones, and the two-point
// correction used while a reset is held.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "base/index.h"
#include "zl58/light.h"
#include "zl58/resample.h"

namespace zl58::light {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// Fine entries per table entry.
constexpr std::size_t FINE_PER_ENTRY = 4;

std::array<double, SINC_LEN> build_sinc_step() {
  constexpr double PI = std::numbers::pi;
  constexpr double CUTOFF = 0.96;  // of the host's Nyquist frequency
  const double n8 = resample::bessel_i0(8.0);

  // The windowed sinc at 1/1024-sample steps over -16..+16 samples.
  constexpr std::size_t FINE = (SINC_LEN - 1) * FINE_PER_ENTRY + 1;
  std::vector<double> fine(FINE);
  for (std::size_t j = 0; j < FINE; ++j) {
    const double t = static_cast<double>(j) / (SINC_RESOLUTION * FINE_PER_ENTRY) - SINC_REACH;
    const double u = t / SINC_REACH;
    if (std::abs(u) >= 1.0) {
      fine[j] = 0.0;
      continue;
    }
    const double w = resample::bessel_i0(8.0 * std::sqrt(1.0 - u * u)) / n8;
    const double s = CUTOFF * t;
    const double sinc = s == 0.0 ? CUTOFF : CUTOFF * std::sin(PI * s) / (PI * s);
    fine[j] = w * sinc;
  }

  // Integrated by the trapezoid rule and scaled so that the step ends at 1.
  double total = -0.0;
  for (const double e : fine) total += e;
  const double area = total - 0.5 * (fine.front() + fine.back());

  std::array<double, SINC_LEN> table{};
  double q = 0.0;
  for (std::size_t j = 1; j < FINE; ++j) {
    q += 0.5 * (fine[j - 1] + fine[j]) / area;
    if (j % FINE_PER_ENTRY == 0) table[j / FINE_PER_ENTRY] = q;
  }
  return table;
}

// The residual at `tau` without the window test (callers stay inside it).
double residual(SincTable table, double tau) {
  const double p = (tau + SINC_REACH) * SINC_RESOLUTION;
  const std::size_t i = base::saturating_index(p, SINC_LEN - 2);
  const double v = table[i] + (table[i + 1] - table[i]) * (p - static_cast<double>(i));
  return tau >= 0.0 ? v - 1.0 : v;
}

RampPulse operator*(double r, RampPulse j) { return {r * j.ramp, r * j.pulse}; }

void add(RampPulse& out, RampPulse d) {
  out.ramp += d.ramp;
  out.pulse += d.pulse;
}

// The jumps of a sync reset that finds the oscillator at phase `p`: the ramp
// falls from its value at `p` to the bottom, and the pulse rises when it was
// already low.
RampPulse sync_steps(const Shape& shape, double ramp_jump, bool active, double p) {
  return {-ramp_jump * p, active && shape.duty <= p ? shape.height : 0.0};
}

}  // namespace

SincTable sinc_step() {
  static const std::array<double, SINC_LEN> table = build_sinc_step();
  return SincTable(table);
}

double sinc_at(SincTable table, double tau) {
  return std::abs(tau) < SINC_REACH ? residual(table, tau) : 0.0;
}

double around(SincTable table, double x, double period) {
  const double since = x < 0.0 ? x + 1.0 : x;
  double sum = 0.0;
  for (int k = 0; k < SINC_MAX_EDGES; ++k) {  // the last edge and earlier ones
    const double tau = (since + k) * period;
    if (!(tau < SINC_REACH)) break;
    sum += residual(table, tau);
  }
  for (int k = -1; k > -SINC_MAX_EDGES; --k) {  // the coming ones
    const double tau = (since + k) * period;
    if (!(tau > -SINC_REACH)) break;
    sum += residual(table, tau);
  }
  return sum;
}

// ---------------------------------------------------------------------------
// SyncPast

void SyncPast::push(double time, RampPulse jump) {
  if (len == CAPACITY) return;
  times[len] = time;
  jumps[len] = jump;
  ++len;
}

void SyncPast::age() {
  std::size_t i = 0;
  while (i < len) {
    times[i] += 1.0;
    if (times[i] >= SINC_REACH) {
      // The last edge takes the slot and is aged there on the next pass.
      --len;
      times[i] = times[len];
      jumps[i] = jumps[len];
    } else {
      ++i;
    }
  }
}

// ---------------------------------------------------------------------------
// Osc

RampPulse Osc::tick_sinc(const Shape& shape, SincTable table) {
  RampPulse out = ideal(shape);
  const bool pulse = shape.pulse_active();
  if (shape.ramp_heard || pulse) {
    // The ramp's edges are the pulse's rising ones: their sum serves both.
    const double rising = around(table, phase, shape.period);
    if (shape.ramp_heard) out.ramp -= shape.span * rising;
    if (pulse) out.pulse += shape.height * (rising - around(table, phase - shape.duty, shape.period));
  }
  phase += shape.inc;
  if (phase >= 1.0) phase -= 1.0;
  ideal_out = ideal(shape);
  carry = {};
  past.clear();
  return out;
}

RampPulse Osc::tick_synced(const Shape& shape, const Master& master, SincTable table) {
  const bool active = shape.pulse_active();
  const double ramp_jump = shape.ramp_heard ? shape.span : 0.0;
  const double pulse_fall = shape.pulse_heard ? shape.height : 0.0;
  const double duty = shape.duty;
  const double period = shape.period;

  // When the next own wrap and pulse fall come, starting `now` at phase `s`.
  auto wrap_at = [&](double now, double s) { return now + (1.0 - s) * period; };
  auto fall_at = [&](double now, double s) { return active && s < duty ? now + (duty - s) * period : INF; };

  RampPulse out = ideal(shape);
  if (shape.ramp_heard || active) {
    // Edges already passed ring on.
    for (std::size_t j = 0; j < past.len; ++j) add(out, sinc_at(table, past.times[j]) * past.jumps[j]);

    // Coming edges ring ahead of them: walk 16 samples forward, the master
    // wrapping every `master.period` samples (a tie goes to the master).
    double now = 0.0;
    double s = phase;
    double tm = (1.0 - master.phase) * master.period;
    for (int n = 0; n < SINC_MAX_EDGES; ++n) {
      const double t_fall = fall_at(now, s);
      const double t_wrap = wrap_at(now, s);
      if (tm <= t_wrap && tm <= t_fall) {
        if (!(tm <= SINC_REACH)) break;
        const double p = std::min(s + (tm - now) * shape.inc, 1.0);
        add(out, sinc_at(table, -tm) * sync_steps(shape, ramp_jump, active, p));
        now = tm;
        s = 0.0;
        tm += master.period;
      } else if (t_wrap <= t_fall) {
        if (!(t_wrap <= SINC_REACH)) break;
        const double r = sinc_at(table, -t_wrap);
        out.ramp -= r * ramp_jump;
        out.pulse += r * (active ? shape.height : 0.0);
        now = t_wrap;
        s = 0.0;
      } else {
        if (!(t_fall <= SINC_REACH)) break;
        out.pulse -= sinc_at(table, -t_fall) * pulse_fall;
        now = t_fall;
        s = duty;
      }
    }
  }

  past.age();

  // Through this sample, recording its edges at their age at the next one.
  double now = 0.0;
  double s = phase;
  double tm = master.wrap.value_or(INF);
  for (int n = 0; n < SINC_MAX_EDGES; ++n) {
    const double t_fall = fall_at(now, s);
    const double t_wrap = wrap_at(now, s);
    if (t_wrap < tm || t_fall < tm) {
      if (t_fall < t_wrap) {
        if (!(t_fall <= 1.0)) break;
        if (pulse_fall != 0.0) past.push(1.0 - t_fall, {0.0, -pulse_fall});
        now = t_fall;
        s = duty;
        continue;  // then the own wrap or the master, whichever comes first
      }
      if (!(t_wrap <= 1.0)) break;
      if (ramp_jump != 0.0 || active) past.push(1.0 - t_wrap, {-ramp_jump, active ? shape.height : 0.0});
      now = t_wrap;
      s = 0.0;
    } else {
      if (!(tm <= 1.0)) break;
      const double p = std::min(s + (tm - now) * shape.inc, 1.0);
      const RampPulse jumps = sync_steps(shape, ramp_jump, active, p);
      if (jumps.ramp != 0.0 || jumps.pulse != 0.0) past.push(1.0 - tm, jumps);
      now = tm;
      s = 0.0;
      tm = INF;
    }
  }
  phase = s + (1.0 - now) * shape.inc;
  ideal_out = ideal(shape);
  carry = {};
  return out;
}

void Osc::edge(RampPulse& out, double d, RampPulse jump) {
  add(out, 0.5 * (1.0 - d) * (1.0 - d) * jump);
  add(carry, -0.5 * d * d * jump);
}

RampPulse Osc::tick(const Shape& shape, bool reset, std::optional<double> master) {
  RampPulse out = ideal_out;
  add(out, carry);
  carry = {};

  const double inc = shape.inc;
  const double duty = shape.duty;
  const double height = shape.height;

  // The first discontinuity in this sample.
  std::optional<double> d;
  if (reset) {
    d = 0.0;
  } else {
    d = wrap_within(inc);
    if (master && *master >= 0.0 && (!d || *master < *d)) d = master;
  }
  const double reached = d ? phase + inc * *d : phase + inc;

  if (height != 0.0 && phase < duty && duty <= reached) edge(out, (duty - phase) / inc, {0.0, -height});
  if (d) {
    edge(out, *d, {-shape.span * reached, (duty > 0.0 ? height : 0.0) - (reached < duty ? height : 0.0)});
    if (reset) {
      phase = 0.0;
    } else {
      // inc ≤ 0.45, so no second wrap fits into the rest of the sample.
      phase = (1.0 - *d) * inc;
      if (height != 0.0 && duty > 0.0 && duty <= phase) edge(out, duty / inc + *d, {0.0, -height});
    }
  } else {
    phase += inc;
  }
  ideal_out = ideal(shape);
  past.clear();
  return out;
}

void Osc::start(double start_phase, const Shape& shape) {
  phase = start_phase;
  carry = {};
  past.clear();
  ideal_out = ideal(shape);
}

}  // namespace zl58::light
