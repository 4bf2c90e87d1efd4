/*
 * Holds the plugin's parameters and the rest of its saved state, and turns them into the controls
 * the engine plays from. The constructor gives each parameter its range, default and text form and
 * lists it under an id; lookups by id and the MIDI learn targets rest on that list. State outside
 * the list, such as the seed, the preset name and the drive curve, is saved as one JSON text per
 * field, which can be checked before it is loaded. Numbers and flags of that kind are atomics and
 * the preset name sits behind a lock, so they can be shared between threads.
 */
#include "zl58_plugin/core/params/params.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/io/json.h"
#include "wrenfold_stereo/auto_gain.h"
#include "zl58_plugin/core/midi/learn.h"
#include "zl58_plugin/core/presets/pads.h"

namespace zl58_plugin::params {
namespace {

using plugin_framework::fixed;
using plugin_framework::rounded;

// A seed different for every instance of the process: a bijective mix of a
// per-process random base plus a counter, its top 53 bits, so that a JSON
// client that reads numbers as doubles keeps the seed of a snapshot exactly.
std::uint64_t fresh_seed() {
  // Drawn once, on the first call; the language makes this initialization thread-safe. The device
  // gives 32 bits at a time, so two draws fill the 64.
  static const std::uint64_t base = [] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }();
  static std::atomic<std::uint64_t> counter{0};
  // The atomic increment gives concurrent callers different counts. Unsigned arithmetic wraps here
  // and in the multiplications below, which the mix relies on.
  std::uint64_t z = base + counter.fetch_add(1) * 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return (z ^ (z >> 31)) >> 11;
}

// T is named by the caller and V is deduced, so a plain 0 can start a 64-bit cell.
template <class T, class V>
std::shared_ptr<std::atomic<T>> cell(V value) {
  return std::make_shared<std::atomic<T>>(static_cast<T>(value));
}

using Check = base::expected<void, std::string>;

// The value read is dropped, since only success counts here. deserialize_fields uses the same
// reader at the same width, so a number that passes this check will also load.
template <class T>
Check reads_unsigned(std::string_view text) {
  return base::json::read_unsigned<T>(text).map([](T) {});
}
Check reads_bool(std::string_view text) {
  return base::json::read_bool(text).map([](bool) {});
}
Check reads_string(std::string_view text) {
  return base::json::read_string(text).map([](const std::string&) {});
}
Check reads_json(std::string_view text) {
  return base::json::parse(text).map([](const nlohmann::json&) {});
}
Check reads_curve(std::string_view text) {
  return wrenfold_stereo::auto_gain::Saved::from_json(text).map(
      [](const wrenfold_stereo::auto_gain::Saved&) {});
}

// What each saved field must read as, in the order they are checked.
struct FieldCheck {
  // A field without a row here is not checked by validate_fields. A new saved field needs a row as
  // well as its lines in serialize_fields and deserialize_fields.
  std::string_view name;
  Check (*check)(std::string_view text);
};
constexpr FieldCheck FIELD_CHECKS[] = {
    {"seed", reads_unsigned<std::uint64_t>},
    {"editor_width", reads_unsigned<std::uint32_t>},
    {"editor_panel", reads_bool},
    {"calibration", reads_unsigned<std::uint32_t>},
    {"vco_law", reads_unsigned<std::uint32_t>},
    {"lfo_range", reads_unsigned<std::uint32_t>},
    {"preset", reads_string},
    {"midi_map", reads_json},
    {"drive_curve", reads_curve},
};

}  // namespace

FloatParam knob(std::string name, float default_value) {
  return FloatParam(std::move(name), default_value, {0.0f, 1.0f}).with_value_to_string(rounded(3));
}

FloatParam centred(std::string name, float default_value) {
  return FloatParam(std::move(name), default_value, {-1.0f, 1.0f}).with_value_to_string(rounded(3));
}

// The value is held as 0 to 100, not as a fraction; controls_with divides by 100 on the way to the
// engine.
FloatParam percent_at(std::string name, float default_value) {
  return FloatParam(std::move(name), default_value, {0.0f, 100.0f}).with_unit(" %").with_value_to_string(rounded(0));
}

FloatParam reach_mod(std::string name) {
  return FloatParam(std::move(name), 0.0f, {-100.0f, 100.0f}).with_unit(" %").with_value_to_string(rounded(0));
}

// Unlike the percent reach, this one is already in the unit the engine gets, so controls_with
// passes it on unscaled.
FloatParam reach_filter(std::string name) {
  return FloatParam(std::move(name), 0.0f, {-4.0f, 4.0f}).with_unit(" octaves").with_value_to_string(rounded(2));
}

std::string cents(double cents) {
  const double tenth = std::round(cents * 10.0) / 10.0;
  return fixed(tenth, tenth == std::trunc(tenth) ? 0 : 1);
}

std::string cents_text(float value) { return cents(static_cast<double>(value)) + " cents"; }

// Reads back what cents_text writes and also takes a bare number or "off" in any case. Numbers
// outside the range are clamped, not refused: 150 gives 100 and -5 gives 0. Text that is no number
// gives nothing.
std::optional<float> cents_value(std::string_view text) {
  text = plugin_framework::trim(text);
  // At most one suffix is removed, and the match is case-sensitive.
  for (std::string_view suffix : {"cents", "cent", "\u00a2"}) {
    if (text.ends_with(suffix)) {
      text.remove_suffix(suffix.size());
      break;
    }
  }
  // Removing the suffix from "25 cents" leaves "25 " with its space, hence the second trim.
  text = plugin_framework::trim(text);
  if (plugin_framework::equal_ignoring_case(text, "off")) return 0.0f;
  const auto number = plugin_framework::parse_number(text);  // finite only
  if (!number) return std::nullopt;
  return static_cast<float>(std::clamp(*number, 0.0, 100.0));
}

// Returns a copy made under the lock, so the caller holds no reference into text that another
// thread may change.
std::string SharedText::get() const {
  std::shared_lock guard(lock_);
  return text_;
}

void SharedText::set(std::string text) {
  std::unique_lock guard(lock_);
  text_ = std::move(text);
}

// `change` edits the text in place while the exclusive lock is held, so a read and a write form
// one step. It must not call get, set or update on the same object, which would wait on the lock
// it is running under, and it should be short because readers wait for it.
void SharedText::update(base::FunctionRef<void(std::string& text)> change) {
  std::unique_lock guard(lock_);
  change(text_);
}

// entries_ holds the addresses of this object's own members, so the list is good only while the
// object stays where it was built. The learn loop in the body looks parameters up through entries_
// and so has to run after it is filled. The ids are keys of their own and can differ from the
// display names: `spread` shows as "Width".
Zl58Params::Zl58Params()
    : bypass(BoolParam("Bypass", false).make_bypass()),
      vco1_frequency(knob("VCO 1 Frequency", 0.25f)),
      vco1_modulation(centred("VCO 1 Modulation", 0.0f)),
      vco1_source("VCO 1 Modulation Source", SELECTOR_VARIANTS, 0),
      vco1_pulse_width(knob("VCO 1 Pulse Width", 0.5f)),
      vco1_fine(knob("VCO 1 Fine", 0.5f)),
      vco2_frequency(knob("VCO 2 Frequency", 0.25151f)),
      vco2_modulation(centred("VCO 2 Modulation", 0.0f)),
      vco2_source("VCO 2 Modulation Source", SELECTOR_VARIANTS, 2),
      vco2_pulse_width(knob("VCO 2 Pulse Width", 0.35f)),
      vco2_fine(knob("VCO 2 Fine", 0.5f)),
      sync("Sync", false),
      vcf_frequency(knob("VCF Frequency", 0.55f)),
      vcf_resonance(knob("VCF Resonance", 0.35f)),
      vcf_modulation(centred("VCF Modulation", 0.3f)),
      vcf_source("VCF Modulation Source", SELECTOR_VARIANTS, 0),
      vcf_mode(knob("VCF Notch (LP to HP)", 0.0f)),
      vcf_bandpass("VCF Band-Pass", false),
      mixer_vco1(centred("Mixer VCO 1", -0.7f)),
      mixer_vco2(centred("Mixer VCO 2", 0.6f)),
      mixer_ext(centred("Mixer EXT", 0.0f)),
      env1_attack(knob("ENV 1 Attack", 0.1f)),
      env1_decay(knob("ENV 1 Decay", 0.2f)),
      env1_sustain(knob("ENV 1 Sustain", 0.6f)),
      env2_attack(knob("ENV 2 Attack", 0.15f)),
      env2_decay(knob("ENV 2 Decay", 0.25f)),
      env2_sustain(knob("ENV 2 Sustain", 0.3f)),
      lfo_rate(knob("LFO Rate", 0.6f)),
      vca("VCA", VCA_MODE_VARIANTS, 0),
      midi_bend_range(FloatParam("MIDI Bend Range", 2.0f, {0.0f, 12.0f}).with_unit(" semitones").with_value_to_string(rounded(2))),
      poly("Poly", false),
      voices("Voices", 8, {2, 10}),
      entropy(percent_at("Entropy", 5.0f)),
      spread(percent_at("Width", 0.0f)),
      lock("Lock (oscillators identical)", false),
      level(FloatParam("Level", 0.0f, {-30.0f, 12.0f}).with_unit(" dB").with_value_to_string(rounded(1))),
      unison("Unison", false),
      double_(percent_at("Double Detune", 0.0f).with_unit("").with_value_to_string(cents_text).with_string_to_value(cents_value)),
      drive(FloatParam("Drive", 0.0f, {0.0f, 24.0f}).with_unit(" dB").with_value_to_string(rounded(1))),
      auto_gain("Auto Gain", true),
      placement("Scatter Placement", SCATTER_VARIANTS, 0),
      inner(percent_at("Inner", 0.0f)),
      doubled("Double", false),
      note_priority("Note Priority", NOTE_PRIORITY_VARIANTS, 1),
      retrigger("Retrigger", true),
      quality("Quality", QUALITY_MODE_VARIANTS, 0),
      pressure_mod(reach_mod("Pressure to Modulation")),
      pressure_filter(reach_filter("Pressure to Cutoff")),
      timbre_mod(reach_mod("Timbre to Modulation")),
      timbre_filter(reach_filter("Timbre to Cutoff")),
      seed(cell<std::uint64_t>(fresh_seed())),
      editor_width(cell<std::uint32_t>(0)),
      editor_panel(cell<bool>(true)),
      preset(std::make_shared<SharedText>()),
      midi_map(std::make_shared<wrenfold_learn::MidiMap>(midi::learn::LEARNABLE)),
      pads(std::make_shared<::zl58_plugin::presets::pads::Pads>()),
      entries_{{
          {"bypass", &bypass, ""},
          {"vco1_frequency", &vco1_frequency, ""},
          {"vco1_modulation", &vco1_modulation, ""},
          {"vco1_source", &vco1_source, ""},
          {"vco1_pulse_width", &vco1_pulse_width, ""},
          {"vco1_fine", &vco1_fine, ""},
          {"vco2_frequency", &vco2_frequency, ""},
          {"vco2_modulation", &vco2_modulation, ""},
          {"vco2_source", &vco2_source, ""},
          {"vco2_pulse_width", &vco2_pulse_width, ""},
          {"vco2_fine", &vco2_fine, ""},
          {"sync", &sync, ""},
          {"vcf_frequency", &vcf_frequency, ""},
          {"vcf_resonance", &vcf_resonance, ""},
          {"vcf_modulation", &vcf_modulation, ""},
          {"vcf_source", &vcf_source, ""},
          {"vcf_mode", &vcf_mode, ""},
          {"vcf_bandpass", &vcf_bandpass, ""},
          {"mixer_vco1", &mixer_vco1, ""},
          {"mixer_vco2", &mixer_vco2, ""},
          {"mixer_ext", &mixer_ext, ""},
          {"env1_attack", &env1_attack, ""},
          {"env1_decay", &env1_decay, ""},
          {"env1_sustain", &env1_sustain, ""},
          {"env2_attack", &env2_attack, ""},
          {"env2_decay", &env2_decay, ""},
          {"env2_sustain", &env2_sustain, ""},
          {"lfo_rate", &lfo_rate, ""},
          {"vca", &vca, ""},
          {"midi_bend_range", &midi_bend_range, ""},
          {"poly", &poly, ""},
          {"voices", &voices, ""},
          {"entropy", &entropy, ""},
          {"spread", &spread, ""},
          {"lock", &lock, ""},
          {"level", &level, ""},
          {"unison", &unison, ""},
          {"double", &double_, ""},
          {"drive", &drive, ""},
          {"auto_gain", &auto_gain, ""},
          {"placement", &placement, ""},
          {"inner", &inner, ""},
          {"doubled", &doubled, ""},
          {"note_priority", &note_priority, ""},
          {"retrigger", &retrigger, ""},
          {"quality", &quality, ""},
          {"pressure_mod", &pressure_mod, ""},
          {"pressure_filter", &pressure_filter, ""},
          {"timbre_mod", &timbre_mod, ""},
          {"timbre_filter", &timbre_filter, ""},
      }} {
  // Learn targets: continuous rows are float parameters; the other rows name
  // switches, selectors and the voice count. The set never changes, so the
  // lookup by id is done once here rather than per controller message.
  for (std::size_t i = 0; i < midi::learn::LEARNABLE.size(); ++i) {
    plugin_framework::Param* p = midi::learn::knob_param([this](std::string_view id) { return param(id); }, i);
    // A row that is not continuous gets a second lookup by its plain id, but a float parameter
    // found that way is rejected, as only continuous rows may drive one. A continuous row that
    // found nothing stays empty.
    if (p == nullptr && midi::learn::LEARNABLE[i].kind != midi::learn::CONTINUOUS) {
      p = param(midi::learn::LEARNABLE[i].id);
      if (p != nullptr && p->kind() == plugin_framework::ParamKind::Float) p = nullptr;
    }
    // A row with no parameter keeps an empty slot, so an index means the same row here as in
    // LEARNABLE.
    if (p != nullptr) targets_[i].emplace(*p);
  }
}

// A linear search by exact id, null when there is none. The pointer allows changes even though the
// method is const, because the list stores pointers and not the parameters themselves.
plugin_framework::Param* Zl58Params::param(std::string_view id) const {
  for (const auto& entry : entries_) {
    if (entry.id == id) return entry.param;
  }
  return nullptr;
}

// A copy of the list, but its pointers still lead into this object, which must outlive it.
std::vector<plugin_framework::ParamEntry> Zl58Params::param_map() { return {entries_.begin(), entries_.end()}; }

// Each value is JSON text by itself. Decimal digits and true or false already are, while the
// preset name has to go through the JSON writer for its quotes and escapes.
plugin_framework::Fields Zl58Params::serialize_fields() const {
  plugin_framework::Fields fields;
  fields["seed"] = std::to_string(seed->load());
  fields["editor_width"] = std::to_string(editor_width->load());
  fields["editor_panel"] = editor_panel->load() ? "true" : "false";
  fields["calibration"] = std::to_string(calibration_->load());
  fields["vco_law"] = std::to_string(vco_law_->load());
  fields["lfo_range"] = std::to_string(lfo_range_->load());
  try {
    // dump() throws on text that is not UTF-8. The key is then absent from the result, and loading
    // those fields leaves the current name in place.
    fields["preset"] = nlohmann::json(preset->get()).dump();
  } catch (const nlohmann::json::exception&) {
    // A name that is not UTF-8 has no JSON text; the other fields still go.
  }
  fields["midi_map"] = midi_map->saved().text();
  fields["drive_curve"] = drive_curve.saved().to_json();
  return fields;
}

// Changes nothing and reports the first bad field. Missing fields and unknown names pass.
// deserialize_fields skips bad text without a word, so a caller that wants to refuse a broken
// state has to ask here first.
base::expected<void, std::string> Zl58Params::validate_fields(const plugin_framework::Fields& fields) const {
  // Walking the table and not the given fields makes the reported error independent of how the
  // fields are ordered.
  for (const FieldCheck& field : FIELD_CHECKS) {
    const auto it = fields.find(std::string(field.name));
    if (it == fields.end()) continue;
    if (const Check read = field.check(it->second); !read) {
      return tl::unexpected(fmt::format("Invalid saved field '{}': {}", field.name, read.error()));
    }
  }
  return {};
}

// Each field is loaded by itself: one that does not read, or is absent, leaves the present value,
// and an unknown name is ignored. The load as a whole is not atomic, so another thread may see
// some fields new and others old.
void Zl58Params::deserialize_fields(const plugin_framework::Fields& fields) {
  // The numbers are stored without a range check; calibration(), vco_law() and lfo_range() deal
  // with unknown codes when read. A calibration of 7 is kept and saved again as 7, but acts as
  // DRAWN.
  const std::pair<std::string_view, std::atomic<std::uint32_t>*> numbers[] = {
      {"vco_law", vco_law_.get()},
      {"lfo_range", lfo_range_.get()},
      {"calibration", calibration_.get()},
      {"editor_width", editor_width.get()},
  };
  for (const auto& [name, text] : fields) {
    if (name == "seed") {
      if (const auto value = base::json::read_unsigned<std::uint64_t>(text)) seed->store(*value);
    } else if (name == "preset") {
      if (auto value = base::json::read_string(text)) preset->set(std::move(*value));
    } else if (name == "editor_panel") {
      if (const auto value = base::json::read_bool(text)) editor_panel->store(*value);
    } else if (name == "midi_map") {
      // Text that is no JSON leaves the bindings alone; JSON that holds no
      // usable map gives none.
      if (const auto persisted = wrenfold_learn::Persisted::parse(text)) midi_map->restore(*persisted);
    } else if (name == "drive_curve") {
      if (const auto saved = wrenfold_stereo::auto_gain::Saved::from_json(text)) drive_curve.load(*saved);
    } else {
      for (const auto& [number, cell] : numbers) {
        if (name != number) continue;
        if (const auto value = base::json::read_unsigned<std::uint32_t>(text)) cell->store(*value);
      }
    }
  }
}

// Null both for an index past the end and for a row that found no parameter. The pointer leads
// into this object.
const wrenfold_learn::Target* Zl58Params::target(std::size_t index) const {
  if (index >= targets_.size() || !targets_[index]) return nullptr;
  return &*targets_[index];
}

// Only codes 0 to 2 are cast; any other, such as one loaded from a saved state, gives DRAWN.
// Relaxed order is enough because the code stands alone and guards no other data.
zl58::calibration::Calibration Zl58Params::calibration() const {
  const std::uint32_t code = calibration_->load(std::memory_order_relaxed);
  return code <= 2 ? static_cast<zl58::calibration::Calibration>(code) : zl58::calibration::Calibration::DRAWN;
}

// Code 1 is ANALOG and every other code, unknown ones included, is EVEN.
zl58::calibration::Law Zl58Params::vco_law() const {
  return vco_law_->load(std::memory_order_relaxed) == 1 ? zl58::calibration::Law::ANALOG : zl58::calibration::Law::EVEN;
}

LfoRange Zl58Params::lfo_range() const {
  return lfo_range_->load(std::memory_order_relaxed) == 1 ? LfoRange::REFERENCE : LfoRange::DRAWN;
}

// Float parameters are read through `value`, so the caller decides which value of each is used,
// for instance the plain one in controls(). Switches, selectors and the voice count are read
// straight from the parameters. `value` is used only during the call and is not kept.
engine::Controls Zl58Params::controls_with(base::FunctionRef<float(const FloatParam&)> value) const {
  const auto pot = [&](const FloatParam& p) { return static_cast<double>(value(p)); };
  // Mapped case by case and not cast, so the two enums need not share their order. ENV leaves the
  // switch and, like any value not listed, becomes Env.
  const auto source = [](const EnumParam& p) {
    switch (choice<Selector>(p)) {
      case Selector::EXT:
        return zl58::panel::Source::Ext;
      case Selector::LFO:
        return zl58::panel::Source::Lfo;
      case Selector::ENV:
        break;
    }
    return zl58::panel::Source::Env;
  };

  engine::Controls c;
  zl58::panel::Panel& panel = c.panel;
  panel.vco1 = {pot(vco1_frequency), pot(vco1_modulation), source(vco1_source), pot(vco1_pulse_width), pot(vco1_fine)};
  panel.vco2 = {pot(vco2_frequency), pot(vco2_modulation), source(vco2_source), pot(vco2_pulse_width), pot(vco2_fine)};
  panel.sync = sync.value();
  panel.vcf = {pot(vcf_frequency), pot(vcf_resonance), pot(vcf_modulation), source(vcf_source), pot(vcf_mode), vcf_bandpass.value()};
  panel.mixer = {pot(mixer_vco1), pot(mixer_vco2), pot(mixer_ext)};
  panel.env1 = {pot(env1_attack), pot(env1_decay), pot(env1_sustain)};
  panel.env2 = {pot(env2_attack), pot(env2_decay), pot(env2_sustain)};
  panel.lfo = pot(lfo_rate);
  panel.vca_on = choice<VcaMode>(vca) == VcaMode::ON;
  // The instrument's own component values, written out so that a change of
  // the panel's defaults cannot change the instrument.
  panel.parts = {.r201 = 390000.0,
                 .r504 = 4700.0,
                 .r18 = 1000000.0,
                 .r166 = 150000.0,
                 .vcf_init_v = 0.0,
                 .init_pw = 0.0,
                 .r40 = 180000.0,
                 .vco_volts_oct = 0.0,
                 .vco_init_freq = 0.0,
                 .r178 = 47000.0,
                 .pwm_widens = false};

  c.bend_range = pot(midi_bend_range);
  c.enabled = !bypass.value();
  c.poly = poly.value();
  const std::int32_t count = voices.value();
  // A negative count cast to an unsigned size would turn into a huge number, so it falls back to
  // 8, the parameter's default.
  c.voices = count < 0 ? 8 : static_cast<std::size_t>(count);
  // Percent becomes a fraction: the default Entropy of 5 gives 0.05.
  c.entropy = pot(entropy) / 100.0;
  c.spread = pot(spread) / 100.0;
  c.inner = pot(inner) / 100.0;
  c.placement = choice<Scatter>(placement) == Scatter::CENTER ? wrenfold_stereo::place::Placement::CENTER
                                                               : wrenfold_stereo::place::Placement::EVEN;
  c.lock = lock.value();
  c.level = pot(level);
  c.unison = unison.value();
  // Held in cents, so the division gives semitones: 25 cents become 0.25.
  c.double_ = pot(double_) / 100.0;
  c.doubled = doubled.value();
  c.note_priority = choice<NotePriority>(note_priority);
  c.retrigger = retrigger.value();
  c.drive = pot(drive);
  c.auto_gain = auto_gain.value();
  c.quality = choice<QualityMode>(quality);
  // These three go through the accessors and not the stored codes, so the engine gets only values
  // the enums name.
  c.calibration = calibration();
  c.law = vco_law();
  c.reference_lfo = lfo_range() == LfoRange::REFERENCE;
  // The two units differ: a modulation reach of 50 % becomes 0.5, while a filter reach of 2
  // octaves stays 2.0.
  c.reach = {.pressure_mod = pot(pressure_mod) / 100.0,
             .pressure_filter = pot(pressure_filter),
             .timbre_mod = pot(timbre_mod) / 100.0,
             .timbre_filter = pot(timbre_filter)};
  return c;
}

// The controls as the parameters stand now, with each float taken from value().
engine::Controls Zl58Params::controls() const {
  return controls_with([](const FloatParam& p) { return p.value(); });
}

}  // namespace zl58_plugin::params
