// Named windows of a clip ("regions") measured so that a reference and a
// rendered candidate compare directly: where the supplied fundamentals lie,
// their first eight harmonics, a semitone band spectrum, the strongest
// peaks, the level above 6 kHz and, at a supplied rate, the depth of
// amplitude and frequency modulation. Every level is relative to a
// reference measured inside the same region. On top of the measurements:
// the differences between two clips' regions and the preservation check of
// a candidate against an approved rendering.
//
// Pure computation on the caller's thread; every failure is a message text
// without a final full stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include "base/expected.h"
#include <vector>

#include "zl58_matching/clip.h"

namespace zl58_matching::regions {

// The limits of the region checks.
inline constexpr std::size_t MAX_REGIONS = 32;
inline constexpr std::size_t MAX_ID_BYTES = 64;
inline constexpr std::size_t MIN_REGION_SAMPLES = 1024;
inline constexpr std::size_t MAX_FUNDAMENTALS = 10;
inline constexpr double MAX_TOTAL_SECONDS = 120.0;
inline constexpr double MIN_MODULATION_HZ = 0.1;
inline constexpr double MAX_MODULATION_HZ = 30.0;
// The longest analysis window; longer regions average half-overlapping
// frames of this length.
inline constexpr std::size_t MAX_WINDOW = 65536;
inline constexpr std::size_t HARMONICS = 8;
inline constexpr std::size_t MAX_BANDS = 120;
inline constexpr std::size_t MAX_PEAKS = 24;
// The id of the whole clip's entry of a preservation result.
inline constexpr const char* WHOLE_CLIP = "__whole_clip";

inline constexpr const char* NORMALIZED_ON_FUNDAMENTALS = "sum of supplied fundamental bands; chord overlap retained";
inline constexpr const char* NORMALIZED_ON_BAND = "50\u20131000Hz power";

inline constexpr const char* CARRIER_WARNING =
    "Carrier unresolved: comparable peaks within \u00b18% of a supplied fundamental (integrated power within 6 dB, "
    "separated by more than max(two physical-resolution bins, 1.5 times the supplied modulation rate)). Harmonic "
    "anchors remain spectral peaks; pitch and AM/FM checks are unresolved, not passed. Use a clearer region for "
    "carrier measurements.";
inline constexpr const char* CHORD_WARNING =
    "Chord harmonic bands may overlap: energies are aggregate, not separated voices; normalization is shared across "
    "all fundamentals.";
inline constexpr const char* MODULATION_WARNING =
    "AM/FM unresolved: use one isolated fundamental, at least three modulation cycles, a stable audible region and a "
    "reliable50ms window response (rates above roughly11Hz are unresolved). Null does not mean no movement.";

inline constexpr const char* INTERPRETATION =
    "One common AC-energy gain from approved audible frames;50ms AC RMS/10ms hop; union of approved/candidate "
    "audible frames includes added tails. Explicit engineering limits are not perceptual approval. Modulation needs "
    "three resolved cycles in a monophonic region; unresolved requested checks stay null.";

// One requested window of a clip.
struct Region {
  std::string id;       // 1 to 64 bytes, unique in a call (byte for byte)
  double start = 0.0;   // seconds from the clip's first frame
  double seconds = 0.0; // the window's duration
  std::vector<double> fundamentals_hz = {};  // at most 10
  std::optional<double> modulation_hz = std::nullopt;

  friend bool operator==(const Region&, const Region&) = default;
};

// One harmonic of a supplied fundamental.
struct Partial {
  std::size_t fundamental_index = 0;  // position in the region's fundamentals_hz
  std::size_t number = 0;             // 1 to 8
  double hz = 0.0;
  double relative_db = 0.0;

  friend bool operator==(const Partial&, const Partial&) = default;
};

struct Peak {
  double hz = 0.0;
  double relative_db = 0.0;

  friend bool operator==(const Peak&, const Peak&) = default;
};

// Depths are amplitudes of a fitted sinusoid: half the peak-to-peak swing.
struct Modulation {
  double rate_hz = 0.0;  // the supplied rate, unchanged
  double am_depth_db = 0.0;
  double fm_depth_cents = 0.0;
  std::size_t frames = 0;  // analysis frames used

  friend bool operator==(const Modulation&, const Modulation&) = default;
};

// One region's result; levels are dB relative to the region's
// normalisation reference.
struct Measurement {
  std::string id;
  double start = 0.0;
  double seconds = 0.0;
  // Per supplied fundamental: the anchor when its carrier is resolved.
  std::vector<std::optional<double>> fundamental_estimates_hz;
  std::vector<double> harmonic_anchors_hz;
  // Per supplied fundamental: the anchor bin against the strongest bin (-40 to 0).
  std::vector<double> fundamental_peak_support_db;
  double fft_bin_hz = 0.0;
  double physical_resolution_hz = 0.0;
  std::string normalization;
  std::vector<Partial> harmonics;  // by fundamental, numbers ascending
  std::vector<double> spectral_band_centres_hz;
  std::vector<double> spectral_bands_db;
  std::optional<double> upper_band_db;  // from 6 kHz; none at 12000 Hz and below
  std::vector<Peak> peaks;              // at most 24, strongest first
  std::optional<Modulation> modulation;
  std::vector<std::string> warnings;

  friend bool operator==(const Measurement&, const Measurement&) = default;
};

// A region's averaged one-sided power spectrum (bins add up to the
// window-weighted mean square of the mean-removed samples).
struct Spectrum {
  std::vector<double> power;  // N/2 + 1 bins
  double bin_hz = 0.0;        // rate / N
  double resolution_hz = 0.0; // rate / window length
  std::size_t frames = 0;
};

// What the anchor search finds near one supplied fundamental.
struct Anchor {
  double hz = 0.0;
  double support_db = 0.0;
  bool resolved = false;  // no comparable peak competes with it
};

// --- Measurement ---------------------------------------------------------------

// validate, then validate_regions, then measure for each region in order;
// the first error ends the call. Up to `threads` regions are measured at
// once (this thread among them); the measurements and the error are the
// same with any number.
base::expected<std::vector<Measurement>, std::string> analyze(Channels channels, std::uint32_t rate,
                                                            std::span<const Region> regions, unsigned threads = 1);

// The region checks, in order; the first failure's message.
base::expected<void, std::string> validate_regions(Channels channels, std::uint32_t rate,
                                                 std::span<const Region> regions);

// One region that passed the region checks.
base::expected<Measurement, std::string> measure(Channels channels, std::uint32_t rate, const Region& region);

// The region's first sample and sample count: start and seconds times the
// rate, rounded half away from zero and saturated to the index range.
struct Samples {
  std::size_t start = 0;
  std::size_t count = 0;
};
Samples samples_of(const Region& region, std::uint32_t rate);
// `seconds` at `rate` as a sample count, rounded half away from zero and
// saturated (NaN and negatives give 0).
std::size_t sample_count(double seconds, std::uint32_t rate);

// A copy of `count` samples from `start` of every channel (which must hold them).
std::vector<std::vector<float>> crop(Channels channels, Samples window);

// The averaged spectrum of the (cropped) channels: windows of
// min(n, 65536) samples, mean removed, Hann-windowed and zero-padded to a
// power of two, half overlapping, the last one ending with the region.
Spectrum spectrum(Channels channels, std::uint32_t rate);

// The summed power of the bins from ceil(lo / bin) up to (not including)
// ceil(hi / bin), both clamped to the spectrum.
double band(const Spectrum& spectrum, double lo, double hi);

// The anchor near the supplied fundamental `f`: the strongest local peak
// within 4 %, refined, and whether a comparable peak within 8 % makes the
// carrier unresolved.
base::expected<Anchor, std::string> near(const Spectrum& spectrum, double f, std::optional<double> modulation_hz);

// --- Modulation ----------------------------------------------------------------

// The AM and FM depths of the carrier `fc` at the rate `fm` inside the
// cropped channels; none when the region cannot support a figure.
std::optional<Modulation> modulation(Channels channels, std::uint32_t rate, double fc, double fm);

// The amplitude at rate `f` of a least-squares fit of
// c0 + c1 t + a cos 2 pi f t + b sin 2 pi f t; none for fewer than 12
// points, fewer than three cycles or a singular system.
std::optional<double> periodic(std::span<const double> times, std::span<const double> values, double f);

// The mean-removed samples of the channel with the most power (the later
// on equal power).
std::vector<double> ac_strongest(Channels channels);

// --- Differences and preservation ------------------------------------------------

struct Difference {
  std::string id;
  std::optional<double> harmonic_rmse_db;
  double spectrum_rmse_db = 0.0;
  std::optional<double> upper_band_difference_db;
  std::vector<std::optional<double>> fundamental_differences_cents;
  std::optional<double> am_depth_difference_db;
  std::optional<double> fm_depth_difference_cents;
  std::vector<Peak> unexplained_peaks;

  friend bool operator==(const Difference&, const Difference&) = default;
};

// Preservation limits; an absent one is a check not requested.
struct Limits {
  std::optional<double> envelope_rmse_db = std::nullopt;
  std::optional<double> envelope_p95_db = std::nullopt;
  std::optional<double> am_depth_db = std::nullopt;
  std::optional<double> fm_depth_cents = std::nullopt;
  std::optional<double> pitch_cents = std::nullopt;

  // Each present limit finite and not negative (-0 passes).
  base::expected<void, std::string> validate() const;
  // validate, then the region fields the AM/FM and pitch limits need.
  base::expected<void, std::string> validate_for(std::span<const Region> regions) const;

  friend bool operator==(const Limits&, const Limits&) = default;
};

inline constexpr const char* BAD_LIMITS = "preservation limits must be finite and nonnegative";

struct PreservationRegion {
  std::string id;
  std::size_t envelope_frames = 0;
  std::size_t requested_checks = 0;
  std::optional<double> envelope_rmse_db;
  std::optional<double> envelope_p95_db;
  std::optional<double> am_depth_change_db;
  std::optional<double> fm_depth_change_cents;
  std::vector<std::optional<double>> fundamental_shifts_cents;
  std::optional<bool> within_limits;

  friend bool operator==(const PreservationRegion&, const PreservationRegion&) = default;
};

struct Preservation {
  double candidate_gain_db = 0.0;
  Limits limits;
  std::vector<PreservationRegion> regions;  // the whole clip first
  std::optional<bool> within_limits;
  std::string interpretation;

  friend bool operator==(const Preservation&, const Preservation&) = default;
};

// One AC power a 10 ms hop over 50 ms frames, at the frame's middle.
struct EnvelopePoint {
  double time = 0.0;   // seconds
  double power = 0.0;  // mean square of the mean-removed frame, averaged over channels

  friend bool operator==(const EnvelopePoint&, const EnvelopePoint&) = default;
};

// Region by region (same regions on both sides), how far the candidate's
// measurements lie from the reference's.
base::expected<std::vector<Difference>, std::string> differences(std::span<const Measurement> reference,
                                                               std::span<const Measurement> candidate);

std::vector<EnvelopePoint> envelope(Channels channels, std::uint32_t rate);

// Whether the candidate keeps what the approved rendering had: one gain
// matches the candidate to the approved clip, the envelopes are compared
// where either is audible, and the changes are checked against `limits`.
// Both measurement lists come from analyze over `regions`.
base::expected<Preservation, std::string> preservation(Channels approved, Channels candidate, std::uint32_t rate,
                                                     std::span<const Region> regions,
                                                     std::span<const Measurement> approved_measurements,
                                                     std::span<const Measurement> candidate_measurements,
                                                     const Limits& limits);

// --- JSON forms: keys in field order, null for an absent or non-finite number ---

void to_json(nlohmann::ordered_json& out, const Region& value);
void to_json(nlohmann::ordered_json& out, const Partial& value);
void to_json(nlohmann::ordered_json& out, const Peak& value);
void to_json(nlohmann::ordered_json& out, const Modulation& value);
void to_json(nlohmann::ordered_json& out, const Measurement& value);
void to_json(nlohmann::ordered_json& out, const Difference& value);
void to_json(nlohmann::ordered_json& out, const Limits& value);
void to_json(nlohmann::ordered_json& out, const PreservationRegion& value);
void to_json(nlohmann::ordered_json& out, const Preservation& value);

}  // namespace zl58_matching::regions
