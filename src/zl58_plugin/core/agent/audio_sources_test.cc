#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/temp_dir.h"
#include "wrenfold_stereo/auto_gain.h"
#include "zl58_plugin/core/agent/audio.h"
#include "zl58_plugin/core/offline/offline_testing.h"
#include "zl58_plugin/core/params/params.h"

namespace zl58_plugin::agent::audio {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;
using offline::Snapshot;
using wrenfold_stereo::auto_gain::Saved;

// What a snapshot's `drive_curve` field holds for each of the two curves in preset() below:
// HI_CURVE has the numbers of `drive_curve`, LO_CURVE those of `drive_curve_lo`. They differ in
// every number, so the field shows which curve was taken. Change the numbers here, in preset() and
// in the last test together.
const std::string HI_CURVE = Saved{{-1.0f, -2.0f, -3.0f, -4.0f}, 0}.to_json();
const std::string LO_CURVE = Saved{{-5.0f, -6.0f, -7.0f, -8.0f}, 0}.to_json();

// A valid snapshot to start from. The seed is stored before capture() because the snapshot takes
// the parameters as they stand at that moment.
Snapshot fresh() {
  params::Zl58Params params;
  params.seed->store(5);
  return Snapshot::capture(params);
}

class AudioSources : public ::testing::Test {
 protected:
  // A file of the test's folder holding `text`; the arguments naming it
  // under `key`.
  Json naming(std::string_view key, std::string_view file, std::string_view text) {
    // The written path goes in as it is, since both readers want an absolute path; a bare file
    // name is refused.
    return Json{{std::string(key), dir_.write(file, text).string()}};
  }
  // The head has to hold top-level keys only and needs no line break at its end. It goes in front
  // because in TOML whatever follows `[values]` belongs to that table, so a `name` appended at the
  // end would no longer be the preset's name.
  static std::string preset(std::string_view head) {
    return std::string(head) +
           "\ndrive_curve = [-1.0, -2.0, -3.0, -4.0]\ndrive_curve_lo = [-5.0, -6.0, -7.0, -8.0]\n"
           "[values]\nvcf_frequency = 0.62\n";
  }

  // Holds the presets that are looked up by name, while `dir_` holds files that are named by path.
  // GoogleTest builds a new fixture for each test, so neither member carries over to the next.
  offline::testing::SharedFolder shared_;
  base::TempDir dir_;
};

TEST_F(AudioSources, ASnapshotFileIsReadValidatedAndDescribed) {
  const Snapshot snapshot = fresh();
  // Indented on purpose of the hash below: it must match the bytes of the file, and a hash of the
  // snapshot written out again without indentation would differ.
  const std::string text = snapshot.serialize().dump(2);
  const Json arguments = naming("snapshot_file", "sound.json", text);
  const auto read = snapshot_file(arguments);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->snapshot, snapshot);
  EXPECT_EQ(read->provenance.to_json(),
            (Json{{"kind", "snapshot_file"}, {"path", arguments["snapshot_file"]}, {"sha256", sha(text)}}));
}

TEST_F(AudioSources, ASnapshotFileIsRefusedWithTheReadersWordsOnly) {
  Json extra = fresh().serialize();
  extra["extra"] = 1;
  EXPECT_EQ(snapshot_file(naming("snapshot_file", "extra.json", extra.dump())).error(),
            ApiError::params("snapshot_file: unknown field `extra`, expected one of `format`, `build`, `parameters`, "
                             "`fields`, `seed`"));
  // A JSON object cannot hold the same key twice, so the duplicate is spliced in as text:
  // substr(1) drops the opening brace, and the result starts with {"seed":1, followed by the whole
  // original, its own seed included.
  const std::string good = fresh().serialize().dump();
  EXPECT_EQ(snapshot_file(naming("snapshot_file", "twice.json", "{\"seed\":1," + good.substr(1))).error(),
            ApiError::params("snapshot_file: duplicate field `seed`"));

  // The trailing space makes a build that still reads as a snapshot but does not validate, so the
  // error has to be the one from validate(), with its REFUSED code and without the `snapshot_file:
  // ` prefix.
  Snapshot other = fresh();
  other.build = "0.1.1 ";
  const auto old = snapshot_file(naming("snapshot_file", "old.json", other.serialize().dump()));
  ASSERT_FALSE(old.has_value());
  EXPECT_EQ(old.error(), other.validate().error());
  EXPECT_EQ(old.error().code(), REFUSED);

  // A private file named by mistake: nothing of it is repeated.
  const auto secret = snapshot_file(
      naming("snapshot_file", "credentials", "[default]\naws_secret_access_key = hunter2XYZ\n"));
  ASSERT_FALSE(secret.has_value());
  EXPECT_EQ(secret.error().code(), INVALID_PARAMS);
  // The opening bracket is a valid start of a JSON array, so the reader gets as far as the "d" in
  // column 2. The message may give that place but not the text found there.
  EXPECT_THAT(secret.error().message(), StartsWith("snapshot_file: parse error at line 1, column 2"));
  EXPECT_THAT(secret.error().message(), Not(HasSubstr("default")));
  EXPECT_THAT(secret.error().message(), Not(HasSubstr("hunter2XYZ")));

  EXPECT_EQ(snapshot_file(Json{{"snapshot_file", "sound.json"}}).error(),
            ApiError::params("`snapshot_file` is an absolute path"));
}

TEST_F(AudioSources, APresetFileGivesItsSoundAtTheQualityOfValues) {
  const Json arguments = naming("preset_file", "Glass.toml", preset("format = 1\nname = \"Glass\""));
  const auto read = preset_file(arguments);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->snapshot.seed, 74u);
  EXPECT_EQ(read->snapshot.fields.at("drive_curve"), LO_CURVE) << "a fresh set is at LO";
  EXPECT_EQ(read->provenance.to_json(),
            (Json{{"kind", "preset_file"},
                  {"path", arguments["preset_file"]},
                  {"sha256", sha(preset("format = 1\nname = \"Glass\""))},
                  {"name", "Glass"}}));

  // "quality" in any spelling the values take; the last one counts, as it
  // does when the values are laid on.
  struct Case {
    std::string_view values;
    float quality;
    // A reference is enough, as both curves are constants that outlive the table.
    const std::string& curve;
  };
  // "lo", "hi" and "ultra" come out as 0, 0.5 and 1, but there are only two curves, so "hi" and
  // "ultra" share HI_CURVE. Case and a leading space in the key do not matter. Values given as a
  // list instead of an object name no quality: the preset is still read, at LO.
  const Case cases[] = {
      {R"({"quality": "ultra"})", 1.0f, HI_CURVE},
      {R"({"QUALITY": "ultra"})", 1.0f, HI_CURVE},
      {R"({"quality": "ultra", "QUALITY": "lo"})", 0.0f, LO_CURVE},
      {R"({"QUALITY": "lo", " quality": "hi"})", 0.5f, HI_CURVE},
      {R"({"level": 3})", 0.0f, LO_CURVE},
      {R"([["quality", "ultra"]])", 0.0f, LO_CURVE},
  };
  for (const Case& c : cases) {
    Json with_values = arguments;
    with_values["values"] = Json::parse(c.values);
    const auto at = preset_file(with_values);
    ASSERT_TRUE(at.has_value()) << c.values << ": " << at.error().message();
    EXPECT_EQ(at->snapshot.parameters.at("quality"), c.quality) << c.values;
    EXPECT_EQ(at->snapshot.fields.at("drive_curve"), c.curve) << c.values;
  }

  // Conditions end up in the snapshot as text: DRAWN as "0" and ANALOG as "1". The lower-case
  // "analog" is accepted, so "odd" below fails for being no known law and not for its case.
  Json drawn = arguments;
  drawn["calibration"] = "DRAWN";
  drawn["vco_frequency_law"] = "analog";
  const auto conditioned = preset_file(drawn);
  ASSERT_TRUE(conditioned.has_value());
  EXPECT_EQ(conditioned->snapshot.fields.at("calibration"), "0");
  EXPECT_EQ(conditioned->snapshot.fields.at("vco_law"), "1");
  drawn["vco_frequency_law"] = "odd";
  EXPECT_EQ(preset_file(drawn).error(), ApiError::params("`vco_frequency_law` is EVEN or ANALOG"));
}

TEST_F(AudioSources, APresetFileIsRefusedByFormatNameAndText) {
  struct Case {
    std::string_view file;
    std::string text;
    std::string error;  // the message's start; empty: read
  };
  // The heads with `format` as text, as a float or missing are expected to read. "Lead." and "
  // Lead" are sound TOML and fail only at the name check, whose message opens with the name in
  // quotes; the quotes make the leading space visible.
  const Case cases[] = {
      {"two.toml", preset("format = 2\nname = \"Two\""), "a preset of format 2, which this does not read"},
      {"text.toml", preset("format = \"1\"\nname = \"Text\""), ""},
      {"none.toml", preset("name = \"None\""), ""},
      {"float.toml", preset("format = 2.0\nname = \"Float\""), ""},
      {"nameless.toml", preset("format = 1"), "a preset has no `name`"},
      {"dot.toml", preset("name = \"Lead.\""), "\"Lead.\": "},
      {"padded.toml", preset("name = \" Lead\""), "\" Lead\": "},
      {"tags.toml", preset("name = \"Tags\"\ntags = \"bass\""), "Tags: `tags` is a list"},
      {"law.toml", preset("name = \"Law\"\nvco_frequency_law = \"ODD\""), "`vco_frequency_law` is EVEN or ANALOG"},
  };
  for (const Case& c : cases) {
    const auto read = preset_file(naming("preset_file", c.file, c.text));
    if (c.error.empty()) {
      EXPECT_TRUE(read.has_value()) << c.file << ": " << read.error().message();
      continue;
    }
    ASSERT_FALSE(read.has_value()) << c.file;
    EXPECT_EQ(read.error().code(), INVALID_PARAMS) << c.file;
    EXPECT_THAT(read.error().message(), StartsWith(c.error)) << c.file;
  }

  // The first line with its line break fills bytes 0 to 10 and "# " bytes 11 and 12, so the first
  // bad byte is 13. It sits in a TOML comment, which shows that the whole file is checked and not
  // only its values.
  const auto binary = preset_file(naming("preset_file", "binary.toml", "name = \"B\"\n# \xFF\xFE\n"));
  ASSERT_FALSE(binary.has_value());
  EXPECT_EQ(binary.error(), ApiError::refused("a local file: the file is not UTF-8 text: byte 13 starts no character"));

  // The TOML reader's words and place, not the file's text.
  for (std::string_view text : {"password = hunter2XYZ\n", "[hunter2XYZ\n", "name = \"a\"\nname = \"hunter2XYZ\"\n",
                                "key = 0xhunter2XYZ\n"}) {
    // Each text stops the parser in another way: a bare word as a value, a table header left open,
    // a key given twice and a malformed hexadecimal number. The place must survive in the message
    // while the quoted text goes.
    const auto secret = preset_file(naming("preset_file", "secret.toml", text));
    ASSERT_FALSE(secret.has_value()) << text;
    EXPECT_EQ(secret.error().code(), INVALID_PARAMS) << text;
    EXPECT_THAT(secret.error().message(), HasSubstr("(line ")) << secret.error().message();
    EXPECT_THAT(secret.error().message(), Not(HasSubstr("hunter2"))) << secret.error().message();
  }
}

TEST_F(AudioSources, TheSourceIsExactlyOneOfFiveOrTheLiveSound) {
  // Stored as "Glass" and asked for as "glass" below, so the lookup by name has to ignore case.
  shared_.preset("Glass.toml", offline::testing::preset_text("Glass", "[-1.0, -2.0, -3.0, -4.0]", "[-5.0, -6.0, -7.0, -8.0]"));
  const Snapshot live_sound = fresh();
  int asked = 0;
  Json answer = live_sound.serialize();
  // Captures by reference: the counter can be reset for each case, and a later change to `answer`
  // changes what the instance returns.
  const auto live = [&]() -> base::expected<Json, ApiError> {
    ++asked;
    return answer;
  };
  const std::string only_one = "choose only one of init, snapshot, snapshot_file, preset or preset_file (none: the live sound)";
  const Json snapshot_file_args = naming("snapshot_file", "s.json", live_sound.serialize().dump());
  const Json preset_file_args = naming("preset_file", "p.toml", preset("name = \"P\""));

  struct Case {
    std::string_view what;
    Json arguments;
    std::string error;  // empty: a sound
    std::optional<std::string> kind;
  };
  // The first two rows give values of the wrong type, and still the count of sources is what gets
  // reported. A null counts as not given, so it can stand beside a real source. `values` is no
  // source, so the last row falls to the live sound.
  const Case cases[] = {
      {"two sources, neither read", Json{{"preset", 5}, {"init", "x"}}, only_one, std::nullopt},
      {"three", Json{{"snapshot", 1}, {"snapshot_file", 2}, {"preset_file", 3}}, only_one, std::nullopt},
      {"init true with preset null", Json{{"preset", nullptr}, {"init", true}}, "", std::nullopt},
      {"init false", Json{{"init", false}}, "`init` must be true", std::nullopt},
      {"init \"true\"", Json{{"init", "true"}}, "`init` must be true", std::nullopt},
      {"init with a bad condition", Json{{"init", true}, {"calibration", "x"}},
       "`calibration` is DRAWN or MEASURED or MEASURED, PERFECT TUNING", std::nullopt},
      {"snapshot with preset null", Json{{"snapshot", live_sound.serialize()}, {"preset", nullptr}}, "", std::nullopt},
      {"a snapshot that does not read", Json{{"snapshot", Json{{"format", 1}}}}, "snapshot: missing field `build`",
       std::nullopt},
      {"preset", Json{{"preset", "glass"}, {"values", Json{{"QUALITY", "hi"}}}}, "", std::nullopt},
      {"preset not text", Json{{"preset", 5}}, "`preset` must be a string", std::nullopt},
      {"preset unknown", Json{{"preset", "Nothing"}}, "no preset is named `Nothing`", std::nullopt},
      {"preset with a bad condition", Json{{"preset", "Nothing"}, {"vco_frequency_law", 1}},
       "`vco_frequency_law` is EVEN or ANALOG", std::nullopt},
      {"snapshot file", snapshot_file_args, "", "snapshot_file"},
      {"preset file", preset_file_args, "", "preset_file"},
      {"the live sound", Json{{"values", Json::object()}}, "", std::nullopt},
  };
  for (const Case& c : cases) {
    // Reset for each row, so the check at the end of the loop holds for that row alone, failed
    // ones included: a bad argument must not reach the instance.
    asked = 0;
    const auto sound = source(c.arguments, live);
    if (!c.error.empty()) {
      ASSERT_FALSE(sound.has_value()) << c.what;
      EXPECT_EQ(sound.error(), ApiError::params(c.error)) << c.what;
    } else {
      ASSERT_TRUE(sound.has_value()) << c.what << ": " << sound.error().message();
      // Only the two file sources say where the sound came from; a preset found by name does not.
      EXPECT_EQ(sound->input_source.has_value(), c.kind.has_value()) << c.what;
      if (c.kind) {
        EXPECT_EQ(sound->input_source->kind, *c.kind) << c.what;
      }
    }
    EXPECT_EQ(asked, c.what == "the live sound" ? 1 : 0) << c.what;
  }

  EXPECT_EQ(source(Json{{"init", true}}, live)->snapshot, *Snapshot::initial_on({}));
  EXPECT_EQ(source(Json::object(), live)->snapshot, live_sound);
  // One quality in `values` has to show in two places, the `quality` parameter and the curve
  // chosen for it.
  const auto glass = source(Json{{"preset", "glass"}, {"values", Json{{"QUALITY", "hi"}}}}, live);
  EXPECT_EQ(glass->snapshot.fields.at("drive_curve"), HI_CURVE);
  EXPECT_EQ(glass->snapshot.parameters.at("quality"), 0.5f);

  // The same value is a parameter error in the table above, where the caller passed it as
  // `snapshot`; coming from the instance it is refused.
  answer = Json{{"format", 1}};
  EXPECT_EQ(source(Json::object(), live).error(),
            ApiError::refused("the instance returned a snapshot this bridge cannot read: missing field `build`"));
  // An error from the instance itself must arrive unchanged, with no text added in front.
  const auto gone = [&]() -> base::expected<Json, ApiError> { return tl::unexpected(ApiError(GONE, "the link closed")); };
  EXPECT_EQ(source(Json::object(), gone).error(), ApiError(GONE, "the link closed"));
}

}  // namespace
}  // namespace zl58_plugin::agent::audio
