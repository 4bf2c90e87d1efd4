/*
 * Runs feature extraction on synthetic clips whose levels can be worked out by hand and compares
 * the results with those figures. Most tests build sums of sines, pass them to features() and read
 * either the error text or the filled result. Others call the steps beneath it directly: the
 * spectrum size, the averaged spectrum, the peak lookup and the choice of channel. Several tones
 * sit exactly on spectrum bins, so their levels can be held to tight tolerances. Two tests also
 * fix the JSON form, including key order and nulls.
 */
#include "zl58_matching/features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <random>

#include "zl58_matching/regions_testing.h"

namespace zl58_matching {
namespace {

using regions::testing::sines;
using Clip = std::vector<std::vector<float>>;

TEST(Features, SpectrumSizeAndFramesFollowTheLength) {
  // The four values fit a length rounded up to a power of two and held between 4096 and 65536:
  // 4097 gives 8192, while 65537 would give 131072 and is capped.
  EXPECT_EQ(spectrum_size(1024), 4096u);
  EXPECT_EQ(spectrum_size(4097), 8192u);
  EXPECT_EQ(spectrum_size(65537), 65536u);
  EXPECT_EQ(spectrum_size(100000), 65536u);

  // 1024 samples: one zero-padded frame of 4096 points.
  const Clip short_clip{sines(48000, 1024.0 / 48000, {{1000.0, 0.5}})};
  // A real signal's transform of 4096 points has 4096 / 2 + 1 = 2049 distinct bins.
  const auto short_spectrum = average(short_clip, 4096);
  EXPECT_EQ(short_spectrum.size(), 2049u);
  // Bins are about 11.72 Hz apart, so 1000 Hz falls between bins 85 and 86 and only a loose lower
  // bound is asked for.
  EXPECT_GT(peak_near(short_spectrum, 1000.0, 48000.0 / 4096), -40.0);

  // Where the frames fall: a click in the only place no frame covers leaves
  // the averaged spectrum empty; one sample earlier it shows.
  const auto click_at = [](std::size_t length, std::size_t at) {
    Clip clip{std::vector<float>(length, 0.0f)};
    clip[0][at] = 1.0f;
    double total = 0.0;
    // A single click spreads evenly over the spectrum, so the sum is above zero wherever a frame
    // gives that sample weight.
    for (double p : average(clip, 65536)) total += p;
    return total;
  };
  // 65537 samples: one frame over samples 0 to 65535.
  EXPECT_EQ(click_at(65537, 65536), 0.0);
  // Sample 65435 lies 100 samples inside the frame's end, so the check does not hang on the
  // window's weight at its very edge.
  EXPECT_GT(click_at(65537, 65535 - 100), 0.0);
  // 100000 samples: frames at 0 and 32768 (hop 32768); the last 1696 samples lie in none.
  EXPECT_EQ(click_at(100000, 100000 - 1696), 0.0);
  // The second frame covers samples up to 32768 + 65535 = 98303, so this click at 98204 is seen by
  // that frame alone.
  EXPECT_GT(click_at(100000, 100000 - 1696 - 100), 0.0);
}

TEST(Features, TheNumbersMustLieUpToAQuarterOfTheRate) {
  const Clip at48{sines(48000, 0.5, {{440.0, 0.5}})};
  // The limit itself is allowed, for both numbers: 48000 / 4 = 12000.
  EXPECT_TRUE(features(at48, 48000, 12000.0, 12000.0));
  const std::string above_12000 = "fundamental_hz must be finite, positive and no higher than 12000";
  // nextafter gives the smallest double above 12000, which pins the limit from its upper side.
  EXPECT_EQ(features(at48, 48000, std::nextafter(12000.0, 13000.0), std::nullopt).error(), above_12000);
  EXPECT_EQ(features(at48, 48000, std::nullopt, 12000.5).error(),
            "modulation_hz must be finite, positive and no higher than 12000");
  // Both bad: only the fundamental is named.
  EXPECT_EQ(features(at48, 48000, -1.0, NAN).error(), above_12000);
  // Neither zero is positive, and NaN needs care because ordered comparisons with it are false.
  for (double bad : {0.0, -0.0, -5.0, double(INFINITY), double(NAN)}) {
    EXPECT_EQ(features(at48, 48000, bad, std::nullopt).error(), above_12000) << bad;
  }
  const Clip at22050{sines(22050, 0.5, {{440.0, 0.5}})};
  EXPECT_TRUE(features(at22050, 22050, 5512.5, std::nullopt));
  EXPECT_EQ(features(at22050, 22050, std::nullopt, 5512.6).error(),
            "modulation_hz must be finite, positive and no higher than 5512.5");
  const Clip at44100{sines(44100, 0.5, {{440.0, 0.5}})};
  // 44100 / 4 is a whole number, so the message shows 11025 without a decimal part, unlike 5512.5
  // above.
  EXPECT_EQ(features(at44100, 44100, 11025.01, std::nullopt).error(),
            "fundamental_hz must be finite, positive and no higher than 11025");
  // The clip is checked first.
  EXPECT_EQ(features(Clip{std::vector<float>(1000)}, 48000, -1.0, std::nullopt).error(), BAD_LENGTH);
}

TEST(Features, HarmonicsStopBelowHalfTheRate) {
  const Clip clip{sines(48000, 1.0, {{5000.0, 0.5}})};
  const auto f = features(clip, 48000, 5000.0, std::nullopt);
  ASSERT_TRUE(f);
  // 4 x 5000 = 20000 Hz is the last multiple below 24000 Hz.
  ASSERT_EQ(f->harmonics.size(), 4u);  // 25000 Hz reaches the Nyquist frequency
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(f->harmonics[i].number, i + 1);
  EXPECT_EQ(f->harmonics[0].relative_to_fundamental_db, 0.0);
  EXPECT_DOUBLE_EQ(f->harmonics[3].hz, 20000.0);
}

TEST(Features, ATonesHarmonicsAtTheirLevels) {
  // 65536 samples: one frame exactly; 375 Hz and its harmonics on bins.
  const Clip clip{sines(48000, 65536.0 / 48000, {{375.0, 0.5}, {750.0, 0.25}, {1125.0, 0.05}})};
  const auto f = features(clip, 48000, 375.0, std::nullopt);
  ASSERT_TRUE(f);
  // The bin width is 0.732421875 Hz, which puts 375 Hz on bin 512, 750 Hz on 1024 and 1125 Hz on
  // 1536.
  EXPECT_DOUBLE_EQ(f->harmonic_bin_hz, 48000.0 / 65536);
  // The sixteenth harmonic is only at 6000 Hz, so here the count is bounded by a cap of 16 and not
  // by the rate.
  ASSERT_EQ(f->harmonics.size(), 16u);
  EXPECT_EQ(f->harmonics[0].relative_to_fundamental_db, 0.0);
  // Amplitude ratios in decibels: 20 log10(0.25 / 0.5) = -6.02 and 20 log10(0.05 / 0.5) = -20.
  EXPECT_NEAR(f->harmonics[1].relative_to_fundamental_db, -6.0206, 0.01);
  EXPECT_NEAR(f->harmonics[2].relative_to_fundamental_db, -20.0, 0.01);
  // The clip has nothing at 1500 Hz, so only numerical residue is left there.
  EXPECT_LT(f->harmonics[3].relative_to_fundamental_db, -80.0);
  EXPECT_FALSE(f->harmonics[0].lower_sideband_relative_db);
  EXPECT_FALSE(f->harmonics[0].upper_sideband_relative_db);
  // A sine of amplitude A has mean square A^2 / 2, and the three add up to 0.1575, about -8.03
  // dBFS.
  EXPECT_NEAR(f->rms_dbfs, 10 * std::log10((0.25 + 0.0625 + 0.0025) / 2), 0.01);
  EXPECT_FALSE(f->modulation_hz);

  // Without a fundamental given, the pitch median is used.
  const auto found = features(clip, 48000, std::nullopt, std::nullopt);
  ASSERT_TRUE(found && found->harmonic_fundamental_hz);
  EXPECT_NEAR(*found->harmonic_fundamental_hz, 375.0, 2.0);
  EXPECT_EQ(found->harmonics.size(), 16u);
}

TEST(Features, SidebandsNeedARateAboveThreeBins) {
  // 2 s at 48000 Hz: n = 65536, three bins are about 2.2 Hz.
  const Clip clip{sines(48000, 2.0, {{440.0, 0.5}})};
  const auto slow = features(clip, 48000, 440.0, 2.0);
  ASSERT_TRUE(slow);
  // The rate is still reported when it is too slow for sidebands to be told from the harmonic.
  EXPECT_EQ(slow->modulation_hz, 2.0);
  for (const Harmonic& h : slow->harmonics) {
    EXPECT_FALSE(h.lower_sideband_relative_db) << h.number;
    EXPECT_FALSE(h.upper_sideband_relative_db) << h.number;
  }
  // The rate still counts against the Nyquist frequency: 16 x 1400 + 2 < 24000.
  EXPECT_EQ(features(Clip{sines(48000, 2.0, {{1400.0, 0.5}})}, 48000, 1400.0, 2.0)->harmonics.size(), 16u);
  // The sixteenth harmonic would lie at 24000 Hz, so fifteen remain.
  EXPECT_EQ(features(Clip{sines(48000, 2.0, {{1500.0, 0.5}})}, 48000, 1500.0, 2.0)->harmonics.size(), 15u);

  // Measured: a harmonic at or below the rate has no lower sideband.
  // One frame of 65536 samples: 187.5 Hz and its multiples lie on bins.
  const Clip tremolo{sines(48000, 2.0, {{187.5, 0.5}, {375.0, 0.05}, {562.5, 0.25}})};
  const auto at_rate = features(tremolo, 48000, 187.5, 187.5);
  ASSERT_TRUE(at_rate);
  EXPECT_FALSE(at_rate->harmonics[0].lower_sideband_relative_db);
  ASSERT_TRUE(at_rate->harmonics[0].upper_sideband_relative_db);
  EXPECT_NEAR(*at_rate->harmonics[0].upper_sideband_relative_db, -20.0, 0.1);
  ASSERT_TRUE(at_rate->harmonics[1].lower_sideband_relative_db);
  // Sidebands are relative to their own harmonic, not to the fundamental. Around 375 Hz at 0.05
  // the neighbours are 0.5, ten times as strong (+20 dB), and 0.25, five times as strong (+13.98
  // dB).
  EXPECT_NEAR(*at_rate->harmonics[1].lower_sideband_relative_db, 20.0, 0.1);
  EXPECT_NEAR(*at_rate->harmonics[1].upper_sideband_relative_db, 13.98, 0.1);
  // The last harmonic: hz + rate stays below 24000.
  EXPECT_EQ(at_rate->harmonics.size(), 16u);
}

TEST(Features, TheEnvelopeHasAPointEvery10Ms) {
  for (std::uint32_t rate : {48000u, 44100u}) {
    const Clip clip{sines(rate, 1.0, {{440.0, 0.5}})};
    const auto f = features(clip, rate, std::nullopt, std::nullopt);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->envelope.size(), 100u) << rate;
    // The step is a whole number of samples, 480 or 441, which is 10 ms at either rate.
    EXPECT_DOUBLE_EQ(f->envelope[1].first, (rate / 100) / static_cast<double>(rate));
    // 10 ms hold 4.4 cycles of 440 Hz, so a block's mean square strays a little from 0.125.
    EXPECT_NEAR(f->envelope[50].second, 10 * std::log10(0.125), 0.5);
    EXPECT_EQ(f->frames, rate);
    EXPECT_DOUBLE_EQ(f->seconds, 1.0);
  }
  // A last block cut short still gives a point.
  const Clip odd{sines(48000, 1.001, {{440.0, 0.5}})};
  // 1.001 s is 48048 samples: 100 full blocks of 480 and one of 48.
  EXPECT_EQ(features(odd, 48000, std::nullopt, std::nullopt)->envelope.size(), 101u);
}

TEST(Features, TheLouderChannelIsTheLaterOneOnATie) {
  const std::vector<float> a = sines(48000, 0.2, {{440.0, 0.5}});
  std::vector<float> b(a.rbegin(), a.rend());  // the same energy
  const Clip clip{a, b};
  const auto louder = strongest(clip);
  // Reversing keeps the energy but changes the sample order, so this comparison tells which of the
  // two channels was returned.
  EXPECT_TRUE(std::equal(louder.begin(), louder.end(), b.begin()));
  std::vector<float> quieter = a;
  for (float& s : quieter) s *= 0.5f;
  // Halving the samples quarters the energy, so the first channel must win although it is not the
  // last.
  const auto first = strongest(Clip{a, quieter});
  EXPECT_TRUE(std::equal(first.begin(), first.end(), a.begin()));
}

TEST(Features, NoFundamentalNoHarmonics) {
  // Under 4096 samples the pitch track is empty.
  const Clip clip{sines(48000, 2048.0 / 48000, {{440.0, 0.5}})};
  const auto f = features(clip, 48000, std::nullopt, 5.0);
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->harmonic_fundamental_hz);
  EXPECT_TRUE(f->harmonics.empty());
  EXPECT_FALSE(f->loudness.integrated);

  nlohmann::ordered_json json;
  to_json(json, *f);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  // ordered_json keeps insertion order, so this compares the order of the keys as well as their
  // names.
  EXPECT_EQ(keys, (std::vector<std::string>{"sample_rate", "frames", "seconds", "rms_dbfs", "peak_dbfs", "loudness",
                                            "pitch", "onsets_seconds", "envelope", "harmonic_fundamental_hz",
                                            "harmonic_bin_hz", "harmonics", "modulation_hz", "warning"}));
  // An unset value is written as null and its key stays.
  EXPECT_TRUE(json["harmonic_fundamental_hz"].is_null());
  EXPECT_EQ(json["modulation_hz"], 5.0);
  EXPECT_EQ(json["frames"], 2048);
  EXPECT_EQ(json["envelope"][0], nlohmann::ordered_json::array({0, f->envelope[0].second}));
  EXPECT_EQ(json["warning"], FEATURES_WARNING);
}

TEST(Features, HarmonicJson) {
  nlohmann::ordered_json json;
  // One sideband is unset and the other NaN; the library also writes a non-finite number as null.
  to_json(json, Harmonic{2, 880.0, -6.5, std::nullopt, NAN});
  EXPECT_EQ(json.dump(), R"({"number":2,"hz":880.0,"relative_to_fundamental_db":-6.5,)"
                         R"("lower_sideband_relative_db":null,"upper_sideband_relative_db":null})");
}

TEST(Features, PeakNearTakesTheStrongestOfThreeBins) {
  const std::vector<double> spectrum{0.0, 1e-3, 1e-2, 1e-4, 0.0};
  // The values are powers, so 1e-2 reads as 10 log10(0.01) = -20 dB; empty or absent bins give
  // -120.
  EXPECT_DOUBLE_EQ(peak_near(spectrum, 3.0, 1.0), -20.0);   // bins 2 to 4
  EXPECT_DOUBLE_EQ(peak_near(spectrum, 0.4, 1.0), -30.0);   // bins 0 and 1
  EXPECT_DOUBLE_EQ(peak_near(spectrum, -7.0, 1.0), -30.0);  // a negative index counts as 0
  EXPECT_DOUBLE_EQ(peak_near(spectrum, 5.0, 1.0), -120.0);  // bin 4 alone, empty
  EXPECT_DOUBLE_EQ(peak_near(spectrum, 6.0, 1.0), -120.0);  // no bin
  // An index too large for an integer type must end like any other position past the spectrum.
  EXPECT_DOUBLE_EQ(peak_near(spectrum, 1e300, 1.0), -120.0);
}

}  // namespace
}  // namespace zl58_matching
