/*
 * Measures named time windows of a clip and writes the measurements and their comparisons as JSON.
 * analyze validates the clip and the regions, spreads measure over threads and returns the
 * measurements in region order, or the first error in that order. measure crops a window, takes
 * one averaged spectrum of it and lets near find the supplied fundamentals there; levels are then
 * given in dB against a reference power from those fundamentals or, without them, from 50 to 1000
 * Hz. The steps after near depend on validated regions and on that reference being above a floor.
 * The JSON functions write an absent value as null and keep a fixed key order.
 */
#include "zl58_matching/regions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <vector>
#include <nlohmann/json.hpp>

#include "base/index.h"
#include "base/side_by_side.h"
#include "wrenfold_analysis/fft.h"
#include "wrenfold_analysis/json.h"
#include "wrenfold_analysis/math.h"

namespace zl58_matching::regions {

namespace math = wrenfold_analysis::math;

namespace {

using Error = tl::unexpected<std::string>;

// As a cap this lets an enormous duration end up as a huge sample count, which validate_regions
// then refuses for not fitting the clip.
constexpr std::size_t NO_LIMIT = std::numeric_limits<std::size_t>::max();
// 2^(1/24): half a semitone either side of a band's centre.
constexpr double HALF_SEMITONE = 1.029302236643492;
// -6 dB as a power ratio: a competing peak this strong leaves the carrier unresolved.
constexpr double COMPARABLE = 0.251188643150958;

// The bin at or above `hz` (ceil), clamped to `bins`.
std::size_t bin_above(double hz, double bin, std::size_t bins) {
  // The result can equal `bins`, one past the last bin. That suits the exclusive end of a loop, as
  // in band, but is not an index to read from. With 1.5 Hz bins, 50 Hz is bin 33.3 and gives 34.
  return base::saturating_index(std::ceil(hz / bin), bins);
}
// The bin at or below `hz` (floor), clamped to `bins`.
std::size_t bin_below(double hz, double bin, std::size_t bins) {
  // near caps this further at bins - 2 before it looks at neighbouring bins.
  return base::saturating_index(std::floor(hz / bin), bins);
}

// P[k] >= P[k - 1] and P[k] > P[k + 1]; k inside 1..=bins-2.
bool local_peak(const std::vector<double>& p, std::size_t k) { return p[k] >= p[k - 1] && p[k] > p[k + 1]; }

// The half-width of the band that measures the power at `hz`.
double half_width(double hz, double resolution) { return std::max({2.0 * resolution, 0.015 * hz, 7.0}); }

// The floor keeps the logarithm finite for an empty band. The reference has to be positive, which
// measure makes sure of before its first call. A quarter of the reference gives -6.02 dB.
double relative(double power, double reference) { return 10.0 * math::log10(std::max(power, 1e-30) / reference); }

}  // namespace

// Rounds to the nearest sample: 0.05 s at 44100 Hz are 2205 samples.
std::size_t sample_count(double seconds, std::uint32_t rate) {
  return base::saturating_index(math::round(seconds * static_cast<double>(rate)), NO_LIMIT);
}

// Start and length are rounded separately, so equal durations give equal lengths wherever they
// start. The end can differ by a sample from the rounded end time: at 1000 Hz, 0.0004 s plus
// 1.0244 s gives 0 + 1024, although 1.0248 s would round to 1025.
Samples samples_of(const Region& region, std::uint32_t rate) {
  return {sample_count(region.start, rate), sample_count(region.seconds, rate)};
}

// Stops at the first faulty region, and within a region checks the id first because the later
// messages quote it. The cropping and the index arithmetic in measure rely on these checks.
base::expected<void, std::string> validate_regions(Channels channels, std::uint32_t rate,
                                                 std::span<const Region> regions) {
  if (regions.empty() || regions.size() > MAX_REGIONS) return Error("regions must contain 1 to 32 named windows");
  // Without channels the length is 0, so no window fits.
  const std::size_t frames = channels.empty() ? 0 : channels[0].size();
  // Keeping fundamentals under a quarter of the rate leaves their second harmonic below Nyquist:
  // under 12000 Hz at 48000 Hz.
  const double quarter_rate = static_cast<double>(rate) * 0.25;
  double total = 0.0;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const Region& region = regions[i];
    // Looking at earlier regions is enough, as the second of two equal ids is the one refused.
    const bool repeated = std::any_of(regions.begin(), regions.begin() + static_cast<std::ptrdiff_t>(i),
                                      [&](const Region& earlier) { return earlier.id == region.id; });
    if (region.id.empty() || region.id.size() > MAX_ID_BYTES || repeated) {
      return Error("region ids must be unique, nonempty and at most 64 bytes");
    }
    if (!std::isfinite(region.start) || region.start < 0.0 || !std::isfinite(region.seconds) ||
        !(region.seconds > 0.0)) {
      return Error(fmt::format("{}: invalid region start or seconds", region.id));
    }
    const Samples window = samples_of(region, rate);
    // The count is compared with the clip length before the subtraction. These are unsigned, so a
    // count of 50000 against 48000 frames would wrap to a huge limit and let the start through.
    if (window.count < MIN_REGION_SAMPLES || window.count > frames || window.start > frames - window.count) {
      return Error(fmt::format("{}: region needs 1024 samples and must fit the selected clip", region.id));
    }
    // An empty list passes, and measure then normalises on a fixed band. The isfinite test turns
    // away NaN and infinite hints.
    const bool fundamentals_fit =
        region.fundamentals_hz.size() <= MAX_FUNDAMENTALS &&
        std::all_of(region.fundamentals_hz.begin(), region.fundamentals_hz.end(),
                    [&](double f) { return std::isfinite(f) && f >= 20.0 && f < quarter_rate; });
    const bool modulation_fits =
        !region.modulation_hz || (std::isfinite(*region.modulation_hz) && *region.modulation_hz >= MIN_MODULATION_HZ &&
                                  *region.modulation_hz <= MAX_MODULATION_HZ);
    if (!fundamentals_fit || !modulation_fits) {
      return Error(fmt::format(
          "{}: supply at most 10 fundamentals in20Hz..Nyquist/2 and modulation in0.1..30Hz", region.id));
    }
    // Adds the seconds as supplied, so overlapping regions count more than once. A sum exactly at
    // the limit is still accepted.
    total += region.seconds;
  }
  if (total > MAX_TOTAL_SECONDS) return Error("total region duration, including overlaps, exceeds120 seconds");
  return {};
}

// Copies the window out of each channel. There is no bounds check here: the window has to lie
// inside the channels, as validate_regions requires.
std::vector<std::vector<float>> crop(Channels channels, Samples window) {
  std::vector<std::vector<float>> out;
  out.reserve(channels.size());
  for (const auto& channel : channels) {
    const auto first = channel.begin() + static_cast<std::ptrdiff_t>(window.start);
    out.emplace_back(first, first + static_cast<std::ptrdiff_t>(window.count));
  }
  return out;
}

// Averages Hann-windowed power spectra over half-overlapping windows and the channels. The scaling
// makes the bins add up to mean signal power, so a sine of amplitude 0.5 gives about 0.125 in
// total however long the window is.
Spectrum spectrum(Channels channels, std::uint32_t rate) {
  const std::size_t n = channels.empty() ? 0 : channels[0].size();
  const std::size_t w = std::min(n, MAX_WINDOW);
  // The FFT length is the next power of two, with zeros after the w samples: 3000 samples use 4096
  // points.
  const std::size_t size = std::bit_ceil(std::max<std::size_t>(w, 1));
  const std::size_t hop = std::max<std::size_t>(w / 2, 1);
  std::vector<std::size_t> starts;
  for (std::size_t a = 0; a + w <= n; a += hop) starts.push_back(a);
  // A last window is placed flush with the end when the hops do not land there. With w = 4000 and
  // n = 9000 the starts are 0, 2000 and 4000, and 5000 is added so that the last 1000 samples
  // count too.
  if (starts.empty() || starts.back() != n - w) starts.push_back(n - w);

  const std::vector<double> window = wrenfold_analysis::fft::hann(w);
  double window_power = 0.0;
  for (double v : window) window_power += v * v;

  Spectrum out;
  out.power.assign(size / 2 + 1, 0.0);
  out.frames = starts.size();
  std::vector<double> re(size), im(size);
  for (std::size_t a : starts) {
    for (const auto& channel : channels) {
      // The mean is removed for each window and channel before windowing. Otherwise a constant
      // offset would spread from bin 0 into the lowest bins.
      double mean = 0.0;
      for (std::size_t i = 0; i < w; ++i) mean += static_cast<double>(channel[a + i]);
      mean /= static_cast<double>(w);
      for (std::size_t i = 0; i < size; ++i) re[i] = i < w ? (static_cast<double>(channel[a + i]) - mean) * window[i] : 0.0;
      std::fill(im.begin(), im.end(), 0.0);
      wrenfold_analysis::fft::fft(re, im);
      for (std::size_t k = 0; k < out.power.size(); ++k) {
        // Bins 0 and size / 2 occur once in the full transform. The others have a mirror image of
        // equal power that is not stored, so they count double.
        const double q = k == 0 || k == size / 2 ? 1.0 : 2.0;
        out.power[k] += (re[k] * re[k] + im[k] * im[k]) * q;
      }
    }
  }
  // By Parseval the squared transform sums to size times the windowed energy. Dividing by size and
  // by the window's own power undoes both, and the last two factors turn the sum over channels and
  // windows into a mean.
  const double scale = window_power * static_cast<double>(size) * static_cast<double>(channels.size()) *
                       static_cast<double>(starts.size());
  for (double& p : out.power) p /= scale;
  const double r = static_cast<double>(rate);
  // Bins are spaced by the padded length, while resolution follows the real samples. For 3000
  // samples at 48000 Hz the bins are 11.7 Hz apart but the resolution is 16 Hz, and decisions
  // about separate peaks use the latter.
  out.bin_hz = r / static_cast<double>(size);
  out.resolution_hz = r / static_cast<double>(w);
  return out;
}

// Sums the bins in the half-open range from lo to hi. Both ends are rounded up, so neighbouring
// bands share no bin: with 2 Hz bins, 10 to 15 Hz takes 10, 12 and 14 Hz, and 15 to 20 Hz takes 16
// and 18 Hz.
double band(const Spectrum& spectrum, double lo, double hi) {
  const std::size_t bins = spectrum.power.size();
  // A negative edge becomes 0. A range that falls between two bins is empty and sums to 0.
  const std::size_t from = bin_above(std::fmax(lo, 0.0), spectrum.bin_hz, bins);
  const std::size_t to = bin_above(std::fmax(hi, 0.0), spectrum.bin_hz, bins);
  double sum = 0.0;
  for (std::size_t k = from; k < to; ++k) sum += spectrum.power[k];
  return sum;
}

// Takes the strongest local peak within 4 % of the hint f, refines it between bins and then looks
// for a rival nearby. A missing or very weak peak is an error, while a rival just clears
// `resolved` and leaves the frequency usable.
base::expected<Anchor, std::string> near(const Spectrum& spectrum, double f, std::optional<double> modulation_hz) {
  const std::vector<double>& p = spectrum.power;
  const std::size_t bins = p.size();
  const double bin = spectrum.bin_hz;
  const double res = spectrum.resolution_hz;
  constexpr const char* NO_BINS = "no FFT bins resolve the supplied fundamental search range; use a longer region";
  // With fewer than three bins there is no inner bin, and bins - 2 below could wrap.
  if (bins < 3) return Error(NO_BINS);

  // The range stays off the first and last bin because local_peak reads both neighbours. For 440
  // Hz and 2 Hz bins it is 212 to 228.
  const std::size_t lo = std::max<std::size_t>(bin_above(0.96 * f, bin, bins), 1);
  const std::size_t hi = std::min(bin_below(1.04 * f, bin, bins), bins - 2);
  std::optional<std::size_t> found;
  for (std::size_t k = lo; k <= hi; ++k) {
    // On equal power the later, higher bin wins.
    if (local_peak(p, k) && (!found || p[k] >= p[*found])) found = k;
  }
  if (!found) return Error(NO_BINS);
  const std::size_t d = *found;

  // The comparison is with the strongest bin of the whole spectrum, not just of the search range.
  // -40 dB means a ten-thousandth of its power.
  const double strongest = *std::max_element(p.begin(), p.end());
  Anchor anchor;
  anchor.support_db = 10.0 * math::log10(std::max(p[d], 1e-30) / std::max(strongest, 1e-30));
  if (anchor.support_db < -40.0) {
    return Error(
        "fundamental unresolved: the local peak is below\u221240dB of the strongest peak; recheck pitch hint or "
        "choose a clearer/longer region");
  }

  // Parabolic refinement on the logarithms of the three bins.
  const double a = math::log(std::max(p[d - 1], 1e-30));
  const double b = math::log(std::max(p[d], 1e-30));
  const double g = math::log(std::max(p[d + 1], 1e-30));
  // A parabola through the three logarithms has its top at 0.5 (a - g) / curvature bins from d.
  // With a = -1, b = 0, g = -2 the curvature is -3 and the offset -0.17, towards the stronger
  // lower neighbour. Three nearly level bins would divide by almost nothing, so they give no
  // offset.
  const double curvature = a - 2.0 * b + g;
  const double offset = std::abs(curvature) > 1e-12 ? std::clamp(0.5 * (a - g) / curvature, -0.5, 0.5) : 0.0;
  // The offset may carry a peak at the edge of the range past it, so the result is held within 4 %
  // of the hint again.
  anchor.hz = std::clamp((static_cast<double>(d) + offset) * bin, 0.96 * f, 1.04 * f);

  // A comparable peak farther than the separation leaves the carrier unresolved.
  const double separation = std::max(2.0 * res, 1.5 * modulation_hz.value_or(0.0));
  // Modulation puts sidebands around the carrier at multiples of its rate. At 5 Hz the separation
  // is at least 7.5 Hz, so the first pair, 5 Hz away, is not taken for a rival.
  const double centre = static_cast<double>(d) * bin;
  const double own = band(spectrum, centre - res, centre + res);
  // Rivals are sought within 8 %, twice as wide as the search, so a strong tone just outside the
  // search range still counts.
  const std::size_t from = std::max<std::size_t>(bin_above(0.92 * f, bin, bins), 1);
  const std::size_t to = std::min(bin_below(1.08 * f, bin, bins), bins - 2);
  anchor.resolved = true;
  for (std::size_t j = from; j <= to && anchor.resolved; ++j) {
    if (!local_peak(p, j)) continue;
    // The indices are unsigned, so the smaller one is subtracted from the larger.
    const double distance = static_cast<double>(j > d ? j - d : d - j) * bin;
    const double hz = static_cast<double>(j) * bin;
    // Compares power summed over a resolution width either side, not single bins, because a tone
    // between two bins spreads over both. The first rival found ends the loop.
    if (distance > separation && band(spectrum, hz - res, hz + res) >= COMPARABLE * own) anchor.resolved = false;
  }
  return anchor;
}

// Expects a region that validate_regions has accepted. Errors end the measurement, while an
// unresolved carrier or missing modulation still yields one, with a warning.
base::expected<Measurement, std::string> measure(Channels channels, std::uint32_t rate, const Region& region) {
  const double r = static_cast<double>(rate);
  const auto cropped = crop(channels, samples_of(region, rate));
  if (energy(cropped) <= 1e-12) return Error(fmt::format("{}: silent region has no normalization reference", region.id));

  const Spectrum spec = spectrum(cropped, rate);
  const double res = spec.resolution_hz;
  // The resolution is the rate over the window length, so 4 res is the frequency with four periods
  // in the window. For 1024 samples at 48000 Hz that is 187.5 Hz. This comes before near, whose
  // peaks would be too broad to tell apart below it.
  for (double f : region.fundamentals_hz) {
    if (f < 4.0 * res) {
      return Error(
          fmt::format("{}: fundamental unresolved; use a region containing at least four periods", region.id));
    }
  }

  Measurement m;
  m.id = region.id;
  m.start = region.start;
  m.seconds = region.seconds;
  m.fft_bin_hz = spec.bin_hz;
  m.physical_resolution_hz = res;

  bool any_unresolved = false;
  std::vector<Anchor> anchors;
  for (double f : region.fundamentals_hz) {
    auto anchor = near(spec, f, region.modulation_hz);
    if (!anchor) return Error(anchor.error());
    anchors.push_back(*anchor);
    // An unresolved fundamental has no estimate, but its anchor is kept, since the reference and
    // the harmonics below still need a place to measure. The three lists stay in step with the
    // supplied fundamentals.
    m.fundamental_estimates_hz.push_back(anchor->resolved ? std::optional<double>(anchor->hz) : std::nullopt);
    m.harmonic_anchors_hz.push_back(anchor->hz);
    m.fundamental_peak_support_db.push_back(anchor->support_db);
    any_unresolved = any_unresolved || !anchor->resolved;
  }

  // The normalisation reference.
  double reference = 0.0;
  // Levels depend on this choice, so `normalization` records which one was made.
  if (anchors.empty()) {
    m.normalization = NORMALIZED_ON_BAND;
    reference = band(spec, 50.0, 1000.0);
  } else {
    m.normalization = NORMALIZED_ON_FUNDAMENTALS;
    for (const Anchor& a : anchors) {
      // At 440 Hz with 2 Hz resolution the widths compared are 4, 6.6 and 7 Hz, so the band runs
      // from 433 to 447 Hz.
      const double w = half_width(a.hz, res);
      reference += band(spec, a.hz - w, a.hz + w);
    }
  }
  // Dividing by almost nothing would make the levels below meaningless. The region can be far from
  // silent and still fail here, when its sound lies outside these bands.
  if (reference <= 1e-16) {
    return Error(fmt::format("{}: insufficient power in fundamental/50\u20131000Hz normalization bands", region.id));
  }

  for (std::size_t i = 0; i < anchors.size(); ++i) {
    for (std::size_t h = 1; h <= HARMONICS; ++h) {
      // Harmonics are multiples of the measured anchor and not of the hint, as an error in the
      // hint would grow with h.
      const double hz = static_cast<double>(h) * anchors[i].hz;
      const double w = half_width(hz, res);
      // A harmonic whose band reaches Nyquist is left out, not cut short, as a partial band would
      // read too low. At 48000 Hz one at 23800 Hz has a half-width of 357 Hz and is dropped.
      if (!(r / 2.0 > hz + w)) continue;
      m.harmonics.push_back({i, h, hz, relative(band(spec, hz - w, hz + w), reference)});
    }
  }

  const double band_top = std::min(r / 2.0, 20000.0);
  for (std::size_t k = 0; k < MAX_BANDS; ++k) {
    // Twelve bands to the octave from 20 Hz, so k = 12 is 40 Hz. Neighbouring bands meet halfway
    // between their centres on a logarithmic scale.
    const double centre = 20.0 * math::pow(2.0, static_cast<double>(k) / 12.0);
    // The centres rise, so the first band that does not fit ends the list. The list depends on the
    // rate alone, which gives two clips at one rate the same centres for a later comparison.
    if (!(centre * HALF_SEMITONE < band_top)) break;
    m.spectral_band_centres_hz.push_back(centre);
    m.spectral_bands_db.push_back(relative(band(spec, centre / HALF_SEMITONE, centre * HALF_SEMITONE), reference));
  }

  // Peaks: strict local maxima from 50 Hz to 20 kHz, strongest first, kept
  // apart by max(2 res, 30 Hz).
  const std::vector<double>& p = spec.power;
  std::vector<std::size_t> candidates;
  for (std::size_t k = 1; k + 1 < p.size(); ++k) {
    const double hz = static_cast<double>(k) * spec.bin_hz;
    // Both neighbours have to be lower here, unlike in local_peak, so a flat top of two equal bins
    // is not listed.
    if (hz >= 50.0 && hz <= 20000.0 && p[k] > p[k - 1] && p[k] > p[k + 1]) candidates.push_back(k);
  }
  // Being stable, the sort leaves peaks of equal power in order of rising frequency, so the result
  // is repeatable.
  std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t x, std::size_t y) { return p[x] > p[y]; });
  const double apart = std::max(2.0 * res, 30.0);
  const double peak_half = std::max(res, 15.0);
  for (std::size_t k : candidates) {
    if (m.peaks.size() >= MAX_PEAKS) break;
    const double hz = static_cast<double>(k) * spec.bin_hz;
    // Taking the strongest first means a weaker peak gives way to a stronger one close by. At 2 Hz
    // resolution the distance is 30 Hz, so a peak 20 Hz from a listed one is passed over and does
    // not use up a place.
    const bool crowded =
        std::any_of(m.peaks.begin(), m.peaks.end(), [&](const Peak& q) { return std::abs(q.hz - hz) < apart; });
    // The level is the power of a band around the peak, so it does not depend on how the tone
    // falls between bins. The order above goes by single bins, so the listed levels need not fall
    // strictly.
    if (!crowded) m.peaks.push_back({hz, relative(band(spec, hz - peak_half, hz + peak_half), reference)});
  }

  // Depths are measured on one resolved carrier. With several notes or a rival close by, beating
  // would pass for modulation. Whatever the reason for the missing value, the warning further down
  // reports it.
  if (anchors.size() == 1 && anchors[0].resolved && region.modulation_hz) {
    m.modulation = modulation(cropped, rate, anchors[0].hz, *region.modulation_hz);
  }

  if (any_unresolved) m.warnings.emplace_back(CARRIER_WARNING);
  if (anchors.size() >= 2) m.warnings.emplace_back(CHORD_WARNING);
  if (region.modulation_hz && !m.modulation) m.warnings.emplace_back(MODULATION_WARNING);
  if (res > 7.0) {
    m.warnings.push_back(fmt::format(
        "Physical spectral resolution is approximately {:.2f} Hz; zero padding does not improve it.", res));
  }

  // Up to a rate of 12000 Hz nothing lies above 6000 Hz, and the field stays empty so as not to
  // report an empty band as a very low level.
  if (rate > 12000) m.upper_band_db = relative(band(spec, 6000.0, std::min(r / 2.0, 20000.0)), reference);
  return m;
}

// Neither the result nor the error returned depends on the number of threads.
base::expected<std::vector<Measurement>, std::string> analyze(Channels channels, std::uint32_t rate,
                                                            std::span<const Region> regions, unsigned threads) {
  // The clip is checked first, since validate_regions takes its length from channel 0 alone.
  if (auto ok = validate(channels, rate); !ok) return Error(ok.error());
  if (auto ok = validate_regions(channels, rate, regions); !ok) return Error(ok.error());
  // Every region measured, thread t taking regions t, t + threads, ...;
  // the first error in region order is the one returned.
  std::vector<std::optional<base::expected<Measurement, std::string>>> measured(regions.size());
  // 0 threads count as one, and there are no more parts than regions. With 3 threads and 7
  // regions, part 0 takes regions 0, 3 and 6.
  const std::size_t parts = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(regions.size(), 1));
  const auto part = [&](std::size_t t) {
    // t is captured by value because the outer call has returned by the time the task runs. The
    // parts write to separate slots of `measured`, whose size is fixed beforehand, so they need no
    // lock.
    return [&, t] {
      for (std::size_t i = t; i < regions.size(); i += parts) measured[i] = measure(channels, rate, regions[i]);
    };
  };
  std::vector<decltype(part(0))> work;
  work.reserve(parts);
  // The tasks are built from `work` once it is full, and it stays in scope until side_by_side is
  // done.
  for (std::size_t t = 0; t < parts; ++t) work.push_back(part(t));
  const std::vector<base::FunctionRef<void()>> tasks(work.begin(), work.end());
  base::side_by_side(tasks, MEASURE_THREAD);
  std::vector<Measurement> out;
  out.reserve(regions.size());
  for (auto& m : measured) {
    // The strides together cover the regions, so each slot holds a result by now. An error
    // discards the measurements of the other regions.
    if (!*m) return Error(m->error());
    out.push_back(std::move(**m));
  }
  return out;
}

// --- JSON -------------------------------------------------------------------------

namespace {

using nlohmann::ordered_json;
using wrenfold_analysis::number_or_null;

ordered_json numbers(std::span<const double> values) {
  ordered_json out = ordered_json::array();
  for (double v : values) out.push_back(number_or_null(v));
  return out;
}

// A missing value becomes a null in its place and is not skipped, so positions still match the
// fundamentals.
ordered_json numbers(std::span<const std::optional<double>> values) {
  ordered_json out = ordered_json::array();
  for (const auto& v : values) out.push_back(number_or_null(v));
  return out;
}

// Calls the to_json that belongs to T. The name depends on T and is looked up when the template is
// used, which is how the overloads further down are found.
template <typename T>
ordered_json list(const std::vector<T>& values) {
  ordered_json out = ordered_json::array();
  for (const T& v : values) {
    ordered_json item;
    to_json(item, v);
    out.push_back(std::move(item));
  }
  return out;
}

// Writes true, false or null, where null covers both an unresolved check and none requested.
ordered_json verdict(std::optional<bool> value) { return value ? ordered_json(*value) : ordered_json(nullptr); }

}  // namespace

// Assigning a fresh object first drops whatever `out` held. The keys are written in the order of
// these lines, so moving a line changes the output.
void to_json(ordered_json& out, const Region& value) {
  out = ordered_json::object();
  out["id"] = value.id;
  out["start"] = number_or_null(value.start);
  out["seconds"] = number_or_null(value.seconds);
  out["fundamentals_hz"] = numbers(value.fundamentals_hz);
  out["modulation_hz"] = number_or_null(value.modulation_hz);
}

void to_json(ordered_json& out, const Partial& value) {
  out = ordered_json::object();
  // The index counts fundamentals from 0, while the harmonic number starts at 1 for the
  // fundamental itself.
  out["fundamental_index"] = value.fundamental_index;
  out["number"] = value.number;
  out["hz"] = number_or_null(value.hz);
  out["relative_db"] = number_or_null(value.relative_db);
}

void to_json(ordered_json& out, const Peak& value) {
  out = ordered_json::object();
  out["hz"] = number_or_null(value.hz);
  out["relative_db"] = number_or_null(value.relative_db);
}

void to_json(ordered_json& out, const Modulation& value) {
  out = ordered_json::object();
  out["rate_hz"] = number_or_null(value.rate_hz);
  out["am_depth_db"] = number_or_null(value.am_depth_db);
  out["fm_depth_cents"] = number_or_null(value.fm_depth_cents);
  out["frames"] = value.frames;
}

void to_json(ordered_json& out, const Measurement& value) {
  out = ordered_json::object();
  out["id"] = value.id;
  out["start"] = number_or_null(value.start);
  out["seconds"] = number_or_null(value.seconds);
  // Where an estimate is null, the anchor at the same position in the next list still tells where
  // the harmonics were measured.
  out["fundamental_estimates_hz"] = numbers(value.fundamental_estimates_hz);
  out["harmonic_anchors_hz"] = numbers(value.harmonic_anchors_hz);
  out["fundamental_peak_support_db"] = numbers(value.fundamental_peak_support_db);
  out["fft_bin_hz"] = number_or_null(value.fft_bin_hz);
  out["physical_resolution_hz"] = number_or_null(value.physical_resolution_hz);
  out["normalization"] = value.normalization;
  out["harmonics"] = list(value.harmonics);
  out["spectral_band_centres_hz"] = numbers(value.spectral_band_centres_hz);
  out["spectral_bands_db"] = numbers(value.spectral_bands_db);
  out["upper_band_db"] = number_or_null(value.upper_band_db);
  out["peaks"] = list(value.peaks);
  // The key is written in both cases, so a reader can tell "not measured" from a missing field.
  if (value.modulation) {
    to_json(out["modulation"], *value.modulation);
  } else {
    out["modulation"] = nullptr;
  }
  out["warnings"] = value.warnings;
}

void to_json(ordered_json& out, const Difference& value) {
  out = ordered_json::object();
  out["id"] = value.id;
  // Null when there were no harmonics to pair, which differs from an error of 0.
  out["harmonic_rmse_db"] = number_or_null(value.harmonic_rmse_db);
  out["spectrum_rmse_db"] = number_or_null(value.spectrum_rmse_db);
  out["upper_band_difference_db"] = number_or_null(value.upper_band_difference_db);
  out["fundamental_differences_cents"] = numbers(value.fundamental_differences_cents);
  out["am_depth_difference_db"] = number_or_null(value.am_depth_difference_db);
  out["fm_depth_difference_cents"] = number_or_null(value.fm_depth_difference_cents);
  out["unexplained_peaks"] = list(value.unexplained_peaks);
}

// A limit that was not requested is written as null, not left out and not as 0, which would be the
// strictest limit.
void to_json(ordered_json& out, const Limits& value) {
  out = ordered_json::object();
  out["envelope_rmse_db"] = number_or_null(value.envelope_rmse_db);
  out["envelope_p95_db"] = number_or_null(value.envelope_p95_db);
  out["am_depth_db"] = number_or_null(value.am_depth_db);
  out["fm_depth_cents"] = number_or_null(value.fm_depth_cents);
  out["pitch_cents"] = number_or_null(value.pitch_cents);
}

void to_json(ordered_json& out, const PreservationRegion& value) {
  out = ordered_json::object();
  out["id"] = value.id;
  out["envelope_frames"] = value.envelope_frames;
  out["requested_checks"] = value.requested_checks;
  out["envelope_rmse_db"] = number_or_null(value.envelope_rmse_db);
  out["envelope_p95_db"] = number_or_null(value.envelope_p95_db);
  out["am_depth_change_db"] = number_or_null(value.am_depth_change_db);
  out["fm_depth_change_cents"] = number_or_null(value.fm_depth_change_cents);
  // The list is empty for an entry without fundamentals, such as the whole clip, and holds a null
  // for a pitch that could not be resolved.
  out["fundamental_shifts_cents"] = numbers(value.fundamental_shifts_cents);
  out["within_limits"] = verdict(value.within_limits);
}

void to_json(ordered_json& out, const Preservation& value) {
  out = ordered_json::object();
  out["candidate_gain_db"] = number_or_null(value.candidate_gain_db);
  // The requested limits go out with the result, so the verdicts can be read without the original
  // call.
  to_json(out["limits"], value.limits);
  out["regions"] = list(value.regions);
  out["within_limits"] = verdict(value.within_limits);
  out["interpretation"] = value.interpretation;
}

}  // namespace zl58_matching::regions
