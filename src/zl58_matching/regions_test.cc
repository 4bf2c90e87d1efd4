/*
 * Checks the region measurements by synthesizing clips of known sines, noise or silence and
 * comparing the results with figures worked out from their frequencies and amplitudes. The
 * measurement cases go through analyze, which validates before it measures, while the region
 * checks, the spectrum, the band sums and the JSON forms are also called directly. Error and
 * warning texts are compared word for word, so changing a message or the order of two warnings
 * fails here. The cases share no mutable state and can run in any order.
 */
#include "zl58_matching/regions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "zl58_matching/regions_testing.h"

namespace zl58_matching::regions {
namespace {

using testing::amplitude;
using testing::sines;
using Clip = std::vector<std::vector<float>>;

using testing::RATE;

Region region(std::string id, double start, double seconds, std::vector<double> fundamentals = {},
              std::optional<double> modulation_hz = std::nullopt) {
  // The braces fill Region in declaration order. Swapping start and seconds in the struct would
  // still compile, as both are doubles, and would silently change the windows built here.
  return {std::move(id), start, seconds, std::move(fundamentals), modulation_hz};
}

// Runs analyze on a single region, so the clip and region checks apply as well. A refusal is
// recorded without ending the test, and an empty Measurement comes back; callers that index its
// vectors rely on the call having succeeded. The macro reads out.error() only when the check
// fails.
Measurement measured(const Clip& clip, std::uint32_t rate, const Region& r) {
  auto out = analyze(clip, rate, std::vector<Region>{r});
  EXPECT_TRUE(out.has_value()) << out.error();
  return out ? out->at(0) : Measurement{};
}

// Success yields a visible marker instead of an empty text, so a case that was expected to fail
// but passed shows up clearly in the mismatch.
std::string refusal(const Clip& clip, std::uint32_t rate, std::vector<Region> regions) {
  auto out = analyze(clip, rate, regions);
  return out ? "(measured)" : out.error();
}

// --- Region checks ----------------------------------------------------------------

TEST(RegionChecks, CountsLengthsAndTheClipsEnd) {
  const Clip clip{std::vector<float>(RATE, 0.25f)};  // 1 s
  // One sample's duration, so that the cases sit exactly on a limit. At 48000 Hz, starting 2048
  // samples before the end gives 45952 + 2048 = 48000, which just fits; starting 2047 before it
  // gives 45953 + 2048 = 48001, one too many. Products such as 1023 * sample need not be exact in
  // binary, and the rounding to whole samples absorbs that.
  const double sample = 1.0 / RATE;
  const std::string window = "a: region needs 1024 samples and must fit the selected clip";
  struct Case {
    const char* what;
    // The 1e300 start is finite, so it gets past the number check and reaches the window check.
    // Its sample index has to saturate, and adding the count to it must not wrap round to a small
    // value that would seem to fit.
    std::vector<Region> regions;
    std::string error;  // empty: passes
  } cases[] = {
      {"1024 samples", {region("a", 0, 1024 * sample)}, ""},
      {"1023 samples", {region("a", 0, 1023 * sample)}, window},
      {"ends with the clip", {region("a", 1.0 - 2048 * sample, 2048 * sample)}, ""},
      {"one sample past the end", {region("a", 1.0 - 2047 * sample, 2048 * sample)}, window},
      {"starts past the end", {region("a", 2.0, 0.1)}, window},
      {"a huge finite start", {region("a", 1e300, 0.1)}, window},
      {"no regions", {}, "regions must contain 1 to 32 named windows"},
      {"negative start", {region("a", -0.5, 0.1)}, "a: invalid region start or seconds"},
      {"minus zero start", {region("a", -0.0, 0.1)}, ""},
      {"NaN start", {region("a", NAN, 0.1)}, "a: invalid region start or seconds"},
      {"zero seconds", {region("a", 0, 0.0)}, "a: invalid region start or seconds"},
      {"infinite seconds", {region("a", 0, INFINITY)}, "a: invalid region start or seconds"},
  };
  for (const Case& c : cases) {
    const auto out = validate_regions(clip, RATE, c.regions);
    EXPECT_EQ(out ? "" : out.error(), c.error) << c.what;
  }
}

TEST(RegionChecks, ThirtyTwoRegionsAtMost) {
  const Clip clip{std::vector<float>(RATE, 0.25f)};
  std::vector<Region> regions;
  // Identical short windows with different ids: 32 of them add up to 3.2 s, far below the total
  // duration limit, so the count alone decides the outcome.
  for (int i = 0; i < 32; ++i) regions.push_back(region("r" + std::to_string(i), 0, 0.1));
  EXPECT_TRUE(validate_regions(clip, RATE, regions));
  regions.push_back(region("r32", 0, 0.1));
  EXPECT_EQ(validate_regions(clip, RATE, regions).error(), "regions must contain 1 to 32 named windows");
}

TEST(RegionChecks, IdsAreUniqueByteForByte) {
  const Clip clip{std::vector<float>(RATE, 0.25f)};
  const std::string bad = "region ids must be unique, nonempty and at most 64 bytes";
  const auto check = [&](std::vector<Region> regions) {
    auto out = validate_regions(clip, RATE, regions);
    return out ? std::string() : out.error();
  };
  EXPECT_EQ(check({region("Note", 0, 0.1), region("note", 0, 0.1)}), "");
  EXPECT_EQ(check({region(std::string(64, 'x'), 0, 0.1)}), "");
  EXPECT_EQ(check({region(std::string(65, 'x'), 0, 0.1)}), bad);
  EXPECT_EQ(check({region("", 0, 0.1)}), bad);
  // The repeated id is neither adjacent nor on the same window, so comparing neighbours or whole
  // regions would miss it.
  EXPECT_EQ(check({region("a", 0, 0.1), region("b", 0, 0.1), region("a", 0.2, 0.1)}), bad);
  // An id check comes before the window checks of the same region.
  EXPECT_EQ(check({region("a", 0, 0.1), region("a", -1, 0.1)}), bad);
}

TEST(RegionChecks, FundamentalAndModulationRanges) {
  const Clip clip{std::vector<float>(RATE, 0.25f)};
  const std::string bad = "a: supply at most 10 fundamentals in20Hz..Nyquist/2 and modulation in0.1..30Hz";
  struct Case {
    std::vector<double> fundamentals;
    // A rate is accepted here without a fundamental, and even when the 0.1 s window holds a mere
    // hundredth of a cycle. Whether modulation can be resolved is settled during measurement,
    // which answers with a warning instead of an error.
    std::optional<double> modulation;
    bool passes;
  } cases[] = {
      {{20.0}, std::nullopt, true},
      {{19.999}, std::nullopt, false},
      {{11999.99}, std::nullopt, true},
      {{12000.0}, std::nullopt, false},  // rate / 4
      {{NAN}, std::nullopt, false},
      {{INFINITY}, std::nullopt, false},
      {std::vector<double>(10, 100.0), std::nullopt, true},
      {std::vector<double>(11, 100.0), std::nullopt, false},
      {{}, 0.1, true},
      {{}, 30.0, true},
      {{}, 30.01, false},
      {{}, 0.099, false},
      {{}, NAN, false},
  };
  for (const Case& c : cases) {
    const auto out = validate_regions(clip, RATE, std::vector<Region>{region("a", 0, 0.1, c.fundamentals, c.modulation)});
    EXPECT_EQ(out ? "" : out.error(), c.passes ? "" : bad)
        << (c.fundamentals.empty() ? 0.0 : c.fundamentals[0]) << " " << c.modulation.value_or(0.0);
  }
}

TEST(RegionChecks, TotalDurationCountsOverlapsInFull) {
  // The low rate keeps a 30 s clip down to 240000 samples.
  const Clip clip{std::vector<float>(30 * 8000, 0.25f)};
  std::vector<Region> regions;
  // Four windows over the same 30 s make exactly 120 s, which passes. Their union is 30 s, so the
  // refusal after adding 0.2 s shows that durations are summed without merging overlaps.
  for (int i = 0; i < 4; ++i) regions.push_back(region("r" + std::to_string(i), 0, 30.0));
  EXPECT_TRUE(validate_regions(clip, 8000, regions));  // exactly 120 s
  regions.push_back(region("r4", 0, 0.2));
  EXPECT_EQ(validate_regions(clip, 8000, regions).error(),
            "total region duration, including overlaps, exceeds120 seconds");
}

// --- Spectrum --------------------------------------------------------------------

TEST(RegionSpectrum, OneFrameUpTo65536SamplesThenFramesEndingWithTheRegion) {
  // Noise: every frame sees something else.
  std::vector<float> noise(65537);
  // A fixed seed makes the noise, and with it any failure, repeatable.
  std::uint32_t state = 12345;
  for (float& s : noise) {
    // Unsigned arithmetic wraps modulo 2^32 by definition, which the generator relies on; a signed
    // type would overflow with undefined behaviour.
    state = state * 1664525u + 1013904223u;
    // Keeps the upper 24 bits, which a float holds exactly, so dividing by 2^24 gives 0 up to just
    // under 1, and the samples lie from -0.5 to just under 0.5.
    s = static_cast<float>(state >> 8) / static_cast<float>(1 << 24) - 0.5f;
  }
  // The two windows expected inside 65537 samples: one from sample 0 and one from sample 1. A
  // half-window step of 32768 would run past the end, so the second frame is pulled back to finish
  // with the region.
  const Clip first{std::vector<float>(noise.begin(), noise.end() - 1)};
  const Clip last{std::vector<float>(noise.begin() + 1, noise.end())};
  const Spectrum one = spectrum(first, RATE);
  EXPECT_EQ(one.frames, 1u);
  EXPECT_EQ(one.power.size(), 32769u);
  EXPECT_DOUBLE_EQ(one.bin_hz, RATE / 65536.0);
  // With 65536 samples there is no zero padding, so the bin spacing and the physical resolution
  // coincide.
  EXPECT_DOUBLE_EQ(one.resolution_hz, RATE / 65536.0);

  const Spectrum two = spectrum(Clip{noise}, RATE);
  EXPECT_EQ(two.frames, 2u);
  const Spectrum other = spectrum(last, RATE);
  // An odd stride visits even and odd bins alike while keeping the number of checks to a few
  // hundred.
  for (std::size_t k = 0; k < two.power.size(); k += 97) {
    const double expected = (one.power[k] + other.power[k]) / 2.0;
    // The tolerance is relative because noise powers differ widely from bin to bin; the tiny
    // addend keeps it above zero if a bin's expected power is zero.
    EXPECT_NEAR(two.power[k], expected, 1e-12 * expected + 1e-300) << k;
  }
}

TEST(RegionSpectrum, BinsAddUpToTheMeanSquareWithoutTheMean) {
  // A sine plus an offset: the offset is removed, the sine's power stays.
  const std::size_t n = 24000;  // zero-padded to 32768
  std::vector<float> left = sines(RATE, 0.5, {{1000.0, 0.5}});
  // The second channel differs by its offset alone. Power is averaged over channels, so the total
  // stays 0.5 * 0.5 / 2 = 0.125; summing the channels would give 0.25, and keeping the offset
  // would add 0.25 * 0.25 / 2 = 0.03125.
  std::vector<float> right(n);
  for (std::size_t i = 0; i < n; ++i) right[i] = left[i] + 0.25f;
  const Spectrum s = spectrum(Clip{left, right}, RATE);
  double total = 0.0;
  for (double p : s.power) total += p;
  EXPECT_NEAR(total, 0.125, 1e-4);
  EXPECT_NEAR(s.power[0], 0.0, 1e-9);
  EXPECT_DOUBLE_EQ(s.bin_hz, RATE / 32768.0);
  // 48000 / 24000 samples is 2 Hz, although the padded bins are about 1.46 Hz apart: padding makes
  // the grid finer, not the resolution.
  EXPECT_DOUBLE_EQ(s.resolution_hz, 2.0);
  // A Hann window's main lobe reaches two resolution steps to either side, here 4 Hz, so 10 Hz on
  // each side holds practically the whole sine.
  EXPECT_NEAR(band(s, 990.0, 1010.0), 0.125, 1e-4);
}

TEST(RegionSpectrum, BandBoundsAreCeilingsClampedToTheBins) {
  Spectrum s;
  // Distinct powers of two make each sum name the bins it contains. For example, an upper bound of
  // 25 Hz becomes ceil(2.5) = 3, exclusive, so bins 0 to 2 give 1 + 2 + 4 = 7.
  s.power = {1, 2, 4, 8, 16};
  s.bin_hz = 10.0;
  EXPECT_EQ(band(s, 0.0, 10.0), 1.0);     // bin 0 only
  EXPECT_EQ(band(s, 0.1, 20.0), 2.0);     // ceil(0.01) = 1 up to 2
  EXPECT_EQ(band(s, 10.0, 10.0), 0.0);    // empty
  EXPECT_EQ(band(s, 30.0, 10.0), 0.0);    // reversed
  EXPECT_EQ(band(s, -50.0, 1e9), 31.0);   // clamped both ways
  EXPECT_EQ(band(s, NAN, 25.0), 7.0);     // NaN counts as 0
}

// --- Measurement -------------------------------------------------------------------

TEST(RegionMeasure, HarmonicLevelsComeBackWithinHalfADecibel) {
  // Levels in dB relative to the first harmonic. Because the supplied fundamental's own band is
  // the normalization reference, these same figures should come back from the measurement.
  const double levels[8] = {0, -6, -10, -14, -20, -24, -30, -36};
  std::vector<float> tone(RATE);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    double v = 0.0;
    for (int h = 1; h <= 8; ++h) v += 0.3 * amplitude(levels[h - 1]) * std::sin(2 * M_PI * 220.0 * h * i / RATE);
    tone[i] = static_cast<float>(v);
  }
  // The hint is deliberately off by 1 Hz. The search covers 4 % around 221, roughly 212 to 230 Hz,
  // so an estimate near 220 must come from the spectrum and not from the hint. The window also
  // starts inside the clip, which exercises the crop.
  const Measurement m = measured(Clip{tone}, RATE, region("note", 0.25, 0.5, {221.0}));
  EXPECT_EQ(m.id, "note");
  EXPECT_EQ(m.normalization, NORMALIZED_ON_FUNDAMENTALS);
  ASSERT_EQ(m.fundamental_estimates_hz.size(), 1u);
  ASSERT_TRUE(m.fundamental_estimates_hz[0]);
  EXPECT_NEAR(*m.fundamental_estimates_hz[0], 220.0, 0.1);
  // Exact equality is intended: for a resolved carrier the estimate is the anchor itself, not a
  // second calculation.
  EXPECT_EQ(m.harmonic_anchors_hz[0], *m.fundamental_estimates_hz[0]);
  // The fundamental is the strongest component, 6 dB above the next, so its anchor bin is also the
  // strongest bin and the support is 0 dB.
  EXPECT_NEAR(m.fundamental_peak_support_db[0], 0.0, 1e-9);
  EXPECT_DOUBLE_EQ(m.physical_resolution_hz, 2.0);
  EXPECT_DOUBLE_EQ(m.fft_bin_hz, RATE / 32768.0);
  ASSERT_EQ(m.harmonics.size(), 8u);
  for (std::size_t h = 0; h < 8; ++h) {
    EXPECT_EQ(m.harmonics[h].fundamental_index, 0u);
    EXPECT_EQ(m.harmonics[h].number, h + 1);
    // The tolerance grows with the harmonic number because an error in the anchor is multiplied
    // along with it: 0.1 Hz at the first becomes 0.8 Hz at the eighth.
    EXPECT_NEAR(m.harmonics[h].hz, 220.0 * (h + 1), 0.1 * (h + 1));
    EXPECT_NEAR(m.harmonics[h].relative_db, levels[h], 0.5) << h + 1;
  }
  EXPECT_EQ(m.spectral_band_centres_hz.size(), 120u);
  // 220 Hz lies at the edge of the bands centred 20 * 2^(41/12) and 20 * 2^(42/12) Hz.
  EXPECT_NEAR(10 * std::log10(std::pow(10.0, m.spectral_bands_db[41] / 10) + std::pow(10.0, m.spectral_bands_db[42] / 10)),
              0.0, 0.5);
  // Band 44 is centred near 254 Hz, in the gap between 220 and 440 Hz, so it should hold nothing
  // but window leakage.
  EXPECT_LT(m.spectral_bands_db[44], -60.0);
  ASSERT_FALSE(m.peaks.empty());
  EXPECT_NEAR(m.peaks[0].hz, 220.0, 1.0);
  EXPECT_NEAR(m.peaks[0].relative_db, 0.0, 0.5);
  EXPECT_TRUE(m.upper_band_db);
  // No rate was supplied, so modulation is simply not measured and, as the empty warning list
  // below shows, nothing is reported about it.
  EXPECT_FALSE(m.modulation);
  EXPECT_TRUE(m.warnings.empty());
}

TEST(RegionMeasure, WithoutFundamentalsTheFiftyToThousandHertzBandNormalises) {
  // 500 Hz at 0.5 and 520 Hz at 0.25 amplitude: the reference is both,
  // 0.625 / 2; the 520 Hz peak is too close to the stronger one to count.
  const Clip clip{sines(RATE, 1.0, {{500.0, 1.0}, {520.0, 0.5}})};
  // A modulation rate without any fundamental leaves no carrier to follow: the region is still
  // measured, with modulation absent and a warning in its place.
  const Measurement m = measured(clip, RATE, region("pad", 0, 0.5, {}, 5.0));
  EXPECT_EQ(m.normalization, NORMALIZED_ON_BAND);
  EXPECT_TRUE(m.fundamental_estimates_hz.empty());
  EXPECT_TRUE(m.harmonic_anchors_hz.empty());
  EXPECT_TRUE(m.fundamental_peak_support_db.empty());
  EXPECT_TRUE(m.harmonics.empty());
  EXPECT_FALSE(m.modulation);
  EXPECT_EQ(m.warnings, std::vector<std::string>{MODULATION_WARNING});
  ASSERT_GE(m.peaks.size(), 1u);
  EXPECT_NEAR(m.peaks[0].hz, 500.0, 1.0);
  // The stronger sine's share of the reference is 0.5 / 0.625 = 0.8, or about -0.97 dB.
  EXPECT_NEAR(m.peaks[0].relative_db, 10 * std::log10(0.5 / 0.625), 0.05);
  // Starts at 1 because peaks are sorted strongest first and entry 0 is the 500 Hz peak. The
  // distance check then proves that the real component at 520 Hz was suppressed as a neighbour.
  for (std::size_t i = 1; i < m.peaks.size(); ++i) {
    EXPECT_GE(std::abs(m.peaks[i].hz - m.peaks[0].hz), 30.0) << m.peaks[i].hz;
  }
  EXPECT_LE(m.peaks.size(), MAX_PEAKS);
}

TEST(RegionMeasure, BandListAndUpperBandFollowTheRate) {
  // At 12000 Hz Nyquist is exactly 6 kHz, so nothing lies above the upper band's lower edge and
  // the level is absent, not a very low number.
  struct Case {
    std::uint32_t rate;
    std::size_t bands;
    bool upper;
  } cases[] = {{8000, 92, false}, {12000, 99, false}, {16000, 104, true}, {48000, 120, true}};
  for (const Case& c : cases) {
    const Clip clip{sines(c.rate, 0.5, {{440.0, 0.5}, {3000.0, 0.1}})};
    const Measurement m = measured(clip, c.rate, region("a", 0, 0.25, {440.0}));
    EXPECT_EQ(m.spectral_band_centres_hz.size(), c.bands) << c.rate;
    EXPECT_EQ(m.spectral_bands_db.size(), c.bands) << c.rate;
    EXPECT_EQ(m.upper_band_db.has_value(), c.upper) << c.rate;
    // The factor is 2^(1/24), half a semitone, so this is the top band's upper edge. At 8000 Hz
    // the 92nd centre is about 3836 Hz with its edge near 3948, and one more band would cross
    // 4000. At 48000 Hz another band would still fit below Nyquist, so there MAX_BANDS ends the
    // list.
    EXPECT_LT(m.spectral_band_centres_hz.back() * 1.029302236643492, c.rate / 2.0);
  }
  const Measurement m = measured(Clip{sines(RATE, 0.5, {{440.0, 0.5}})}, RATE, region("a", 0, 0.25, {440.0}));
  EXPECT_DOUBLE_EQ(m.spectral_band_centres_hz.front(), 20.0);
  EXPECT_NEAR(m.spectral_band_centres_hz.back(), 20.0 * std::pow(2.0, 119.0 / 12.0), 1e-9);
}

TEST(RegionMeasure, ACompetingPeakWithinEightPercentLeavesTheCarrierUnresolved) {
  // 460 Hz and 1050 Hz lie outside the 4 % anchor search but inside 8 %,
  // 2 dB weaker: both estimates are null, the warning comes once.
  const Clip clip{sines(RATE, 1.0, {{440.0, 0.4}, {460.0, 0.32}, {1000.0, 0.4}, {1050.0, 0.32}})};
  const Measurement m = measured(clip, RATE, region("two", 0, 0.5, {440.0, 1000.0}));
  ASSERT_EQ(m.fundamental_estimates_hz.size(), 2u);
  EXPECT_FALSE(m.fundamental_estimates_hz[0]);
  EXPECT_FALSE(m.fundamental_estimates_hz[1]);
  EXPECT_NEAR(m.harmonic_anchors_hz[0], 440.0, 0.2);
  EXPECT_NEAR(m.harmonic_anchors_hz[1], 1000.0, 0.2);
  EXPECT_EQ(m.warnings, (std::vector<std::string>{CARRIER_WARNING, CHORD_WARNING}));

  // A peak 12 dB weaker does not compete; one within 1.5 x the modulation
  // rate of the anchor does not either.
  const Clip weak{sines(RATE, 1.0, {{440.0, 0.4}, {460.0, 0.1}})};
  EXPECT_TRUE(measured(weak, RATE, region("a", 0, 0.5, {440.0})).fundamental_estimates_hz[0]);
  const Clip strong{sines(RATE, 1.0, {{440.0, 0.4}, {460.0, 0.32}})};
  // The two peaks are 20 Hz apart. At a 13 Hz rate the limit is 1.5 * 13 = 19.5 Hz, so 460 Hz
  // still competes; at 14 Hz it is 21 Hz, so the peak may be a modulation sideband and is ignored.
  // Two resolution bins are just 4 Hz here, so the rate term decides.
  EXPECT_FALSE(measured(strong, RATE, region("a", 0, 0.5, {440.0}, 13.0)).fundamental_estimates_hz[0]);
  EXPECT_TRUE(measured(strong, RATE, region("a", 0, 0.5, {440.0}, 14.0)).fundamental_estimates_hz[0]);
}

TEST(RegionMeasure, AChordIsWarnedAndHasNoModulation) {
  const Clip clip{sines(RATE, 1.0, {{220.0, 0.3}, {330.0, 0.3}})};
  // One second at 5 Hz holds five cycles, above the three required, and both carriers resolve
  // below. The second fundamental is therefore what rules modulation out.
  const Measurement m = measured(clip, RATE, region("chord", 0, 1.0, {220.0, 330.0}, 5.0));
  EXPECT_TRUE(m.fundamental_estimates_hz[0]);
  EXPECT_TRUE(m.fundamental_estimates_hz[1]);
  EXPECT_FALSE(m.modulation);
  // The order matters to the comparison: the chord warning comes before the modulation warning.
  EXPECT_EQ(m.warnings, (std::vector<std::string>{CHORD_WARNING, MODULATION_WARNING}));
  // Harmonics grouped by fundamental: 220's eight, then 330's.
  ASSERT_EQ(m.harmonics.size(), 16u);
  EXPECT_EQ(m.harmonics[7].fundamental_index, 0u);
  EXPECT_EQ(m.harmonics[8].fundamental_index, 1u);
  EXPECT_EQ(m.harmonics[8].number, 1u);
  // Both fundamentals' bands make the reference: each is about -3 dB of it.
  EXPECT_NEAR(m.harmonics[0].relative_db, -3.01, 0.1);
  EXPECT_NEAR(m.harmonics[8].relative_db, -3.01, 0.1);
}

TEST(RegionMeasure, CoarseResolutionIsWarnedWithTwoDecimals) {
  const Clip clip{sines(RATE, 1.0, {{440.0, 0.5}})};
  EXPECT_TRUE(measured(clip, RATE, region("fine", 0, 0.5, {440.0})).warnings.empty());
  // 0.1 s is 4800 samples, padded to 8192, so the bins are about 5.86 Hz apart. The warning has to
  // quote the 10 Hz set by the window's length, not the bin spacing.
  const Measurement m = measured(clip, RATE, region("coarse", 0, 0.1, {440.0}));
  EXPECT_DOUBLE_EQ(m.physical_resolution_hz, 10.0);
  EXPECT_EQ(m.warnings, std::vector<std::string>{
                            "Physical spectral resolution is approximately 10.00 Hz; zero padding does not improve it."});
}

TEST(RegionMeasure, HarmonicsStopBelowNyquist) {
  // At 8000 Hz: 8 x 440 + its band lies above 4000 Hz; 9 x 440 is never asked.
  const Clip clip{sines(8000, 1.0, {{440.0, 0.5}})};
  const Measurement m = measured(clip, 8000, region("a", 0, 0.5, {440.0}));
  ASSERT_EQ(m.harmonics.size(), 8u);  // 8 x 440 = 3520, band 52.8 Hz: still below 4000
  // The sixth harmonic would be at 4200 Hz, above Nyquist, so it is left out instead of being
  // listed with a floor level. Readers of the list should go by each entry's number and not expect
  // eight per fundamental.
  const Measurement high = measured(Clip{sines(8000, 1.0, {{700.0, 0.5}})}, 8000, region("a", 0, 0.5, {700.0}));
  EXPECT_EQ(high.harmonics.size(), 5u);  // 5 x 700 + 52.5 < 4000 < 6 x 700
}

TEST(RegionMeasure, FailureMessages) {
  // 0.0005 against 0.5 is -60 dB, so a hint at 300 Hz finds a real peak that still falls below the
  // -40 dB support limit.
  const Clip tone{sines(RATE, 1.0, {{1000.0, 0.5}, {300.0, 0.0005}})};
  Clip half_silent{sines(RATE, 1.0, {{440.0, 0.5}})};
  // Silences the first half second, so a region there is digital silence while the clip as a whole
  // is not.
  std::fill(half_silent[0].begin(), half_silent[0].begin() + RATE / 2, 0.0f);
  const Clip high{sines(RATE, 1.0, {{5000.0, 0.1}})};
  struct Case {
    const char* what;
    Clip clip;
    // The 0.01 s region of the first case is too short as well, but the clip's own check runs
    // first and its message wins. For the period check, 30 Hz over 0.1 s is three periods, one
    // below the minimum.
    std::vector<Region> regions;
    std::string error;
  } cases[] = {
      {"clip too short", Clip{std::vector<float>(1000, 0.1f)}, {region("a", 0, 0.01)}, BAD_LENGTH},
      {"silent region", half_silent, {region("quiet", 0, 0.25)}, "quiet: silent region has no normalization reference"},
      {"four periods", tone, {region("short", 0, 0.1, {30.0})},
       "short: fundamental unresolved; use a region containing at least four periods"},
      // 1024 samples: bins 46.875 Hz apart; 192 to 208 Hz holds no bin.
      {"no bins", tone, {region("tiny", 0, 1024.0 / RATE, {200.0})},
       "no FFT bins resolve the supplied fundamental search range; use a longer region"},
      {"weak anchor", tone, {region("weak", 0, 0.5, {300.0})},
       "fundamental unresolved: the local peak is below\u221240dB of the strongest peak; recheck pitch hint or choose "
       "a clearer/longer region"},
      {"no reference", high, {region("hiss", 0, 0.5)},
       "hiss: insufficient power in fundamental/50\u20131000Hz normalization bands"},
      {"first error ends the call", tone, {region("ok", 0, 0.5, {1000.0}), region("bad", 0, 0.1, {30.0})},
       "bad: fundamental unresolved; use a region containing at least four periods"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.clip, RATE, c.regions), c.error) << c.what;
}

TEST(RegionMeasure, MeasurementsKeepTheRegionsOrder) {
  const Clip clip{sines(RATE, 1.0, {{440.0, 0.5}})};
  // The later window is listed first, so sorting by start time or by id would be noticed.
  const std::vector<Region> regions{region("b", 0.5, 0.25, {440.0}), region("a", 0, 0.5)};
  const auto out = analyze(clip, RATE, regions);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0].id, "b");
  EXPECT_EQ((*out)[0].start, 0.5);
  EXPECT_EQ((*out)[0].seconds, 0.25);
  EXPECT_EQ((*out)[1].id, "a");
}

TEST(RegionMeasure, AnyNumberOfThreadsGivesTheSameMeasurementsAndTheFirstError) {
  const Clip clip{sines(RATE, 1.0, {{440.0, 0.5}, {660.0, 0.2}}), sines(RATE, 1.0, {{220.0, 0.3}})};
  std::vector<Region> regions;
  const std::vector<double> hints[] = {{440.0}, {220.0}, {660.0}, {}};
  // Cycles through three hints and one region without fundamentals, so both normalizations occur.
  // The last window runs from 0.6 to 0.9 s, inside the clip.
  for (int i = 0; i < 7; ++i) regions.push_back(region("r" + std::to_string(i), 0.1 * i, 0.3, hints[i % 4]));
  const auto plain = analyze(clip, RATE, regions);
  ASSERT_TRUE(plain) << plain.error();
  // Compares by text so that a mismatch is readable and a non-finite value, written as null,
  // matches itself; with operator== a NaN would differ even from an identical result.
  const auto json_of = [](const std::vector<Measurement>& measurements) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const Measurement& m : measurements) to_json(out.emplace_back(), m);
    return out.dump();
  };
  const std::string expected = json_of(*plain);
  std::vector<Region> failing = regions;
  // Two regions fail, and with several threads the later one may finish first. The reported error
  // must still be that of the lower index, as in a sequential run; the different ids tell them
  // apart.
  failing[2] = region("bad", 0, 0.1, {30.0});
  failing[5] = region("worse", 0, 0.1, {31.0});
  const std::string first = refusal(clip, RATE, failing);
  EXPECT_EQ(first, "bad: fundamental unresolved; use a region containing at least four periods");
  // 7 matches the number of regions and 16 exceeds it, so some threads may find no work.
  for (const unsigned threads : {2u, 3u, 7u, 16u}) {
    const auto got = analyze(clip, RATE, regions, threads);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(json_of(*got), expected) << threads << " threads";
    const auto refused = analyze(clip, RATE, failing, threads);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), first) << threads << " threads";
  }
}

// --- JSON -------------------------------------------------------------------------

std::vector<std::string> keys(const nlohmann::ordered_json& j) {
  // ordered_json keeps insertion order, so the list shows the order in which to_json wrote the
  // fields; the plain json type would sort them and hide a change.
  std::vector<std::string> out;
  for (const auto& item : j.items()) out.push_back(item.key());
  return out;
}

TEST(RegionJson, KeysInOrderAndNullForMissingOrNonFinite) {
  Measurement m;
  m.id = "x";
  m.start = 0.5;
  m.seconds = NAN;
  // The missing estimate must stay in the array as null: dropping it would shift 220 to the first
  // position and assign it to the wrong fundamental.
  m.fundamental_estimates_hz = {std::nullopt, 220.0};
  m.harmonics = {{1, 2, 440.0, -3.0}};
  m.peaks = {{440.0, INFINITY}};
  m.warnings = {"w"};
  nlohmann::ordered_json j;
  to_json(j, m);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"id", "start", "seconds", "fundamental_estimates_hz",
                                               "harmonic_anchors_hz", "fundamental_peak_support_db", "fft_bin_hz",
                                               "physical_resolution_hz", "normalization", "harmonics",
                                               "spectral_band_centres_hz", "spectral_bands_db", "upper_band_db",
                                               "peaks", "modulation", "warnings"}));
  EXPECT_EQ(j["seconds"], nullptr);
  EXPECT_EQ(j["fundamental_estimates_hz"].dump(), "[null,220.0]");
  EXPECT_EQ(j["harmonics"].dump(), R"([{"fundamental_index":1,"number":2,"hz":440.0,"relative_db":-3.0}])");
  EXPECT_EQ(j["peaks"].dump(), R"([{"hz":440.0,"relative_db":null}])");
  EXPECT_EQ(j["upper_band_db"], nullptr);
  EXPECT_EQ(j["modulation"], nullptr);

  m.modulation = Modulation{5.0, 3.0, 20.0, 96};
  // Writes into the object already filled above, so the earlier null for modulation has to be
  // replaced. The rate and depths print with a decimal point and the frame count without,
  // following their types.
  to_json(j, m);
  EXPECT_EQ(j["modulation"].dump(), R"({"rate_hz":5.0,"am_depth_db":3.0,"fm_depth_cents":20.0,"frames":96})");

  nlohmann::ordered_json r;
  to_json(r, region("a", 0.0, 1.0, {110.0}));
  EXPECT_EQ(r.dump(), R"({"id":"a","start":0.0,"seconds":1.0,"fundamentals_hz":[110.0],"modulation_hz":null})");
}

TEST(RegionJson, MessagesAndTextsAsTheToolsShowThem) {
  // The texts an agent reads, pinned once as written, run-together words
  // and special characters included.
  const std::pair<std::string, std::string> texts[] = {
      {NORMALIZED_ON_BAND, "50\u20131000Hz power"},
      {NORMALIZED_ON_FUNDAMENTALS, "sum of supplied fundamental bands; chord overlap retained"},
      {CARRIER_WARNING,
       "Carrier unresolved: comparable peaks within \u00b18% of a supplied fundamental (integrated power within 6 dB, "
       "separated by more than max(two physical-resolution bins, 1.5 times the supplied modulation rate)). Harmonic "
       "anchors remain spectral peaks; pitch and AM/FM checks are unresolved, not passed. Use a clearer region for "
       "carrier measurements."},
      {CHORD_WARNING,
       "Chord harmonic bands may overlap: energies are aggregate, not separated voices; normalization is shared "
       "across all fundamentals."},
      {MODULATION_WARNING,
       "AM/FM unresolved: use one isolated fundamental, at least three modulation cycles, a stable audible region "
       "and a reliable50ms window response (rates above roughly11Hz are unresolved). Null does not mean no "
       "movement."},
      {INTERPRETATION,
       "One common AC-energy gain from approved audible frames;50ms AC RMS/10ms hop; union of approved/candidate "
       "audible frames includes added tails. Explicit engineering limits are not perceptual approval. Modulation "
       "needs three resolved cycles in a monophonic region; unresolved requested checks stay null."},
      {BAD_LIMITS, "preservation limits must be finite and nonnegative"},
  };
  // Both sides are std::string, so contents are compared; with plain const char* pointers this
  // would compare addresses.
  for (const auto& [ours, written] : texts) EXPECT_EQ(ours, written);
  EXPECT_EQ(std::string(NORMALIZED_ON_BAND), "50\xe2\x80\x93" "1000Hz power");  // U+2013 in UTF-8
}

}  // namespace
}  // namespace zl58_matching::regions
