/*
 * Runs export_preset against real temporary folders and reads back what it wrote, and checks
 * render_conditions on its own. A test builds JSON arguments from a snapshot, exports, then
 * compares the result, the preset text and the manifest with each other and with the snapshot.
 * Failed exports are judged by error code, message and what is left on disk. The export makes its
 * output folder itself and refuses one that exists, so successive exports within a test need
 * folder names of their own.
 */
#include "zl58_plugin/core/agent/audio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/temp_dir.h"
#include "wrenfold_stereo/auto_gain.h"
#include "zl58_plugin/core/agent/audio_testing.h"
#include "zl58_plugin/core/agent/schema_testing.h"
#include "zl58_plugin/core/offline/offline_testing.h"
#include "zl58_plugin/core/params/params.h"
#include "zl58_plugin/core/presets/library.h"

namespace zl58_plugin::agent::audio {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using offline::Snapshot;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using schema::testing::keys_of;
using testing::bytes_of;
using testing::sound_at;

// Whether a line of the preset text starts with `key = `.
bool has_key(const std::string& text, std::string_view key) {
  // The " = " keeps `drive_curve` from matching a `drive_curve_lo` line, and the newline searched
  // for below keeps it from matching the tail of a longer key. A key on the very first line has no
  // newline before it, hence the starts_with.
  const std::string line = std::string(key) + " = ";
  return text.starts_with(line) || text.find("\n" + line) != std::string::npos;
}

class AudioExport : public ::testing::Test {
 protected:
  // The default name carries blanks and a tab at its ends, so a test that expects "Bright Pad"
  // also proves the trimming. The folder is only joined to the temporary path here, not created.
  Json arguments(std::string_view folder, const Snapshot& snapshot, Json name = "  Bright Pad \t") const {
    return Json{{"snapshot", snapshot.serialize()}, {"name", std::move(name)},
                {"output_dir", (dir_.path() / folder).string()}};
  }
  std::string refusal(const Json& args) const {
    const auto result = export_preset(args);
    if (result) return "";
    return result.error().message();
  }

  // Holds the user's library for the test; it must still be empty after an export.
  offline::testing::SharedFolder shared_;
  base::TempDir dir_;
};

TEST_F(AudioExport, SavesAUserPresetWithItsManifestAndTheConditionsItDoesNotKeep) {
  const Snapshot snapshot = sound_at("LO");
  Json args = arguments("out", snapshot);
  args["tags"] = Json::array({"pad", "warm"});
  const auto result = export_preset(args);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // The JSON type keeps insertion order, so ElementsAre pins the order of the keys as well as
  // their names.
  EXPECT_THAT(keys_of(*result), ElementsAre("preset_file", "preset_sha256", "name", "render_conditions",
                                            "manifest_path", "processing", "serialization"));
  EXPECT_EQ((*result)["name"], "Bright Pad");
  const fs::path folder = dir_.path() / "out";
  const fs::path file = (*result)["preset_file"].get<std::string>();
  EXPECT_EQ(file.parent_path(), folder);
  const std::string text = bytes_of(file);
  EXPECT_EQ((*result)["preset_sha256"], sha(text));
  EXPECT_THAT(text, HasSubstr("name = \"Bright Pad\""));
  EXPECT_THAT(text, HasSubstr("vco_frequency_law = \"ANALOG\""));
  EXPECT_THAT(text, HasSubstr("\"warm\""));
  // Only the curve belonging to the snapshot's quality is saved: at LO that is `drive_curve_lo`,
  // and the plain key must be absent.
  EXPECT_TRUE(has_key(text, "drive_curve_lo"));
  EXPECT_FALSE(has_key(text, "drive_curve"));
  EXPECT_THAT(text, Not(HasSubstr("midi_bend_range")));

  // Settings such as the bend range are left out of the preset and reported here instead.
  // Comparing the dumped text also pins key order and number form: 7.0 stays a float, 4242 an
  // integer.
  EXPECT_EQ((*result)["render_conditions"].dump(),
            R"({"values":{"bypass":false,"quality":"LO","midi_bend_range":7.0},"seed":4242,)"
            R"("calibration":"MEASURED, PERFECT TUNING","vco_frequency_law":"ANALOG","lfo_range":"REFERENCE"})");
  EXPECT_EQ((*result)["processing"], "export only: the player's library and the live instrument are unchanged");
  EXPECT_EQ((*result)["serialization"], "the library's own preset format; values rounded to four decimal places");

  const Json manifest = Json::parse(bytes_of(folder / "manifest.json"));
  EXPECT_EQ((*result)["manifest_path"], (folder / "manifest.json").string());
  EXPECT_THAT(keys_of(manifest), ElementsAre("format", "build", "snapshot", "export"));
  EXPECT_EQ(manifest["build"], snapshot.build);
  EXPECT_EQ(manifest["snapshot"], snapshot.serialize());
  // The manifest embeds the whole result, its own path included, so the two must be built from the
  // same values.
  EXPECT_EQ(manifest["export"], *result);
  // The preset and its manifest, nothing else; the user's library untouched.
  std::vector<std::string> names;
  // Directory iteration has no set order, so the names are sorted. The expected order holds while
  // the preset's file name sorts before "manifest.json".
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre(file.filename().string(), "manifest.json"));
  EXPECT_TRUE(fs::is_empty(shared_.dir().path()));
}

TEST_F(AudioExport, HiAndUltraKeepTheOtherCurve) {
  for (const char* quality : {"HI", "ULTRA"}) {
    // The quality word doubles as the folder name, which keeps the second pass from meeting the
    // first one's folder.
    const auto result = export_preset(arguments(quality, sound_at(quality)));
    ASSERT_TRUE(result.has_value()) << result.error().message();
    const std::string text = bytes_of((*result)["preset_file"].get<std::string>());
    EXPECT_TRUE(has_key(text, "drive_curve")) << quality;
    EXPECT_FALSE(has_key(text, "drive_curve_lo")) << quality;
  }

  // Corrections of a tenth of a dB and less: toml++ reached undefined
  // behaviour measuring such a curve (the sanitizer tree runs this suite).
  Snapshot small = sound_at("HI");
  // As floats these values are not exact (0.1f is slightly over 0.1), so the short decimals
  // expected below also show the rounding to four places.
  small.fields["drive_curve"] = wrenfold_stereo::auto_gain::Saved{{-0.05f, 0.05f, 0.1f, -12.5f}, 3}.to_json();
  const auto result = export_preset(arguments("small", small));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  const std::string text = bytes_of((*result)["preset_file"].get<std::string>());
  EXPECT_THAT(text, HasSubstr("drive_curve = [ -0.05, 0.05, 0.1, -12.5 ]")) << text;
}

TEST_F(AudioExport, TheConditionWordsFollowTheFieldTexts) {
  const Snapshot base = sound_at("HI");
  // Restored once from the unaltered snapshot and passed unchanged for every case, so differences
  // in the words can come only from the field texts.
  auto restored = base.restore_params();
  ASSERT_TRUE(restored.has_value());
  // The three fields are read by different rules. A plus sign is accepted for calibration ("+2"
  // gives the PERFECT TUNING words) but not for lfo_range, where "+1" falls back to DRAWN. For
  // vco_law "0" gives EVEN, while "01", "2" and an empty text all give ANALOG.
  const struct {
    const char* calibration;
    const char* vco_law;
    const char* lfo_range;
    const char* words;
  } cases[] = {
      {"0", "0", "0", R"("DRAWN","vco_frequency_law":"EVEN","lfo_range":"DRAWN")"},
      {"1", "1", "1", R"("MEASURED","vco_frequency_law":"ANALOG","lfo_range":"REFERENCE")"},
      {"+2", "01", "+1", R"("MEASURED, PERFECT TUNING","vco_frequency_law":"ANALOG","lfo_range":"DRAWN")"},
      {"3", "2", "2", R"("DRAWN","vco_frequency_law":"ANALOG","lfo_range":"DRAWN")"},
      {"x", "", "", R"("DRAWN","vco_frequency_law":"ANALOG","lfo_range":"DRAWN")"},
  };
  for (const auto& c : cases) {
    Snapshot snapshot = base;
    snapshot.fields["calibration"] = c.calibration;
    snapshot.fields["vco_law"] = c.vco_law;
    snapshot.fields["lfo_range"] = c.lfo_range;
    const auto conditions = render_conditions(snapshot, **restored);
    ASSERT_TRUE(conditions.has_value());
    // `words` starts at the calibration value and runs on through the next two keys, so one
    // substring covers all three and their order.
    EXPECT_THAT(conditions->dump(), HasSubstr(std::string(R"("calibration":)") + c.words)) << c.calibration;
  }
  Snapshot missing = base;
  missing.fields.erase("calibration");
  EXPECT_EQ((*render_conditions(missing, **restored))["calibration"], "DRAWN");
}

TEST_F(AudioExport, RefusesBadArgumentsBeforeMakingTheFolder) {
  const Snapshot snapshot = sound_at("HI");
  const std::string exactly_one = "give exactly one of snapshot or snapshot_file";
  Json both = arguments("x", snapshot);
  // The path need not exist: the expected message is about giving both, not about a file that
  // cannot be read.
  both["snapshot_file"] = "/nowhere.json";
  Json neither = arguments("x", snapshot);
  neither.erase("snapshot");
  Json null_snapshot = arguments("x", snapshot);
  // A null counts as not given, so this case gets the same message as leaving the key out.
  null_snapshot["snapshot"] = nullptr;
  Json unreadable = arguments("x", snapshot);
  unreadable["snapshot"] = Json::array({1});
  Json bad_tags = arguments("x", snapshot);
  bad_tags["tags"] = Json::array({"pad", 3});
  // A blank name is trimmed to nothing and then refused in the preset library's own words, which
  // is why that message is asked of check_name.
  const struct {
    Json args;
    std::string message;
  } cases[] = {
      {both, exactly_one},
      {neither, exactly_one},
      {null_snapshot, exactly_one},
      {unreadable, "snapshot: invalid length 1, expected struct Snapshot with 5 elements"},
      {bad_tags, "tags: invalid type: integer, expected a string"},
      {arguments("x", snapshot, nullptr), "`name` is required"},
      {arguments("x", snapshot, 5), "`name` must be a string"},
      {arguments("x", snapshot, "  "), presets::library::check_name("").error()},
  };
  for (const auto& c : cases) {
    const auto result = export_preset(c.args);
    ASSERT_FALSE(result.has_value()) << c.args.dump();
    EXPECT_EQ(result.error().code(), INVALID_PARAMS);
    EXPECT_EQ(result.error().message(), c.message);
  }
  // All the cases above name the same folder, so this one check covers them together.
  EXPECT_FALSE(fs::exists(dir_.path() / "x"));

  // A folder that exists is refused before anything is written into it.
  fs::create_directory(dir_.path() / "there");
  const auto existing = export_preset(arguments("there", snapshot));
  ASSERT_FALSE(existing.has_value());
  // An existing folder is a refusal by the file system, not a malformed argument, hence the
  // different code.
  EXPECT_EQ(existing.error().code(), REFUSED);
  EXPECT_TRUE(fs::is_empty(dir_.path() / "there"));
}

}  // namespace
}  // namespace zl58_plugin::agent::audio
