/*
 * Measures one clip and writes the result as JSON. After the arguments are checked, the pitch
 * track runs beside loudness, onsets and envelope, each task filling its own members of the
 * result. The harmonic part has to wait for them, since the pitch median stands in for a
 * fundamental that was not given. It then averages a long spectrum and reads levels from it with
 * peak_near, at each harmonic and, when they can be told apart, at its sidebands.
 */
#include "zl58_matching/features.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/index.h"
#include "base/io/number_form.h"
#include "base/side_by_side.h"
#include "wrenfold_analysis/fft.h"
#include "wrenfold_analysis/json.h"
#include "wrenfold_analysis/math.h"
#include "wrenfold_analysis/onsets.h"
#include "wrenfold_analysis/peak.h"

namespace zl58_matching {

namespace math = wrenfold_analysis::math;

namespace {

// Nothing when `value` is absent or finite, positive and at most `limit`.
base::expected<void, std::string> within(std::optional<double> value, const char* name, double limit) {
  if (!value || (std::isfinite(*value) && *value > 0.0 && *value <= limit)) return {};
  // The limit in its shortest plain decimal: 12000, 5512.5, never 1.2e+04.
  return tl::unexpected(
      fmt::format("{} must be finite, positive and no higher than {}", name, base::Exact{limit}));
}

std::vector<std::pair<double, double>> envelope_of(Channels channels, std::uint32_t rate) {
  const std::size_t length = channels[0].size();
  // 48000 Hz gives blocks of 480 samples. The division rounds down, so 22050 Hz gives 220,
  // slightly under 10 ms. The minimum of 1 keeps the loop advancing at rates below 100.
  const std::size_t block = std::max<std::size_t>(rate / 100, 1);
  std::vector<std::pair<double, double>> out;
  // The extra entry leaves room for a last, partial block.
  out.reserve(length / block + 1);
  for (std::size_t start = 0; start < length; start += block) {
    const std::size_t end = std::min(length, start + block);
    double sum = 0.0;
    for (const auto& channel : channels) {
      for (std::size_t i = start; i < end; ++i) sum += static_cast<double>(channel[i]) * static_cast<double>(channel[i]);
    }
    // The last block may be shorter, so the mean divides by the samples really summed, over all
    // channels.
    const double count = static_cast<double>(end - start) * static_cast<double>(channels.size());
    out.emplace_back(static_cast<double>(start) / static_cast<double>(rate), db(sum / count));
  }
  return out;
}

std::vector<Harmonic> harmonics_of(std::span<const double> spectrum, std::uint32_t rate, double bin_hz, double f0,
                                   std::optional<double> modulation_hz) {
  const double l0 = peak_near(spectrum, f0, bin_hz);
  // Without a modulation rate this is 0, and only the harmonic itself has to lie below Nyquist.
  const double m = modulation_hz.value_or(0.0);
  // peak_near reads one bin to each side of its centre. Centres more than three bins apart still
  // differ by at least three after rounding, so the sideband's bins never overlap the harmonic's.
  // With bins of 0.73 Hz, the modulation must exceed about 2.2 Hz.
  const bool sidebands = modulation_hz.has_value() && m > 3.0 * bin_hz;
  const double nyquist = static_cast<double>(rate) / 2.0;
  std::vector<Harmonic> out;
  for (std::size_t h = 1; h <= MAX_HARMONICS; ++h) {
    const double hz = static_cast<double>(h) * f0;
    // The modulation counts here even when it is too slow for sidebands to be measured. At 48000
    // Hz, 12000 Hz for both numbers makes the first sum reach 24000, so the list stays empty.
    if (!(hz + m < nyquist)) break;
    const double level = peak_near(spectrum, hz, bin_hz);
    // For h = 1 both levels come from the same bins, so the fundamental's relative level is 0.
    Harmonic harmonic{.number = h, .hz = hz, .relative_to_fundamental_db = level - l0};
    if (sidebands) {
      // A modulation at or above the harmonic would put the lower sideband at or below 0 Hz, so it
      // stays empty. The upper one has already been kept below Nyquist by the loop's exit test.
      if (hz > m) harmonic.lower_sideband_relative_db = peak_near(spectrum, hz - m, bin_hz) - level;
      harmonic.upper_sideband_relative_db = peak_near(spectrum, hz + m, bin_hz) - level;
    }
    out.push_back(harmonic);
  }
  return out;
}

}  // namespace

std::vector<double> strongest(Channels channels) {
  std::size_t best = 0;
  // Starting below zero lets even a silent channel, with a sum of 0, be chosen.
  double best_sum = -1.0;
  for (std::size_t c = 0; c < channels.size(); ++c) {
    double sum = 0.0;
    for (float s : channels[c]) sum += static_cast<double>(s) * static_cast<double>(s);
    if (sum >= best_sum) best = c, best_sum = sum;
  }
  // With no channels `best` is still 0 and points at nothing, so this must come before the
  // indexing.
  if (channels.empty()) return {};
  return {channels[best].begin(), channels[best].end()};
}

std::size_t spectrum_size(std::size_t length) {
  // 2048 samples give 4096, 30000 give 32768 and 48000 give 65536. Testing the upper bound first
  // also keeps bit_ceil away from lengths whose next power of two would not fit.
  if (length <= MIN_SPECTRUM) return MIN_SPECTRUM;
  if (length >= MAX_SPECTRUM) return MAX_SPECTRUM;
  return std::bit_ceil(length);
}

std::vector<double> average(Channels channels, std::size_t n) {
  const std::size_t length = channels.empty() ? 0 : channels[0].size();
  const std::vector<double> window = wrenfold_analysis::fft::hann(n);
  // Half-overlapping frames suit ordinary clips; for very long ones length / 128 takes over and
  // holds the number of frames to about 128.
  const std::size_t hop = std::max(length / 128, n / 2);
  // The test before the subtraction prevents unsigned wrap-around, and the minimum of 1 ensures
  // one frame at 0, so `count` is never zero below. With n = 65536, 48000 samples give one frame
  // and 480000 give 13.
  const std::size_t below = std::max<std::size_t>(length > n ? length - n : 0, 1);
  std::vector<double> sum(n / 2 + 1, 0.0);
  std::size_t count = 0;
  for (std::size_t start = 0; start < below; start += hop) {
    const std::vector<double> p = frame(channels, start, n, window);
    for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += p[k];
    ++count;
  }
  for (double& v : sum) v /= static_cast<double>(count);
  return sum;
}

double peak_near(std::span<const double> spectrum, double hz, double bin_hz) {
  if (spectrum.empty()) return -120.0;
  const std::size_t last = spectrum.size() - 1;
  // Past the last bin the index saturates beyond last + 1, where no bin lies.
  const std::size_t b = base::saturating_index(math::round(hz / bin_hz), last + 2);
  // At bin 0 there is no lower neighbour, and b - 1 would wrap around.
  const std::size_t lo = b > 0 ? b - 1 : 0;
  const std::size_t hi = std::min(b + 1, last);
  // With last = 2048, an index saturated at 2050 gives lo = 2049 and hi = 2048, an empty range.
  // Index 2049 still reads bin 2048.
  if (lo > hi) return -120.0;
  double strongest_power = 0.0;
  for (std::size_t k = lo; k <= hi; ++k) strongest_power = std::max(strongest_power, spectrum[k]);
  return db(strongest_power);
}

base::expected<Features, std::string> features(Channels channels, std::uint32_t rate,
                                             std::optional<double> fundamental_hz,
                                             std::optional<double> modulation_hz) {
  // This comes before anything reads channels[0].
  if (auto valid = validate(channels, rate); !valid) return tl::unexpected(valid.error());
  // At 48000 Hz the limit is 12000, half of Nyquist, and the limit itself is allowed.
  const double limit = static_cast<double>(rate) * 0.25;
  if (auto ok = within(fundamental_hz, "fundamental_hz", limit); !ok) return tl::unexpected(ok.error());
  if (auto ok = within(modulation_hz, "modulation_hz", limit); !ok) return tl::unexpected(ok.error());

  const std::size_t length = channels[0].size();
  const std::vector<double> louder = strongest(channels);
  Features out;
  out.sample_rate = rate;
  out.frames = length;
  out.seconds = static_cast<double>(length) / static_cast<double>(rate);
  out.rms_dbfs = db(energy(channels));
  out.peak_dbfs = wrenfold_analysis::peak::db(wrenfold_analysis::peak::sample_peak(channels));
  // The pitch track, the heaviest part, beside the rest; each is what it
  // would be alone.
  const auto track = [&] { out.pitch = wrenfold_analysis::pitch::pitch(louder, rate); };
  // The tasks write different members of `out` and only read `louder` and `channels`, so they need
  // no lock.
  const auto rest = [&] {
    out.loudness = wrenfold_analysis::loudness::loudness(channels, rate);
    out.onsets_seconds = wrenfold_analysis::onsets::onsets(louder, rate);
    out.envelope = envelope_of(channels, rate);
  };
  const base::FunctionRef<void()> parts[] = {track, rest};
  base::side_by_side(parts, MEASURE_THREAD);

  const std::size_t n = spectrum_size(length);
  // For 48000 Hz and 65536 points this is about 0.73 Hz. It is set even when no harmonics follow.
  out.harmonic_bin_hz = static_cast<double>(rate) / static_cast<double>(n);
  // A given fundamental takes precedence over the tracked median. The median is written by the
  // pitch task, so this line must stay after side_by_side.
  out.harmonic_fundamental_hz = fundamental_hz ? fundamental_hz : out.pitch.median_hz;
  if (out.harmonic_fundamental_hz) {
    // The spectrum serves only the harmonics, so it is not computed without a fundamental.
    const std::vector<double> spectrum = average(channels, n);
    out.harmonics = harmonics_of(spectrum, rate, out.harmonic_bin_hz, *out.harmonic_fundamental_hz, modulation_hz);
  }
  out.modulation_hz = modulation_hz;
  out.warning = FEATURES_WARNING;
  return out;
}

using wrenfold_analysis::number_or_null;

void to_json(nlohmann::ordered_json& out, const Harmonic& value) {
  out = nlohmann::ordered_json::object();
  out["number"] = value.number;
  out["hz"] = number_or_null(value.hz);
  out["relative_to_fundamental_db"] = number_or_null(value.relative_to_fundamental_db);
  // An unmeasured sideband is written as null, which keeps it distinct from a level of 0 dB.
  out["lower_sideband_relative_db"] = number_or_null(value.lower_sideband_relative_db);
  out["upper_sideband_relative_db"] = number_or_null(value.upper_sideband_relative_db);
}

void to_json(nlohmann::ordered_json& out, const Features& value) {
  out = nlohmann::ordered_json::object();
  out["sample_rate"] = value.sample_rate;
  out["frames"] = value.frames;
  out["seconds"] = number_or_null(value.seconds);
  out["rms_dbfs"] = number_or_null(value.rms_dbfs);
  out["peak_dbfs"] = number_or_null(value.peak_dbfs);
  to_json(out["loudness"], value.loudness);
  to_json(out["pitch"], value.pitch);
  // Filled before the next key is added, because a new key may move the members of an ordered_json
  // and leave this reference dangling. The envelope and the harmonics follow the same order.
  nlohmann::ordered_json& onsets = out["onsets_seconds"] = nlohmann::ordered_json::array();
  for (double t : value.onsets_seconds) onsets.push_back(number_or_null(t));
  nlohmann::ordered_json& envelope = out["envelope"] = nlohmann::ordered_json::array();
  for (const auto& [t, level] : value.envelope) envelope.push_back({number_or_null(t), number_or_null(level)});
  out["harmonic_fundamental_hz"] = number_or_null(value.harmonic_fundamental_hz);
  out["harmonic_bin_hz"] = number_or_null(value.harmonic_bin_hz);
  nlohmann::ordered_json& harmonics = out["harmonics"] = nlohmann::ordered_json::array();
  // emplace_back adds a null element and returns it, and to_json turns it into an object in place.
  for (const Harmonic& h : value.harmonics) to_json(harmonics.emplace_back(), h);
  out["modulation_hz"] = number_or_null(value.modulation_hz);
  out["warning"] = value.warning;
}

}  // namespace zl58_matching
