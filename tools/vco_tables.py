#!/usr/bin/env python3
"""Simulates the oscillator's converter curves and writes them as C++ source.

    python3 tools/vco_tables.py [output]   (default: src/zl58/tables_vco_generated.cc)

The build never runs this; its output is committed. It reads the measured
CORE table from src/zl58/tables_vco.cc, so the measurement is written down once.

EXPO_VS: the summing amplifier's node voltage x at output voltage u. The
op-amp has an input offset and a finite open-loop gain A, so its virtual
ground is not at 0 V and moves with the output:

    x(u) = X_275 + (u - 2.75) / A,   A = 185000

X_275 = -1.7334703735611967 mV is the measured node voltage at an output of
2.75 V (the keyboard's zero with the measured calibrations); the curve runs
from about -1.770 mV at -4 V to -1.673 mV at +14 V. The row at 2.75 V is
written with its measured value.

EXPO_LN_IC: ln of the exponential converter's collector current I (A) with the
timing capacitor at 3, 9 and 15 V, at control voltage v:

    ln I(v, Vc) = T(Vc) + G(v)

T(Vc) is the measured row at v = 0 V: -14.8125, -14.7267, -14.6477 at 3, 9
and 15 V. The collector voltage (the capacitor) raises the current through
the transistor's Early effect, a factor (1 + Vc / V_A) with V_A near 64 V; the
three measured values fix it, and it is taken to be the same at every control
voltage, so the three columns keep their distances.

G(v) is the converter's exponential law, G(0) = 0. It is not taken from an
ideal transistor: at each of the 57 CORE rows it is the shift of ln I that
makes the measured free-running cycle come out with one and the same timing
capacitance C. With ln I(V) the parabola through the three columns and the
capacitor shape s(V) (the same polynomial as zl58::vco::ramp_shape), a cycle
lasts

    1/f = t_reset + T_EXTRA + C * integral over V_low..V_restart of exp(-(ln I(V) + s(V))) dV

(Simpson's rule with 64 intervals, as the oscillator's core table computes
it), so G at row i is ln(C * J_i / P_i) with J_i that integral at G = 0 and
P_i = 1/f_i - t_reset_i - T_EXTRA. C is fixed by the row at 0 V (where G is
0); it comes out near 1 nF, the circuit's timing capacitor. So the core
table's charge scales come out equal, and the pitch between two rows follows
the converter instead of a blend of two capacitances.

Between the rows G is a natural cubic spline through the 57 values. Below
-3 V it continues in a straight line with the spline's end slope (the
converter's exponential law, about ln 2 a volt). Above +11 V the transistor's
bulk and emitter resistances take over and the current saturates:

    G(v) = G(11) + g' * TAU * (1 - exp(-(v - 11) / TAU)),   TAU = 1.5 V

with g' the spline's slope at 11 V, so the curve and its slope are continuous.

The row at 0 V is written with its measured values.
"""

import math
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

# The node voltage of the summing amplifier.
X_275 = -0.0017334703735611967
OPEN_LOOP_GAIN = 185000.0

# Measured converter current at 0 V, capacitor at 3, 9 and 15 V.
T_COLUMNS = (-14.8125, -14.7267, -14.6477)
T_EXTRA = 1.1862672311299368e-6  # comparator and reset-switch delays added to every reset
SATURATION_TAU = 1.5

ROWS = 1801
ROW_AT_ZERO = 400
ROW_AT_275 = 675


def read_core():
    """The CORE rows as written in src/zl58/tables_vco.cc."""
    text = open(os.path.join(ROOT, "src/zl58/tables_vco.cc")).read()
    block = re.search(r"CORE = \{\{(.*?)\}\};", text, re.S).group(1)
    rows = [[float(x) for x in r.split(",")] for r in re.findall(r"\{([^{}]*)\}", block)]
    assert len(rows) == 57 and all(len(r) == 5 for r in rows)
    return rows


def ramp_shape(v):
    d = min(max(v - 9.0, -6.5), 6.5)
    return 2.5808701433852944e-4 + d * (-6.57231680697785e-5 + d * (
        -2.0663478138408185e-5 + d * (8.031482475185689e-7 + d * (
            1.2546938101581625e-7 + d * (-7.025393160543699e-8 + d * -1.5872621516482976e-8)))))


def parabola(columns):
    l3, l9, l15 = columns
    return l9, (l15 - l3) / 12.0, (l15 - 2.0 * l9 + l3) / 72.0


def ramp_integral(columns, v0, v1):
    x, y, z = parabola(columns)

    def f(v):
        d = v - 9.0
        return math.exp(-(x + y * d + z * d * d + ramp_shape(v)))

    n = 64
    h = (v1 - v0) / n
    total = f(v0) + f(v1)
    for k in range(1, n):
        total += (4.0 if k % 2 else 2.0) * f(v0 + k * h)
    return total * h / 3.0


def natural_spline(xs, ys):
    """Second derivatives of the natural cubic spline through (xs, ys)."""
    n = len(xs)
    m = [0.0] * n
    a, b, c, r = [0.0] * n, [1.0] * n, [0.0] * n, [0.0] * n
    for i in range(1, n - 1):
        h0, h1 = xs[i] - xs[i - 1], xs[i + 1] - xs[i]
        a[i], b[i], c[i] = h0, 2.0 * (h0 + h1), h1
        r[i] = 6.0 * ((ys[i + 1] - ys[i]) / h1 - (ys[i] - ys[i - 1]) / h0)
    for i in range(1, n):  # Thomas algorithm
        w = a[i] / b[i - 1]
        b[i] -= w * c[i - 1]
        r[i] -= w * r[i - 1]
    m[n - 1] = r[n - 1] / b[n - 1]
    for i in range(n - 2, -1, -1):
        m[i] = (r[i] - c[i] * m[i + 1]) / b[i]
    return m


def spline_at(xs, ys, m, x):
    i = min(max(int(math.floor((x - xs[0]) / (xs[1] - xs[0]))), 0), len(xs) - 2)
    h = xs[i + 1] - xs[i]
    t0, t1 = xs[i + 1] - x, x - xs[i]
    return (m[i] * t0 ** 3 + m[i + 1] * t1 ** 3) / (6.0 * h) \
        + (ys[i] / h - m[i] * h / 6.0) * t0 + (ys[i + 1] / h - m[i + 1] * h / 6.0) * t1


def spline_slope(xs, ys, m, i_end):
    """Slope of the spline at its first (i_end = 0) or last knot."""
    if i_end == 0:
        h = xs[1] - xs[0]
        return (ys[1] - ys[0]) / h - h * (2.0 * m[0] + m[1]) / 6.0
    h = xs[-1] - xs[-2]
    return (ys[-1] - ys[-2]) / h + h * (m[-2] + 2.0 * m[-1]) / 6.0


def converter_law():
    """G(v) as a function, and the timing capacitance C it implies."""
    core = read_core()
    vs = [-3.0 + 0.25 * i for i in range(57)]
    ramps = [1.0 / f - t_reset - T_EXTRA for f, _, _, t_reset, _ in core]
    integrals = [ramp_integral(T_COLUMNS, low, restart) for _, low, restart, _, _ in core]
    capacitance = ramps[12] / integrals[12]
    g = [math.log(capacitance * j / p) for j, p in zip(integrals, ramps)]
    m = natural_spline(vs, g)
    low_slope = spline_slope(vs, g, m, 0)
    high_slope = spline_slope(vs, g, m, -1)

    def law(v):
        if v < vs[0]:
            return g[0] + low_slope * (v - vs[0])
        if v > vs[-1]:
            return g[-1] + high_slope * SATURATION_TAU * (1.0 - math.exp(-(v - vs[-1]) / SATURATION_TAU))
        return spline_at(vs, g, m, v)

    return law, capacitance


def expo_vs(u):
    return X_275 + (u - 2.75) / OPEN_LOOP_GAIN


def tables():
    law, capacitance = converter_law()
    ln_ic = []
    for j in range(ROWS):
        shift = law((j - ROW_AT_ZERO) / 100.0)
        ln_ic.append([t + shift for t in T_COLUMNS])
    ln_ic[ROW_AT_ZERO] = list(T_COLUMNS)
    node = [expo_vs((j - ROW_AT_ZERO) / 100.0) for j in range(ROWS)]
    node[ROW_AT_275] = X_275
    return ln_ic, node, capacitance


def check(ln_ic, node):
    for j in range(1, ROWS):
        assert all(ln_ic[j][k] > ln_ic[j - 1][k] for k in range(3)), j
        assert node[j] > node[j - 1], j
    # The measured rows continue the model smoothly.
    law, _ = converter_law()
    assert abs(law(0.0)) < 1e-12
    assert abs(expo_vs(2.75) - X_275) < 1e-18


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "src/zl58/tables_vco_generated.cc")
    ln_ic, node, capacitance = tables()
    check(ln_ic, node)
    lines = [
        "// Generated by tools/vco_tables.py: the oscillator's converter curves, simulated",
        "// from the device model stated in the tool. Do not edit; run the tool instead.",
        '#include "zl58/tables_vco.h"',
        "",
        "namespace zl58::tables_vco {",
        "",
        "// clang-format off",
        "const std::array<std::array<double, 3>, 1801> EXPO_LN_IC = {{",
    ]
    lines += ["    {%r, %r, %r}," % tuple(row) for row in ln_ic]
    lines += ["}};", "", "const std::array<double, 1801> EXPO_VS = {"]
    for j in range(0, ROWS, 4):
        lines.append("    " + " ".join("%r," % x for x in node[j:j + 4]))
    lines += ["};", "// clang-format on", "", "}  // namespace zl58::tables_vco", ""]
    with open(out, "w") as f:
        f.write("\n".join(lines))
    print("timing capacitance %.6g F" % capacitance, file=sys.stderr)


if __name__ == "__main__":
    main()
