/*
 * Exercises region measurement comparison from small hand-built values up to whole synthetic
 * clips. The first tests feed made-up measurements straight into differences, so expected figures
 * can be worked out on paper; the next ones check Limits and envelope alone. The later tests
 * mostly go through preserve, which measures both clips over the same regions and hands clips,
 * measurements and limits to preservation. There the result starts with an entry for the whole
 * clip, so the region supplied first is found at index 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "zl58_matching/regions.h"
#include "zl58_matching/regions_testing.h"

namespace zl58_matching::regions {
namespace {

using testing::moving;
using testing::sines;
using Clip = std::vector<std::vector<float>>;

using testing::RATE;

// --- Differences of measurements made by hand ----------------------------------------

Measurement made(std::string id) {
  // Two measurements built with the same id can be compared as they stand, because their band
  // centres agree. Tests then change single fields to create one difference or one mismatch at a
  // time.
  Measurement m;
  m.id = std::move(id);
  m.spectral_band_centres_hz = {20.0, 21.2, 22.5};
  m.spectral_bands_db = {0.0, -10.0, -20.0};
  return m;
}

// Differences are candidate minus reference, and lists of unequal length are compared over their
// common part. The band centres stay three a side, so a shorter level list does not count as
// incompatible.
TEST(RegionDifferences, LevelsFloorAndPairUp) {
  Measurement r = made("a"), c = made("a");
  r.harmonics = {{0, 1, 440, -3.0}, {0, 2, 880, -70.0}};
  c.harmonics = {{0, 1, 441, -4.0}, {0, 2, 882, -80.0}};  // both floored at -60
  r.spectral_bands_db = {0.0, -90.0, -10.0};
  c.spectral_bands_db = {-2.0, -85.0};  // the shorter list; -90 and -85 floor at -80
  r.upper_band_db = -20.0;
  c.upper_band_db = -17.5;
  r.fundamental_estimates_hz = {440.0, std::nullopt, 220.0};
  c.fundamental_estimates_hz = {445.0, 300.0};
  r.modulation = Modulation{5.0, 3.0, 20.0, 50};
  c.modulation = Modulation{5.0, 2.0, 26.0, 50};
  const auto d = differences(std::vector{r}, std::vector{c});
  ASSERT_TRUE(d) << d.error();
  ASSERT_EQ(d->size(), 1u);
  const Difference& x = (*d)[0];
  EXPECT_EQ(x.id, "a");
  // The harmonic errors are 1 and, after flooring, 0, so the mean square is 1/2. For the spectrum
  // they are 2 and 0 over the two paired bands, giving 4/2; the third reference band has no
  // partner and does not enter the mean.
  EXPECT_DOUBLE_EQ(*x.harmonic_rmse_db, std::sqrt(0.5));
  EXPECT_DOUBLE_EQ(x.spectrum_rmse_db, std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(*x.upper_band_difference_db, 2.5);
  ASSERT_EQ(x.fundamental_differences_cents.size(), 2u);
  EXPECT_NEAR(*x.fundamental_differences_cents[0], 1200 * std::log2(445.0 / 440.0), 1e-9);
  // A pair with one missing estimate keeps its place as a null, so positions still match the
  // supplied fundamentals.
  EXPECT_FALSE(x.fundamental_differences_cents[1]);
  EXPECT_DOUBLE_EQ(*x.am_depth_difference_db, -1.0);
  EXPECT_DOUBLE_EQ(*x.fm_depth_difference_cents, 6.0);

  // One side without a value: null.
  c.upper_band_db.reset();
  c.modulation.reset();
  r.harmonics.clear();
  c.harmonics.clear();
  // Both harmonic lists are cleared, since unequal counts would be refused. With no pairs left the
  // error is null and not zero, which would read as a perfect match.
  const Difference y = differences(std::vector{r}, std::vector{c})->at(0);
  EXPECT_FALSE(y.harmonic_rmse_db);
  EXPECT_FALSE(y.upper_band_difference_db);
  EXPECT_FALSE(y.am_depth_difference_db);
  EXPECT_FALSE(y.fm_depth_difference_cents);
}

// A candidate peak counts as explained when a reference peak is both near and strong enough. The
// 1000 Hz case shows that nearness is not just 2 %, which would allow 20 Hz there while 25 Hz is
// accepted. At 3000 Hz the 2 % come to 60 Hz, one less than the 61 Hz gap.
TEST(RegionDifferences, UnexplainedPeaks) {
  Measurement r = made("a"), c = made("a");
  r.peaks = {{1025.0, -15.0}, {3061.0, -20.0}, {4010.0, -16.5}};
  c.peaks = {
      {1000.0, -10.0},  // explained: 25 Hz away, 5 dB weaker
      {2000.0, -35.0},  // never: not above -35
      {3000.0, -20.0},  // 61 Hz away, beyond 2 % of 3000
      {4000.0, -10.0},  // near, but the reference is 6.5 dB weaker
      {5000.0, -34.9},  // nothing near
  };
  const auto d = differences(std::vector{r}, std::vector{c});
  ASSERT_TRUE(d);
  // The unexplained peaks keep the candidate's order and levels.
  EXPECT_EQ((*d)[0].unexplained_peaks, (std::vector<Peak>{{3000.0, -20.0}, {4000.0, -10.0}, {5000.0, -34.9}}));
}

TEST(RegionDifferences, CountsAndPairsMustMatch) {
  const Measurement a = made("a");
  EXPECT_EQ(differences(std::vector{a}, std::vector{a, a}).error(), "region measurement counts differ");
  // Two empty lists match and give a successful, empty result.
  EXPECT_TRUE(differences(std::vector<Measurement>{}, std::vector<Measurement>{}));

  // Ids are compared with case, so "A" does not pair with "a".
  Measurement other_id = made("A");
  Measurement more_harmonics = made("a");
  more_harmonics.harmonics = {{0, 1, 100, 0}};
  Measurement other_bands = made("a");
  other_bands.spectral_band_centres_hz.pop_back();
  Measurement nan_band = made("a");
  // NaN compares unequal to itself, so a NaN centre makes even a measurement paired with its own
  // copy incompatible, as the last check of this test shows.
  nan_band.spectral_band_centres_hz[1] = NAN;
  for (const Measurement& c : {other_id, more_harmonics, other_bands, nan_band}) {
    // The first pair is good and the second is not, so one bad pair has to refuse the whole call.
    EXPECT_EQ(differences(std::vector{a, a}, std::vector{a, c}).error(), "region measurements are incompatible");
  }
  EXPECT_EQ(differences(std::vector{nan_band}, std::vector{nan_band}).error(), "region measurements are incompatible");
}

// --- Limits ---------------------------------------------------------------------------

TEST(RegionLimits, ChecksInOrder) {
  // The three region lists differ in what they can support: plain has neither pitch nor
  // modulation, pitched has fundamentals in its second region, modulated has a modulation rate but
  // no fundamentals. One fitting region in the list is enough for a limit to be accepted.
  const std::vector<Region> plain{{"a", 0, 1, {}, std::nullopt}};
  const std::vector<Region> pitched{{"a", 0, 1, {}, std::nullopt}, {"b", 0, 1, {440.0}, std::nullopt}};
  const std::vector<Region> modulated{{"a", 0, 1, {}, 5.0}};
  const std::string am_fm = "AM/FM limits require at least one region with modulation_hz";
  const std::string pitch = "pitch_cents requires a region with supplied fundamentals";
  struct Case {
    Limits limits;
    std::vector<Region> regions;
    std::string error;
  } cases[] = {
      {{}, plain, ""},
      {{.envelope_rmse_db = 1.0, .envelope_p95_db = 3.0}, plain, ""},
      {{.envelope_p95_db = -1.0}, plain, BAD_LIMITS},
      {{.pitch_cents = -0.0}, pitched, ""},
      {{.pitch_cents = NAN}, pitched, BAD_LIMITS},
      {{.fm_depth_cents = INFINITY}, modulated, BAD_LIMITS},
      {{.am_depth_db = -1.0, .pitch_cents = 5.0}, plain, BAD_LIMITS},  // the form first
      {{.am_depth_db = 1.0}, plain, am_fm},
      {{.fm_depth_cents = 1.0}, pitched, am_fm},
      {{.am_depth_db = 1.0, .fm_depth_cents = 1.0}, modulated, ""},
      {{.am_depth_db = 1.0, .pitch_cents = 5.0}, plain, am_fm},  // AM/FM before pitch
      {{.pitch_cents = 5.0}, modulated, pitch},
      {{.pitch_cents = 5.0}, pitched, ""},
  };
  // The index is printed on failure because the cases carry no names. A passing validation is
  // mapped to the empty string so that both outcomes go through one comparison.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto out = cases[i].limits.validate_for(cases[i].regions);
    EXPECT_EQ(out ? "" : out.error(), cases[i].error) << i;
  }
  // Without regions, validate checks just the form of the values. There is no tolerance around
  // zero: the smallest step below it is refused, while zero itself is a valid limit that demands
  // an exact match.
  EXPECT_EQ(Limits{.envelope_rmse_db = -1e-300}.validate().error(), BAD_LIMITS);
  EXPECT_TRUE(Limits{.envelope_rmse_db = 0.0}.validate());
}

// --- Envelope -------------------------------------------------------------------------

TEST(RegionEnvelope, FiftyMillisecondFramesEveryTenWithoutTheirMean) {
  // 1000 Hz: 50 cycles a frame. An offset on the right channel is removed.
  std::vector<float> left = sines(RATE, 0.2, {{1000.0, 0.5}});
  // The right channel has half the amplitude, 0.25, so a quarter of the power. Left in place, the
  // 0.3 offset would add 0.09 to that channel's power and 0.045 to the average of the two.
  std::vector<float> right(left.size());
  for (std::size_t i = 0; i < left.size(); ++i) right[i] = 0.5f * left[i] + 0.3f;
  const auto env = envelope(Clip{left, right}, RATE);
  // A frame is 2400 samples and the step 480, so 0.2 s give 16 frames. Just frames that fit
  // completely are counted.
  ASSERT_EQ(env.size(), (left.size() - 2400) / 480 + 1);
  for (std::size_t k = 0; k < env.size(); ++k) {
    // The time of a frame is its middle, 1200 samples after its start. Regions select frames by
    // this time.
    EXPECT_DOUBLE_EQ(env[k].time, (480.0 * k + 1200.0) / RATE);
    // A sine of amplitude 0.5 has power 0.125 and one of 0.25 has 0.03125; the envelope holds the
    // mean over the channels. Whole cycles in a frame keep the figure flat from frame to frame.
    EXPECT_NEAR(env[k].power, (0.125 + 0.03125) / 2, 1e-6) << k;
  }
  // One sample short of a frame gives an empty envelope, and exactly one frame gives one entry.
  EXPECT_TRUE(envelope(Clip{std::vector<float>(2399, 1.0f)}, RATE).empty());
  EXPECT_EQ(envelope(Clip{std::vector<float>(2400, 1.0f)}, RATE).size(), 1u);
  // At 44100 Hz: 2205-sample frames every 441.
  const auto odd = envelope(Clip{std::vector<float>(44100, 0.0f)}, 44100);
  EXPECT_EQ(odd.size(), (44100 - 2205) / 441 + 1);
  // Half of the odd frame length 2205 is rounded down to 1102 samples.
  EXPECT_DOUBLE_EQ(odd[1].time, (441.0 + 1102.0) / 44100);
}

// --- Preservation ---------------------------------------------------------------------

struct Run {
  // The inputs of one preservation call, except for the rate, which is RATE throughout, and the
  // measurements, which preserve derives from the clips.
  Clip approved, candidate;
  std::vector<Region> regions;
  Limits limits;
};

// Both sides are measured with the same regions, because the measurements are paired by position
// and id. The checks are EXPECT and not ASSERT, since ASSERT cannot be used in a function that
// returns a value; the early return keeps a failed measurement from being dereferenced.
base::expected<Preservation, std::string> preserve(const Run& run) {
  auto a = analyze(run.approved, RATE, run.regions);
  EXPECT_TRUE(a) << a.error();
  auto c = analyze(run.candidate, RATE, run.regions);
  EXPECT_TRUE(c) << c.error();
  if (!a || !c) return tl::unexpected(std::string("(not measured)"));
  return preservation(run.approved, run.candidate, RATE, run.regions, *a, *c, run.limits);
}

Clip vibrato(double seconds) {
  // One mono carrier with a 5 Hz swing in level and pitch. A single resolved fundamental is what
  // measure needs before it fills in the modulation depths.
  return Clip{moving(RATE, static_cast<std::size_t>(seconds * RATE),
                     {.fc = 440.0, .rate_hz = 5.0, .am_db = 2.0, .fm_cents = 15.0})};
}

// With the five limits set, a region is asked for as many checks as its own fields allow, which
// the requested_checks figures below rely on.
const Limits ALL{.envelope_rmse_db = 0.5, .envelope_p95_db = 1.0, .am_depth_db = 0.5, .fm_depth_cents = 2.0,
                 .pitch_cents = 5.0};

TEST(RegionPreservation, IdenticalClipsPassEveryRequestedCheck) {
  const Clip clip = vibrato(2.0);
  const std::vector<Region> regions{{"held", 0.5, 1.0, {440.0}, 5.0}};
  const auto p = preserve({clip, clip, regions, ALL});
  ASSERT_TRUE(p) << p.error();
  EXPECT_DOUBLE_EQ(p->candidate_gain_db, 0.0);
  EXPECT_EQ(p->limits, ALL);
  // One region was supplied, and the whole-clip entry in front makes two.
  ASSERT_EQ(p->regions.size(), 2u);
  const PreservationRegion& whole = p->regions[0];
  EXPECT_EQ(whole.id, WHOLE_CLIP);
  EXPECT_EQ(whole.envelope_frames, (2 * RATE - 2400) / 480 + 1);
  // The whole-clip entry has no pitch or modulation, so just the two envelope limits apply to it.
  EXPECT_EQ(whole.requested_checks, 2u);
  EXPECT_EQ(whole.envelope_rmse_db, 0.0);
  EXPECT_EQ(whole.envelope_p95_db, 0.0);
  EXPECT_FALSE(whole.am_depth_change_db);
  EXPECT_TRUE(whole.fundamental_shifts_cents.empty());
  EXPECT_EQ(whole.within_limits, true);
  const PreservationRegion& held = p->regions[1];
  EXPECT_EQ(held.id, "held");
  EXPECT_EQ(held.envelope_frames, 100u);  // frame middles from 0.505 to 1.495 s
  // Two envelope checks, AM depth, FM depth and the pitch of the one fundamental.
  EXPECT_EQ(held.requested_checks, 5u);
  EXPECT_EQ(held.am_depth_change_db, 0.0);
  EXPECT_EQ(held.fm_depth_change_cents, 0.0);
  EXPECT_EQ(held.fundamental_shifts_cents, (std::vector<std::optional<double>>{0.0}));
  EXPECT_EQ(held.within_limits, true);
  EXPECT_EQ(p->within_limits, true);
  EXPECT_EQ(p->interpretation, INTERPRETATION);

  // Without limits: nothing requested, every verdict null, figures still there.
  const auto open = preserve({clip, clip, regions, {}});
  ASSERT_TRUE(open);
  // A null verdict here means that nothing was requested. The same null stands for an unresolved
  // check elsewhere, and requested_checks tells the two apart.
  for (const auto& entry : open->regions) {
    EXPECT_EQ(entry.requested_checks, 0u);
    EXPECT_FALSE(entry.within_limits);
    EXPECT_EQ(entry.envelope_rmse_db, 0.0);
  }
  EXPECT_FALSE(open->within_limits);

  // The exact text is compared, so a changed key order or a key left out in place of a null fails
  // the test.
  nlohmann::ordered_json j;
  to_json(j, *open);
  EXPECT_EQ(j["within_limits"], nullptr);
  EXPECT_EQ(j["limits"].dump(),
            R"({"envelope_rmse_db":null,"envelope_p95_db":null,"am_depth_db":null,"fm_depth_cents":null,"pitch_cents":null})");
  EXPECT_EQ(j["regions"][1].dump(),
            R"({"id":"held","envelope_frames":100,"requested_checks":0,"envelope_rmse_db":0.0,"envelope_p95_db":0.0,)"
            R"("am_depth_change_db":0.0,"fm_depth_change_cents":0.0,"fundamental_shifts_cents":[0.0],"within_limits":null})");
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"candidate_gain_db", "limits", "regions", "within_limits", "interpretation"}));
}

TEST(RegionPreservation, HalvedSamplesAreOneGainAndNoEnvelopeChange) {
  const Clip approved = vibrato(2.0);
  Clip candidate = approved;
  // Halving a float is exact for normal values, so the two clips differ by the gain alone.
  for (float& s : candidate[0]) s *= 0.5f;
  const auto p = preserve({approved, candidate, {{"held", 0.5, 1.0, {440.0}, 5.0}}, ALL});
  ASSERT_TRUE(p) << p.error();
  // Half the amplitude is a quarter of the power, and 10 log10(4) is 6.0206 dB of gain to bring
  // the candidate back up. The one gain is applied before the envelopes are compared, so the
  // region errors vanish.
  EXPECT_NEAR(p->candidate_gain_db, 6.020599913279624, 1e-9);
  for (const auto& entry : p->regions) {
    EXPECT_NEAR(*entry.envelope_rmse_db, 0.0, 1e-9);
    EXPECT_NEAR(*entry.envelope_p95_db, 0.0, 1e-9);
  }
  EXPECT_EQ(p->within_limits, true);
}

TEST(RegionPreservation, AnAddedTailRaisesTheEnvelopeErrors) {
  Clip approved{sines(RATE, 2.0, {{440.0, 0.5}})};
  const Clip candidate = approved;
  // Silencing the approved clip after 1 s makes the candidate's unchanged tone the added tail.
  std::fill(approved[0].begin() + RATE, approved[0].end(), 0.0f);
  const auto p = preserve({approved, candidate, {{"start", 0.0, 0.5, {440.0}}}, {.envelope_rmse_db = 1.0}});
  ASSERT_TRUE(p) << p.error();
  // The tolerance leaves room for frames across the 1 s mark, where the approved side holds less
  // of the tone than the candidate.
  EXPECT_NEAR(p->candidate_gain_db, 0.0, 0.3);  // matched on the approved audible frames
  const PreservationRegion& whole = p->regions[0];
  EXPECT_EQ(whole.envelope_frames, (2 * RATE - 2400) / 480 + 1);  // the tail counts
  EXPECT_GT(*whole.envelope_rmse_db, 50.0);
  EXPECT_GT(*whole.envelope_p95_db, 100.0);
  EXPECT_EQ(whole.within_limits, false);
  // The region covers just the part that is alike and passes, yet the failed whole-clip entry
  // decides the overall verdict.
  EXPECT_EQ(p->regions[1].within_limits, true);
  EXPECT_EQ(p->within_limits, false);
}

TEST(RegionPreservation, InaudibleRegionsAndNullEstimatesLeaveChecksUnresolved) {
  // The approved note ends at 1 s; faint noise follows, below -45 dB on both
  // sides. The candidate has a competing peak beside its fundamental.
  Clip approved{sines(RATE, 2.0, {{440.0, 0.5}})};
  // The 460 Hz tone lies above the search range, which ends at 4 % or 457.6 Hz, so 440 Hz is still
  // the peak found. It lies inside the 8 % range searched for competitors, and its power ratio of
  // 0.64 exceeds the 0.251 that near tolerates.
  Clip candidate{sines(RATE, 2.0, {{440.0, 0.5}, {460.0, 0.4}})};
  std::uint32_t state = 7;
  for (std::size_t i = RATE; i < 2 * RATE; ++i) {
    // The fixed seed and wrapping unsigned arithmetic give the same noise in each run. After the
    // shift 24 bits remain, which a float holds exactly, and the result lies within half a
    // thousandth of zero.
    state = state * 1664525u + 1013904223u;
    const float noise = 1e-3f * (static_cast<float>(state >> 8) / static_cast<float>(1 << 24) - 0.5f);
    approved[0][i] = noise;
    candidate[0][i] = noise;
  }
  const std::vector<Region> regions{{"note", 0.2, 0.5, {440.0}}, {"after", 1.2, 0.3}};
  const auto p = preserve({approved, candidate, regions, {.envelope_rmse_db = 100.0, .pitch_cents = 5.0}});
  ASSERT_TRUE(p) << p.error();
  const PreservationRegion& note = p->regions[1];
  EXPECT_EQ(note.fundamental_shifts_cents, (std::vector<std::optional<double>>{std::nullopt}));
  EXPECT_EQ(note.requested_checks, 2u);
  EXPECT_EQ(note.within_limits, std::nullopt);  // envelope passes, pitch unresolved
  const PreservationRegion& after = p->regions[2];
  // No approved frame in this region is audible, so there is nothing to average and both figures
  // are null. The envelope check still counts as requested and stays unresolved.
  EXPECT_EQ(after.envelope_frames, 0u);
  EXPECT_FALSE(after.envelope_rmse_db);
  EXPECT_FALSE(after.envelope_p95_db);
  EXPECT_EQ(after.requested_checks, 1u);
  EXPECT_EQ(after.within_limits, std::nullopt);
  EXPECT_EQ(p->regions[0].within_limits, true);
  // The whole clip passes, but two unresolved regions keep the overall verdict from being true.
  EXPECT_EQ(p->within_limits, std::nullopt);

  // A failed check outweighs unresolved ones.
  const auto strict = preserve({approved, candidate, regions, {.envelope_rmse_db = 0.0, .pitch_cents = 5.0}});
  ASSERT_TRUE(strict);
  // The two tones beat, so the envelopes cannot agree exactly and the zero limit fails. The pitch
  // check of the same region is still unresolved, and the verdict is false all the same.
  EXPECT_EQ(strict->regions[1].within_limits, false);
  EXPECT_EQ(strict->within_limits, false);
}

TEST(RegionPreservation, ThePercentileIsTakenAtTheRoundedIndex) {
  // The candidate swells from 1 s on, so inside 1.5 .. 1.61 s its eleven
  // frames differ more and more; 0.95 x 10 = 9.5 rounds to 10, the largest.
  const Clip approved{sines(RATE, 2.0, {{1000.0, 0.5}})};
  Clip candidate = approved;
  for (std::size_t i = RATE; i < 2 * RATE; ++i) {
    // The factor grows from 1 at 1 s towards 3 at 2 s, so the frame errors differ from one another
    // and the chosen index shows in the result.
    candidate[0][i] *= static_cast<float>(1.0 + 2.0 * static_cast<double>(i - RATE) / RATE);
  }
  const std::vector<Region> regions{{"swell", 1.5, 0.11}};
  const auto p = preserve({approved, candidate, regions, {}});
  ASSERT_TRUE(p) << p.error();
  const PreservationRegion& swell = p->regions[1];
  ASSERT_EQ(swell.envelope_frames, 11u);

  const auto a = envelope(approved, RATE);
  const auto b = envelope(candidate, RATE);
  // The reported gain is in dB of power, hence the division by 10 and not by 20.
  const double gain = std::pow(10.0, p->candidate_gain_db / 10.0);
  std::vector<double> d;
  double squares = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    // The window is half open and tested on frame middles: 1.505 to 1.605 s, which are the eleven
    // frames expected.
    if (a[k].time < 1.5 || a[k].time >= 1.61) continue;
    d.push_back(std::abs(10 * std::log10(gain * b[k].power) - 10 * std::log10(a[k].power)));
    squares += d.back() * d.back();
  }
  ASSERT_EQ(d.size(), 11u);
  std::sort(d.begin(), d.end());
  // The two largest errors have to be clearly apart, or taking index 9 in place of 10 would slip
  // through the comparison below.
  ASSERT_GT(d[10] - d[9], 0.01);
  EXPECT_NEAR(*swell.envelope_p95_db, d[10], 1e-9);
  EXPECT_NEAR(*swell.envelope_rmse_db, std::sqrt(squares / 11), 1e-9);
}

TEST(RegionPreservation, Refusals) {
  const Clip tone{sines(RATE, 1.0, {{440.0, 0.5}})};
  const std::vector<Region> regions{{"a", 0.0, 0.5, {440.0}}};
  // The one valid measurement serves both sides in the table, so its refusals come from the clips
  // or the limits and not from the measurements.
  const auto m = analyze(tone, RATE, regions);
  ASSERT_TRUE(m);
  const Clip shorter{std::vector<float>(tone[0].begin(), tone[0].end() - 1)};
  const Clip silent{std::vector<float>(RATE, 0.0f)};
  // 1024 samples are less than one envelope frame of 2400, so this clip has sound but an empty
  // envelope.
  const Clip brief{std::vector<float>(tone[0].begin(), tone[0].begin() + 1024)};
  const Clip three{tone[0], tone[0], tone[0]};
  struct Case {
    const char* what;
    Clip approved, candidate;
    Limits limits;
    std::string error;
  } cases[] = {
      {"approved rejected", three, tone, {}, BAD_SHAPE},
      {"candidate rejected", tone, Clip{std::vector<float>(10)}, {}, BAD_LENGTH},
      {"limits", tone, tone, {.pitch_cents = -1.0}, BAD_LIMITS},
      {"limits against the regions", tone, tone, {.am_depth_db = 1.0}, "AM/FM limits require at least one region with modulation_hz"},
      {"lengths", tone, shorter, {}, "approved and candidate durations differ"},
      {"silent approved", silent, tone, {}, "approved signal has no audible AC envelope"},
      {"under 50 ms", brief, brief, {}, "approved signal has no audible AC envelope"},
      {"silent candidate", tone, silent, {}, "candidate has no AC energy during approved audible frames"},
  };
  for (const Case& c : cases) {
    const auto out = preservation(c.approved, c.candidate, RATE, regions, *m, *m, c.limits);
    // A case that is wrongly accepted shows as "(passed)" in place of an error text.
    EXPECT_EQ(out ? "(passed)" : out.error(), c.error) << c.what;
  }
  // The differences' own refusals come through unchanged.
  const auto out = preservation(tone, tone, RATE, regions, *m, std::vector<Measurement>{}, {});
  EXPECT_EQ(out.error(), "region measurement counts differ");
}

}  // namespace
}  // namespace zl58_matching::regions
