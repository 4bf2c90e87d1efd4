// The LO model's oscillators, mixer, filter and its half-band stages for
// several voices side by side, one voice a lane. Each lane computes what
// Osc::tick_sinc, Light::mix, Filter::tick, Light::filter_step and the
// stages compute for its voice, with the same operations in the same order;
// a branch of the one-voice form becomes both ways computed and the taken
// one selected, which gives the same bits, and a loop runs while any lane
// goes on, the lanes that stopped keeping their values.
#include "zl58/light_lanes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "zl58/env_lanes.h"
#include "zl58/halfband_lanes.h"
#include "zl58/lanes.h"
#include "zl58/light.h"
#include "zl58/tables_vcf.h"
#include "zl58/vcf.h"
#include "zl58/vcf_summer_lanes.h"

namespace zl58::light {
namespace {

using lanes::D;
using lanes::Mask;
using lanes::MAX;
using Bank = Group::Bank;

#define LIGHT_LANE [[gnu::always_inline]] inline

template <std::size_t W>
LIGHT_LANE D<W> get(const std::array<double, MAX>& row, std::size_t at) {
  return resample::lanes_of<W>(row, at);
}

template <std::size_t W>
LIGHT_LANE void put(std::array<double, MAX>& row, std::size_t at, const D<W>& d) {
  resample::set_lanes<W>(row, at, d);
}

template <std::size_t W>
LIGHT_LANE Mask<W> at_most(const D<W>& a, const D<W>& b) {
  return lanes::compare<lanes::Compare::AT_MOST, W>(a.v, b.v);
}

template <std::size_t W>
LIGHT_LANE Mask<W> unequal(const D<W>& a, const D<W>& b) {
  return lanes::compare<lanes::Compare::UNEQUAL, W>(a.v, b.v);
}

// std::copysign(magnitude, sign) lane by lane.
template <std::size_t W>
LIGHT_LANE D<W> copysign(const D<W>& magnitude, const D<W>& sign) {
  using I = typename Mask<W>::V;
  using V = typename D<W>::V;
  const I bit = I{} + std::numeric_limits<std::int64_t>::min();
  return D<W>((V)(((I)magnitude.v & ~bit) | ((I)sign.v & bit)));
}

// The filter's rational tanh(v)/v.
template <std::size_t W>
LIGHT_LANE D<W> tanh_ratio(const D<W>& v) {
  const D<W> a = lanes::abs(v);
  const D<W> inside = (v * v + 27.0) / (9.0 * v * v + 27.0);
  // Both ways in every lane: a test of whether all lanes lie within ±3
  // (as the amplifier's clamped ones do) took more than the division.
  return lanes::select(at_most(a, D<W>(3.0)), inside, D<W>(1.0) / a);
}

// soft_clip.
template <std::size_t W>
LIGHT_LANE D<W> soft_clip(const D<W>& v) {
  const D<W> y = v / 15.0;
  const D<W> a = lanes::abs(y);
  const D<W> inside = v * (1.0 - 0.18 * y * y);
  const Mask<W> within = a < D<W>(1.0);
  if (within.all()) [[likely]] return inside;
  const D<W> over = a - 1.0;
  const D<W> held = lanes::select(D<W>(1.0) < over, D<W>(1.0), over);  // std::min(over, 1.0)
  const D<W> outside = copysign(D<W>(15.0), v) * (0.82 + 0.18 * held);
  return lanes::select(within, inside, outside);
}

// soft_clip of `a` and of `b`, with one test of whether both lie inside
// ±15 V, as they mostly do.
template <std::size_t W>
LIGHT_LANE void soft_clip_both(const D<W>& a, const D<W>& b, D<W>& clipped_a, D<W>& clipped_b) {
  const D<W> ya = a / 15.0;
  const D<W> yb = b / 15.0;
  if (((lanes::abs(ya) < D<W>(1.0)) & (lanes::abs(yb) < D<W>(1.0))).all()) [[likely]] {
    clipped_a = a * (1.0 - 0.18 * ya * ya);
    clipped_b = b * (1.0 - 0.18 * yb * yb);
    return;
  }
  clipped_a = soft_clip(a);
  clipped_b = soft_clip(b);
}

// The step table's residual (light_osc.cc) at `tau`: a lane beyond the
// table's ends reads its end entries, as the one-voice form does.
template <std::size_t W>
LIGHT_LANE D<W> residual(const double* table, const D<W>& tau) {
  const D<W> p = (tau + SINC_REACH) * SINC_RESOLUTION;
  constexpr double LAST = static_cast<double>(SINC_LEN - 2);
  const std::array<std::int32_t, W> i = lanes::whole(lanes::clamp(p, D<W>(0.0), D<W>(LAST)));
  const D<W> lo = D<W>::from([&](std::size_t n) { return table[i[n]]; });
  const D<W> hi = D<W>::from([&](std::size_t n) { return table[i[n] + 1]; });
  const D<W> at = D<W>::from([&](std::size_t n) { return static_cast<double>(i[n]); });
  const D<W> v = lo + (hi - lo) * (p - at);
  return lanes::select(tau >= D<W>(0.0), v - 1.0, v);
}

// around() in the lanes of `wanted`; 0 in the others.
template <std::size_t W>
LIGHT_LANE D<W> around(const double* table, const D<W>& x, const D<W>& period, const Mask<W>& wanted) {
  const D<W> since = lanes::select(x < D<W>(0.0), x + 1.0, x);
  D<W> sum(0.0);
  // Mostly no edge is in reach: the nearest on either side tell.
  const D<W> last_tau = (since + 0.0) * period;
  const D<W> next_tau = (since + -1.0) * period;
  const Mask<W> last = wanted & (last_tau < D<W>(SINC_REACH));
  const Mask<W> next = wanted & (next_tau > D<W>(-SINC_REACH));
  if (!(last | next).any()) [[likely]] return sum;
  // Where no lane reaches a further edge or both nearest ones, as mostly,
  // each lane in reach sums its one nearest edge: one residual for every
  // lane, where the loops took one a side and tested each side's lanes, a
  // test that went either way from sample to sample where the lanes play
  // different notes. (The same sums: 0 and the one residual.)
  const Mask<W> further = (last & ((since + 1.0) * period < D<W>(SINC_REACH))) |
                          (next & ((since + -2.0) * period > D<W>(-SINC_REACH))) | (last & next);
  if (!further.any()) [[likely]] {
    return lanes::select(last | next, sum + residual(table, lanes::select(last, last_tau, next_tau)), sum);
  }
  Mask<W> on = wanted;
  D<W> k(0.0);
  for (int n = 0; n < SINC_MAX_EDGES; ++n, k += 1.0) {  // the last edge and earlier ones
    const D<W> tau = (since + k) * period;
    on = on & (tau < D<W>(SINC_REACH));
    if (!on.any()) break;
    sum = lanes::select(on, sum + residual(table, tau), sum);
  }
  on = wanted;
  k = D<W>(-1.0);
  for (int n = 1; n < SINC_MAX_EDGES; ++n, k += -1.0) {  // the coming ones
    const D<W> tau = (since + k) * period;
    on = on & (tau > D<W>(-SINC_REACH));
    if (!on.any()) break;
    sum = lanes::select(on, sum + residual(table, tau), sum);
  }
  return sum;
}

// A row of lane flags (all bits set where one holds).
template <std::size_t W>
LIGHT_LANE Mask<W> flags(const std::array<double, MAX>& row, std::size_t at) {
  using I = typename Mask<W>::V;
  return Mask<W>((I)get<W>(row, at).v);
}

template <std::size_t W>
LIGHT_LANE void put_flags(std::array<double, MAX>& row, std::size_t at, const Mask<W>& m) {
  using V = typename D<W>::V;
  put<W>(row, at, D<W>((V)m.v));
}

// Osc::tick_sinc for the oscillators in the lanes of `free`, their rows
// read by row(Oscillator) (flags as all bits set), their phases one sample
// on given to phase_to; `any_pulse` where some lane's PULSE_ACTIVE may be
// set: their outputs' ramp and pulse.
template <std::size_t W, class Row, class PhaseTo>
LIGHT_LANE void tick_rows(const double* sinc, bool any_pulse, const Mask<W>& free, Row row, PhaseTo phase_to,
                          D<W>& ramp, D<W>& pulse) {
  using I = typename Mask<W>::V;
  const D<W> phase = row(Group::PHASE);
  const D<W> period = row(Group::PERIOD);
  const D<W> duty = row(Group::DUTY);
  const D<W> bottom = row(Group::BOTTOM);
  const D<W> span = row(Group::SPAN);
  const D<W> height = row(Group::HEIGHT);
  const Mask<W> ramp_heard = free & Mask<W>((I)row(Group::RAMP_HEARD).v);
  const Mask<W> pulse_active = free & Mask<W>((I)row(Group::PULSE_ACTIVE).v);

  ramp = bottom + span * phase;
  pulse = lanes::select(phase < duty, height, D<W>(0.0));
  // The ramp's edges are the pulse's rising ones: their sum serves both.
  const D<W> rising = around(sinc, phase, period, ramp_heard | pulse_active);
  ramp = lanes::select(ramp_heard, ramp - span * rising, ramp);
  if (any_pulse) {  // (falling is 0 in the other lanes)
    const D<W> falling = around(sinc, phase - duty, period, pulse_active);
    pulse = lanes::select(pulse_active, pulse + height * (rising - falling), pulse);
  }

  D<W> next = phase + row(Group::INC);
  next = lanes::select(next >= D<W>(1.0), next - 1.0, next);
  phase_to(next);
}

// Osc::tick_sinc for oscillator `i` of the lanes of `free`, its phase one
// sample on in its row.
template <std::size_t W>
LIGHT_LANE void tick_sinc(Bank& b, std::size_t i, std::size_t block, const Mask<W>& free, D<W>& ramp, D<W>& pulse) {
  const std::size_t at = block * W;
  auto& r = b.oscillators[i];
  tick_rows<W>(
      b.sinc, b.any_pulse[i][block], free, [&](std::size_t row) __attribute__((always_inline)) { return get<W>(r[row], at); },
      [&](const D<W>& next) __attribute__((always_inline)) { put<W>(r[Group::PHASE], at, next); }, ramp, pulse);
}

// Both oscillators of a block of W lanes running free, side by side in a
// vector of 2W (a block of two where AVX2 runs four): one oscillator's
// voices, then the other's.
template <std::size_t W>
LIGHT_LANE void tick_pair(Bank& b, std::size_t block, D<W> (&o)[4]) {
  static_assert(W == 2);
  const std::size_t at = block * W;
  auto& r = b.oscillators;
  const auto halves = [](const D<2 * W>& d) __attribute__((always_inline)) {
    return std::array<D<W>, 2>{D<W>(__builtin_shufflevector(d.v, d.v, 0, 1)),
                               D<W>(__builtin_shufflevector(d.v, d.v, 2, 3))};
  };
  D<2 * W> ramp, pulse;
  tick_rows<2 * W>(
      b.sinc, b.any_pulse[0][block] || b.any_pulse[1][block], ~Mask<2 * W>(),
      [&](std::size_t row) __attribute__((always_inline)) {
        return D<2 * W>(__builtin_shufflevector(get<W>(r[0][row], at).v, get<W>(r[1][row], at).v, 0, 1, 2, 3));
      },
      [&](const D<2 * W>& next) __attribute__((always_inline)) {
        const std::array<D<W>, 2> h = halves(next);
        put<W>(r[0][Group::PHASE], at, h[0]);
        put<W>(r[1][Group::PHASE], at, h[1]);
      },
      ramp, pulse);
  const std::array<D<W>, 2> ramps = halves(ramp);
  const std::array<D<W>, 2> pulses = halves(pulse);
  o[0] = ramps[0];
  o[1] = pulses[0];
  o[2] = ramps[1];
  o[3] = pulses[1];
}

// The oscillators (in lanes where they run free), Light::wipers and
// Light::mix: the mixer's output.
// PAIRED: a block of two lanes in code built for AVX2 (tick_pair).
template <std::size_t W, bool PAIRED>
LIGHT_LANE D<W> mixed(Bank& b, std::size_t block) {
  const std::size_t at = block * W;
  auto& m = b.mixer;
  D<W> o[4];
  if (b.free[block].all) [[likely]] {
    if constexpr (PAIRED) {
      tick_pair<W>(b, block, o);
    } else {
      // (Each oscillator by its own index: o stays in registers.)
      tick_sinc<W>(b, 0, block, ~Mask<W>(), o[0], o[1]);
      tick_sinc<W>(b, 1, block, ~Mask<W>(), o[2], o[3]);
    }
  } else {
    for (std::size_t r = 0; r < 4; ++r) o[r] = get<W>(m[Group::RAMP1 + r], at);
    const Mask<W> free = flags<W>(m[Group::FREE], at);
    // (Tested once, and the loop unrolled: the phases' stores may write
    // the flag for all the compiler knows, and a loop it could not unroll
    // kept o in memory in every case.)
    const bool any = b.free[block].any;
#pragma GCC unroll 2
    for (std::size_t i = 0; any && i < 2; ++i) {
      D<W> ramp, pulse;
      tick_sinc<W>(b, i, block, free, ramp, pulse);
      o[2 * i] = lanes::select(free, ramp, o[2 * i]);
      o[2 * i + 1] = lanes::select(free, pulse, o[2 * i + 1]);
    }
  }
  const D<W> v[3] = {
      o[0] * get<W>(m[Group::LEFT1], at) + o[1] * get<W>(m[Group::RIGHT1], at),
      o[2] * get<W>(m[Group::LEFT2], at) + o[3] * get<W>(m[Group::RIGHT2], at),
      get<W>(m[Group::EXT_LAST], at),
  };
  put<W>(m[Group::EXT_LAST], at,
         get<W>(m[Group::LEFT_EXT], at) * get<W>(m[Group::EXTERNAL], at) +
             get<W>(m[Group::RIGHT_EXT], at) * get<W>(m[Group::NOISE], at));
  D<W> sum(0.0);
  for (std::size_t k = 0; k < 3; ++k) {
    const D<W> cap = get<W>(m[Group::CAP1 + k], at);
    const D<W> delta = v[k] - cap;
    put<W>(m[Group::CAP1 + k], at, cap + get<W>(m[Group::COEFF1 + k], at) * delta);
    sum += get<W>(m[Group::GAIN1 + k], at) * delta;
  }
  return sum * get<W>(m[Group::DRIVE], at);
}

// Lfo::advance's plain steps (no pull, no turn; Lfo::plain) for a block of
// W lanes over the pending samples from `from` on, each with its trigger
// input in lfo_triggers: the triangle's first segment from the voltage in
// LFO_V, and the trigger's state. At the first sample where a lane's step
// is not plain LFO_PLAIN holds the lanes whose step that was (the others
// keep theirs) and that sample is given; lfo_pending when every step was
// plain. Lanes beyond the group's voices count as plain. (The rate, the
// direction and the pull hold over plain steps: they are read once.)
template <std::size_t W>
LIGHT_LANE std::size_t lfo_steps(Bank& b, std::size_t block, std::size_t from) {
  const std::size_t at = block * W;
  auto& r = b.lfo;
  D<W> v = get<W>(r[Group::LFO_V], at);
  Mask<W> triggered = flags<W>(r[Group::LFO_TRIGGERED], at);
  const D<W> t = get<W>(r[Group::LFO_DT], at);
  const Mask<W> rising = flags<W>(r[Group::LFO_RISING], at);
  const D<W> rate = lanes::select(rising, get<W>(r[Group::LFO_RISE], at), get<W>(r[Group::LFO_FALL], at));
  const D<W> upper = get<W>(r[Group::LFO_UPPER], at);
  const D<W> lower = get<W>(r[Group::LFO_LOWER], at);
  const D<W> step = lanes::select(rising, rate * t, -rate * t);
  const Mask<W> unpulled = ~(get<W>(r[Group::LFO_PULL], at) > D<W>(0.0));
  const Mask<W> idle = ~Mask<W>::first(b.voices - at);
  std::size_t s = from;
  for (; s < b.lfo_pending; ++s) {
    const Mask<W> above = get<W>(b.lfo_triggers[s], at) > D<W>(1.0);
    const D<W> distance = lanes::select(rising, upper - v, v - lower);
    const D<W> to_threshold = lanes::max(distance / rate, D<W>(0.0));
    const Mask<W> plain = (~(above & ~triggered) & unpulled & at_most(t, to_threshold)) | idle;
    if (!plain.all()) {
      v = lanes::select(plain, v + step, v);
      triggered = (plain & above) | (~plain & triggered);
      put_flags<W>(r[Group::LFO_PLAIN], at, plain);
      break;
    }
    v = v + step;
    triggered = above;
  }
  put<W>(r[Group::LFO_V], at, v);
  put_flags<W>(r[Group::LFO_TRIGGERED], at, triggered);
  return s;
}

// Light::filter_converter for a block of W due control steps: the
// summer's pass and, where its output moved (a NaN always moves), the
// converter and the filter's coefficients, with the library's exp and log
// lane by lane.
template <std::size_t W>
LIGHT_LANE void filter_converter(Bank& b, std::size_t block) {
  const std::size_t at = block * W;
  auto& r = b.converters;
  const vcf::lanes_of::SummerLanes<W> summer{
      .frequency = get<W>(r[Group::FREQUENCY], at),
      .modulation = get<W>(r[Group::MODULATION], at),
      .in1 = get<W>(r[Group::IN1], at),
      .in2 = get<W>(r[Group::IN2], at),
      .modulation_r = get<W>(r[Group::MODULATION_R], at),
  };
  const auto [u, node] = vcf::lanes_of::cv_equivalent_from(summer, get<W>(r[Group::NODE], at), D<W>(1.0), 1);
  put<W>(r[Group::NODE], at, node);
  put<W>(r[Group::CV], at, u);
  const Mask<W> changed = unequal(u, get<W>(r[Group::LAST], at));
  put_flags<W>(r[Group::CHANGED], at, changed);
  if (!changed.any()) return;

  const D<W> l = vcf::lanes_of::converter_at(u, vcf::VCONV_LN_CURRENT);
  D<W> e = 0.0;
  for (std::size_t n = 0; n < W; ++n) {
    if (changed[n]) e.set(n, std::exp(l[n]));
  }
  const D<W> iabc = lanes::max(e, D<W>(1e-12));
  // vcf::ota_params(iabc)
  D<W> ln = 0.0;
  for (std::size_t n = 0; n < W; ++n) {
    if (changed[n]) ln.set(n, std::log(std::max(iabc[n], 1e-12)));
  }
  constexpr std::size_t last_row = tables_vcf::OTA.size() - 1;
  const lanes::Positions<W> p = lanes::positions((ln * 0.4342944819032518 + 10.0) * 4.0, last_row, last_row - 1);
  const D<W> o0 = vcf::lanes_of::column_at(tables_vcf::OTA, p, 0);
  const D<W> o1 = vcf::lanes_of::column_at(tables_vcf::OTA, p, 1);
  // vcf::k_in(iabc, o0)
  const D<W> x = lanes::max(0.5 * o0 * iabc, D<W>(1e-15));
  D<W> kr = 3.211625 / x;
  kr = 440.0 * kr / (2.0 * kr + 220.0);
  const D<W> k = kr / (100000.0 + kr);
  const D<W> vt2 = 2.0 * o1 * vcf::VT;
  const D<W> rate = get<W>(r[Group::RATE], at);
  const D<W> resonance = get<W>(r[Group::RESONANCE], at);
  const D<W> n = lanes::min(iabc * o0 * k / (3.062e-10 * vt2) * 0.944 / (2.0 * rate), D<W>(1.4));
  D<W> g = (15.0 - n * n) * n / (15.0 - 6.0 * n * n);
  g = g * (1.0 - 0.03 * lanes::min(2.0 * g, D<W>(1.0)) * lanes::min(resonance / 3.0, D<W>(1.0)));
  const D<W> k0 = (resonance + 0.025) * get<W>(r[Group::LAW_Q], at);
  const D<W> scale = vt2 / k;
  put<W>(r[Group::CONV_G], at, g);
  put<W>(r[Group::CONV_K0], at, k0);
  put<W>(r[Group::CONV_G0], at, 1.0 / ((k0 + g) * g + 1.0));
  put<W>(r[Group::CONV_SHARPEN], at,
         lanes::max(-0.05 * g * k0 + 0.25 - (0.14 * lanes::min(k0 / 1.5, D<W>(1.0)) + 0.25) * g * g, D<W>(0.0)));
  put<W>(r[Group::CONV_SAT_GAIN], at, 1.0 / scale);
  put<W>(r[Group::CONV_SAT_LIMIT], at, 0.15 * scale);
}

// A block of W lanes of the filter: its states, loaded for the sample, and
// its coefficients.
template <std::size_t W>
struct Filters {
  D<W> s1, s2, fb, lp0, lp1, bp0, bp1, hp;
  D<W> g, k0, g0, sharpen, sat_limit, held, fb_gain, mode;
  // Read where a rare branch needs them: kept over the steps they only
  // took registers from the others.
  const double* coefficients;
  bool any_bandpass, all_bandpass;

  LIGHT_LANE void load(const Bank& b, std::size_t block) {
    const std::size_t at = block * W;
    const auto& s = b.state;
    s1 = get<W>(s[Group::S1], at);
    s2 = get<W>(s[Group::S2], at);
    fb = get<W>(s[Group::FB], at);
    lp0 = get<W>(s[Group::LP0], at);
    lp1 = get<W>(s[Group::LP1], at);
    bp0 = get<W>(s[Group::BP0], at);
    bp1 = get<W>(s[Group::BP1], at);
    hp = get<W>(s[Group::HP], at);
    const auto& c = b.coefficients;
    g = get<W>(c[Group::G], at);
    k0 = get<W>(c[Group::K0], at);
    g0 = get<W>(c[Group::G0], at);
    sharpen = get<W>(c[Group::SHARPEN], at);
    sat_limit = get<W>(c[Group::SAT_LIMIT], at);
    held = get<W>(c[Group::HELD], at);
    fb_gain = get<W>(c[Group::FB_GAIN], at);
    mode = get<W>(c[Group::MODE], at);
    coefficients = c[0].data() + at;
    any_bandpass = b.bandpass[block].any;
    all_bandpass = b.bandpass[block].all;
  }

  LIGHT_LANE void save(Bank& b, std::size_t at) const {
    auto& s = b.state;
    put<W>(s[Group::S1], at, s1);
    put<W>(s[Group::S2], at, s2);
    put<W>(s[Group::FB], at, fb);
    put<W>(s[Group::LP0], at, lp0);
    put<W>(s[Group::LP1], at, lp1);
    put<W>(s[Group::BP0], at, bp0);
    put<W>(s[Group::BP1], at, bp1);
    put<W>(s[Group::HP], at, hp);
  }

  // Filter::tick, then Light::filter_step's clip and mix.
  LIGHT_LANE D<W> step(const D<W>& x) {
    // Only the lanes that take a branch need its divisions.
    const D<W> a1 = lanes::abs(s1);
    const Mask<W> loud = a1 > D<W>(2.0);
    D<W> k = k0;
    D<W> G = g0;
    if (loud.any()) [[unlikely]] {
      const D<W> q = lanes::segment<W>(coefficients + Group::Q * MAX);
      const D<W> e = (a1 - 2.0) * 0.17 / (a1 + 0.5) * q;
      k = lanes::select(loud, k0 + e, k0);
      G = lanes::select(loud & unequal(e, D<W>(0.0)), D<W>(1.0) / ((g + k) * g + 1.0), g0);
    }

    const D<W> u = x + k * fb;
    D<W> band = (g * (u - s2) + s1) * G;
    D<W> low = g * band + s2;
    D<W> high = u - k * band - low;
    const Mask<W> saturated = (lanes::abs(high) >= sat_limit) | (lanes::abs(band) >= sat_limit);
    if (saturated.any()) [[unlikely]] {
      const D<W> sat_gain = lanes::segment<W>(coefficients + Group::SAT_GAIN * MAX);
      const D<W> A = tanh_ratio(high * sat_gain);
      const D<W> B = tanh_ratio(band * sat_gain);
      const D<W> band2 = ((u - s2) * A * g + s1) / ((k + g * B) * A * g + 1.0);
      const D<W> low2 = g * B * band2 + s2;
      const D<W> high2 = u - k * band2 - low2;
      band = lanes::select(saturated, band2, band);
      low = lanes::select(saturated, low2, low);
      high = lanes::select(saturated, high2, high);
    }

    s1 = 2.0 * band - s1;
    s2 = 2.0 * low - s2;
    // Filter::tick's hold (copysign(held, s) beyond ±held) as a clamp: the
    // same bits for a positive or NaN hold, which the converter gives.
    s1 = lanes::clamp(s1, -held, held);
    s2 = lanes::clamp(s2, -held, held);
    fb = fb + fb_gain * (band - fb);

    const D<W> out_lp = lp0 - sharpen * (low - 2.0 * lp0 + lp1);
    const D<W> out_bp = bp0 - 0.5 * sharpen * (band - 2.0 * bp0 + bp1);
    const D<W> out_hp = hp;
    lp1 = lp0;
    lp0 = low;
    bp1 = bp0;
    bp0 = band;
    hp = high;

    if (all_bandpass) return soft_clip(out_bp);
    D<W> clipped_low, clipped_high;
    soft_clip_both(out_lp, out_hp, clipped_low, clipped_high);
    const D<W> mixed = clipped_low + mode * (clipped_high - clipped_low);
    if (!any_bandpass) return mixed;
    using I = typename Mask<W>::V;
    const Mask<W> bandpass((I)lanes::segment<W>(coefficients + Group::BANDPASS * MAX).v);
    return lanes::select(bandpass, soft_clip(out_bp), mixed);
  }
};

// Amp::tick for a block of lanes.
template <std::size_t W>
LIGHT_LANE D<W> amplify(Bank& b, std::size_t at, const D<W>& y) {
  auto& s = b.state;
  const auto& c = b.coefficients;
  const auto clamp = [](const D<W>& v, const D<W>& low, const D<W>& high) {
    return lanes::select(v < low, low, lanes::select(high < v, high, v));
  };
  const D<W> input_cap = get<W>(s[Group::INPUT_CAP], at);
  const D<W> input_current = get<W>(s[Group::INPUT_CURRENT], at);
  const D<W> input_step = get<W>(c[Group::INPUT_STEP], at);
  const D<W> i = (y - input_cap - input_step * input_current) * get<W>(c[Group::COUPLING], at);
  put<W>(s[Group::INPUT_CAP], at, input_cap + input_step * (input_current + i));
  put<W>(s[Group::INPUT_CURRENT], at, i);

  const D<W> v = (get<W>(c[Group::VCA_OFFSET], at) - i * get<W>(c[Group::R_IN], at)) * get<W>(c[Group::INV_VT2], at);
  const D<W> w = clamp(v, D<W>(-3.0), D<W>(3.0));
  const D<W> a = get<W>(c[Group::GAIN], at) * w * tanh_ratio(w) + get<W>(c[Group::OFFSET], at);
  const D<W> target = -100000.0 * a - get<W>(b.amp_in, at);
  const D<W> opamp_was = get<W>(s[Group::OPAMP], at);
  const D<W> slew = get<W>(c[Group::SLEW], at);
  const D<W> opamp = opamp_was + clamp(target - opamp_was, -slew, slew);
  put<W>(s[Group::OPAMP], at, opamp);

  const D<W> output_cap = get<W>(s[Group::OUTPUT_CAP], at);
  const D<W> output_current = get<W>(s[Group::OUTPUT_CURRENT], at);
  const D<W> output_step = get<W>(c[Group::OUTPUT_STEP], at);
  const D<W> j = (opamp - output_cap - output_step * output_current) * get<W>(c[Group::OUTPUT_NORM], at);
  put<W>(s[Group::OUTPUT_CAP], at, output_cap + output_step * (output_current + j));
  put<W>(s[Group::OUTPUT_CURRENT], at, j);
  return 47000.0 * j;
}

// The taps of every stage, shared by every voice, each in every lane of a
// row: read straight into the products, where broadcasting a value took
// its own instructions.
struct Taps {
  Group::Rows<10> up39;
  Group::Rows<3> up11;
  Group::Rows<11> down11;
  Group::Rows<39> down39;
};

template <std::size_t N>
Group::Rows<N> in_lanes(const std::array<double, N>& c) {
  Group::Rows<N> rows;
  for (std::size_t k = 0; k < N; ++k) rows[k].fill(c[k]);
  return rows;
}

const Taps& taps() {
  static const Taps t = [] {
    const Steps s;
    return Taps{in_lanes(s.up39.coefficients()), in_lanes(s.up11.coefficients()), in_lanes(s.down11.coefficients()),
                in_lanes(s.down39.coefficients())};
  }();
  return t;
}

// Steps::run and the amplifier for K neighbouring blocks of W lanes from
// `first`: bank.in to bank.out. The blocks' steps are independent: taken
// stage by stage, one block's after the other's, the processor overlaps
// their chains of dependent operations, where a whole block's chain after
// the other's left it waiting on each in turn. The stages' positions and
// phases stay in registers over the sample, one of each for every block:
// the blocks of a group take their windows at position 0 and push alike at
// every sample, so they agree (a position for each block took twice the
// integer registers, and their values were spilled). The first decimator pushes twice or four
// times a sample, so every sample finds it at the phase begin found
// (ODD11, the stage's phase()): a known phase leaves no test of whether a
// push gives an output.
template <std::size_t W, bool ODD11, bool PAIRED, std::size_t K>
LIGHT_LANE void chain(Bank& b, std::size_t first, const Taps& t) {
  D<W> x[K];
#pragma GCC unroll 2
  for (std::size_t k = 0; k < K; ++k) x[k] = mixed<W, PAIRED>(b, first + k);
  Filters<W> f[K];
  D<W> out[K];
#pragma GCC unroll 2
  for (std::size_t k = 0; k < K; ++k) {
    f[k].load(b, first + k);
    out[k] = D<W>(0.0);
  }
  std::size_t p11 = b.down11.position[first];
  bool phase11 = ODD11;
  // Each block's push into a stage at the blocks' position `p`, which
  // moves on once.
  const auto each = [&](std::size_t& p, auto&& push) __attribute__((always_inline)) {
    std::size_t q = p;
#pragma GCC unroll 2
    for (std::size_t k = 0; k < K; ++k) {
      q = p;
      push(k, q);
    }
    p = q;
  };
  // The first decimator's push of every block.
  const auto down11 = [&](const D<W> (&in)[K], D<W> (&y)[K]) __attribute__((always_inline)) {
    bool given = false;
    each(p11, [&](std::size_t k, std::size_t& q) __attribute__((always_inline)) {
      bool phase = phase11;
      given = resample::push_down_kept_at<W>(b.down11, q, phase, (first + k) * W, in[k], t.down11, y[k]);
    });
    phase11 = !phase11;
    return given;
  };
  // Every block's two filter steps.
  const auto steps = [&](const D<W> (&u1)[K], const D<W> (&u2)[K], D<W> (&f1)[K], D<W> (&f2)[K])
                         __attribute__((always_inline)) {
#pragma GCC unroll 2
    for (std::size_t k = 0; k < K; ++k) f1[k] = f[k].step(u1[k]);
#pragma GCC unroll 2
    for (std::size_t k = 0; k < K; ++k) f2[k] = f[k].step(u2[k]);
  };
  // The blocks' positions back into every block's.
  const auto keep = [&](auto& ring, std::size_t p) __attribute__((always_inline)) {
#pragma GCC unroll 2
    for (std::size_t k = 0; k < K; ++k) ring.position[first + k] = p;
  };
  std::size_t up11 = b.up11.position[first];
  if (b.factor == 2) {
    D<W> u1[K], u2[K], f1[K], f2[K], y[K];
    each(up11, [&](std::size_t k, std::size_t& q) __attribute__((always_inline)) {
      resample::push_up_kept_at<W>(b.up11, q, (first + k) * W, x[k], t.up11, u1[k], u2[k]);
    });
    steps(u1, u2, f1, f2);
    down11(f1, y);
    if (down11(f2, y)) {
#pragma GCC unroll 2
      for (std::size_t k = 0; k < K; ++k) out[k] = y[k];
    }
  } else if (b.factor == 4) {
    std::size_t p39 = b.down39.position[first];
    std::size_t up39 = b.up39.position[first];
    bool phase39 = b.down39.phase[first];
    D<W> v[2][K];
    each(up39, [&](std::size_t k, std::size_t& q) __attribute__((always_inline)) {
      resample::push_up_kept_at<W>(b.up39, q, (first + k) * W, x[k], t.up39, v[0][k], v[1][k]);
    });
#pragma GCC unroll 2
    for (const auto& e : v) {
      D<W> u1[K], u2[K], f1[K], f2[K], h[K];
      each(up11, [&](std::size_t k, std::size_t& q) __attribute__((always_inline)) {
        resample::push_up_kept_at<W>(b.up11, q, (first + k) * W, e[k], t.up11, u1[k], u2[k]);
      });
      steps(u1, u2, f1, f2);
      down11(f1, h);
      if (down11(f2, h)) {
        bool given = false;
        each(p39, [&](std::size_t k, std::size_t& q) __attribute__((always_inline)) {
          bool phase = phase39;
          D<W> y;
          given = resample::push_down_kept_at<W>(b.down39, q, phase, (first + k) * W, h[k], t.down39, y);
          if (given) out[k] = y;
        });
        phase39 = !phase39;
      }
    }
    keep(b.down39, p39);
    keep(b.up39, up39);
#pragma GCC unroll 2
    for (std::size_t k = 0; k < K; ++k) b.down39.phase[first + k] = phase39;
  } else {
#pragma GCC unroll 2
    for (std::size_t k = 0; k < K; ++k) out[k] = f[k].step(x[k]);
  }
  keep(b.down11, p11);
  keep(b.up11, up11);
#pragma GCC unroll 2
  for (std::size_t k = 0; k < K; ++k) f[k].save(b, (first + k) * W);
#pragma GCC unroll 2
  for (std::size_t k = 0; k < K; ++k) put<W>(b.out, (first + k) * W, amplify<W>(b, (first + k) * W, out[k]));
}

#undef LIGHT_LANE

// Each step over the blocks of `n` lanes, in one function a width: one
// call a sample rather than a block.
#define LIGHT_BLOCKS(name, W, step)                         \
  void name(Bank& b, std::size_t n) {                       \
    for (std::size_t block = 0; block * W < n; ++block) step; \
  }
// Four lanes in AVX-512's encoding (Group::fours_in_avx512): the same
// 256-bit vectors with 32 registers, where two blocks' values in 16 were
// spilled and read back about 500 times a sample.
#define FOURS_IN_AVX512 "avx2,avx512f,avx512vl,avx512dq"
// The chains read the taps once a call: the guard of their first reading,
// which may call, kept in each block's step had its values spilled around
// it.
// Blocks of four lanes step two at a time (see chain): with 16 vector
// registers, their values spilled are still cheaper than one block's chain
// waiting on the other's.
#define LIGHT_CHAINS(name, W, odd, paired)                                               \
  void name(Bank& b, std::size_t n) {                                                    \
    const Taps& t = taps();                                                              \
    const std::size_t blocks = (n + W - 1) / W;                                          \
    std::size_t block = 0;                                                               \
    if constexpr (W == 4) {                                                              \
      for (; block + 2 <= blocks; block += 2) chain<W, odd, paired, 2>(b, block, t);     \
    }                                                                                    \
    for (; block < blocks; ++block) chain<W, odd, paired, 1>(b, block, t);               \
  }
ZL58_LANES_TARGET("avx512f") LIGHT_CHAINS(light_chain8, 8, false, false)
ZL58_LANES_TARGET("avx2") LIGHT_CHAINS(light_chain4, 4, false, false)
ZL58_LANES_TARGET(FOURS_IN_AVX512) LIGHT_CHAINS(light_chain4_avx512, 4, false, false)
ZL58_LANES_TARGET("avx2") LIGHT_CHAINS(light_chain2_avx2, 2, false, true)
LIGHT_CHAINS(light_chain2, 2, false, false)
ZL58_LANES_TARGET("avx512f") LIGHT_CHAINS(light_chain8_odd, 8, true, false)
ZL58_LANES_TARGET("avx2") LIGHT_CHAINS(light_chain4_odd, 4, true, false)
ZL58_LANES_TARGET(FOURS_IN_AVX512) LIGHT_CHAINS(light_chain4_avx512_odd, 4, true, false)
ZL58_LANES_TARGET("avx2") LIGHT_CHAINS(light_chain2_avx2_odd, 2, true, true)
LIGHT_CHAINS(light_chain2_odd, 2, true, false)
ZL58_LANES_TARGET("avx512f") LIGHT_BLOCKS(light_converter8, 8, filter_converter<8>(b, block))
ZL58_LANES_TARGET("avx2") LIGHT_BLOCKS(light_converter4, 4, filter_converter<4>(b, block))
ZL58_LANES_TARGET("avx2") LIGHT_BLOCKS(light_converter2_avx2, 2, filter_converter<2>(b, block))
LIGHT_BLOCKS(light_converter2, 2, filter_converter<2>(b, block))
#undef LIGHT_BLOCKS
#undef LIGHT_CHAINS
#undef FOURS_IN_AVX512
ZL58_LANES_TARGET("avx512f") std::size_t light_lfo8(Bank& b, std::size_t block, std::size_t from) {
  return lfo_steps<8>(b, block, from);
}
ZL58_LANES_TARGET("avx2") std::size_t light_lfo4(Bank& b, std::size_t block, std::size_t from) {
  return lfo_steps<4>(b, block, from);
}
ZL58_LANES_TARGET("avx2") std::size_t light_lfo2_avx2(Bank& b, std::size_t block, std::size_t from) {
  return lfo_steps<2>(b, block, from);
}
std::size_t light_lfo2(Bank& b, std::size_t block, std::size_t from) { return lfo_steps<2>(b, block, from); }

using BlockStep = void (*)(Bank&, std::size_t);

// A step at each width. Two lanes have theirs twice: in the baseline's
// encoding and in AVX2's, whose three operands and blends take a fifth
// fewer instructions (lanes::pairs_in_avx2).
template <class Step>
struct BlockSteps {
  Step eight, four, two, two_avx2;
};
// (The chains for each phase of the first decimator: see chain.)
constexpr std::array<BlockSteps<BlockStep>, 2> CHAINS = {{
    {light_chain8, light_chain4, light_chain2, light_chain2_avx2},
    {light_chain8_odd, light_chain4_odd, light_chain2_odd, light_chain2_avx2_odd},
}};
constexpr std::array<BlockStep, 2> CHAINS4_AVX512 = {light_chain4_avx512, light_chain4_avx512_odd};
constexpr BlockSteps<Group::LfoSteps> LFOS = {light_lfo8, light_lfo4, light_lfo2, light_lfo2_avx2};
constexpr BlockSteps<BlockStep> CONVERTERS = {light_converter8, light_converter4, light_converter2,
                                              light_converter2_avx2};

// The step of `steps` for blocks of `width` lanes; `avx2` where two lanes
// run in their AVX2 form (lanes::pairs_in_avx2).
template <class Step>
Step step_at(std::size_t width, bool avx2, const BlockSteps<Step>& steps) {
  return width == 8 ? steps.eight : width == 4 ? steps.four : avx2 ? steps.two_avx2 : steps.two;
}

// A whole lane of all bits set: BAND-PASS on.
double lane_flag(bool on) {
  const std::uint64_t bits = on ? ~std::uint64_t{0} : 0;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Tests turn the AVX-512 form of four lanes off to run their AVX2 form.
std::atomic<bool> fours_avx512_allowed{true};

}  // namespace

bool Group::fours_in_avx512() {
#if defined(__x86_64__)
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                          __builtin_cpu_supports("avx512dq");
#else
  constexpr bool has = false;
#endif
  return has && fours_avx512_allowed.load(std::memory_order_relaxed);
}

void Group::allow_fours_in_avx512(bool allow) {
  fours_avx512_allowed.store(allow, std::memory_order_relaxed);
}

void Group::Bank::clear_but_ring_rows() {
  state = {};
  coefficients = {};
  oscillators = {};
  mixer = {};
  lfo = {};
  converters = {};
  sinc = nullptr;
  const auto clear_counters = [](auto& ring) {
    ring.position = {};
    ring.phase = {};
  };
  clear_counters(up39);
  clear_counters(up11);
  clear_counters(down11);
  clear_counters(down39);
  factor = 1;
  voices = 0;
  bandpass = {};
  free = {};
  any_pulse = {};
  lfo_triggers = {};
  lfo_pending = 0;
  amp_in = {};
  out = {};
}

void Group::begin(std::span<Light* const> voices) {
  voices_ = voices.first(std::min(voices.size(), lanes::MAX));
  // The narrowest vectors that hold the group: idle lanes cost as much as
  // busy ones. (Two blocks of four step side by side: see chain.)
  width_ = std::min(lanes::width(lanes::Model::LO), lanes::MAX);
  if (voices_.size() < 2) width_ = 1;
  if (width_ > 2 && voices_.size() <= 2) width_ = 2;
  if (width_ > 4 && voices_.size() <= 4) width_ = 4;
  // The stages' phases agree between samples (each runs a whole number of
  // output periods per sample); voices that somehow disagree run alone.
  for (const Light* v : voices_) {
    if (!alike(*v, *voices_[0]) || v->sinc.data() != voices_[0]->sinc.data() || v->steps.down11.phase() != voices_[0]->steps.down11.phase() ||
        v->steps.down39.phase() != voices_[0]->steps.down39.phase()) {
      width_ = 1;
    }
  }
  if (width_ < 2) return;
  const bool avx2 = lanes::pairs_in_avx2();
  const std::size_t odd = voices_[0]->steps.down11.phase() ? 1 : 0;
  chains_ = width_ == 4 && fours_in_avx512() ? CHAINS4_AVX512[odd] : step_at(width_, avx2, CHAINS[odd]);
  lfos_ = step_at(width_, avx2, LFOS);
  converters_ = step_at(width_, avx2, CONVERTERS);
  bank_.clear_but_ring_rows();
  owned_ = {};
  bank_.voices = voices_.size();
  bank_.factor = voices_[0]->steps.factor;
  bank_.sinc = voices_[0]->sinc.data();
  bank_.down11.phase.fill(voices_[0]->steps.down11.phase());
  bank_.down39.phase.fill(voices_[0]->steps.down39.phase());
  samples_ = 0;
  // Each block's BANDPASS, which holds like the panel (idle lanes' outputs
  // go nowhere).
  for (std::size_t block = 0; block * width_ < voices_.size(); ++block) {
    Bank::Blocks& bandpass = bank_.bandpass[block];
    bandpass.all = true;
    for (std::size_t k = block * width_; k < std::min((block + 1) * width_, voices_.size()); ++k) {
      bandpass.any = bandpass.any || voices_[k]->panel.vcf.bandpass;
      bandpass.all = bandpass.all && voices_[k]->panel.vcf.bandpass;
    }
  }
  for (std::size_t k = 0; k < voices_.size(); ++k) {
    const Light& v = *voices_[k];
    sync_[k] = v.panel.sync;
    gates_[k] = v.gate;
    next_[k] = v.countdown;
    from_[k] = 0u - v.since - 1u;
    load(k);
  }
  // Lanes beyond the voices in the last block start as the first voice's:
  // their outputs go nowhere, but silent ones (a filter's limit of 0 V)
  // took the filter's rare saturated branch at every step.
  const std::size_t lanes_used = (voices_.size() + width_ - 1) / width_ * width_;
  const auto copy = [&](auto& rows) {
    for (auto& row : rows) std::fill(row.begin() + voices_.size(), row.begin() + lanes_used, row[0]);
  };
  copy(bank_.state);
  copy(bank_.coefficients);
  for (auto& o : bank_.oscillators) copy(o);
  copy(bank_.mixer);
  copy(bank_.lfo);
  copy(bank_.up39.rows);
  copy(bank_.up11.rows);
  copy(bank_.down11.rows);
  copy(bank_.down39.rows);
  flag_blocks();
}

void Group::flag_blocks() {
  const auto set = [](const std::array<double, MAX>& row, std::size_t k) {
    return std::bit_cast<std::uint64_t>(row[k]) != 0;  // lane_flag(true)
  };
  for (std::size_t block = 0; block * width_ < voices_.size(); ++block) {
    bank_.free[block] = {.any = false, .all = true};
    bank_.any_pulse[0][block] = false;
    bank_.any_pulse[1][block] = false;
    for (std::size_t k = block * width_; k < std::min((block + 1) * width_, voices_.size()); ++k) {
      bank_.free[block].any = bank_.free[block].any || set(bank_.mixer[FREE], k);
      bank_.free[block].all = bank_.free[block].all && set(bank_.mixer[FREE], k);
      for (std::size_t i = 0; i < 2; ++i) {
        bank_.any_pulse[i][block] = bank_.any_pulse[i][block] || set(bank_.oscillators[i][PULSE_ACTIVE], k);
      }
    }
  }
}

void Group::load(std::size_t k) {
  const Light& v = *voices_[k];
  const Filter& f = v.filter;
  const Amp& a = v.amp;
  const std::array<double, STATES> s = {
      f.s1,        f.s2,        f.fb, f.lp[0], f.lp[1], f.bp[0], f.bp[1], f.hp,
      a.input_cap, a.input_current, a.output_cap, a.output_current, a.opamp,
  };
  for (std::size_t r = 0; r < STATES; ++r) bank_.state[r][k] = s[r];
  const voice::Derived& d = v.derived;
  const std::array<double, FREE> m = {
      0.0,           0.0,           0.0,           0.0,
      d.mix[0].left, d.mix[0].right, d.mix[1].left, d.mix[1].right, d.mix[2].left, d.mix[2].right,
      v.mix_coeff[0], v.mix_coeff[1], v.mix_coeff[2], v.mix_gain[0], v.mix_gain[1], v.mix_gain[2], v.drive,
      v.mix_cap[0],  v.mix_cap[1],  v.mix_cap[2],  v.ext_last,
      0.0,           0.0,
  };
  for (std::size_t r = 0; r < FREE; ++r) bank_.mixer[r][k] = m[r];
  const lfo::Settings& lfo = v.derived.lfo;
  const std::array<double, LFO_ROWS - LFO_RISE> l = {lfo.rising, lfo.falling, lfo.upper, lfo.lower, v.dt};
  for (std::size_t r = LFO_RISE; r < LFO_ROWS; ++r) bank_.lfo[r][k] = l[r - LFO_RISE];
  take_lfo(k);
  refresh(k);
  bank_.up39.take(k, v.steps.up39.window());
  bank_.up11.take(k, v.steps.up11.window());
  bank_.down11.take(k, v.steps.down11.window());
  bank_.down39.take(k, v.steps.down39.window());
}

void Group::refresh(std::size_t k) {
  refresh_filter(k);
  refresh_control(k, true);
  const Light& v = *voices_[k];
  const std::array<double, COEFFICIENTS - MODE> c = {
      v.mode, lane_flag(v.panel.vcf.bandpass),
      v.amp.input_step, v.amp.output_step, v.amp.output_norm, v.amp.slew, v.derived.vca_offset,
  };
  for (std::size_t r = MODE; r < COEFFICIENTS; ++r) bank_.coefficients[r][k] = c[r - MODE];
}

void Group::refresh_filter(std::size_t k) {
  const Filter& f = voices_[k]->filter;
  const std::array<double, COUPLING> c = {
      f.g,         f.k0,        f.q, f.G0, f.sharpen, f.sat_gain,
      f.sat_limit, 3.0 / f.sat_gain,  // the states' hold, as Filter::tick divides it
      2.0 * (1.0 - f.q),               // the feedback's gain, as Filter::tick multiplies it
  };
  for (std::size_t r = 0; r < COUPLING; ++r) bank_.coefficients[r][k] = c[r];
}

void Group::refresh_control(std::size_t k, bool shapes) {
  const Light& v = *voices_[k];
  const std::array<double, MODE - COUPLING> c = {
      v.bias.coupling, v.bias.r_in, v.bias.inv_vt2, v.bias.gain, v.bias.offset,
  };
  for (std::size_t r = COUPLING; r < MODE; ++r) bank_.coefficients[r][k] = c[r - COUPLING];
  for (std::size_t i = 0; shapes && i < 2; ++i) {
    const Shape shape = v.shape(i);
    const std::array<double, OSCILLATOR_ROWS - INC> o = {
        shape.inc,    shape.period, shape.duty, shape.bottom, shape.span, shape.height,
        lane_flag(shape.ramp_heard), lane_flag(shape.pulse_active()),
    };
    for (std::size_t r = INC; r < OSCILLATOR_ROWS; ++r) bank_.oscillators[i][r][k] = o[r - INC];
  }
}

void Group::store(std::size_t k) {
  Light& v = *voices_[k];
  Filter& f = v.filter;
  const auto& s = bank_.state;
  f.s1 = s[S1][k];
  f.s2 = s[S2][k];
  f.fb = s[FB][k];
  f.lp = {s[LP0][k], s[LP1][k]};
  f.bp = {s[BP0][k], s[BP1][k]};
  f.hp = s[HP][k];
  Amp& a = v.amp;
  a.input_cap = s[INPUT_CAP][k];
  a.input_current = s[INPUT_CURRENT][k];
  a.output_cap = s[OUTPUT_CAP][k];
  a.output_current = s[OUTPUT_CURRENT][k];
  a.opamp = s[OPAMP][k];
  const auto& m = bank_.mixer;
  v.mix_cap = {m[CAP1][k], m[CAP2][k], m[CAP_EXT][k]};
  v.ext_last = m[EXT_LAST][k];
  const std::size_t block = k / width_;
  v.steps.up39.set_window(bank_.up39.window(k, block));
  v.steps.up11.set_window(bank_.up11.window(k, block));
  v.steps.down11.set_window(bank_.down11.window(k, block), bank_.down11.phase[block]);
  v.steps.down39.set_window(bank_.down39.window(k, block), bank_.down39.phase[block]);
}

void Group::take_lfo(std::size_t k) {
  const lfo::Lfo& o = voices_[k]->lfo;
  bank_.lfo[LFO_V][k] = o.v;
  bank_.lfo[LFO_RISING][k] = lane_flag(o.rising);
  bank_.lfo[LFO_TRIGGERED][k] = lane_flag(o.triggered);
  bank_.lfo[LFO_PULL][k] = o.pull_left;
}

void Group::give_lfo(std::size_t k) {
  lfo::Lfo& o = voices_[k]->lfo;
  o.v = bank_.lfo[LFO_V][k];
  o.triggered = std::bit_cast<std::uint64_t>(bank_.lfo[LFO_TRIGGERED][k]) != 0;
}

void Group::give_back(std::size_t k) {
  // As Osc::tick_sinc leaves an oscillator (its shape the lanes' since the
  // last control step).
  for (std::size_t i = 0; i < 2; ++i) {
    Light& v = *voices_[k];
    Osc& o = v.oscs[i];
    o.phase = bank_.oscillators[i][PHASE][k];
    o.ideal_out = o.ideal(v.shape(i));
    o.carry = {};
    o.past.clear();
  }
  owned_[k] = false;
}

void Group::catch_up_lfos() {
  // The plain steps in lanes, the others alone in their order.
  const std::size_t n = voices_.size();
  const std::size_t pending = bank_.lfo_pending;
  for (std::size_t block = 0; block * width_ < n; ++block) {
    for (std::size_t s = 0; (s = lfos_(bank_, block, s)) < pending; ++s) {
      for (std::size_t k = block * width_; k < std::min(n, (block + 1) * width_); ++k) {
        if (std::bit_cast<std::uint64_t>(bank_.lfo[LFO_PLAIN][k]) != 0) continue;  // lane_flag(true)
        Light& v = *voices_[k];
        give_lfo(k);
        v.lfo.advance(v.derived.lfo, bank_.lfo_triggers[s][k], v.dt);
        take_lfo(k);
      }
    }
  }
  bank_.lfo_pending = 0;
}

void Group::end() {
  if (width_ >= 2) {
    catch_up_lfos();
    for (std::size_t k = 0; k < voices_.size(); ++k) {
      Light& v = *voices_[k];
      v.since = samples_ - 1u - from_[k];
      v.countdown = next_[k] - samples_;
      store(k);
      give_lfo(k);
      if (owned_[k]) give_back(k);
    }
  }
  voices_ = {};
  width_ = 1;
}

[[gnu::always_inline]] inline void Group::step(const voice::Inputs* const* inputs, double* out) {
  const std::size_t n = voices_.size();
  if (width_ < 2) {
    for (std::size_t k = 0; k < n; ++k) out[k] = voices_[k]->process(*inputs[k]);
    return;
  }
  // The sample's inputs into the lanes, the control steps that are due
  // (Light::count on the group's own counters) and the voices whose
  // oscillators step alone or come into the lanes or leave them.
  std::array<std::size_t, MAX> due;
  std::size_t dues = 0;
  std::array<std::size_t, MAX> others;
  std::array<bool, MAX> others_free;
  std::size_t other = 0;
  auto& l = bank_.lfo;
  auto& m = bank_.mixer;
  const unsigned t = samples_;
  const std::size_t pending = bank_.lfo_pending;
  for (std::size_t k = 0; k < n; ++k) {
    const voice::Inputs& in = *inputs[k];
    bank_.lfo_triggers[pending][k] = in.lfo_trigger;
    m[EXTERNAL][k] = in.external;
    m[NOISE][k] = in.noise;
    bank_.amp_in[k] = in.amp_in;
    // (Oscillators in the lanes ran free: their panel has no SYNC.)
    if (!owned_[k] || Light::held(in, 0) || Light::held(in, 1)) [[unlikely]] {
      others_free[other] = Light::free_running(sync_[k], in);
      others[other++] = k;
    }
    if (t == next_[k] || in.gate != gates_[k]) due[dues++] = k;
  }
  samples_ = t + 1;

  // The LFOs, read only by the control steps, catch up before them.
  bank_.lfo_pending = pending + 1;
  if (dues > 0 || bank_.lfo_pending == LFO_PENDING) catch_up_lfos();

  // The oscillators' other steps read the voice's own, with the duty
  // change's correction a control step owes them. (A free-running step
  // drops it: the control step may write it to stale oscillators.)
  for (std::size_t j = 0; j < other; ++j) {
    const std::size_t k = others[j];
    if (owned_[k]) give_back(k);
  }

  bool reflag = false;  // a FREE or PULSE_ACTIVE row changed (flag_blocks)

  // The due control steps, their envelopes side by side.
  for (std::size_t j = 0; j < dues; ++j) {
    const std::size_t k = due[j];
    Light& v = *voices_[k];
    const voice::Inputs& in = *inputs[k];
    v.since = t - from_[k];
    next_[k] = t + v.interval;
    from_[k] = t;
    gates_[k] = in.gate;
    v.lfo.v = l[LFO_V][k];  // the control step reads the LFO's output
    const double step = v.control_start(in);
    envs_[2 * j] = {&v.envs[0], &v.derived.env1, &v.resting[0], in.gate, step, 0.0};
    envs_[2 * j + 1] = {&v.envs[1], &v.derived.env2, &v.resting[1], in.gate, step, 0.0};
  }
  if (dues > 0) {
    env::step(std::span(envs_.data(), 2 * dues));
    // The rest of each step (Light::control_finish_but_filter), its VCOs'
    // converters in lanes.
    using Bits = std::array<std::uint64_t, 2>;
    std::array<Bits, MAX> cv_was, duties_was;
    for (std::size_t j = 0; j < dues; ++j) {
      Light& v = *voices_[due[j]];
      v.env_out = {envs_[2 * j].out, envs_[2 * j + 1].out};
      cv_was[j] = std::bit_cast<Bits>(v.last_cv);
      duties_was[j] = std::bit_cast<Bits>(v.duties);
      v.control_finish_begin();
      for (std::size_t i = 0; i < 2; ++i) vcos_.add(v, i, *inputs[due[j]]);
    }
    vcos_.solve(width_);
    // The filters' converters in lanes, one a due step; lanes beyond them
    // repeat the first step's (finite, never given back).
    auto& c = bank_.converters;
    std::array<bool, MAX> reshaped;
    for (std::size_t j = 0; j < MAX; ++j) {
      if (j >= dues && (j & (width_ - 1)) == 0) break;  // (the widths are powers of two)
      Light& v = *voices_[due[j < dues ? j : 0]];
      if (j < dues) {
        v.control_finish_end(*inputs[due[j]]);
        // The shapes move only with a VCO converter's input (from which a
        // NaN's run gives what it gave) or a duty.
        reshaped[j] =
            cv_was[j] != std::bit_cast<Bits>(v.last_cv) || duties_was[j] != std::bit_cast<Bits>(v.duties);
      }
      const vcf::Summer s = v.filter_summer(*inputs[due[j < dues ? j : 0]]);
      const std::array<double, CV> row = {
          s.in1, s.in2, s.frequency, s.modulation, s.modulation_r, v.vcf_node, v.last_vcf_cv,
          v.law.rate, v.law.resonance, v.law.q,
      };
      for (std::size_t k = 0; k < CV; ++k) c[k][j] = row[k];
    }
    converters_(bank_, dues);
    for (std::size_t j = 0; j < dues; ++j) {
      Light& v = *voices_[due[j]];
      v.vcf_node = c[NODE][j];
      if (std::bit_cast<std::uint64_t>(c[CHANGED][j]) != 0) {
        v.last_vcf_cv = c[CV][j];
        Filter& f = v.filter;
        f.g = c[CONV_G][j];
        f.k0 = c[CONV_K0][j];
        f.q = v.law.q;
        f.G0 = c[CONV_G0][j];
        f.sharpen = c[CONV_SHARPEN][j];
        f.sat_gain = c[CONV_SAT_GAIN][j];
        f.sat_limit = c[CONV_SAT_LIMIT][j];
        refresh_filter(due[j]);
      }
      refresh_control(due[j], reshaped[j]);
      reflag = reflag || reshaped[j];
    }
  }

  for (std::size_t j = 0; j < other; ++j) {
    const std::size_t k = others[j];
    if (others_free[j]) {
      for (std::size_t i = 0; i < 2; ++i) bank_.oscillators[i][PHASE][k] = voices_[k]->oscs[i].phase;
      owned_[k] = true;
    } else {
      const std::array<double, 4> o = voices_[k]->oscillators(*inputs[k]);
      for (std::size_t r = 0; r < 4; ++r) m[RAMP1 + r][k] = o[r];
    }
    reflag = reflag || (std::bit_cast<std::uint64_t>(m[FREE][k]) != 0) != others_free[j];
    m[FREE][k] = lane_flag(others_free[j]);
  }
  if (reflag) flag_blocks();
  chains_(bank_, n);
  // Two at a time, the odd one last: a copy of a count the compiler does
  // not know went to the library's memmove at every sample.
  std::size_t k = 0;
  for (; k + 2 <= n; k += 2) std::memcpy(&out[k], &bank_.out[k], 2 * sizeof(double));
  if (k < n) out[k] = bank_.out[k];
}

void Group::process(std::span<const voice::Inputs* const> inputs, std::span<double> out) {
  step(inputs.data(), out.data());
}

void Group::process(std::span<const Frame> inputs, std::span<std::array<double, MAX>> out) {
  const std::size_t samples = std::min(inputs.size(), out.size());
  for (std::size_t i = 0; i < samples; ++i) step(inputs[i].data(), out[i].data());
}

}  // namespace zl58::light
