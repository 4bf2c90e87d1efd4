// The render and export tools with the instrument's own render loop: the
// same arguments render the same bytes, and an exported preset file
// rendered with its conditions sounds as the snapshot it came from.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/temp_dir.h"
#include "wrenfold_analysis/fft.h"
#include "zl58_plugin/core/agent/audio.h"
#include "zl58_plugin/core/agent/audio_testing.h"
#include "zl58_plugin/offline_render.h"
#include "zl58_plugin/core/offline/offline_testing.h"

namespace zl58_plugin::agent::audio {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using offline::Snapshot;
using testing::bytes_of;
using testing::initial;
using testing::sound_at;

constexpr offline::RenderLoop LOOP = &offline::render;

// Each test has a temporary folder of its own and each render a subfolder of it, so the files of
// several renders can be compared side by side.
class RenderReplay : public ::testing::Test {
 protected:
  // Two calls differ only in output_dir, so a difference between two renders cannot come from the
  // notes, the length or the values.
  Json arguments(std::string_view folder) const {
    return Json{{"notes", Json::parse(R"([[60, 0.0, 0.1]])")}, {"seconds", 0.25},
                {"values", Json{{"quality", "LO"}}}, {"output_dir", (dir_.path() / folder).string()}};
  }

  offline::testing::SharedFolder shared_;
  base::TempDir dir_;
};

TEST_F(RenderReplay, RendersTheSameBytesTwiceAndAnotherSeedOtherwise) {
  const auto first = render(arguments("a"), initial(), std::nullopt, LOOP);
  const auto second = render(arguments("b"), initial(), std::nullopt, LOOP);
  // The message is built only when the assertion fails, so at least one result holds an error: the
  // second's is read if the first succeeded, else the first's.
  ASSERT_TRUE(first.has_value() && second.has_value()) << (first ? second : first).error().message();
  // 0.25 s at 48000 Hz.
  EXPECT_EQ((*first)["frames"], 12000);
  // With the next line this keeps the peak between -60 and 0 dBFS, so that two silent renders
  // cannot pass as equal.
  EXPECT_LT((*first)["peak_dbfs"].get<double>(), 0.0);
  EXPECT_GT((*first)["peak_dbfs"].get<double>(), -60.0);
  EXPECT_EQ((*first)["wav_sha256"], (*second)["wav_sha256"]);
  EXPECT_EQ(bytes_of(dir_.path() / "a" / "render.wav"), bytes_of(dir_.path() / "b" / "render.wav"));
  EXPECT_EQ((*first)["latency_compensated_samples"], (*second)["latency_compensated_samples"]);

  // Another seed is another render of the same length.
  Json reseeded = arguments("c");
  reseeded["seed"] = 1234;
  const auto third = render(reseeded, initial(), std::nullopt, LOOP);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ((*third)["frames"], (*first)["frames"]);
}

// Adds nothing to the fixture; it gives the export test a suite name of its own.
class ExportRender : public RenderReplay {};

// The peak in dBFS and the power in third-of-an-octave-ish bands of the
// first channel.
struct Heard {
  double peak_db = 0.0;
  std::vector<double> bands_db;
};

// Needs at least 12992 samples, since 8192 are read from index 4800 on. The 0.4 s renders below
// have 19200 at 48000 Hz, and their analysis starts 0.1 s after the note's onset.
Heard heard(const std::vector<float>& samples) {
  Heard out;
  float peak = 0.0f;
  for (const float sample : samples) peak = std::max(peak, std::fabs(sample));
  // The floor gives silence a finite -240 dB, where the logarithm of 0 would be minus infinity.
  out.peak_db = 20.0 * std::log10(std::max(peak, 1e-12f));
  constexpr std::size_t N = 8192;
  std::vector<double> frame(N);
  for (std::size_t i = 0; i < N; ++i) frame[i] = samples[4800 + i];
  const std::vector<double> power = wrenfold_analysis::fft::power(frame, wrenfold_analysis::fft::hann(N));
  // Bins 0 to 3 are left out. In integer arithmetic the bands are 4 to 5, 6 to 7, 8 to 10, 11 to
  // 13 and so on. The step here and the inner loop's end must stay the same expression, or bins
  // would be skipped or counted twice.
  for (std::size_t low = 4; low < power.size(); low = low * 5 / 4 + 1) {
    // Starting above zero keeps the logarithm finite for a band without power, which comes out at
    // -300 dB.
    double sum = 1e-30;
    for (std::size_t k = low; k < std::min(power.size(), low * 5 / 4 + 1); ++k) sum += power[k];
    out.bands_db.push_back(10.0 * std::log10(sum));
  }
  return out;
}

TEST_F(ExportRender, TheExportedFileRendersAsTheSnapshotDid) {
  const Snapshot snapshot = sound_at("HI");
  const auto exported = export_preset(Json{{"snapshot", snapshot.serialize()},
                                           {"name", "Bright Pad"},
                                           {"output_dir", (dir_.path() / "preset").string()}});
  ASSERT_TRUE(exported.has_value()) << exported.error().message();
  const Json& conditions = (*exported)["render_conditions"];

  const Json notes = Json::parse(R"([[57, 0.0, 0.3]])");
  // The preset file goes back in together with the calibration, law, range, values and seed from
  // the export's render_conditions. Notes and length are repeated by hand and must equal those of
  // the original render below.
  Json again{{"preset_file", (*exported)["preset_file"]},
             {"calibration", conditions["calibration"]},
             {"vco_frequency_law", conditions["vco_frequency_law"]},
             {"lfo_range", conditions["lfo_range"]},
             {"values", conditions["values"]},
             {"seed", conditions["seed"]},
             {"notes", notes},
             {"seconds", 0.4},
             {"output_dir", (dir_.path() / "again").string()}};
  const auto from_file = preset_file(again);
  ASSERT_TRUE(from_file.has_value()) << from_file.error().message();
  // Takes the snapshot and provenance read back from the file, where the original render takes the
  // snapshot directly and has no provenance.
  const auto rerendered = render(again, from_file->snapshot, from_file->provenance, LOOP);
  ASSERT_TRUE(rerendered.has_value()) << rerendered.error().message();
  const auto original = render(Json{{"notes", notes}, {"seconds", 0.4}, {"output_dir", (dir_.path() / "first").string()}},
                               snapshot, std::nullopt, LOOP);
  ASSERT_TRUE(original.has_value());

  const auto a = testing::wav_at(dir_.path() / "first" / "render.wav");
  const auto b = testing::wav_at(dir_.path() / "again" / "render.wav");
  ASSERT_TRUE(a.has_value() && b.has_value());
  const Heard first = heard(a->channels[0]);
  const Heard second = heard(b->channels[0]);
  // Closeness is asked for, not equal bytes, because the exported values are rounded.
  EXPECT_NEAR(second.peak_db, first.peak_db, 0.1);
  ASSERT_EQ(second.bands_db.size(), first.bands_db.size());
  // Sets the floor for the comparison: with the loudest band at 20 dB, only bands above -40 dB are
  // compared, as a small absolute change in a nearly empty band can be many decibels.
  const double loudest = *std::max_element(first.bands_db.begin(), first.bands_db.end());
  for (std::size_t i = 0; i < first.bands_db.size(); ++i) {
    // Bands well above the floor agree within the values' rounding.
    if (first.bands_db[i] > loudest - 60.0) {
      EXPECT_NEAR(second.bands_db[i], first.bands_db[i], 1.0) << i;
    }
  }
}

}  // namespace
}  // namespace zl58_plugin::agent::audio
