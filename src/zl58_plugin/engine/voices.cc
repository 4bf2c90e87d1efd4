/*
 * Derives each voice's start state from one seed and an index, and builds voices from it.
 * made_voice and made_light run the same chain, voice_seed into lfo_start and out_of_step, so the
 * full and the light model of one index start alike. Full voices are copied from a process-wide
 * cache behind a mutex, while the count of settled voices belongs to each thread.
 */
#include "zl58_plugin/engine/voices.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/bits.h"
#include "base/poison_mutex.h"
#include "zl58/lfo.h"

namespace zl58_plugin::engine {
namespace {

using zl58::panel::Panel;
using zl58::voice::Voice;
using base::bits;

constexpr std::uint64_t GOLDEN = 0x9e3779b97f4a7c15;

// A uniform number in [0, 1) from a mixed 64-bit word.
double unit(std::uint64_t x) { return static_cast<double>((x >> 11) ^ (x >> 40)) * 0x1.0p-53; }

thread_local std::uint64_t settles = 0;

// Every sample rate's prototype, for the life of the process.
struct Made {
  base::PoisonMutex mutex;
  // Comparing bits instead of doubles lets a NaN rate match its own entry; 0.0 and -0.0 get
  // separate ones.
  std::vector<std::pair<std::uint64_t, Voice>> voices;  // keyed by the rate's bits
};

Made& made() {
  static Made* const made = new Made();  // never destroyed: threads may still clone at exit
  return *made;
}

}  // namespace

// --- Tolerances and seeds --------------------------------------------------------

Panel entropy_panel(const Panel& panel, const character::Character& character, double depth) {
  const double f = depth * 0.012;
  Panel p = panel;
  double* const knobs[] = {&p.vco1.pulse_width, &p.vco2.pulse_width, &p.env1.attack, &p.env1.decay, &p.env1.sustain,
                           &p.env2.attack,      &p.env2.decay,       &p.env2.sustain, &p.lfo,       &p.vcf.resonance};
  // The position in the array is the index given to character.knob, so reordering the array
  // changes how a given character sounds. At depth 1 a knob value of 0.5 moves its setting by
  // 0.006.
  for (std::size_t k = 0; k < std::size(knobs); ++k) {
    *knobs[k] = std::clamp(*knobs[k] + character.knob(k) * f, 0.0, 1.0);
  }
  return p;
}

std::uint64_t voice_seed(std::uint64_t seed, std::uint64_t index) {
  // Only the top 16 bits change: index 1 flips in 2 << 48, index 19 flips in 20 << 48.
  return index == 0 ? seed : seed ^ ((index + 1) << 48);
}

std::uint64_t noise_seed(std::uint64_t voice_seed) { return ((voice_seed ^ 0xa0b5e74c0ffe) * GOLDEN) | 1; }

LfoStart lfo_start(std::uint64_t voice_seed, double lfo_rate) {
  const std::uint64_t f = voice_seed * GOLDEN;
  const zl58::lfo::Settings settings = zl58::lfo::Settings::make(lfo_rate);
  // The draws use offsets 1 and 2, and out_of_step uses 3 and 4, so no two share an input word.
  return {unit(f + 2 * GOLDEN) < 0.5, settings.lower + unit(f + GOLDEN) * (settings.upper - settings.lower)};
}

std::optional<std::array<double, 2>> out_of_step(std::uint64_t voice_seed, std::uint64_t index) {
  if (index == 0) return std::nullopt;
  const std::uint64_t f = voice_seed * GOLDEN;
  return std::array{unit(f + 3 * GOLDEN), unit(f + 4 * GOLDEN)};
}

// --- Making voices ---------------------------------------------------------------

std::uint64_t settles_here() { return settles; }

Voice prototype(double sample_rate) {
  Made& cache = made();
  {
    const auto guard = cache.mutex.lock();
    for (const auto& [key, voice] : cache.voices) {
      if (key == bits(sample_rate)) return voice;
    }
  }
  // Built outside the lock: two threads may build one rate at once, and the
  // first entry is the one found.
  Voice voice = Voice::make(Panel{}, sample_rate);
  ++settles;
  const auto guard = cache.mutex.lock();
  // With a poisoned guard nothing is stored, but the caller still gets the voice just built.
  if (!guard.poisoned()) cache.voices.emplace_back(bits(sample_rate), voice);
  return voice;
}

Voice made_voice(std::uint64_t seed, std::uint64_t index, const Panel& panel, double sample_rate) {
  const std::uint64_t mixed = voice_seed(seed, index);
  const LfoStart start = lfo_start(mixed, panel.lfo);
  Voice voice = prototype(sample_rate);
  voice.set_panel(panel);
  voice.start_at(start.rising, out_of_step(mixed, index), zl58::voice::Inputs{}, start.voltage);
  // The first voice at a new rate adds two to this thread's count, one here and one in prototype.
  ++settles;
  return voice;
}

Lane made_lane(std::uint64_t seed, std::size_t index, const Panel& panel, double sample_rate, VoiceMaker make) {
  Voice voice = make(seed, index, panel, sample_rate);
  // Must be read before the voice is moved into the lane.
  zl58::voice::RestState rest = voice.rest_state();
  return Lane{.voice = std::move(voice), .rest = std::move(rest), .light = made_light(seed, index, panel, sample_rate)};
}

zl58::light::Light made_light(std::uint64_t seed, std::uint64_t index, const Panel& panel, double sample_rate) {
  const std::uint64_t mixed = voice_seed(seed, index);
  const LfoStart start = lfo_start(mixed, panel.lfo);
  zl58::light::Light light = zl58::light::Light::make(panel, sample_rate);
  light.start_at(start.rising, out_of_step(mixed, index), zl58::voice::Inputs{}, start.voltage);
  return light;
}

}  // namespace zl58_plugin::engine
