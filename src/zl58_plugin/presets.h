// Presets seen from the parameter set: the 48 parameters a preset carries,
// each behind one small interface, the capture of the current sound for
// saving, the normalized targets a sound gives the parameters and the
// one-shot gesture that moves a parameter as a user's change would.
//
// sound_params, values_now and targets_of_sound only read the parameters'
// atomics and may run on any thread but the audio thread (they allocate);
// set_once belongs to the editor's window thread, as every GUI-context
// change does.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "plugin_framework/context.h"
#include "plugin_framework/param.h"
#include "zl58_plugin/library.h"
#include "zl58_plugin/params.h"

namespace zl58_plugin::presets {

// One preset parameter as presets see it.
class SoundParam {
 public:
  // The parameter's current plain value.
  virtual double plain() const = 0;
  // Its current normalized value.
  float normalized() const { return handle().normalized(); }
  // The normalized value of a plain value as a preset gives it.
  virtual float normalized_of(double plain) const = 0;
  // The normalized value of its default.
  virtual float default_normalized() const = 0;
  // The framework's handle of the parameter.
  virtual const plugin_framework::Param& handle() const = 0;

  // A complete gesture: begin, set `normalized`, end, so that the host
  // records the change like a user's.
  void set_once(plugin_framework::GuiContext& gui, float normalized) const;

 protected:
  ~SoundParam() = default;
};

// A float parameter: its plain value and the range's normalization.
class FloatSound final : public SoundParam {
 public:
  explicit FloatSound(const plugin_framework::FloatParam& param) : param_(&param) {}
  double plain() const override;
  float normalized_of(double plain) const override;
  float default_normalized() const override;
  const plugin_framework::Param& handle() const override { return *param_; }

 private:
  const plugin_framework::FloatParam* param_;
};

// An integer parameter: a value rounded half away from zero, limited to
// 32 bits (NaN gives 0), then normalized by the range.
class IntSound final : public SoundParam {
 public:
  explicit IntSound(const plugin_framework::IntParam& param) : param_(&param) {}
  double plain() const override;
  float normalized_of(double plain) const override;
  float default_normalized() const override;
  const plugin_framework::Param& handle() const override { return *param_; }

 private:
  const plugin_framework::IntParam* param_;
};

// A switch: on from 0.5.
class BoolSound final : public SoundParam {
 public:
  explicit BoolSound(const plugin_framework::BoolParam& param) : param_(&param) {}
  double plain() const override;
  float normalized_of(double plain) const override;
  float default_normalized() const override;
  const plugin_framework::Param& handle() const override { return *param_; }

 private:
  const plugin_framework::BoolParam* param_;
};

// A choice of two or three variants: the value rounded half away from zero,
// negatives as the first variant, anything past the last as the last.
class ChoiceSound final : public SoundParam {
 public:
  explicit ChoiceSound(const plugin_framework::EnumParam& param) : param_(&param) {}
  double plain() const override;
  float normalized_of(double plain) const override;
  float default_normalized() const override;
  const plugin_framework::Param& handle() const override { return *param_; }

 private:
  const plugin_framework::EnumParam* param_;
};

inline constexpr std::size_t kSoundParamCount = 48;

// The parameters presets carry, in their fixed order.
inline constexpr std::array<std::string_view, kSoundParamCount> kSoundIds = {
    "vco1_frequency", "vco1_modulation", "vco1_source",  "vco1_pulse_width", "vco1_fine",      "vco2_frequency",
    "vco2_modulation", "vco2_source",    "vco2_pulse_width", "vco2_fine",    "sync",           "vcf_frequency",
    "vcf_resonance",  "vcf_modulation",  "vcf_source",   "vcf_mode",         "vcf_bandpass",   "mixer_vco1",
    "mixer_vco2",     "mixer_ext",       "env1_attack",  "env1_decay",       "env1_sustain",   "env2_attack",
    "env2_decay",     "env2_sustain",    "lfo_rate",     "vca",              "midi_bend_range", "poly",
    "voices",         "entropy",         "spread",       "inner",            "lock",           "level",
    "unison",         "double",          "doubled",      "note_priority",    "retrigger",      "drive",
    "auto_gain",      "placement",       "pressure_mod", "pressure_filter",  "timbre_mod",     "timbre_filter",
};

// Listed but never saved nor set by a preset: the bend range stays the
// instance's own.
inline constexpr std::string_view kBendRangeId = "midi_bend_range";

// The 48 preset parameters of one parameter set, each seen as a SoundParam.
// Holds only references into the set, which must outlive it.
class SoundParams {
 public:
  explicit SoundParams(const params::Zl58Params& params);

  static constexpr std::size_t size() { return kSoundParamCount; }
  std::string_view id(std::size_t index) const { return kSoundIds[index]; }
  const SoundParam& param(std::size_t index) const;
  // The parameter of `id` (exact), or null.
  const SoundParam* find(std::string_view id) const;

 private:
  using Any = std::variant<FloatSound, IntSound, BoolSound, ChoiceSound>;
  std::vector<Any> params_;
};

SoundParams sound_params(const params::Zl58Params& params);

// Plain values by parameter id.
using Values = library::Values;
// Normalized targets by parameter id, in list order.
using Targets = std::vector<std::pair<std::string_view, float>>;

// The current sound: (id, plain value) of every listed parameter but the
// bend range, in list order. What a saved preset stores.
Values values_now(const params::Zl58Params& params);

// The targets `sound` gives this instance's parameters (with its
// CALIBRATION and VCO FREQUENCY law), one per listed parameter but the bend
// range: the sound's value when it names the parameter, DOUBLE switched on by
// a detune above zero when the sound does not name the switch, the default
// otherwise.
Targets targets_of_sound(const params::Zl58Params& params, const library::Sound& sound);

// The instance's VCO FREQUENCY law, from its persistent field.
library::Law law_of(const params::Zl58Params& params);

}  // namespace zl58_plugin::presets
