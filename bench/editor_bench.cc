// The editor's frames at its default size (1100 × 999 logical pixels):
// their composition at host scale 1 and 2 (1100 × 999 and 2200 × 1998
// device pixels) with nothing changed, one knob turned, and every face
// control and strip slider moved; and presentation's copy into the
// window's buffer at scale 2, a whole frame and one knob's damaged
// rectangle. An agent's parameters.set of many keys.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/io/json.h"
#include "base/temp_dir.h"
#include "zl58_panel/core/controls.h"
#include "zl58_plugin/editor/editing.h"
#include "zl58_plugin/editor/panel_window.h"
#include "zl58_plugin/editor/window.h"
#include "zl58_plugin/core/presets/presets_testing.h"

namespace {

using zl58_plugin::editor::window::Damage;
using zl58_plugin::editor::window::Picture;
using zl58_plugin::editor::window::Rect;

constexpr std::uint32_t WIDTH = 2200;
constexpr std::uint32_t HEIGHT = 1998;
constexpr std::uint32_t LOWER = 129;  // the short lower area, 176 of 3002 units

struct Frame {
  std::vector<std::uint32_t> face = std::vector<std::uint32_t>(std::size_t{WIDTH} * (HEIGHT - LOWER), 0xFF806040);
  std::vector<std::uint32_t> lower = std::vector<std::uint32_t>(std::size_t{WIDTH} * LOWER, 0xFF204060);
  std::vector<std::uint32_t> buffer = std::vector<std::uint32_t>(std::size_t{WIDTH} * HEIGHT);
  Picture upper{face.data(), WIDTH, HEIGHT - LOWER, WIDTH};
  Picture below{lower.data(), WIDTH, LOWER, WIDTH};
};

using Clock = std::chrono::steady_clock;

// Milliseconds per frame, as a plain number.
void report(benchmark::State& state, Clock::time_point start) {
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  state.counters["ms_per_frame"] = benchmark::Counter(ms, benchmark::Counter::kAvgIterations);
}

void fill_whole(benchmark::State& state) {
  Frame f;
  const auto start = Clock::now();
  for (auto _ : state) {
    zl58_plugin::editor::window::fill(f.buffer, WIDTH, HEIGHT, f.upper, f.below);
    benchmark::DoNotOptimize(f.buffer.data());
    benchmark::ClobberMemory();
  }
  report(state, start);
}

void fill_knob(benchmark::State& state) {
  Frame f;
  const Damage knob[] = {{1000, 800, 1120, 920}};
  std::vector<Rect> rects;
  const auto start = Clock::now();
  for (auto _ : state) {
    zl58_plugin::editor::window::fill_damage(f.buffer, WIDTH, HEIGHT, f.upper, f.below, knob, rects);
    benchmark::DoNotOptimize(f.buffer.data());
    benchmark::ClobberMemory();
  }
  report(state, start);
}

// ---- Composition of one frame (no presentation) at the default logical
// width, host scale 1 and 2: nothing changed, one knob turned, every face
// control and strip slider moved.

enum class Case { IDLE, KNOB, FULL };

// An editor at the default logical width on `params`, without a window.
zl58_plugin::editor::Opening opening(const std::shared_ptr<zl58_plugin::params::Zl58Params>& params, double scale) {
  const std::uint32_t width = zl58_plugin::editor::DEFAULT_WIDTH;
  return zl58_plugin::editor::Opening{std::make_shared<zl58_plugin::presets::testing::GestureRecorder>(),
                                      params,
                                      std::make_shared<zl58_plugin::editor::Meters>(),
                                      zl58_plugin::presets::library::Library::shared(),
                                      zl58_plugin::editor::physical(width, scale),
                                      width,
                                      scale,
                                      nullptr};
}

void compose(benchmark::State& state, Case which, double scale) {
  const base::TempDir shared;  // no user's settings or presets
  setenv("QUELLMARK_SHARED", shared.path().c_str(), 1);
  auto params = std::make_shared<zl58_plugin::params::Zl58Params>();
  zl58_plugin::editor::Editing editing(opening(params, scale));
  auto now = Clock::now();
  const auto frame = [&] {
    now += std::chrono::microseconds(16'667);
    return editing.draw_at(now);
  };
  for (int i = 0; i < 3; ++i) frame();  // every cache filled
  std::vector<plugin_framework::Param*> moved;
  if (which == Case::KNOB) moved.push_back(&params->vcf_frequency);
  if (which == Case::FULL) {
    for (std::size_t i = 0; i < zl58_panel::controls::COUNT; ++i) {
      if (auto* p = params->param(zl58_panel::controls::TABLE[i].param)) moved.push_back(p);
    }
    for (auto* p : std::initializer_list<plugin_framework::Param*>{&params->entropy, &params->spread, &params->inner,
                                                                   &params->double_, &params->drive, &params->level,
                                                                   &params->voices}) {
      moved.push_back(p);
    }
  }
  std::uint64_t frames = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    const float value = frames % 2 == 0 ? 0.3f : 0.7f;
    for (auto* p : moved) p->set_normalized(value);
    benchmark::DoNotOptimize(frame());
    ++frames;
  }
  report(state, start);
  unsetenv("QUELLMARK_SHARED");
}

// ---- An agent's parameters.set as the endpoint carries it out: the request
// line read as JSON, then the call, for objects of many keys. `unknown`:
// keys that name no parameter (refused at the first, so reading the line is
// the cost); `voices`: one parameter spelled in as many ways (letter case,
// white space around it), each accepted and checked.

enum class Keys { UNKNOWN, VOICES };

// The request line with `count` keys.
std::string line(Keys keys, std::int64_t count) {
  std::string values = keys == Keys::VOICES ? R"("mode":"POLY")" : "";
  for (std::int64_t i = 0; i < count; ++i) {
    if (!values.empty()) values += ',';
    if (keys == Keys::UNKNOWN) {
      values += fmt::format(R"("unknown_key_{}":0.5)", i);
      continue;
    }
    // Six letters in either case, after spaces and tabs that spell the rest
    // of the count in binary.
    std::string key = "voices";
    for (int bit = 0; bit < 6; ++bit) {
      if ((i >> bit) & 1) key[bit] = static_cast<char>(key[bit] - 'a' + 'A');
    }
    for (std::int64_t rest = i >> 6; rest > 0; rest >>= 1) key.insert(0, (rest & 1) ? "\\t" : " ");
    values += fmt::format(R"("{}":3)", key);
  }
  return fmt::format(R"({{"jsonrpc":"2.0","id":1,"method":"parameters.set","params":{{"values":{{{}}}}}}})", values);
}

void parameters_set(benchmark::State& state, Keys keys, std::int64_t count) {
  const base::TempDir shared;  // no user's settings or presets
  setenv("QUELLMARK_SHARED", shared.path().c_str(), 1);
  zl58_plugin::editor::Editing editing(opening(std::make_shared<zl58_plugin::params::Zl58Params>(), 1.0));
  const std::string text = line(keys, count);
  bool accepted = false;
  for (auto _ : state) {
    auto request = base::json::parse_ordered(text);
    if (!request) {
      state.SkipWithError(request.error().c_str());
      break;
    }
    const auto outcome = editing.agent_call("parameters.set", (*request)["params"]);
    accepted = outcome.has_value();
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["accepted"] = accepted ? 1 : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  unsetenv("QUELLMARK_SHARED");
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& [name, which] : {std::pair{"idle", Case::IDLE}, std::pair{"knob", Case::KNOB},
                                    std::pair{"full", Case::FULL}}) {
    for (const double scale : {1.0, 2.0}) {
      benchmark::RegisterBenchmark(fmt::format("BM_Compose/{}/{}", name, scale).c_str(), compose, which, scale)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("BM_Fill/2200x1998", fill_whole);
  benchmark::RegisterBenchmark("BM_FillDamage/2200x1998/120x120", fill_knob);
  for (const std::int64_t keys : {7500, 15000, 60000}) {
    benchmark::RegisterBenchmark(fmt::format("BM_ParametersSet/unknown/{}", keys).c_str(), parameters_set, Keys::UNKNOWN, keys)
        ->Unit(benchmark::kMillisecond);
  }
  for (const std::int64_t keys : {4096, 16384}) {
    benchmark::RegisterBenchmark(fmt::format("BM_ParametersSet/voices/{}", keys).c_str(), parameters_set, Keys::VOICES, keys)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
