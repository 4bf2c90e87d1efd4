// An agent's parameters.set as the endpoint carries it out: the request
// line read as JSON, then the call on the editor, for objects of many keys.
// `unknown`: keys that name no parameter (refused at the first, so reading
// the line is the cost); `voices`: one parameter spelled in as many ways
// (letter case, white space around it), each accepted and checked.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/json.h"
#include "base/temp_dir.h"
#include "zl58_plugin/editor/editing.h"
#include "zl58_plugin/editor/panel_window.h"
#include "zl58_plugin/presets/presets_testing.h"

namespace {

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
    // Six letters in either case, then up to ten spaces or tabs before.
    std::string key = "voices";
    for (int bit = 0; bit < 6; ++bit) {
      if ((i >> bit) & 1) key[bit] = static_cast<char>(key[bit] - 'a' + 'A');
    }
    for (std::int64_t rest = i >> 6; rest > 0; rest >>= 1) key.insert(0, (rest & 1) ? "\\t" : " ");
    values += fmt::format(R"("{}":3)", key);
  }
  return fmt::format(R"({{"jsonrpc":"2.0","id":1,"method":"parameters.set","params":{{"values":{{{}}}}}}})", values);
}

void set(benchmark::State& state, Keys keys) {
  const base::TempDir shared;  // no user's settings or presets
  setenv("QUELLMARK_SHARED", shared.path().c_str(), 1);
  auto params = std::make_shared<zl58_plugin::params::Zl58Params>();
  auto meters = std::make_shared<zl58_plugin::editor::Meters>();
  const std::uint32_t width = zl58_plugin::editor::DEFAULT_WIDTH;
  zl58_plugin::editor::Editing editing(zl58_plugin::editor::Opening{
      std::make_shared<zl58_plugin::presets::testing::GestureRecorder>(), params, meters,
      zl58_plugin::presets::library::Library::shared(), zl58_plugin::editor::physical(width, 1.0), width, 1.0,
      nullptr});
  const std::string text = line(keys, state.range(0));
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

BENCHMARK_CAPTURE(set, unknown, Keys::UNKNOWN)->Arg(7500)->Arg(15000)->Arg(60000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(set, voices, Keys::VOICES)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
