#include "zl58/vca.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "base/bits.h"
#include "zl58/elementary.h"
#include "zl58/lookup.h"
#include "zl58/ota.h"
#include "zl58/tables_ctl.h"

namespace zl58::vca {
namespace {

constexpr std::size_t LAST_ROW = tables_ctl::CTL.size() - 1;
static_assert(LAST_ROW == CONTROL_LAST_ROW + 1);
constexpr double IDLE_INPUT = -2.4125178415818645e-5;  // the OTA input's offset at idle (V)

// Where control voltage `v` falls on the CTL grid.
lookup::Position control_position(double v) {
  return lookup::position((v + 1.0) / 0.05, CONTROL_TOP, CONTROL_LAST_ROW);
}

double control_current(double v) { return vca_control(v).control; }

const std::array<BiasRow, LAST_ROW + 1>& bias_table() {
  static const std::array<BiasRow, LAST_ROW + 1> table = [] {
    // ln(gain), offset fraction, inv_vt2 and r_in at each row.
    std::array<std::array<double, 4>, LAST_ROW + 1> at{};
    for (std::size_t j = 0; j <= LAST_ROW; ++j) {
      const Bias b = Bias::make(std::max(tables_ctl::CTL[j][1], 1e-12), 0.0);
      at[j] = {std::log(b.gain), tables_ctl::VCA_IDLE[j] / b.gain - vcf::tanh(IDLE_INPUT * b.inv_vt2, false),
               b.inv_vt2, b.r_in};
    }
    std::array<BiasRow, LAST_ROW + 1> rows{};
    for (std::size_t j = 0; j <= LAST_ROW; ++j) {
      const std::size_t up = std::min(j + 1, LAST_ROW);
      const double p0 = at[j > 0 ? j - 1 : 0][0];
      const double p1 = at[j][0];
      const double p2 = at[up][0];
      const double p3 = at[std::min(j + 2, LAST_ROW)][0];
      rows[j] = {p1,
                 0.5 * p2 - 0.5 * p0,
                 p0 - 2.5 * p1 + 2.0 * p2 - 0.5 * p3,
                 1.5 * p1 - 0.5 * p0 - 1.5 * p2 + 0.5 * p3,
                 at[j][1],
                 at[up][1] - at[j][1],
                 at[j][2],
                 at[up][2] - at[j][2],
                 at[j][3],
                 at[up][3] - at[j][3]};
    }
    return rows;
  }();
  return table;
}

double coupling_of(double r_in, double dt) { return 1.0 / (r_in + 100000.0 + dt / 3e-7); }

}  // namespace

const BiasRow* bias_rows() { return bias_table().data(); }

ControlCurrents vca_control(double v) {
  const lookup::Position p = control_position(v);
  const auto& lo = tables_ctl::CTL[p.row];
  const auto& hi = tables_ctl::CTL[p.row + 1];
  return {lookup::lerp(lo[0], hi[0], p.fraction), lookup::lerp(lo[1], hi[1], p.fraction)};
}

namespace {

// One control_v solve, a step at a time. The iteration settles inside one
// CTL row, so each step first tries the row of the step before: where the
// grid position lies inside that row (and below the clamp) it is the row
// control_position gives, with the same fraction, and the result is the same
// bit for bit; the slow path (float to index and back, the row's loads)
// leaves the chain of steps.
class ControlSolve {
 public:
  ControlSolve(double source, double r) : source_(source), k_(r - NOMINAL_R), v_(source) {}

  void step() {
    const double x = (v_ + 1.0) / 0.05;
    double fraction = x - row_;
    if (!(fraction >= 0.0 && fraction < 1.0 && x <= CONTROL_TOP)) {
      const lookup::Position p = control_position(v_);
      row_ = static_cast<double>(static_cast<long long>(p.row));
      lo_ = tables_ctl::CTL[p.row][0];
      span_ = tables_ctl::CTL[p.row + 1][0] - lo_;
      fraction = p.fraction;
    }
    v_ = source_ - k_ * (lo_ + fraction * span_);  // lookup::lerp, with the row's span kept
  }
  double v() const { return v_; }

  static constexpr int STEPS = CONTROL_STEPS;

 private:
  double source_;
  double k_;
  double row_ = std::numeric_limits<double>::quiet_NaN();  // none yet: the first step looks up
  double lo_ = 0.0;
  double span_ = 0.0;  // the next row's value less lo_
  double v_;
};

using base::bits;

}  // namespace

double control_v(double source, double r) {
  if (r == NOMINAL_R) return source;
  ControlSolve solve(source, r);
  for (int n = 0; n < ControlSolve::STEPS; ++n) solve.step();
  return solve.v();
}

double ControlMemo::missed(double source, double r) {
  const double v = vca::control_v(source, r);
  entries_[next_] = {bits(source), bits(r), v, true};
  next_ ^= 1;
  return v;
}

void ControlMemo::prime(double a, double b, double r) {
  if (r == NOMINAL_R) return;
  Entry ea = find(a, r);
  Entry eb = find(b, r);
  if (ea.valid && eb.valid) return;
  if (!ea.valid && !eb.valid) {
    ControlSolve sa(a, r);
    ControlSolve sb(b, r);
    for (int n = 0; n < ControlSolve::STEPS; ++n) {
      sa.step();
      sb.step();
    }
    ea = {bits(a), bits(r), sa.v(), true};
    eb = {bits(b), bits(r), sb.v(), true};
  } else if (!ea.valid) {
    ea = {bits(a), bits(r), vca::control_v(a, r), true};
  } else {
    eb = {bits(b), bits(r), vca::control_v(b, r), true};
  }
  entries_ = {ea, eb};
  next_ = 0;
}

bool ControlMemo::same_as(const ControlMemo& other) const {
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    const Entry& e = entries_[k];
    const Entry& o = other.entries_[k];
    if (e.valid != o.valid) return false;
    // Any NaN result is the same NaN to the circuit.
    const bool same_v = bits(e.v) == bits(o.v) || (std::isnan(e.v) && std::isnan(o.v));
    if (e.valid && (e.source != o.source || e.r != o.r || !same_v)) return false;
  }
  return next_ == other.next_;
}

double v_on() {
  double a = 10.0;
  for (int n = 0; n < 60; ++n) a = 0.5 * a + 0.5 * (15.0 - 22000.0 * control_current(a));
  return a;
}

double v_on_with(double r) {
  if (r == NOMINAL_R) return v_on();
  double a = 10.0;
  for (int n = 0; n < 60; ++n) a = 0.5 * a + 0.5 * (15.0 - 22000.0 * control_current(control_v(a, r)));
  return control_v(a, r);
}

double iabc_on() { return vca_control(v_on()).bias; }

Bias Bias::make(double iabc, double dt) {
  const vcf::OtaRow row = vcf::ota_params(iabc);
  const double k = vcf::k_in(iabc, row[0]);
  Bias b;
  b.gain = iabc * row[0];
  b.offset = iabc * row[2];
  b.inv_vt2 = 1.0 / (row[1] * 2.0 * vcf::VT);
  b.r_in = 100000.0 * k / (1.0 - k);
  b.coupling = coupling_of(b.r_in, dt);
  return b;
}

Bias bias_at(double v, double dt) {
  const lookup::Position p = control_position(v);
  const BiasRow& row = bias_table()[p.row];
  const double t = p.fraction;
  Bias b;
  // catmull's sum and lookup::lerp's, in their order.
  b.gain = elementary::exp(row.log_gain + t * row.slope + t * t * row.curve + t * t * t * row.cubic);
  b.offset = (row.offset + t * row.offset_span) * b.gain;
  b.inv_vt2 = row.inv_vt2 + t * row.inv_vt2_span;
  b.r_in = row.r_in + t * row.r_in_span;
  b.coupling = coupling_of(b.r_in, dt);
  return b;
}

void Vca::settle(const Bias& bias, double x, double w, double y) {
  vc_in = x;
  i_in = 0.0;
  const double th = vcf::tanh(w * bias.inv_vt2, bias.exact);
  v_op = -100000.0 * (y / 100000.0 + th * bias.gain + bias.offset);
  vc_out = v_op;
  i_out = 0.0;
}

}  // namespace zl58::vca
