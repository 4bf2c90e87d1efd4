/*
 * These tests pin what the parameter set promises to hosts, saved states and the engine. A single
 * table of ids, names, kinds and defaults is checked against the live map, then ranges, words and
 * the text conversions in both directions. The Controls tests follow values out of the parameters
 * and saved codes into the engine's settings, with the needed rescaling, and also through the
 * smoother. The SavedFields tests write, check and restore the JSON fields, including texts that
 * cannot be read. Each test builds its own set, so no state passes from one test to the next.
 */
#include "zl58_plugin/core/params/params.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace zl58_plugin::params {
namespace {

using plugin_framework::Param;
using plugin_framework::ParamKind;

// One expected parameter. A row's position counts as much as its contents, because the test
// compares row i with entry i of the map: inserting or moving a parameter means doing the same
// here.
struct Row {
  const char* id;
  const char* name;
  ParamKind kind;
  // Float defaults are written with an f suffix and then widened. A float such as 0.35f is not the
  // same number as the double 0.35, so without the suffix the exact comparison with the
  // parameter's value would fail.
  double default_plain;
  const char* default_text;  // as a host shows it, unit included
};

// The whole set, in host order.
const Row ROWS[] = {
    {"bypass", "Bypass", ParamKind::Bool, 0, "Off"},
    {"vco1_frequency", "VCO 1 Frequency", ParamKind::Float, 0.25f, "0.250"},
    {"vco1_modulation", "VCO 1 Modulation", ParamKind::Float, 0, "0.000"},
    {"vco1_source", "VCO 1 Modulation Source", ParamKind::Enum, 0, "ENV"},
    {"vco1_pulse_width", "VCO 1 Pulse Width", ParamKind::Float, 0.5f, "0.500"},
    {"vco1_fine", "VCO 1 Fine", ParamKind::Float, 0.5f, "0.500"},
    {"vco2_frequency", "VCO 2 Frequency", ParamKind::Float, 0.25151f, "0.252"},
    {"vco2_modulation", "VCO 2 Modulation", ParamKind::Float, 0, "0.000"},
    {"vco2_source", "VCO 2 Modulation Source", ParamKind::Enum, 2, "LFO"},
    {"vco2_pulse_width", "VCO 2 Pulse Width", ParamKind::Float, 0.35f, "0.350"},
    {"vco2_fine", "VCO 2 Fine", ParamKind::Float, 0.5f, "0.500"},
    {"sync", "Sync", ParamKind::Bool, 0, "Off"},
    {"vcf_frequency", "VCF Frequency", ParamKind::Float, 0.55f, "0.550"},
    {"vcf_resonance", "VCF Resonance", ParamKind::Float, 0.35f, "0.350"},
    {"vcf_modulation", "VCF Modulation", ParamKind::Float, 0.3f, "0.300"},
    {"vcf_source", "VCF Modulation Source", ParamKind::Enum, 0, "ENV"},
    {"vcf_mode", "VCF Notch (LP to HP)", ParamKind::Float, 0, "0.000"},
    {"vcf_bandpass", "VCF Band-Pass", ParamKind::Bool, 0, "Off"},
    {"mixer_vco1", "Mixer VCO 1", ParamKind::Float, -0.7f, "-0.700"},
    {"mixer_vco2", "Mixer VCO 2", ParamKind::Float, 0.6f, "0.600"},
    {"mixer_ext", "Mixer EXT", ParamKind::Float, 0, "0.000"},
    {"env1_attack", "ENV 1 Attack", ParamKind::Float, 0.1f, "0.100"},
    {"env1_decay", "ENV 1 Decay", ParamKind::Float, 0.2f, "0.200"},
    {"env1_sustain", "ENV 1 Sustain", ParamKind::Float, 0.6f, "0.600"},
    {"env2_attack", "ENV 2 Attack", ParamKind::Float, 0.15f, "0.150"},
    {"env2_decay", "ENV 2 Decay", ParamKind::Float, 0.25f, "0.250"},
    {"env2_sustain", "ENV 2 Sustain", ParamKind::Float, 0.3f, "0.300"},
    {"lfo_rate", "LFO Rate", ParamKind::Float, 0.6f, "0.600"},
    {"vca", "VCA", ParamKind::Enum, 0, "ENV"},
    {"midi_bend_range", "MIDI Bend Range", ParamKind::Float, 2, "2.00 semitones"},
    {"poly", "Poly", ParamKind::Bool, 0, "Off"},
    {"voices", "Voices", ParamKind::Int, 8, "8"},
    {"entropy", "Entropy", ParamKind::Float, 5, "5 %"},
    {"spread", "Width", ParamKind::Float, 0, "0 %"},
    {"lock", "Lock (oscillators identical)", ParamKind::Bool, 0, "Off"},
    {"level", "Level", ParamKind::Float, 0, "0.0 dB"},
    {"unison", "Unison", ParamKind::Bool, 0, "Off"},
    {"double", "Double Detune", ParamKind::Float, 0, "0 cents"},
    {"drive", "Drive", ParamKind::Float, 0, "0.0 dB"},
    {"auto_gain", "Auto Gain", ParamKind::Bool, 1, "On"},
    {"placement", "Scatter Placement", ParamKind::Enum, 0, "EVEN"},
    {"inner", "Inner", ParamKind::Float, 0, "0 %"},
    {"doubled", "Double", ParamKind::Bool, 0, "Off"},
    {"note_priority", "Note Priority", ParamKind::Enum, 1, "LAST"},
    {"retrigger", "Retrigger", ParamKind::Bool, 1, "On"},
    {"quality", "Quality", ParamKind::Enum, 0, "LO"},
    {"pressure_mod", "Pressure to Modulation", ParamKind::Float, 0, "0 %"},
    {"pressure_filter", "Pressure to Cutoff", ParamKind::Float, 0, "0.00 octaves"},
    {"timbre_mod", "Timbre to Modulation", ParamKind::Float, 0, "0 %"},
    {"timbre_filter", "Timbre to Cutoff", ParamKind::Float, 0, "0.00 octaves"},
};

// Walks the map and the table side by side. Ids, order and defaults are what automation and
// presets rely on, so a failure here usually means that a change would alter how existing projects
// load or sound.
TEST(Zl58Params, EveryParameterInHostOrderAtItsDefault) {
  Zl58Params params;
  const auto map = params.param_map();
  // Stops the test on a different count, since the loop below indexes ROWS by the map's size and
  // would read past its end if the map were longer.
  ASSERT_EQ(map.size(), std::size(ROWS));
  for (std::size_t i = 0; i < map.size(); ++i) {
    const Row& row = ROWS[i];
    const Param& p = *map[i].param;
    SCOPED_TRACE(row.id);
    EXPECT_EQ(map[i].id, row.id);
    EXPECT_EQ(map[i].group, "");
    EXPECT_EQ(p.name(), row.name);
    EXPECT_EQ(p.kind(), row.kind);
    EXPECT_EQ(p.plain(), row.default_plain);
    EXPECT_EQ(p.default_plain(), row.default_plain);
    EXPECT_EQ(p.normalized(), p.default_normalized());
    // The shown text is rounded while the stored value is not: VCO 2's default 0.25151 reads as
    // "0.252" with three decimals.
    EXPECT_EQ(p.normalized_to_string(p.normalized(), true), row.default_text);
    // Just the first entry may report itself as the bypass parameter.
    EXPECT_EQ(p.is_bypass(), i == 0);
    // Compares addresses, not values: looking up an id must give the very object the map lists, so
    // that a write through one is seen through the other.
    EXPECT_EQ(params.param(row.id), &p);
  }
  EXPECT_EQ(params.param("nope"), nullptr);
}

// Ranges decide how a normalized value from the host maps to a plain one, and the ids of the words
// are what saved states store. Changing either changes the meaning of values that are already
// saved.
TEST(Zl58Params, RangesAndWords) {
  Zl58Params params;
  struct Case {
    const char* id;
    float min, max;
    // The unit carries its own leading space, as in " %". "double" has an empty unit although it
    // prints "3.9 cents", because its text conversion writes the word itself.
    const char* unit;
  } floats[] = {{"vco1_frequency", 0, 1, ""},   {"mixer_ext", -1, 1, ""},        {"entropy", 0, 100, " %"},
                {"double", 0, 100, ""},         {"pressure_mod", -100, 100, " %"}, {"timbre_filter", -4, 4, " octaves"},
                {"midi_bend_range", 0, 12, " semitones"}, {"level", -30, 12, " dB"}, {"drive", 0, 24, " dB"}};
  for (const auto& c : floats) {
    // The cast is unchecked, so an id added to this table must name a float parameter; an enum,
    // int or bool parameter here would be undefined behaviour.
    const auto* p = static_cast<const FloatParam*>(params.param(c.id));
    EXPECT_EQ(p->range().min, c.min) << c.id;
    EXPECT_EQ(p->range().max, c.max) << c.id;
    EXPECT_EQ(p->unit(), c.unit) << c.id;
  }
  EXPECT_EQ(params.voices.range().min, 2);
  EXPECT_EQ(params.voices.range().max, 10);

  struct Words {
    const EnumParam* param;
    std::vector<std::pair<std::string, std::string>> words;
  } enums[] = {
      {&params.vco1_source, {{"ENV", "env"}, {"EXT", "ext"}, {"LFO", "lfo"}}},
      {&params.vcf_source, {{"ENV", "env"}, {"EXT", "ext"}, {"LFO", "lfo"}}},
      {&params.vca, {{"ENV", "env"}, {"ON", "on"}}},
      {&params.placement, {{"EVEN", "even"}, {"CENTER", "centre"}}},
      {&params.note_priority, {{"LOW", "low"}, {"LAST", "last"}, {"HIGH", "high"}}},
      {&params.quality, {{"LO", "lo"}, {"HI", "hi"}, {"ULTRA", "ultra"}}},
  };
  for (const auto& e : enums) {
    // Aborts on a different count before the loop below indexes the variants by the expected
    // list's size.
    ASSERT_EQ(e.param->variants().size(), e.words.size()) << e.param->name();
    for (std::size_t i = 0; i < e.words.size(); ++i) {
      EXPECT_EQ(e.param->variants()[i].name, e.words[i].first);
      // The id can differ from the shown name by more than case: SCATTER's second choice shows
      // "CENTER" but is stored as "centre".
      EXPECT_EQ(e.param->variants()[i].id, e.words[i].second);
    }
  }
}

// Value to text, with the unit. The cases sit at rounding edges: -0.0004 prints "0.000" without a
// minus sign, 0.04 cents rounds to a bare "0 cents", and 99.96 cents rounds up to "100 cents",
// losing its decimal because the tenth is 0.
TEST(Zl58Params, ValueTexts) {
  Zl58Params params;
  struct Case {
    const char* id;
    double plain;
    const char* text;
  } cases[] = {
      {"drive", 0, "0.0 dB"},
      {"spread", 69.444, "69 %"},
      {"vco1_modulation", -0.0004, "0.000"},
      {"pressure_filter", 1.5, "1.50 octaves"},
      {"pressure_mod", -100, "-100 %"},
      {"level", -30, "-30.0 dB"},
      {"double", 3.94, "3.9 cents"},
      {"double", 16, "16 cents"},
      {"double", 0.04, "0 cents"},
      {"double", 99.96, "100 cents"},
      {"midi_bend_range", 12, "12.00 semitones"},
      {"voices", 3, "3"},
      {"vcf_source", 1, "EXT"},
      {"vca", 1, "ON"},
      {"sync", 1, "On"},
  };
  for (const auto& c : cases) {
    const Param& p = *params.param(c.id);
    // preview_normalized converts the plain value without storing it, so the cases do not
    // influence each other although they share one set.
    EXPECT_EQ(p.normalized_to_string(p.preview_normalized(c.plain), true), c.text) << c.id << " " << c.plain;
  }
}

// Text to value, as typed into a host. Numbers out of range are held to it ("250" cents gives 100,
// "12" voices gives 10), while nan and infinity are refused. The unit is matched with its space,
// so "5 %" reads and "5%" does not; the cents reader is looser and takes "7.5cents". Choices match
// the shown name regardless of case, which is why "center" reads and the stored id "centre" does
// not.
TEST(Zl58Params, TextToValue) {
  Zl58Params params;
  struct Case {
    const char* id;
    const char* text;
    std::optional<double> plain;  // none: refused
  } cases[] = {
      {"double", "12 cents", 12},
      {"double", "12\u00a2", 12},
      {"double", "  12 cent  ", 12},
      {"double", "12 \u00a2", 12},
      {"double", "OFF", 0},
      {"double", "off cents", 0},
      {"double", "250", 100},
      {"double", "-3", 0},
      {"double", "7.5cents", 7.5},
      {"double", "twelve", std::nullopt},
      {"double", "12 cents cents", std::nullopt},
      {"double", "nan", std::nullopt},
      {"double", "inf cents", std::nullopt},
      {"double", "", std::nullopt},
      {"entropy", "5 %", 5},
      {"entropy", "150 %", 100},
      {"entropy", "5%", std::nullopt},
      {"entropy", "NaN %", std::nullopt},
      {"level", "-6.5 dB", -6.5},
      {"level", "-6.5", -6.5},
      {"level", "-6.5dB", std::nullopt},
      {"level", "-inf dB", std::nullopt},
      {"pressure_filter", "-9 octaves", -4},
      {"vco1_frequency", " 0.75 ", 0.75},
      {"vco1_frequency", "nan", std::nullopt},
      {"voices", "4", 4},
      {"voices", "12", 10},
      {"sync", " TRUE ", 1},
      {"sync", "maybe", 0},
      {"placement", "center", 1},
      {"placement", "centre", std::nullopt},
      {"quality", "ultra", 2},
  };
  for (const auto& c : cases) {
    const Param& p = *params.param(c.id);
    const auto n = p.string_to_normalized(c.text);
    // Accepted or refused is settled first, so that the value is compared just when both sides
    // have one.
    ASSERT_EQ(n.has_value(), c.plain.has_value()) << c.id << " '" << c.text << "'";
    if (n) {
      // The number passes through the normalized form and back, which can cost the last bits of a
      // float; hence a tolerance instead of equality.
      EXPECT_NEAR(p.preview_plain(*n), *c.plain, 1e-5) << c.id << " '" << c.text << "'";
    }
  }
  // Typed, then set as the host would: the stored value is the number typed.
  const auto n = params.double_.string_to_normalized("12 cents");
  ASSERT_TRUE(n);
  params.double_.set_normalized(*n);
  // Exact on purpose: the detour through the normalized value must land on 12 itself, not on a
  // neighbouring float that would show up in saved states.
  EXPECT_EQ(params.double_.value(), 12.0f);
}

// Covers the state beside the parameters: saved cells, unsaved cells and the settings mirrored for
// the audio thread. The second half checks that the setters are seen by their getters.
TEST(Zl58Params, CellsStartAtTheirDefaults) {
  Zl58Params params;
  EXPECT_EQ(params.editor_width->load(), 0u);
  EXPECT_TRUE(params.editor_panel->load());
  EXPECT_EQ(params.calibration(), zl58::calibration::Calibration::MEASURED);
  EXPECT_EQ(params.vco_law(), zl58::calibration::Law::EVEN);
  EXPECT_EQ(params.lfo_range(), LfoRange::DRAWN);
  EXPECT_EQ(params.preset->get(), "");
  // A fresh map has a slot for each learnable row, all of them unbound.
  for (const auto& a : params.midi_map->assignments()) EXPECT_EQ(a, std::nullopt);
  // The learn table is shorter than the list of 50 parameters. Its length has to agree with the
  // fixed size of the set's target array, so a new learnable parameter means changing both.
  EXPECT_EQ(params.midi_map->table().size(), 47u);
  EXPECT_TRUE(params.sections_shown.load());
  EXPECT_EQ(params.face_height.load(), 2549.8);
  EXPECT_EQ(params.mod_wheel_source(), midi::mod_wheel::Source::controller(1));
  EXPECT_EQ(params.mpe_mode(), midi::expression::MpeMode::AUTO);
  EXPECT_EQ(params.timbre_rest(), midi::expression::TimbreRest::Centred);
  EXPECT_EQ(params.lands.generation(), 0u);

  params.set_mpe_mode(midi::expression::MpeMode::OFF);
  params.set_timbre_rest(midi::expression::TimbreRest::Absolute);
  EXPECT_EQ(params.mpe_mode(), midi::expression::MpeMode::OFF);
  EXPECT_EQ(params.timbre_rest(), midi::expression::TimbreRest::Absolute);
  params.preset->set("Brass \"Lead\"");
  EXPECT_EQ(params.preset->get(), "Brass \"Lead\"");
}

// Two instances with one seed would share their random spread, so 64 fresh sets must give 64
// different seeds. With 53 random bits a chance collision is so unlikely that a failure points at
// the seeding.
TEST(Zl58Params, EveryInstanceHasItsOwnSeed) {
  std::map<std::uint64_t, int> seen;
  std::uint64_t all = 0;
  for (int i = 0; i < 64; ++i) {
    // The set is a temporary that lives until the end of this statement, long enough for the seed
    // to be copied out of its cell.
    const std::uint64_t seed = Zl58Params().seed->load();
    ++seen[seed];
    all |= seed;
    // A double holds every whole number below 2^53: a JSON client keeps it.
    EXPECT_LT(seed, std::uint64_t{1} << 53);
  }
  EXPECT_EQ(seen.size(), 64u);
  // As each seed is below 2^53, the combined bits reach 2^52 just when some seed has bit 52 set.
  // If that bit is random, all 64 missing it has a chance of 1 in 2^64, so this catches a
  // generator that fills fewer bits.
  EXPECT_GE(all, std::uint64_t{1} << 52) << "the seeds use the top of their range";
}

// The engine's view of an untouched set. Percentages arrive as fractions, so an entropy of 5 %
// becomes 0.05, and the bypass parameter arrives inverted as enabled.
TEST(Controls, AtDefaults) {
  Zl58Params params;
  const engine::Controls c = params.controls();
  EXPECT_TRUE(c.enabled);
  EXPECT_EQ(c.voices, 8u);
  EXPECT_DOUBLE_EQ(c.entropy, 0.05);
  EXPECT_EQ(c.spread, 0.0);
  EXPECT_FALSE(c.reference_lfo);
  EXPECT_EQ(c.calibration, zl58::calibration::Calibration::MEASURED);
  EXPECT_EQ(c.law, zl58::calibration::Law::EVEN);
  EXPECT_EQ(c.quality, engine::QualityMode::LO);
  EXPECT_EQ(c.note_priority, engine::NotePriority::LAST);
  EXPECT_EQ(c.placement, wrenfold_stereo::place::Placement::EVEN);
  EXPECT_TRUE(c.auto_gain);
  EXPECT_TRUE(c.retrigger);
  EXPECT_FALSE(c.poly || c.unison || c.doubled || c.lock);
  EXPECT_EQ(c.bend_range, 2.0);
  EXPECT_EQ(c.panel.vco1.source, zl58::panel::Source::Env);
  EXPECT_EQ(c.panel.vco2.source, zl58::panel::Source::Lfo);
  EXPECT_EQ(c.panel.vcf.source, zl58::panel::Source::Env);
  EXPECT_FALSE(c.panel.vca_on);
  // The parameter is a float and the panel field a double. The expected number goes through float
  // as well, so the comparison is exact.
  EXPECT_EQ(c.panel.vco2.frequency, static_cast<double>(0.25151f));
  EXPECT_EQ(c.panel.mixer.vco1, static_cast<double>(-0.7f));

  const zl58::panel::Parts& parts = c.panel.parts;
  EXPECT_EQ(parts.r201, 390000.0);
  EXPECT_EQ(parts.r504, 4700.0);
  EXPECT_EQ(parts.r18, 1000000.0);
  EXPECT_EQ(parts.r166, 150000.0);
  EXPECT_EQ(parts.r40, 180000.0);
  EXPECT_EQ(parts.r178, 47000.0);
  EXPECT_EQ(parts.vcf_init_v + parts.init_pw + parts.vco_volts_oct + parts.vco_init_freq, 0.0);
  EXPECT_FALSE(parts.pwm_widens);
  // Reading the controls twice without a change in between must give equal settings: the
  // conversion keeps no state of its own.
  EXPECT_EQ(c, params.controls());
}

// Sets parameters to their limits and to their last choices, where a wrong scale, sign or
// enumeration order shows most clearly.
TEST(Controls, ConversionsAtTheEdges) {
  Zl58Params params;
  params.double_.set_value(50);
  params.pressure_mod.set_value(-100);
  params.pressure_filter.set_value(-4);
  params.timbre_mod.set_value(100);
  params.timbre_filter.set_value(4);
  params.inner.set_value(100);
  params.level.set_value(-30);
  params.drive.set_value(24);
  params.bypass.set_value(true);
  params.voices.set_value(10);
  params.placement.set_index(1);
  params.note_priority.set_index(2);
  params.quality.set_index(2);
  params.vca.set_index(1);
  params.vco1_source.set_index(1);
  params.set_lfo_range(LfoRange::REFERENCE);
  engine::Controls c = params.controls();
  // Cents are divided by 100, so 50 cents is half a semitone.
  EXPECT_DOUBLE_EQ(c.double_, 0.5);
  EXPECT_EQ(c.reach.pressure_mod, -1.0);
  // The cutoff reaches stay in octaves, unlike the modulation reaches beside them, which go from
  // -100..100 % to -1..1.
  EXPECT_EQ(c.reach.pressure_filter, -4.0);
  EXPECT_EQ(c.reach.timbre_mod, 1.0);
  EXPECT_EQ(c.reach.timbre_filter, 4.0);
  EXPECT_EQ(c.inner, 1.0);
  EXPECT_EQ(c.level, -30.0);
  EXPECT_EQ(c.drive, 24.0);
  EXPECT_FALSE(c.enabled);
  EXPECT_EQ(c.voices, 10u);
  EXPECT_EQ(c.placement, wrenfold_stereo::place::Placement::CENTER);
  EXPECT_EQ(c.note_priority, engine::NotePriority::HIGH);
  EXPECT_EQ(c.quality, engine::QualityMode::ULTRA);
  EXPECT_TRUE(c.panel.vca_on);
  EXPECT_EQ(c.panel.vco1.source, zl58::panel::Source::Ext);
  EXPECT_TRUE(c.reference_lfo);

  // Only a saved 1 means REFERENCE.
  params.deserialize_fields({{"lfo_range", "2"}});
  EXPECT_FALSE(params.controls().reference_lfo);
}

// The codes go in through the saved fields because the setters take just the enumerations and
// could not store an unknown code such as 3. Such a code must read as the first choice both in the
// getter and in the engine's settings.
TEST(Controls, CalibrationAndLawFromTheirCells) {
  using zl58::calibration::Calibration;
  using zl58::calibration::Law;
  Zl58Params params;
  const std::pair<std::uint32_t, Calibration> calibrations[] = {
      {0, Calibration::DRAWN}, {1, Calibration::MEASURED}, {2, Calibration::PERFECT_TUNING}, {3, Calibration::DRAWN}};
  for (auto [cell, want] : calibrations) {
    params.deserialize_fields({{"calibration", std::to_string(cell)}});
    EXPECT_EQ(params.calibration(), want) << cell;
    EXPECT_EQ(params.controls().calibration, want) << cell;
  }
  const std::pair<std::uint32_t, Law> laws[] = {{0, Law::EVEN}, {1, Law::ANALOG}, {2, Law::EVEN}};
  for (auto [cell, want] : laws) {
    params.deserialize_fields({{"vco_law", std::to_string(cell)}});
    EXPECT_EQ(params.vco_law(), want) << cell;
    EXPECT_EQ(params.controls().law, want) << cell;
  }
}

// Each float parameter is asked once and lands in its own field: the value
// function gives every parameter a different number.
TEST(Controls, EveryFloatReachesItsField) {
  Zl58Params params;
  std::map<const FloatParam*, int> asked;
  std::map<std::string, float> given;
  float next = 0.0f;
  const engine::Controls c = params.controls_with([&](const FloatParam& p) {
    ++asked[&p];
    // Steps of 1/64 are exact in binary, so the 33 values from 1/64 to 33/64 are all distinct and
    // free of rounding. Two swapped fields therefore cannot pass by having equal numbers.
    next += 1.0f / 64.0f;
    // Keyed by the shown name, so the table below does not depend on the order in which the
    // parameters are asked.
    given[std::string(p.name())] = next;
    return next;
  });
  EXPECT_EQ(asked.size(), 33u);
  for (const auto& [param, times] : asked) EXPECT_EQ(times, 1) << param->name();

  // at() throws for a name that was never asked, so a misspelt or skipped parameter fails the test
  // instead of comparing with 0.
  const auto v = [&](const char* name) { return static_cast<double>(given.at(name)); };
  const zl58::panel::Panel& panel = c.panel;
  struct Case {
    const char* name;
    double got, want;
  } cases[] = {
      {"VCO 1 Frequency", panel.vco1.frequency, v("VCO 1 Frequency")},
      {"VCO 1 Modulation", panel.vco1.modulation, v("VCO 1 Modulation")},
      {"VCO 1 Pulse Width", panel.vco1.pulse_width, v("VCO 1 Pulse Width")},
      {"VCO 1 Fine", panel.vco1.fine, v("VCO 1 Fine")},
      {"VCO 2 Frequency", panel.vco2.frequency, v("VCO 2 Frequency")},
      {"VCO 2 Modulation", panel.vco2.modulation, v("VCO 2 Modulation")},
      {"VCO 2 Pulse Width", panel.vco2.pulse_width, v("VCO 2 Pulse Width")},
      {"VCO 2 Fine", panel.vco2.fine, v("VCO 2 Fine")},
      {"VCF Frequency", panel.vcf.frequency, v("VCF Frequency")},
      {"VCF Resonance", panel.vcf.resonance, v("VCF Resonance")},
      {"VCF Modulation", panel.vcf.modulation, v("VCF Modulation")},
      {"VCF Notch (LP to HP)", panel.vcf.mode, v("VCF Notch (LP to HP)")},
      {"Mixer VCO 1", panel.mixer.vco1, v("Mixer VCO 1")},
      {"Mixer VCO 2", panel.mixer.vco2, v("Mixer VCO 2")},
      {"Mixer EXT", panel.mixer.ext, v("Mixer EXT")},
      {"ENV 1 Attack", panel.env1.attack, v("ENV 1 Attack")},
      {"ENV 1 Decay", panel.env1.decay, v("ENV 1 Decay")},
      {"ENV 1 Sustain", panel.env1.sustain, v("ENV 1 Sustain")},
      {"ENV 2 Attack", panel.env2.attack, v("ENV 2 Attack")},
      {"ENV 2 Decay", panel.env2.decay, v("ENV 2 Decay")},
      {"ENV 2 Sustain", panel.env2.sustain, v("ENV 2 Sustain")},
      {"LFO Rate", panel.lfo, v("LFO Rate")},
      {"MIDI Bend Range", c.bend_range, v("MIDI Bend Range")},
      {"Entropy", c.entropy, v("Entropy") / 100},
      {"Width", c.spread, v("Width") / 100},
      {"Inner", c.inner, v("Inner") / 100},
      {"Level", c.level, v("Level")},
      {"Double Detune", c.double_, v("Double Detune") / 100},
      {"Drive", c.drive, v("Drive")},
      {"Pressure to Modulation", c.reach.pressure_mod, v("Pressure to Modulation") / 100},
      {"Pressure to Cutoff", c.reach.pressure_filter, v("Pressure to Cutoff")},
      {"Timbre to Modulation", c.reach.timbre_mod, v("Timbre to Modulation") / 100},
      {"Timbre to Cutoff", c.reach.timbre_filter, v("Timbre to Cutoff")},
  };
  // Equality is exact, which also fixes the arithmetic: the percentages and cents must be widened
  // to double before the division by 100, as the expected values are.
  for (const auto& k : cases) EXPECT_EQ(k.got, k.want) << k.name;
}

// The block's controls read the smoother: a moving glide gives its current
// point, while the plain controls already show the target.
TEST(Controls, SmoothedValuesComeFromTheGlides) {
  Zl58Params params;
  const auto map = params.param_map();
  // Picks the smoothed parameters out of the map. It can fail with a message, and the result is
  // dereferenced below, so the test stops here on an error.
  const auto floats = smooth::params_of(map);
  ASSERT_TRUE(floats) << floats.error();
  smooth::Smooth smoother;
  // The smoother is prepared while DRIVE is still at 0 dB, which makes 0 the start of the glide.
  // Setting the parameter first would leave nothing to glide.
  smoother.prepare(512, *floats, params.lands, 48000.0);

  params.drive.set_value(24.0f);
  params.midi_bend_range.set_value(12.0f);  // not smoothed
  // Makes the smoother notice the new target; advance then moves along the glide.
  smoother.follow();
  smoother.advance(480);  // 10 ms of a 30 ms glide
  const engine::Controls smoothed = params.controls_with([&](const FloatParam& p) { return smoother.value(p); });
  // 30 ms at 48000 Hz are 1440 samples, so after 480 of them a straight glide from 0 to 24 dB has
  // covered a third: 8 dB. The plain controls below already read 24.
  EXPECT_NEAR(smoothed.drive, 8.0, 1e-4);
  // The smoother is asked for this parameter too and, having no glide for it, answers with the
  // plain value at once.
  EXPECT_EQ(smoothed.bend_range, 12.0);
  EXPECT_EQ(params.controls().drive, 24.0);
}

// ---- persistent fields of the saved state

using plugin_framework::Fields;

// The map's canonical saved text. Channels are written from 1 but counted from 0 in the code, so
// assign(11, 0, 74) saves as channel 1; 11 is the row of vcf_frequency in the learn table.
constexpr std::string_view ONE_BINDING =
    R"({"version":1,"assignments":[{"param":"vcf_frequency","channel":1,"cc":74}]})";
constexpr std::string_view NO_BINDINGS = R"({"version":1,"assignments":[]})";

// Moves the cells off their defaults, so that a field written from the wrong cell or left at its
// default is noticed.
TEST(SavedFields, EachCellWritesItsText) {
  Zl58Params params;
  // The largest 64-bit value, far above what a fresh set draws: the text must hold all twenty
  // digits, with no detour through a signed number or a double.
  params.seed->store(std::numeric_limits<std::uint64_t>::max());
  params.editor_width->store(1280);
  params.editor_panel->store(false);
  params.set_calibration(zl58::calibration::Calibration::PERFECT_TUNING);
  params.set_vco_law(zl58::calibration::Law::ANALOG);
  params.set_lfo_range(LfoRange::REFERENCE);
  params.preset->set("Brass \"Lead\" \u00e9");
  ASSERT_TRUE(params.midi_map->assign(11, 0, 74));
  // The correction 0.1f must be written as 0.1. Widened to double first, it would print as a long
  // run of digits near 0.100000001.
  params.drive_curve.load({{-1.5f, -3.0f, -4.25f, 0.1f}, 77});

  const Fields expected = {
      {"seed", "18446744073709551615"},
      {"editor_width", "1280"},
      {"editor_panel", "false"},
      {"calibration", "2"},
      {"vco_law", "1"},
      {"lfo_range", "1"},
      {"preset", "\"Brass \\\"Lead\\\" \u00e9\""},
      {"midi_map", std::string(ONE_BINDING)},
      {"drive_curve", R"({"sound":77,"db":[-1.5,-3.0,-4.25,0.1]})"},
  };
  EXPECT_EQ(params.serialize_fields(), expected);
}

TEST(SavedFields, APresetNameWithoutJsonTextIsLeftOut) {
  Zl58Params params;
  // The byte 0xff never occurs in valid UTF-8, so the name has no JSON form. Losing this one field
  // is preferred to failing the whole save.
  params.preset->set("broken \xff name");
  const Fields fields = params.serialize_fields();
  EXPECT_FALSE(fields.contains("preset"));
  EXPECT_EQ(fields.size(), 8u) << "the other fields are still written";
}

// Checking is separate from applying, so a host state can be refused before anything changes. The
// messages are compared word for word, including the reader's own part.
TEST(SavedFields, ValidateReportsTheFirstFieldThatDoesNotRead) {
  struct Case {
    Fields fields;
    std::string message;  // empty: valid
  };
  // Validity here means readable, not useful: "[1]" and "{}" pass as a midi_map because they are
  // JSON, and an unknown field may hold anything. Whitespace around a value is accepted. Numbers
  // are strict about their type, so 1.0 is no integer, and about their width: 4294967296 is one
  // more than a u32 holds.
  const Case cases[] = {
      {{}, ""},
      {{{"seed", "12 "},
        {"editor_panel", "\ttrue\n"},
        {"preset", "\"\""},
        {"midi_map", "[1]"},
        {"unknown", "}{"}},
       ""},
      {{{"drive_curve", R"({"sound":3,"db":[-1,-2,-3,-4]})"}, {"midi_map", "{}"}}, ""},
      {{{"editor_width", "-1"}},
       "Invalid saved field 'editor_width': invalid value: integer `-1`, expected u32"},
      {{{"seed", "18446744073709551616"}},
       "Invalid saved field 'seed': invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {{{"calibration", "4294967296"}},
       "Invalid saved field 'calibration': invalid value: integer `4294967296`, expected u32"},
      {{{"vco_law", "1.0"}},
       "Invalid saved field 'vco_law': invalid type: floating point `1.0`, expected u32"},
      {{{"lfo_range", "\"1\""}}, "Invalid saved field 'lfo_range': invalid type: string \"1\", expected u32"},
      {{{"editor_panel", "1"}},
       "Invalid saved field 'editor_panel': invalid type: integer `1`, expected a boolean"},
      {{{"drive_curve", R"({"sound":0,"db":[1,2,3]})"}},
       "Invalid saved field 'drive_curve': invalid length 3, expected one correction a step"},
      // Checked in the fields' order, not by name: seed before calibration.
      {{{"calibration", "x"}, {"seed", "-5"}},
       "Invalid saved field 'seed': invalid value: integer `-5`, expected u64"},
  };
  Zl58Params params;
  for (const Case& c : cases) {
    const auto result = params.validate_fields(c.fields);
    EXPECT_EQ(result.has_value() ? "" : result.error(), c.message);
  }
  // Texts that are no JSON at all carry the reader's words.
  for (const auto& [name, text] : std::map<std::string, std::string>{{"preset", "Brass"},
                                                                     {"midi_map", "{\"version\":1"},
                                                                     {"seed", "12 x"},
                                                                     {"calibration", "012"},
                                                                     {"editor_width", ""}}) {
    const auto result = params.validate_fields({{name, text}});
    ASSERT_FALSE(result.has_value()) << name;
    // Just the start is compared, since the rest is the JSON library's own description of the
    // position and may differ between its versions. "012" belongs here because JSON forbids
    // leading zeros.
    EXPECT_TRUE(result.error().starts_with("Invalid saved field '" + name + "': parse error"))
        << result.error();
  }
}

// Restoring works field by field: a damaged one costs its own value and nothing else. The cells
// are given values other than their defaults first, to tell a field that was left alone from one
// that was reset.
TEST(SavedFields, RestoreAppliesWhatReadsAndLeavesTheRest) {
  Zl58Params params;
  params.editor_width->store(900);
  params.preset->set("Before");
  ASSERT_TRUE(params.midi_map->assign(12, 3, 20));

  params.deserialize_fields({
      {"seed", "42"},
      {"editor_width", "-1"},  // not a u32: stays
      {"editor_panel", "false"},
      {"calibration", "0"},
      {"vco_law", "7"},          // any u32 is kept; the parameter set reads it as EVEN
      {"lfo_range", "1.5"},      // not a u32: stays
      {"preset", "Before2"},     // no JSON string: stays
      {"midi_map", "not json"},  // no JSON: the bindings stay
      {"drive_curve", R"({"sound":9,"db":[-1,-2,-3]})"},  // not a curve: the default stays
      {"lfo", "{}"},             // unknown names are ignored
  });
  // A curve with three corrections instead of four is refused as a whole; the three that could be
  // read are not taken over.
  EXPECT_EQ(params.drive_curve.saved(), wrenfold_stereo::auto_gain::Saved{});
  EXPECT_EQ(params.seed->load(), 42u);
  EXPECT_EQ(params.editor_width->load(), 900u);
  EXPECT_FALSE(params.editor_panel->load());
  const plugin_framework::Fields saved = params.serialize_fields();
  EXPECT_EQ(saved.at("calibration"), "0");
  // The unknown code survives a restore and a save unchanged, although the getter reads it as
  // EVEN. Saving the interpreted value instead would turn 7 into 0.
  EXPECT_EQ(saved.at("vco_law"), "7");
  EXPECT_EQ(params.vco_law(), zl58::calibration::Law::EVEN);
  EXPECT_EQ(saved.at("lfo_range"), "0");
  EXPECT_EQ(params.preset->get(), "Before");
  EXPECT_EQ(params.midi_map->assignment(12), (wrenfold_learn::Cc{3, 20}));

  // JSON that is not a map clears the bindings.
  params.deserialize_fields(
      {{"midi_map", "[1,2]"}, {"preset", "\"After\""}, {"drive_curve", R"([5,[-1,-2,-3,-400]])"}});
  // The contrast with the earlier restore: "not json" left this binding in place, but "[1,2]"
  // parses and therefore replaces the map with an empty one.
  EXPECT_EQ(params.midi_map->assignment(12), std::nullopt);
  EXPECT_EQ(params.preset->get(), "After");
  // A restored curve is in force for its sound (held to the range).
  EXPECT_EQ(params.drive_curve.saved(), (wrenfold_stereo::auto_gain::Saved{{-1.0f, -2.0f, -3.0f, -60.0f}, 5}));
  EXPECT_EQ(params.drive_curve.shared()->wanted(), 5u);
}

// Texts may arrive with other spacing, key order or escapes, but are always written in one form.
// That form must be stable: restoring it and saving again gives the same fields.
TEST(SavedFields, SavingAfterARestoreWritesTheRestoredValuesInTheCurrentForm) {
  Zl58Params params;
  params.deserialize_fields({
      {"seed", " 12 "},
      {"editor_width", "1e0"},  // unreadable: the default 0 stays
      {"editor_panel", " true"},
      {"calibration", "2\n"},
      {"vco_law", "1"},
      {"lfo_range", "0"},
      {"preset", R"("Lead \u0041")"},
      // Out of order, an unknown id, a reserved controller and a repeat.
      {"midi_map",
       R"( {"assignments":[{"param":"vcf_frequency","channel":1,"cc":74},{"param":"arp_rate","channel":1,"cc":20},)"
       R"({"param":"vco1_frequency","channel":2,"cc":1},{"param":"vco1_fine","channel":1,"cc":74}],"version":1} )"},
      {"drive_curve", R"( {"db":[-5.5,-9,-12.125,-16],"sound":12345678901234567} )"},
  });
  // Of the four bindings one is left. "arp_rate" is no known id, controller 1 is reserved, and
  // vco1_fine asks for channel 1 controller 74, which vcf_frequency already holds, so the earlier
  // entry wins. The curve's key is above 2^53 and odd, so it comes back intact only if it is read
  // as an integer.
  const Fields saved = params.serialize_fields();
  const Fields expected = {
      {"seed", "12"},           {"editor_width", "0"},
      {"editor_panel", "true"}, {"calibration", "2"},
      {"vco_law", "1"},         {"lfo_range", "0"},
      {"preset", "\"Lead A\""}, {"midi_map", std::string(ONE_BINDING)},
      {"drive_curve", R"({"sound":12345678901234567,"db":[-5.5,-9.0,-12.125,-16.0]})"},
  };
  EXPECT_EQ(saved, expected);

  // The written fields restore a fresh set to the same document.
  Zl58Params other;
  ASSERT_TRUE(other.validate_fields(saved).has_value());
  other.deserialize_fields(saved);
  EXPECT_EQ(other.serialize_fields(), saved);
  other.deserialize_fields({{"midi_map", "{}"}});
  // An object without version or assignments is still JSON, so it clears the binding restored just
  // before; the empty map is then written out in full instead of being left out.
  EXPECT_EQ(other.serialize_fields().at("midi_map"), NO_BINDINGS);
}

}  // namespace
}  // namespace zl58_plugin::params
