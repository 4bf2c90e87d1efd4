/*
 * Tests the clip loader on real files in temporary folders, and the JSON helpers on small values
 * made in memory. The loader tests follow its order of work: size, kind of file, crop and
 * channels. Most of them reduce a result to one string, so that a single comparison covers both
 * success and the exact refusal. Generated samples follow a known ramp or sine, which lets the
 * expected frame counts and values be worked out by hand.
 */
#include "zl58_plugin/core/agent/audio/clip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/temp_dir.h"
#include "wrenfold_analysis/wav.h"
#include "zl58_matching/clip.h"
#include "zl58_matching/regions_testing.h"
#include "zl58_plugin/core/agent/audio/clip_testing.h"

namespace zl58_plugin::agent::audio {
namespace {

using nlohmann::ordered_json;
using testing::wav_file;
using zl58_matching::regions::testing::sines;

// Gives the fixed word for any success and the code with the message for an error, so table cases
// can hold their outcome as plain text.
std::string shown(const base::expected<Clip, ApiError>& clip) {
  if (clip) return "clip";
  return std::to_string(clip.error().code()) + " " + clip.error().message();
}

// The text that shown gives for an invalid-parameter error with this message.
std::string params(std::string_view message) { return "-32602 " + std::string(message); }

// A mono file of `seconds` at `rate` whose sample i is i (as a float), so
// a crop shows where it starts.
std::string counting(const base::TempDir& dir, std::uint32_t rate, double seconds, std::string_view name = "c.wav") {
  std::vector<float> samples(static_cast<std::size_t>(std::lround(seconds * rate)));
  // The ramp starts again every 1000 frames, so a sample gives its position only within a block of
  // 1000.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 1000) / 1000.0f;
  return wav_file(dir, name, rate, {samples});
}

// A sparse file of `size` bytes.
std::string sparse(const base::TempDir& dir, std::uint64_t size) {
  // Truncating an empty file upwards sets its size without writing data, which keeps a file of
  // over 128 MiB cheap. The added bytes read as zeros.
  const std::string file = dir.write("big.wav", "").string();
  EXPECT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0);
  return file;
}

// The two messages tell how far each file got. At the limit the file is read and fails as a WAV,
// because it holds only zeros; one byte more and it is refused by size alone.
TEST(ClipLoad, TheSizeIsCheckedBeforeReading) {
  base::TempDir dir;
  const std::string at_limit = sparse(dir, WAV_FILE_LIMIT);
  EXPECT_EQ(shown(load({{"path", at_limit}}, "path", "start")), params(wrenfold_analysis::wav::INVALID_WAV));
  const std::string over = sparse(dir, WAV_FILE_LIMIT + 1);
  EXPECT_EQ(shown(load({{"path", over}}, "path", "start")), params(WAV_TOO_LARGE));
}

TEST(ClipLoad, SpecialFilesAreRefusedAtOnce) {
  base::TempDir dir;
  const std::string fifo = (dir.path() / "fifo.wav").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // No writer ever comes: a blocking open or read would hang here.
  EXPECT_EQ(shown(load({{"path", fifo}}, "path", "start")), "-32004 a local file: " + fifo + ": not a regular file");
  // A device that never ends and, below, a directory are refused with the same text as the pipe.
  EXPECT_EQ(shown(load({{"path", "/dev/zero"}}, "path", "start")),
            "-32004 a local file: /dev/zero: not a regular file");
  EXPECT_EQ(shown(load({{"path", dir.path().string()}}, "path", "start")),
            "-32004 a local file: " + dir.path().string() + ": not a regular file");
  const std::string missing = (dir.path() / "missing.wav").string();
  EXPECT_EQ(shown(load({{"path", missing}}, "path", "start")),
            "-32004 a local file: " + missing + ": No such file or directory");
  EXPECT_EQ(shown(load({{"path", "relative.wav"}}, "path", "start")), params("`path` is an absolute path"));
  // Not the file its text names up to the NUL.
  const std::string whole = counting(dir, 48000, 0.5);
  // The length of 5 is passed explicitly because the string constructor would otherwise stop at
  // the leading NUL and add nothing.
  EXPECT_EQ(shown(load({{"path", whole + std::string("\0.wav", 5)}}, "path", "start")),
            params("`path` holds the control character U+0000; a path holds none"));
  // The message names the key that was asked for, so tools with other argument names get fitting
  // errors.
  EXPECT_EQ(shown(load(ordered_json::object(), "reference", "reference_start")), params("`reference` is required"));
  EXPECT_EQ(shown(load({{"path", dir.write("text.wav", "RIFF and nothing").string()}}, "path", "start")),
            params(wrenfold_analysis::wav::INVALID_WAV));
}

// No length is given, so the excerpt runs to the end: 10 seconds less 4 leaves 6, or 288000 frames
// at 48000 Hz.
TEST(ClipLoad, TheExcerptIsCutFromTheWholeFile) {
  base::TempDir dir;
  const std::string ten = counting(dir, 48000, 10.0);
  const auto clip = load({{"path", ten}, {"start", 4}}, "path", "start");
  ASSERT_TRUE(clip) << shown(clip);
  EXPECT_EQ(clip->sample_rate, 48000u);
  ASSERT_EQ(clip->channels.size(), 1u);
  EXPECT_EQ(clip->frames(), 288000u);
  EXPECT_EQ(clip->channels[0][0], 0.0f);  // frame 192000
  EXPECT_EQ(clip->channels[0][1], 0.001f);
  EXPECT_EQ(clip->source.start_frame, 192000u);
  EXPECT_EQ(clip->source.frames, 288000u);
  EXPECT_EQ(clip->source.path, ten);
  EXPECT_EQ(clip->source.sample_rate, 48000u);
  // Comparing the dumped text checks the order of the keys and their number format along with the
  // values.
  EXPECT_EQ(clip->source.to_json().dump(),
            ordered_json({{"path", ten}, {"sha256", clip->source.sha256}, {"start_frame", 192000}, {"frames", 288000},
                          {"sample_rate", 48000}})
                .dump());

  // Every excerpt of one file carries the whole file's hash.
  const auto other = load({{"path", ten}, {"start", 1}, {"seconds", 0.5}}, "path", "start");
  // A different start and length of the same file, so an equal hash shows that the crop plays no
  // part in it.
  ASSERT_TRUE(other);
  EXPECT_EQ(other->source.sha256, clip->source.sha256);
  EXPECT_EQ(other->source.sha256.size(), 64u);
  EXPECT_EQ(other->frames(), 24000u);
  // Null counts as not given.
  const auto whole = load({{"path", ten}, {"start", nullptr}, {"seconds", nullptr}}, "path", "start");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->frames(), 480000u);
  EXPECT_EQ(whole->source.start_frame, 0u);
}

TEST(ClipLoad, TheCropsLimits) {
  base::TempDir dir;
  const std::string ten = counting(dir, 48000, 10.0, "ten.wav");
  // The low rate keeps a file longer than the 60-second limit down to 560000 samples.
  const std::string seventy = counting(dir, 8000, 70.0, "seventy.wav");
  const std::string at44100 = counting(dir, 44100, 2.0, "44100.wav");
  struct Case {
    std::string name;
    ordered_json arguments;
    std::string outcome;
  };
  // Most cases sit at or just beyond a limit. A start of 10 leaves nothing, so the default length
  // is 0 and the length is refused, not the crop. With 9.5 and 1 the length is valid, but 456000 +
  // 48000 frames exceed 480000. Negative zero is not less than zero and passes. The last case is
  // 441 frames at 44100 Hz, inside the file but too short for the clip check.
  const Case cases[] = {
      {"70 s without seconds", {{"path", seventy}}, params(BAD_EXCERPT)},
      {"60 s", {{"path", seventy}, {"seconds", 60}}, "clip"},
      {"60.000001 s", {{"path", seventy}, {"seconds", 60.000001}}, params(BAD_EXCERPT)},
      {"0 s", {{"path", ten}, {"seconds", 0}}, params(BAD_EXCERPT)},
      {"a start at the end", {{"path", ten}, {"start", 10}}, params(BAD_EXCERPT)},
      {"a start past the end", {{"path", ten}, {"start", 11}}, params(BAD_EXCERPT)},
      {"9.5 s + 1 s of 10 s", {{"path", ten}, {"start", 9.5}, {"seconds", 1}}, params(CROP_PAST_END)},
      {"a start far past the end", {{"path", ten}, {"start", 1e300}, {"seconds", 1}}, params(CROP_PAST_END)},
      {"a negative start", {{"path", ten}, {"start", -0.001}}, params(CROP_BEFORE_START)},
      {"-0", {{"path", ten}, {"start", -0.0}, {"seconds", 1}}, "clip"},
      {"a start in text", {{"path", ten}, {"start", "1"}}, params("`start` is a finite number")},
      {"seconds in text", {{"path", ten}, {"seconds", true}}, params("`seconds` is a finite number")},
      {"0.01 s", {{"path", at44100}, {"start", 0.5}, {"seconds", 0.01}}, params(zl58_matching::BAD_LENGTH)},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(load(c.arguments, "path", "start")), c.outcome) << c.name;

  // The crop's start from its arguments' own names.
  const auto crop = load({{"candidate", at44100}, {"candidate_start", 0.5}}, "candidate", "candidate_start");
  // Half a second at 44100 Hz is 22050 frames, which leaves 66150 of the file's 88200.
  ASSERT_TRUE(crop) << shown(crop);
  EXPECT_EQ(crop->source.start_frame, 22050u);
  EXPECT_EQ(crop->frames(), 66150u);
}

// Both channels must be cut alike: 0.1 seconds is 4800 frames, and starting at 0.05 leaves 2400 in
// each.
TEST(ClipLoad, StereoStaysTwoChannels) {
  base::TempDir dir;
  const std::string file =
      wav_file(dir, "s.wav", 48000, {sines(48000, 0.1, {{440.0, 0.5}}), sines(48000, 0.1, {{660.0, 0.25}})});
  const auto clip = load({{"path", file}, {"start", 0.05}}, "path", "start");
  ASSERT_TRUE(clip) << shown(clip);
  ASSERT_EQ(clip->channels.size(), 2u);
  EXPECT_EQ(clip->channels[1].size(), 2400u);
}

// Missing and null both give an empty optional. A negative number is accepted because this helper
// sets no range; that is left to whoever uses the value.
TEST(ClipResults, OptionalNumbers) {
  EXPECT_EQ(optional_number(ordered_json::object(), "fundamental_hz"), std::nullopt);
  EXPECT_EQ(optional_number({{"fundamental_hz", nullptr}}, "fundamental_hz"), std::nullopt);
  EXPECT_EQ(optional_number({{"fundamental_hz", 440}}, "fundamental_hz"), 440.0);
  EXPECT_EQ(optional_number({{"fundamental_hz", -2.5}}, "fundamental_hz"), -2.5);
  // Infinity is a number to the JSON type, so it shows that finiteness is tested as well as type.
  for (const ordered_json& bad : {ordered_json(true), ordered_json("440"), ordered_json::array({440}),
                                  ordered_json(std::numeric_limits<double>::infinity())}) {
    EXPECT_EQ(optional_number({{"fundamental_hz", bad}}, "fundamental_hz").error(),
              ApiError::params("`fundamental_hz` is a finite number"))
        << bad.dump();
  }
}

// The first clip is shorter than one window, so its last frame start is clamped to 0. Comparing
// the dump also fixes the key order and which values are written as whole numbers.
TEST(ClipResults, Axes) {
  const ordered_json short_clip = axes(48000, 2048, -10.0);
  EXPECT_EQ(short_clip.dump(),
            R"({"frequency_axis":"logarithmic, top to bottom","min_hz":20,"max_hz":24000,)"
            R"("time_axis":"seconds, left to right; frame starts","first_frame_start_seconds":0,)"
            R"("last_frame_start_seconds":0.0,"window_samples":4096,"colour_min_db":-90.0,"colour_max_db":-10.0})");
  // 148096 less the window of 4096 leaves 144000 samples, exactly 3 seconds.
  EXPECT_EQ(axes(48000, 148096, 0.0)["last_frame_start_seconds"], 3.0);
  EXPECT_EQ(axes(44100, 4096, 0.0)["max_hz"], 22050);
  // A level that is not a number has to come out as null.
  EXPECT_TRUE(axes(48000, 148096, NAN)["colour_max_db"].is_null());
}

TEST(ClipResults, ImagesAreBase64WithoutBreaks) {
  EXPECT_EQ(image({}).dump(), R"({"type":"image","mimeType":"image/png","data":""})");
  const std::vector<std::uint8_t> four{'a', 'b', 'c', 'd'};
  // Four bytes are one full group of three and one byte over, so the second group ends in two
  // padding signs.
  EXPECT_EQ(image(four)["data"], "YWJjZA==");
  // A hundred bytes begin 34 groups of three and so give 136 characters, longer than the 64 or 76
  // at which many encoders break the line.
  const std::vector<std::uint8_t> long_one(100, 0xFF);
  const std::string data = image(long_one)["data"];
  EXPECT_EQ(data.size(), 136u);
  EXPECT_EQ(data.find('\n'), std::string::npos);
}

TEST(ClipResults, TheSummaryLeavesOutTheEnvelope) {
  // The length in seconds is written as a fraction so that it comes to exactly 2048 samples.
  const std::vector<std::vector<float>> channels{sines(48000, 2048.0 / 48000, {{440.0, 0.5}})};
  const auto features = zl58_matching::features(channels, 48000, std::nullopt, std::nullopt);
  ASSERT_TRUE(features);
  const ordered_json s = summary(*features);
  std::vector<std::string> keys;
  for (const auto& item : s.items()) keys.push_back(item.key());
  // The full list of keys is compared, so a field added to or dropped from the features shows up
  // here.
  EXPECT_EQ(keys, (std::vector<std::string>{"sample_rate", "frames", "seconds", "rms_dbfs", "peak_dbfs", "loudness",
                                            "pitch", "onsets_seconds", "harmonic_fundamental_hz", "harmonic_bin_hz",
                                            "harmonics", "modulation_hz", "warning"}));
  // No fundamental or modulation was passed in, so these fields are present but null, and the
  // harmonics are an empty list instead of null.
  EXPECT_TRUE(s["harmonic_fundamental_hz"].is_null());
  EXPECT_EQ(s["harmonics"], ordered_json::array());
  EXPECT_TRUE(s["modulation_hz"].is_null());
}

}  // namespace
}  // namespace zl58_plugin::agent::audio
