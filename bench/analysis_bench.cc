#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "wrenfold_analysis/fft.h"
#include "zl58_matching/compare.h"
#include "zl58_matching/features.h"
#include "zl58_matching/regions.h"
#include "zl58_matching/spectrogram.h"

namespace {

// One forward transform of n points in place; the input is restored from a
// copy each time, outside the timing.
void BM_FFT(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> re0(n), im0(n);
  for (std::size_t i = 0; i < n; ++i) re0[i] = dist(rng), im0[i] = dist(rng);
  std::vector<double> re(n), im(n);
  for (auto _ : state) {
    state.PauseTiming();
    re = re0;
    im = im0;
    state.ResumeTiming();
    wrenfold_analysis::fft::fft(re, im);
    benchmark::DoNotOptimize(re.data());
    benchmark::DoNotOptimize(im.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_FFT)->Arg(512)->Arg(8192)->Arg(65536);

// The whole picture of the longest clip the tools accept at 48000 Hz in
// stereo, the PNG included. Goal: under 1 s.
void BM_Spectrogram(benchmark::State& state, double seconds, std::uint32_t rate) {
  const auto length = static_cast<std::size_t>(seconds * rate);
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 0.01);
  std::vector<std::vector<float>> channels(2, std::vector<float>(length));
  double phase = 0.0;
  for (std::size_t i = 0; i < length; ++i) {
    const double hz = 50.0 * std::pow(300.0, static_cast<double>(i) / static_cast<double>(length));
    phase += 2.0 * M_PI * hz / rate;
    channels[0][i] = static_cast<float>(0.3 * std::sin(phase) + noise(rng));
    channels[1][i] = static_cast<float>(0.2 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate) + noise(rng));
  }
  for (auto _ : state) {
    auto picture = zl58_matching::spectrogram(channels, rate, 0.0, std::nullopt);
    if (!picture) state.SkipWithError(picture.error().c_str());
    benchmark::DoNotOptimize(picture);
  }
}
BENCHMARK_CAPTURE(BM_Spectrogram, 60s_stereo_48k, 60.0, 48000u)->Unit(benchmark::kMillisecond);

// The most one region call may ask: a 60 s stereo clip at 48000 Hz measured
// as two regions of 60 s (the 120 s bound), each with a fundamental and a
// modulation rate, then checked for preservation against itself. The
// Parts set no goal; this keeps the bound's cost in view.
std::vector<std::vector<float>> vibrato_clip(double seconds, std::uint32_t rate) {
  const auto length = static_cast<std::size_t>(seconds * rate);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 0.001);
  std::vector<std::vector<float>> channels(2, std::vector<float>(length));
  double phase = 0.0;
  for (std::size_t i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double swing = std::sin(2.0 * M_PI * 5.0 * t);
    phase += 2.0 * M_PI * 220.0 * std::pow(2.0, 20.0 * swing / 1200.0) / rate;
    const double v = 0.3 * std::pow(10.0, 2.0 * swing / 20.0) * std::sin(phase);
    channels[0][i] = static_cast<float>(v + noise(rng));
    channels[1][i] = static_cast<float>(0.5 * v + noise(rng));
  }
  return channels;
}

const std::vector<zl58_matching::regions::Region> LONGEST{{"first", 0.0, 60.0, {220.0}, 5.0},
                                                          {"second", 0.0, 60.0, {220.0}, 5.0}};

void BM_RegionsAnalyze(benchmark::State& state) {
  const auto channels = vibrato_clip(60.0, 48000);
  for (auto _ : state) {
    auto out = zl58_matching::regions::analyze(channels, 48000, LONGEST);
    if (!out) state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RegionsAnalyze)->Unit(benchmark::kMillisecond);

void BM_RegionsPreservation(benchmark::State& state) {
  const auto channels = vibrato_clip(60.0, 48000);
  const auto measured = zl58_matching::regions::analyze(channels, 48000, LONGEST);
  if (!measured) {
    state.SkipWithError(measured.error().c_str());
    return;
  }
  const zl58_matching::regions::Limits limits{.envelope_rmse_db = 1.0, .am_depth_db = 1.0, .pitch_cents = 5.0};
  for (auto _ : state) {
    auto out = zl58_matching::regions::preservation(channels, channels, 48000, LONGEST, *measured, *measured, limits);
    if (!out) state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RegionsPreservation)->Unit(benchmark::kMillisecond);

// A chord (three notes with harmonics) under 5 Hz vibrato and noise, 60 s
// of stereo at 48000 Hz: the longest clip the analyze and compare tools take.
std::vector<std::vector<float>> chord_clip(std::uint32_t seed) {
  constexpr std::uint32_t rate = 48000;
  const std::size_t length = 60 * rate;
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.003);
  std::vector<std::vector<float>> channels(2, std::vector<float>(length));
  const double notes[] = {220.0, 277.18, 329.63};
  double phases[3] = {0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < length; ++i) {
    const double swing = std::pow(2.0, 15.0 * std::sin(2.0 * M_PI * 5.0 * static_cast<double>(i) / rate) / 1200.0);
    double v = 0.0;
    for (int n = 0; n < 3; ++n) {
      phases[n] += 2.0 * M_PI * notes[n] * swing / rate;
      for (int h = 1; h <= 4; ++h) v += 0.1 / h * std::sin(h * phases[n]);
    }
    channels[0][i] = static_cast<float>(v + noise(rng));
    channels[1][i] = static_cast<float>(0.8 * v + noise(rng));
  }
  return channels;
}

// What zl58_analyze measures of such a clip: its features and its
// spectrogram picture. Goal: under 10 s.
void BM_Analyze(benchmark::State& state) {
  const auto channels = chord_clip(11);
  for (auto _ : state) {
    auto features = zl58_matching::features(channels, 48000, std::nullopt, 5.0);
    if (!features) state.SkipWithError(features.error().c_str());
    auto picture = zl58_matching::spectrogram(channels, 48000, 0.0, std::nullopt);
    if (!picture) state.SkipWithError(picture.error().c_str());
    benchmark::DoNotOptimize(features);
    benchmark::DoNotOptimize(picture);
  }
}
BENCHMARK(BM_Analyze)->Name("BM_Analyze/60s_stereo_48k")->Unit(benchmark::kMillisecond);

// What zl58_compare measures of two such clips without regions: the
// comparison and both pictures on one colour scale. Reported beside the
// analysis.
void BM_Compare(benchmark::State& state) {
  const auto reference = chord_clip(11);
  const auto candidate = chord_clip(12);
  for (auto _ : state) {
    auto match = zl58_matching::compare(reference, candidate, 48000, std::nullopt, std::nullopt);
    if (!match) {
      state.SkipWithError(match.error().c_str());
      break;
    }
    auto first = zl58_matching::spectrogram(reference, 48000, 0.0, std::nullopt);
    auto second = zl58_matching::spectrogram(candidate, 48000, match->candidate_gain_db, first->top);
    benchmark::DoNotOptimize(match);
    benchmark::DoNotOptimize(second);
  }
}
BENCHMARK(BM_Compare)->Name("BM_Compare/60s_stereo_48k")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
