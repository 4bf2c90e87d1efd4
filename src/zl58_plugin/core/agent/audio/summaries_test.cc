/*
 * Checks the three summaries by building records in memory, so no audio is read or measured. Exact
 * dumps pin the key order and number format of the answers, and single lookups cover the remaining
 * values. NaN, infinity and empty optionals are fed in throughout, since all of them have to reach
 * the caller as null.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "zl58_plugin/core/agent/audio/experiment.h"

namespace zl58_plugin::agent::audio::experiment {
namespace {

using nlohmann::ordered_json;
using namespace zl58_matching::regions;

TEST(Summaries, Measurements) {
  // No records give an empty array, not null.
  EXPECT_EQ(measurement_summary({}), ordered_json::array());

  // Sets the plain numbers and leaves lists and optionals empty, to show what a region without
  // fundamentals reads like. The spectral bands and the peak are filled in so that the exact dump
  // below proves they are dropped.
  Measurement bare;
  bare.id = "bare";
  bare.start = 0.5;
  bare.seconds = 1.0;
  bare.fft_bin_hz = 0.73;
  bare.physical_resolution_hz = 1.0;
  bare.normalization = NORMALIZED_ON_BAND;
  bare.spectral_band_centres_hz = {100.0};
  bare.spectral_bands_db = {-3.0};
  bare.peaks = {{440.0, -1.0}};
  // Copied from the bare record, so only the fields set below differ between the two.
  Measurement voiced = bare;
  voiced.id = "voiced";
  voiced.fundamental_estimates_hz = {220.0, std::nullopt};
  voiced.harmonic_anchors_hz = {220.1, 330.0};
  voiced.fundamental_peak_support_db = {0.0, -12.0};
  // The last number of each harmonic is its relative level. The NaN belongs to the second
  // fundamental and must come out as the third level, null, rather than vanish.
  voiced.harmonics = {{0, 1, 220.1, 0.0}, {0, 2, 440.2, -6.5}, {1, 1, 330.0, NAN}};
  voiced.upper_band_db = -40.0;
  voiced.modulation = Modulation{5.0, 1.5, 20.0, 90};
  voiced.warnings = {CHORD_WARNING};

  const std::vector<Measurement> both{bare, voiced};
  const ordered_json out = measurement_summary(both);
  ASSERT_EQ(out.size(), 2u);
  // The whole text is compared, so a reordered, added or renamed key fails here.
  EXPECT_EQ(out[0].dump(),
            R"({"id":"bare","start":0.5,"seconds":1.0,"fundamentals_hz":[],"harmonic_anchors_hz":[],)"
            R"("fundamental_peak_support_db":[],"fft_bin_hz":0.73,"physical_resolution_hz":1.0,)"
            R"("normalization":")" + std::string(NORMALIZED_ON_BAND) +
                R"(","harmonic_levels_db":[],"upper_band_db":null,"modulation":null,"warnings":[]})");
  EXPECT_EQ(out[1]["fundamentals_hz"].dump(), "[220.0,null]");
  EXPECT_EQ(out[1]["harmonic_levels_db"].dump(), "[0.0,-6.5,null]");
  EXPECT_EQ(out[1]["upper_band_db"], -40.0);
  EXPECT_EQ(out[1]["modulation"].dump(), R"({"rate_hz":5.0,"am_depth_db":1.5,"fm_depth_cents":20.0,"frames":90})");
  EXPECT_EQ(out[1]["warnings"], ordered_json::array({CHORD_WARNING}));
}

TEST(Summaries, Differences) {
  EXPECT_EQ(difference_summary({}), ordered_json::array());
  Difference quiet;
  quiet.id = "a";
  // This field is a NaN where its neighbours are unset; both must read as null.
  quiet.spectrum_rmse_db = NAN;
  Difference busy;
  busy.id = "b";
  busy.harmonic_rmse_db = 1.5;
  busy.spectrum_rmse_db = 2.0;
  busy.fundamental_differences_cents = {3.0, std::nullopt};
  busy.am_depth_difference_db = 0.5;
  // Five peaks against a summary of three, the last with a NaN level: the count must be 5, while
  // only the 100, 200 and 300 Hz peaks are shown.
  busy.unexplained_peaks = {{100, -1}, {200, -2}, {300, -3}, {400, -4}, {500, NAN}};
  const std::vector<Difference> both{quiet, busy};
  const ordered_json out = difference_summary(both);
  EXPECT_EQ(out[0].dump(),
            R"({"id":"a","harmonic_rmse_db":null,"spectrum_rmse_db":null,"upper_band_difference_db":null,)"
            R"("fundamental_differences_cents":[],"am_depth_difference_db":null,"fm_depth_difference_cents":null,)"
            R"("unexplained_peak_count":0,"strongest_unexplained_peaks":[]})");
  EXPECT_EQ(out[1]["unexplained_peak_count"], 5);
  EXPECT_EQ(out[1]["strongest_unexplained_peaks"].dump(),
            R"([{"hz":100.0,"relative_db":-1.0},{"hz":200.0,"relative_db":-2.0},{"hz":300.0,"relative_db":-3.0}])");
  EXPECT_EQ(out[1]["fundamental_differences_cents"].dump(), "[3.0,null]");
}

// Builds a region with just the fields that decide which list it lands in; the measured changes
// stay unset until a test fills them.
PreservationRegion entry(std::string id, std::size_t checks, std::optional<bool> within) {
  PreservationRegion out;
  out.id = std::move(id);
  out.requested_checks = checks;
  out.within_limits = within;
  return out;
}

// With no checks requested, regions without a verdict count neither as outside nor as unresolved,
// and the maxima are reported all the same.
TEST(Summaries, PreservationWithoutLimits) {
  Preservation p;
  p.candidate_gain_db = -1.0;
  p.regions = {entry(WHOLE_CLIP, 0, std::nullopt), entry("a", 0, std::nullopt)};
  p.interpretation = INTERPRETATION;
  // The largest RMSE is in region "a" (1.5 over 0.5), while the only P95 value is in the whole
  // clip's entry (2.0), so each maximum has to be found separately.
  p.regions[0].envelope_rmse_db = 0.5;
  p.regions[1].envelope_rmse_db = 1.5;
  p.regions[0].envelope_p95_db = 2.0;
  const ordered_json out = preservation_summary(p);
  EXPECT_EQ(out.dump(),
            R"({"within_limits":null,"candidate_gain_db":-1.0,"limits":{"envelope_rmse_db":null,)"
            R"("envelope_p95_db":null,"am_depth_db":null,"fm_depth_cents":null,"pitch_cents":null},)"
            R"("maximum_region_envelope_rmse_db":1.5,"maximum_region_envelope_p95_db":2.0,)"
            R"("maximum_am_depth_change_db":null,"maximum_fm_depth_change_cents":null,)"
            R"("outside_limit_regions":[],"unresolved_regions":[]})");
}

// Covers the mixed case: definite failures, a pass, a region with requested checks but no verdict,
// and one with no checks at all.
TEST(Summaries, PreservationVerdictsAndMaxima) {
  Preservation p;
  p.candidate_gain_db = NAN;
  p.limits.envelope_rmse_db = 1.0;
  p.limits.am_depth_db = 0.5;
  // The whole clip and "c" fail, "a" has two checks and no verdict, "b" passes, and "d" was asked
  // nothing, so "b" and "d" must appear in neither list.
  p.regions = {entry(WHOLE_CLIP, 1, false), entry("a", 2, std::nullopt), entry("b", 2, true), entry("c", 1, false),
               entry("d", 0, std::nullopt)};
  p.within_limits = false;
  // Not a number first gives way to a number; later it never replaces one.
  p.regions[0].am_depth_change_db = NAN;
  p.regions[1].am_depth_change_db = 0.25;
  p.regions[2].am_depth_change_db = NAN;
  p.regions[3].am_depth_change_db = 0.125;
  // An infinite maximum is null.
  p.regions[2].fm_depth_change_cents = INFINITY;
  p.regions[3].fm_depth_change_cents = 3.0;
  const ordered_json out = preservation_summary(p);
  EXPECT_EQ(out["within_limits"], false);
  EXPECT_TRUE(out["candidate_gain_db"].is_null());
  EXPECT_EQ(out["limits"]["envelope_rmse_db"], 1.0);
  EXPECT_EQ(out["maximum_am_depth_change_db"], 0.25);
  EXPECT_TRUE(out["maximum_fm_depth_change_cents"].is_null());
  // No region carries an envelope value here, so the maximum is null even though a limit was set
  // for it.
  EXPECT_TRUE(out["maximum_region_envelope_rmse_db"].is_null());
  EXPECT_EQ(out["outside_limit_regions"], ordered_json::array({WHOLE_CLIP, "c"}));
  EXPECT_EQ(out["unresolved_regions"], ordered_json::array({"a"}));
}

}  // namespace
}  // namespace zl58_plugin::agent::audio::experiment
