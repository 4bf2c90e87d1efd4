/*
 * Translates between stored presets and the live parameter set. SoundParams wraps the parameters
 * named in SOUND_IDS, in that order, behind one interface that converts plain values to normalized
 * ones. Saving reads plain values through values_now; loading goes through targets_of_sound, which
 * gives a normalized target for every preset parameter, stored or not. Both leave out the bend
 * range, so a preset neither records nor changes it. controls_of_sound applies the same targets to
 * a fresh parameter set to get engine controls without touching a live one.
 */
#include "zl58_plugin/core/presets/presets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/check.h"

namespace zl58_plugin::presets {

namespace {

// Half away from zero; NaN gives 0.
double rounded(double value) { return std::isnan(value) ? 0.0 : std::round(value); }

}  // namespace

// Begin and end bracket the value so that the host sees one complete gesture; keep the three calls
// together and in this order.
void SoundParam::set_once(plugin_framework::GuiContext& gui, float normalized) const {
  const plugin_framework::Param& param = handle();
  gui.begin_set_parameter(param);
  gui.set_parameter_normalized(param, normalized);
  gui.end_set_parameter(param);
}

double FloatSound::plain() const { return param_->value(); }
float FloatSound::normalized_of(double plain) const { return param_->range().normalize(static_cast<float>(plain)); }
float FloatSound::default_normalized() const { return param_->range().normalize(param_->default_value()); }

double IntSound::plain() const { return param_->value(); }
float IntSound::normalized_of(double plain) const {
  // Both limits are exact in a double, so clamping before the cast keeps huge and infinite values
  // within range. NaN has to be gone by then, which rounded() sees to: std::clamp would let it
  // through, and casting it to an integer is undefined.
  constexpr double LOW = std::numeric_limits<std::int32_t>::min();
  constexpr double HIGH = std::numeric_limits<std::int32_t>::max();
  const auto value = static_cast<std::int32_t>(std::clamp(rounded(plain), LOW, HIGH));
  return param_->preview_normalized(static_cast<double>(value));
}
float IntSound::default_normalized() const {
  return param_->preview_normalized(static_cast<double>(param_->default_value()));
}

double BoolSound::plain() const { return param_->value() ? 1.0 : 0.0; }
// NaN fails the comparison and gives off.
float BoolSound::normalized_of(double plain) const { return plain >= 0.5 ? 1.0f : 0.0f; }
float BoolSound::default_normalized() const { return param_->default_value() ? 1.0f : 0.0f; }

// A choice is stored as its position among the variants, so reordering or inserting variants
// changes what saved values select.
double ChoiceSound::plain() const { return static_cast<double>(param_->index()); }
float ChoiceSound::normalized_of(double plain) const {
  const double last = static_cast<double>(param_->variants().size() - 1);
  // Negatives and NaN are the first variant, anything past the end the last.
  const double index = std::clamp(rounded(plain), 0.0, last);
  return param_->preview_normalized(index);
}
float ChoiceSound::default_normalized() const {
  return param_->preview_normalized(static_cast<double>(param_->default_index()));
}

SoundParams::SoundParams(const params::Zl58Params& params) {
  params_.reserve(SOUND_PARAM_COUNT);
  // Each id has to add exactly one entry, because param(i) and SOUND_IDS[i] are paired by index
  // alone. A new parameter kind needs its own case here, or the entries after it shift.
  for (const std::string_view id : SOUND_IDS) {
    const plugin_framework::Param* param = params.param(id);
    BASE_CHECK(param != nullptr, "a preset parameter is missing from the parameter set");
    switch (param->kind()) {
      case plugin_framework::ParamKind::Float:
        // The kind just checked is what makes this downcast valid; the same holds for the other
        // cases.
        params_.emplace_back(FloatSound(static_cast<const plugin_framework::FloatParam&>(*param)));
        break;
      case plugin_framework::ParamKind::Int:
        params_.emplace_back(IntSound(static_cast<const plugin_framework::IntParam&>(*param)));
        break;
      case plugin_framework::ParamKind::Bool:
        params_.emplace_back(BoolSound(static_cast<const plugin_framework::BoolParam&>(*param)));
        break;
      case plugin_framework::ParamKind::Enum:
        params_.emplace_back(ChoiceSound(static_cast<const plugin_framework::EnumParam&>(*param)));
        break;
    }
  }
}

// The reference points into this object's own storage, so it must not outlive the SoundParams it
// came from. The index is not checked.
const SoundParam& SoundParams::param(std::size_t index) const {
  return std::visit([](const auto& p) -> const SoundParam& { return p; }, params_[index]);
}

const SoundParam* SoundParams::find(std::string_view id) const {
  for (std::size_t i = 0; i < size(); ++i) {
    if (SOUND_IDS[i] == id) return &param(i);
  }
  // An id outside SOUND_IDS gives null, so callers have to test the result.
  return nullptr;
}

SoundParams sound_params(const params::Zl58Params& params) { return SoundParams(params); }

library::Law law_of(const params::Zl58Params& params) {
  return params.vco_law();
}

Values values_now(const params::Zl58Params& params) {
  const SoundParams list(params);
  Values values;
  // One less than the list, for the bend range skipped below.
  values.reserve(list.size() - 1);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list.id(i) == BEND_RANGE_ID) continue;
    values.emplace_back(std::string(list.id(i)), list.param(i).plain());
  }
  return values;
}

Targets targets_of_sound(const params::Zl58Params& params, const library::Sound& sound) {
  // The values are resolved for this parameter set's calibration and law, so the same sound can
  // give other targets on another set.
  const Values values = sound.values_on(static_cast<std::uint32_t>(params.calibration()), law_of(params));
  // Gives a pointer into values, or null when the sound does not name the id; that keeps a stored
  // 0 apart from a missing value.
  const auto value_of = [&](std::string_view id) -> const double* {
    for (const auto& [name, value] : values) {
      if (name == id) return &value;
    }
    return nullptr;
  };
  const SoundParams list(params);
  Targets targets;
  targets.reserve(list.size() - 1);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string_view id = list.id(i);
    if (id == BEND_RANGE_ID) continue;
    const SoundParam& param = list.param(i);
    float target = 0.0f;
    if (const double* value = value_of(id)) {
      target = param.normalized_of(*value);
    } else if (id == "doubled") {
      // A sound that does not name the DOUBLE switch has it on when its
      // detune is above zero.
      const double* detune = value_of("double");
      // A missing detune counts as zero, so the switch goes off rather than to its default. A
      // detune of 0.3 passes 1.0 and switches it on.
      target = param.normalized_of(detune != nullptr && *detune > 0.0 ? 1.0 : 0.0);
    } else {
      // A parameter the sound does not name goes to its default instead of keeping its current
      // value, so the result does not depend on the preset loaded before.
      target = param.default_normalized();
    }
    targets.emplace_back(id, target);
  }
  return targets;
}

engine::Controls controls_of_sound(const library::Sound& sound, engine::QualityMode quality) {
  // A local set starts from the defaults, so neither the user's current settings nor their
  // calibration enter the result.
  params::Zl58Params params;
  for (const auto& [id, target] : targets_of_sound(params, sound)) params.param(id)->set_normalized(target);
  engine::Controls controls = params.controls();
  // Set last, because the controls built from the local set carry that set's quality rather than
  // the caller's.
  controls.quality = quality;
  return controls;
}

}  // namespace zl58_plugin::presets
