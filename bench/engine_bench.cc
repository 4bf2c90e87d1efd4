// The engine rendering 128-frame chunks at 48 kHz with 1, 4 or 10 held poly
// voices (10x2: ten doubled voices; 5 and 8 too on the calling thread), at
// LO, HI and ULTRA, on the calling thread (BM_Engine/<quality>/<voices>/0)
// or with a pool of 1 to 9 voice workers (the last number), the voices side
// by side in the lanes of the processor's vectors;
// BM_EnginePlain/<quality>/<voices>/0 renders the same in the plain
// one-voice form. Each case reports the mean and the 99th
// percentile of a chunk's time against the budget the host gives a
// 128-frame block (three quarters of its 2.67 ms).
//
// BM_EngineAt/HI/<voices>/<width>[split] renders 4 to 8 HI voices at a
// width chosen in place of the measured one, also with groups of five to
// seven split into four and the rest; BM_EngineAt/<LO|HI>/10/<width> ten
// voices, a fixed count of chunks.
//
// BM_EngineNoWorkers/<quality>/<voices> renders the same with the pool a
// host process allowed one or two CPUs gets: real-time workers asked of a
// budget of worker_floor(2) = 0, so a pool without workers on the calling
// thread, beside BM_Engine/<quality>/<voices>/0 (no pool at all).
//
// BM_EngineFifth/<quality> renders four and five voices on the calling
// thread in turns of eight chunks and gives the median ratio of a turn of
// five to the turn of four before it.
//
// BM_FirstClaim/<spinning|parked> measures the time from a chunk's offer to
// the moment a worker has claimed a job and locked its slot: with workers
// still spinning from the previous offer, and with workers parked between
// host blocks.
#include <cstdio>
#include <cstdlib>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "zl58/lanes.h"
#include "zl58/lanes_choice.h"
#include "zl58_plugin/engine/engine.h"
#include "zl58_plugin/workers/budget.h"
#include "zl58_plugin/workers/pool.h"

namespace {

using zl58_plugin::engine::Controls;
using zl58_plugin::engine::Engine;
using zl58_plugin::engine::Event;
using zl58_plugin::engine::QualityMode;

constexpr double RATE = 48000.0;
constexpr std::size_t FRAMES = 128;
constexpr double BUDGET_US = 2000.0;

// A bright, held sound: both oscillators in the mix, the filter half open
// with some resonance and drift, the envelope sustaining.
Controls sound(QualityMode quality, std::size_t voices, bool doubled) {
  Controls c;
  c.quality = quality;
  c.poly = true;
  c.voices = std::max<std::size_t>(voices, 2);
  c.doubled = doubled;
  c.double_ = 0.1;
  c.entropy = 0.3;
  c.spread = 0.8;
  c.panel.vco1 = {.frequency = 0.5, .modulation = -0.1, .source = zl58::panel::Source::Lfo, .pulse_width = 0.4, .fine = 0.5};
  c.panel.vco2 = {.frequency = 0.52, .modulation = 0.0, .source = zl58::panel::Source::Env, .pulse_width = 0.5, .fine = 0.5};
  c.panel.vcf = {.frequency = 0.55, .resonance = 0.4, .modulation = 0.3, .source = zl58::panel::Source::Env, .mode = 0.0};
  c.panel.mixer = {-0.6, 0.5, 0.0};
  c.panel.env1 = {.attack = 0.1, .decay = 0.4, .sustain = 0.7};
  c.panel.env2 = {.attack = 0.2, .decay = 0.5, .sustain = 0.5};
  c.panel.lfo = 0.5;
  return c;
}

// The mean and 99th percentile of `times` (µs) as the case's counters.
void report(benchmark::State& state, std::vector<double>& times, const char* mean, const char* p99) {
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  double sum = 0.0;
  for (double t : times) sum += t;
  state.counters[mean] = sum / static_cast<double>(times.size());
  state.counters[p99] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
}

// One prepared engine per sound, its keys held, shared by the cases with
// different pools: preparing settles every voice's circuit, which takes far
// longer than a case.
Engine& engine_for(QualityMode quality, std::size_t voices, bool doubled) {
  struct Made {
    QualityMode quality;
    std::size_t voices;
    bool doubled;
    std::unique_ptr<Engine> engine;
  };
  static std::vector<Made> made;
  for (const Made& m : made) {
    if (m.quality == quality && m.voices == voices && m.doubled == doubled) return *m.engine;
  }
  auto engine = std::make_unique<Engine>();
  engine->set(sound(quality, voices, doubled));
  if (auto prepared = engine->prepare(0x5eed, RATE); !prepared) {
    std::fprintf(stderr, "the engine cannot be prepared: %s\n", prepared.error().c_str());
    std::abort();
  }
  for (std::size_t k = 0; k < voices; ++k) engine->event(Event::Note{static_cast<std::uint8_t>(48 + 3 * k), true});
  made.push_back({quality, voices, doubled, std::move(engine)});
  return *made.back().engine;
}

// The budget of a machine with two CPUs: worker_floor(2) workers, no seats.
zl58_plugin::workers::budget::Budget& two_cpus() {
  using namespace zl58_plugin::workers::budget;
  static Budget budget(Policy{[](unsigned) { return worker_floor(2); }, [] { return worker_floor(2); },
                              [] { return std::optional<std::filesystem::path>(); },
                              [] { return std::chrono::steady_clock::now(); }, nullptr});
  return budget;
}

// One chunk of the engine's held chord, as a host's block without events.
void render_chunk(Engine& engine, std::span<float, FRAMES> left, std::span<float, FRAMES> right) {
  engine.set_deadline(std::nullopt);
  engine.render({}, left, right);
  engine.end_block(FRAMES);
}

// Renders the engine's held chord chunk by chunk, timing each.
void render_chunks(benchmark::State& state, Engine& engine) {
  std::array<float, FRAMES> left{}, right{};
  const auto chunk = [&] { render_chunk(engine, left, right); };
  for (int warm = 0; warm < 40; ++warm) chunk();  // past the attack, caches warm

  std::vector<double> times;
  times.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    chunk();
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(left.data());
    if (times.size() < times.capacity()) times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  report(state, times, "mean_us", "p99_us");
  state.counters["budget_us"] = BUDGET_US;
}

void BM_EngineNoWorkers(benchmark::State& state, QualityMode quality, std::size_t voices) {
  Engine& engine = engine_for(quality, voices, false);  // its preparation makes the process's choice
  state.counters["lanes"] = static_cast<double>(zl58::lanes::width(static_cast<zl58::lanes::Model>(quality)));
  engine.stop_workers();
  engine.set_budget(two_cpus());
  // As the plug-in starts them: as many as the budget allows, real time,
  // for a largest block of 128 frames.
  const unsigned got = engine.start_workers(9, std::chrono::nanoseconds(static_cast<std::int64_t>(FRAMES / RATE * 1e9)));
  state.counters["workers"] = got;
  render_chunks(state, engine);
  engine.stop_workers();
  engine.set_budget(zl58_plugin::workers::budget::process());
}

// Four and five voices of one quality on the calling thread, in turns of a
// few chunks each: the host's slowing of a core drifts over seconds, so it
// falls on both alike, where two cases run apart can meet different
// spells. Reports each one's chunk (µs) and the median of the turns' ratios
// of five to four, which a stall in one turn does not move.
void BM_EngineFifth(benchmark::State& state, QualityMode quality) {
  constexpr int TURN = 8;  // chunks: short beside the drift, long beside a cache's refill
  Engine& four = engine_for(quality, 4, false);
  Engine& five = engine_for(quality, 5, false);
  four.stop_workers();
  five.stop_workers();
  std::array<float, FRAMES> left{}, right{};
  const auto turn = [&](Engine& engine) {
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < TURN; ++c) render_chunk(engine, left, right);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(left.data());
    return std::chrono::duration<double, std::micro>(end - start).count() / TURN;
  };
  for (int warm = 0; warm < 5; ++warm) {
    turn(four);
    turn(five);
  }
  std::vector<double> fours, fives, ratios;
  for (auto _ : state) {
    const double a = turn(four), b = turn(five);
    fours.push_back(a);
    fives.push_back(b);
    ratios.push_back(b / a);
  }
  if (ratios.empty()) return;
  const auto mean = [](const std::vector<double>& v) {
    double sum = 0.0;
    for (double t : v) sum += t;
    return sum / static_cast<double>(v.size());
  };
  std::sort(ratios.begin(), ratios.end());
  state.counters["four_us"] = mean(fours);
  state.counters["five_us"] = mean(fives);
  state.counters["ratio"] = ratios[ratios.size() / 2];
  state.counters["lanes"] = static_cast<double>(zl58::lanes::width(static_cast<zl58::lanes::Model>(quality)));
}

// The same at a chosen width, groups of five to seven split or not (what
// the width measurement weighs), on the calling thread.
void BM_EngineAt(benchmark::State& state, QualityMode quality, std::size_t voices, std::size_t width, bool split) {
  Engine& engine = engine_for(quality, voices, false);  // its preparation makes the process's choice
  const zl58::lanes::Choices& own = zl58::lanes::choose_widths();
  const auto model = static_cast<zl58::lanes::Model>(quality);
  const zl58::lanes::Choice& was = own[static_cast<std::size_t>(model)];
  if (!zl58::lanes::choose(model, width, split)) {
    state.SkipWithError("this processor has no such width");
    return;
  }
  state.counters["lanes"] = static_cast<double>(zl58::lanes::width(model));
  engine.stop_workers();
  render_chunks(state, engine);
  zl58::lanes::choose(model, was.width, was.split);
}

void BM_Engine(benchmark::State& state, QualityMode quality, std::size_t voices, bool doubled, unsigned workers,
               bool plain) {
  // The plain one-voice form for comparison, or the processor's lanes.
  struct Width {
    explicit Width(bool plain) { zl58::lanes::force_width(plain ? 1 : 0); }
    ~Width() { zl58::lanes::force_width(0); }
  } width(plain);
  Engine& engine = engine_for(quality, voices, doubled);
  state.counters["lanes"] = static_cast<double>(zl58::lanes::width(static_cast<zl58::lanes::Model>(quality)));
  // Exactly this many ordinary workers: the machine's budget would cap them.
  engine.stop_workers();
  if (workers > 0 && engine.start_workers(workers, std::nullopt) != workers) {
    state.SkipWithError("the workers could not be started");
    return;
  }
  render_chunks(state, engine);
  engine.stop_workers();  // the next case brings its own pool
}

// --- Offer to first claim ----------------------------------------------------------

struct NoMix {
  static constexpr std::size_t WORDS = 1;
  std::array<double, WORDS> to_array() const { return {0.0}; }
  static NoMix from_array(const std::array<double, WORDS>&) { return {}; }
};

// A job that notes when a worker first got one in the current offer; the
// offering thread's own job waits (up to 2 ms) for that, so that it never
// takes the workers' jobs too.
struct Claimed {
  static inline std::atomic<std::int64_t> first{0};  // ns on the steady clock, 0 none yet
  static inline std::thread::id offering;

  void play(std::size_t, std::span<const double>, double, const NoMix&) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (std::this_thread::get_id() != offering) {
      std::int64_t none = 0;
      first.compare_exchange_strong(none, now);
      return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (first.load() == 0 && std::chrono::steady_clock::now() < until) {
    }
  }
  static void play_group(std::span<Claimed* const> group, std::size_t f, std::span<const double> in, double r,
                         const NoMix& m) {
    for (Claimed* c : group) c->play(f, in, r, m);
  }
};

struct ClaimedSlot {
  base::PoisonMutex mutex;
  Claimed value;
};

void BM_FirstClaim(benchmark::State& state, bool parked) {
  using Pool = zl58_plugin::workers::pool::Pool<ClaimedSlot, NoMix>;
  const unsigned workers = 3;
  std::vector<std::shared_ptr<ClaimedSlot>> slots;
  for (unsigned k = 0; k <= workers; ++k) slots.push_back(std::make_shared<ClaimedSlot>());
  auto started = Pool::start_seated(zl58_plugin::workers::budget::process(), workers, slots, std::nullopt, nullptr, false);
  if (!started) {
    state.SkipWithError("the workers could not be started");
    return;
  }
  Pool& pool = **started;
  Claimed::offering = std::this_thread::get_id();
  const std::array<std::size_t, 4> jobs = {0, 1, 2, 3};
  const std::array<double, FRAMES> input{};
  std::vector<double> times;
  times.reserve(1 << 16);
  std::int64_t claimed = 0;
  for (auto _ : state) {
    if (parked) {
      state.PauseTiming();
      pool.rest();
      std::this_thread::sleep_for(std::chrono::microseconds(300));  // past the workers' spin
      state.ResumeTiming();
    }
    Claimed::first = 0;
    const auto offered = std::chrono::steady_clock::now().time_since_epoch().count();
    pool.play(jobs, FRAMES, input, RATE, NoMix{}, 1, jobs.size(), std::nullopt);
    const std::int64_t first = Claimed::first.load();
    if (first == 0) continue;
    ++claimed;
    if (times.size() < times.capacity()) times.push_back(static_cast<double>(first - offered) / 1000.0);
  }
  report(state, times, "claim_mean_us", "claim_p99_us");
  state.counters["claimed_share"] =
      static_cast<double>(claimed) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

}  // namespace

int main(int argc, char** argv) {
  struct Quality {
    const char* name;
    QualityMode mode;
  };
  struct Voices {
    const char* name;
    std::size_t count;
    bool doubled;
  };
  const Quality qualities[] = {{"LO", QualityMode::LO}, {"HI", QualityMode::HI}, {"ULTRA", QualityMode::ULTRA}};
  const Voices counts[] = {{"1", 1, false}, {"4", 4, false}, {"10", 10, false}, {"10x2", 10, true}};
  const auto add = [](const Quality& q, const Voices& v, unsigned workers, double seconds, bool plain = false) {
    const std::string name =
        std::string(plain ? "BM_EnginePlain/" : "BM_Engine/") + q.name + "/" + v.name + "/" + std::to_string(workers);
    benchmark::RegisterBenchmark(name.c_str(), BM_Engine, q.mode, v.count, v.doubled, workers, plain)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->MinTime(seconds);
  };
  for (const Quality& q : qualities) {
    for (const Voices& v : counts) add(q, v, 0, 0.5);
  }
  // Five voices beside four (what a fifth costs) and eight, on the calling
  // thread.
  for (const Quality& q : qualities) {
    for (const Voices& v : {Voices{"5", 5, false}, Voices{"8", 8, false}}) add(q, v, 0, 0.5);
  }
  // Four and five voices in turns (what a fifth costs, the host's drift
  // cancelled).
  for (const Quality& q : qualities) {
    benchmark::RegisterBenchmark((std::string("BM_EngineFifth/") + q.name).c_str(), BM_EngineFifth, q.mode)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->MinTime(1.0);
  }
  // Four to eight HI voices at each width, split and not.
  for (std::size_t voices = 4; voices <= 8; ++voices) {
    for (const auto& [width, split] :
         {std::pair{8u, false}, std::pair{8u, true}, std::pair{4u, false}, std::pair{4u, true}}) {
      const std::string name = "BM_EngineAt/HI/" + std::to_string(voices) + "/" + std::to_string(width) +
                               (split ? "split" : "");
      benchmark::RegisterBenchmark(name.c_str(), BM_EngineAt, QualityMode::HI, voices, width, split)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime()
          ->MinTime(0.3);
    }
  }
  // Ten LO and HI voices at each width, a fixed count of chunks (callgrind, which
  // has no AVX-512 and whose timings choose any width, counts one the same
  // for any tree).
  for (const std::size_t width : {8u, 4u, 2u}) {
    for (const Quality& q : {qualities[0], qualities[1]}) {
      const std::string name = std::string("BM_EngineAt/") + q.name + "/10/" + std::to_string(width);
      benchmark::RegisterBenchmark(name.c_str(), BM_EngineAt, q.mode, 10, width, false)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime()
          ->Iterations(q.mode == QualityMode::LO ? 400 : 100);
    }
  }
  // With the pool of a host allowed one or two CPUs (no workers).
  for (const Quality& q : qualities) {
    for (const Voices& v : {counts[0], counts[1], Voices{"5", 5, false}, counts[2]}) {
      const std::string name = std::string("BM_EngineNoWorkers/") + q.name + "/" + v.name;
      benchmark::RegisterBenchmark(name.c_str(), BM_EngineNoWorkers, q.mode, v.count)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime()
          ->MinTime(0.5);
    }
  }
  // The same on the calling thread in the plain one-voice form.
  for (const Quality& q : {qualities[1], qualities[2]}) {
    for (const Voices& v : counts) add(q, v, 0, 0.5, true);
  }
  // Ten voices, single and doubled, on pools of 1 to 9 workers.
  for (const Quality& q : {qualities[1], qualities[2]}) {
    for (const Voices& v : {counts[2], counts[3]}) {
      for (unsigned workers = 1; workers <= 9; ++workers) add(q, v, workers, 0.2);
    }
  }
  for (const bool parked : {false, true}) {
    benchmark::RegisterBenchmark(parked ? "BM_FirstClaim/parked" : "BM_FirstClaim/spinning", BM_FirstClaim, parked)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->MinTime(0.2);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
