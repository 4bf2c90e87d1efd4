// Region differences between a reference and a candidate, and the
// preservation check of a candidate against an approved rendering.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/index.h"
#include "wrenfold_analysis/math.h"
#include "zl58_matching/regions.h"

namespace zl58_matching::regions {

namespace math = wrenfold_analysis::math;

namespace {

using Error = tl::unexpected<std::string>;

// -45 dB below the approved envelope's peak counts as inaudible.
constexpr double AUDIBLE = 3.1622776601683795e-05;

// The root of the mean of the squared differences of the pairs, each side
// first raised to `floor`; none without pairs.
template <typename Level>
std::optional<double> rms_difference(std::size_t count, Level level, double floor) {
  // No pairs means nothing was compared, which must not read as a difference of zero.
  if (count == 0) return std::nullopt;
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto [reference, candidate] = level(i);
    // With a floor of -60, levels of -70 and -90 both count as -60 and differ by nothing, so
    // inaudible detail does not add to the error.
    const double d = std::max(reference, floor) - std::max(candidate, floor);
    sum += d * d;
  }
  return math::sqrt(sum / static_cast<double>(count));
}

// Signed, candidate less reference: positive when the candidate is higher. None when either side
// is missing.
std::optional<double> minus(std::optional<double> candidate, std::optional<double> reference) {
  if (!candidate || !reference) return std::nullopt;
  return *candidate - *reference;
}

std::optional<double> magnitude(std::optional<double> value) {
  if (!value) return std::nullopt;
  return std::abs(*value);
}

// Whether some reference peak accounts for this one: close in frequency and at most 6 dB weaker.
// The reach is 30 Hz up to 1500 Hz and 2 % above that, so 60 Hz at 3000 Hz.
bool explained(const Peak& peak, std::span<const Peak> reference) {
  const double reach = std::max(0.02 * peak.hz, 30.0);
  return std::any_of(reference.begin(), reference.end(), [&](const Peak& r) {
    return std::abs(r.hz - peak.hz) < reach && r.relative_db >= peak.relative_db - 6.0;
  });
}

// The verdict over several: false when any is false, else none when there
// is none or any is none, else true.
std::optional<bool> combine(std::span<const std::optional<bool>> verdicts) {
  // An empty optional does not equal false, so this finds only real failures; they outrank
  // unresolved verdicts.
  if (std::any_of(verdicts.begin(), verdicts.end(), [](std::optional<bool> v) { return v == false; })) return false;
  // Here !v asks whether the verdict is missing, not whether it is false.
  if (verdicts.empty() || std::any_of(verdicts.begin(), verdicts.end(), [](std::optional<bool> v) { return !v; })) {
    return std::nullopt;
  }
  return true;
}

}  // namespace

// Compares the measurements pairwise by position, so both lists must describe the same regions in
// the same order. One incompatible pair fails the whole call.
base::expected<std::vector<Difference>, std::string> differences(std::span<const Measurement> reference,
                                                               std::span<const Measurement> candidate) {
  if (reference.size() != candidate.size()) return Error("region measurement counts differ");
  std::vector<Difference> out;
  out.reserve(reference.size());
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const Measurement& r = reference[i];
    const Measurement& c = candidate[i];
    // Band centres compare by value, so a NaN on either side is never equal.
    const bool same_bands = std::equal(r.spectral_band_centres_hz.begin(), r.spectral_band_centres_hz.end(),
                                       c.spectral_band_centres_hz.begin(), c.spectral_band_centres_hz.end(),
                                       [](double a, double b) { return a == b; });
    // The harmonic counts must agree because the comparison below reads both lists with one index.
    if (r.id != c.id || r.harmonics.size() != c.harmonics.size() || !same_bands) {
      return Error("region measurements are incompatible");
    }
    Difference d;
    d.id = r.id;
    d.harmonic_rmse_db = rms_difference(
        r.harmonics.size(),
        [&](std::size_t k) { return std::pair{r.harmonics[k].relative_db, c.harmonics[k].relative_db}; }, -60.0);
    // Without shared bands this reports 0, whereas the harmonic error above stays unset.
    d.spectrum_rmse_db =
        rms_difference(std::min(r.spectral_bands_db.size(), c.spectral_bands_db.size()),
                       [&](std::size_t k) { return std::pair{r.spectral_bands_db[k], c.spectral_bands_db[k]}; }, -80.0)
            .value_or(0.0);
    d.upper_band_difference_db = minus(c.upper_band_db, r.upper_band_db);
    // Estimates past the shorter list are left out. Within it, a missing estimate keeps its place
    // as none, so positions still match the fundamentals.
    const std::size_t shared = std::min(r.fundamental_estimates_hz.size(), c.fundamental_estimates_hz.size());
    for (std::size_t k = 0; k < shared; ++k) {
      const auto& re = r.fundamental_estimates_hz[k];
      const auto& ce = c.fundamental_estimates_hz[k];
      // 1200 cents to the octave: from 440 Hz to 880 Hz is +1200, from 440 Hz to 220 Hz is -1200.
      d.fundamental_differences_cents.push_back(re && ce ? std::optional(1200.0 * math::log2(*ce / *re))
                                                         : std::nullopt);
    }
    if (r.modulation && c.modulation) {
      d.am_depth_difference_db = c.modulation->am_depth_db - r.modulation->am_depth_db;
      d.fm_depth_difference_cents = c.modulation->fm_depth_cents - r.modulation->fm_depth_cents;
    }
    for (const Peak& peak : c.peaks) {
      // Only the candidate's peaks above -35 dB are examined, so a peak that has vanished from the
      // reference is not listed here.
      if (peak.relative_db > -35.0 && !explained(peak, r.peaks)) d.unexplained_peaks.push_back(peak);
    }
    out.push_back(std::move(d));
  }
  return out;
}

// Unset limits are skipped and zero is allowed. NaN and infinity are refused, since comparing
// against them would give a fixed answer whatever the value.
base::expected<void, std::string> Limits::validate() const {
  for (const auto& limit : {envelope_rmse_db, envelope_p95_db, am_depth_db, fm_depth_cents, pitch_cents}) {
    if (limit && (!std::isfinite(*limit) || *limit < 0.0)) return Error(BAD_LIMITS);
  }
  return {};
}

// Also refuses limits that no region could put to use; otherwise the request would yield no check
// at all and go unnoticed.
base::expected<void, std::string> Limits::validate_for(std::span<const Region> regions) const {
  if (auto ok = validate(); !ok) return ok;
  const bool modulated =
      std::any_of(regions.begin(), regions.end(), [](const Region& r) { return r.modulation_hz.has_value(); });
  if ((am_depth_db || fm_depth_cents) && !modulated) {
    return Error("AM/FM limits require at least one region with modulation_hz");
  }
  const bool pitched =
      std::any_of(regions.begin(), regions.end(), [](const Region& r) { return !r.fundamentals_hz.empty(); });
  if (pitch_cents && !pitched) return Error("pitch_cents requires a region with supplied fundamentals");
  return {};
}

// AC power over 50 ms windows every 10 ms, averaged over the channels. The length is taken from
// the first channel, so the others must be at least as long.
std::vector<EnvelopePoint> envelope(Channels channels, std::uint32_t rate) {
  const std::size_t w = sample_count(0.05, rate);
  const std::size_t hop = rate / 100;
  const std::size_t length = channels.empty() ? 0 : channels[0].size();
  std::vector<EnvelopePoint> out;
  // Besides short clips, this stops a zero hop, with which the loop below would not end.
  if (w == 0 || hop == 0 || length < w) return out;
  const double r = static_cast<double>(rate);
  for (std::size_t a = 0; a + w <= length; a += hop) {
    double power = 0.0;
    for (const auto& channel : channels) {
      // The mean is taken per window and channel, so a constant or slowly drifting offset hardly
      // counts as level.
      double mean = 0.0;
      for (std::size_t i = 0; i < w; ++i) mean += static_cast<double>(channel[a + i]);
      mean /= static_cast<double>(w);
      double squares = 0.0;
      for (std::size_t i = 0; i < w; ++i) {
        const double v = static_cast<double>(channel[a + i]) - mean;
        squares += v * v;
      }
      power += squares / static_cast<double>(w);
    }
    // The time is the window's centre. Dividing by the channel count is possible because an empty
    // list has length 0 and returned above.
    out.push_back({static_cast<double>(a + w / 2) / r, power / static_cast<double>(channels.size())});
  }
  return out;
}

// Judges a candidate after matching its overall loudness to the approved clip with one gain. The
// whole clip and then each region get envelope errors, and regions also get pitch and modulation
// changes from differences(). The measurements must be in the order of the regions.
base::expected<Preservation, std::string> preservation(Channels approved, Channels candidate, std::uint32_t rate,
                                                     std::span<const Region> regions,
                                                     std::span<const Measurement> approved_measurements,
                                                     std::span<const Measurement> candidate_measurements,
                                                     const Limits& limits) {
  if (auto ok = validate(approved, rate); !ok) return Error(ok.error());
  if (auto ok = validate(candidate, rate); !ok) return Error(ok.error());
  if (auto ok = limits.validate_for(regions); !ok) return Error(ok.error());
  // Equal lengths at one rate give both envelopes the same frames, so a[k] and b[k] describe the
  // same moment and the time is read from a alone.
  if (approved[0].size() != candidate[0].size()) return Error("approved and candidate durations differ");

  const auto a = envelope(approved, rate);
  const auto b = envelope(candidate, rate);
  const std::size_t frames = std::min(a.size(), b.size());
  double peak = 0.0;
  for (const auto& point : a) peak = std::max(peak, point.power);
  // A clip shorter than one window has no envelope, so its peak stays 0 and it is refused here
  // too.
  if (peak <= 1e-12) return Error("approved signal has no audible AC envelope");
  const double threshold = peak * AUDIBLE;

  double approved_sum = 0.0, candidate_sum = 0.0;
  for (std::size_t k = 0; k < frames; ++k) {
    // The approved clip alone picks the frames, so both sums cover the same moments and noise in
    // its pauses does not affect the gain.
    if (a[k].power >= threshold) {
      approved_sum += a[k].power;
      candidate_sum += b[k].power;
    }
  }
  // Keeps the division below from a zero or vanishing sum.
  if (candidate_sum <= 1e-16) return Error("candidate has no AC energy during approved audible frames");
  // A ratio of powers: a candidate at half the amplitude has a quarter of the power, so the gain
  // is 4, or +6.02 dB.
  const double gain = approved_sum / candidate_sum;

  auto diffs = differences(approved_measurements, candidate_measurements);
  if (!diffs) return Error(diffs.error());

  Preservation out;
  out.candidate_gain_db = 10.0 * math::log10(gain);
  out.limits = limits;
  out.interpretation = INTERPRETATION;

  Region whole;
  whole.id = WHOLE_CLIP;
  whole.seconds = static_cast<double>(approved[0].size()) / static_cast<double>(rate);
  std::vector<std::optional<bool>> verdicts;
  // Entry 0 is the whole clip and entry i is regions[i - 1].
  for (std::size_t entry = 0; entry <= regions.size(); ++entry) {
    const Region& region = entry == 0 ? whole : regions[entry - 1];
    // The whole clip has no measurement of its own. A region without one gets a null here too, and
    // its requested pitch or modulation checks then come out unresolved.
    const Difference* diff = entry == 0 || entry - 1 >= diffs->size() ? nullptr : &(*diffs)[entry - 1];
    PreservationRegion p;
    p.id = region.id;

    std::vector<double> levels;
    for (std::size_t k = 0; k < frames; ++k) {
      const double t = a[k].time;
      const double matched = gain * b[k].power;
      // A frame belongs to a region by its centre, with the start included and the end not, so
      // adjoining regions do not share a frame.
      if (t < region.start || !(t < region.start + region.seconds)) continue;
      // Audible on either side is enough: sound added by the candidate where the approved clip is
      // silent counts as an error.
      if (!(std::max(a[k].power, matched) >= threshold)) continue;
      // The floor of 1e-20 keeps the logarithm finite. An approved power of 0.01 against silence
      // gives |-200 + 20| = 180 dB.
      levels.push_back(std::abs(10.0 * math::log10(std::max(matched, 1e-20)) -
                                10.0 * math::log10(std::max(a[k].power, 1e-20))));
    }
    p.envelope_frames = levels.size();
    if (!levels.empty()) {
      double squares = 0.0;
      for (double d : levels) squares += d * d;
      p.envelope_rmse_db = math::sqrt(squares / static_cast<double>(levels.size()));
      math::sort_total(levels);
      // Nearest rank in the sorted levels: with 20 frames 0.95 x 19 = 18.05 picks index 18, the
      // second largest.
      const double at = math::round(0.95 * static_cast<double>(levels.size() - 1));
      p.envelope_p95_db = levels[base::saturating_index(at, levels.size() - 1)];
    }
    std::optional<double> pitch;
    if (diff) {
      p.am_depth_change_db = magnitude(diff->am_depth_difference_db);
      p.fm_depth_change_cents = magnitude(diff->fm_depth_difference_cents);
      p.fundamental_shifts_cents = diff->fundamental_differences_cents;
      const auto& shifts = p.fundamental_shifts_cents;
      // One unresolved fundamental leaves the pitch value unset, so the check cannot pass on the
      // remaining ones.
      if (!shifts.empty() && std::all_of(shifts.begin(), shifts.end(), [](const auto& s) { return s.has_value(); })) {
        double greatest = 0.0;
        // The size counts, not the direction: shifts of -30 and 12 cents give 30.
        for (const auto& s : shifts) greatest = std::max(greatest, std::abs(*s));
        pitch = greatest;
      }
    }

    // Each requested check: passed, failed or unresolved (no value).
    std::vector<std::optional<bool>> checks;
    // An unset limit adds no entry, while a set limit without a value adds an unresolved one. A
    // value equal to its limit passes.
    const auto check = [&](const std::optional<double>& limit, const std::optional<double>& value) {
      if (!limit) return;
      checks.push_back(value ? std::optional<bool>(*value <= *limit) : std::nullopt);
    };
    check(limits.envelope_rmse_db, p.envelope_rmse_db);
    check(limits.envelope_p95_db, p.envelope_p95_db);
    // Pitch and modulation limits apply only to regions that supply fundamentals or a rate; others
    // are not held to them.
    if (entry > 0 && !region.fundamentals_hz.empty()) check(limits.pitch_cents, pitch);
    if (entry > 0 && region.modulation_hz) {
      check(limits.am_depth_db, p.am_depth_change_db);
      check(limits.fm_depth_cents, p.fm_depth_change_cents);
    }
    p.requested_checks = checks.size();
    p.within_limits = combine(checks);
    // A region with no checks has the verdict none. Adding it would leave the overall verdict
    // unresolved, as when only a pitch limit is set and the whole clip has nothing to check.
    if (!checks.empty()) verdicts.push_back(p.within_limits);
    out.regions.push_back(std::move(p));
  }
  // Without any limits the list is empty, and the overall verdict is none, not true.
  out.within_limits = combine(verdicts);
  return out;
}

}  // namespace zl58_matching::regions
