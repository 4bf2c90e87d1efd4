// The oscillators' converters of a LO group's control steps side by side.
#include "zl58/light_control_lanes.h"

// The lane code gives and takes wide vectors by value inside its inlined
// helpers, which the compilers note as an ABI change for code without AVX;
// all of it is inlined into the function of its width, built for that
// width's instruction set.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "zl58/lanes.h"
#include "zl58/panel.h"
#include "zl58/tables_vco.h"
#include "zl58/vco.h"

namespace zl58::light {
namespace {

using lanes::D;
using lanes::Mask;
using Rows = ConverterLanes::Rows;
using enum ConverterLanes::Row;

#define ZL58_LANE [[gnu::always_inline]] inline

// A whole lane of all bits set where `on`.
double lane_flag(bool on) { return std::bit_cast<double>(on ? ~std::uint64_t{0} : std::uint64_t{0}); }
bool flagged(double flag) { return std::bit_cast<std::uint64_t>(flag) != 0; }

template <std::size_t N>
ZL58_LANE Mask<N> flags(const double* p) {
  using I = typename Mask<N>::V;
  I v;
  std::memcpy(&v, p, sizeof v);
  return Mask<N>(v != 0);
}

// lookup::linear lane by lane, for a table's `top` (its last index).
template <std::size_t N, std::size_t R>
ZL58_LANE D<N> linear(const std::array<double, R>& table, const D<N>& x) {
  return lanes::linear_at(table, lanes::positions(x, static_cast<double>(R - 1), R - 2));
}

// Lanes `first` on: one pass of the summer from the node
// (vco::Summer::cv_equivalent_from), the trims (panel::Parts::vco_cv),
// and the converter where its input moved, as Light::converters_but_filter
// computes them.
template <std::size_t N>
ZL58_LANE void convert(Rows& r, std::size_t first) {
  const auto row = [&](std::size_t k) { return lanes::segment<N>(r.row[k] + first); };
  const auto put = [&](std::size_t k, const D<N>& d) { lanes::store_segment<N>(r.row[k] + first, d); };
  const D<N> k = lanes::clamp(row(KNOB), D<N>(0.0), D<N>(1.0));
  const D<N> u = vco::summer_pass(row(NODE), row(IN1), row(IN2), k, vco::knob_r(k), row(MODULATION),
                                  vco::modulation_path_r(row(MODULATION_R)));
  put(NODE_AFTER, linear(tables_vco::EXPO_VS, (u + 4.0) / 0.01));
  // Trims at 0 (either sign) give the voltage back as it is.
  const D<N> volts_oct = row(VOLTS_OCT);
  const D<N> init_freq = row(INIT_FREQ);
  const auto zero = [](const D<N>& t) { return (t >= 0.0) & ~(t > 0.0); };
  const D<N> trimmed =
      lanes::select(zero(volts_oct) & zero(init_freq), u, panel::vco_trimmed(u, volts_oct, init_freq));
  const D<N> cv = lanes::select(flags<N>(r.row[PASS] + first), trimmed, row(CV));
  put(CV, cv);
  const Mask<N> changed = lanes::compare<lanes::Compare::UNEQUAL, N>(cv.v, row(LAST).v);
  put(CHANGED, D<N>((typename D<N>::V)changed.v));
  D<N> bottom = row(BOTTOM);
  D<N> span = row(SPAN);
  if (changed.any()) {
    const lanes::Positions<N> at = lanes::positions((cv + 3.0) * 4.0, 55.999999999, 55);
    const D<N> ln = lanes::linear_at(core_ln_frequency(), at);
    D<N> frequency = 0.0;
    for (std::size_t n = 0; n < N; ++n) {
      if (changed[n]) frequency.set(n, std::exp(ln[n]));
    }
    const D<N> inc = lanes::min(frequency / row(RATE), D<N>(0.45));
    put(INC, inc);
    put(PERIOD, 1.0 / inc);
    const D<N> threshold = lanes::column_at(tables_vco::CORE, at, 1);
    const D<N> restart = lanes::column_at(tables_vco::CORE, at, 2);
    // vco::ramp::saw_at
    const D<N> low = linear(tables_vco::SAW_OUT, (restart - 1.0) * 8.0);
    const D<N> high = linear(tables_vco::SAW_OUT, (threshold - 1.0) * 8.0);
    bottom = lanes::select(changed, low, bottom);
    span = lanes::select(changed, high - low, span);
    put(BOTTOM, bottom);
    put(SPAN, span);
  }
  // The duty of the comparator's level on the ramp (light.cc's duty_of).
  const D<N> y = lanes::clamp((row(LEVEL) - bottom) / span, D<N>(0.0), D<N>(1.0));
  put(DUTY, y - 0.1 * y * (1.0 - y));
}

template <std::size_t N>
ZL58_LANE void convert_all(Rows& r, std::size_t count) {
  for (std::size_t first = 0; first < count; first += N) convert<N>(r, first);
}

#undef ZL58_LANE

ZL58_LANES_TARGET("avx512f") void convert8(Rows& r, std::size_t count) { convert_all<8>(r, count); }
ZL58_LANES_TARGET("avx2") void convert4(Rows& r, std::size_t count) { convert_all<4>(r, count); }
ZL58_LANES_TARGET("avx2") void convert2_avx2(Rows& r, std::size_t count) { convert_all<2>(r, count); }
void convert2(Rows& r, std::size_t count) { convert_all<2>(r, count); }

vco::Summer summer_of(const Rows& r, std::size_t m) {
  return {.in1 = r.row[IN1][m],
          .in2 = r.row[IN2][m],
          .knob = r.row[KNOB][m],
          .modulation = r.row[MODULATION][m],
          .modulation_r = r.row[MODULATION_R][m]};
}

}  // namespace

void ConverterLanes::add(Light& voice, std::size_t i, const voice::Inputs& inputs) {
  auto& row = rows_.row;
  const std::size_t m = count_++;
  vco::Summer summer;
  const bool pass = voice.vco_summer(i, inputs, summer);
  const Light::Pass& was = voice.passes[i];
  const panel::Parts& parts = voice.panel.parts;
  const std::array<double, INPUTS> in = {
      summer.in1, summer.in2, summer.knob, summer.modulation, summer.modulation_r, voice.node[i],
      parts.vco_volts_oct, parts.vco_init_freq, lane_flag(pass), was.cv, voice.last_cv[i], was.level,
      voice.ramp_range[i].bottom, voice.ramp_range[i].span, voice.sample_rate,
  };
  for (std::size_t k = 0; k < INPUTS; ++k) row[k][m] = in[k];
  rows_.voices[m] = &voice;
  rows_.vcos[m] = i;
}

void ConverterLanes::solve(std::size_t width) {
  auto& row = rows_.row;
  const std::size_t count = count_;
  count_ = 0;
  if (count == 0) return;
  if (width >= 2) {
    // Lanes beyond the last repeat the first: finite, never given back.
    // (The widths are powers of two: a mask, where the remainder took the
    // processor's slow division.)
    for (std::size_t m = count; (m & (width - 1)) != 0; ++m) {
      for (std::size_t k = 0; k < INPUTS; ++k) row[k][m] = row[k][0];
    }
    switch (width) {
      case 8: convert8(rows_, count); break;
      case 4: convert4(rows_, count); break;
      default: lanes::pairs_in_avx2() ? convert2_avx2(rows_, count) : convert2(rows_, count); break;
    }
  }
  for (std::size_t m = 0; m < count; ++m) {
    Light& v = *rows_.voices[m];
    const std::size_t i = rows_.vcos[m];
    const bool pass = flagged(row[PASS][m]);
    if (width < 2) {
      // The plain form: the voice's own step for this VCO.
      if (pass) {
        const vco::Summer summer = summer_of(rows_, m);
        double x = v.node[i];
        const double cv = v.panel.parts.vco_cv(summer.cv_equivalent_from(x, 1));
        v.vco_pass(i, summer, cv, x);
      }
      v.vco_converter(i);
      continue;
    }
    if (pass) v.vco_pass(i, summer_of(rows_, m), row[CV][m], row[NODE_AFTER][m]);
    v.vco_took(i, flagged(row[CHANGED][m]), row[INC][m], row[PERIOD][m], {row[BOTTOM][m], row[SPAN][m]},
               row[DUTY][m]);
  }
}

}  // namespace zl58::light
