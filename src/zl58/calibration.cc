/*
 * Bends drawn knob positions into the modelled instrument's by linear lookup in constant curves,
 * and turns pitches back into knob positions. apply_with passes both VCOs through vco, bends the
 * other knobs with curve_at and centred_at, then writes components and trims into the panel's
 * parts. rotation_between follows the same curves and trims forwards to a control voltage, bisects
 * for the position that gives it under the other law, and comes back through invert_in. The two
 * paths agree because both take their trims from volts_oct and init_freq.
 */
#include "zl58/calibration.h"

#include <algorithm>
#include <cmath>

#include "zl58/lookup.h"
#include "zl58/tables_vco.h"
#include "zl58/vco.h"

namespace zl58::calibration {
namespace {

// The measured instrument's FREQ network resistor (R18).
constexpr double R_FREQ = 487000.0;

// The summing node's voltage with the keyboard at its zero (2.75 V).
constexpr double ZERO_NODE = -0.0017334703735611967;

// How a VCO's control voltage follows the two trims (see panel::Parts::vco_cv).
constexpr double VOLTS_OCT_GAIN = 9.632458233890215e-6;
// At a volts/octave trim of 427.7 the gain scales the summer's voltage by about 1.00412 and this
// offset shifts it by about -0.0198 V; at 0 both drop out.
constexpr double VOLTS_OCT_OFFSET = -4.6305489260143194e-5;
constexpr double INIT_FREQ_GAIN = 0.63786;

double volts_oct(Calibration choice) { return choice == Calibration::MEASURED ? 427.7 : 0.0; }

// The trim must be read for the same law as the curve, since each law has its own. DRAWN would
// fall through to the last return, but both callers deal with DRAWN before they ask.
double init_freq(Calibration choice, Law law) {
  if (choice == Calibration::MEASURED) {
    return law == Law::EVEN ? 0.013001830500333548 : 0.01824;
  }
  return law == Law::EVEN ? -0.00028431864800609874 : 0.017761647603810403;
}

// The control voltage of calibrated FREQUENCY position `d` under a choice's
// trims with initial-frequency trim `init`.
double trimmed(double d, double volts, double init) {
  // Linear in the summer's voltage, so the result rises with `d` whenever summer_cv does; the
  // bisection in rotation_between relies on that.
  return summer_cv(d, R_FREQ) * (1.0 + VOLTS_OCT_GAIN * volts) + VOLTS_OCT_OFFSET * volts +
         INIT_FREQ_GAIN * init;
}

std::span<const double> frequency_curve(Calibration choice, Law law) {
  // Both calibrated choices share this curve and differ only in their trims. The span views a
  // namespace-scope array, so it stays valid after the return.
  if (law == Law::ANALOG) return VCO_FREQUENCY_ANALOG;
  return choice == Calibration::MEASURED ? std::span<const double>(MEASURED) : std::span<const double>(EXACT);
}

}  // namespace

// clang-format off
const std::array<double, 41> VCO_FREQUENCY_ANALOG = {
    0, 0, 0, 0.01847, 0.0467, 0.07511, 0.10369, 0.13243, 0.16129, 0.19026,
    0.21933, 0.24847, 0.27767, 0.30691, 0.33616, 0.36541, 0.39464, 0.42383, 0.45296, 0.48201,
    0.51095, 0.53979, 0.5685, 0.59706, 0.62546, 0.65367, 0.68168, 0.70949, 0.73709, 0.76445,
    0.79157, 0.81844, 0.84505, 0.87139, 0.89745, 0.92322, 0.9487, 0.97388, 0.99875, 1,
    1,
};

const std::array<double, 41> VCO_MODULATION = {
    0, 0.00202, 0.01045, 0.01888, 0.0531, 0.11342, 0.15124, 0.16842, 0.18559, 0.21497,
    0.24882, 0.28268, 0.3148, 0.34684, 0.37888, 0.40023, 0.42019, 0.44014, 0.46009, 0.48005,
    0.5, 0.51101, 0.52586, 0.5407, 0.56525, 0.59227, 0.6193, 0.64994, 0.68072, 0.71726,
    0.75524, 0.78002, 0.80265, 0.82648, 0.85164, 0.87681, 0.91, 0.93513, 0.94977, 0.9644,
    1,
};

// The last two points are equal and below 1, so full rotation gives 0.98911.
const std::array<double, 41> VCO_PULSE_WIDTH = {
    0, 0.0117, 0.02334, 0.03497, 0.04661, 0.08035, 0.15934, 0.19474, 0.23013, 0.2528,
    0.27494, 0.29707, 0.31921, 0.34921, 0.38647, 0.41741, 0.44296, 0.46851, 0.49407, 0.51962,
    0.54504, 0.57032, 0.61308, 0.66191, 0.681, 0.7001, 0.71919, 0.74353, 0.7696, 0.80045,
    0.83369, 0.86869, 0.89878, 0.91821, 0.93931, 0.95993, 0.96937, 0.9788, 0.98824, 0.98911,
    0.98911,
};

const std::array<double, 41> VCF_FREQUENCY = {
    0.05031, 0.05156, 0.05296, 0.05897, 0.06596, 0.0788, 0.09319, 0.1178, 0.14241, 0.16753,
    0.19371, 0.21988, 0.2493, 0.27988, 0.31046, 0.33779, 0.36875, 0.3944, 0.42337, 0.45283,
    0.48238, 0.51283, 0.54139, 0.57195, 0.60456, 0.63477, 0.66518, 0.69748, 0.72977, 0.76191,
    0.79405, 0.81525, 0.83578, 0.85631, 0.87683, 0.89736, 0.91789, 0.93842, 0.95894, 0.97947,
    1,
};

// Not strictly rising: the first three points are 0 and points 4 and 5 are equal, so several knob
// positions can give one resonance.
const std::array<double, 41> VCF_RESONANCE = {
    0, 0, 0, 0.01024, 0.05513, 0.05513, 0.0842, 0.11577, 0.13151, 0.15704,
    0.18888, 0.22013, 0.25252, 0.26743, 0.31242, 0.35053, 0.36708, 0.39066, 0.42553, 0.43987,
    0.4785, 0.48618, 0.52453, 0.55641, 0.58918, 0.61679, 0.63963, 0.66309, 0.69163, 0.7266,
    0.76158, 0.80222, 0.84663, 0.85425, 0.89234, 0.92491, 0.9538, 0.98053, 0.99657, 0.99657,
    0.99657,
};

const std::array<double, 41> VCF_MODULATION = {
    0, 0.01228, 0.03289, 0.05349, 0.08501, 0.1178, 0.15048, 0.18259, 0.2147, 0.24078,
    0.26603, 0.29129, 0.32726, 0.36443, 0.39682, 0.42833, 0.45662, 0.48467, 0.49139, 0.49732,
    0.5, 0.52257, 0.53715, 0.55173, 0.58623, 0.6237, 0.6521, 0.68124, 0.71652, 0.74213,
    0.76637, 0.79181, 0.81707, 0.84082, 0.8644, 0.88675, 0.9091, 0.93734, 0.96475, 0.98986,
    1,
};

const std::array<double, 41> VCF_MODE = {
    0, 0.0215, 0.043, 0.0645, 0.086, 0.1075, 0.129, 0.1505, 0.172, 0.19917,
    0.22633, 0.2535, 0.28067, 0.30783, 0.335, 0.36217, 0.38933, 0.4165, 0.44367, 0.47083,
    0.498, 0.52407, 0.55013, 0.5762, 0.60227, 0.62833, 0.6544, 0.68047, 0.70653, 0.7326,
    0.75867, 0.78473, 0.8108, 0.83445, 0.8581, 0.88175, 0.9054, 0.92905, 0.9527, 0.97635,
    1,
};

const std::array<double, 41> MIXER = {
    0, 0.03402, 0.05805, 0.08208, 0.10538, 0.12725, 0.14912, 0.17171, 0.20412, 0.23654,
    0.26568, 0.29001, 0.31408, 0.33663, 0.35918, 0.39487, 0.43257, 0.46688, 0.49643, 0.4978,
    0.5, 0.50334, 0.51776, 0.53219, 0.54662, 0.56104, 0.60539, 0.64786, 0.6747, 0.70071,
    0.72561, 0.7505, 0.7919, 0.83036, 0.86049, 0.89061, 0.91863, 0.94565, 0.97479, 1,
    1,
};

const std::array<double, 41> ATTACK = {
    0, 0.03216, 0.06433, 0.09128, 0.11719, 0.14309, 0.169, 0.1949, 0.20918, 0.22244,
    0.23571, 0.25409, 0.2731, 0.28865, 0.30057, 0.31249, 0.3244, 0.33584, 0.34669, 0.35754,
    0.36838, 0.37229, 0.37298, 0.37889, 0.38225, 0.3856, 0.45972, 0.5587, 0.63323, 0.70325,
    0.7651, 0.81365, 0.8622, 0.89016, 0.91707, 0.94399, 0.96336, 0.97651, 0.98214, 0.98308,
    0.98318,
};

const std::array<double, 41> DECAY = {
    0, 0.02136, 0.04272, 0.06407, 0.08543, 0.10679, 0.12815, 0.14951, 0.17087, 0.18414,
    0.19741, 0.21068, 0.22396, 0.23723, 0.2505, 0.26377, 0.27705, 0.29032, 0.30359, 0.31686,
    0.33014, 0.3718, 0.41347, 0.45514, 0.4968, 0.53847, 0.58013, 0.6218, 0.66347, 0.70513,
    0.7468, 0.78846, 0.83013, 0.84161, 0.85308, 0.86456, 0.87604, 0.88751, 0.89899, 0.91047,
    0.92194,
};

const std::array<double, 41> SUSTAIN = {
    0, 0.0165, 0.02812, 0.03973, 0.05135, 0.07856, 0.11245, 0.14634, 0.18024, 0.21296,
    0.24273, 0.26858, 0.29443, 0.32028, 0.34613, 0.37201, 0.39791, 0.4238, 0.44991, 0.47616,
    0.5024, 0.52805, 0.55401, 0.57997, 0.60593, 0.62946, 0.65281, 0.67616, 0.70062, 0.72823,
    0.75583, 0.78635, 0.82909, 0.86682, 0.89403, 0.92125, 0.94846, 0.96062, 0.9708, 0.98099,
    0.99117,
};

const std::array<double, 41> LFO_REFERENCE = {
    0, 0.11485, 0.23414, 0.32697, 0.41213, 0.49048, 0.52235, 0.55423, 0.58611, 0.61799,
    0.64983, 0.68165, 0.71108, 0.73421, 0.75734, 0.77602, 0.79311, 0.8102, 0.82747, 0.84485,
    0.85494, 0.86353, 0.87212, 0.88071, 0.89017, 0.89972, 0.91451, 0.92617, 0.93063, 0.93794,
    0.94525, 0.95256, 0.95987, 0.96689, 0.97347, 0.98252, 0.98969, 0.99394, 0.99851, 1,
    1,
};

// clang-format on

double curve_at(std::span<const double> curve, double knob) {
  // The index of the last point, 40 or 400 for the tables here. An empty curve would wrap size() -
  // 1, so callers must pass at least one point.
  const double top = static_cast<double>(curve.size() - 1);
  // For example 0.0125 on VCF_MODE is position 0.5, halfway between 0 and 0.0215: 0.01075. clamp
  // hands a NaN through, so a NaN knob gives NaN.
  return lookup::linear(curve, std::clamp(knob, 0.0, 1.0) * top, top);
}

double centred_at(std::span<const double> curve, double v) {
  // Maps -1..1 onto 0..1 and the result back again. At v = 0 the lookup hits point 20 of a
  // 41-point curve, and an entry of 0.5 there returns exactly 0, which keeps the detent.
  return 2.0 * curve_at(curve, (std::clamp(v, -1.0, 1.0) + 1.0) / 2.0) - 1.0;
}

panel::Vco vco(const panel::Vco& knobs, Calibration choice, Law law) {
  if (choice == Calibration::DRAWN) return knobs;
  // The copy carries the fields without a curve, such as `fine` and `source`.
  panel::Vco out = knobs;
  out.frequency = frequency(choice, law, knobs.frequency);
  out.modulation = centred_at(VCO_MODULATION, knobs.modulation);
  out.pulse_width = curve_at(VCO_PULSE_WIDTH, knobs.pulse_width);
  return out;
}

panel::Panel apply_with(const panel::Panel& knobs, Calibration choice, Law law) {
  if (choice == Calibration::DRAWN) return knobs;
  panel::Panel out = knobs;
  out.vco1 = vco(knobs.vco1, choice, law);
  out.vco2 = vco(knobs.vco2, choice, law);
  out.vcf.frequency = curve_at(VCF_FREQUENCY, knobs.vcf.frequency);
  out.vcf.resonance = curve_at(VCF_RESONANCE, knobs.vcf.resonance);
  out.vcf.mode = curve_at(VCF_MODE, knobs.vcf.mode);
  out.vcf.modulation = centred_at(VCF_MODULATION, knobs.vcf.modulation);
  out.mixer = {centred_at(MIXER, knobs.mixer.vco1), centred_at(MIXER, knobs.mixer.vco2),
               centred_at(MIXER, knobs.mixer.ext)};
  // `out` still holds the knob positions here, and each one is replaced by its bent value. A
  // second pass over the result would bend them again, so apply_with must be given knob positions.
  for (panel::Env* env : {&out.env1, &out.env2}) {
    env->attack = curve_at(ATTACK, env->attack);
    env->decay = curve_at(DECAY, env->decay);
    env->sustain = curve_at(SUSTAIN, env->sustain);
  }
  panel::Parts& parts = out.parts;
  // The same resistor that trimmed uses, so a pitch worked out from these parts matches the one
  // rotation_between aims at.
  parts.r18 = R_FREQ;
  parts.r166 = 80600.0;
  parts.vcf_init_v = 1.167;
  parts.init_pw = 0.1013;
  parts.r40 = 174000.0;
  parts.r178 = 53600.0;
  parts.pwm_widens = true;
  parts.vco_volts_oct = volts_oct(choice);
  parts.vco_init_freq = init_freq(choice, law);
  return out;
}

panel::Panel reference_lfo(const panel::Panel& panel) {
  panel::Panel out = panel;
  // Writes the three fields that apply_with leaves alone, so the two can be applied in either
  // order.
  out.lfo = curve_at(LFO_REFERENCE, panel.lfo);
  out.parts.r201 = 100000.0;
  out.parts.r504 = 1000.0;
  return out;
}

double frequency(Calibration choice, Law law, double knob) {
  // DRAWN also skips the clamp: 1.7 comes back as 1.7.
  if (choice == Calibration::DRAWN) return knob;
  return curve_at(frequency_curve(choice, law), knob);
}

double core_hz(double v) {
  const auto& core = tables_vco::CORE;
  // Rows lie 0.25 V apart from -3 V, so 4.1 V is position 28.4: row 28, fraction 0.4. The limit of
  // size() - 2 keeps p.row + 1 inside the table.
  const lookup::Position p = lookup::position((v + 3.0) * 4.0, 56.0, core.size() - 2);
  const double lo = std::log(core[p.row][0]);
  const double hi = std::log(core[p.row + 1][0]);
  return std::exp(lo + (hi - lo) * p.fraction);
}

double summer_cv(double k, double r) {
  const vco::Summer summer{
      .in1 = 0.0,
      .in2 = 2.75,
      .knob = k,
      .modulation = 0.0,
      .modulation_r = r + 25000.0 - 1000000.0,  // the summer adds its own 1 MΩ
  };
  // A fresh copy of the constant on each call, so the result depends on `k` and `r` alone.
  double node = ZERO_NODE;
  return summer.cv_equivalent_from(node, 3);
}

std::optional<double> rotation_between(Calibration choice, Law from, Law to, double knob) {
  if (choice == Calibration::DRAWN || from == to) return knob;
  const double volts = volts_oct(choice);
  const double target = trimmed(frequency(choice, from, knob), volts, init_freq(choice, from));
  const double init_to = init_freq(choice, to);
  const double low = trimmed(0.0, volts, init_to) - 1e-9;
  const double high = trimmed(1.0, volts, init_to) + 1e-9;
  // Written as a negated range test so that a NaN target also gives none.
  if (!(target >= low && target <= high)) return std::nullopt;
  double lo = 0.0;
  double hi = 1.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    // Adjacent doubles have no midpoint between them. A root at 0 keeps halving far longer, as
    // doubles grow denser there, and the 200 steps bound that case.
    if (mid <= lo || mid >= hi) break;  // the interval no longer shrinks
    (trimmed(mid, volts, init_to) < target ? lo : hi) = mid;
  }
  // The bisection ran over calibrated positions, so the curve still has to be undone. This can
  // give none as well: 0.999 lies beyond EXACT's last point, about 0.9977.
  return invert_in(frequency_curve(choice, to), 0.5 * (lo + hi));
}

std::optional<double> invert_in(std::span<const double> curve, double value) {
  const double first = curve.front();
  const double last = curve.back();
  if (!(value <= last + 1e-9 && value >= first - 1e-9)) return std::nullopt;
  // Picks the far end even where the curve ends flat: 1 on VCO_FREQUENCY_ANALOG gives 1.0, not
  // 0.975 where the flat begins.
  if (value >= last - 1e-9) return 1.0;
  double lo = 0.0;
  double hi = 1.0;
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (lo + hi);
    (curve_at(curve, mid) < value ? lo : hi) = mid;
  }
  // The curve at `hi` is never below `value`, so `hi` closes in on the lowest position that
  // reaches it. After 60 halvings the interval is at most about 1e-18 wide, and a flat start gives
  // practically 0.
  return hi;
}

unsigned zero_key(Calibration choice) { return choice == Calibration::DRAWN ? 24 : 36; }

}  // namespace zl58::calibration
