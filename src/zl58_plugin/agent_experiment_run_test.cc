// zl58_experiment through the bridge, with the instrument's own render loop
// at LO and short notes: the reference itself is a render of the render
// tool, so that a candidate without values of its own is the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <utility>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/temp_dir.h"
#include "zl58_matching/clip.h"
#include "zl58_matching/regions_testing.h"
#include "zl58_plugin/core/agent/audio/clip_testing.h"
#include "zl58_plugin/core/agent/audio/experiment.h"
#include "zl58_plugin/core/agent/bridge.h"
#include "zl58_plugin/core/agent/bridge_testing.h"
#include "zl58_plugin/core/agent/tools.h"
#include "zl58_plugin/offline_render.h"
#include "zl58_plugin/core/offline/offline_testing.h"

namespace zl58_plugin::agent::audio::experiment {
namespace {

namespace fs = std::filesystem;
using bridge::testing::shown;
using nlohmann::ordered_json;
using testing::contents;
using testing::wav_file;
using zl58_matching::regions::testing::sines;
using Channels = std::vector<std::vector<float>>;

const ordered_json NOTES = ordered_json::parse("[[57, 0.0, 0.3]]");
constexpr double SECONDS = 0.5;
// Covers 0.05 to 0.25 s, which lies inside both the 0.5 s renders and the 0.35 s ones of the
// loudness test.
const ordered_json HELD_REGIONS = ordered_json::parse(R"([{"id": "held", "start": 0.05, "seconds": 0.2}])");

// The keys come back in the object's own order, so comparing the result with a list checks the
// order as well as the names.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Calls tools by name through a bridge, with a temporary folder for each test. The fixture does
// not create out_, so a test can tell from its absence that a refused request wrote nothing.
class ExperimentRun : public ::testing::Test {
 protected:
  // Must be set before the first call, since both the references and the candidates are to come
  // from this loop. The bridge's claim is left alone here; the tests about workers set it
  // themselves.
  void SetUp() override { bridge_.render_loop = &offline::render; }

  // The lookup's result is dereferenced unchecked, so the name must be one the tool table holds.
  mcp::CallResult call(const char* tool, const ordered_json& arguments) {
    return bridge_.call(*tools::find(tool), arguments);
  }

  // The reference: the initial sound at LO, rendered by the render tool.
  std::string reference(double seconds = SECONDS) {
    const auto rendered = call("zl58_render", {{"init", true},
                                               {"values", {{"quality", "LO"}}},
                                               {"notes", NOTES},
                                               {"seconds", seconds},
                                               {"output_dir", (dir_.path() / "reference").string()}});
    // EXPECT, because ASSERT cannot be used in a function that returns a value. After a failed
    // render the caller goes on with an empty path.
    EXPECT_TRUE(rendered) << shown(rendered);
    return rendered ? (*rendered)["path"].get<std::string>() : std::string();
  }

  // An experiment on the same sound, notes and length as the reference.
  ordered_json arguments(const std::string& reference, ordered_json candidates, double seconds = SECONDS) const {
    // The sound here is the base that the candidates share; each candidate's own values are laid
    // over it. Notes, seconds and quality must stay those of reference(), or a candidate without
    // values would no longer render the reference's bytes.
    return ordered_json{{"init", true},           {"values", {{"quality", "LO"}}}, {"notes", NOTES},
                        {"seconds", seconds},      {"reference", reference},         {"regions", HELD_REGIONS},
                        {"candidates", candidates}, {"output_dir", out_.string()}};
  }

  std::string file(std::string_view name, std::uint32_t rate, const Channels& channels) {
    return wav_file(dir_, name, rate, channels);
  }

  offline::testing::SharedFolder shared_;
  // Declared before out_ and bridge_, whose initializers read its path: members are initialized in
  // the order of declaration.
  base::TempDir dir_;
  fs::path out_ = dir_.path() / "out";
  bridge::Bridge bridge_{dir_.path() / "agents", bridge::testing::ROOMY};
};

TEST_F(ExperimentRun, AControlCandidateIsTheReference) {
  const std::string ref = reference();
  // Shows both ways to write a candidate: an object with an "id", and a pair of id and values. In
  // a pair, null stands for no values of its own.
  const ordered_json args = arguments(ref, ordered_json::parse(R"([{"id": "control"}, ["bright", {"vcf_frequency": 0.9}]])"));
  const auto result = call("zl58_experiment", args);
  ASSERT_TRUE(result) << shown(result);

  // Pins the order of the answer's keys as well as their names.
  EXPECT_EQ(keys_of(*result), (std::vector<std::string>{"manifest_path", "report_path", "candidates", "reference_decodes",
                                                        "reference_region_analysis_passes", "interpretation"}));
  EXPECT_EQ((*result)["manifest_path"], (out_ / "experiment.json").string());
  EXPECT_EQ((*result)["report_path"], (out_ / "report.html").string());
  EXPECT_EQ((*result)["interpretation"], INTERPRETATION);
  const ordered_json& list = (*result)["candidates"];
  ASSERT_EQ(list.size(), 2u);
  const ordered_json& control = list[0];
  EXPECT_EQ(keys_of(control), (std::vector<std::string>{"id", "render_path", "snapshot_path", "manifest_path",
                                                        "metrics_path", "wav_sha256", "candidate_gain_db",
                                                        "level_matching", "regions", "preservation"}));
  EXPECT_EQ(control["id"], "control");
  EXPECT_EQ(control["render_path"], (out_ / "control" / "render.wav").string());
  EXPECT_EQ(control["snapshot_path"], (out_ / "control" / "snapshot.json").string());
  EXPECT_EQ(control["manifest_path"], (out_ / "control" / "manifest.json").string());
  EXPECT_EQ(control["metrics_path"], (out_ / "control" / "metrics.json").string());
  // An exact 0.0, not a near one: equal bytes measure the same level, so the difference cancels
  // completely. The same holds for the spectrum error below.
  EXPECT_EQ(control["candidate_gain_db"], 0.0);
  // The 0.5 s clips are longer than one 400 ms loudness block, so an integrated loudness exists.
  // The 0.35 s clips of a later test fall back to power.
  EXPECT_EQ(control["level_matching"], BY_LOUDNESS);
  ASSERT_EQ(control["regions"].size(), 1u);
  EXPECT_EQ(control["regions"][0]["id"], "held");
  EXPECT_EQ(control["regions"][0]["spectrum_rmse_db"], 0.0);
  // Null because the request names no approved clip to be preserved.
  EXPECT_TRUE(control["preservation"].is_null());
  // The same sound, notes and seed render the reference's very bytes.
  EXPECT_EQ(contents(control["render_path"].get<std::string>()), contents(ref));
  EXPECT_EQ(list[1]["id"], "bright");
  EXPECT_GT(list[1]["regions"][0]["spectrum_rmse_db"].get<double>(), 0.0);

  // Every file in its place; the control's audition is the reference's.
  for (const char* name : {"reference.wav", "report.html", "experiment.json"}) EXPECT_TRUE(fs::exists(out_ / name));
  // Written only when the request gives an approved baseline.
  EXPECT_FALSE(fs::exists(out_ / "approved.wav"));
  for (const char* id : {"control", "bright"}) {
    for (const char* name : {"render.wav", "snapshot.json", "manifest.json", "metrics.json", "audition.wav"})
      EXPECT_TRUE(fs::exists(out_ / id / name)) << id << "/" << name;
  }
  EXPECT_EQ(contents(out_ / "control" / "audition.wav"), contents(out_ / "reference.wav"));
  EXPECT_NE(contents(out_ / "bright" / "audition.wav"), contents(out_ / "reference.wav"));
  // Written in this order: each candidate's files, the listening files,
  // the report and, last, experiment.json.
  const fs::path order[] = {out_ / "control" / "render.wav",  out_ / "control" / "metrics.json",
                            out_ / "bright" / "render.wav",   out_ / "bright" / "metrics.json",
                            out_ / "reference.wav",           out_ / "control" / "audition.wav",
                            out_ / "bright" / "audition.wav", out_ / "report.html",
                            out_ / "experiment.json"};
  for (std::size_t i = 1; i < std::size(order); ++i) {
    // Equal times pass, since two files can be written within one tick of the file system's clock.
    EXPECT_LE(fs::last_write_time(order[i - 1]), fs::last_write_time(order[i])) << order[i];
  }

  const ordered_json record = ordered_json::parse(contents(out_ / "experiment.json"));
  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"format", "analysis_format", "build", "request", "reference", "reference_regions",
                                      "approved", "approved_regions", "candidates", "report_path", "manifest_path",
                                      "reference_decodes", "reference_region_analysis_passes",
                                      "common_listening_gain_db", "approved_match_gain_db", "interpretation"}));
  // Compared as text, so the record must keep the request's key order and its number forms, not
  // just equal values.
  EXPECT_EQ(record["request"].dump(), args.dump());
  // The record repeats the very summaries the call returned, so a reader of experiment.json needs
  // no other source for them.
  EXPECT_EQ(record["candidates"], list);
  EXPECT_EQ(record["manifest_path"], (*result)["manifest_path"]);
  EXPECT_EQ(record["report_path"], (*result)["report_path"]);
  EXPECT_EQ(record["reference"]["path"], ref);
  EXPECT_TRUE(record["approved"].is_null());
  EXPECT_TRUE(record["approved_regions"].is_null());
  EXPECT_TRUE(record["approved_match_gain_db"].is_null());
  // The listening gain comes from the reference and the candidates, so it is a number even without
  // a baseline, unlike the approved gain above.
  EXPECT_TRUE(record["common_listening_gain_db"].is_number());

  const ordered_json metrics = ordered_json::parse(contents(out_ / "control" / "metrics.json"));
  EXPECT_EQ(keys_of(metrics), (std::vector<std::string>{"id", "reference", "candidate", "region_measurements",
                                                        "differences", "preservation", "candidate_gain_db",
                                                        "level_matching"}));
  EXPECT_EQ(metrics["candidate"]["path"], control["render_path"]);
  EXPECT_EQ(metrics["candidate"]["wav_sha256"], control["wav_sha256"]);
  // Equal because the control's clip is the reference byte for byte; another candidate's
  // measurements would differ.
  EXPECT_EQ(metrics["region_measurements"], record["reference_regions"]);

  const std::string page = contents(out_ / "report.html");
  // The audio is named relative to the report's own folder, not by its full path.
  EXPECT_NE(page.find("src='bright/audition.wav'"), std::string::npos);
  // The report has a caption only when there is a baseline; the next test looks for it.
  EXPECT_EQ(page.find("<caption>"), std::string::npos);

  // A candidate's snapshot renders again as it was.
  const ordered_json again{{"snapshot_file", control["snapshot_path"]},
                           {"notes", NOTES},
                           {"seconds", SECONDS},
                           {"output_dir", (dir_.path() / "again").string()}};
  // The request gives neither init nor values, so the LO quality and all else that shapes the
  // sound must come from the snapshot for the hashes to agree.
  const auto replayed = call("zl58_render", again);
  ASSERT_TRUE(replayed) << shown(replayed);
  EXPECT_EQ((*replayed)["wav_sha256"], control["wav_sha256"]);
}

TEST_F(ExperimentRun, AnApprovedBaselineGivesEveryCandidateItsVerdict) {
  const std::string ref = reference();
  // A mono baseline of the reference's rate and length.
  const Channels mono{sines(48000, SECONDS, {{220.0, 0.3}})};
  ordered_json args = arguments(ref, ordered_json::parse(R"([["a", null]])"));
  // At 48000 Hz and 0.5 s the baseline has 24000 frames, as many as the reference. Rate and frame
  // count must match or the request is refused, but a mono file is accepted.
  args["approved"] = file("mono.wav", 48000, mono);
  // The test asks only that a verdict is there, not what it says, so the limit is set wide.
  args["preservation_limits"] = {{"envelope_rmse_db", 100.0}};
  const auto result = call("zl58_experiment", args);
  ASSERT_TRUE(result) << shown(result);
  const ordered_json& summary = (*result)["candidates"][0];
  EXPECT_TRUE(summary["preservation"].is_object());
  EXPECT_TRUE(fs::exists(out_ / "approved.wav"));
  const ordered_json record = ordered_json::parse(contents(out_ / "experiment.json"));
  EXPECT_EQ(record["approved"]["path"], args["approved"]);
  EXPECT_EQ(record["approved_regions"].size(), 1u);
  // Null in the control test; with a baseline, its gain towards the reference is recorded as well.
  EXPECT_TRUE(record["approved_match_gain_db"].is_number());
  const ordered_json metrics = ordered_json::parse(contents(out_ / "a" / "metrics.json"));
  EXPECT_TRUE(metrics["preservation"].is_object());
  EXPECT_NE(contents(out_ / "report.html").find("<caption>"), std::string::npos);
}

TEST_F(ExperimentRun, EveryCandidatesManifestNamesTheSoundsFile) {
  const std::string ref = reference();
  // The render tool leaves its snapshot beside the reference's render.wav, so this file holds the
  // sound that made the reference.
  const fs::path sound = dir_.path() / "reference" / "snapshot.json";
  ordered_json args = arguments(ref, ordered_json::parse(R"([["a", null], ["b", {"vcf_frequency": 0.9}]])"));
  // The snapshot file takes the place of init as the source of the sound.
  args.erase("init");
  args["snapshot_file"] = sound.string();
  const auto result = call("zl58_experiment", args);
  ASSERT_TRUE(result) << shown(result);
  // The manifest of the reference's own render supplies the expected hash, so the test need not
  // compute one.
  const ordered_json made = ordered_json::parse(contents(dir_.path() / "reference" / "manifest.json"));
  for (const ordered_json& summary : (*result)["candidates"]) {
    SCOPED_TRACE(summary["id"].get<std::string>());
    const ordered_json manifest = ordered_json::parse(contents(summary["manifest_path"].get<std::string>()));
    const ordered_json& source = manifest["input_source"];
    // Stops here on null, since looking up a key in a null value throws.
    ASSERT_TRUE(source.is_object()) << manifest.dump();
    EXPECT_EQ(source["path"], sound.string());
    EXPECT_EQ(source["sha256"], made["snapshot_sha256"]);
  }
  // The file's sound is the common base: without values of its own a
  // candidate is the reference.
  EXPECT_EQ(contents((*result)["candidates"][0]["render_path"].get<std::string>()), contents(ref));
}

TEST_F(ExperimentRun, AReferenceWithoutIntegratedLoudnessIsMatchedByPower) {
  // Shorter than one 400 ms loudness block, so no clip has an integrated loudness.
  constexpr double SHORT = 0.35;
  const std::string ref = reference(SHORT);
  const auto result =
      call("zl58_experiment",
           arguments(ref, ordered_json::parse(R"([["control", null], ["bright", {"vcf_frequency": 0.9}]])"),
                     SHORT));
  ASSERT_TRUE(result) << shown(result);

  const auto clip = [](const ordered_json& path) {
    return load(ordered_json{{"path", path}}, "path", "start");
  };
  const auto original = clip(ref);
  ASSERT_TRUE(original);
  const auto reference_level = level(original->channels, original->sample_rate);
  ASSERT_TRUE(reference_level);
  // Checks the test's own premise: if this clip had a loudness, matching by power would not be
  // exercised.
  ASSERT_FALSE(reference_level->loudness);
  // Every clip brought to the reference's mean power; the loudest of them
  // after that bounds the common gain.
  double loudest = peak(original->channels);
  for (const ordered_json& summary : (*result)["candidates"]) {
    SCOPED_TRACE(summary["id"].get<std::string>());
    EXPECT_EQ(summary["level_matching"], BY_POWER);
    const auto rendered = clip(summary["render_path"]);
    ASSERT_TRUE(rendered);
    const double power = 10.0 * std::log10(zl58_matching::energy(rendered->channels));
    // The gain is the plain difference of levels: a reference at -20 dB and a candidate at -23 dB
    // give +3 dB.
    const double difference = reference_level->power - power;
    EXPECT_NEAR(summary["candidate_gain_db"].get<double>(), difference, 1e-9);
    // Peaks are amplitudes, hence the 20 here where the power above takes 10: +3 dB multiplies the
    // peak by about 1.41.
    loudest = std::max(loudest, peak(rendered->channels) * std::pow(10.0, difference / 20.0));
  }
  EXPECT_EQ((*result)["candidates"][0]["candidate_gain_db"], 0.0);

  // The reference plays at -18 dB mean power unless a clip would peak over 0.9.
  const double common_db = std::min(-18.0 - reference_level->power, 20.0 * std::log10(0.9 / loudest));
  const ordered_json record = ordered_json::parse(contents(out_ / "experiment.json"));
  EXPECT_NEAR(record["common_listening_gain_db"].get<double>(), common_db, 1e-9);
  const auto heard = clip((out_ / "reference.wav").string());
  ASSERT_TRUE(heard);
  // The listening copy of the reference is the reference at that gain.
  const double common = std::pow(10.0, common_db / 20.0);
  ASSERT_EQ(heard->channels.size(), original->channels.size());
  for (std::size_t c = 0; c < heard->channels.size(); ++c) {
    ASSERT_EQ(heard->channels[c].size(), original->channels[c].size());
    for (std::size_t i = 0; i < heard->channels[c].size(); ++i) {
      // ASSERT ends the test at the first differing sample instead of reporting thousands. The
      // tolerance covers the rounding of the stored samples.
      ASSERT_NEAR(heard->channels[c][i], original->channels[c][i] * common, 1e-6) << c << ":" << i;
    }
  }
}

TEST_F(ExperimentRun, RefusalsBeforeTheFolderLeaveNothing) {
  const std::string ref = reference();
  // The case "nine" repeats this one candidate, id and all, and still expects the message about
  // the count, so the count is checked before the ids.
  const ordered_json one = ordered_json::parse(R"([{"id": "a"}])");
  // Takes the arguments by value and returns the changed copy, so base stays as it is and calls
  // can be nested to change several keys. A null value removes the key, so this helper cannot set
  // one to null.
  const auto with = [&](ordered_json args, const char* key, ordered_json value) {
    if (value.is_null()) {
      args.erase(key);
    } else {
      args[key] = std::move(value);
    }
    return args;
  };
  const ordered_json base = arguments(ref, one);
  // The most candidates a request may have, so the count is not what refuses them: at 15.01 s each
  // they come to 120.08 s, just over the limit.
  const ordered_json eight = ordered_json::parse(R"([["a",null],["b",null],["c",null],["d",null],["e",null],["f",null],
                                                     ["g",null],["h",null]])");
  const std::string four_seconds = file("four.wav", 48000, {sines(48000, 4.0, {{220.0, 0.3}})});
  // As long as the other 0.5 s clips, with 22050 frames, so as a reference it differs from the
  // render in rate and not in duration.
  const std::string at44100 = file("cd.wav", 44100, {sines(44100, SECONDS, {{220.0, 0.3}})});
  // Without `seconds` the request takes 3 s and each excerpt runs to its file's end.
  const std::string three_seconds = file("three.wav", 48000, {sines(48000, 3.0, {{220.0, 0.3}})});
  // 120000 frames against the 144000 of the 3 s reference, at the same rate.
  const std::string shorter = file("short.wav", 48000, {sines(48000, 2.5, {{220.0, 0.3}})});
  const std::string bad_id =
      "error -32602 candidate ids are unique, 1 to 40 ASCII letters, digits, underscores or hyphens";
  // An empty `shown` means that only the error code is checked. The case of limits without a
  // baseline names a reference that does not exist, yet expects the message about the baseline:
  // that check comes before the file is read. Two cases put the fault in the last candidate, so
  // the whole list has to be checked before the first one is rendered.
  const struct {
    const char* name;
    ordered_json arguments;
    std::string shown;
  } cases[] = {
      {"no candidates", with(base, "candidates", nullptr), "error -32602 candidates are required"},
      {"nine", with(base, "candidates", ordered_json::array({one[0], one[0], one[0], one[0], one[0], one[0], one[0],
                                                             one[0], one[0]})),
       "error -32602 give 1 to 8 candidates"},
      {"over 120 s", with(with(base, "seconds", 15.01), "candidates", eight),
       "error -32602 the batch is over 120 rendered seconds or 12 million frames"},
      {"no regions", with(base, "regions", nullptr), "error -32602 regions are required"},
      {"limits without approved", with(with(base, "preservation_limits", {{"envelope_rmse_db", 1.0}}), "reference",
                                       "/nowhere/at/all.wav"),
       "error -32602 approved audio is required for preservation_limits/approved_start"},
      {"4 s reference, seconds absent", with(with(base, "reference", four_seconds), "seconds", nullptr),
       "error -32602 render rate/duration must match the selected reference exactly"},
      {"44100 Hz reference", with(base, "reference", at44100),
       "error -32602 render rate/duration must match the selected reference exactly"},
      {"baseline of another rate", with(base, "approved", at44100),
       "error -32602 reference, candidate and approved selections need identical sample rates and frame counts"},
      {"baseline of another length", with(with(with(base, "seconds", nullptr), "reference", three_seconds), "approved", shorter),
       "error -32602 reference, candidate and approved selections need identical sample rates and frame counts"},
      {"empty id", with(base, "candidates", {{{"id", ""}}}), bad_id},
      {"41 bytes", with(base, "candidates", {{{"id", std::string(41, 'x')}}}), bad_id},
      {"full stop", with(base, "candidates", {{{"id", "a.b"}}}), bad_id},
      {"space", with(base, "candidates", {{{"id", "a b"}}}), bad_id},
      {"repeat, last", with(base, "candidates", ordered_json::parse(R"([["a", null], ["b", null], ["a", null]])")),
       bad_id},
      {"values refused, last",
       with(base, "candidates", ordered_json::parse(R"([["a", null], ["b", {"no_such_knob": 1}]])")), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = call("zl58_experiment", c.arguments);
    ASSERT_FALSE(result);
    if (!c.shown.empty()) {
      EXPECT_EQ(shown(result), c.shown);
    } else {
      EXPECT_EQ(result.error().code(), INVALID_PARAMS);
    }
    // Checked after each case because all share the folder: one left behind would make the cases
    // after it fail too.
    EXPECT_FALSE(fs::exists(out_));
  }
  // The same 4 s reference with `seconds` 3 passes those checks.
  const auto three = call("zl58_experiment", with(with(base, "reference", four_seconds), "seconds", 3.0));
  EXPECT_TRUE(three) << shown(three);
}

TEST_F(ExperimentRun, ASilentCandidateStopsAfterItsFiles) {
  const std::string ref = reference();
  const auto result =
      call("zl58_experiment", arguments(ref, ordered_json::parse(R"([["a", null], ["quiet", {"bypass": true}], ["c", null]])")));
  // Its regions are measured before its level: the measurement refuses first.
  EXPECT_EQ(shown(result), "error -32602 held: silent region has no normalization reference");
  // Files written before the refusal stay: all of the first candidate's but its audition, and the
  // silent one's render and manifest. Metrics need the measurement that failed, and the third
  // candidate is never begun.
  EXPECT_TRUE(fs::exists(out_ / "a" / "metrics.json"));
  EXPECT_TRUE(fs::exists(out_ / "quiet" / "render.wav"));
  EXPECT_TRUE(fs::exists(out_ / "quiet" / "manifest.json"));
  EXPECT_FALSE(fs::exists(out_ / "quiet" / "metrics.json"));
  EXPECT_FALSE(fs::exists(out_ / "c"));
  // The listening files need the gains of all candidates, so none is written once one has failed.
  EXPECT_FALSE(fs::exists(out_ / "reference.wav"));
  EXPECT_FALSE(fs::exists(out_ / "experiment.json"));
}

TEST_F(ExperimentRun, TwoCandidatesSideBySideAgainstABaseline) {
  // The shared reference, baseline and regions read by two threads at once.
  const std::string ref = reference();
  // One worker beside the calling thread makes the two threads.
  bridge_.claim = [](unsigned) { return offline::Workers(1, nullptr); };
  ordered_json args = arguments(ref, ordered_json::parse(R"([["a", null], ["b", {"vcf_frequency": 0.9}]])"));
  // The reference serves as its own baseline, so both roles read the same file.
  args["approved"] = ref;
  const auto result = call("zl58_experiment", args);
  ASSERT_TRUE(result) << shown(result);
  // Without preservation_limits there is nothing to judge by: the comparison is made, but its
  // verdict is null.
  EXPECT_EQ((*result)["candidates"][0]["preservation"]["within_limits"], nullptr);
  EXPECT_TRUE(fs::exists(out_ / "experiment.json"));
}

// Every file under `folder` by its relative path, with its bytes; the
// manifests' render times, which no two runs share, taken out.
std::map<std::string, std::string> tree(const fs::path& folder) {
  // Sorted by path, so the unspecified order in which a directory is walked does not affect the
  // comparison of two trees.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string bytes = contents(entry.path());
    if (entry.path().filename() == "manifest.json") {
      const auto at = bytes.find("\"seconds_taken\": ");
      // A missing key is reported but does not end the walk; the bytes are then kept whole.
      EXPECT_NE(at, std::string::npos) << entry.path();
      // Removes the key and its value up to the line break, which stays. This relies on the
      // manifest being indented, with one key to a line: in a single-line file the rest of the
      // text would go too.
      if (at != std::string::npos) bytes.erase(at, bytes.find('\n', at) - at);
    }
    files.emplace(fs::relative(entry.path(), folder).string(), std::move(bytes));
  }
  return files;
}

TEST_F(ExperimentRun, RendersWithOneTwoAndAllWorkersWriteTheSameFiles) {
  // Every run writes to the same folder, which is read and then removed, so the paths inside the
  // files agree and nothing of one run is left for the next.
  const auto render = [&](offline::Claim claim) {
    bridge_.claim = claim;
    const auto rendered = call("zl58_render", {{"init", true},
                                               {"values", {{"quality", "HI"}, {"poly", true}, {"voices", 4}}},
                                               {"notes", ordered_json::parse("[[57, 0.0, 0.3], [60, 0.05, 0.3], [64, 0.1, 0.3]]")},
                                               {"seconds", SECONDS},
                                               {"output_dir", out_.string()}});
    EXPECT_TRUE(rendered) << shown(rendered);
    auto files = tree(out_);
    fs::remove_all(out_);
    return files;
  };
  const auto alone = render(nullptr);
  // The render, its snapshot and its manifest. The count also guards the comparisons below, which
  // two empty trees would pass.
  ASSERT_EQ(alone.size(), 3u);
  // EXPECT_TRUE around ==, because EXPECT_EQ would print both trees, audio bytes included, on
  // failure.
  EXPECT_TRUE(render([](unsigned) { return offline::Workers(1, nullptr); }) == alone) << "one worker";
  EXPECT_TRUE(render([](unsigned) { return offline::Workers(2, nullptr); }) == alone) << "two workers";
  // Grants as many workers as the caller asks for.
  EXPECT_TRUE(render([](unsigned wanted) { return offline::Workers(wanted, nullptr); }) == alone) << "all workers";
}

TEST_F(ExperimentRun, OneTwoAndAllWorkersWriteTheFilesOfOneThread) {
  // Lies outside out_, so clearing that folder between runs leaves the reference in place for all
  // of them.
  const std::string ref = reference();
  // Four candidates, more than the three threads that two workers give, so one has to wait until a
  // thread is free.
  const ordered_json batch = ordered_json::parse(
      R"([["a", null], ["b", {"vcf_frequency": 0.9}], ["c", {"vcf_resonance": 0.7}], ["d", {"mixer_vco2": 0.5}]])");
  const ordered_json failing = ordered_json::parse(R"([["a", null], ["quiet", {"bypass": true}], ["c", null]])");
  // Each run writes into the same folder, moved aside after it, so that the
  // paths inside the files are the same too.
  const auto run = [&](offline::Claim claim, const ordered_json& candidates) {
    bridge_.claim = claim;
    const auto result = call("zl58_experiment", arguments(ref, candidates));
    auto files = tree(out_);
    fs::remove_all(out_);
    // The answer is returned with the files, so a run with workers must also give the same text,
    // be it a result or an error.
    return std::make_pair(shown(result), std::move(files));
  };
  const auto alone = run(nullptr, batch);
  ASSERT_EQ(alone.second.size(), 4u * 5u + 3u) << "every candidate's five files, the reference, the report, the record";
  // The run without workers sets what a failure leaves behind: the first candidate's files, the
  // silent one's render and manifest, and nothing of the third.
  const auto stopped = run(nullptr, failing);
  EXPECT_EQ(stopped.first, "error -32602 held: silent region has no normalization reference");
  EXPECT_TRUE(stopped.second.count("quiet/manifest.json"));
  EXPECT_FALSE(stopped.second.count("quiet/metrics.json"));
  EXPECT_FALSE(stopped.second.count("c/render.wav"));

  const std::pair<const char*, offline::Claim> claims[] = {
      {"one", [](unsigned) { return offline::Workers(1, nullptr); }},
      {"two", [](unsigned) { return offline::Workers(2, nullptr); }},
      {"all", [](unsigned wanted) { return offline::Workers(wanted, nullptr); }},
  };
  for (const auto& [name, claim] : claims) {
    const auto side_by_side = run(claim, batch);
    EXPECT_EQ(side_by_side.first, alone.first) << name;
    EXPECT_TRUE(side_by_side.second == alone.second) << name << " workers";
    if (std::string_view(name) != "two") continue;  // three candidates on three threads
    // With a thread for each candidate, "c" can be under way when "quiet" is refused. The files
    // left must still be those of the run in order, so nothing of "c" may remain, and the error
    // must be the same.
    const auto stops = run(claim, failing);
    EXPECT_EQ(stops.first, stopped.first) << name;
    EXPECT_TRUE(stops.second == stopped.second) << name << " workers, a failing candidate";
  }
}

}  // namespace
}  // namespace zl58_plugin::agent::audio::experiment
