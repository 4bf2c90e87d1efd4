// The preset table form, the factory presets, safe file writing and reading,
// the shared data folder, names, tags and search.
#include "zl58_plugin/core/presets/library.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <thread>

#include "base/temp_dir.h"
#include "base/io/toml_file.h"
#include "zl58_plugin/core/params/params.h"

namespace zl58_plugin::presets::library {
namespace {

using ::base::folder_names;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Tests the rules that a preset library is built on, mostly without a preset folder: the TOML form
// of a sound, frequency knobs carried between the EVEN and ANALOG laws, the built-in presets, the
// choice of the shared data folder, and names, tags and search. Many tests run a table of inputs
// and expected results through one loop and print the input on failure. TOML text becomes a Sound
// through sound_of, and user_table with the TOML writer turns it back, so a round trip checks both
// directions. The tests of the data folder change environment variables of the whole process, and
// one also its working folder, and put them back.
toml::table parsed(std::string_view text) { return toml::parse(text); }

// ---- The preset table

TEST(SoundOf, EachKeyIsCheckedInOrderWithItsMessage) {
  struct Case {
    const char* toml;
    const char* message;
  };
  // The second row breaks two keys at once and expects the message about `name`, which fixes the
  // order of the checks. With several values in a table, the message names the one at fault.
  // Messages about the law carry no preset name.
  const Case cases[] = {
      {"description = 'no name'", "a preset has no `name`"},
      {"name = 3\ntags = 5", "a preset has no `name`"},
      {"name = 'Lead'\ntags = 'lead'", "Lead: `tags` is a list"},
      {"name = 'Lead'\ntags = ['lead', 1]", "Lead: `tags` holds text only"},
      {"name = 'Lead'\nvalues = 1", "Lead: `values` is a table"},
      {"name = 'Lead'\nvalues = { vcf_frequency = 0.5, level = '-3 dB' }", "Lead: `level` is not a number"},
      {"name = 'Lead'\nvalues = { poly = [1] }", "Lead: `poly` is not a number"},
      {"name = 'Lead'\nvco_frequency_law = 'sideways'",
       "`vco_frequency_law` is EVEN or ANALOG, not \"sideways\""},
      {"name = 'Lead'\nvco_frequency_law = 'EVEN '", "`vco_frequency_law` is EVEN or ANALOG, not \"EVEN \""},
      {"name = 'Lead'\nvco_frequency_law = 2", "`vco_frequency_law` is EVEN or ANALOG, not 2"},
      {"name = 'Lead'\nvco_frequency_law = 1.5", "`vco_frequency_law` is EVEN or ANALOG, not 1.5"},
  };
  for (const Case& c : cases) {
    // The default law does not rescue a wrong one: it stands in for a missing key, while a key
    // with a bad value refuses the sound.
    const auto sound = sound_of(parsed(c.toml), Law::ANALOG);
    ASSERT_FALSE(sound.has_value()) << c.toml;
    EXPECT_EQ(sound.error(), c.message) << c.toml;
  }
}

TEST(SoundOf, ReadsEveryKeyAndToleratesWhatCountsAsAbsent) {
  // Malformed keys fall into two kinds. A description that is not text or a curve of three numbers
  // counts as absent here, while bad tags, values or law refuse the whole sound in the test above.
  const auto sound = sound_of(parsed(R"(
      name = "Lead"
      description = 7
      tags = ["lead", "lead", "bright"]
      vco_frequency_law = "Even"
      drive_curve = [-6, -11.5, -14.25, -15]
      drive_curve_lo = [-6, -11.5, -14.25]
      unknown = "ignored"
      [values]
      vcf_frequency = 0.5
      voices = 6
      sync = true
      poly = false
      missing_id = -1
      entropy = nan
      level = -inf
    )"),
                              Law::ANALOG);
  ASSERT_TRUE(sound.has_value()) << sound.error();
  EXPECT_EQ(sound->name, "Lead");
  EXPECT_EQ(sound->description, "") << "a description that is not text counts as absent";
  // Repeats stay as they are when a file is read; dropping them is the work of parse_tags, on text
  // that is typed in.
  EXPECT_THAT(sound->tags, ElementsAre("lead", "lead", "bright"));
  EXPECT_EQ(sound->vco_frequency_law, Law::EVEN);
  EXPECT_EQ(sound->drive_curve, (Curve{-6.0f, -11.5f, -14.25f, -15.0f}));
  EXPECT_EQ(sound->drive_curve_lo, std::nullopt);
  // Key (byte) order; the NaN names no position and is left out; an
  // infinity stays for the parameter to clamp.
  const double inf = std::numeric_limits<double>::infinity();
  // Booleans become 0 and 1. The id missing_id stays in the list, so reading a sound does not
  // check its ids against the parameters.
  EXPECT_EQ(sound->values, (Values{{"level", -inf},
                                   {"missing_id", -1.0},
                                   {"poly", 0.0},
                                   {"sync", 1.0},
                                   {"vcf_frequency", 0.5},
                                   {"voices", 6.0}}));
}

TEST(SoundOf, AnInfinityReachesTheParameterAsItsEndOfRange) {
  // A sound's values become parameter positions through preview_normalized,
  // which must clamp an infinity rather than pass it on.
  params::Zl58Params parameters;
  const double inf = std::numeric_limits<double>::infinity();
  // Goes over the whole map, so a parameter of any kind that let an infinity through would be
  // named here. The ends must be exactly 0 and 1.
  for (const auto& entry : parameters.param_map()) {
    EXPECT_EQ(entry.param->preview_normalized(inf), 1.0f) << entry.id;
    EXPECT_EQ(entry.param->preview_normalized(-inf), 0.0f) << entry.id;
  }
}

TEST(SoundOf, LawIsReadInAnyLetterCaseElseTheCallersDefault) {
  // The default passed is the opposite law, so a spelling that was not recognised could not pass
  // by falling back on it.
  for (const char* text : {"EVEN", "even", "Even", "eVeN"}) {
    EXPECT_EQ(law_of(parsed(fmt::format("vco_frequency_law = '{}'", text)), Law::ANALOG), Law::EVEN) << text;
  }
  EXPECT_EQ(law_of(parsed("vco_frequency_law = 'Analog'"), Law::EVEN), Law::ANALOG);
  EXPECT_EQ(law_of(parsed("name = 'x'"), Law::EVEN), Law::EVEN);
  EXPECT_EQ(law_of(parsed("name = 'x'"), Law::ANALOG), Law::ANALOG);
}

TEST(CurveOf, OnlyFourNumbersFiniteAsFloatsMakeACurve) {
  struct Case {
    const char* toml;
    std::optional<Curve> curve;
  };
  // The largest finite float is about 3.4e38, so 1e39 is a good double and still no curve point.
  const Case cases[] = {
      {"c = [1, -2.5, 3, 4]", Curve{1.0f, -2.5f, 3.0f, 4.0f}},
      {"c = [1, 2, 3]", std::nullopt},
      {"c = [1, 2, 3, 4, 5]", std::nullopt},
      {"c = [1, 'two', 3, 4]", std::nullopt},
      {"c = [1, 2, 3, 1e39]", std::nullopt},  // infinite as a 32-bit float
      {"c = [1, 2, 3, nan]", std::nullopt},
      {"c = 4", std::nullopt},
      {"d = 4", std::nullopt},
  };
  for (const Case& c : cases) {
    const toml::table table = parsed(c.toml);
    // In the last row the table has no key `c`: get then returns a null pointer, which curve_of
    // has to take as no curve.
    EXPECT_EQ(curve_of(table.get("c")), c.curve) << c.toml;
  }
}

TEST(CurveValue, WritesTheShortestDecimalOfEachFloat) {
  const Curve curve{-5.856397f, -11.414786f, 0.1f, 12.0f};
  const toml::array array = curve_value(curve);
  ASSERT_EQ(array.size(), 4u);
  // Holds only if the float was turned into its shortest decimal first. Widened directly, a float
  // does not meet the double of the same spelling: 0.1f becomes about 0.1000000015, not 0.1.
  EXPECT_EQ(array[0].value<double>(), -5.856397);
  EXPECT_EQ(array[2].value<double>(), 0.1);
  EXPECT_EQ(curve_of(&array), curve) << "reads back as the same floats";
  const auto text = base::toml_file::text(toml::table{{"drive_curve", array}});
  ASSERT_TRUE(text.has_value()) << text.error();
  // The comma belongs to the match: it proves that the number ends there and no stray digits
  // follow.
  EXPECT_THAT(*text, HasSubstr("-5.856397,"));
  EXPECT_THAT(*text, HasSubstr("0.1,"));
}

TEST(UserTable, WritesTheKeysOfAUserFileAndNumbersAsIntegersWhereExact) {
  Sound sound;
  sound.name = "Lead";
  sound.tags = {"lead"};
  sound.vco_frequency_law = Law::ANALOG;
  sound.drive_curve_lo = Curve{-1.0f, -2.0f, -3.0f, -4.0f};
  // One value for each rule of writing: whole numbers, a fraction, a whole number too large to
  // become an integer, one just inside the limit on the negative side, a NaN and a negative zero.
  // The order is not that of the keys, which matters for the comparison at the end.
  sound.values = {{"voices", 3.0},    {"vcf_frequency", 2.5}, {"big", 1500000.0},
                  {"neg", -999999.0}, {"nan", std::nan("")},  {"zero", -0.0}};
  const toml::table table = user_table(sound, true, std::string("Bass"));

  EXPECT_EQ(table["format"].value<std::int64_t>(), 1);
  EXPECT_EQ(table["favorite"].value<bool>(), true);
  EXPECT_EQ(table["replaces"].value<std::string>(), "Bass");
  EXPECT_EQ(table["vco_frequency_law"].value<std::string>(), "ANALOG");
  EXPECT_FALSE(table.contains("description")) << "an empty description is not written";
  EXPECT_FALSE(table.contains("drive_curve"));
  EXPECT_TRUE(table.contains("drive_curve_lo"));
  const toml::table& values = *table["values"].as_table();
  EXPECT_TRUE(values["voices"].is_integer());
  EXPECT_EQ(values["voices"].value<std::int64_t>(), 3);
  EXPECT_TRUE(values["neg"].is_integer());
  // Minus zero is written as an integer and loses its sign. The round trip below still holds, as
  // -0.0 and 0.0 compare equal.
  EXPECT_TRUE(values["zero"].is_integer());
  EXPECT_TRUE(values["vcf_frequency"].is_floating_point());
  EXPECT_TRUE(values["big"].is_floating_point()) << "a million and above stays a float";
  EXPECT_TRUE(values["nan"].is_floating_point());

  // Read back as a user file is read, it gives the same sound (the NaN
  // aside, which counts as absent).
  const auto text = base::toml_file::text(table);
  ASSERT_TRUE(text.has_value()) << text.error();
  // The sound is on ANALOG and the default given is EVEN, so the law has to come from the written
  // text.
  auto again = sound_of(parsed(*text), Law::EVEN);
  ASSERT_TRUE(again.has_value()) << again.error();
  // A NaN is unequal even to itself, so with it in the list the comparison could not succeed.
  std::erase_if(sound.values, [](const auto& pair) { return pair.first == "nan"; });
  // Reading gives the values in key order, so the list has to be brought into that order before
  // the two are compared.
  std::sort(sound.values.begin(), sound.values.end());
  EXPECT_EQ(*again, sound);
}

TEST(ParseFactory, RefusesAWrongFormatOrShape) {
  struct Case {
    const char* toml;
    const char* message;
  };
  // A format of the wrong kind is shown as TOML writes it, with the quotes of a text, and a
  // missing one as `none`. In the last row the first preset is good: one bad preset still refuses
  // the whole text.
  const Case cases[] = {
      {"format = 2", "presets of format 2, not 1"},
      {"[[preset]]\nname = 'x'", "presets of format none, not 1"},
      {"format = '1'", "presets of format \"1\", not 1"},
      {"format = 1\nvco_frequency_law = 'odd'", "`vco_frequency_law` is EVEN or ANALOG, not \"odd\""},
      {"format = 1\npreset = 3", "`preset` is a list"},
      {"format = 1\npreset = [3]", "a preset is a table"},
      {"format = 1\n[[preset]]\nname = 'A'\n[[preset]]\ntags = []", "a preset has no `name`"},
  };
  for (const Case& c : cases) {
    const auto sounds = parse_factory(c.toml);
    ASSERT_FALSE(sounds.has_value()) << c.toml;
    EXPECT_EQ(sounds.error(), c.message) << c.toml;
  }
  const auto broken = parse_factory("format = 1\n[[preset]\n");
  ASSERT_FALSE(broken.has_value());
  // The second line holds the header that is not closed, so the parser's position must reach the
  // message.
  EXPECT_THAT(broken.error(), HasSubstr("line 2"));
}

TEST(ParseFactory, GivesThePresetsInOrderOnTheTopLevelLaw) {
  const auto sounds = parse_factory(R"(
      format = 1
      vco_frequency_law = "EVEN"
      [[preset]]
      name = "B"
      [[preset]]
      name = "A"
      vco_frequency_law = "ANALOG"
    )");
  ASSERT_TRUE(sounds.has_value()) << sounds.error();
  ASSERT_EQ(sounds->size(), 2u);
  // "B" stays before "A": the text's own order is kept here, while sorting belongs to the listing.
  EXPECT_EQ((*sounds)[0].name, "B");
  EXPECT_EQ((*sounds)[0].vco_frequency_law, Law::EVEN);
  EXPECT_EQ((*sounds)[1].vco_frequency_law, Law::ANALOG);
  EXPECT_EQ(parse_factory("format = 1")->size(), 0u);
  // The law is looked for in the preset, then at the top level, and is ANALOG when neither gives
  // one.
  EXPECT_EQ(parse_factory("format = 1\n[[preset]]\nname = 'x'")->front().vco_frequency_law, Law::ANALOG);
}

// ---- Frequency knobs across laws

Sound on_law(Law law, Values values) {
  Sound sound;
  sound.name = "S";
  sound.vco_frequency_law = law;
  sound.values = std::move(values);
  return sound;
}

// A missing id gives NaN, which no comparison accepts, so an EXPECT_EQ or EXPECT_NEAR on it fails
// instead of passing on a made-up number.
double value_of(const Values& values, std::string_view id) {
  const auto it =
      std::find_if(values.begin(), values.end(), [&](const auto& pair) { return pair.first == id; });
  return it == values.end() ? std::nan("") : it->second;
}

TEST(ValuesOn, WithoutACalibrationOrALawChangeTheValuesStay) {
  const Values values{{"level", -3}, {"vco1_frequency", 0.4}, {"vco2_frequency", 0.6}};
  // With the same law on both sides and both knobs given, the calibration must make no difference.
  for (const std::uint32_t calibration : {0u, 1u, 2u, 3u}) {
    EXPECT_EQ(on_law(Law::EVEN, values).values_on(calibration, Law::EVEN), values) << calibration;
    EXPECT_EQ(on_law(Law::ANALOG, values).values_on(calibration, Law::ANALOG), values) << calibration;
  }
  // For these numbers a change of law leaves the knobs as they are, unlike 1 and 2 in the next
  // test. Knobs left out are still filled in for a sound on ANALOG, and a filled one goes to the
  // end of the list: vco1_frequency comes after vco2_frequency in the expected values below.
  for (const std::uint32_t drawn_or_unknown : {0u, 3u, 99u}) {
    EXPECT_EQ(on_law(Law::EVEN, values).values_on(drawn_or_unknown, Law::ANALOG), values) << drawn_or_unknown;
    EXPECT_EQ(on_law(Law::EVEN, {}).values_on(drawn_or_unknown, Law::ANALOG), Values{})
        << "EVEN defaults are the parameters'";
  }
  // A sound on ANALOG that leaves a knob out gets its law's default.
  EXPECT_EQ(on_law(Law::ANALOG, {{"level", -3}, {"vco2_frequency", 0.6}}).values_on(0, Law::EVEN),
            (Values{{"level", -3}, {"vco2_frequency", 0.6}, {"vco1_frequency", 0.28298}}));
  EXPECT_EQ(on_law(Law::ANALOG, {}).values_on(1, Law::ANALOG),
            (Values{{"vco1_frequency", 0.28298}, {"vco2_frequency", 0.28432}}));
}

TEST(ValuesOn, AnotherLawTurnsTheKnobsToTheSamePitch) {
  for (const std::uint32_t calibration : {1u, 2u}) {
    const Values even{{"vco1_frequency", 0.25}, {"vco2_frequency", 0.6}, {"level", 1}};
    const Values analog = on_law(Law::EVEN, even).values_on(calibration, Law::ANALOG);
    // Both knobs were given, so turning them changes their numbers and adds no entry.
    ASSERT_EQ(analog.size(), 3u);
    // The EVEN and ANALOG defaults are (nearly) one pitch.
    EXPECT_NEAR(value_of(analog, "vco1_frequency"), 0.28298, 0.005) << calibration;
    EXPECT_EQ(value_of(analog, "level"), 1.0);
    // And back again.
    const Values back = on_law(Law::ANALOG, analog).values_on(calibration, Law::EVEN);
    // The way there and back is held to 1e-6, much closer than the 0.005 above: it compares a
    // conversion with its inverse, while the two defaults are only nearly one pitch.
    EXPECT_NEAR(value_of(back, "vco1_frequency"), 0.25, 1e-6) << calibration;
    EXPECT_NEAR(value_of(back, "vco2_frequency"), 0.6, 1e-6) << calibration;

    // Knobs the sound leaves out start from its law's defaults.
    const Values filled = on_law(Law::EVEN, {{"level", 1}}).values_on(calibration, Law::ANALOG);
    EXPECT_EQ(filled.size(), 3u);
    // The knob given as 0.25 above and the one left out here must end at one position, so 0.25 has
    // to be the EVEN default of vco1_frequency.
    EXPECT_NEAR(value_of(filled, "vco1_frequency"), value_of(analog, "vco1_frequency"), 1e-12);
    const Values from_analog = on_law(Law::ANALOG, {}).values_on(calibration, Law::EVEN);
    EXPECT_NEAR(value_of(from_analog, "vco2_frequency"), 0.25151, 0.005);
  }
}

TEST(ValuesOn, APitchBeyondTheOtherLawGoesToTheNearerEndStop) {
  // Makes sure first that the case is a real one: these two positions have no counterpart on the
  // other law. If the measured curves changed so that they had, the checks below would no longer
  // test the end stops.
  ASSERT_FALSE(zl58::calibration::rotation_between(zl58::calibration::Calibration::MEASURED, Law::EVEN,
                                                   Law::ANALOG, 0.0));
  ASSERT_FALSE(zl58::calibration::rotation_between(zl58::calibration::Calibration::MEASURED, Law::ANALOG,
                                                   Law::EVEN, 1.0));
  EXPECT_EQ(
      value_of(on_law(Law::EVEN, {{"vco1_frequency", 0.0}}).values_on(1, Law::ANALOG), "vco1_frequency"),
      0.0);
  EXPECT_EQ(
      value_of(on_law(Law::ANALOG, {{"vco2_frequency", 1.0}}).values_on(1, Law::EVEN), "vco2_frequency"),
      1.0);
}

// ---- The factory presets

TEST(Factory, EveryPresetIsThereWithItsTagsAndNumberOfValues) {
  struct Row {
    const char* name;
    std::vector<std::string> tags;
    std::size_t ids;
  };
  // Rows stand in the order of the factory text, since they are compared by index. The last column
  // counts the values a preset sets, so a value added or lost is reported with the preset's name.
  const Row rows[] = {
      {"Starting Point", {"default", "lead"}, 5},
      {"Plain Sawtooth", {"documented", "lead"}, 31},
      {"Vibrato", {"documented", "lead", "vibrato"}, 27},
      {"Whistling Wind", {"documented", "fx", "noise"}, 18},
      {"Rising Wind", {"documented", "fx", "noise"}, 20},
      {"Filter Events", {"documented", "lead"}, 22},
      {"Harmonics", {"documented", "lead", "resonant"}, 18},
      {"Phasing", {"documented", "percussive"}, 18},
      {"Noise Percussion", {"documented", "drums", "percussive", "noise"}, 18},
      {"Bass", {"bass"}, 19},
      {"Brass", {"brass", "poly"}, 21},
      {"Sync Lead", {"lead", "sync"}, 17},
      {"PWM Strings", {"strings", "pad", "poly"}, 22},
      {"Notch Pad", {"pad", "poly", "notch"}, 20},
      {"Band-Pass Funk", {"bass", "bandpass"}, 22},
      {"High-Pass Reed", {"lead", "highpass"}, 24},
      {"Rubber Bass", {"bass"}, 21},
      {"Huck Finn", {"bass", "resonant"}, 24},
      {"Leap", {"brass", "poly"}, 23},
      {"Wheel Lead", {"lead", "vibrato"}, 23},
      {"Sync Bells", {"bell", "sync", "poly", "percussive"}, 23},
      {"Pluck", {"pluck", "poly", "percussive"}, 20},
      {"Drifting Pad", {"pad", "poly", "entropy"}, 23},
      {"Ocean", {"fx", "noise"}, 18},
      {"Swept Kick", {"drums", "kick", "percussive"}, 17},
      {"Noise Snare", {"drums", "snare", "noise", "percussive"}, 22},
      {"Closed Hat", {"drums", "hi-hat", "noise", "percussive"}, 17},
      {"Open Hat", {"drums", "hi-hat", "noise", "percussive"}, 17},
      {"Growl Bass", {"bass"}, 28},
  };
  const std::span<const Sound> sounds = factory();
  // An ASSERT, because the loop indexes `rows` with the position in `sounds`: a longer list would
  // read past the end of the table.
  ASSERT_EQ(sounds.size(), std::size(rows)) << "the built-in text must parse";
  std::set<std::string> used;
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    const Sound& sound = sounds[i];
    EXPECT_EQ(sound.name, rows[i].name);
    EXPECT_EQ(sound.tags, rows[i].tags) << sound.name;
    EXPECT_EQ(sound.values.size(), rows[i].ids) << sound.name;
    EXPECT_EQ(sound.vco_frequency_law, Law::EVEN) << sound.name;
    EXPECT_FALSE(sound.description.empty()) << sound.name;
    EXPECT_TRUE(sound.drive_curve && sound.drive_curve_lo) << sound.name;
    // The counts in the table do not say which ids a preset sets, so these five are looked for by
    // name. Starting Point sets exactly these and nothing else.
    for (const char* id : {"poly", "voices", "entropy", "spread", "level"}) {
      EXPECT_TRUE(
          std::any_of(sound.values.begin(), sound.values.end(), [&](const auto& v) { return v.first == id; }))
          << sound.name << " sets " << id;
    }
    for (const auto& [id, value] : sound.values) used.insert(id);
  }
  // The union over all presets is compared as a whole: a new or misspelled id shows up as an extra
  // one, and an id that no preset sets any longer as missing.
  EXPECT_EQ(used, (std::set<std::string>{"vco1_frequency",
                                         "vco1_fine",
                                         "vco1_modulation",
                                         "vco1_source",
                                         "vco1_pulse_width",
                                         "vco2_frequency",
                                         "vco2_modulation",
                                         "vco2_source",
                                         "vco2_pulse_width",
                                         "sync",
                                         "vcf_frequency",
                                         "vcf_resonance",
                                         "vcf_modulation",
                                         "vcf_source",
                                         "vcf_mode",
                                         "vcf_bandpass",
                                         "mixer_vco1",
                                         "mixer_vco2",
                                         "mixer_ext",
                                         "env1_attack",
                                         "env1_decay",
                                         "env1_sustain",
                                         "env2_attack",
                                         "env2_decay",
                                         "env2_sustain",
                                         "lfo_rate",
                                         "vca",
                                         "poly",
                                         "unison",
                                         "voices",
                                         "inner",
                                         "entropy",
                                         "spread",
                                         "doubled",
                                         "double",
                                         "level"}));
}

TEST(Factory, EveryValueIsAParameterPositionInRange) {
  const params::Zl58Params parameters;
  for (const Sound& sound : factory()) {
    for (const auto& [id, value] : sound.values) {
      const plugin_framework::Param* param = parameters.param(id);
      // Stops the test on an unknown id, as the switch below dereferences the pointer.
      ASSERT_NE(param, nullptr) << sound.name << ": " << id;
      EXPECT_NE(id, "midi_bend_range") << "the player's own";
      // The kind tells which class stands behind the pointer, and the static_casts rest on it: a
      // case that cast to another class would be undefined behaviour, not a failed check.
      switch (param->kind()) {
        case plugin_framework::ParamKind::Float: {
          const auto& range = static_cast<const plugin_framework::FloatParam*>(param)->range();
          // Written as two conditions that must hold, so a NaN fails as well: every comparison
          // with it is false.
          EXPECT_TRUE(value >= range.min && value <= range.max) << sound.name << ": " << id << " = " << value;
          break;
        }
        case plugin_framework::ParamKind::Int: {
          const auto& range = static_cast<const plugin_framework::IntParam*>(param)->range();
          // Truncating finds fractions: 2.5 becomes 2 and differs from itself, while a whole
          // number stays equal.
          EXPECT_TRUE(value == std::trunc(value) && value >= range.min && value <= range.max)
              << sound.name << ": " << id;
          break;
        }
        case plugin_framework::ParamKind::Bool:
          EXPECT_TRUE(value == 0.0 || value == 1.0) << sound.name << ": " << id;
          break;
        case plugin_framework::ParamKind::Enum: {
          const auto count = static_cast<const plugin_framework::EnumParam*>(param)->variants().size();
          // An enum value is an index into the variants, so the count itself is already out of
          // range: with 4 variants 0 to 3 pass.
          EXPECT_TRUE(value == std::trunc(value) && value >= 0 && value < static_cast<double>(count))
              << sound.name << ": " << id;
          break;
        }
      }
    }
  }
}

TEST(Factory, TheFixedPresetsHoldTheirGivenValues) {
  // Returns a copy, and needs a name that exists, as the search result is dereferenced without a
  // look.
  const auto named = [](std::string_view name) {
    const auto sounds = factory();
    return *std::find_if(sounds.begin(), sounds.end(), [&](const Sound& s) { return s.name == name; });
  };
  const Sound bass = named("Bass");
  EXPECT_EQ(bass.description, "A sawtooth and a pulse a hair apart, the low-pass plucked by ENV 2.");
  // Compared with no tolerance: the decimals in the preset text must round to the same floats as
  // these literals.
  EXPECT_EQ(bass.drive_curve, (Curve{-5.856397f, -11.414786f, -14.542177f, -15.474738f}));
  EXPECT_EQ(bass.drive_curve_lo, (Curve{-5.755551f, -10.937279f, -14.55764f, -16.505943f}));
  // Written in key order, the order in which sound_of gives the values; the comparison depends on
  // it. The 19 pairs agree with the count for Bass in the table above.
  EXPECT_EQ(bass.values, (Values{{"entropy", 5},
                                 {"env1_attack", 0},
                                 {"env1_decay", 0.3},
                                 {"env1_sustain", 0.7},
                                 {"env2_attack", 0},
                                 {"env2_decay", 0.25},
                                 {"env2_sustain", 0},
                                 {"level", -0.3},
                                 {"mixer_vco1", -0.8},
                                 {"mixer_vco2", 0.6},
                                 {"poly", 0},
                                 {"spread", 0},
                                 {"vcf_frequency", 0.35},
                                 {"vcf_modulation", 0.5},
                                 {"vcf_resonance", 0.4},
                                 {"vco1_frequency", 0.25384},
                                 {"vco2_frequency", 0.25534},
                                 {"vco2_modulation", 0},
                                 {"voices", 8}}));
  EXPECT_EQ(named("Starting Point").values,
            (Values{{"entropy", 5}, {"level", 0.6}, {"poly", 0}, {"spread", 0}, {"voices", 8}}));
}

// ---- Files

// ---- The shared data folder

// Sets environment variables for one test and puts them back afterwards.
class Environment {
 public:
  // A null value means that the variable is to be unset, which is not the same as setting it to
  // empty text. Each name should be given once: a repeated one would be restored to the value set
  // in between.
  Environment(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      // The old text is copied before the change, since setenv may invalidate the pointer from
      // getenv. nullopt records that the variable was not set.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  // Runs at the end of the scope, also when a failed ASSERT returns early, so one test's settings
  // do not reach the next.
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

 private:
  // The names are kept as bare pointers and must outlive this object; the tests pass literals.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(SharedDir, FollowsTheEnvironmentAndNeverFallsBackOnTheWorkingFolder) {
  struct Case {
    const char* shared;
    const char* xdg;
    const char* home;
    std::optional<std::string> folder;  // none: refused
  };
  // Three sources are tried in turn, and a relative or empty path makes a source count as unset.
  // QUELLMARK_SHARED is taken as it stands, XDG_DATA_HOME gets /Quellmark added, and HOME gets
  // /.local/share/Quellmark. The row with "relative/q" and /x thus ends in /x/Quellmark.
  const Case cases[] = {
      {"/srv/q", "/x", "/h", "/srv/q"},
      {"relative/q", "/x", "/h", "/x/Quellmark"},      // relative: not the host's working folder
      {"relative/q", nullptr, nullptr, std::nullopt},
      {"", "/x", "/h", "/x/Quellmark"},                // empty counts as unset
      {nullptr, "/x", "/h", "/x/Quellmark"},
      {nullptr, "", "/h", "/h/.local/share/Quellmark"},
      {nullptr, "data", "/h", "/h/.local/share/Quellmark"},  // a relative XDG_DATA_HOME is ignored
      {nullptr, nullptr, "/h", "/h/.local/share/Quellmark"},
      {nullptr, nullptr, nullptr, std::nullopt},
      {"", nullptr, "", std::nullopt},
      {nullptr, nullptr, "home", std::nullopt},
  };
  for (const Case& c : cases) {
    // Built inside the loop, so the variables are put back after each case and the next one starts
    // from the same state.
    const Environment environment{{"QUELLMARK_SHARED", c.shared}, {"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}};
    const auto folder = shared_dir();
    // A null pointer cannot be formatted as text, so an unset variable is shown as a dash.
    const std::string label =
        fmt::format("{} {} {}", c.shared ? c.shared : "-", c.xdg ? c.xdg : "-", c.home ? c.home : "-");
    if (c.folder) {
      ASSERT_TRUE(folder.has_value()) << label;
      EXPECT_EQ(folder->string(), *c.folder) << label;
    } else {
      ASSERT_FALSE(folder.has_value()) << label;
      // The wording is the same for a HOME that is set but empty or relative.
      EXPECT_EQ(folder.error(), "There is no folder for your presets and settings: HOME is not set.")
          << label;
    }
  }
}

TEST(SharedDir, WithoutAFolderTheLibraryIsTheFactoryAndRefusesChanges) {
  const base::TempDir dir;
  const auto previous = std::filesystem::current_path();
  // Moves into an empty directory, so a library that fell back on a relative path would leave
  // something there for the check at the end to find.
  std::filesystem::current_path(dir.path());
  const Environment environment{{"QUELLMARK_SHARED", nullptr}, {"XDG_DATA_HOME", nullptr}, {"HOME", nullptr}};
  const Library library = Library::shared();
  const Listing listing = library.entries();
  EXPECT_EQ(listing.entries.size(), factory().size());
  // The listing does not fail without a folder: it gives the factory presets and reports the
  // reason as its one problem.
  EXPECT_THAT(listing.problems,
              ElementsAre("There is no folder for your presets and settings: HOME is not set."));

  const std::string refusal = "There is no folder for your presets and settings: HOME is not set.";
  // Each kind of change is tried, on names that would be accepted if there were a folder, so the
  // missing folder is the reason for the refusal.
  EXPECT_EQ(library.save_on("Mine", {{"level", 1}}, Law::EVEN, std::nullopt, std::nullopt).error(), refusal);
  EXPECT_EQ(library.rename("Bass", "Bass 2").error(), refusal);
  EXPECT_EQ(library.remove("Bass").error(), refusal);
  EXPECT_EQ(library.favorite("Bass", true).error(), refusal);
  EXPECT_EQ(library.restore().error(), refusal);
  EXPECT_THAT(folder_names(dir.path()), IsEmpty()) << "nothing written in the working folder";
  // Goes back before `dir` goes out of scope, or the process would be left in a directory that is
  // being removed. The checks above are EXPECTs, so a failed one does not skip this line.
  std::filesystem::current_path(previous);
}

TEST(SharedDir, TheSharedLibraryLivesInBrackmoorPresets) {
  // The other two variables may hold anything here, since an absolute QUELLMARK_SHARED comes first
  // and settles the folder.
  const Environment environment{{"QUELLMARK_SHARED", "/srv/q"}};
  EXPECT_EQ(Library::shared().folder()->string(), "/srv/q/Brackmoor/Presets");
  EXPECT_EQ(Library::shared().overlay_file()->string(), "/srv/q/Brackmoor/Presets/factory.toml");
}

// ---- Names and tags

TEST(Names, SameComparesByFullLowerCasing) {
  EXPECT_TRUE(same("Bass", "BASS"));
  // A capital sigma at the end of a word lower-cases to ς and elsewhere to σ. Lower-casing letter
  // by letter, without regard to the place in the word, would miss this match.
  EXPECT_TRUE(same("ΟΔΟΣ", "οδος"));
  EXPECT_TRUE(same("ÉTÉ", "été"));
  // Lower-casing leaves ß as one letter, while case folding would turn it into "ss" and make the
  // two equal.
  EXPECT_FALSE(same("Straße", "STRASSE")) << "lower-casing, not case folding";
  EXPECT_FALSE(same("Bass", "Bass "));
}

TEST(Names, CheckNameAppliesTheRulesInOrder) {
  const std::string rule = "A name is 1 to 64 characters, without / \\ : * ? \" < > |";
  ASSERT_EQ(rule.size(), 55u);
  struct Case {
    std::string name;
    std::optional<std::string> message;
  };
  // The row with é has 64 characters in 65 bytes and passes. A device name is judged by the part
  // before the dot, with spaces at its end dropped, so "Con.txt" and "nul .x" are refused. "CON1"
  // passes because a digit makes a device of COM and LPT, not of CON.
  const Case cases[] = {
      {"", rule},
      {std::string(65, 'x'), rule},
      {std::string(64, 'x'), std::nullopt},
      {"\u00e9" + std::string(63, 'x'), std::nullopt},  // characters, not bytes
      {" Lead", rule},
      {"Lead.", rule},
      {".Lead", rule},
      {"Lead ", rule},
      {"A/B", rule},
      {"A\\B", rule},
      {"A:B", rule},
      {"A*B", rule},
      {"A?B", rule},
      {"A\"B", rule},
      {"A<B", rule},
      {"A>B", rule},
      {"A|B", rule},
      {"Lead\t", rule},
      {"A\x7f", rule},
      {"A\u0085B", rule},
      {"factory", "factory is the library's own file"},
      {"FACTORY", "FACTORY is the library's own file"},
      {"con", "con is a name Windows keeps for a device"},
      {"Con.txt", "Con.txt is a name Windows keeps for a device"},
      {"lpt1", "lpt1 is a name Windows keeps for a device"},
      {"COM\u00b9", "COM\u00b9 is a name Windows keeps for a device"},
      {"nul .x", "nul .x is a name Windows keeps for a device"},
      {"CON1", std::nullopt},
      {"COMA", std::nullopt},
      {"Mr. Bass", std::nullopt},
      {"Factory Bass", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto checked = check_name(c.name);
    if (c.message) {
      ASSERT_FALSE(checked.has_value()) << c.name;
      EXPECT_EQ(checked.error(), *c.message) << c.name;
    } else {
      // The message after << is evaluated only when the check fails, so error() is not asked of a
      // good result.
      EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error();
    }
  }
}

TEST(Names, DeviceNames) {
  // The superscripts ¹, ² and ³ count as port digits, as in the names Windows reserves, while ⁴ in
  // the list below does not. The dotless ı matches because its upper case is a plain I, and the
  // wide space U+3000 is dropped at the end like an ordinary one.
  for (const char* name : {"CON", "prn", "Aux", "nul", "conin$", "CONOUT$", "com0", "COM9", "lpt\u00b2",
                           "LPT\u00b3", "nul\u3000", "con\u0131n$"}) {
    EXPECT_TRUE(device(name)) << name;
  }
  // Takes a bare name: cutting at the dot is left to check_name, so "NUL.txt" is no device here. A
  // space in front is not dropped, and COM needs exactly one digit.
  for (const char* name : {"CON1", "COMA", "COM10", "COM", "LPT\u2074", " CON", "CONS", "NUL.txt", ""}) {
    EXPECT_FALSE(device(name)) << name;
  }
}

TEST(Tags, ParseTagsTrimsDropsRepeatsAndChecksLimits) {
  // "Lead" repeats "lead" ignoring case, and the first spelling stays. The last piece is a
  // no-break space alone, which trims to nothing and is dropped like the empty piece between the
  // two commas.
  EXPECT_EQ(parse_tags(" lead , Lead,, pad ,\u00a0"), (Tags{"lead", "pad"}));
  EXPECT_EQ(parse_tags(""), Tags{});
  EXPECT_EQ(parse_tags(std::string(32, 't')), Tags{std::string(32, 't')});
  EXPECT_EQ(parse_tags("ok, " + std::string(33, 't')).error(),
            "A tag is 1 to 32 characters: " + std::string(33, 't'));
  // Only the ends are trimmed, so a tab inside a tag remains and is refused with the message about
  // length.
  EXPECT_EQ(parse_tags("a\tb").error(), "A tag is 1 to 32 characters: a\tb");

  std::string sixteen, seventeen;
  // Fills both strings in one loop: t0 to t15 go to `sixteen` and t16 to `seventeen`. Each tag has
  // a comma behind it, so the strings can be joined directly.
  for (int i = 0; i < 17; ++i) (i < 16 ? sixteen : seventeen) += fmt::format("t{},", i);
  EXPECT_EQ(parse_tags(sixteen)->size(), 16u);
  EXPECT_EQ(parse_tags(sixteen + seventeen).error(), "At most 16 tags");
  EXPECT_EQ(parse_tags(sixteen + "T0, t1")->size(), 16u) << "repeats are dropped before counting";
}

// ---- Search

Entry entry_of(std::string name, std::string description, Tags tags, Origin origin, bool favorite) {
  // `file` and `replaces` keep their defaults, even for an EDITED entry, because matching is
  // tested here on the sound, the origin and the favourite mark.
  Entry entry;
  entry.sound.name = std::move(name);
  entry.sound.description = std::move(description);
  entry.sound.tags = std::move(tags);
  entry.origin = origin;
  entry.favorite = favorite;
  return entry;
}

// Keeps the order of the entries, so comparing the names also checks the order of the results.
std::vector<std::string> names_of(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& entry : entries) names.push_back(entry.sound.name);
  return names;
}

TEST(Search, MatchingTakesWordsTagsAndSwitches) {
  const std::vector<Entry> entries = {
      entry_of("Deep Bass", "low and round", {"bass"}, Origin::FACTORY, false),
      entry_of("Wind Pad", "Airy", {"Pad", "noise"}, Origin::YOURS, true),
      entry_of("Bass Edit", "", {"bass", "mine"}, Origin::EDITED, true),
      entry_of("Été", "", {}, Origin::FACTORY, true),
  };
  struct Case {
    std::string search;
    Tags tags;
    Only only;
    std::vector<std::string> names;
  };
  // Each word must be found, but not all in one place: "bass round" matches Deep Bass by its name
  // and its description. Given tags must all be present, and switches add up: of the two with
  // "bass", one is from the factory and the other a favourite, so asking for both gives nothing.
  // An edited preset counts as `mine`, not as `factory`.
  const Case cases[] = {
      {"", {}, {}, {"Deep Bass", "Wind Pad", "Bass Edit", "Été"}},
      {" \t ", {}, {}, {"Deep Bass", "Wind Pad", "Bass Edit", "Été"}},
      {"BASS", {}, {}, {"Deep Bass", "Bass Edit"}},
      {"bass round", {}, {}, {"Deep Bass"}},
      {"airy NOISE", {}, {}, {"Wind Pad"}},  // description and tags are searched
      {"ass edi", {}, {}, {"Bass Edit"}},    // substrings
      {"ÉT", {}, {}, {"Été"}},
      {"", {"BASS"}, {}, {"Deep Bass", "Bass Edit"}},
      {"", {"bass", "mine"}, {}, {"Bass Edit"}},
      {"", {}, {.favorites = true}, {"Wind Pad", "Bass Edit", "Été"}},
      {"", {}, {.mine = true}, {"Wind Pad", "Bass Edit"}},
      {"", {}, {.factory = true}, {"Deep Bass", "Été"}},
      {"bass", {}, {.favorites = true, .factory = true}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names_of(matching(entries, c.search, c.tags, c.only)), c.names) << '"' << c.search << '"';
  }
}

TEST(Search, WordsFindTheWindPresetsOfTheFactory) {
  const base::TempDir dir;
  // The folder does not exist, so the listing holds the factory presets alone.
  const Listing listing = Library::at(dir.path() / "none").entries();
  // Matching keeps the sorted order of the listing: Rising Wind comes first here, though the
  // factory text has Whistling Wind before it.
  EXPECT_EQ(names_of(matching(listing.entries, "WIND noise", {}, {})),
            (std::vector<std::string>{"Rising Wind", "Whistling Wind"}));
}

TEST(Search, TagsOfKeepsTheFirstSpellingAndSortsIgnoringCase) {
  const std::vector<Entry> entries = {
      entry_of("a", "", {"Lead", "pad"}, Origin::FACTORY, false),
      entry_of("b", "", {"lead", "Bass", "PAD", "Ambient"}, Origin::YOURS, false),
  };
  // Six tags give four: "lead" and "PAD" repeat tags of the first entry in another case, and the
  // spelling met first is the one returned.
  EXPECT_EQ(tags_of(entries), (Tags{"Ambient", "Bass", "Lead", "pad"}));
}

}  // namespace
}  // namespace zl58_plugin::presets::library
