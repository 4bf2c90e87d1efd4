#include "wrenfold_analysis/pitch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/side_by_side.h"
#include "wrenfold_analysis/fft.h"
#include "wrenfold_analysis/json.h"
#include "wrenfold_analysis/math.h"

namespace wrenfold_analysis::pitch {

namespace {

constexpr std::size_t WINDOW = 2048;  // samples compared with their shift
constexpr std::size_t MIDDLE = WINDOW / 2;  // a point's time: the middle of that window
constexpr std::size_t MAX_LAG = 2047;
constexpr std::size_t SEARCH_END = 2046;  // last lag that has a right neighbour
constexpr std::size_t SIZE = 8192;        // transform length: no wrap for any lag
constexpr double THRESHOLD = 0.15;
constexpr std::size_t SPLIT_FRAMES = 64;  // fewer frames are not worth a thread

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

}  // namespace

Estimate frame_pitch(std::span<const double> samples, std::uint32_t rate) {
  const std::size_t have = std::min(samples.size(), FRAME);

  // r(tau) = sum over n < 2048 of x[n] x[n + tau], as the forward transform
  // of A conj(B) divided by the length (A: the window, B: the whole frame).
  std::vector<double> ar(SIZE, 0.0), ai(SIZE, 0.0), br(SIZE, 0.0), bi(SIZE, 0.0);
  std::copy_n(samples.begin(), std::min(have, WINDOW), ar.begin());
  std::copy_n(samples.begin(), have, br.begin());
  fft::fft(ar, ai);
  fft::fft(br, bi);
  for (std::size_t k = 0; k < SIZE; ++k) {
    const double re = ar[k] * br[k] + ai[k] * bi[k];
    const double im = ai[k] * br[k] - ar[k] * bi[k];
    ar[k] = re;
    ai[k] = im;
  }
  fft::fft(ar, ai);

  // e(j): the sum of the first j squares.
  std::vector<double> e(FRAME + 1);
  e[0] = 0.0;
  for (std::size_t j = 0; j < FRAME; ++j) {
    const double x = j < have ? samples[j] : 0.0;
    e[j + 1] = e[j] + x * x;
  }

  // w: the difference of each lag over the running mean of the differences
  // of the shorter lags.
  std::vector<double> w(MAX_LAG + 1);
  w[0] = 1.0;
  double running = 0.0;
  for (std::size_t tau = 1; tau <= MAX_LAG; ++tau) {
    const double r = ar[tau] / static_cast<double>(SIZE);
    const double d = e[WINDOW] + e[tau + WINDOW] - e[tau] - 2.0 * r;
    running += d;
    w[tau] = running > 0.0 ? d * static_cast<double>(tau) / running : 1.0;
  }

  const std::size_t shortest = std::max<std::size_t>(rate / 2000, 2);
  for (std::size_t tau = shortest; tau <= SEARCH_END; ++tau) {
    if (!(w[tau] < THRESHOLD)) continue;
    while (tau < SEARCH_END && w[tau + 1] < w[tau]) ++tau;
    const double s0 = w[tau - 1], s1 = w[tau], s2 = w[tau + 1];
    const double den = s0 - 2.0 * s1 + s2;
    const double shift = std::abs(den) > 1e-12 ? (s0 - s2) * 0.5 / den : 0.0;
    return {static_cast<double>(rate) / (static_cast<double>(tau) + shift), clamp01(1.0 - s1)};
  }
  double smallest = 1.0;
  for (std::size_t tau = shortest; tau <= MAX_LAG; ++tau) smallest = std::min(smallest, w[tau]);
  return {std::nullopt, clamp01(1.0 - smallest)};
}

Pitch pitch(std::span<const double> signal, std::uint32_t rate) {
  Pitch out;
  // Every frame on its own, the later half of a long clip's frames on a
  // thread beside this one.
  const std::size_t frames = signal.size() >= FRAME ? (signal.size() - FRAME) / HOP + 1 : 0;
  std::vector<Estimate> estimates(frames);
  const auto from = [&](std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i) estimates[i] = frame_pitch(signal.subspan(i * HOP, FRAME), rate);
  };
  const std::size_t middle = frames >= SPLIT_FRAMES ? frames / 2 : frames;
  const auto early = [&] { from(0, middle); };
  const auto late = [&] { from(middle, frames); };
  const base::FunctionRef<void()> halves[] = {early, late};
  base::side_by_side(std::span(halves, middle < frames ? 2 : 1), "zl58-pitch");
  std::vector<double> voiced;
  for (std::size_t i = 0; i < frames; ++i) {
    const Estimate& e = estimates[i];
    out.track.push_back({static_cast<double>(i * HOP + MIDDLE) / static_cast<double>(rate), e.hz, e.clarity});
    if (e.hz) voiced.push_back(*e.hz);
  }
  if (!voiced.empty()) {
    math::sort_total(voiced);
    out.median_hz = voiced[voiced.size() / 2];
    std::string note = note_name(*out.median_hz);
    if (!note.empty()) out.note = std::move(note);
  }
  if (out.track.size() > MAX_POINTS) {
    const std::size_t step = (out.track.size() + MAX_POINTS - 1) / MAX_POINTS;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out.track.size(); i += step) out.track[kept++] = out.track[i];
    out.track.resize(kept);
  }
  return out;
}

std::string note_name(double hz) {
  static constexpr const char* NAMES[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  if (!(hz > 0.0) || !std::isfinite(hz)) return {};
  // Finite positive doubles span about +-1075 octaves, so these fit.
  const double m = 12.0 * math::log2(hz / 440.0) + 69.0;
  const double n = math::round(m);
  const auto cents = static_cast<long long>(math::round((m - n) * 100.0));
  const auto note = static_cast<long long>(n);
  const long long pitch_class = ((note % 12) + 12) % 12;
  const long long octave = (note - pitch_class) / 12 - 1;
  return fmt::format("{}{} {}{} cents", NAMES[pitch_class], octave, cents >= 0 ? "+" : "-", cents >= 0 ? cents : -cents);
}

void to_json(nlohmann::ordered_json& out, const Pitch& value) {
  out = nlohmann::ordered_json::object();
  out["median_hz"] = number_or_null(value.median_hz);
  out["note"] = value.note ? nlohmann::ordered_json(*value.note) : nlohmann::ordered_json(nullptr);
  auto track = nlohmann::ordered_json::array();
  for (const Point& p : value.track) {
    track.push_back(nlohmann::ordered_json::array({number_or_null(p.time), number_or_null(p.hz), number_or_null(p.clarity)}));
  }
  out["track"] = std::move(track);
}

}  // namespace wrenfold_analysis::pitch
