// The instrument's learnable targets: the table the MIDI-learn map indexes,
// and the bridge from a row to its parameter.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "base/function_ref.h"
#include "plugin_framework/core/param.h"
#include "wrenfold_learn/midi_map.h"

namespace zl58_plugin::midi::learn {

using wrenfold_learn::CONTINUOUS;
using wrenfold_learn::STEPPED;
using wrenfold_learn::SWITCH;

// The 47 targets in learn-menu order; a binding stores the row's index. The
// editor's two preset pads follow as indices 47 and 48 but are no map targets.
inline constexpr std::array<wrenfold_learn::Learnable, 47> LEARNABLE = {{
    {"vco1_frequency", "VCO 1 FREQUENCY", CONTINUOUS},
    {"vco1_fine", "VCO 1 FINE", CONTINUOUS},
    {"vco1_modulation", "VCO 1 MODULATION", CONTINUOUS},
    {"vco1_source", "VCO 1 MODULATION SOURCE", STEPPED},
    {"vco1_pulse_width", "VCO 1 PULSE WIDTH", CONTINUOUS},
    {"vco2_frequency", "VCO 2 FREQUENCY", CONTINUOUS},
    {"vco2_fine", "VCO 2 FINE", CONTINUOUS},
    {"vco2_modulation", "VCO 2 MODULATION", CONTINUOUS},
    {"vco2_source", "VCO 2 MODULATION SOURCE", STEPPED},
    {"vco2_pulse_width", "VCO 2 PULSE WIDTH", CONTINUOUS},
    {"sync", "SYNC", SWITCH},
    {"vcf_frequency", "VCF FREQUENCY", CONTINUOUS},
    {"vcf_resonance", "VCF RESONANCE", CONTINUOUS},
    {"vcf_modulation", "VCF MODULATION", CONTINUOUS},
    {"vcf_mode", "NOTCH", CONTINUOUS},
    {"vcf_source", "VCF MODULATION SOURCE", STEPPED},
    {"mixer_vco1", "MIXER VCO 1", CONTINUOUS},
    {"mixer_vco2", "MIXER VCO 2", CONTINUOUS},
    {"mixer_ext", "MIXER EXT", CONTINUOUS},
    {"vcf_bandpass", "BP (band-pass)", SWITCH},
    {"env1_attack", "ENV 1 ATTACK", CONTINUOUS},
    {"env1_decay", "ENV 1 DECAY", CONTINUOUS},
    {"env1_sustain", "ENV 1 SUSTAIN", CONTINUOUS},
    {"env2_attack", "ENV 2 ATTACK", CONTINUOUS},
    {"env2_decay", "ENV 2 DECAY", CONTINUOUS},
    {"env2_sustain", "ENV 2 SUSTAIN", CONTINUOUS},
    {"lfo_rate", "LFO (rate)", CONTINUOUS},
    {"vca", "VCA (ENV 1 or ON)", SWITCH},
    {"note_priority", "NOTE PRIORITY", STEPPED},
    {"retrigger", "RETRIGGER", SWITCH},
    {"poly", "POLY", SWITCH},
    {"unison", "UNISON", SWITCH},
    {"voices", "VOICES", STEPPED},
    {"entropy", "ENTROPY", CONTINUOUS},
    {"spread", "WIDTH", CONTINUOUS},
    {"inner", "INNER", CONTINUOUS},
    {"placement", "SCATTER PLACEMENT", SWITCH},
    {"doubled", "DOUBLE", SWITCH},
    {"double", "DETUNE (DOUBLE)", CONTINUOUS},
    {"drive", "DRIVE", CONTINUOUS},
    {"auto_gain", "AUTO GAIN", SWITCH},
    {"level", "LEVEL", CONTINUOUS},
    {"lock", "LOCK (oscillators identical)", SWITCH},
    {"pressure_mod", "PRESSURE TO MODULATION", CONTINUOUS},
    {"pressure_filter", "PRESSURE TO CUTOFF", CONTINUOUS},
    {"timbre_mod", "TIMBRE TO MODULATION", CONTINUOUS},
    {"timbre_filter", "TIMBRE TO CUTOFF", CONTINUOUS},
}};

// The float parameter of a continuous row (matched by id through `param`, a
// parameter set's look-up by id); none for any other row and for an index of
// 47 or more.
plugin_framework::FloatParam* knob_param(base::FunctionRef<plugin_framework::Param*(std::string_view id)> param,
                                         std::size_t index);

}  // namespace zl58_plugin::midi::learn
