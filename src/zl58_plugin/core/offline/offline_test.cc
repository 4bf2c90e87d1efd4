/*
 * Checks the offline sound snapshot through its whole life: captured from a parameter set, written
 * to JSON, read back, validated, laid onto a new set, or built from a preset or the defaults. Most
 * tests start from a snapshot of a default set, change one thing and compare the whole result or
 * the exact refusal, so the wording of messages and the order of checks are part of what is held
 * fixed. Equality is exact throughout, floats included, because a snapshot must render the same
 * sound wherever it is read. The later tests cover values laid over a snapshot and the number of
 * voice workers its settings can use.
 */
#include "zl58_plugin/core/offline/offline.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/testdata_testing.h"
#include "wrenfold_stereo/auto_gain.h"
#include "zl58_plugin/core/agent/golden_testing.h"
#include "zl58_plugin/core/agent/values.h"
#include "zl58_plugin/core/offline/offline_testing.h"
#include "zl58_plugin/core/params/params.h"
#include "zl58_plugin/core/plugin_info.h"
#include "zl58_plugin/core/presets/library.h"
#include "zl58_plugin/core/presets/presets.h"

namespace zl58_plugin::offline {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::ordered_json;
using wrenfold_stereo::auto_gain::Saved;

// The set lives only for this call and the snapshot is returned as a plain value, so a test may
// alter it freely. The seed is stored explicitly, which makes two calls with the same seed compare
// equal; the initial-sound test relies on that with seed 74.
Snapshot fresh(std::uint64_t seed = 7) {
  params::Zl58Params params;
  params.seed->store(seed);
  return Snapshot::capture(params);
}

// A std::map iterates in key order, so the result is already sorted and can be compared in
// sequence with a sorted list of ids.
std::vector<std::string> keys_of(const std::map<std::string, float>& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

// Ties the captured keys and values to the agent's own parameter table, so a parameter added to
// the table but not captured, or captured under another id, fails here.
TEST(SnapshotCapture, AFreshSetGivesEveryParameterInIdOrderTheFourFieldsAndTheBuild) {
  params::Zl58Params params;
  params.seed->store(1234);
  const Snapshot snapshot = Snapshot::capture(params);
  EXPECT_EQ(snapshot.format, 1u);
  // Every program built together writes the same identifier.
  EXPECT_EQ(snapshot.build, "0.1.2 " + std::string(BUILD_ID));
  EXPECT_EQ(snapshot.seed, 1234u);

  // The table's ids are copied and sorted because capture keeps its parameters in a map, whose
  // order need not be the table's.
  std::vector<std::string> ids;
  for (std::string_view id : agent::values::ids(params)) ids.emplace_back(id);
  std::sort(ids.begin(), ids.end());
  // A fixed count stops the comparison below from passing on two equally short lists. It has to be
  // changed together with the parameter table, as does the count in the override test.
  ASSERT_EQ(ids.size(), 50u);
  EXPECT_THAT(keys_of(snapshot.parameters), ElementsAreArray(ids));
  // Compared with exact equality: capture has to store the very float the parameter reports,
  // without a detour through display units.
  for (const agent::values::Entry& row : agent::values::table(params)) {
    EXPECT_EQ(snapshot.parameters.at(std::string(row.id)), row.param->normalized()) << row.id;
  }

  // The field texts are the persistent forms, not names: calibration 1 is MEASURED and vco_law 0
  // is EVEN, in the numbering of LoadConditions. The curve is compared with the text of a default
  // Saved, so its layout is not repeated here.
  EXPECT_EQ(snapshot.fields, (std::map<std::string, std::string>{{"calibration", "1"},
                                                                 {"drive_curve", Saved{}.to_json()},
                                                                 {"lfo_range", "0"},
                                                                 {"vco_law", "0"}}));
  EXPECT_TRUE(snapshot.validate().has_value());
}

TEST(SnapshotCapture, GoldenJsonOfAFreshSet) {
  // The golden holds the build text of a build without an identifier.
  auto form = fresh(1234).serialize();
  // The real build text is checked first and only then replaced, so the golden file stays the same
  // whatever identifier the build carries.
  EXPECT_EQ(form["build"], BUILD);
  form["build"] = "0.1.2 ";
  agent::testing::expect_golden_in(base::testing::testdata_beside(__FILE__), "snapshot_default.json", form.dump(2));
}

// 0.1 has no exact float, so widening shows the stored value, 0.10000000149011612, while 0.5 is
// exact and prints short. Writing a rounded 0.1 would hide what is stored.
TEST(SnapshotCapture, AParameterIsWrittenAsItsFloatWidened) {
  Snapshot snapshot = fresh();
  snapshot.parameters["level"] = 0.1f;
  snapshot.parameters["drive"] = 0.5f;
  const Json json = snapshot.serialize();
  EXPECT_EQ(json["parameters"]["level"].dump(), "0.10000000149011612");
  EXPECT_EQ(json["parameters"]["drive"].dump(), "0.5");
  // ordered_json iterates in insertion order, so this checks the order in which serialize adds its
  // members. The list form depends on it, having no keys to tell the five values apart.
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAreArray({"format", "build", "parameters", "fields", "seed"}));
}

// The values are picked to expose lossy number handling: the largest 64-bit seed would not survive
// a trip through a double, and the two parameters are decimals that a float can only approximate.
TEST(SnapshotRead, TheJsonFormAndItsTextReadBackEqual) {
  Snapshot snapshot = fresh(std::numeric_limits<std::uint64_t>::max());
  snapshot.parameters["level"] = 0.1f;
  snapshot.parameters["vcf_frequency"] = 0.123456789f;
  const Json json = snapshot.serialize();
  EXPECT_EQ(Snapshot::deserialize(json), snapshot);
  EXPECT_EQ(Snapshot::deserialize_text(json.dump()), snapshot);
  // Indentation, and whitespace before and after the value, must not count as trailing content.
  EXPECT_EQ(Snapshot::deserialize_text(" \n" + json.dump(2) + "\n\t"), snapshot);

  // The list of the five values in order.
  Json list = Json::array();
  // Dropping the keys while keeping their order turns the object form into the list form.
  for (const auto& [key, value] : json.items()) list.push_back(value);
  EXPECT_EQ(Snapshot::deserialize(list), snapshot);
  EXPECT_EQ(Snapshot::deserialize_text(list.dump()), snapshot);
}

TEST(SnapshotRead, RefusesAnythingButTheFiveKeysWithTheirKinds) {
  // Kept as text and parsed again for each case, so no case sees another's change. Assigning an
  // existing key replaces its value in place; a new one such as `extra` is appended.
  const std::string good = fresh().serialize().dump();
  // The form's text with one member replaced or added.
  const auto with = [&](std::string_view key, std::string_view value) {
    Json json = Json::parse(good);
    json[std::string(key)] = Json::parse(value);
    return json;
  };
  struct Case {
    Json value;
    std::string_view error;
  };
  // The number cases sit on the edges of the types. 4294967296 is one above the largest u32 and is
  // still an integer, hence an invalid value; 18446744073709551616 is one above the largest u64,
  // which the JSON reader can hold only as a double, hence an invalid type. 1.0 is refused for
  // `format` although it is whole, since the kind decides and not the amount.
  const Case cases[] = {
      {with("extra", "1"), "unknown field `extra`, expected one of `format`, `build`, `parameters`, `fields`, `seed`"},
      {[&] {
         Json json = Json::parse(good);
         json.erase("seed");
         return json;
       }(),
       "missing field `seed`"},
      {with("format", "-1"), "`format`: invalid value: integer, expected u32"},
      {with("format", "4294967296"), "`format`: invalid value: integer, expected u32"},
      {with("format", "\"1\""), "`format`: invalid type: string, expected u32"},
      {with("format", "1.0"), "`format`: invalid type: floating point, expected u32"},
      {with("seed", "18446744073709551616"), "`seed`: invalid type: floating point, expected u64"},
      {with("seed", "-5"), "`seed`: invalid value: integer, expected u64"},
      {with("build", "5"), "`build`: invalid type: integer, expected a string"},
      {with("parameters", "[0.5]"), "`parameters`: invalid type: sequence, expected a map"},
      {with("parameters", R"({"level": "0.5"})"), "`parameters.level`: invalid type: string, expected f32"},
      {with("parameters", R"({"level": null})"), "`parameters.level`: invalid type: null, expected f32"},
      {with("fields", R"({"calibration": 1})"), "`fields.calibration`: invalid type: integer, expected a string"},
      {Json::parse("[1, \"0.1.2 \", {}, {}]"), "invalid length 4, expected struct Snapshot with 5 elements"},
      {Json::parse("\"snapshot\""), "invalid type: string, expected struct Snapshot"},
  };
  for (const Case& c : cases) {
    const auto read = Snapshot::deserialize(c.value);
    ASSERT_FALSE(read.has_value()) << c.value.dump();
    EXPECT_EQ(read.error(), c.error) << c.value.dump();
    // The text reader is held only to refusing the same values; its wording is not compared here.
    EXPECT_FALSE(Snapshot::deserialize_text(c.value.dump()).has_value()) << c.value.dump();
  }
}

TEST(SnapshotRead, TextRefusesARepeatedKeyAndNeverQuotesTheInput) {
  const std::string good = fresh().serialize().dump();
  // Cutting the opening brace off the good text and putting a new start before it gives an object
  // with `seed` first and again at its end. A plain JSON parse would silently keep one of the two,
  // so the repeat has to be caught while reading.
  const std::string twice = "{\"seed\": 1," + good.substr(1);
  EXPECT_EQ(Snapshot::deserialize_text(twice).error(), "duplicate field `seed`");
  // This text also lacks four of the required keys, yet the repeated one is reported: duplicates
  // are found before the members are checked. It shows too that the rule reaches into nested
  // objects.
  const std::string nested = R"({"fields": {"calibration": "1", "calibration": "2"}})";
  EXPECT_EQ(Snapshot::deserialize_text(nested).error(), "duplicate field `calibration`");

  // A private file's text is not repeated: neither what the reader read
  // last nor a value of the wrong kind.
  for (std::string_view text : {"aws_secret = \"hunter2\"\n", "{\"format\": \"hunter2\"}", "{\"hunter2",
                                "[1, \"0.1.2 \", {\"level\": \"hunter2\"}, {}, 0]", "hunter2"}) {
    // The texts fail at different stages: some are not JSON at all, some are well formed but hold
    // a string where a number or a snapshot belongs. Each stage words its own refusal, so each
    // could leak the input on its own.
    const auto read = Snapshot::deserialize_text(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_THAT(read.error(), Not(HasSubstr("hunter2"))) << read.error();
  }
  // The position is still given, which lets a user find the error without seeing the text quoted:
  // the stray x is the third character of the third line.
  EXPECT_THAT(Snapshot::deserialize_text("{\n  \"format\": 1,\n  x").error(),
              HasSubstr("parse error at line 3, column 3"));
}

// Each case changes one fresh snapshot and expects either success or an exact code and message. A
// build mismatch is REFUSED, while the faults in the contents are INVALID_PARAMS, so callers can
// tell a snapshot to capture again from a malformed one.
TEST(SnapshotValidate, EachRuleInOrderWithItsMessage) {
  using Change = std::function<void(Snapshot&)>;
  // BUILD appears twice because the format case leaves the snapshot's build text alone: a wrong
  // format is reported with the same message as a wrong build, even when both builds read alike.
  const std::string build_message = fmt::format(
      "the snapshot was made by build {} and this bridge is {}: capture it again with the bridge built with "
      "the application",
      BUILD, BUILD);
  const std::string every = "a snapshot holds exactly every parameter, as zl58_snapshot returns it";
  const std::string normalized = "a snapshot's parameters are normalized, finite, 0 to 1";
  const std::string four = "a snapshot holds the fields drive_curve, calibration, vco_law, lfo_range and no others";
  const std::string corrections = "AUTO GAIN's corrections are finite, -120 to 60 dB";
  // The inner lambda keeps its own copy of the text, as it runs long after the outer call has
  // returned.
  const auto curve = [](std::string text) { return [text](Snapshot& s) { s.fields["drive_curve"] = text; }; };
  // An empty message on a refused case means that only the code is compared, for refusals whose
  // text comes partly from the JSON reader.
  struct Case {
    std::string_view what;
    Change change;
    std::int64_t code;  // 0: valid
    std::string message;
  };
  // The limits are tried on both sides: 0 and 1 pass while 1.0000001, the next float above 1, does
  // not; -120 and 60 dB pass while -121 and 61 do not. Swapping `level` for an unknown id keeps
  // the count at 50, so counting the parameters would not be enough. The word MEASURED passes here
  // because validation checks which fields are present and reads only the curve; restoring refuses
  // it.
  const Case cases[] = {
      {"format 2", [](Snapshot& s) { s.format = 2; }, agent::REFUSED, build_message},
      {"another build, and a bad parameter after it",
       [](Snapshot& s) {
         // Two faults at once: the expected message is the build's, so the build is checked before
         // the parameters. Another build may well have other parameters, and a complaint about
         // those would mislead.
         s.build = "0.1.1 ";
         s.parameters.erase("level");
       },
       agent::REFUSED,
       fmt::format("the snapshot was made by build 0.1.1  and this bridge is {}: capture it again with the bridge "
                   "built with the application",
                   BUILD)},
      {"49 parameters", [](Snapshot& s) { s.parameters.erase("level"); }, agent::INVALID_PARAMS, every},
      {"an unknown id for a known one",
       [](Snapshot& s) {
         s.parameters.erase("level");
         s.parameters["loudness"] = 0.5f;
       },
       agent::INVALID_PARAMS, every},
      {"1.0000001", [](Snapshot& s) { s.parameters["level"] = 1.0000001f; }, agent::INVALID_PARAMS, normalized},
      {"-0.0001", [](Snapshot& s) { s.parameters["level"] = -0.0001f; }, agent::INVALID_PARAMS, normalized},
      {"1e30", [](Snapshot& s) { s.parameters["level"] = 1e30f; }, agent::INVALID_PARAMS, normalized},
      {"NaN", [](Snapshot& s) { s.parameters["level"] = std::nanf(""); }, agent::INVALID_PARAMS, normalized},
      {"0 and 1",
       [](Snapshot& s) {
         s.parameters["level"] = 0.0f;
         s.parameters["drive"] = 1.0f;
       },
       0, ""},
      {"a fifth field", [](Snapshot& s) { s.fields["seed"] = "5"; }, agent::INVALID_PARAMS, four},
      {"no lfo_range", [](Snapshot& s) { s.fields.erase("lfo_range"); }, agent::INVALID_PARAMS, four},
      {"three corrections", curve(R"({"sound":0,"db":[1,2,3]})"), agent::INVALID_PARAMS,
       "AUTO GAIN's curve: invalid length 3, expected one correction a step"},
      {"a curve that is not JSON", curve("hunter2"), agent::INVALID_PARAMS, ""},
      {"-121 dB", curve(R"({"sound":0,"db":[-121,0,0,0]})"), agent::INVALID_PARAMS, corrections},
      {"61 dB", curve(R"({"sound":0,"db":[0,0,0,61]})"), agent::INVALID_PARAMS, corrections},
      {"a null correction", curve(R"({"sound":0,"db":[0,null,0,0]})"), agent::INVALID_PARAMS, ""},
      {"-120 and 60 dB", curve(R"({"sound":0,"db":[-120,60,0,0]})"), 0, ""},
      {"a word for the calibration", [](Snapshot& s) { s.fields["calibration"] = "MEASURED"; }, 0, ""},
  };
  for (const Case& c : cases) {
    Snapshot snapshot = fresh();
    c.change(snapshot);
    const auto valid = snapshot.validate();
    if (c.code == 0) {
      // The streamed text is evaluated only when the expectation fails, which is the only time
      // error() may be called on this result.
      EXPECT_TRUE(valid.has_value()) << c.what << ": " << valid.error().message();
      continue;
    }
    ASSERT_FALSE(valid.has_value()) << c.what;
    EXPECT_EQ(valid.error().code(), c.code) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(valid.error().message(), c.message) << c.what;
    }
    EXPECT_EQ(valid.error().data(), nullptr) << c.what;
  }
  // The curve is JSON inside a JSON string, read by a second parse with its own errors, so the
  // rule against quoting the input is checked for it separately.
  Snapshot unreadable = fresh();
  unreadable.fields["drive_curve"] = "{\"hunter2";
  EXPECT_THAT(unreadable.validate().error().message(), ::testing::StartsWith("AUTO GAIN's curve: parse error"));
  EXPECT_THAT(unreadable.validate().error().message(), Not(HasSubstr("hunter2")));
}

// The quality, calibration, law and curve all differ from a fresh set's, so a setter that
// restoring forgot would show as a default. The curve includes -60 dB, the lowest correction the
// set holds, which must come back unchanged.
TEST(SnapshotRestore, CaptureRestoreCaptureGivesTheSameSnapshot) {
  params::Zl58Params params;
  params.seed->store(99);
  params.vcf_frequency.set_normalized(0.1f);
  params.quality.set_index(2);
  params.voices.set_value(7);
  params.set_calibration(zl58::calibration::Calibration::PERFECT_TUNING);
  params.set_vco_law(zl58::calibration::Law::ANALOG);
  params.set_lfo_range(params::LfoRange::REFERENCE);
  params.drive_curve.load(Saved{{-1.5f, -3.0f, -60.0f, 12.0f}, 42});
  const Snapshot snapshot = Snapshot::capture(params);

  const auto restored = snapshot.restore_params();
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  EXPECT_EQ(Snapshot::capture(**restored), snapshot);
  // Read from the live set as well, since comparing two captures alone would not notice a value
  // that capture itself misreads.
  EXPECT_EQ((*restored)->voices.value(), 7);
  EXPECT_EQ((*restored)->calibration(), zl58::calibration::Calibration::PERFECT_TUNING);
  EXPECT_EQ((*restored)->drive_curve.saved(), (Saved{{-1.5f, -3.0f, -60.0f, 12.0f}, 42}));
  EXPECT_EQ((*restored)->seed->load(), 99u);
}

// These texts pass validation but would change on their way into the set. A correction of -100 dB
// lies within validation's -120 to 60, yet the set holds it at -60; accepting it would render a
// sound other than the one the snapshot states.
TEST(SnapshotRestore, RefusesAFieldTheSetWouldNotKeepAsWritten) {
  struct Case {
    std::string_view key;
    std::string text;
  };
  const Case cases[] = {
      {"drive_curve", R"({"sound":0,"db":[-100,0,0,0]})"},  // held at -60 dB
      {"calibration", "MEASURED"},                          // a word, not JSON
      {"lfo_range", "\"1\""},
  };
  for (const Case& c : cases) {
    Snapshot snapshot = fresh();
    snapshot.fields[std::string(c.key)] = c.text;
    // Makes sure the refusal below comes from restoring itself and not from the validation it runs
    // first.
    ASSERT_TRUE(snapshot.validate().has_value()) << c.key;
    const auto restored = snapshot.restore_params();
    ASSERT_FALSE(restored.has_value()) << c.key;
    EXPECT_EQ(restored.error(),
              agent::ApiError::params(fmt::format("the snapshot's `{}` is not one this build reads", c.key)));
  }
  // A snapshot that fails validation gives validation's error unaltered, code and message alike.
  Snapshot invalid = fresh();
  invalid.format = 2;
  EXPECT_EQ(invalid.restore_params().error(), invalid.validate().error());
}

// Unlike the keys of override_values, ids are neither trimmed nor matched without case here.
// QUALITY has three choices, so 1.0 selects index 2, and the last line shows that the two refused
// calls left it there.
TEST(SetNormalized, MatchesIdsExactly) {
  auto params = std::make_shared<params::Zl58Params>();
  ASSERT_TRUE(set_normalized(params, "quality", 1.0f).has_value());
  EXPECT_EQ(params->quality.index(), 2u);
  EXPECT_EQ(set_normalized(params, "Quality", 0.0f).error(), agent::ApiError::params("no parameter `Quality`"));
  EXPECT_EQ(set_normalized(params, " quality", 0.0f).error().code(), agent::INVALID_PARAMS);
  EXPECT_EQ(params->quality.index(), 2u);
}

// ---- Sounds built here

class SnapshotSound : public ::testing::Test {
 protected:
  // Built anew for each test, and what is written through it is what the shared library finds in
  // the preset test below.
  testing::SharedFolder shared_;
  // Sound takes its quality as a pointer to JSON, null for none, so these need an address that
  // outlasts the call. Their mixed case shows that the words are read without regard to it.
  const Json ultra_ = "ultra";
  const Json hi_ = "HI";
  const Json lo_ = "lo";
};

// A preset may carry two AUTO GAIN curves, one for LO and one for the higher qualities. The curve
// has to follow the quality the sound ends up at, whether that was asked for or left at the fresh
// set's.
TEST_F(SnapshotSound, APresetsSoundCarriesSeed74AndTheCurveOfItsQuality) {
  presets::library::Sound sound;
  sound.values = {{"vcf_frequency", 0.25}};
  sound.drive_curve = presets::library::Curve{-1.0f, -2.0f, -3.0f, -4.0f};
  sound.drive_curve_lo = presets::library::Curve{-5.0f, -6.0f, -7.0f, -8.0f};

  // A fresh set is at LO.
  const auto plain = Snapshot::sound(sound, nullptr, {});
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  EXPECT_EQ(plain->seed, 74u);
  EXPECT_EQ(plain->parameters.at("quality"), 0.0f);
  EXPECT_EQ(plain->fields.at("drive_curve"), (Saved{{-5.0f, -6.0f, -7.0f, -8.0f}, 0}).to_json());
  EXPECT_TRUE(plain->validate().has_value());

  const auto hi = Snapshot::sound(sound, &hi_, {});
  ASSERT_TRUE(hi.has_value());
  // Three choices spread evenly over 0 to 1 put LO at 0, HI at 0.5 and ULTRA at 1.
  EXPECT_EQ(hi->parameters.at("quality"), 0.5f);
  EXPECT_EQ(hi->fields.at("drive_curve"), (Saved{{-1.0f, -2.0f, -3.0f, -4.0f}, 0}).to_json());
  const auto ultra = Snapshot::sound(sound, &ultra_, {});
  ASSERT_TRUE(ultra.has_value());
  EXPECT_EQ(ultra->parameters.at("quality"), 1.0f);
  EXPECT_EQ(ultra->fields.at("drive_curve"), hi->fields.at("drive_curve"));
  const auto lo = Snapshot::sound(sound, &lo_, {});
  ASSERT_TRUE(lo.has_value());
  // Asking for the quality a fresh set already has gives the same snapshot as asking for none.
  EXPECT_EQ(*lo, *plain);

  // Without its LO curve the sound uses the other at LO; without either
  // the fresh calibration stays.
  sound.drive_curve_lo.reset();
  EXPECT_EQ(Snapshot::sound(sound, &lo_, {})->fields.at("drive_curve"), hi->fields.at("drive_curve"));
  sound.drive_curve.reset();
  EXPECT_EQ(Snapshot::sound(sound, &lo_, {})->fields.at("drive_curve"), Saved{}.to_json());
  sound.drive_curve_lo = presets::library::Curve{-5.0f, -6.0f, -7.0f, -8.0f};
  // The fallback works both ways: with only the LO curve present, ULTRA takes that one.
  EXPECT_EQ(Snapshot::sound(sound, &ultra_, {})->fields.at("drive_curve"), plain->fields.at("drive_curve"));

  const Json bad = "medium";
  const auto refused = Snapshot::sound(sound, &bad, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), agent::INVALID_PARAMS);
  EXPECT_THAT(refused.error().message(), HasSubstr("(quality)"));
}

// The normalized target of a frequency depends on the calibration in force, so the conditions must
// be on the set before the targets are worked out. Set afterwards, they would leave a target
// computed for the wrong instrument.
TEST_F(SnapshotSound, TheConditionsAreSetBeforeTheSoundsTargets) {
  presets::library::Sound sound;
  sound.values = {{"vco1_frequency", 0.3}};
  // The sound brings its own law, ANALOG, while the conditions ask for 0, EVEN; the result below
  // is 0, so an explicit condition wins over the preset.
  sound.vco_frequency_law = zl58::calibration::Law::ANALOG;
  const LoadConditions conditions{.calibration = 0, .vco_frequency_law = 0};
  const auto built = Snapshot::sound(sound, nullptr, conditions);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->fields.at("calibration"), "0");
  EXPECT_EQ(built->fields.at("vco_law"), "0");

  params::Zl58Params on_conditions;
  on_conditions.set_calibration(zl58::calibration::Calibration::DRAWN);
  on_conditions.set_vco_law(zl58::calibration::Law::EVEN);
  params::Zl58Params plain;
  const auto target = [&](params::Zl58Params& params) {
    for (const auto& [id, value] : presets::targets_of_sound(params, sound)) {
      if (id == "vco1_frequency") return value;
    }
    // Outside the normalized range, so a missing target cannot be taken for a real one. Were it
    // missing from both sets, the two would be equal and the last check would fail.
    return -1.0f;
  };
  EXPECT_EQ(built->parameters.at("vco1_frequency"), target(on_conditions));
  // The fresh law is already EVEN, so the two sets differ in calibration alone, DRAWN against
  // MEASURED. Without this check the test could pass even with the steps in the wrong order.
  EXPECT_NE(target(on_conditions), target(plain)) << "the conditions must matter for this test";
}

TEST_F(SnapshotSound, TheInitialSoundIsTheDefaultsWithSeed74) {
  const auto initial = Snapshot::initial_on({});
  ASSERT_TRUE(initial.has_value());
  // The whole snapshot is compared, so building the initial sound may differ from capturing a
  // default set in nothing but the seed.
  EXPECT_EQ(*initial, fresh(74));
  EXPECT_EQ(initial->fields.at("calibration"), "1");
  EXPECT_EQ(initial->fields.at("vco_law"), "0");
  EXPECT_EQ(initial->fields.at("lfo_range"), "0");

  // An unset condition keeps the fresh set's choice, so the calibration stays at 1 while the law
  // changes.
  const auto analog = Snapshot::initial_on({.calibration = std::nullopt, .vco_frequency_law = 1});
  ASSERT_TRUE(analog.has_value());
  EXPECT_EQ(analog->seed, 74u);
  EXPECT_EQ(analog->fields.at("vco_law"), "1");
  EXPECT_EQ(analog->fields.at("calibration"), "1");
}

TEST_F(SnapshotSound, ALibraryPresetByNameIgnoringCase) {
  shared_.preset("Glass Lead.toml", testing::preset_text("Glass Lead", "[-1.0, -2.0, -3.0, -4.0]", ""));
  const auto found = Snapshot::preset("glass LEAD", nullptr, {});
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(found->seed, 74u);
  EXPECT_EQ(found->parameters.at("quality"), 0.0f);
  // The file gives only the main curve, so the sound uses it although the quality is LO.
  EXPECT_EQ(found->fields.at("drive_curve"), (Saved{{-1.0f, -2.0f, -3.0f, -4.0f}, 0}).to_json());

  // Finding a preset by name must add nothing to the sound: the result equals building it
  // directly, here with LO named where the search above left the quality out.
  presets::library::Sound sound = presets::library::Library::shared().find("Glass Lead")->sound;
  EXPECT_EQ(*found, *Snapshot::sound(sound, &lo_, {}));

  EXPECT_EQ(Snapshot::preset("No Such Sound", nullptr, {}).error(),
            agent::ApiError::params("no preset is named `No Such Sound`"));
  // The presets that come with the instrument are found by the same call, not only files in the
  // shared folder.
  EXPECT_TRUE(Snapshot::preset(presets::library::factory().front().name, nullptr, {}).has_value());
}

TEST(SnapshotValues, OverrideStoresUnderTheRowsIdAllOrNothing) {
  Snapshot snapshot = fresh();
  // Both keys are written differently from the ids they name, one in capitals and one with spaces
  // around it. The unchanged count of 50 below shows that they replaced existing entries and added
  // none.
  ASSERT_TRUE(snapshot.override_values(Json::parse(R"({"QUALITY": "ultra", " level ": 5})")).has_value());
  EXPECT_EQ(snapshot.parameters.at("quality"), 1.0f);
  EXPECT_FALSE(snapshot.parameters.contains("QUALITY"));
  EXPECT_EQ(snapshot.parameters.size(), 50u);

  // QUALITY is ultra at this point, so the valid `quality: lo` placed first in the later objects
  // would show if it were applied before the bad pair after it was refused.
  const Snapshot before = snapshot;
  EXPECT_EQ(snapshot.override_values(Json::parse(R"([["quality", "lo"]])")).error(),
            agent::ApiError::params("`values` is an object of parameter ids and values, in zl58_set's units"));
  EXPECT_EQ(snapshot.override_values(Json::parse(R"({"quality": "lo", "loudness": 3})")).error(),
            agent::ApiError::params("no parameter `loudness`; zl58_describe lists them"));
  const auto bad_value = snapshot.override_values(Json::parse(R"({"quality": "lo", "level": "loud"})"));
  ASSERT_FALSE(bad_value.has_value());
  EXPECT_EQ(bad_value.error().code(), agent::INVALID_PARAMS);
  EXPECT_EQ(snapshot, before);
}

TEST(SnapshotValues, QualityInTakesTheLastKeyNamingTheRow) {
  const Json values = Json::parse(R"({"quality": "lo", "level": 3, "QUALITY": "ultra"})");
  ASSERT_NE(quality_in(values), nullptr);
  EXPECT_EQ(*quality_in(values), "ultra");
  // The result points into the temporary, which lives until the whole comparison is done. Keeping
  // the pointer past this statement would leave it dangling.
  EXPECT_EQ(*quality_in(Json::parse(R"({" Quality ": "hi"})")), "hi");
  // No key for the row, an array that merely contains the word, and a null value all give null,
  // which Snapshot::sound takes as no quality asked for.
  EXPECT_EQ(quality_in(Json::parse(R"({"level": 3})")), nullptr);
  EXPECT_EQ(quality_in(Json::parse(R"(["quality"])")), nullptr);
  EXPECT_EQ(quality_in(Json()), nullptr);
}

// The calling thread renders one group itself, so the workers are the groups less one. Eight
// doubled voices fill eight groups and give 7; eight single voices pair into four and give 3; two
// single voices share one group and give 0. Ten doubled voices reach 9, the VOICE_WORKERS limit.
TEST(VoiceWorkers, AsManyAsTheGroupsOfTheVoicesThatSoundAtOnceLessOne) {
  const struct {
    const char* values;
    unsigned workers;
  } cases[] = {
      {R"({"poly": true, "voices": 8, "doubled": true})", 7},   // a slot a group: its two voices in two lanes
      {R"({"poly": true, "voices": 10, "doubled": true})", 9},
      {R"({"poly": true, "voices": 8})", 3},                    // single voices two to a group
      {R"({"poly": true, "voices": 2})", 0},
      {R"({"poly": false, "unison": true, "voices": 6, "doubled": true})", 5},
      {R"({"poly": false, "doubled": true})", 0},               // mono: one slot sounds
  };
  for (const auto& c : cases) {
    // Starting afresh for each row means that a setting it does not name has its default, not the
    // value left by the row before.
    Snapshot snapshot = fresh();
    ASSERT_TRUE(snapshot.override_values(Json::parse(c.values)).has_value()) << c.values;
    EXPECT_EQ(voice_workers(snapshot), c.workers) << c.values;
  }
  Snapshot foreign = fresh();
  // A foreign build fails the validation that restoring starts with. The answer is then 0 and not
  // an error, so nothing is claimed from the shared budget for a render that cannot happen.
  foreign.build = "elsewhere";
  EXPECT_EQ(voice_workers(foreign), 0u) << "a snapshot that does not restore renders nothing";
}

}  // namespace
}  // namespace zl58_plugin::offline
