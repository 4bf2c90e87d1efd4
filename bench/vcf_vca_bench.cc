// The filter's and the amplifier's per-step costs on the audio path: the
// amplifier's step (every oversampled sample), its bias when the control
// moves, the filter's control update with still and with moving controls
// (every control step), the lookups the filter solve reads, and the
// filter's step alone, in pairs and in the lanes of a vector.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zl58/lanes.h"
#include "zl58/panel.h"
#include "zl58/vca.h"
#include "zl58/vca_lanes.h"
#include "zl58/vcf.h"
#include "zl58/vcf_control_lanes.h"
#include "zl58/vcf_lanes.h"
#include "zl58/voice.h"

namespace {

constexpr double STEP = 1.0 / 192000.0;  // HI at 48 kHz

void BM_VcaTick(benchmark::State& state) {
  const zl58::vca::Bias bias = zl58::vca::bias_at(6.0, STEP);
  zl58::vca::Vca vca;
  vca.settle(bias, 0.0, -2.4125178415818645e-5, 0.0);
  double x = 0.0;
  for (auto _ : state) {
    x = x > 1.0 ? -1.0 : x + 0.01;
    benchmark::DoNotOptimize(vca.tick(bias, x, -2.4125178415818645e-5, 0.0, STEP));
  }
}
BENCHMARK(BM_VcaTick);

// A row of eight outputs written whole, as a bank of the filters' lanes
// leaves it (one store of the widest vector: what the amplifiers' lanes
// read it after).
ZL58_LANES_TARGET("avx512f") void put_row8(double* row, const double* from) {
  zl58::lanes::store_segment<8>(row, zl58::lanes::segment<8>(from));
}
ZL58_LANES_TARGET("avx2") void put_row4(double* row, const double* from) {
  zl58::lanes::store_segment<4>(row, zl58::lanes::segment<4>(from));
  zl58::lanes::store_segment<4>(row + 4, zl58::lanes::segment<4>(from + 4));
}

// The amplifiers of state.range(0) voices stepped side by side as a voice
// group steps them (tick_from): their x read where the filters' lanes
// leave them, a row written whole before each step, their y a voice's
// rows apart; items are amplifier steps.
void BM_VcaLanes(benchmark::State& state) {
  using zl58::lanes::MAX;
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const zl58::vca::Step step = zl58::vca::Step::of(STEP);
  std::array<zl58::vca::Vca, MAX> vcas{};
  std::array<zl58::vca::Bias, MAX> biases{};
  std::array<double, MAX> w{};
  std::array<zl58::vca::Member, MAX> members{};
  for (std::size_t k = 0; k < count; ++k) {
    biases[k] = zl58::vca::bias_at(5.0 + 0.2 * static_cast<double>(k), STEP);
    w[k] = -2.4125178415818645e-5;
    vcas[k].settle(biases[k], 0.0, w[k], 0.0);
    members[k] = {&vcas[k], &biases[k], &w[k], &step};
  }
  constexpr std::size_t Y_STRIDE = 195;  // a voice's three rows of audio inputs
  alignas(64) std::array<double, MAX> row{};
  std::vector<double> y(Y_STRIDE * MAX, 0.0);
  std::array<const double*, MAX> x{};
  for (std::size_t k = 0; k < count; ++k) x[k] = &row[k];
  zl58::vca::Lanes lanes;
  lanes.begin(std::span(members.data(), count));
  lanes.read_from(std::span(x.data(), count));
  const bool wide = zl58::lanes::width() == 8;
  // The inputs of a sample's steps, a 4 kHz saw of each voice a little apart.
  alignas(64) std::array<std::array<double, MAX>, 64> frames{};
  for (std::size_t f = 0; f < frames.size(); ++f) {
    for (std::size_t k = 0; k < MAX; ++k) {
      frames[f][k] = 0.02 * (std::fmod(static_cast<double>(f) / 48.0 + 0.1 * static_cast<double>(k), 1.0) - 0.5);
    }
  }
  std::size_t f = 0;
  for (auto _ : state) {
    f = (f + 1) & 63;
    if (wide) {
      put_row8(row.data(), frames[f].data());
    } else {
      put_row4(row.data(), frames[f].data());
    }
    lanes.tick_from(y.data(), Y_STRIDE);
    benchmark::DoNotOptimize(lanes.outs().data());
  }
  lanes.end();
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
  state.counters["lanes"] = static_cast<double>(zl58::lanes::width());
}
BENCHMARK(BM_VcaLanes)->Arg(4)->Arg(5)->Arg(7)->Arg(8);

void BM_BiasAt(benchmark::State& state) {
  double v = 0.0;
  for (auto _ : state) {
    v = v > 15.0 ? 0.0 : v + 0.013;
    benchmark::DoNotOptimize(zl58::vca::bias_at(v, STEP));
  }
}
BENCHMARK(BM_BiasAt);

// The filter control's panel and setup of the control benchmarks.
zl58::panel::Panel control_panel() {
  zl58::panel::Panel panel;
  panel.vcf.frequency = 0.5;
  return panel;
}
zl58::vcf::ControlSetup control_setup() {
  return {.modulation_gain = -0.5,
          .modulation_r = 25000.0,
          .input_r = {10000.0, 10000.0, 10000.0},
          .offsets = zl58::vcf::model_offsets(std::exp(-10.25709075202845)),
          .dt = STEP / 4.0};
}

// state.range(0): 0 for still controls (the update returns early), 1 for a
// control voltage that moves every step (the bias part is rewritten).
void BM_UpdateVcf(benchmark::State& state) {
  const bool moving = state.range(0) != 0;
  const zl58::panel::Panel panel = control_panel();
  const zl58::voice::Numerics numerics;
  const zl58::vcf::ControlSetup setup = control_setup();
  zl58::vcf::ControlInputs inputs{.env2 = 3.0};
  zl58::vcf::Control control;
  zl58::vcf::Coeffs coeffs;
  for (int n = 0; n < 10; ++n) zl58::vcf::update_vcf(control, coeffs, panel, numerics, setup, inputs);
  for (auto _ : state) {
    if (moving) inputs.env2 = inputs.env2 > 8.0 ? 0.0 : inputs.env2 + 0.001;
    zl58::vcf::update_vcf(control, coeffs, panel, numerics, setup, inputs);
    benchmark::DoNotOptimize(coeffs);
  }
}
BENCHMARK(BM_UpdateVcf)->Arg(0)->Arg(1);

void BM_FilterLookups(benchmark::State& state) {
  const zl58::vcf::Coeffs coeffs =
      zl58::vcf::Coeffs::make({.iabc = 2e-5}, {10000.0, 10000.0, 10000.0}, STEP / 4.0);
  double v = -3.0;
  for (auto _ : state) {
    v = v > 3.0 ? -3.0 : v + 0.0007;
    benchmark::DoNotOptimize(zl58::vcf::follower(4.0 * v));
    benchmark::DoNotOptimize(zl58::vcf::diode_path(*coeffs.diode, false, v));
    benchmark::DoNotOptimize(coeffs.ota(0.02 * v, v));
  }
}
BENCHMARK(BM_FilterLookups);

// One filter step (HI's coefficients at 48 kHz, resonance 0.5) on a moving
// input; state.range(0) is 1 for two filters stepped together (the time is
// per filter step).
void BM_VcfTick(benchmark::State& state) {
  const bool pair = state.range(0) != 0;
  zl58::vcf::Coeffs coeffs = zl58::vcf::Coeffs::make(
      {.iabc = 1e-4, .resonance = 0.5, .offsets = zl58::vcf::model_offsets(std::exp(-10.25709075202845))},
      {12500.0, 12500.0, 25000.0}, STEP / 4.0);
  zl58::vcf::Vcf a = zl58::vcf::Vcf::make();
  a.settle(coeffs, {});
  zl58::vcf::Vcf b = a;
  double x = 0.0;
  for (auto _ : state) {
    x = x > 4.0 ? -4.0 : x + 0.01;
    if (pair) {
      benchmark::DoNotOptimize(
          zl58::vcf::Vcf::tick_pair(a, b, coeffs, coeffs, {x, 0.0, 0.0}, {-x, 1.0, 0.0}));
    } else {
      benchmark::DoNotOptimize(a.tick(coeffs, {x, 0.0, 0.0}));
    }
  }
  state.SetItemsProcessed(state.iterations() * (pair ? 2 : 1));
}
BENCHMARK(BM_VcfTick)->Arg(0)->Arg(1);

// `count` filters with HI's coefficients at 48 kHz (resonance 0.5),
// settled, each with its input history, as the members of a group.
struct Filters {
  explicit Filters(std::size_t count)
      : coeffs(zl58::vcf::Coeffs::make(
            {.iabc = 1e-4, .resonance = 0.5, .offsets = zl58::vcf::model_offsets(std::exp(-10.25709075202845))},
            {12500.0, 12500.0, 25000.0}, STEP / 4.0)),
        prepared(zl58::vcf::prepare(coeffs)),
        filters(count, settled(coeffs)),
        histories(count),
        members(count) {
    for (std::size_t k = 0; k < count; ++k) members[k] = {&filters[k], &coeffs, &prepared, &histories[k], {}, 0.0};
  }
  static zl58::vcf::Vcf settled(const zl58::vcf::Coeffs& coeffs) {
    zl58::vcf::Vcf v = zl58::vcf::Vcf::make();
    v.settle(coeffs, {});
    return v;
  }
  zl58::vcf::Coeffs coeffs;
  zl58::vcf::Prepared prepared;
  std::vector<zl58::vcf::Vcf> filters;
  std::vector<zl58::vcf::History> histories;
  std::vector<zl58::vcf::Member> members;
};

// The filter controls' step (update_bias) of state.range(0) filters side by
// side on moving control voltages, as a voice group runs it once a sample;
// items are filter control steps.
void BM_VcfControlLanes(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const zl58::panel::Panel panel = control_panel();
  const zl58::voice::Numerics numerics;
  const zl58::vcf::ControlSetup setup = control_setup();
  std::vector<zl58::vcf::ControlInputs> inputs(count);
  std::vector<zl58::vcf::Control> controls(count);
  std::vector<zl58::vcf::Coeffs> coeffs(count);
  std::vector<zl58::vcf::ControlMember> members(count);
  for (std::size_t k = 0; k < count; ++k) {
    inputs[k] = {.env2 = 3.0 + 0.3 * static_cast<double>(k)};
    for (int n = 0; n < 10; ++n) {
      zl58::vcf::update_vcf(controls[k], coeffs[k], panel, numerics, setup, inputs[k]);
    }
    members[k] = {&controls[k], &coeffs[k], {}, numerics.summer_iterations, setup.dt};
  }
  for (auto _ : state) {
    for (std::size_t k = 0; k < count; ++k) {
      inputs[k].env2 = inputs[k].env2 > 8.0 ? 0.0 : inputs[k].env2 + 0.001;
      members[k].summer = zl58::vcf::summer_from(panel, setup, inputs[k]);
    }
    zl58::vcf::update_bias(members);
    benchmark::DoNotOptimize(members.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
  state.counters["lanes"] = static_cast<double>(zl58::lanes::width());
}
BENCHMARK(BM_VcfControlLanes)->Arg(1)->Arg(4)->Arg(5)->Arg(8);

// One oversampled step of HI at 48 kHz (four filter steps) for
// state.range(0) filters on moving inputs, each alone (state.range(1) = 0)
// or side by side in the processor's lanes (1); items are filter steps, so
// the rate is per filter step of one voice.
void BM_VcfLanes(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const bool lanes = state.range(1) != 0;
  Filters f(count);
  double x = 0.0;
  for (auto _ : state) {
    x = x > 4.0 ? -4.0 : x + 0.01;
    for (std::size_t k = 0; k < count; ++k) f.members[k].x = {x + 0.1 * static_cast<double>(k), 0.0, 0.0};
    if (lanes) {
      zl58::vcf::tick_substeps_lanes(f.members, 4);
    } else {
      for (zl58::vcf::Member& m : f.members) {
        m.out = zl58::vcf::tick_substeps(*m.vcf, f.coeffs, f.prepared, 4, *m.history, m.x);
      }
    }
    benchmark::DoNotOptimize(f.members.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(4 * count));
  state.counters["lanes"] = lanes ? static_cast<double>(zl58::lanes::width()) : 1.0;
}
BENCHMARK(BM_VcfLanes)->ArgsProduct({{1, 2, 4, 8}, {0, 1}});

// Oversampled steps of filters held in lanes from one step to the next, as
// an engine's chunk holds them (no begin or end a step), on a chord:
// state.range(0) filters in banks of at most state.range(1) lanes (4: one
// bank of four or two; 8: one bank of eight, its idle lanes stepping as
// the first). Items are filter steps of one voice. Four filters in a bank
// of eight beside four in a bank of four part the eight-lane form's cost
// from what a fifth voice's own segments bring.
void BM_VcfBank(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const std::size_t width = static_cast<std::size_t>(state.range(1));
  if (width > zl58::lanes::widths().front()) {
    state.SkipWithError("the processor runs narrower lanes");
    return;
  }
  Filters f(count);
  zl58::vcf::Lanes lanes;
  lanes.begin(f.members, width);
  // A chord's saws of +-2 V at 48 kHz, a semitone apart from one lane to
  // the next: their voltages cross the curves' segments as a voice's do.
  std::vector<double> phase(count, 0.0), rise(count);
  for (std::size_t k = 0; k < count; ++k) rise[k] = 220.0 * std::pow(2.0, static_cast<double>(k) / 12.0) / 48000.0;
  for (auto _ : state) {
    for (std::size_t k = 0; k < count; ++k) {
      phase[k] += rise[k];
      if (phase[k] >= 1.0) phase[k] -= 1.0;
      lanes.put(k, {4.0 * phase[k] - 2.0, 0.0, 0.0});
    }
    lanes.tick(4);
    benchmark::DoNotOptimize(lanes.out(0));
  }
  lanes.end();
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(4 * count));
}
BENCHMARK(BM_VcfBank)->Args({4, 4})->Args({4, 8})->Args({5, 8})->Args({8, 8})->Args({8, 4});

}  // namespace

BENCHMARK_MAIN();
