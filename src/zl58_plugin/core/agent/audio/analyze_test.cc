/*
 * Runs the analysis tool through the bridge, as a caller would, on a generated stereo note in a
 * temporary folder. The tests compare the answer with the two files on disk, then check regions,
 * short excerpts and refusals. Each test builds its own fixture, so no output folder is shared
 * between tests. The exact error strings also fix the order in which arguments, measurements and
 * the folder are checked.
 */
#include "zl58_plugin/core/agent/audio/analyze.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/temp_dir.h"
#include "zl58_matching/clip.h"
#include "zl58_matching/regions_testing.h"
#include "zl58_plugin/core/agent/audio/clip.h"
#include "zl58_plugin/core/agent/audio/clip_testing.h"
#include "zl58_plugin/core/agent/bridge.h"
#include "zl58_plugin/core/agent/bridge_testing.h"
#include "zl58_plugin/core/agent/tools.h"

namespace zl58_plugin::agent::audio {
namespace {

using bridge::testing::shown;
using nlohmann::ordered_json;
using testing::contents;
using testing::wav_file;
using zl58_matching::regions::testing::sines;
namespace fs = std::filesystem;

// The tool as the agent server program runs it, with no instance about.
struct Analyze {
  // Declared first because the initialisers below use it; members are also destroyed in reverse,
  // so the folder outlives the bridge.
  base::TempDir temp;
  bridge::Bridge bridge{temp.path() / "agents", bridge::testing::ROOMY};
  // Two channels of two seconds at 48000 Hz, which makes 96000 frames. Both contain 220 Hz, the
  // fundamental the first test expects to find.
  std::string note = wav_file(temp, "note.wav", 48000,
                              {sines(48000, 2.0, {{220.0, 0.4}, {440.0, 0.2}}), sines(48000, 2.0, {{220.0, 0.3}})});
  // Only the name is prepared here. The tool has to create the folder itself, and refuses one that
  // exists.
  std::string out = (temp.path() / "out").string();

  // The lookup result is dereferenced at once, so the name must be one that the tool table knows.
  mcp::CallResult call(ordered_json arguments) { return bridge.call(*tools::find("zl58_analyze"), arguments); }
};

TEST(AnalyzeTool, WritesTheMeasurementsAndAnswersWithTheirSummary) {
  Analyze a;
  const auto result = a.call({{"path", a.note}, {"output_dir", a.out}});
  ASSERT_TRUE(result) << shown(result);
  // Keys are collected into a vector so that their order is compared too, not just their presence.
  std::vector<std::string> keys;
  for (const auto& item : result->items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"metrics_path", "spectrogram_path", "source", "features",
                                            "spectrogram_axes", "__mcp_images"}));
  EXPECT_EQ((*result)["metrics_path"], a.out + "/metrics.json");
  EXPECT_EQ((*result)["spectrogram_path"], a.out + "/spectrogram.png");
  EXPECT_EQ((*result)["source"]["path"], a.note);
  EXPECT_EQ((*result)["source"]["frames"], 96000);
  EXPECT_FALSE((*result)["features"].contains("envelope"));
  EXPECT_NEAR((*result)["features"]["harmonic_fundamental_hz"].get<double>(), 220.0, 2.0);

  const std::string png = contents(a.out + "/spectrogram.png");
  // A PNG begins with an eight-byte signature whose second to fourth bytes spell PNG. The size is
  // asserted first because substr throws when its start lies past the end.
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  const ordered_json& images = (*result)["__mcp_images"];
  ASSERT_EQ(images.size(), 1u);
  // Encoding the file's bytes again shows that the picture in the answer and the one on disk are
  // identical.
  EXPECT_EQ(images[0], image({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()}));

  const ordered_json metrics = ordered_json::parse(contents(a.out + "/metrics.json"));
  keys.clear();
  for (const auto& item : metrics.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "features", "regions", "spectrogram_axes", "processing"}));
  EXPECT_EQ(metrics["source"], (*result)["source"]);
  // The full features, envelope included, go to the file, while the answer above carries them
  // without it.
  EXPECT_EQ(metrics["features"]["envelope"].size(), 200u);
  EXPECT_TRUE(metrics["regions"].is_null());
  EXPECT_EQ(metrics["spectrogram_axes"], (*result)["spectrogram_axes"]);
  // The last window of 4096 samples starts at frame 91904, about 1.915 seconds in.
  EXPECT_EQ(metrics["spectrogram_axes"]["last_frame_start_seconds"], (96000 - 4096) / 48000.0);
  EXPECT_EQ(metrics["processing"], ANALYZE_PROCESSING);
  // Nothing else is written.
  EXPECT_EQ(std::distance(fs::directory_iterator(a.out), fs::directory_iterator()), 2);
}

// Covers both spellings of a region, an object with named fields and a positional array. Region
// times count from the start of the excerpt: cutting 0.25 seconds off leaves 1.75, and both
// regions end at 1.5, so they fit.
TEST(AnalyzeTool, RegionsAreMeasuredWholeAndSummarised) {
  Analyze a;
  const ordered_json regions = ordered_json::array(
      {{{"id", "held"}, {"start", 0.5}, {"seconds", 1.0}, {"fundamentals_hz", {220.0}}},
       ordered_json::array({"late", 1.0, 0.5, ordered_json::array(), nullptr})});
  const auto result =
      a.call({{"path", a.note}, {"start", 0.25}, {"regions", regions}, {"include_image", false}, {"output_dir", a.out}});
  ASSERT_TRUE(result) << shown(result);
  EXPECT_FALSE(result->contains("__mcp_images"));
  ASSERT_EQ((*result)["regions"].size(), 2u);
  EXPECT_EQ((*result)["regions"][0]["id"], "held");
  EXPECT_EQ((*result)["regions"][0]["harmonic_levels_db"].size(), 8u);
  // Peaks are left out of the answer's summary but kept in the metrics file, as checked below.
  EXPECT_FALSE((*result)["regions"][0].contains("peaks"));
  const ordered_json metrics = ordered_json::parse(contents(a.out + "/metrics.json"));
  ASSERT_EQ(metrics["regions"].size(), 2u);
  EXPECT_TRUE(metrics["regions"][0].contains("peaks"));
  EXPECT_EQ(metrics["regions"][1]["id"], "late");
  // A start of 0.25 seconds at 48000 Hz is frame 12000.
  EXPECT_EQ(metrics["source"]["start_frame"], 12000);
}

// By the usual loudness definitions, half a second is less than the three-second short-term window
// but more than one 400 ms block, so only the integrated value exists. The null flag counts as not
// given, so the default applies and the picture is returned.
TEST(AnalyzeTool, AHalfSecondExcerptHasNoShortTermLoudness) {
  Analyze a;
  const auto result = a.call({{"path", a.note}, {"seconds", 0.5}, {"include_image", nullptr}, {"output_dir", a.out}});
  ASSERT_TRUE(result) << shown(result);
  EXPECT_TRUE((*result)["features"]["loudness"]["short_term_max"].is_null());
  EXPECT_FALSE((*result)["features"]["loudness"]["integrated"].is_null());
  EXPECT_EQ((*result)["__mcp_images"].size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(a.out + "/spectrogram.png"));
  EXPECT_TRUE(fs::is_regular_file(a.out + "/metrics.json"));
}

TEST(AnalyzeTool, RefusalsLeaveNothingOnDisk) {
  Analyze a;
  const std::string missing = (a.temp.path() / "missing.wav").string();
  struct Case {
    std::string name;
    ordered_json arguments;
    // The whole expected text; when empty, only the start of the message is checked.
    std::string outcome;
  };
  // Each case breaks one rule and leaves the other arguments valid. The fundamental limit is a
  // quarter of 48000, so 12001 is just above it; the region from 1.5 seconds for 1 second would
  // end at 2.5 in a clip of 2.
  const Case cases[] = {
      // The flag is read before the file is looked at.
      {"include_image in text", {{"path", missing}, {"include_image", "yes"}, {"output_dir", a.out}},
       "error -32602 `include_image` must be true or false"},
      {"no such file", {{"path", missing}, {"output_dir", a.out}},
       "error -32004 a local file: " + missing + ": No such file or directory"},
      {"fundamental above a quarter of the rate", {{"path", a.note}, {"fundamental_hz", 12001}, {"output_dir", a.out}},
       "error -32602 fundamental_hz must be finite, positive and no higher than 12000"},
      {"fundamental in text", {{"path", a.note}, {"fundamental_hz", "220"}, {"output_dir", a.out}},
       "error -32602 `fundamental_hz` is a finite number"},
      {"modulation in text", {{"path", a.note}, {"modulation_hz", false}, {"output_dir", a.out}},
       "error -32602 `modulation_hz` is a finite number"},
      {"regions not a list", {{"path", a.note}, {"regions", 3}, {"output_dir", a.out}}, ""},
      {"a region past the end",
       {{"path", a.note}, {"regions", {{{"id", "x"}, {"start", 1.5}, {"seconds", 1}}}}, {"output_dir", a.out}},
       "error -32602 x: region needs 1024 samples and must fit the selected clip"},
      {"no output_dir", {{"path", a.note}}, "error -32602 `output_dir` is required"},
  };
  for (const Case& c : cases) {
    const std::string outcome = shown(a.call(c.arguments));
    if (c.outcome.empty()) {
      EXPECT_TRUE(outcome.starts_with("error -32602 regions: ")) << c.name << ": " << outcome;
    } else {
      EXPECT_EQ(outcome, c.outcome) << c.name;
    }
    // Checked after each case, so a folder left behind is reported under the name of the call that
    // made it.
    EXPECT_FALSE(fs::exists(a.out)) << c.name;
  }
}

// The folder exists for both calls, yet the first is refused for its fundamental, which shows that
// the measuring comes before the folder is touched.
TEST(AnalyzeTool, AnExistingFolderIsRefusedAfterMeasuring) {
  Analyze a;
  fs::create_directory(a.out);
  // A measurement's refusal still comes first.
  EXPECT_EQ(shown(a.call({{"path", a.note}, {"fundamental_hz", 0}, {"output_dir", a.out}})),
            "error -32602 fundamental_hz must be finite, positive and no higher than 12000");
  EXPECT_EQ(shown(a.call({{"path", a.note}, {"output_dir", a.out}})),
            "error -32004 a local file: " + a.out + ": File exists");
  // The refused calls added nothing to the folder that was already there.
  EXPECT_TRUE(fs::is_empty(a.out));
}

}  // namespace
}  // namespace zl58_plugin::agent::audio
