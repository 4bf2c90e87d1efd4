#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>
#include <span>

#include "zl58/lanes.h"
#include "zl58/panel.h"
#include "zl58/vco.h"
#include "zl58/vco_drive_lanes.h"
#include "zl58/vco_lanes.h"

namespace {

using zl58::vco::Core;
using zl58::vco::Drive;
using zl58::vco::Osc;

// One oscillator step, as the full voice takes it once per oversampled step:
// range(0) picks the numerics (0 HI: Taylor step and cached exponential, at
// 4 times 48 kHz; 1 ULTRA: Runge-Kutta and exact exponential, at 8 times),
// range(1) the control voltage in tenths of a volt (0 V is about 33 Hz, 6 V
// about 2 kHz, 9 V about 17 kHz, where resets and edges come every few
// steps).
void BM_TickAt(benchmark::State& state) {
  const bool ultra = state.range(0) == 1;
  const double dt = ultra ? 1.0 / 384000.0 : 1.0 / 192000.0;
  const Core core = Core::make();
  const Drive drive = core.drive(static_cast<double>(state.range(1)) / 10.0);
  Osc osc;
  osc.accurate_ramp = ultra;
  osc.exact = ultra;
  osc.settle(5.0, 9.336);
  std::uint64_t step = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(osc.tick_at(drive, {}, step++, dt, 5.0, 9.336, dt));
  }
}
BENCHMARK(BM_TickAt)->ArgsProduct({{0, 1}, {0, 60, 90}});

// VCO 2 hard-synced by a faster VCO 1: a reset request in every fourth step.
void BM_TickAtSynced(benchmark::State& state) {
  const bool ultra = state.range(0) == 1;
  const double dt = ultra ? 1.0 / 384000.0 : 1.0 / 192000.0;
  const Core core = Core::make();
  const Drive drive = core.drive(3.0);
  Osc osc;
  osc.accurate_ramp = ultra;
  osc.exact = ultra;
  osc.settle(5.0, 9.336);
  const double request[] = {0.3};
  std::uint64_t step = 0;
  for (auto _ : state) {
    const std::span<const double> syncs =
        step % 4 == 0 ? std::span<const double>(request) : std::span<const double>();
    benchmark::DoNotOptimize(osc.tick_at(drive, syncs, step++, dt, 5.0, 9.336, dt));
  }
}
BENCHMARK(BM_TickAtSynced)->Arg(0)->Arg(1);


// Two oscillators at the same numerics as BM_TickAt's HI (range(0) its
// control voltage), stepped one after the other in each iteration: whether
// the processor overlaps two independent oscillators' steps (as two banks
// of lanes stepped in one instruction stream would need).
void BM_TickAtTwo(benchmark::State& state) {
  const double dt = 1.0 / 192000.0;
  const Core core = Core::make();
  const Drive drive = core.drive(static_cast<double>(state.range(0)) / 10.0);
  const Drive other = core.drive(static_cast<double>(state.range(0)) / 10.0 + 0.01);
  Osc osc;
  osc.settle(5.0, 9.336);
  Osc second = osc;
  std::uint64_t step = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(osc.tick_at(drive, {}, step, dt, 5.0, 9.336, dt));
    benchmark::DoNotOptimize(second.tick_at(other, {}, step++, dt, 5.0, 9.336, dt));
  }
}
BENCHMARK(BM_TickAtTwo)->Arg(0)->Arg(60);

// A bank of oscillators in lanes as a voice group runs them ahead of the
// filters: a sample's four steps at once, mixed, each tick's drive taken
// again at every sample (its control step). range(0) oscillators (2: the
// fifth voice's bank of two beside a group's first four voices' bank of
// eight), range(1) the lanes' width (0: the processor's own). The
// oscillators' control voltages spread over a fifth so that their edges
// fall apart, as a chord's do.
// A bank's oscillators as BM_VcoLanes and BM_VcoLanesBeside step them:
// control voltages from `low` spread over a fifth.
struct Bank {
  std::vector<Drive> drives;
  std::vector<Osc> oscs;
  std::vector<zl58::vco::Tick> ticks;
  std::vector<std::array<double, zl58::vco::Lanes::STEPS>> mixes;
  zl58::vco::Lanes lanes;

  Bank(const Core& core, std::size_t count, std::size_t width, double low)
      : oscs(count), ticks(count), mixes(count) {
    const double dt = 1.0 / 192000.0;
    for (std::size_t n = 0; n < count; ++n) drives.push_back(core.drive(low + 0.6 * static_cast<double>(n) / 10.0));
    for (std::size_t n = 0; n < count; ++n) {
      oscs[n].settle(5.0, 9.336);
      zl58::vco::Tick& t = ticks[n];
      t.osc = &oscs[n];
      t.drive = &drives[n];
      t.dt = dt;
      t.pw_level = 5.0;
      t.amplitude = 9.336;
      t.sync_hold = dt;
      t.mixes = mixes[n].data();
      t.mix_saw = 0.5;
      t.mix_pulse = 0.25;
    }
    lanes.begin(std::span(ticks), width);
  }
  Bank(const Bank&) = delete;
  Bank& operator=(const Bank&) = delete;
  ~Bank() { lanes.end(); }
  // The ticks at `step`, their drives taken again.
  void at(std::uint64_t step) {
    for (std::size_t n = 0; n < ticks.size(); ++n) {
      ticks[n].step = step;
      lanes.refresh(n);
    }
  }
};

void BM_VcoLanes(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const std::size_t width = state.range(1) == 0 ? zl58::lanes::width() : static_cast<std::size_t>(state.range(1));
  Bank bank(Core::make(), count, width, 4.0);
  std::uint64_t step = 0;
  for (auto _ : state) {
    bank.at(step);
    bank.lanes.tick_steps(4);
    step += 4;
    benchmark::DoNotOptimize(bank.mixes.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_VcoLanes)->ArgsProduct({{2, 4, 8}, {0}});

// Two banks as five to seven voices' oscillators run ahead: eight (the
// first four voices') and range(0) more (the rest's, a fifth higher), a
// sample's four steps of each, in turns of 64 samples: one bank after the
// other (tick_steps each), then two other banks alike side by side
// (tick_steps_beside), so that the host's drift falls on both alike.
// Counters: ns a sample of each (`apart_ns`, `beside_ns`) and the median
// ratio of a turn side by side to the turn apart before it.
void BM_VcoLanesBeside(benchmark::State& state) {
  constexpr int TURN = 64;
  const std::size_t width = zl58::lanes::width();
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const Core core = Core::make();
  Bank first(core, 8, width, 4.0), second(core, count, width, 4.6);
  Bank first_beside(core, 8, width, 4.0), second_beside(core, count, width, 4.6);
  std::uint64_t step = 0;
  const auto turn = [&](bool beside) {
    Bank& a = beside ? first_beside : first;
    Bank& b = beside ? second_beside : second;
    std::uint64_t at = step;
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < TURN; ++n, at += 4) {
      a.at(at);
      b.at(at);
      if (beside) {
        a.lanes.tick_steps_beside(b.lanes, 4);
      } else {
        a.lanes.tick_steps(4);
        b.lanes.tick_steps(4);
      }
      benchmark::DoNotOptimize(a.mixes.data());
      benchmark::DoNotOptimize(b.mixes.data());
      benchmark::ClobberMemory();
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / TURN;
  };
  std::vector<double> aparts, besides, ratios;
  for (auto _ : state) {
    const double apart = turn(false), beside = turn(true);
    step += 4 * TURN;
    aparts.push_back(apart);
    besides.push_back(beside);
    ratios.push_back(beside / apart);
  }
  const auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  state.counters["apart_ns"] = median(aparts);
  state.counters["beside_ns"] = median(besides);
  state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_VcoLanesBeside)->Arg(2)->Arg(4);

// A group's control step of drive solves (both oscillators of range(0)
// voices, one summer pass each as at HI), each drive's modulation moved so
// that every solve runs, in the lanes of the processor's width.
void BM_DriveLanes(benchmark::State& state) {
  const std::size_t count = 2 * static_cast<std::size_t>(state.range(0));
  const Core core = Core::make();
  const zl58::panel::Parts parts;
  std::vector<double> nodes(count, 0.5);
  std::vector<Drive> drives(count);
  zl58::vco::DriveLanes solves;
  double modulation = 0.0;
  for (auto _ : state) {
    solves.clear();
    modulation = modulation < 1.0 ? modulation + 1e-3 : 0.0;
    for (std::size_t k = 0; k < count; ++k) {
      const zl58::vco::Summer summer{.in1 = 0.4 * static_cast<double>(k) / 10.0,
                                     .in2 = 0.1,
                                     .knob = 0.5,
                                     .modulation = modulation,
                                     .modulation_r = 100000.0};
      solves.add(core, parts, summer, nodes[k], 1, drives[k]);
    }
    solves.solve();
    benchmark::DoNotOptimize(drives.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DriveLanes)->Arg(4)->Arg(5)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
