/*
 * Measures how far a candidate clip lies from a reference once their levels are matched. The
 * features of both clips come first, then the refusals for unequal or silent input, then a single
 * gain taken from loudness or, failing that, from mean power. That gain feeds the three spectral
 * tasks and the envelope error, so it has to be fixed before they start; the pitch and harmonic
 * differences do not use it. The features are moved into the result last, after everything that
 * reads them, and to_json writes the result as ordered JSON.
 */
#include "zl58_matching/compare.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/side_by_side.h"

#include "wrenfold_analysis/fft.h"
#include "wrenfold_analysis/json.h"
#include "wrenfold_analysis/math.h"

namespace zl58_matching {

namespace math = wrenfold_analysis::math;

namespace {

// Short windows follow changes in time, long ones separate close frequencies: at 48000 Hz the bins
// are 93.75, 23.4 and 5.9 Hz wide.
constexpr std::size_t WINDOWS[] = {512, 2048, 8192};


// Loudness as it would play on two channels, when the clip has one.
std::optional<double> stereo_loudness(const Features& features, std::size_t channels) {
  const auto integrated = features.loudness.integrated;
  if (!integrated) return std::nullopt;
  // A mono clip at -20 LUFS counts as -16.99, the sum of two equal channels.
  return *integrated + (channels == 1 ? MONO_TO_STEREO_DB : 0.0);
}

// The gain is added after the conversion to dB, so no samples are scaled and the candidate's own
// features stay as measured.
std::vector<double> levels(const std::vector<double>& powers, double gain) {
  std::vector<double> out(powers.size());
  for (std::size_t k = 0; k < powers.size(); ++k) out[k] = db(powers[k]) + gain;
  return out;
}

// The mean |a - b| over the bins of every frame of size `s` where either
// side lies above 60 dB under the frame's peak (and above -100 dB).
base::expected<Resolution, std::string> resolution(Channels reference, Channels candidate, std::size_t s, double gain) {
  const std::vector<double> window = wrenfold_analysis::fft::hann(s);
  const std::size_t hop = s / 4;
  // The length is read from the reference alone; compare has already refused clips of different
  // lengths.
  const std::size_t length = reference[0].size();
  double sum = 0.0;
  std::size_t count = 0;
  // Starts run up to the clip's end, so the last frames reach past it. 48000 samples at s = 512
  // give a hop of 128 and 375 frames.
  for (std::size_t start = 0; start < length; start += hop) {
    const std::vector<double> a = levels(frame(reference, start, s, window), 0.0);
    const std::vector<double> b = levels(frame(candidate, start, s, window), gain);
    double peak = -120.0;
    for (double v : a) peak = std::max(peak, v);
    for (double v : b) peak = std::max(peak, v);
    // A shared peak of -10 dB puts the threshold at -70; a peak of -50 would give -110, so -100
    // applies instead.
    const double threshold = std::max(peak - 60.0, -100.0);
    for (std::size_t k = 0; k < a.size(); ++k) {
      // One audible side is enough, so a partial missing from the other clip counts with its full
      // distance: -20 against -90 adds 70 dB.
      if (std::max(a[k], b[k]) > threshold) {
        sum += std::abs(a[k] - b[k]);
        ++count;
      }
    }
  }
  // Without a counted bin the mean would be 0 / 0, hence the refusal.
  if (count == 0) return tl::unexpected(NO_AUDIBLE_BINS);
  return Resolution{s, hop, sum / static_cast<double>(count), count};
}

// Here the 60 dB range hangs from the loudest block of the two whole clips, not from each frame's
// peak, and there is no fixed lower limit. With a top of -12 dB, a pair counts when either side is
// above -72.
double envelope_error(const Features& reference, const Features& candidate, double gain) {
  double top = -120.0;
  for (const auto& point : reference.envelope) top = std::max(top, point.second);
  for (const auto& point : candidate.envelope) top = std::max(top, point.second + gain);
  const std::size_t pairs = std::min(reference.envelope.size(), candidate.envelope.size());
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    const double r = reference.envelope[i].second;
    const double c = candidate.envelope[i].second + gain;
    if (std::max(r, c) > top - 60.0) {
      sum += std::abs(r - c);
      ++count;
    }
  }
  // No counted pair gives 0.0 and not an error, unlike resolution.
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

}  // namespace

base::expected<Match, std::string> compare(Channels reference, Channels candidate, std::uint32_t rate,
                                         std::optional<double> fundamental_hz,
                                         std::optional<double> modulation_hz) {
  // The two clips measured side by side, then the three resolutions: each
  // result is what it would be alone.
  base::expected<Features, std::string> ref = tl::unexpected(std::string()), cand = ref;
  // Each task assigns only its own result, replacing the empty error it started with, so the two
  // share no writable state.
  const auto measure_reference = [&] { ref = features(reference, rate, fundamental_hz, modulation_hz); };
  const auto measure_candidate = [&] { cand = features(candidate, rate, fundamental_hz, modulation_hz); };
  const base::FunctionRef<void()> both[] = {measure_reference, measure_candidate};
  base::side_by_side(both, MEASURE_THREAD);
  // The reference's error is returned first, whichever task ended earlier.
  if (!ref) return tl::unexpected(ref.error());
  if (!cand) return tl::unexpected(cand.error());
  if (ref->frames != cand->frames) return tl::unexpected(UNEQUAL_DURATIONS);
  if (energy(reference) <= 1e-12 || energy(candidate) <= 1e-12) return tl::unexpected(SILENT_CLIP);

  Match out;
  const auto ref_loudness = stereo_loudness(*ref, reference.size());
  const auto cand_loudness = stereo_loudness(*cand, candidate.size());
  // Both clips need a loudness; if one lacks it, both fall back to RMS, since a LUFS value minus
  // an RMS level would mean nothing. A reference at -20 and a candidate at -26 give a gain of +6.
  if (ref_loudness && cand_loudness) {
    out.candidate_gain_db = *ref_loudness - *cand_loudness;
    out.level_matching = BY_LOUDNESS;
  } else {
    out.candidate_gain_db = ref->rms_dbfs - cand->rms_dbfs;
    out.level_matching = BY_POWER;
  }
  std::array<base::expected<Resolution, std::string>, std::size(WINDOWS)> resolved;
  const auto at = [&](std::size_t i) {
    // The index is captured by value because the parameter is gone once `at` returns. The rest is
    // captured by reference, including the gain, which is already final here.
    return [&, i] { resolved[i] = resolution(reference, candidate, WINDOWS[i], out.candidate_gain_db); };
  };
  const auto small = at(0), middle = at(1), large = at(2);
  // The order of the tasks does not affect the output: each writes the slot of its own index, so
  // the resolutions stay in the order of WINDOWS.
  const base::FunctionRef<void()> each[] = {large, middle, small};
  // A slot that no task filled would hold a default Resolution and pass as a success, so the two
  // counts must agree.
  static_assert(std::size(each) == std::size(WINDOWS));
  base::side_by_side(each, MEASURE_THREAD);
  for (auto& r : resolved) {
    if (!r) return tl::unexpected(r.error());
    out.resolutions.push_back(*r);
  }
  out.envelope_mae_db = envelope_error(*ref, *cand, out.candidate_gain_db);
  if (ref->pitch.median_hz && cand->pitch.median_hz) {
    // Positive when the candidate is higher: 440 Hz against 220 Hz gives 1200 cents.
    out.median_pitch_difference_cents = 1200.0 * math::log2(*cand->pitch.median_hz / *ref->pitch.median_hz);
  }
  // Pairing by position also pairs by number, because harmonics_of counts from 1 without gaps.
  // Each level is relative to its own clip's fundamental, so the gain plays no part.
  const std::size_t pairs = std::min(ref->harmonics.size(), cand->harmonics.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    out.harmonic_differences_db.emplace_back(
        ref->harmonics[i].number,
        cand->harmonics[i].relative_to_fundamental_db - ref->harmonics[i].relative_to_fundamental_db);
  }
  out.reference = std::move(*ref);
  out.candidate = std::move(*cand);
  out.interpretation = MATCH_INTERPRETATION;
  return out;
}

using wrenfold_analysis::number_or_null;

void to_json(nlohmann::ordered_json& out, const Resolution& value) {
  out = nlohmann::ordered_json::object();
  out["window_samples"] = value.window_samples;
  out["hop_samples"] = value.hop_samples;
  out["spectral_mae_db"] = number_or_null(value.spectral_mae_db);
  out["compared_bins"] = value.compared_bins;
}

void to_json(nlohmann::ordered_json& out, const Match& value) {
  out = nlohmann::ordered_json::object();
  out["candidate_gain_db"] = number_or_null(value.candidate_gain_db);
  out["level_matching"] = value.level_matching;
  // ordered_json keeps its members in a vector, so adding another key may move them. This
  // reference must not be used after the next key is added.
  nlohmann::ordered_json& resolutions = out["resolutions"] = nlohmann::ordered_json::array();
  for (const Resolution& r : value.resolutions) to_json(resolutions.emplace_back(), r);
  out["envelope_mae_db"] = number_or_null(value.envelope_mae_db);
  out["median_pitch_difference_cents"] = number_or_null(value.median_pitch_difference_cents);
  nlohmann::ordered_json& harmonics = out["harmonic_differences_db"] = nlohmann::ordered_json::array();
  // A two-element list whose first element is a number becomes an array; a string there would make
  // push_back add an object member.
  for (const auto& [number, difference] : value.harmonic_differences_db)
    harmonics.push_back({number, number_or_null(difference)});
  to_json(out["reference"], value.reference);
  to_json(out["candidate"], value.candidate);
  out["interpretation"] = value.interpretation;
}

}  // namespace zl58_matching
