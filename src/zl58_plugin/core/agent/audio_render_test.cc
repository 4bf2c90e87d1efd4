#include "zl58_plugin/core/agent/audio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "base/temp_dir.h"
#include "zl58_plugin/core/agent/audio_testing.h"
#include "zl58_plugin/core/agent/schema_testing.h"
#include "zl58_plugin/core/offline/offline_testing.h"

namespace zl58_plugin::agent::audio {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using offline::Snapshot;
using ::testing::ElementsAre;

using schema::testing::keys_of;
using testing::bytes_of;
using testing::initial;

// Gives an empty string when the arguments are accepted, so a table can list good and bad cases
// side by side. The code check sits here because a failure in prepare should be an argument error,
// whichever argument caused it.
std::string refusal(const Json& arguments, const Snapshot& snapshot = initial()) {
  const auto prepared = prepare(arguments, snapshot);
  if (prepared) return "";
  EXPECT_EQ(prepared.error().code(), INVALID_PARAMS);
  return prepared.error().message();
}

// The short array form of a note: number, start and duration in seconds. It ends at 0.1 s and so
// fits the 0.25 s the tool tests render.
const Json NOTE = Json::parse(R"([[60, 0.0, 0.1]])");

TEST(AudioRender, PrepareReadsEachArgumentStrictly) {
  const std::string seed = "`seed` is a whole number, 0 or more";
  const std::string rate = "`sample_rate` is a whole number";
  // An empty message means accepted. Seed 5.0 is refused although its value is whole, because JSON
  // stores it as a float. The two large rates sit on either side of the 32-bit limit: 4294967296
  // fails while being read, 4294967295 is read and then fails the range check. The last note
  // starts at 0.5 and lasts 0.6, so it ends at 1.1, past the 1.0 second asked for.
  const struct {
    Json arguments;
    std::string message;
  } cases[] = {
      {Json{{"notes", NOTE}, {"seed", 5.0}}, seed},
      {Json{{"notes", NOTE}, {"seed", -1}}, seed},
      {Json{{"notes", NOTE}, {"seed", "5"}}, seed},
      {Json{{"notes", NOTE}, {"seed", 0}}, ""},
      {Json{{"notes", NOTE}, {"sample_rate", 44100.0}}, rate},
      {Json{{"notes", NOTE}, {"sample_rate", 4294967296ull}}, rate},
      {Json{{"notes", NOTE}, {"sample_rate", 4294967295ull}}, "render 0.05 to 60 seconds at 8000 to 192000 Hz"},
      {Json{{"notes", nullptr}}, "`notes` is required"},
      {Json::object(), "`notes` is required"},
      {Json{{"notes", Json::parse(R"([{"note": 60, "start": 0}])")}}, "notes: note 0: missing field `duration`"},
      {Json{{"notes", NOTE}, {"seconds", "3"}}, "`seconds` is a finite number"},
      {Json{{"notes", NOTE}, {"calibration", "PERFECT"}}, "`calibration` is DRAWN or MEASURED or MEASURED, PERFECT TUNING"},
      {Json{{"notes", NOTE}, {"lfo_range", 1}}, "`lfo_range` is DRAWN or REFERENCE"},
      {Json{{"notes", NOTE}, {"values", Json{{"loudness", 3}}}}, "no parameter `loudness`: zl58_list_parameters gives the ids"},
      {Json{{"notes", Json::parse(R"([[60, 0.5, 0.6]])")}, {"seconds", 1.0}}, "note 0 is MIDI 0 to 127, lasts a while, and ends within `seconds`"},
  };
  for (const auto& c : cases) {
    const std::string message = refusal(c.arguments);
    // For an unknown parameter only the start of the message is compared, so the hint after it may
    // change without failing this row.
    if (c.message.starts_with("no parameter")) {
      EXPECT_THAT(message, ::testing::StartsWith("no parameter")) << c.arguments.dump();
    } else {
      EXPECT_EQ(message, c.message) << c.arguments.dump();
    }
  }
}

TEST(AudioRender, PrepareSetsTheConditionsKeepingEveryParameterValue) {
  // Kept unchanged as the reference: prepare gets it by value, and both halves of the test compare
  // against it.
  Snapshot snapshot = initial();
  const auto prepared = prepare(Json{{"notes", Json::parse(R"([{"note": 61, "start": 0.25, "duration": 0.5}])")},
                                     {"calibration", " drawn "},
                                     {"vco_frequency_law", "analog"},
                                     {"lfo_range", "REFERENCE"},
                                     {"seed", 9},
                                     {"seconds", 1},
                                     {"sample_rate", 44100}},
                                snapshot);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().message();
  // The conditions go through a restore and a fresh capture, which could yield other parameter
  // values; the originals have to be put back.
  EXPECT_EQ(prepared->snapshot.parameters, snapshot.parameters);
  // Given as " drawn " with blanks and in lower case, so the word is matched after trimming and
  // without regard to case. The field holds the number as text.
  EXPECT_EQ(prepared->snapshot.fields.at("calibration"), "0");
  EXPECT_EQ(prepared->snapshot.fields.at("vco_law"), "1");
  EXPECT_EQ(prepared->snapshot.fields.at("lfo_range"), "1");
  // The curve is not a condition and must come through the new capture as it was.
  EXPECT_EQ(prepared->snapshot.fields.at("drive_curve"), snapshot.fields.at("drive_curve"));
  EXPECT_EQ(prepared->snapshot.seed, 9u);
  // Comparing the whole request shows that the object form of a note is read and that the integer
  // 1 for seconds becomes 1.0.
  EXPECT_EQ(prepared->request, (offline::Request{.notes = {{61, 0.25, 0.5}}, .seconds = 1.0, .sample_rate = 44100}));

  // Without them the snapshot is as given; `values` changes the copy only.
  const auto plain = prepare(Json{{"notes", NOTE}, {"values", Json{{"quality", "ultra"}}}}, snapshot);
  ASSERT_TRUE(plain.has_value());
  // With no condition given there is no new capture, so every field must be equal, not only the
  // three conditions.
  EXPECT_EQ(plain->snapshot.fields, snapshot.fields);
  // The word is matched in lower case here, and ULTRA is stored as 1.0, just as LO is stored as
  // 0.0 in the tool tests.
  EXPECT_EQ(plain->snapshot.parameters.at("quality"), 1.0f);
  // Neither argument was given, so these two are the defaults: 3 seconds at 48000 Hz.
  EXPECT_EQ(plain->request.seconds, 3.0);
  EXPECT_EQ(plain->request.sample_rate, 48000u);
}

// The tool around its render loop: what it reads, the files it writes and
// what it makes of the loop's answer. A stand-in loop plays a known signal
// (the instrument's own is tested with it).
class AudioRenderTool : public ::testing::Test {
 protected:
  Json arguments(std::string_view folder, Json notes = NOTE) const {
    return Json{{"notes", std::move(notes)}, {"seconds", 0.25}, {"values", Json{{"quality", "LO"}}},
                {"output_dir", (dir_.path() / folder).string()}};
  }

  // Left a ramp of peak 0.5, right a quarter of it, with 7 samples of
  // latency said to be taken off.
  static base::expected<offline::Render, ApiError> ramp(const Snapshot& snapshot, const offline::Request& request,
                                                    unsigned = 0) {
    // Fails unless the snapshot that reaches the renderer carries the override to LO. A test that
    // replaces `values` must therefore set the quality again.
    EXPECT_EQ(snapshot.parameters.at("quality"), 0.0f);
    // 0.25 seconds at 48000 Hz makes 12000 frames.
    const auto frames = static_cast<std::size_t>(offline::sample_at(request.seconds, request.sample_rate));
    offline::Render out;
    out.latency = 7;
    for (std::size_t i = 0; i < frames; ++i) {
      // Dividing by frames - 1 makes the last sample exactly 0.5: with 12000 frames it is 0.5 *
      // 11999 / 11999. At least two frames are needed, as one would divide by zero.
      const float sample = 0.5f * static_cast<float>(i) / static_cast<float>(frames - 1);
      out.channels[0].push_back(sample);
      // Negated and smaller, so swapped or duplicated channels would show in the decoded file. Its
      // extreme is -0.125, which leaves the peak to the left channel.
      out.channels[1].push_back(-0.25f * sample);
    }
    return out;
  }

  offline::testing::SharedFolder shared_;
  base::TempDir dir_;
};

// The workers the tool last asked for.
unsigned asked = 0;
offline::Workers asking(unsigned wanted) {
  // Only the wish is recorded. A default Workers is enough in return, since the ramp ignores the
  // number it is passed.
  asked = wanted;
  return {};
}

TEST_F(AudioRenderTool, ClaimsNoMoreWorkersThanTheSoundsVoicesCanUse) {
  // Eight doubled voices in poly mode ask for 7 workers, and a sound that is not poly asks for
  // none.
  for (const auto& [values, workers] : {std::pair{Json{{"quality", "LO"}, {"poly", true}, {"voices", 8}, {"doubled", true}}, 7u},
                                        std::pair{Json{{"quality", "LO"}, {"poly", false}}, 0u}}) {
    // The expected number goes into the folder name, so the second pass does not meet the folder
    // of the first.
    Json given = arguments("claimed" + std::to_string(workers));
    given["values"] = values;
    // A number neither case expects. Without it, a claim that was never made would look like one
    // for 0 workers, or like the pass before.
    asked = 99;
    ASSERT_TRUE(render(given, initial(), std::nullopt, &ramp, &asking).has_value());
    EXPECT_EQ(asked, workers) << values.dump();
  }
}

TEST_F(AudioRenderTool, WritesTheWavSnapshotAndManifestItDescribes) {
  const auto result = render(arguments("one"), initial(), std::nullopt, &ramp);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_THAT(keys_of(*result), ElementsAre("path", "manifest_path", "snapshot_path", "wav_sha256", "snapshot_sha256",
                                            "sample_rate", "frames", "peak_dbfs", "latency_compensated_samples",
                                            "snapshot"));
  const fs::path folder = dir_.path() / "one";
  EXPECT_EQ((*result)["path"], (folder / "render.wav").string());
  EXPECT_EQ((*result)["manifest_path"], (folder / "manifest.json").string());
  EXPECT_EQ((*result)["snapshot_path"], (folder / "snapshot.json").string());
  // Worked out from the arguments: 0.25 * 48000. The sample rate was not given and is the default.
  EXPECT_EQ((*result)["frames"], 12000);
  EXPECT_EQ((*result)["sample_rate"], 48000);
  EXPECT_EQ((*result)["latency_compensated_samples"], 7);
  // The ramp's peak of 0.5 is about -6.02 dBFS; the tolerance allows only for rounding in the
  // logarithm.
  EXPECT_NEAR((*result)["peak_dbfs"].get<double>(), 20.0 * std::log10(0.5), 1e-12);

  // The file holds the loop's two channels at the request's rate.
  EXPECT_EQ(sha(bytes_of(folder / "render.wav")), (*result)["wav_sha256"]);
  const auto decoded = testing::wav_at(folder / "render.wav");
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  // The ramp depends only on length and rate, so calling it again gives the very samples the tool
  // was handed.
  const auto expected = ramp(initial(), {.notes = {}, .seconds = 0.25, .sample_rate = 48000});
  EXPECT_EQ(decoded->sample_rate, 48000u);
  ASSERT_EQ(decoded->channels.size(), 2u);
  // Exact equality, with no tolerance: the WAV has to keep the float samples without rounding
  // them.
  EXPECT_TRUE(decoded->channels[0] == expected->channels[0]);
  EXPECT_TRUE(decoded->channels[1] == expected->channels[1]);

  // The snapshot file is the snapshot as the result gives it.
  const std::string snapshot_text = bytes_of(folder / "snapshot.json");
  EXPECT_EQ(sha(snapshot_text), (*result)["snapshot_sha256"]);
  // The same indent of 2 as the file uses; another indent would break both this and the hash.
  EXPECT_EQ(snapshot_text, (*result)["snapshot"].dump(2));
  EXPECT_EQ((*result)["snapshot"]["parameters"]["quality"], 0.0);

  const Json manifest = Json::parse(bytes_of(folder / "manifest.json"));
  EXPECT_THAT(keys_of(manifest),
              ElementsAre("format", "build", "snapshot_sha256", "input_source", "request", "wav_sha256", "frames",
                          "peak_dbfs", "latency_compensated_samples", "block_frames", "seconds_taken",
                          "external_input", "initial_state", "processing"));
  EXPECT_EQ(manifest["format"], 1);
  EXPECT_EQ(manifest["build"], (*result)["snapshot"]["build"]);
  EXPECT_EQ(manifest["snapshot_sha256"], (*result)["snapshot_sha256"]);
  EXPECT_EQ(manifest["input_source"], nullptr);
  // The note went in as a short array and is written as an object with named fields, so the
  // manifest has one form whichever was given.
  EXPECT_EQ(manifest["request"].dump(), R"({"notes":[{"note":60,"start":0.0,"duration":0.1}],"seconds":0.25,"sample_rate":48000})");
  EXPECT_EQ(manifest["wav_sha256"], (*result)["wav_sha256"]);
  EXPECT_EQ(manifest["frames"], 12000);
  EXPECT_EQ(manifest["peak_dbfs"], (*result)["peak_dbfs"]);
  EXPECT_EQ(manifest["latency_compensated_samples"], 7);
  EXPECT_EQ(manifest["block_frames"], 256);
  // The time itself cannot be predicted. Reading it as a double would throw on null, so this also
  // shows that a finite time was written.
  EXPECT_GE(manifest["seconds_taken"].get<double>(), 0.0);
  EXPECT_EQ(manifest["external_input"], "silence");
  EXPECT_EQ(manifest["initial_state"], "fresh voices seeded from the seed; no held notes or oscillator phase copied");
  EXPECT_EQ(manifest["processing"],
            "the plug-in's own process(), offline as a host's export: no device, real-time workers or live "
            "instrument touched");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
  // Exactly the three files the result names: a temporary file left by a write would be counted
  // too.
  EXPECT_EQ(files, 3u);

  // A sound from a file names it in the manifest.
  const Provenance file{.kind = "snapshot_file", .path = "/x/sound.json", .sha256 = "ab", .name = std::nullopt};
  // The path names no real file. The provenance is passed on to the manifest and the sound itself
  // comes from the snapshot argument.
  ASSERT_TRUE(render(arguments("two"), initial(), file, &ramp).has_value());
  EXPECT_EQ(Json::parse(bytes_of(dir_.path() / "two" / "manifest.json"))["input_source"], file.to_json());
}

TEST_F(AudioRenderTool, SilenceIsTheFloorAndAFailedRenderLeavesTheFolderEmpty) {
  const auto silent = render(arguments("quiet"), initial(), std::nullopt,
                             [](const Snapshot&, const offline::Request&, unsigned) -> base::expected<offline::Render, ApiError> {
                               offline::Render out;
                               for (auto& channel : out.channels) channel.assign(12000, 0.0f);
                               return out;
                             });
  ASSERT_TRUE(silent.has_value());
  // A peak of zero is raised to the floor of 1e-12, and 20 * log10(1e-12) is -240, so silence has
  // a number and not null.
  EXPECT_EQ((*silent)["peak_dbfs"], -240.0);

  const auto failed = render(arguments("nan"), initial(), std::nullopt,
                             [](const Snapshot&, const offline::Request&, unsigned) -> base::expected<offline::Render, ApiError> {
                               return tl::unexpected(ApiError::refused("the render was not finite"));
                             });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), REFUSED);
  EXPECT_EQ(failed.error().message(), "the render was not finite");
  // The folder is made before the loop runs and is not removed when the loop fails, while every
  // file is written after it. Another try with the same folder name would therefore be refused.
  ASSERT_TRUE(fs::is_directory(dir_.path() / "nan"));
  EXPECT_TRUE(fs::is_empty(dir_.path() / "nan"));

  // A refused argument comes before the folder; an existing folder is
  // refused before anything is rendered.
  std::size_t renders = 0;
  // Counts its calls, so the test can prove that neither refusal below reached the renderer.
  const auto counted = [&](const Snapshot& snapshot, const offline::Request& request, unsigned) {
    ++renders;
    return ramp(snapshot, request);
  };
  // An empty list of notes fails in prepare, which comes before the folder is made.
  EXPECT_FALSE(render(arguments("bad", Json::array()), initial(), std::nullopt, counted).has_value());
  EXPECT_FALSE(fs::exists(dir_.path() / "bad"));
  // Relies on the folder "quiet" left by the silent render at the top of this test.
  const auto again = render(arguments("quiet"), initial(), std::nullopt, counted);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code(), REFUSED);
  // The prefix shows that the refusal came from making the folder and not from the renderer; the
  // rest is the path and the system's own text, which differs between platforms.
  EXPECT_THAT(again.error().message(), ::testing::StartsWith("a local file: "));
  EXPECT_EQ(renders, 0u);
}

}  // namespace
}  // namespace zl58_plugin::agent::audio
