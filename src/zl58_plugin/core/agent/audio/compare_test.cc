/*
 * Runs zl58_compare through the bridge on synthesized WAV files, then checks the answer, the files
 * in the output folder, or the refusal. Each test builds its own Compare, which owns a temporary
 * folder, a bridge and an output path that does not exist yet. The clips are mostly scaled copies
 * of one tone, so the expected gains can be worked out by hand from the scale factors. Several
 * expectations depend on the order of keys or of checks in compare(), so reordering statements
 * there can fail a test here.
 */
#include "zl58_plugin/core/agent/audio/compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/temp_dir.h"
#include "wrenfold_analysis/wav.h"
#include "zl58_matching/compare.h"
#include "zl58_matching/regions_testing.h"
#include "zl58_matching/spectrogram.h"
#include "zl58_plugin/core/agent/audio/clip.h"
#include "zl58_plugin/core/agent/audio/clip_testing.h"
#include "zl58_plugin/core/agent/audio/experiment.h"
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
using Channels = std::vector<std::vector<float>>;
namespace fs = std::filesystem;

// Takes its channels by value, so the shared TONE is left as it was. A gain of 2 need not clip,
// because the WAV files hold floats.
Channels times(Channels channels, float gain) {
  for (auto& channel : channels)
    for (float& s : channel) s *= gain;
  return channels;
}

// A file that does not parse is recorded as a failure and gives no channels, so the missing value
// is not read.
Channels decoded(const fs::path& file) {
  const std::string bytes = contents(file);
  auto wav = wrenfold_analysis::wav::strict_read({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  EXPECT_TRUE(wav) << file;
  return wav ? wav->channels : Channels{};
}

// One channel of two seconds at 48 kHz, which is 96,000 frames. The silent clip in the refusal
// test has the same length on purpose.
const Channels TONE{sines(48000, 2.0, {{220.0, 0.4}, {440.0, 0.2}, {660.0, 0.1}})};
// The window runs from 0.5 to 1.5 seconds, well inside the two-second tone, and names the tone's
// lowest partial as its fundamental.
const ordered_json REGIONS = ordered_json::array({{{"id", "held"}, {"start", 0.5}, {"seconds", 1.0},
                                                    {"fundamentals_hz", {220.0}}, {"modulation_hz", 5.0}}});

// The order of the members matters: bridge and out are built from temp's path, so temp has to be
// declared first, and it is then destroyed last.
struct Compare {
  base::TempDir temp;
  bridge::Bridge bridge{temp.path() / "agents", bridge::testing::ROOMY};
  // Only a path. The folder is not created here because the tool refuses one that exists.
  std::string out = (temp.path() / "out").string();

  std::string file(std::string_view name, const Channels& channels, std::uint32_t rate = 48000) {
    return wav_file(temp, name, rate, channels);
  }
  // Looks the tool up by its name and goes through the bridge, so the tests cover that route as
  // well as compare() itself.
  mcp::CallResult call(ordered_json arguments) { return bridge.call(*tools::find("zl58_compare"), arguments); }
};

// Two identical clips and no options. The key lists are compared in order, since ordered_json
// keeps the order of insertion: moving an assignment in compare() fails this test. The images are
// present because include_image defaults to true, and the region keys are absent because no
// regions were named.
TEST(CompareTool, WritesThePairAndAnswersWithTheComparison) {
  Compare c;
  const std::string reference = c.file("ref.wav", TONE);
  const std::string candidate = c.file("cand.wav", TONE);
  const auto result = c.call({{"reference", reference}, {"candidate", candidate}, {"output_dir", c.out}});
  ASSERT_TRUE(result) << shown(result);
  std::vector<std::string> keys;
  for (const auto& item : result->items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"metrics_path", "reference_spectrogram", "candidate_spectrogram",
                                            "reference_ab", "candidate_ab", "candidate_gain_db", "level_matching",
                                            "resolutions", "envelope_mae_db", "median_pitch_difference_cents",
                                            "harmonic_differences_db", "reference", "candidate", "interpretation",
                                            "spectrogram_axes", "ab_common_gain_db", "__mcp_images"}));
  EXPECT_EQ((*result)["metrics_path"], c.out + "/metrics.json");
  EXPECT_EQ((*result)["candidate_ab"], c.out + "/candidate_ab.wav");
  // Identical clips need no gain, so this is compared without a tolerance. The equal pictures
  // below rest on it, as the candidate is drawn at this gain.
  EXPECT_EQ((*result)["candidate_gain_db"], 0.0);
  EXPECT_FALSE((*result)["reference"].contains("envelope"));
  EXPECT_EQ((*result)["interpretation"], zl58_matching::MATCH_INTERPRETATION);

  const ordered_json metrics = ordered_json::parse(contents(c.out + "/metrics.json"));
  keys.clear();
  for (const auto& item : metrics.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"reference_source", "candidate_source", "comparison", "regions",
                                            "ab_common_gain_db", "spectrogram_axes", "processing"}));
  // The saved file keeps the key with a null where the answer leaves it out.
  EXPECT_TRUE(metrics["regions"].is_null());
  EXPECT_TRUE(metrics["comparison"]["reference"].contains("envelope"));
  EXPECT_EQ(metrics["spectrogram_axes"], (*result)["spectrogram_axes"]);
  EXPECT_EQ(metrics["ab_common_gain_db"], (*result)["ab_common_gain_db"]);
  EXPECT_EQ(metrics["candidate_source"]["path"], candidate);
  EXPECT_EQ(metrics["processing"], COMPARE_PROCESSING);

  // One colour scale: the reference's top; equal clips draw equal pictures.
  const auto top = zl58_matching::spectrogram(TONE, 48000, 0.0, std::nullopt)->top;
  EXPECT_EQ(metrics["spectrogram_axes"]["colour_max_db"], top);
  const std::string reference_png = contents(c.out + "/reference.png");
  EXPECT_EQ(contents(c.out + "/candidate.png"), reference_png);
  const ordered_json& images = (*result)["__mcp_images"];
  ASSERT_EQ(images.size(), 2u);
  // The picture in the answer must be made of the same bytes as the one on disk, with the
  // reference first.
  EXPECT_EQ(images[0], image({reinterpret_cast<const std::uint8_t*>(reference_png.data()), reference_png.size()}));
  // Two pictures, two listening files and metrics.json, with nothing left over.
  EXPECT_EQ(std::distance(fs::directory_iterator(c.out), fs::directory_iterator()), 5);
}

TEST(CompareTool, TheListeningPairIsNeverRaised) {
  Compare c;
  // Twice as loud: the level-matched candidate is halved, both then peak at
  // 0.7, and 0.9 / 0.7 is capped to 1.
  const std::string reference = c.file("ref.wav", TONE);
  const std::string candidate = c.file("cand.wav", times(TONE, 2.0f));
  const auto result =
      c.call({{"reference", reference}, {"candidate", candidate}, {"include_image", false}, {"output_dir", c.out}});
  ASSERT_TRUE(result) << shown(result);
  EXPECT_FALSE(result->contains("__mcp_images"));
  // 20 * log10(0.5) is -6.0206. The tolerance is there because the gain is measured from the
  // audio, not taken from the factor.
  EXPECT_NEAR((*result)["candidate_gain_db"].get<double>(), -6.0206, 1e-3);
  EXPECT_EQ((*result)["ab_common_gain_db"], 0.0);
  // A common gain of exactly 1 leaves each sample bit for bit as it was, so the reference can be
  // compared exactly.
  EXPECT_EQ(decoded(c.out + "/reference_ab.wav"), TONE);
  const Channels halved = decoded(c.out + "/candidate_ab.wav");
  // Stops the test here if the channel is missing, since the loop below indexes it.
  ASSERT_EQ(halved.size(), 1u);
  // Steps of 997 look at 97 of the 96,000 samples. The small tolerance takes up the error of the
  // measured gain.
  for (std::size_t i = 0; i < halved[0].size(); i += 997) EXPECT_NEAR(halved[0][i], TONE[0][i], 1e-4) << i;
}

TEST(CompareTool, AFullScaleReferenceIsBroughtTo09) {
  Compare c;
  // The same sound, the reference with one full-scale click.
  Channels clicked = TONE;
  // A single sample sets the reference's peak to 1.0. The expected gain below holds only while the
  // level-matched candidate peaks lower than that.
  clicked[0][1000] = 1.0f;
  const auto result = c.call({{"reference", c.file("ref.wav", clicked)},
                              {"candidate", c.file("cand.wav", TONE)},
                              {"output_dir", c.out}});
  ASSERT_TRUE(result) << shown(result);
  // 0.9 / 1.0 is the common gain, and 20 * log10(0.9) is -0.91515.
  EXPECT_NEAR((*result)["ab_common_gain_db"].get<double>(), -0.91515, 1e-5);
  EXPECT_FLOAT_EQ(decoded(c.out + "/reference_ab.wav")[0][1000], 0.9f);
}

// Regions alone are enough for a region block. It must still carry all its keys, with the two that
// need an approved clip set to null.
TEST(CompareTool, RegionsWithoutAnApprovedBaseline) {
  Compare c;
  const auto result = c.call({{"reference", c.file("ref.wav", TONE)},
                              {"candidate", c.file("cand.wav", times(TONE, 0.5f))},
                              {"regions", REGIONS},
                              {"output_dir", c.out}});
  ASSERT_TRUE(result) << shown(result);
  const ordered_json metrics = ordered_json::parse(contents(c.out + "/metrics.json"));
  const ordered_json& block = metrics["regions"];
  std::vector<std::string> keys;
  for (const auto& item : block.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"specifications", "reference", "candidate", "differences", "approved",
                                            "preservation", "interpretation"}));
  EXPECT_EQ(block["specifications"][0]["id"], "held");
  EXPECT_EQ(block["specifications"][0]["modulation_hz"], 5.0);
  EXPECT_EQ(block["reference"].size(), 1u);
  EXPECT_TRUE(block["approved"].is_null());
  EXPECT_TRUE(block["preservation"].is_null());
  EXPECT_EQ(block["interpretation"], REGIONS_INTERPRETATION);
  // One side was parsed back from disk and the other came through the bridge, so equality also
  // shows that the numbers survive being written as text.
  EXPECT_EQ((*result)["regions"], block["differences"]);
  EXPECT_TRUE((*result)["preservation"].is_null());
}

// The candidate is the approved sound at another level only, so once the level is matched its
// envelope should lie well inside the 1 dB limit.
TEST(CompareTool, AnApprovedBaselineIsCheckedForPreservation) {
  Compare c;
  const std::string approved = c.file("approved.wav", times(TONE, 0.8f));
  const auto result = c.call({{"reference", c.file("ref.wav", TONE)},
                              {"candidate", c.file("cand.wav", TONE)},
                              {"approved", approved},
                              {"regions", REGIONS},
                              {"preservation_limits", {{"envelope_rmse_db", 1.0}}},
                              {"output_dir", c.out}});
  ASSERT_TRUE(result) << shown(result);
  EXPECT_EQ((*result)["preservation"]["within_limits"], true);
  // 20 * log10(0.8) is -1.9382, the gain that brings the candidate down to the approved clip.
  // Matching to the reference would give 0 dB, so this also shows which clip is the target.
  EXPECT_NEAR((*result)["preservation"]["candidate_gain_db"].get<double>(), -1.9382, 1e-3);
  const ordered_json metrics = ordered_json::parse(contents(c.out + "/metrics.json"));
  EXPECT_EQ(metrics["regions"]["approved"]["source"]["path"], approved);
  EXPECT_EQ(metrics["regions"]["approved"]["regions"].size(), 1u);
  EXPECT_EQ(metrics["regions"]["preservation"], (*result)["preservation"]);
}

// Several cases carry more than one mistake, so the expected text also fixes which check comes
// first. Changing the order of the checks in compare() changes these outcomes.
TEST(CompareTool, RefusalsLeaveNothingOnDisk) {
  Compare c;
  const std::string reference = c.file("ref.wav", TONE);
  const std::string candidate = c.file("cand.wav", TONE);
  const std::string at44100 = c.file("44100.wav", {sines(44100, 2.0, {{220.0, 0.4}})}, 44100);
  // 72,000 frames against the reference's 96,000, at the same rate, so only the length can be
  // refused.
  const std::string shorter = c.file("short.wav", {sines(48000, 1.5, {{220.0, 0.4}})});
  // As long as the reference, so that it is refused for its silence and not for its length.
  const std::string silent = c.file("silent.wav", {std::vector<float>(96000, 0.0f)});
  // The outcome is the whole text shown() gives for a refusal: the word error, the code and the
  // message.
  struct Case {
    std::string name;
    ordered_json arguments;
    std::string outcome;
  };
  const Case cases[] = {
      {"include_image in text", {{"reference", "/nowhere.wav"}, {"include_image", "true"}},
       "error -32602 `include_image` must be true or false"},
      // The rates are compared before the regions, the approved baseline or the limits.
      {"rates differ",
       {{"reference", reference}, {"candidate", at44100}, {"regions", "none"}, {"approved", 7},
        {"preservation_limits", "none"}},
       std::string("error -32602 ") + RATES_DIFFER},
      {"approved without regions", {{"reference", reference}, {"candidate", candidate}, {"approved", reference}},
       std::string("error -32602 ") + APPROVED_NEEDS_REGIONS},
      {"limits without approved",
       {{"reference", reference}, {"candidate", candidate}, {"preservation_limits", {{"envelope_rmse_db", 1}}},
        {"regions", "bad"}},
       std::string("error -32602 ") + experiment::APPROVED_REQUIRED},
      {"approved_start without approved", {{"reference", reference}, {"candidate", candidate}, {"approved_start", 1}},
       std::string("error -32602 ") + experiment::APPROVED_REQUIRED},
      {"unequal lengths", {{"reference", reference}, {"candidate", shorter}},
       std::string("error -32602 ") + zl58_matching::UNEQUAL_DURATIONS},
      {"unequal lengths with regions", {{"reference", reference}, {"candidate", shorter}, {"regions", REGIONS}},
       std::string("error -32602 ") + experiment::INCOMPATIBLE},
      {"a silent candidate", {{"reference", reference}, {"candidate", silent}},
       std::string("error -32602 ") + zl58_matching::SILENT_CLIP},
      {"a bad fundamental", {{"reference", reference}, {"candidate", candidate}, {"fundamental_hz", -1}},
       "error -32602 fundamental_hz must be finite, positive and no higher than 12000"},
      {"no candidate", {{"reference", reference}}, "error -32602 `candidate` is required"},
  };
  for (const Case& k : cases) {
    ordered_json arguments = k.arguments;
    // Every case gets an output folder, so a check that slipped behind the folder's creation would
    // leave one for the test below to find.
    arguments["output_dir"] = c.out;
    EXPECT_EQ(shown(c.call(arguments)), k.outcome) << k.name;
    EXPECT_FALSE(fs::exists(c.out)) << k.name;
  }

  // The arguments are now all valid, so only the existing folder can cause the refusal. The code
  // is -32004 instead of -32602, and the folder must still be empty afterwards.
  fs::create_directory(c.out);
  EXPECT_EQ(shown(c.call({{"reference", reference}, {"candidate", candidate}, {"output_dir", c.out}})),
            "error -32004 a local file: " + c.out + ": File exists");
  EXPECT_TRUE(fs::is_empty(c.out));
}

}  // namespace
}  // namespace zl58_plugin::agent::audio
