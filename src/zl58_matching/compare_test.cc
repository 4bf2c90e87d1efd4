/*
 * Checks compare from outside with synthetic sine clips whose gain, pitch and harmonics can be
 * worked out by hand. The cases cover identical clips, level matching by loudness and by power,
 * the order of the refusals, pitch and harmonic pairing, and the shape of the JSON. Exact equality
 * is used where both sides pass through the same arithmetic, and a tolerance where scaling or
 * pitch tracking brings in rounding.
 */
#include "zl58_matching/compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "zl58_matching/regions_testing.h"

namespace zl58_matching {
namespace {

using regions::testing::sines;
using Clip = std::vector<std::vector<float>>;

// The samples are taken by value, so the caller's clip stays unchanged and can serve as the other
// side of a comparison.
std::vector<float> times(std::vector<float> samples, double gain) {
  for (float& s : samples) s = static_cast<float>(s * gain);
  return samples;
}

// A held note with a few harmonics, 1 s at 48000 Hz.
std::vector<float> note(double hz, double seconds = 1.0, std::uint32_t rate = 48000) {
  return sines(rate, seconds, {{hz, 0.4}, {2 * hz, 0.2}, {3 * hz, 0.1}});
}

// Both sides go through the same computation on the same samples, so the differences are exactly
// zero and need no tolerance.
TEST(Compare, IdenticalClipsDifferInNothing) {
  const Clip clip{note(220.0), note(220.0)};
  const auto m = compare(clip, clip, 48000, std::nullopt, std::nullopt);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->candidate_gain_db, 0.0);
  EXPECT_EQ(m->level_matching, BY_LOUDNESS);
  ASSERT_EQ(m->resolutions.size(), 3u);
  const std::size_t windows[] = {512, 2048, 8192};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m->resolutions[i].window_samples, windows[i]);
    EXPECT_EQ(m->resolutions[i].hop_samples, windows[i] / 4);
    EXPECT_EQ(m->resolutions[i].spectral_mae_db, 0.0);
    EXPECT_GT(m->resolutions[i].compared_bins, 0u);
  }
  EXPECT_EQ(m->envelope_mae_db, 0.0);
  // Comparing the optional with 0.0 also fails when it is empty, so this proves that a pitch was
  // found in both clips.
  EXPECT_EQ(m->median_pitch_difference_cents, 0.0);
  ASSERT_FALSE(m->harmonic_differences_db.empty());
  for (const auto& [number, difference] : m->harmonic_differences_db) EXPECT_EQ(difference, 0.0) << number;
  EXPECT_EQ(m->reference, m->candidate);
  EXPECT_EQ(m->interpretation, MATCH_INTERPRETATION);
}

TEST(Compare, AHalfAmplitudeCandidateIsRaisedBy6Db) {
  const Clip reference{note(330.0)};
  const Clip candidate{times(note(330.0), 0.5)};
  const auto m = compare(reference, candidate, 48000, 330.0, std::nullopt);
  ASSERT_TRUE(m) << m.error();
  // Half the amplitude is 20 log10 2 = 6.0206 dB lower, and the gain is what must be added to the
  // candidate to make up for it.
  EXPECT_NEAR(m->candidate_gain_db, 6.0206, 0.001);
  for (const Resolution& r : m->resolutions) EXPECT_NEAR(r.spectral_mae_db, 0.0, 0.01) << r.window_samples;
  EXPECT_NEAR(m->envelope_mae_db, 0.0, 0.01);
  // These stay near zero without the gain, as each level is relative to the clip's own
  // fundamental.
  for (const auto& [number, difference] : m->harmonic_differences_db) EXPECT_NEAR(difference, 0.0, 0.01) << number;
}

TEST(Compare, MonoCountsOnBothChannelsInLoudness) {
  // A stereo clip of the same integrated loudness as the mono one.
  const std::vector<float> x = note(440.0);
  const Clip mono{x};
  // Scaling by sqrt(0.5) halves the power of each channel, so the two together sum to the power of
  // the mono clip.
  const Clip stereo{times(x, std::sqrt(0.5)), times(x, std::sqrt(0.5))};
  const auto up = compare(mono, stereo, 48000, std::nullopt, std::nullopt);
  ASSERT_TRUE(up) << up.error();
  EXPECT_EQ(up->level_matching, BY_LOUDNESS);
  // The measured loudnesses are equal, so what remains is the 3.01 dB that compare adds to the
  // mono side. It is positive with the mono clip as reference and negative when the roles are
  // swapped.
  EXPECT_NEAR(up->candidate_gain_db, MONO_TO_STEREO_DB, 1e-3);
  const auto down = compare(stereo, mono, 48000, std::nullopt, std::nullopt);
  EXPECT_NEAR(down->candidate_gain_db, -MONO_TO_STEREO_DB, 1e-3);
}

TEST(Compare, RefusalsInTheirOrder) {
  const Clip reference{note(220.0)};
  const Clip silent{std::vector<float>(48000, 0.0f)};
  const Clip shorter_silent{std::vector<float>(47999, 0.0f)};
  // This candidate is both shorter and silent, so the message shows that length is checked before
  // silence.
  EXPECT_EQ(compare(reference, shorter_silent, 48000, std::nullopt, std::nullopt).error(), UNEQUAL_DURATIONS);
  // With equal lengths, a silent clip is refused on either side.
  EXPECT_EQ(compare(reference, silent, 48000, std::nullopt, std::nullopt).error(), SILENT_CLIP);
  EXPECT_EQ(compare(silent, reference, 48000, std::nullopt, std::nullopt).error(), SILENT_CLIP);
  // The features' checks come first, the reference's before the candidate's.
  EXPECT_EQ(compare(reference, shorter_silent, 48000, 20000.0, std::nullopt).error(),
            "fundamental_hz must be finite, positive and no higher than 12000");
  // The lengths differ here too, yet the candidate's own length error is reported, because both
  // clips are measured before they are compared.
  EXPECT_EQ(compare(reference, Clip{std::vector<float>(100)}, 48000, std::nullopt, std::nullopt).error(),
            BAD_LENGTH);
  // A whisper far below -100 dB in every bin is not silence, yet has no audible bin.
  const Clip whisper{times(note(220.0), 1e-5)};
  // With amplitudes of 0.4, 0.2 and 0.1 times 1e-5 the mean square is about 1.05e-11, above the
  // 1e-12 limit for silence. The clip therefore reaches the spectral step, whose threshold never
  // falls below -100 dB.
  EXPECT_EQ(compare(whisper, whisper, 48000, std::nullopt, std::nullopt).error(), NO_AUDIBLE_BINS);
}

TEST(Compare, AnOctaveUpIs1200Cents) {
  const auto m = compare(Clip{note(220.0)}, Clip{note(440.0)}, 48000, std::nullopt, std::nullopt);
  ASSERT_TRUE(m && m->median_pitch_difference_cents);
  // Five cents is about 0.3 % in frequency, which leaves room for the error of two separately
  // tracked pitches.
  EXPECT_NEAR(*m->median_pitch_difference_cents, 1200.0, 5.0);
}

TEST(Compare, HarmonicsPairUpToTheShorterList) {
  // At 8000 Hz: 900 Hz has 4 harmonics below 4000 Hz, 550 Hz has 7.
  const Clip reference{note(900.0, 2.0, 8000)};
  const Clip candidate{note(550.0, 2.0, 8000)};
  const auto m = compare(reference, candidate, 8000, std::nullopt, std::nullopt);
  ASSERT_TRUE(m) << m.error();
  // No fundamental is passed, so the counts rest on the tracked pitch. Four harmonics need a
  // median from 800 up to 1000 Hz, seven one from 500 up to about 571 Hz.
  ASSERT_EQ(m->reference.harmonics.size(), 4u);
  ASSERT_EQ(m->candidate.harmonics.size(), 7u);
  ASSERT_EQ(m->harmonic_differences_db.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(m->harmonic_differences_db[i].first, i + 1);
  // The shorter list sets the count whichever side it is on.
  const auto swapped = compare(candidate, reference, 8000, std::nullopt, std::nullopt);
  EXPECT_EQ(swapped->harmonic_differences_db.size(), 4u);
}

TEST(Compare, NoVoicedFrameNoPitchOrHarmonics) {
  // 2048 samples: no pitch frame and no loudness block, so mean power matches.
  const Clip reference{sines(48000, 2048.0 / 48000, {{440.0, 0.5}})};
  const Clip candidate{sines(48000, 2048.0 / 48000, {{440.0, 0.25}})};
  const auto m = compare(reference, candidate, 48000, std::nullopt, std::nullopt);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->level_matching, BY_POWER);
  EXPECT_NEAR(m->candidate_gain_db, 6.0206, 0.001);
  EXPECT_FALSE(m->median_pitch_difference_cents);
  // With neither a given nor a found fundamental, no harmonics are measured on either side.
  EXPECT_TRUE(m->harmonic_differences_db.empty());

  nlohmann::ordered_json json;
  to_json(json, *m);
  // ordered_json iterates in insertion order, so this checks the order of the keys as well as
  // their names.
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"candidate_gain_db", "level_matching", "resolutions", "envelope_mae_db",
                                            "median_pitch_difference_cents", "harmonic_differences_db", "reference",
                                            "candidate", "interpretation"}));
  // An absent value keeps its key and is written as null.
  EXPECT_TRUE(json["median_pitch_difference_cents"].is_null());
  EXPECT_EQ(json["resolutions"][1]["window_samples"], 2048);
  EXPECT_EQ(json["reference"]["frames"], 2048);
}

TEST(Compare, HarmonicDifferencesArePairs) {
  Match m;
  m.harmonic_differences_db = {{1, 0.0}, {2, -1.5}};
  nlohmann::ordered_json json;
  to_json(json, m);
  // Guards the form of the pairs: arrays with an integer number first, not objects.
  EXPECT_EQ(json["harmonic_differences_db"].dump(), "[[1,0.0],[2,-1.5]]");
}

}  // namespace
}  // namespace zl58_matching
