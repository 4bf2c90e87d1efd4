// The full voice model: its accuracy settings and the circuit values it
// derives from a panel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "zl58/env.h"
#include "zl58/lfo.h"
#include "zl58/panel.h"

namespace zl58::voice {

// Accuracy of the full voice model. The instrument's lowest setting, LO, is
// not a Quality: the engine serves it with the cheap model.
enum class Quality : std::uint8_t { HI = 0, ULTRA = 1 };

// Numerical settings of the full model. Default-constructed it equals HI.
struct Numerics {
  std::size_t oversample = 4;         // 4, 8, 16, 32 or 64
  std::size_t summer_iterations = 1;  // VCO summing-amplifier fixed-point iterations per control step
  double newton_step = 0.1;           // step parameter of the filter's Newton solver
  double filter_rate = 700000.0;      // lowest filter solve rate (Hz); sub-steps are a power of two, 1..64
  std::uint32_t newton_iterations = 6;
  bool control_every_step = false;  // controls at every oversampled step, not once per output sample
  bool accurate_ramp = false;
  bool exact = false;
  bool exact_filter = false;
  bool derive_every_step = false;

  bool operator==(const Numerics&) const = default;

  static Numerics defaults() { return Numerics{}; }
};

Numerics numerics(Quality quality);

// Stops the program, naming the broken invariant, unless `numerics` is usable
// by a voice: oversample one of 4, 8, 16, 32, 64; both iteration counts > 0;
// newton_step finite and > 0.
void check_invariants(const Numerics& numerics);

// --- Circuit values from the panel ---
//
// A voice does not work on knob positions: whenever its panel changes it
// turns them into the resistances, conductances and gains of the modelled
// circuit, once, so that the per-sample loop only reads them.

// Two resistors in parallel; a resistance of 0 or less counts as absent (the
// result is then 0).
double par(double a, double b);

// One VCO's MODULATION pot (25 kΩ, centre-detented) and its network: left of
// the detent it feeds the FREQ path, right of it the pulse-width path.
struct VcoMod {
  double fm_ratio = 0.0;  // fraction of the source reaching the FREQ path
  double fm_r = 0.0;      // FREQ path resistance beyond the summer's 1 MΩ
  double pw_ratio = 0.0;  // fraction of the source reaching the pulse-width path
  double pw_r = 0.0;      // pulse-width path resistance beyond 47 kΩ
  double load = 0.0;      // conductance the pot puts on its source (S)

  bool operator==(const VcoMod&) const = default;

  // `modulation` is the pot (-1..1, clamped); `r18` the FREQ resistor.
  static VcoMod make(double modulation, double r18);
};

// The filter's MODULATION network: the sign of the pot picks the inverting
// or the non-inverting network.
struct VcfMod {
  double gain = 0.0;  // signed fraction of the source reaching the control input
  double r = 0.0;     // source resistance of that path beyond 150 kΩ
  double load = 0.0;  // conductance on the source (S); +inf when nothing conducts

  bool operator==(const VcfMod&) const = default;

  // From the filter's pot and source (the LFO adds its 4.7 kΩ output
  // resistance) and `r166`, the resistor of the modulation input.
  static VcfMod make(const panel::Vcf& vcf, double r166);
};

// One mixer pot (25 kΩ, centre-detented): left mixes in the left-hand signal,
// right the right-hand one.
struct MixPot {
  double left = 0.0;   // amount of the sawtooth (VCO pots) or the external input (EXT)
  double right = 0.0;  // amount of the pulse (VCO pots) or the noise (EXT)
  double r = 0.0;      // the wiper's source resistance into the mixing node

  bool operator==(const MixPot&) const = default;

  // `pot` is -1..1 (clamped); `vco` tells a VCO pot, whose pulse side has
  // an extra 701.5 Ω, from the EXT pot.
  static MixPot make(double pot, bool vco);
};

// The circuit values of one panel.
struct Derived {
  lfo::Settings lfo;
  std::array<VcoMod, 2> vco_mod;
  std::array<double, 2> pulse_amplitude{};  // both constants()
  VcfMod vcf_mod;
  std::array<MixPot, 3> mix;     // VCO 1, VCO 2, EXT
  std::array<double, 3> mix_r{};  // the three pots' r again, same order
  double vca_offset = 0.0;
  env::Settings env1;  // drives the amplifier through r178 unless the VCA is ON
  env::Settings env2;

  bool operator==(const Derived&) const = default;
};

// The amplifier OTA's input offset (V).
inline constexpr double VCA_OFFSET = -2.4125178415818645e-5;

// The circuit values of `panel`, all computed afresh.
Derived derive_from(const panel::Panel& panel);
// The same, taking the LFO settings and the envelopes' attack and decay
// resistances over from `previous` where their inputs are unchanged from
// `previous_panel`; the result equals a fresh derivation bit for bit.
Derived derive_from(const panel::Panel& panel, const panel::Panel& previous_panel, const Derived& previous);

// The oscillators' pulse amplitude (V), computed once for the process.
double constants();

// The filter OTAs' input offsets at the voice's filter bias, computed once
// for the process (vcf::model_offsets at e^-10.25709075202845 A).
std::array<double, 2> filter_offsets();

}  // namespace zl58::voice
