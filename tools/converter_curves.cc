// Simulates the two control converters of a voice and writes their tables as
// C++ source:
//
//   converter_curves <repository root>
//
// writes src/zl58/tables_vcf_data.cc (VCONV, the filter's exponential
// converter) and src/zl58/tables_ctl_data.cc (CTL and VCA_IDLE, the
// amplifier's control input). The build compiles this program but never runs
// it; its output is committed.
//
// Each device model below has as many free constants as there are measured
// points on its curve. The program solves them (Newton's method) so that the
// model passes through the measured points, checks that it meets each one to
// 1e-12 (relative), prints the constants it found, and writes the measured
// decimal values at those rows, so they are reproduced bit for bit. Everywhere else the table is the model,
// which is smooth and, where the device is, monotone.
//
// Filter converter, VCONV (u = -6 + 0.01·j V, j = 0..2200):
//   column 0, the summing node: the summer's op-amp holds its inverting input
//   at its input offset plus output / open-loop gain, the gain falling
//   slightly with the output swing:
//       e(u) = E0 + u·(B + C·u)
//   E0 = -1.7496 mV, B = 5.1554e-6 (open-loop gain about 194 000), C = 5.65e-14.
//   column 1, ln of the bias current: an exponential converter scaled to one
//   octave a volt, its emitter resistance R_E taking a little of the drive at
//   high currents, feeding a current source that runs out of headroom at
//   I_MAX (a soft limit of order 4):
//       ln I_e = K + ln 2·u - I_e·R_E / VT
//       I     = I_e / (1 + (I_e / I_MAX)^4)^(1/4)
//   K = -13.450 (I_e = 1.44 µA at 0 V), R_E = 1.73 Ω, I_MAX = 0.949 mA, VT = 0.025693 V.
//
// Amplifier control input, CTL and VCA_IDLE (v = -1 + 0.05·j V, j = 0..340),
// driven through R_S = 47 kΩ:
//   column 0, the current drawn: the bias input is the base-emitter junction
//   of a current mirror (saturation current I_S, ideality N, bulk resistance
//   R_B) in parallel with a surface leakage G_L towards V_L:
//       v = V_d + R_S·I,  I = I_j + G_L·(V_d - V_L),
//       I_j = I_S·(exp((V_d - R_B·I_j) / (N·VT)) - 1)
//   I_S = 1.209e-14 A, N = 1.00063, R_B = 0.773 Ω, G_L = 1.010 pS, V_L = -11.72 mV.
//   column 1, the bias current: the mirror passes β/(β + 2) of the junction
//   current, its transistors' current gain falling at small currents, on top
//   of a floor I_F (leakage of the mirror's output):
//       bias = I_F + I_j·β/(β + 2),  β = BETA/(1 + (IK² / (I_j² + I0²))^(M/2))
//   I_F = 14.74 pA, BETA = 203.1, IK = 10.64 nA, M = 0.372, I0 = 3.27 pA.
//   VCA_IDLE, the amplifier OTA's output current with no signal: its input sits
//   at W = -24.125 µV, shifted by the mismatch KAPPA of its input transistors'
//   base currents (a fraction of the bias) flowing through the input's
//   resistance to ground; its outputs add a mismatch EPS (a fraction of the
//   bias), a leakage I_LK and a pin-to-pin leakage G from the control input:
//       idle = bias·(o0·tanh(u) + o2 + EPS) + I_LK + G·V_d,
//       u    = (W + KAPPA·bias·r_in) / (2·o1·VT)
//   with o0, o1, o2 the OTA table read smoothly (Catmull-Rom over its rows)
//   at the bias and r_in from the OTA input divider at the bias.
//   KAPPA = 4.49e-6, EPS = -8.3e-8, I_LK = -15.0 pA, G = 33.6 pS.
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "zl58/tables_vcf.h"
#include "zl58/vcf.h"

namespace {

constexpr double VT = zl58::vcf::VT;

using Vector = std::vector<double>;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "converter_curves: %s\n", message.c_str());
  std::exit(1);
}

// Solves a square linear system by Gaussian elimination with partial pivoting.
Vector solve_linear(std::vector<Vector> a, Vector b) {
  const std::size_t n = b.size();
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < n; ++r) {
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    }
    std::swap(a[c], a[pivot]);
    std::swap(b[c], b[pivot]);
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = a[r][c] / a[c][c];
      for (std::size_t k = c; k < n; ++k) a[r][k] -= f * a[c][k];
      b[r] -= f * b[c];
    }
  }
  Vector x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = b[i] / a[i][i];
  return x;
}

// A measured point: grid row and value.
struct Point {
  std::size_t row;
  double value;
};

// The constants `p` of `model` (constants, row) → value that put the model
// through `points`, by Newton's method on the relative errors with a
// finite-difference Jacobian; `scale` sets each constant's difference step.
Vector fit(const std::string& what, std::span<const Point> points,
           const std::function<double(const Vector&, std::size_t)>& model, Vector p, const Vector& scale) {
  const auto residuals = [&](const Vector& q) {
    Vector r;
    for (const Point& m : points) r.push_back((model(q, m.row) - m.value) / std::fabs(m.value));
    return r;
  };
  const std::size_t n = p.size();
  double worst = 0.0;
  for (int iteration = 0; iteration < 100; ++iteration) {
    const Vector r = residuals(p);
    worst = 0.0;
    for (double x : r) worst = std::fmax(worst, std::fabs(x));
    if (worst < 1e-14) return p;
    std::vector<Vector> jacobian(n, Vector(n));
    for (std::size_t k = 0; k < n; ++k) {
      Vector q = p;
      const double h = 1e-7 * std::fmax(std::fabs(p[k]), scale[k]);
      q[k] += h;
      const Vector rq = residuals(q);
      for (std::size_t i = 0; i < n; ++i) jacobian[i][k] = (rq[i] - r[i]) / h;
    }
    Vector minus_r(n);
    for (std::size_t i = 0; i < n; ++i) minus_r[i] = -r[i];
    const Vector step = solve_linear(jacobian, minus_r);
    for (std::size_t k = 0; k < n; ++k) p[k] += step[k];
  }
  fail(fmt::format("{}: the fit did not converge (worst relative error {:g})", what, worst));
}

// Replaces the model's values at the measured rows by the measured ones,
// after checking that the model meets them.
void pin(const std::string& what, std::span<double> column, std::span<const Point> points) {
  for (const Point& p : points) {
    const double error = std::fabs(column[p.row] - p.value) / std::fabs(p.value);
    if (!(error <= 1e-12))
      fail(fmt::format("{}: row {} misses {:.17g} by {:g}", what, p.row, p.value, error));
    column[p.row] = p.value;
  }
}

// ---- Filter converter ---------------------------------------------------

constexpr std::size_t VCONV_ROWS = 2201;
double vconv_u(std::size_t j) { return (static_cast<double>(j) - 600.0) / 100.0; }

constexpr std::array<Point, 3> VCONV_NODE_POINTS = {
    {{600, -0.0017496186138976633}, {1000, -0.0017289968645764486}, {2200, -0.0016671316057728092}}};
constexpr std::array<Point, 3> VCONV_LN_POINTS = {
    {{600, -13.450592884660708}, {1000, -10.67946069046214}, {2200, -6.960270745948445}}};

struct Converter {
  double k, r_e_over_vt, ln_max;  // K, R_E/VT (1/A), ln I_MAX

  // ln I at summer output `u`.
  double ln_current(double u) const {
    // y = ln I_e solves y + (R_E/VT)·e^y = K + ln 2·u; from the right the
    // convex equation converges monotonically.
    const double s = k + std::numbers::ln2 * u;
    double y = s;
    for (int n = 0; n < 200; ++n) {
      const double e = r_e_over_vt * std::exp(y);
      const double step = (y + e - s) / (1.0 + e);
      y -= step;
      if (std::fabs(step) <= 1e-17 * std::fabs(y)) break;
    }
    return y - std::log1p(std::exp(4.0 * (y - ln_max))) / 4.0;
  }
};

std::array<std::array<double, 2>, VCONV_ROWS> vconv() {
  // Column 0: the quadratic through the three measured points.
  const double e0 = VCONV_NODE_POINTS[0].value;
  const double s1 = (VCONV_NODE_POINTS[1].value - e0) / 4.0;
  const double s2 = (VCONV_NODE_POINTS[2].value - e0) / 16.0;
  const double c = (s2 - s1) / 12.0;
  const double b = s1 - 4.0 * c;
  std::printf("VCONV node: E0 = %.9g V, B = %.9g (gain %.6g), C = %.6g\n", e0, b, 1.0 / b, c);

  const auto model = [](const Vector& p) { return Converter{p[0], p[1], p[2]}; };
  const Vector p = fit("VCONV", VCONV_LN_POINTS,
                       [&](const Vector& q, std::size_t row) { return model(q).ln_current(vconv_u(row)); },
                       {-13.45, 68.0, std::log(9.5e-4)}, {1.0, 1.0, 1.0});
  const Converter converter = model(p);
  std::printf("VCONV current: K = %.9g, R_E = %.6g ohm, I_MAX = %.6g A\n", p[0], p[1] * VT, std::exp(p[2]));

  std::array<double, VCONV_ROWS> node{};
  std::array<double, VCONV_ROWS> ln{};
  for (std::size_t j = 0; j < VCONV_ROWS; ++j) {
    const double u = vconv_u(j);
    node[j] = e0 + u * (b + c * u);
    ln[j] = converter.ln_current(u);
  }
  pin("VCONV node", node, VCONV_NODE_POINTS);
  pin("VCONV current", ln, VCONV_LN_POINTS);
  std::array<std::array<double, 2>, VCONV_ROWS> out{};
  for (std::size_t j = 0; j < VCONV_ROWS; ++j) out[j] = {node[j], ln[j]};
  return out;
}

// ---- Amplifier control input --------------------------------------------

constexpr std::size_t CTL_ROWS = 341;
double ctl_v(std::size_t j) { return (static_cast<double>(j) - 20.0) / 20.0; }

constexpr double R_S = 47000.0;
constexpr double IDLE_INPUT = -2.4125178415818645e-5;

constexpr std::array<Point, 5> CTL_CONTROL_POINTS = {{{0, -1.0103987891046766e-12},
                                                      {20, 1.1840757544234499e-14},
                                                      {30, 7.928403440627737e-7},
                                                      {100, 7.278744811604631e-5},
                                                      {340, 0.00032728010925477086}}};
constexpr std::array<Point, 5> CTL_BIAS_POINTS = {{{0, 1.4729883979214264e-11},
                                                   {20, 1.473987598643589e-11},
                                                   {30, 7.835886222662403e-7},
                                                   {100, 7.205144394051288e-5},
                                                   {340, 0.00032402122791691523}}};
constexpr std::array<Point, 4> IDLE_POINTS = {{{0, -5.6953742872165444e-11},
                                               {30, -2.3644663497971086e-10},
                                               {100, 1.9490415246180856e-8},
                                               {340, 1.4025543045414058e-7}}};

// The control input's operating point at one control voltage.
struct Operating {
  double current;   // drawn from the source
  double junction;  // the mirror junction's current
  double node;      // the input pin's voltage V_d
};

struct ControlInput {
  double ln_is, n, r_b, ln_g_l, v_l;

  // Everything at junction voltage `vj` (the voltage across the ideal
  // junction), and the source voltage that puts it there.
  struct State {
    double v;
    Operating op;
    double dv;  // dv/dvj
  };
  State at(double vj) const {
    const double nvt = n * VT;
    const double is = std::exp(ln_is);
    const double g_l = std::exp(ln_g_l);
    const double ij = is * std::expm1(vj / nvt);
    const double dij = is * std::exp(vj / nvt) / nvt;
    const double vd = vj + r_b * ij;
    const double current = ij + g_l * (vd - v_l);
    const double v = vd + R_S * current;
    const double dv = 1.0 + r_b * dij + R_S * (dij + g_l * (1.0 + r_b * dij));
    return {v, {current, ij, vd}, dv};
  }

  // The operating point at control voltage `v`: Newton's method kept inside
  // a shrinking bracket (v rises with vj).
  Operating solve(double v) const {
    double lo = -40.0;
    double hi = 1.5;
    double vj = std::fmin(v, 0.5);
    for (int n = 0; n < 400; ++n) {
      const State s = at(vj);
      if (s.v == v) return s.op;
      (s.v < v ? lo : hi) = vj;
      double next = vj - (s.v - v) / s.dv;
      if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
      if (next == vj || hi - lo <= 1e-17) return s.op;
      vj = next;
    }
    return at(vj).op;
  }
};

struct Mirror {
  double floor, beta, ln_ik, m, ln_i0;

  double bias(double ij) const {
    const double ik = std::exp(ln_ik);
    const double i0 = std::exp(ln_i0);
    const double b = beta / (1.0 + std::pow(ik * ik / (ij * ij + i0 * i0), m / 2.0));
    return floor + ij * b / (b + 2.0);
  }
};

// The OTA table read smoothly at a bias: Catmull-Rom over its rows.
struct SmoothOta {
  std::array<zl58::vcf::SegmentTable, 3> columns;

  SmoothOta() {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      std::array<double, zl58::tables_vcf::OTA.size()> samples{};
      for (std::size_t r = 0; r < samples.size(); ++r) samples[r] = zl58::tables_vcf::OTA[r][c];
      columns[c] = zl58::vcf::segments(samples, false);
    }
  }
  std::array<double, 3> at(double bias) const {
    const double x = (std::log(bias) * 0.4342944819032518 + 10.0) * 4.0;
    return {zl58::vcf::cubic(columns[0], x).value, zl58::vcf::cubic(columns[1], x).value,
            zl58::vcf::cubic(columns[2], x).value};
  }
};

struct Idle {
  double kappa, eps, i_lk, g;

  double current(const SmoothOta& ota, double bias, double node) const {
    const auto [o0, o1, o2] = ota.at(bias);
    const double k = zl58::vcf::k_in(bias, o0);
    const double r_in = 100000.0 * k / (1.0 - k);
    const double u = (IDLE_INPUT + kappa * bias * r_in) / (2.0 * o1 * VT);
    return bias * (o0 * std::tanh(u) + o2 + eps) + i_lk + g * node;
  }
};

struct ControlTables {
  std::array<std::array<double, 2>, CTL_ROWS> ctl{};
  std::array<double, CTL_ROWS> idle{};
};

ControlTables control_tables() {
  const auto input_of = [](const Vector& p) { return ControlInput{p[0], p[1], p[2], p[3], p[4]}; };
  const Vector pi =
      fit("CTL control", CTL_CONTROL_POINTS,
          [&](const Vector& q, std::size_t row) { return input_of(q).solve(ctl_v(row)).current; },
          {std::log(1.2e-14), 1.0, 0.8, std::log(1e-12), -0.01}, {1.0, 1.0, 1.0, 1.0, 0.01});
  const ControlInput input = input_of(pi);
  std::printf("CTL input: I_S = %.6g A, N = %.6g, R_B = %.6g ohm, G_L = %.6g S, V_L = %.6g V\n",
              std::exp(pi[0]), pi[1], pi[2], std::exp(pi[3]), pi[4]);

  std::array<Operating, CTL_ROWS> ops{};
  for (std::size_t j = 0; j < CTL_ROWS; ++j) ops[j] = input.solve(ctl_v(j));

  const auto mirror_of = [](const Vector& p) { return Mirror{p[0], p[1], p[2], p[3], p[4]}; };
  const Vector pm =
      fit("CTL bias", CTL_BIAS_POINTS,
          [&](const Vector& q, std::size_t row) { return mirror_of(q).bias(ops[row].junction); },
          {1.474e-11, 200.0, std::log(1e-7), 0.5, std::log(1e-9)}, {1e-11, 1.0, 1.0, 1.0, 1.0});
  const Mirror mirror = mirror_of(pm);
  std::printf("CTL mirror: I_F = %.6g A, BETA = %.6g, IK = %.6g A, M = %.6g, I0 = %.6g A\n", pm[0], pm[1],
              std::exp(pm[2]), pm[3], std::exp(pm[4]));

  ControlTables out;
  std::array<double, CTL_ROWS> control{};
  std::array<double, CTL_ROWS> bias{};
  for (std::size_t j = 0; j < CTL_ROWS; ++j) {
    control[j] = ops[j].current;
    bias[j] = mirror.bias(ops[j].junction);
  }
  pin("CTL control", control, CTL_CONTROL_POINTS);
  pin("CTL bias", bias, CTL_BIAS_POINTS);

  const SmoothOta ota;
  const auto idle_of = [](const Vector& p) { return Idle{p[0], p[1], p[2], p[3]}; };
  const Vector pd =
      fit("VCA_IDLE", IDLE_POINTS,
          [&](const Vector& q, std::size_t row) { return idle_of(q).current(ota, bias[row], ops[row].node); },
          {1e-4, 1e-6, -4.8e-11, 0.0}, {1e-6, 1e-6, 1e-11, 1e-11});
  const Idle idle = idle_of(pd);
  std::printf("VCA_IDLE: KAPPA = %.6g, EPS = %.6g, I_LK = %.6g A, G = %.6g S\n", pd[0], pd[1], pd[2], pd[3]);
  for (std::size_t j = 0; j < CTL_ROWS; ++j) {
    out.ctl[j] = {control[j], bias[j]};
    out.idle[j] = idle.current(ota, bias[j], ops[j].node);
  }
  pin("VCA_IDLE", out.idle, IDLE_POINTS);
  return out;
}

// ---- Output ------------------------------------------------------------

void write(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) fail("cannot write " + temporary);
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !written) fail("cannot write " + temporary);
  if (std::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot rename " + temporary);
}

std::string number(double x) { return fmt::format("{:.17g}", x); }

std::string vconv_source(const std::array<std::array<double, 2>, VCONV_ROWS>& table) {
  std::string s =
      "// Generated by tools/converter_curves.cc: the filter's exponential converter,\n"
      "// simulated from its device model (see the tool). Do not edit; run the tool.\n"
      "#include \"zl58/tables_vcf.h\"\n\n"
      "namespace zl58::tables_vcf {\n\n"
      "const std::array<std::array<double, 2>, 2201> VCONV = {{\n";
  for (std::size_t j = 0; j < table.size(); ++j) {
    s += fmt::format("    {{{}, {}}},", number(table[j][0]), number(table[j][1]));
    if (j % 100 == 0) s += fmt::format("  // {:g} V", vconv_u(j));
    s += "\n";
  }
  s += "}};\n\n}  // namespace zl58::tables_vcf\n";
  return s;
}

std::string ctl_source(const ControlTables& tables) {
  std::string s =
      "// Generated by tools/converter_curves.cc: the amplifier's control input,\n"
      "// simulated from its device model (see the tool). Do not edit; run the tool.\n"
      "#include \"zl58/tables_ctl.h\"\n\n"
      "namespace zl58::tables_ctl {\n\n"
      "const std::array<std::array<double, 2>, 341> CTL = {{\n";
  for (std::size_t j = 0; j < tables.ctl.size(); ++j) {
    s += fmt::format("    {{{}, {}}},", number(tables.ctl[j][0]), number(tables.ctl[j][1]));
    if (j % 20 == 0) s += fmt::format("  // {:g} V", ctl_v(j));
    s += "\n";
  }
  s += "}};\n\nconst std::array<double, 341> VCA_IDLE = {\n";
  for (std::size_t j = 0; j < tables.idle.size(); ++j) {
    s += fmt::format("    {},", number(tables.idle[j]));
    if (j % 20 == 0) s += fmt::format("  // {:g} V", ctl_v(j));
    s += "\n";
  }
  s += "};\n\n}  // namespace zl58::tables_ctl\n";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: converter_curves <repository root>\n");
    return 2;
  }
  const std::string root = argv[1];
  const auto converter = vconv();
  const ControlTables control = control_tables();
  write(root + "/src/zl58/tables_vcf_data.cc", vconv_source(converter));
  write(root + "/src/zl58/tables_ctl_data.cc", ctl_source(control));
  return 0;
}
