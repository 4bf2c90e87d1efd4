// Making voices: every voice's randomness from the instance's seed, the
// rest states voices are settled into, and the slow work of settling them,
// never on the audio thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "zl58/light.h"
#include "zl58/panel.h"
#include "zl58/voice.h"
#include "zl58_plugin/engine/character.h"

namespace zl58_plugin::engine {

// `panel` with its ten toleranced knobs moved by the character's knob
// tolerances at entropy depth `depth`, each clamped to 0..1: VCO 1 and VCO 2
// pulse width, ENV 1 and ENV 2 attack, decay and sustain, LFO rate, VCF
// resonance.
zl58::panel::Panel entropy_panel(const zl58::panel::Panel& panel, const character::Character& character, double depth);

// --- Seeds: every voice's randomness comes from the instance's seed ---------

// The seed of voice `index` (slots 0..9, their twins 10..19).
std::uint64_t voice_seed(std::uint64_t seed, std::uint64_t index);
// The noise generator's start state for a voice seed; always odd.
std::uint64_t noise_seed(std::uint64_t voice_seed);

// Where a voice's LFO starts: its direction and its capacitor voltage
// between the thresholds of LFO RATE `lfo_rate`.
struct LfoStart {
  bool rising = true;
  double voltage = 0.0;
};
LfoStart lfo_start(std::uint64_t voice_seed, double lfo_rate);
// The oscillators' start phases of voice `index`; none for voice 0.
std::optional<std::array<double, 2>> out_of_step(std::uint64_t voice_seed, std::uint64_t index);

// --- Rest states ------------------------------------------------------------

// The settings a set of rest states is made for.
struct RestRequest {
  double sample_rate = 0.0;
  std::uint64_t seed = 0;
  double entropy = 0.0;
  zl58::panel::Panel panel;  // calibrated

  bool operator==(const RestRequest&) const = default;
};

// One lane of a slot: a complete voice of the circuit, as the full model
// with its rest state and as the light model.
struct Lane {
  zl58::voice::Voice voice;
  zl58::voice::RestState rest;
  zl58::light::Light light;
  double drive = std::numeric_limits<double>::quiet_NaN();  // the gain the full voice was last given
  bool restore = false;        // the full voice is to return to its rest state
  bool light_restart = false;  // the light model is to start afresh
  bool note_tail = false;      // started from a note and may still ring
};

// --- Making voices: slow, never on the audio thread ---------------------------

// A clone of the process's voice for `sample_rate`: built from the default
// panel the first time a rate is asked for, and kept for good.
zl58::voice::Voice prototype(double sample_rate);

// Voice `index` (slots 0..9, twins 10..19) of an engine with seed `seed`,
// given `panel` and settled at rest with the voice's own LFO start and
// oscillator phases. Its noise generator starts at noise_seed(voice_seed(seed,
// index)).
zl58::voice::Voice made_voice(std::uint64_t seed, std::uint64_t index, const zl58::panel::Panel& panel,
                              double sample_rate);
// The LO model of the same voice, started the same way.
zl58::light::Light made_light(std::uint64_t seed, std::uint64_t index, const zl58::panel::Panel& panel,
                              double sample_rate);

// What makes a settled full voice: made_voice, or in tests a cheaper maker.
using VoiceMaker = zl58::voice::Voice (*)(std::uint64_t seed, std::uint64_t index, const zl58::panel::Panel& panel,
                                          double sample_rate);

// Both models of voice `index` at rest for `panel`, the full one made by
// `make`, and the full voice's rest state.
Lane made_lane(std::uint64_t seed, std::size_t index, const zl58::panel::Panel& panel, double sample_rate,
               VoiceMaker make = &made_voice);

// Full voices this thread has settled through made_voice or prototype; the
// audio thread's count stays 0.
std::uint64_t settles_here();

}  // namespace zl58_plugin::engine
