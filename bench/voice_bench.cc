// One voice per host sample, the full voice at HI and ULTRA and the cheap
// model at LO, at 44.1, 48 and 96 kHz, on three panels: idle (gate off), typical (a played note) and stress
// (self-oscillating filter, sync, high pitches, modulated pulse width,
// noise); HI also plays the typical note with measured rather than nominal
// parts (calibrated), as the instrument's voices run. The instrument's
// budget is ten HI voices of a 128-frame block at 48 kHz in 2 ms on one
// thread: 1.56 µs per voice and host sample.
//
// Counters: ns_per_sample (CPU time per voice and host sample), newton_iterations
// (mean Newton iterations per filter step) and at_limit (share of filter
// steps that ended at the iteration limit); LO has no Newton solve and
// reports only ns_per_sample. BM_VoicePair compares the two
// voices of a doubled slot rendered together with two separate voices.
// BM_VoiceLanes/<quality>/<rate>/<panel>/<voices> renders 1, 2, 4, 8 or 10
// voices of one panel, each a little detuned, side by side in the lanes of
// the processor's widest vectors (voice::Group over each block of 128
// samples, as the engine renders a chunk; light::Group for LO); its ns_per_sample
// is per voice and host sample, to set beside BM_Voice of the same run;
// the "broken" panel gives one voice of the group a NaN filter control, so
// that its every Newton solve runs to the iteration limit.
// BM_VoiceLanesAt/<quality>/48000/typical/<voices>/<width> renders the same
// with the lanes forced to <width> (8, 4, 2; 1 the plain form), for the
// widths this processor runs: what each width costs per voice here.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "zl58/lanes.h"
#include "zl58/lanes_choice.h"
#include "zl58/light.h"
#include "zl58/light_lanes.h"
#include "zl58/panel.h"
#include "zl58/voice.h"

namespace {

using zl58::voice::Inputs;
using zl58::voice::Quality;
using zl58::voice::Voice;

constexpr std::size_t BLOCK = 128;  // frames the engine renders at a time

enum class Load { IDLE, TYPICAL, STRESS, CALIBRATED };

const char* name(Load load) {
  switch (load) {
    case Load::IDLE: return "idle";
    case Load::TYPICAL: return "typical";
    case Load::STRESS: return "stress";
    case Load::CALIBRATED: return "calibrated";
  }
  return "";
}

zl58::panel::Panel panel_for(Load load) {
  zl58::panel::Panel p;
  using zl58::panel::Source;
  // Saw from VCO 1, pulse from VCO 2, a fifth apart.
  p.vco1 = {.frequency = 0.45, .modulation = 0.0, .source = Source::Env, .pulse_width = 0.5, .fine = 0.5};
  p.vco2 = {.frequency = 0.5, .modulation = 0.0, .source = Source::Env, .pulse_width = 0.4, .fine = 0.5};
  p.mixer = {.vco1 = -0.7, .vco2 = 0.7, .ext = 0.0};
  // Half open, resonance 0.5, ENV 2 opening it.
  p.vcf = {.frequency = 0.5,
           .resonance = 0.5,
           .modulation = 0.5,
           .source = Source::Env,
           .mode = 0.0,
           .bandpass = false};
  p.env1 = {.attack = 0.1, .decay = 0.5, .sustain = 0.7};
  p.env2 = {.attack = 0.1, .decay = 0.4, .sustain = 0.3};
  p.lfo = 0.5;
  if (load == Load::STRESS) {
    p.vcf.resonance = 1.0;
    p.vcf.frequency = 0.6;
    p.sync = true;
    p.vco1.frequency = 0.8;
    p.vco2.frequency = 0.95;
    p.vco1.modulation = 0.8;  // right of the detent: pulse width
    p.vco1.source = Source::Lfo;
    p.vco2.modulation = 0.8;
    p.vco2.source = Source::Lfo;
    p.mixer = {.vco1 = 0.7, .vco2 = -0.7, .ext = 0.6};  // noise in
  }
  // A measured amplifier control resistor: off nominal, its control input
  // is solved rather than read straight from the table.
  if (load == Load::CALIBRATED) p.parts.r178 = 53600.0;
  return p;
}

// Inputs of one voice with its own noise generator.
struct Player {
  Inputs inputs;
  std::uint64_t noise = 0x9e3779b97f4a7c15u;

  explicit Player(Load load) { inputs.gate = load != Load::IDLE; }

  const Inputs& next() {
    noise ^= noise << 13;
    noise ^= noise >> 7;
    noise ^= noise << 17;
    inputs.noise = static_cast<double>(noise >> 11) * 0x1.0p-53 * 2.0 - 1.0;
    return inputs;
  }
};

Voice started(Load load, Quality quality, double rate) {
  return Voice::with_numerics(panel_for(load), zl58::voice::numerics(quality), rate);
}

// The calling thread's CPU time in nanoseconds: what the voices cost, not
// the time other processes took from them.
double cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void time_per_sample(benchmark::State& state, std::size_t voices, double ns) {
  const double samples = static_cast<double>(state.iterations() * BLOCK * voices);
  state.counters["ns_per_sample"] = samples > 0 ? ns / samples : 0.0;
}

void counters(benchmark::State& state, std::size_t voices, double ns, const zl58::vcf::NewtonCounts& before,
              const zl58::vcf::NewtonCounts& after) {
  time_per_sample(state, voices, ns);
  const double steps = static_cast<double>(after.steps - before.steps);
  state.counters["newton_iterations"] =
      steps > 0 ? static_cast<double>(after.iterations - before.iterations) / steps : 0.0;
  state.counters["at_limit"] =
      steps > 0 ? static_cast<double>(after.at_limit - before.at_limit) / steps : 0.0;
}

zl58::vcf::NewtonCounts sum(const zl58::vcf::NewtonCounts& a, const zl58::vcf::NewtonCounts& b) {
  return {a.steps + b.steps, a.iterations + b.iterations, a.at_limit + b.at_limit};
}

void run_voice(benchmark::State& state, Load load, Quality quality, double rate) {
  Voice v = started(load, quality, rate);
  Player player(load);
  // Past the quality crossfade and into the note.
  for (std::size_t n = 0; n < static_cast<std::size_t>(rate * 0.05); ++n) v.process(player.next());
  const zl58::vcf::NewtonCounts before = v.filter_counts();
  const double start = cpu_ns();
  for (auto _ : state) {
    for (std::size_t n = 0; n < BLOCK; ++n) benchmark::DoNotOptimize(v.process(player.next()));
  }
  counters(state, 1, cpu_ns() - start, before, v.filter_counts());
}

void run_light(benchmark::State& state, Load load, double rate) {
  zl58::light::Light v = zl58::light::Light::make(panel_for(load), rate);
  Player player(load);
  for (std::size_t n = 0; n < static_cast<std::size_t>(rate * 0.05); ++n) v.process(player.next());
  const double start = cpu_ns();
  for (auto _ : state) {
    for (std::size_t n = 0; n < BLOCK; ++n) benchmark::DoNotOptimize(v.process(player.next()));
  }
  time_per_sample(state, 1, cpu_ns() - start);
}

void run_pair(benchmark::State& state, Load load, Quality quality, double rate, bool together) {
  Voice a = started(load, quality, rate);
  Voice b = a;
  Player pa(load);
  Player pb(load);
  pb.inputs.cv_offset = {0.01, 0.01};  // the doubled voice slightly detuned
  for (std::size_t n = 0; n < static_cast<std::size_t>(rate * 0.05); ++n)
    Voice::process_pair(a, b, pa.next(), pb.next());
  const zl58::vcf::NewtonCounts before = sum(a.filter_counts(), b.filter_counts());
  const double start = cpu_ns();
  for (auto _ : state) {
    for (std::size_t n = 0; n < BLOCK; ++n) {
      if (together) {
        benchmark::DoNotOptimize(Voice::process_pair(a, b, pa.next(), pb.next()));
      } else {
        benchmark::DoNotOptimize(a.process(pa.next()));
        benchmark::DoNotOptimize(b.process(pb.next()));
      }
    }
  }
  counters(state, 2, cpu_ns() - start, before, sum(a.filter_counts(), b.filter_counts()));
}

// `voices` with their players, each a little detuned, rendered as the
// engine renders a chunk: teams of up to lanes::MAX voices, each a `Group`
// (voice::Group or light::Group) over the block.
template <class Model, class Group>
struct Teams {
  std::vector<Model>& voices;
  std::vector<Player> players;
  std::vector<Model*> group;
  std::vector<const Inputs*> inputs;
  std::vector<double> out;
  std::vector<Group> teams;

  Teams(std::vector<Model>& all, Load load)
      : voices(all),
        players(all.size(), Player(load)),
        inputs(all.size()),
        out(all.size()),
        teams((all.size() + zl58::lanes::MAX - 1) / zl58::lanes::MAX) {
    for (std::size_t k = 0; k < voices.size(); ++k) {
      group.push_back(&voices[k]);
      players[k].inputs.cv_offset = {0.003 * static_cast<double>(k), -0.002 * static_cast<double>(k)};
    }
  }

  void block(std::size_t frames) {
    for (std::size_t t = 0; t < teams.size(); ++t) {
      const std::size_t first = t * zl58::lanes::MAX;
      const std::size_t size = std::min(zl58::lanes::MAX, voices.size() - first);
      teams[t].begin(std::span(group).subspan(first, size));
      for (std::size_t n = 0; n < frames; ++n) {
        for (std::size_t k = first; k < first + size; ++k) inputs[k] = &players[k].next();
        teams[t].process(std::span(inputs).subspan(first, size), std::span(out).subspan(first, size));
        benchmark::DoNotOptimize(out.data());
      }
      teams[t].end();
    }
  }
};

void run_lanes(benchmark::State& state, Load load, Quality quality, double rate, std::size_t count,
               bool broken) {
  std::vector<Voice> voices(count, started(load, quality, rate));
  Teams<Voice, zl58::voice::Group> teams(voices, load);
  // A NaN filter control: that voice's Newton solves never converge.
  if (broken) teams.players[0].inputs.vcf_cv = std::numeric_limits<double>::quiet_NaN();
  teams.block(static_cast<std::size_t>(rate * 0.05));
  zl58::vcf::NewtonCounts before;
  for (const Voice& v : voices) before = sum(before, v.filter_counts());
  const double start = cpu_ns();
  for (auto _ : state) teams.block(BLOCK);
  zl58::vcf::NewtonCounts after;
  for (const Voice& v : voices) after = sum(after, v.filter_counts());
  counters(state, count, cpu_ns() - start, before, after);
  state.counters["lanes"] =
      static_cast<double>(zl58::lanes::width(quality == Quality::ULTRA ? zl58::lanes::Model::ULTRA : zl58::lanes::Model::HI));
}

// The same for the LO model.
void run_light_lanes(benchmark::State& state, Load load, double rate, std::size_t count) {
  std::vector<zl58::light::Light> voices(count, zl58::light::Light::make(panel_for(load), rate));
  Teams<zl58::light::Light, zl58::light::Group> teams(voices, load);
  teams.block(static_cast<std::size_t>(rate * 0.05));
  const double start = cpu_ns();
  for (auto _ : state) teams.block(BLOCK);
  time_per_sample(state, count, cpu_ns() - start);
  state.counters["lanes"] = static_cast<double>(zl58::lanes::width(zl58::lanes::Model::LO));
}

const char* name(Quality q) { return q == Quality::HI ? "HI" : "ULTRA"; }

int register_all() {
  // The width the instrument's voices run at here (as an engine's
  // preparation chooses it).
  zl58::lanes::choose_widths();
  for (Quality q : {Quality::HI, Quality::ULTRA}) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
      for (Load load : {Load::IDLE, Load::TYPICAL, Load::STRESS}) {
        const std::string base =
            std::string(name(q)) + "/" + std::to_string(static_cast<int>(rate)) + "/" + name(load);
        benchmark::RegisterBenchmark(("BM_Voice/" + base).c_str(), run_voice, load, q, rate);
      }
    }
  }
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    const std::string base = "HI/" + std::to_string(static_cast<int>(rate)) + "/" + name(Load::CALIBRATED);
    benchmark::RegisterBenchmark(("BM_Voice/" + base).c_str(), run_voice, Load::CALIBRATED, Quality::HI, rate);
  }
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    for (Load load : {Load::IDLE, Load::TYPICAL, Load::STRESS}) {
      const std::string base = std::string("LO/") + std::to_string(static_cast<int>(rate)) + "/" + name(load);
      benchmark::RegisterBenchmark(("BM_Voice/" + base).c_str(), run_light, load, rate);
    }
  }
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    for (Load load : {Load::TYPICAL, Load::STRESS}) {
      const std::string base = std::string("HI/") + std::to_string(static_cast<int>(rate)) + "/" + name(load);
      benchmark::RegisterBenchmark(("BM_VoicePair/" + base + "/together").c_str(), run_pair, load,
                                   Quality::HI, rate, true);
      benchmark::RegisterBenchmark(("BM_VoicePair/" + base + "/separate").c_str(), run_pair, load,
                                   Quality::HI, rate, false);
    }
  }
  for (Quality q : {Quality::HI, Quality::ULTRA}) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
      for (Load load : {Load::TYPICAL, Load::STRESS}) {
        for (std::size_t voices : {1u, 2u, 4u, 8u, 10u}) {
          const std::string base = std::string(name(q)) + "/" + std::to_string(static_cast<int>(rate)) + "/" +
                                   name(load) + "/" + std::to_string(voices);
          benchmark::RegisterBenchmark(("BM_VoiceLanes/" + base).c_str(), run_lanes, load, q, rate, voices, false);
        }
      }
    }
  }
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    for (Load load : {Load::TYPICAL, Load::STRESS}) {
      for (std::size_t voices : {1u, 2u, 4u, 8u, 10u}) {
        const std::string base = std::string("LO/") + std::to_string(static_cast<int>(rate)) + "/" + name(load) + "/" +
                                 std::to_string(voices);
        benchmark::RegisterBenchmark(("BM_VoiceLanes/" + base).c_str(), run_light_lanes, load, rate, voices);
      }
    }
  }
  // The played note with measured parts, as the instrument's voices run.
  for (Quality q : {Quality::HI, Quality::ULTRA}) {
    for (std::size_t voices : {1u, 4u, 8u, 10u}) {
      const std::string base = std::string(name(q)) + "/48000/calibrated/" + std::to_string(voices);
      benchmark::RegisterBenchmark(("BM_VoiceLanes/" + base).c_str(), run_lanes, Load::CALIBRATED, q, 48000.0, voices,
                                   false);
    }
  }
  // One voice of the group broken (a NaN control, every filter step at the
  // iteration limit) beside healthy ones.
  for (Quality q : {Quality::HI, Quality::ULTRA}) {
    for (std::size_t voices : {4u, 8u}) {
      const std::string base = std::string(name(q)) + "/48000/broken/" + std::to_string(voices);
      benchmark::RegisterBenchmark(("BM_VoiceLanes/" + base).c_str(), run_lanes, Load::TYPICAL, q, 48000.0, voices,
                                   true);
    }
  }
  // Every width this processor runs, each forced, on the played note.
  for (const char* q : {"HI", "ULTRA", "LO"}) {
    for (std::size_t width : zl58::lanes::widths()) {
      for (std::size_t voices = 1; voices <= 10; ++voices) {
        const std::string base = std::string(q) + "/48000/typical/" + std::to_string(voices) + "/" + std::to_string(width);
        const auto at = [q = std::string(q), width, voices](benchmark::State& state) {
          zl58::lanes::force_width(width);
          if (q == "LO") {
            run_light_lanes(state, Load::TYPICAL, 48000.0, voices);
          } else {
            run_lanes(state, Load::TYPICAL, q == "HI" ? Quality::HI : Quality::ULTRA, 48000.0, voices, false);
          }
          zl58::lanes::force_width(0);
        };
        benchmark::RegisterBenchmark(("BM_VoiceLanesAt/" + base).c_str(), at);
      }
    }
  }
  return 0;
}

const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
