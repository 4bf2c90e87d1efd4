/*
 * Checks the building blocks of an experiment one at a time, without rendering a sound or writing
 * a file. The first tests fix the published schema and the way JSON arguments are read, including
 * the exact text of refusals. The next ones use short synthetic clips to fix level measurement,
 * matching and the shared listening gain, with expected numbers that can be worked out by hand.
 * The last ones cover candidates, their ids and the size of a batch. The tests share no state,
 * only small helpers that turn a refusal into its message or make a sine tone.
 */
#include "zl58_plugin/core/agent/audio/experiment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "wrenfold_analysis/loudness.h"
#include "zl58_plugin/core/agent/audio.h"
#include "zl58_plugin/core/agent/schema_testing.h"
#include "zl58_plugin/core/params/params.h"

namespace zl58_plugin::agent::audio::experiment {
namespace {

using nlohmann::ordered_json;
using ::zl58_plugin::agent::schema::testing::keys_of;

// An experiment takes what a render takes plus its own properties. Keys are compared as ordered
// lists, so moving a property fails the test as surely as dropping one.
TEST(ExperimentSchema, WidensTheRenderSchema) {
  params::Zl58Params params;
  const ordered_json s = schema(params);
  const ordered_json render = render_schema(params);
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"type", "properties", "required", "additionalProperties"}));
  EXPECT_EQ(s["required"].dump(), R"(["notes","reference","regions","candidates","output_dir"])");
  EXPECT_EQ(s["additionalProperties"], false);

  // Starts from the render schema's own keys, so a property added there is expected here without a
  // change to this test.
  std::vector<std::string> expected = keys_of(render["properties"]);
  expected.insert(expected.end(), {"reference", "reference_start", "approved", "approved_start", "regions",
                                   "preservation_limits", "candidates"});
  EXPECT_EQ(keys_of(s["properties"]), expected);
  // The shared properties must be identical to the render's, not merely present; the key is
  // printed to show which one differs.
  for (const auto& item : render["properties"].items()) {
    EXPECT_EQ(s["properties"][item.key()], item.value()) << item.key();
  }
  EXPECT_EQ(s["properties"]["regions"], regions_schema());
  EXPECT_EQ(s["properties"]["preservation_limits"], limits_schema());
  // Arguments that neither the render schema nor the experiment may bring in. The regions carry
  // their own fundamentals and modulation rate instead.
  for (const char* absent : {"candidate", "fundamental_hz", "modulation_hz", "include_image"}) {
    EXPECT_FALSE(s["properties"].contains(absent)) << absent;
  }
}

TEST(ExperimentSchema, CandidatesCarryTheCommonValuesSchema) {
  params::Zl58Params params;
  const ordered_json s = schema(params);
  const ordered_json& candidates = s["properties"]["candidates"];
  EXPECT_EQ(keys_of(candidates), (std::vector<std::string>{"type", "minItems", "maxItems", "description", "items"}));
  // Compared as text because the JSON library treats 1 and 1.0 as equal, and only the text shows
  // that an integer was written.
  EXPECT_EQ(candidates["minItems"].dump(), "1");
  EXPECT_EQ(candidates["maxItems"].dump(), "8");
  const ordered_json& items = candidates["items"];
  EXPECT_EQ(keys_of(items), (std::vector<std::string>{"type", "required", "additionalProperties", "properties"}));
  EXPECT_EQ(items["required"].dump(), R"(["id"])");
  // A candidate's values follow the same schema as the values at the top level, so what is allowed
  // in one is allowed in the other.
  EXPECT_EQ(items["properties"]["values"], s["properties"]["values"]);

  const std::regex id(items["properties"]["id"]["pattern"].get<std::string>());
  // The last good id has 40 characters, the longest allowed; the long one in the list below has
  // 41.
  for (const char* good : {"a", "base_2", "Take-1", "0123456789012345678901234567890123456789"}) {
    EXPECT_TRUE(std::regex_match(good, id)) << good;
  }
  // `regex_match` must cover the whole string, so a single bad character anywhere is enough to
  // fail.
  for (const char* bad : {"", "a b", "ü", "01234567890123456789012345678901234567890", "x.y"}) {
    EXPECT_FALSE(std::regex_match(bad, id)) << bad;
  }
}

// --- Reading regions and limits -------------------------------------------------------

using zl58_matching::regions::Limits;
using zl58_matching::regions::Region;

// Returns a marker when the read succeeds, so a wrongly accepted input shows up as a plain text
// mismatch. On a refusal it also checks the error code and that no extra data is attached.
std::string refusal_of(const base::expected<std::optional<std::vector<Region>>, ApiError>& read) {
  if (read) return "(read)";
  EXPECT_EQ(read.error().code(), INVALID_PARAMS);
  EXPECT_EQ(read.error().data(), nullptr);
  return read.error().message();
}

TEST(ExperimentArgs, RegionsAbsentNullOrEmpty) {
  // The last two texts are not objects at all, and they too read as having no regions rather than
  // as an error.
  for (const char* text : {R"({})", R"({"regions":null})", R"([])", R"("regions")"}) {
    const auto read = optional_regions(ordered_json::parse(text));
    ASSERT_TRUE(read) << text;
    EXPECT_FALSE(read->has_value()) << text;
  }
  // An empty list differs from none: the outer and the inner result both hold a value, and the
  // list in it has no elements.
  const auto empty = optional_regions(ordered_json::parse(R"({"regions":[]})"));
  ASSERT_TRUE(empty && empty->has_value());
  EXPECT_TRUE((*empty)->empty());
}

// Arrays go by position: id, start, seconds, fundamentals, modulation. Objects may give their keys
// in any order and leave out the last two.
TEST(ExperimentArgs, RegionsAsObjectsOrFiveValueArrays) {
  const auto read = optional_regions(ordered_json::parse(R"({"regions":[
      {"id":"attack","start":0,"seconds":0.25},
      ["held", 0.5, 2, [220, 330.5], null],
      {"modulation_hz":5,"seconds":1.5,"fundamentals_hz":[],"start":-0.0,"id":"Held"},
      ["x", 1, 1, [], 0.1]]})"));
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_TRUE(read->has_value());
  // Whole numbers in the JSON become doubles, a null modulation becomes no value, and "held" and
  // "Held" stay two different ids.
  const std::vector<Region> expected{
      {"attack", 0.0, 0.25, {}, std::nullopt},
      {"held", 0.5, 2.0, {220.0, 330.5}, std::nullopt},
      {"Held", 0.0, 1.5, {}, 5.0},
      {"x", 1.0, 1.0, {}, 0.1},
  };
  // Equality takes -0.0 and 0.0 as the same, so the sign needs the separate check that follows.
  EXPECT_EQ(**read, expected);
  EXPECT_TRUE(std::signbit((**read)[2].start));  // -0.0 read as written; the region check lets it pass
}

// The messages are compared in full, so any change of wording in the reader shows up here. An
// array must have exactly five elements even though an object may omit some keys, and fundamentals
// may be omitted but not null. The last case has a good first region, which does not save the
// list.
TEST(ExperimentArgs, RegionRefusalsNameTheProblem) {
  const std::string expected_keys = "expected one of `id`, `start`, `seconds`, `fundamentals_hz`, `modulation_hz`";
  struct Case {
    const char* regions;
    std::string message;
  } cases[] = {
      {R"({"id":"a"})", "regions: invalid type: map, expected a sequence"},
      {R"([{"id":"a","start":0,"seconds":1,"note":"C4"}])", "regions: unknown field `note`, " + expected_keys},
      {R"([{"id":"a","start":0}])", "regions: missing field `seconds`"},
      {R"([{"start":0,"seconds":1}])", "regions: missing field `id`"},
      {R"([["a", 0, 1, []]])", "regions: invalid length 4, expected struct Region with 5 elements"},
      {R"([["a", 0, 1, [], null, 3]])", "regions: invalid length 6, expected struct Region with 5 elements"},
      {R"(["a"])", "regions: invalid type: string \"a\", expected struct Region"},
      {R"([{"id":5,"start":0,"seconds":1}])", "regions: invalid type: integer `5`, expected a string"},
      {R"([{"id":"a","start":"0","seconds":1}])", "regions: invalid type: string \"0\", expected f64"},
      {R"([{"id":"a","start":0,"seconds":true}])", "regions: invalid type: boolean `true`, expected f64"},
      {R"([{"id":"a","start":0,"seconds":1,"fundamentals_hz":440}])",
       "regions: invalid type: integer `440`, expected a sequence"},
      {R"([{"id":"a","start":0,"seconds":1,"fundamentals_hz":[440,"x"]}])",
       "regions: invalid type: string \"x\", expected f64"},
      {R"([{"id":"a","start":0,"seconds":1,"fundamentals_hz":null}])",
       "regions: invalid type: null, expected a sequence"},
      {R"([{"id":"a","start":0,"seconds":1,"modulation_hz":[5]}])", "regions: invalid type: sequence, expected f64"},
      {R"([{"id":"a","start":0,"seconds":1}, {"id":"b","start":0}])", "regions: missing field `seconds`"},
  };
  for (const Case& c : cases) {
    // The JSON library reads a braced pair that starts with a string as an object, so this is
    // {"regions": ...}.
    const ordered_json arguments = {{"regions", ordered_json::parse(c.regions)}};
    EXPECT_EQ(refusal_of(optional_regions(arguments)), c.message) << c.regions;
  }
}

// The counterpart of `refusal_of` for limits; it takes the arguments as text and parses them
// itself.
std::string limits_refusal(const char* arguments) {
  const auto read = limits(ordered_json::parse(arguments));
  if (read) return "(read)";
  EXPECT_EQ(read.error().code(), INVALID_PARAMS);
  return read.error().message();
}

// The missing recording is reported before the limits are even read: the text "nonsense" gets the
// same refusal as a well-formed object. An approved start alone is refused too, and a null
// recording counts as none.
TEST(ExperimentArgs, LimitsNeedAnApprovedRecordingFirst) {
  for (const char* arguments : {R"({"preservation_limits":{"pitch_cents":10}})",
                                R"({"preservation_limits":"nonsense"})", R"({"approved_start":1})",
                                R"({"approved":null,"approved_start":0})"}) {
    EXPECT_EQ(limits_refusal(arguments), APPROVED_REQUIRED) << arguments;
  }
  // Nothing asked: no limits, with or without an approved recording.
  for (const char* arguments : {R"({})", R"({"preservation_limits":null,"approved_start":null})",
                                R"({"approved":"/a.wav"})"}) {
    // Null counts as not given, so these arguments read as limits with no field set.
    const auto read = limits(ordered_json::parse(arguments));
    ASSERT_TRUE(read) << arguments;
    EXPECT_EQ(*read, Limits{}) << arguments;
  }
}

TEST(ExperimentArgs, LimitsAsObjectsOrFiveValueArrays) {
  // The recording only has to be named for the limits to be accepted; its path is not what is
  // tested here.
  const auto one = limits(ordered_json::parse(R"({"approved":"/a.wav","preservation_limits":{"pitch_cents":10}})"));
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, Limits{.pitch_cents = 10.0});
  const auto zero = limits(ordered_json::parse(R"({"approved":"/a.wav","preservation_limits":{"pitch_cents":-0.0}})"));
  ASSERT_TRUE(zero);
  // Negative zero passes the check for nonnegative numbers; this comparison does not look at its
  // sign.
  EXPECT_EQ(zero->pitch_cents, 0.0);
  const auto all = limits(ordered_json::parse(R"({"approved":"/a.wav","approved_start":2,
      "preservation_limits":[1, 2.5, null, 4, 0]})"));
  ASSERT_TRUE(all);
  // The third element was null, so `am_depth_db` stays unset, while the 0 in the last place is a
  // real limit of zero and not an absent one.
  EXPECT_EQ(*all, (Limits{.envelope_rmse_db = 1.0, .envelope_p95_db = 2.5, .fm_depth_cents = 4.0, .pitch_cents = 0.0}));
  const auto nulls = limits(ordered_json::parse(R"({"approved":"/a.wav","preservation_limits":{"am_depth_db":null}})"));
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, Limits{});

  const std::string keys =
      "expected one of `envelope_rmse_db`, `envelope_p95_db`, `am_depth_db`, `fm_depth_cents`, `pitch_cents`";
  // Each text is the value of `preservation_limits` alone. Even -1e-9 is refused, so there is no
  // tolerance below zero, and an array needs its five elements although an object may name just
  // one.
  struct Case {
    const char* limits;
    std::string message;
  } cases[] = {
      {R"({"pitch_cents":-1})", "preservation limits must be finite and nonnegative"},
      {R"([0, 0, 0, 0, -1e-9])", "preservation limits must be finite and nonnegative"},
      {R"({"pitch":1})", "preservation_limits: unknown field `pitch`, " + keys},
      {R"({"pitch_cents":"1"})", "preservation_limits: invalid type: string \"1\", expected f64"},
      {R"([1, 2, 3, 4])", "preservation_limits: invalid length 4, expected struct Limits with 5 elements"},
      {R"(5)", "preservation_limits: invalid type: integer `5`, expected struct Limits"},
      // The form is read whole before the values are checked.
      {R"({"pitch_cents":-1,"x":1})", "preservation_limits: unknown field `x`, " + keys},
  };
  for (const Case& c : cases) {
    // The recording is always included, otherwise each case would stop at the refusal for the
    // missing one and never reach its own problem.
    const std::string arguments = std::string(R"({"approved":"/a.wav","preservation_limits":)") + c.limits + "}";
    EXPECT_EQ(limits_refusal(arguments.c_str()), c.message) << c.limits;
  }
}

// --- Clip operations ------------------------------------------------------------------

std::vector<float> sine(std::size_t n, double hz, double amplitude, std::uint32_t rate = 48000) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Worked out from the index in double and rounded to float once, so no phase error builds up
    // along the tone.
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return out;
}

// The number of channels may differ, and the order of the two clips makes no difference.
TEST(ExperimentClips, CompatibleClipsShareRateAndLength) {
  const Clip mono{{std::vector<float>(96000)}, {}, 48000};
  const Clip stereo{{std::vector<float>(96000), std::vector<float>(96000)}, {}, 48000};
  EXPECT_TRUE(compatible(mono, stereo));
  EXPECT_TRUE(compatible(stereo, mono));
  const Clip other_rate{{std::vector<float>(96000)}, {}, 44100};
  // One frame short of the mono clip is enough for a refusal; there is no tolerance in the length.
  const Clip shorter{{std::vector<float>(95999), std::vector<float>(95999)}, {}, 48000};
  for (const Clip* other : {&other_rate, &shorter}) {
    const auto out = compatible(mono, *other);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), ApiError::params(INCOMPATIBLE));
  }
}

TEST(ExperimentClips, PeakAndScaled) {
  const std::vector<std::vector<float>> clip{{0.25f, NAN, -0.5f}, {0.75f, -0.875f, 0.0f}};
  // The peak is a magnitude taken over the channels together, so -0.875 in the second one wins,
  // and the NaN in the first is passed over. The values are exact in binary, which allows an exact
  // comparison.
  EXPECT_EQ(peak(clip), 0.875);
  // No channels, or a channel without samples, gives a peak of zero rather than an error.
  EXPECT_EQ(peak(std::vector<std::vector<float>>{}), 0.0);
  EXPECT_EQ(peak(std::vector<std::vector<float>>{{}}), 0.0);
  const std::vector<std::vector<float>> loud{{0.9f, -0.6f}, {0.1f, 0.0f}};
  const auto twice = scaled(loud, 2.0);
  EXPECT_EQ(twice, (std::vector<std::vector<float>>{{1.8f, -1.2f}, {0.2f, 0.0f}}));  // not clipped
  // The product is rounded once, from double.
  const float x = 0.1f;
  // Multiplying in float by a gain already rounded to float could differ in the last bit; this
  // expects the rounding to come at the end.
  EXPECT_EQ(scaled(std::vector<std::vector<float>>{{x}}, 1.0 / 3.0)[0][0],
            static_cast<float>(static_cast<double>(x) / 3.0));
}

TEST(ExperimentClips, LevelCountsAMonoClipOnBothChannels) {
  // Three seconds is well above the 400 ms block that integrated loudness is measured in.
  const std::vector<float> tone = sine(3 * 48000, 1000.0, 0.5);
  const auto mono = level(std::vector<std::vector<float>>{tone}, 48000);
  const auto stereo = level(std::vector<std::vector<float>>{tone, tone}, 48000);
  ASSERT_TRUE(mono && stereo);
  ASSERT_TRUE(mono->loudness && stereo->loudness);
  // The same signal on two channels measures 10 log10 2 above one channel.
  EXPECT_NEAR(*mono->loudness, *stereo->loudness, 1e-9);
  // The library's measurement of the single channel, without the doubling, so the difference of
  // 3.0103 dB can be checked directly.
  const auto one = wrenfold_analysis::loudness::loudness(std::vector<std::vector<float>>{tone}, 48000);
  EXPECT_DOUBLE_EQ(*mono->loudness, *one.integrated + 3.010299956639812);
  // A sine of amplitude 0.5 has a mean square of 0.5 * 0.5 / 2 = 0.125, about -9.03 dB. Power is
  // averaged over the channels, so unlike loudness it is the same for mono and stereo.
  EXPECT_NEAR(mono->power, 10 * std::log10(0.125), 1e-6);
  EXPECT_NEAR(stereo->power, 10 * std::log10(0.125), 1e-6);

  // A mono clip of -23 LUFS measured alone counts as -19.9897.
  const double gain = std::pow(10.0, (-23.0 - *one.integrated) / 20.0);
  // The gain brings the single channel to -23, and counting it on both channels adds 3.0103, which
  // makes -19.9897.
  const auto quiet = scaled(std::vector<std::vector<float>>{tone}, gain);
  const auto at23 = level(quiet, 48000);
  ASSERT_TRUE(at23 && at23->loudness);
  EXPECT_NEAR(*at23->loudness, -19.9897, 1e-3);
  // Writing the second channel out must give the same figure as letting `level` assume it.
  const auto both = level(std::vector<std::vector<float>>{quiet[0], quiet[0]}, 48000);
  EXPECT_NEAR(*both->loudness, -19.9897, 1e-3);
}

TEST(ExperimentClips, SilenceCannotBeLevelMatched) {
  // Four kinds of silence: zeros, a constant 1e-7, which is -140 dB, a channel without samples and
  // a clip without channels.
  for (const auto& clip : {std::vector<std::vector<float>>{std::vector<float>(48000)},
                           std::vector<std::vector<float>>{std::vector<float>(48000, 1e-7f)},
                           std::vector<std::vector<float>>{{}}, std::vector<std::vector<float>>{}}) {
    const auto out = level(clip, 48000);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), ApiError::params(SILENT));
  }
  // Too short for a loudness block: the power still levels it.
  const auto brief = level(std::vector<std::vector<float>>{sine(1024, 1000.0, 0.5)}, 48000);
  ASSERT_TRUE(brief);
  // 1024 samples at 48 kHz last about 21 ms, less than one loudness block, so only the power is
  // there to match by.
  EXPECT_FALSE(brief->loudness);
}

// A level is loudness first, then power. The two are set to give different answers, so using the
// wrong one would show.
TEST(ExperimentClips, MatchGainByLoudnessElsePower) {
  // Loudness is present on both sides: -20 - (-26) = 6 dB, although the power would have asked for
  // 20 dB.
  EXPECT_DOUBLE_EQ(match_gain({-20.0, -10.0}, {-26.0, -30.0}), std::pow(10.0, 6.0 / 20.0));
  // One missing loudness is enough to switch both sides to power: -10 - (-30) = 20 dB, a factor of
  // 10.
  EXPECT_DOUBLE_EQ(match_gain({std::nullopt, -10.0}, {-26.0, -30.0}), 10.0);
  // The same with the other side missing: -10 - (-4) = -6 dB, about 0.5012.
  EXPECT_DOUBLE_EQ(match_gain({-20.0, -10.0}, {std::nullopt, -4.0}), 0.5011872336272722);
}

TEST(ExperimentClips, MatchNamesItsRule) {
  const Match loud = match({-20.0, -10.0}, {-26.0, -30.0});
  EXPECT_DOUBLE_EQ(loud.difference_db, 6.0);
  // The rule is a C string, so its text must be compared and not its address. It goes into each
  // candidate's metrics, which makes the wording part of the output.
  EXPECT_STREQ(loud.rule, "LUFS, mono duplicated to stereo");
  const Match powered = match({-20.0, -10.0}, {std::nullopt, -4.0});
  EXPECT_DOUBLE_EQ(powered.difference_db, -6.0);
  EXPECT_DOUBLE_EQ(powered.gain, 0.5011872336272722);
  EXPECT_STREQ(powered.rule, "RMS, integrated LUFS unavailable for one or both clips");
}

TEST(ExperimentGains, TheReferencePlaysAtMinus18UnlessAClipWouldPeakOver09) {
  // The loudness of -12 decides; the power of -3 is there to show if it were used by mistake.
  const Level reference{-12.0, -3.0};
  const double quiet = listening_gain(reference, 0.5);
  // From -12 down to -18 is -6 dB, a factor of 0.5012. The peak of 0.5 then plays at about 0.25,
  // well below the limit.
  EXPECT_NEAR(quiet, 0.5012, 1e-4);
  EXPECT_NEAR(20.0 * std::log10(quiet), -6.0, 1e-12);
  const double loud = listening_gain(reference, 2.0);
  // At 0.5012 a peak of 2.0 would reach 1.002, so the limit takes over: 0.9 / 2.0 = 0.45.
  EXPECT_DOUBLE_EQ(loud, 0.45);
  EXPECT_NEAR(20.0 * std::log10(loud), -6.936, 5e-4);
  // Without a loudness the mean power stands for it.
  EXPECT_NEAR(listening_gain({std::nullopt, -24.0}, 0.1), std::pow(10.0, 6.0 / 20.0), 1e-12);
  // A peak that is not a number gives way to the target, and no peak at all too.
  EXPECT_NEAR(listening_gain(reference, std::nan("")), quiet, 1e-15);
  // Dividing the limit by a zero peak sets no bound, so the target level decides.
  EXPECT_NEAR(listening_gain(reference, 0.0), quiet, 1e-15);
}

// ---- candidates and the batch

std::string refusal(const ordered_json& arguments) {
  // Gives the message or the word "accepted", so one comparison covers both outcomes.
  const auto read = candidates(arguments);
  return read ? std::string("accepted") : read.error().message();
}

// A pair holds the id, then the values, and needs both; an object may leave the values out or give
// its keys in the other order.
TEST(ExperimentArgs, CandidatesAsObjectsOrPairs) {
  const auto read = candidates(ordered_json::parse(
      R"({"candidates": [{"id": "a"}, {"id": "b", "values": {"vcf_frequency": 0.5}}, ["c", null], ["d", {"quality": "LO"}],
                         {"values": null, "id": "e"}]})"));
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->size(), 5u);
  // Values that are omitted and values that are null both read as none, which leaves the base
  // sound unchanged.
  EXPECT_EQ((*read)[0], (Candidate{"a", std::nullopt}));
  EXPECT_EQ((*read)[1], (Candidate{"b", ordered_json{{"vcf_frequency", 0.5}}}));
  EXPECT_EQ((*read)[2], (Candidate{"c", std::nullopt}));
  // Values are kept as the JSON that was given, text included; reading the candidates does not
  // judge them.
  EXPECT_EQ((*read)[3], (Candidate{"d", ordered_json{{"quality", "LO"}}}));
  EXPECT_EQ((*read)[4], (Candidate{"e", std::nullopt}));
}

TEST(ExperimentArgs, CandidateRefusals) {
  const ordered_json one = ordered_json{{"id", "a"}};
  // The name labels a failure, as several of the arguments would be hard to tell apart in the
  // output.
  const struct {
    const char* name;
    ordered_json arguments;
    std::string message;
  } cases[] = {
      {"absent", ordered_json::object(), "candidates are required"},
      {"null", {{"candidates", nullptr}}, "candidates are required"},
      {"empty", {{"candidates", ordered_json::array()}}, "give 1 to 8 candidates"},
      {"nine", {{"candidates", ordered_json::array({one, one, one, one, one, one, one, one, one})}},
       "give 1 to 8 candidates"},
      {"not a list", {{"candidates", "a"}}, "candidates: invalid type: string \"a\", expected a sequence"},
      {"extra key", {{"candidates", {{{"id", "a"}, {"name", "x"}}}}},
       "candidates: unknown field `name`, expected one of `id`, `values`"},
      {"no id", {{"candidates", {{{"values", {{"vcf_frequency", 0.5}}}}}}}, "candidates: missing field `id`"},
      {"id not text", {{"candidates", {{{"id", 7}}}}}, "candidates: invalid type: integer `7`, expected a string"},
      {"short pair", {{"candidates", {ordered_json::array({"a"})}}},
       "candidates: invalid length 1, expected struct Candidate with 2 elements"},
      {"long pair", {{"candidates", {ordered_json::array({"a", nullptr, nullptr})}}},
       "candidates: invalid length 3, expected struct Candidate with 2 elements"},
      {"a number", {{"candidates", {5}}}, "candidates: invalid type: integer `5`, expected struct Candidate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(c.arguments), c.message);
    const auto read = candidates(c.arguments);
    // A case that was wrongly accepted has already failed above, and it holds no error to ask for
    // a code.
    if (!read) {
      EXPECT_EQ(read.error().code(), INVALID_PARAMS);
    }
  }
}

TEST(ExperimentArgs, IdsAreShortAsciiWordsWithHyphensAndUnderscores) {
  for (const std::string& id : std::vector<std::string>{"a", "Mix_3-b", std::string(40, 'z')}) EXPECT_TRUE(valid_id(id)) << id;
  // Beyond the length, what matters is that an id names one folder: "..", "a/b" and "a.b" are
  // refused. The last entry is a single accented letter, two bytes in UTF-8 and neither of them
  // ASCII.
  for (const std::string& id : std::vector<std::string>{"", std::string(41, 'z'), "a.b", "a b", "..", "a/b", "\xc3\xa9"})
    EXPECT_FALSE(valid_id(id)) << id;
}

TEST(ExperimentArgs, TheBatchHoldsAtMost120SecondsAnd12MillionFrames) {
  // 8 * 15 is exactly 120 seconds, so the limit itself is allowed; 15.01 makes 120.08 and is
  // refused.
  EXPECT_TRUE(within_batch(8, 15.0, 48000));
  EXPECT_EQ(within_batch(8, 15.01, 48000).error(), ApiError::params(BATCH_TOO_LARGE));
  // 8 * 7.8125 * 192000 is exactly 12,000,000 frames in only 62.5 seconds, so here the frame limit
  // is the one that counts. With 7.82 it is 12,011,520.
  EXPECT_TRUE(within_batch(8, 7.8125, 192000));
  EXPECT_EQ(within_batch(8, 7.82, 192000).error(), ApiError::params(BATCH_TOO_LARGE));
  // A single long candidate at the same rate makes 11,520,000 frames and fits both limits.
  EXPECT_TRUE(within_batch(1, 60.0, 192000));
}

}  // namespace
}  // namespace zl58_plugin::agent::audio::experiment
