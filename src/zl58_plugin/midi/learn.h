// The instrument's learnable targets: the table the MIDI-learn map indexes,
// and the bridge from a row to its parameter.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "base/function_ref.h"
#include "plugin_framework/param.h"
#include "wrenfold_learn/midi_map.h"

namespace zl58_plugin::midi::learn {

using wrenfold_learn::kContinuous;
using wrenfold_learn::kStepped;
using wrenfold_learn::kSwitch;

// The 47 targets in learn-menu order; a binding stores the row's index. The
// editor's two preset pads follow as indices 47 and 48 but are no map targets.
inline constexpr std::array<wrenfold_learn::Learnable, 47> LEARNABLE = {{
    {"vco1_frequency", "VCO 1 FREQUENCY", kContinuous},
    {"vco1_fine", "VCO 1 FINE", kContinuous},
    {"vco1_modulation", "VCO 1 MODULATION", kContinuous},
    {"vco1_source", "VCO 1 MODULATION SOURCE", kStepped},
    {"vco1_pulse_width", "VCO 1 PULSE WIDTH", kContinuous},
    {"vco2_frequency", "VCO 2 FREQUENCY", kContinuous},
    {"vco2_fine", "VCO 2 FINE", kContinuous},
    {"vco2_modulation", "VCO 2 MODULATION", kContinuous},
    {"vco2_source", "VCO 2 MODULATION SOURCE", kStepped},
    {"vco2_pulse_width", "VCO 2 PULSE WIDTH", kContinuous},
    {"sync", "SYNC", kSwitch},
    {"vcf_frequency", "VCF FREQUENCY", kContinuous},
    {"vcf_resonance", "VCF RESONANCE", kContinuous},
    {"vcf_modulation", "VCF MODULATION", kContinuous},
    {"vcf_mode", "NOTCH", kContinuous},
    {"vcf_source", "VCF MODULATION SOURCE", kStepped},
    {"mixer_vco1", "MIXER VCO 1", kContinuous},
    {"mixer_vco2", "MIXER VCO 2", kContinuous},
    {"mixer_ext", "MIXER EXT", kContinuous},
    {"vcf_bandpass", "BP (band-pass)", kSwitch},
    {"env1_attack", "ENV 1 ATTACK", kContinuous},
    {"env1_decay", "ENV 1 DECAY", kContinuous},
    {"env1_sustain", "ENV 1 SUSTAIN", kContinuous},
    {"env2_attack", "ENV 2 ATTACK", kContinuous},
    {"env2_decay", "ENV 2 DECAY", kContinuous},
    {"env2_sustain", "ENV 2 SUSTAIN", kContinuous},
    {"lfo_rate", "LFO (rate)", kContinuous},
    {"vca", "VCA (ENV 1 or ON)", kSwitch},
    {"note_priority", "NOTE PRIORITY", kStepped},
    {"retrigger", "RETRIGGER", kSwitch},
    {"poly", "POLY", kSwitch},
    {"unison", "UNISON", kSwitch},
    {"voices", "VOICES", kStepped},
    {"entropy", "ENTROPY", kContinuous},
    {"spread", "WIDTH", kContinuous},
    {"inner", "INNER", kContinuous},
    {"placement", "SCATTER PLACEMENT", kSwitch},
    {"doubled", "DOUBLE", kSwitch},
    {"double", "DETUNE (DOUBLE)", kContinuous},
    {"drive", "DRIVE", kContinuous},
    {"auto_gain", "AUTO GAIN", kSwitch},
    {"level", "LEVEL", kContinuous},
    {"lock", "LOCK (oscillators identical)", kSwitch},
    {"pressure_mod", "PRESSURE TO MODULATION", kContinuous},
    {"pressure_filter", "PRESSURE TO CUTOFF", kContinuous},
    {"timbre_mod", "TIMBRE TO MODULATION", kContinuous},
    {"timbre_filter", "TIMBRE TO CUTOFF", kContinuous},
}};

// The float parameter of a continuous row (matched by id through `param`, a
// parameter set's look-up by id); none for any other row and for an index of
// 47 or more.
plugin_framework::FloatParam* knob_param(base::FunctionRef<plugin_framework::Param*(std::string_view id)> param,
                                         std::size_t index);

}  // namespace zl58_plugin::midi::learn
