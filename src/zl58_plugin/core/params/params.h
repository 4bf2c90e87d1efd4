// The instrument's parameter set: the 50 parameters hosts automate and that
// presets, MIDI learn and agents address by id, the persistent fields saved
// with the host's state, and the shared cells every holder of the set
// reaches. Built once with its defaults, then shared (std::shared_ptr) by the
// framework, the instrument, the editor and the preset machinery; after
// construction only the atomic values and the cells change.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/function_ref.h"
#include "plugin_framework/core/param.h"
#include "plugin_framework/core/params.h"
#include "wrenfold_learn/midi_map.h"
#include "wrenfold_learn/targets.h"
#include "zl58/calibration.h"
#include "zl58_plugin/core/resizing.h"
#include "zl58_plugin/core/engine/controls.h"
#include "zl58_plugin/core/engine/drive.h"
#include "zl58_plugin/core/engine/modes.h"
#include "zl58_plugin/core/midi/expression.h"
#include "zl58_plugin/core/midi/mod_wheel.h"
#include "zl58_plugin/core/params/smooth.h"
#include "zl58_plugin/core/presets/pads.h"

namespace zl58_plugin::params {

using plugin_framework::BoolParam;
using plugin_framework::EnumParam;
using plugin_framework::FloatParam;
using plugin_framework::IntParam;
using plugin_framework::Variant;

// The LFO RANGE switch.
enum class LfoRange : std::uint8_t { DRAWN = 0, REFERENCE = 1 };

// The choice enumerations, in index order.
enum class Selector : std::uint8_t { ENV = 0, EXT = 1, LFO = 2 };  // a modulation source
enum class VcaMode : std::uint8_t { ENV = 0, ON = 1 };
enum class Scatter : std::uint8_t { EVEN = 0, CENTER = 1 };
using engine::NotePriority;
using engine::QualityMode;

// Each enumeration's words: what hosts and the panel show / the id saved
// states store and agents write.
inline constexpr std::array<Variant, 3> SELECTOR_VARIANTS = {{{"ENV", "env"}, {"EXT", "ext"}, {"LFO", "lfo"}}};
inline constexpr std::array<Variant, 2> VCA_MODE_VARIANTS = {{{"ENV", "env"}, {"ON", "on"}}};
inline constexpr std::array<Variant, 2> SCATTER_VARIANTS = {{{"EVEN", "even"}, {"CENTER", "centre"}}};
inline constexpr std::array<Variant, 3> NOTE_PRIORITY_VARIANTS = {{{"LOW", "low"}, {"LAST", "last"}, {"HIGH", "high"}}};
inline constexpr std::array<Variant, 3> QUALITY_MODE_VARIANTS = {{{"LO", "lo"}, {"HI", "hi"}, {"ULTRA", "ultra"}}};

// A choice parameter's value as its enumeration (an index beyond the list
// would give the first variant).
template <class E>
E choice(const EnumParam& param) {
  const std::size_t index = param.index();
  return index < param.variants().size() ? static_cast<E>(index) : static_cast<E>(0);
}

// Float parameter families. Each value prints with a fixed number of
// decimals, the unit following.
FloatParam knob(std::string name, float default_value);        // 0..1, 3 decimals
FloatParam centred(std::string name, float default_value);     // -1..1, 3 decimals
FloatParam percent_at(std::string name, float default_value);  // 0..100 " %", 0 decimals
FloatParam reach_mod(std::string name);                        // -100..100 " %", 0 decimals, default 0
FloatParam reach_filter(std::string name);                     // -4..4 " octaves", 2 decimals, default 0

// DOUBLE DETUNE in cents: shown to the nearest tenth ("0 cents", "3.9 cents")
// and read with or without "cents", "cent" or "¢", "off" meaning 0.
std::string cents_text(float cents);
// The cents rounded to tenths, without decimals when the tenth is 0 and
// without a unit ("0", "3.9"): DETUNE's strip readout.
std::string cents(double cents);
std::optional<float> cents_value(std::string_view text);

// A text read and replaced under a read-write lock.
class SharedText {
 public:
  std::string get() const;
  void set(std::string text);
  // Runs `change` on the text under the write lock, so that a check of the
  // text and what follows from it happen as one step.
  void update(base::FunctionRef<void(std::string& text)> change);

 private:
  mutable std::shared_mutex lock_;
  std::string text_;
};

class Zl58Params final : public plugin_framework::Params, public wrenfold_learn::LearnTargets {
 public:
  static constexpr std::size_t COUNT = 50;

  // Every parameter and cell at its default; a fresh random seed.
  Zl58Params();
  Zl58Params(const Zl58Params&) = delete;
  Zl58Params& operator=(const Zl58Params&) = delete;

  // ---- parameters, in host order
  BoolParam bypass;
  FloatParam vco1_frequency;
  FloatParam vco1_modulation;
  EnumParam vco1_source;
  FloatParam vco1_pulse_width;
  FloatParam vco1_fine;
  FloatParam vco2_frequency;
  FloatParam vco2_modulation;
  EnumParam vco2_source;
  FloatParam vco2_pulse_width;
  FloatParam vco2_fine;
  BoolParam sync;
  FloatParam vcf_frequency;
  FloatParam vcf_resonance;
  FloatParam vcf_modulation;
  EnumParam vcf_source;
  FloatParam vcf_mode;
  BoolParam vcf_bandpass;
  FloatParam mixer_vco1;
  FloatParam mixer_vco2;
  FloatParam mixer_ext;
  FloatParam env1_attack;
  FloatParam env1_decay;
  FloatParam env1_sustain;
  FloatParam env2_attack;
  FloatParam env2_decay;
  FloatParam env2_sustain;
  FloatParam lfo_rate;
  EnumParam vca;
  FloatParam midi_bend_range;
  BoolParam poly;
  IntParam voices;
  FloatParam entropy;
  FloatParam spread;
  BoolParam lock;
  FloatParam level;
  BoolParam unison;
  FloatParam double_;  // id "double": detune of the doubled voice in cents
  FloatParam drive;
  BoolParam auto_gain;
  EnumParam placement;
  FloatParam inner;
  BoolParam doubled;
  EnumParam note_priority;
  BoolParam retrigger;
  EnumParam quality;
  FloatParam pressure_mod;
  FloatParam pressure_filter;
  FloatParam timbre_mod;
  FloatParam timbre_filter;

  // ---- persistent fields, each its own shared cell
  const std::shared_ptr<std::atomic<std::uint64_t>> seed;
  const std::shared_ptr<std::atomic<std::uint32_t>> editor_width;  // logical pixels; 0 not chosen yet
  const std::shared_ptr<std::atomic<bool>> editor_panel;
  const std::shared_ptr<SharedText> preset;                     // current preset's name; empty for none
  const std::shared_ptr<wrenfold_learn::MidiMap> midi_map;
  // The AUTO GAIN curve ("drive_curve"), shared with the engine and the
  // helper thread that measures it.
  const engine::drive::Calibration drive_curve;

  // ---- shared cells, not saved
  std::atomic<bool> sections_shown{true};
  std::atomic<double> face_height{2549.8};  // the panel face's height in drawing units
  std::atomic<bool> lower_tall{false};        // the editor's lower area is tall now (624 panel units)
  smooth::Lands lands;                       // landing marks of the smoothed parameters
  // The editor's resize hand-shake.
  const std::shared_ptr<::zl58_plugin::resizing::Resizing> resizing =
      std::make_shared<::zl58_plugin::resizing::Resizing>();
  // Counts of the expression messages the audio thread heard.
  const std::shared_ptr<midi::expression::Heard> heard = std::make_shared<midi::expression::Heard>();
  // The preset pads' bindings (mirrored from the settings file) and their
  // learn handshake.
  const std::shared_ptr<::zl58_plugin::presets::pads::Pads> pads;

  // What moves the MOD wheel, how MPE is read and where a timbre controller
  // rests: mirrored from the settings file, read by the audio thread.
  midi::mod_wheel::Source mod_wheel_source() const {
    return midi::mod_wheel::Source::of_code(mod_wheel_code->load(std::memory_order_relaxed));
  }
  void set_mod_wheel_source(midi::mod_wheel::Source source) { mod_wheel_code->store(source.code()); }
  // The source's code as one shared byte (0..127 a controller, 128 channel
  // and 129 polyphonic aftertouch), which the editor's learn record reads.
  const std::shared_ptr<std::atomic<std::uint8_t>> mod_wheel_code = std::make_shared<std::atomic<std::uint8_t>>(1);
  midi::expression::MpeMode mpe_mode() const { return mpe_.load(std::memory_order_relaxed); }
  void set_mpe_mode(midi::expression::MpeMode mode) { mpe_.store(mode); }
  midi::expression::TimbreRest timbre_rest() const { return timbre_rest_.load(std::memory_order_relaxed); }
  void set_timbre_rest(midi::expression::TimbreRest rest) { timbre_rest_.store(rest); }

  // The calibration, the VCO FREQUENCY law and the LFO RANGE, saved as the
  // fields "calibration" (0 DRAWN, 1 MEASURED, 2 "MEASURED, PERFECT TUNING"),
  // "vco_law" (1 ANALOG) and "lfo_range" (1 REFERENCE). A saved code they do
  // not know is kept as it is and reads as the first choice.
  zl58::calibration::Calibration calibration() const;
  void set_calibration(zl58::calibration::Calibration calibration) { calibration_->store(static_cast<std::uint32_t>(calibration)); }
  zl58::calibration::Law vco_law() const;
  void set_vco_law(zl58::calibration::Law law) { vco_law_->store(static_cast<std::uint32_t>(law)); }
  LfoRange lfo_range() const;
  void set_lfo_range(LfoRange range) { lfo_range_->store(static_cast<std::uint32_t>(range)); }

  // The parameter with this id, or null.
  plugin_framework::Param* param(std::string_view id) const;

  // The engine's settings from the parameters, reading each of the 33 float
  // parameters once through `value` (its plain value, or a smoothed one).
  // Reads atomics only: no lock, no allocation.
  engine::Controls controls_with(base::FunctionRef<float(const FloatParam&)> value) const;
  // controls_with the plain values.
  engine::Controls controls() const;

  // plugin_framework::Params
  std::vector<plugin_framework::ParamEntry> param_map() override;
  // The persistent fields' texts, each a JSON document: "seed", "editor_width",
  // "calibration", "vco_law" and "lfo_range" as decimal numbers,
  // "editor_panel" true or false, "preset" a JSON string, "midi_map" the learn
  // map's saved text, "drive_curve" the AUTO GAIN curve with its sound key.
  // A field that cannot be written is left out.
  plugin_framework::Fields serialize_fields() const override;
  // Reads every known field that is present, in the order above, without
  // applying any; the first that cannot be read gives
  // "Invalid saved field '<name>': <the reader's error>". Other names are
  // ignored.
  base::expected<void, std::string> validate_fields(const plugin_framework::Fields& fields) const override;
  // Applies every field that reads; one that does not leaves its cell as it
  // was. A "midi_map" that is JSON but no usable map clears the bindings.
  void deserialize_fields(const plugin_framework::Fields& fields) override;

  // wrenfold_learn::LearnTargets: the parameter of a row of midi::learn::LEARNABLE.
  const wrenfold_learn::Target* target(std::size_t index) const override;

 private:
  std::array<plugin_framework::ParamEntry, COUNT> entries_;
  std::array<std::optional<wrenfold_learn::ParamTarget>, 47> targets_;
  // The saved codes of calibration(), vco_law() and lfo_range().
  const std::shared_ptr<std::atomic<std::uint32_t>> calibration_ = std::make_shared<std::atomic<std::uint32_t>>(1);
  const std::shared_ptr<std::atomic<std::uint32_t>> vco_law_ = std::make_shared<std::atomic<std::uint32_t>>(0);
  const std::shared_ptr<std::atomic<std::uint32_t>> lfo_range_ = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::atomic<midi::expression::MpeMode> mpe_{midi::expression::MpeMode::AUTO};
  std::atomic<midi::expression::TimbreRest> timbre_rest_{midi::expression::TimbreRest::Centred};
};

}  // namespace zl58_plugin::params
