// The built plug-in file as a host plays it: dlopen, the exported entry, the
// factory, an instance created, initialised, activated at 48 kHz for blocks
// of 128 frames and started; POLY on with ten voices at LO or HI, then a held
// ten-note chord rendered for 10 s of audio, block by block on this thread as
// a host's audio thread does.
//
// BM_ClapChord/<quality> reports, over those 10 s: the process's CPU seconds
// per second of audio (cpu_s_per_s: every thread of the process, the voice
// workers' included), this thread's alone (audio_thread_s_per_s), and the
// wall-clock time of a block: mean, 99th percentile and worst (µs), against
// the block's period of 2667 µs. Run it on one CPU (taskset -c N: the
// budget then gives the instance no workers) and on all.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin_framework/core/clap/abi.h"
#include "plugin_framework/core/clap/test_host.h"

namespace {

using namespace plugin_framework::clap;
namespace host = plugin_framework::clap::testing;

constexpr double RATE = 48000.0;
constexpr std::uint32_t FRAMES = 128;
constexpr double SECONDS = 10.0;
constexpr Id QUALITY = 0x1AD55026u, POLY = 0x04D6A947u, VOICES = 0x6C3E443Eu;

double cpu_s(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The plug-in file loaded and its entry initialised, for the life of the
// program (as a host keeps it while it plays).
struct Library {
  void* handle = nullptr;
  const PluginEntry* entry = nullptr;
  const PluginFactory* factory = nullptr;

  Library() {
    handle = dlopen(ZL58_CLAP_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    entry = static_cast<const PluginEntry*>(dlsym(handle, "clap_entry"));
    if (entry == nullptr || !entry->init(ZL58_CLAP_PATH)) {
      entry = nullptr;
      return;
    }
    factory = static_cast<const PluginFactory*>(entry->get_factory(PLUGIN_FACTORY_ID));
  }
  ~Library() {
    if (entry != nullptr) entry->deinit();
    if (handle != nullptr) dlclose(handle);
  }
};

void BM_ClapChord(benchmark::State& state, double quality) {
  static Library library;
  if (library.factory == nullptr) {
    state.SkipWithError("the plug-in file could not be loaded");
    return;
  }
  host::TestHost test_host;
  test_host.offer_standard();
  const Plugin* plugin = library.factory->create_plugin(library.factory, &test_host.host, "com.quellmark.brackmoor");
  if (plugin == nullptr || !plugin->init(plugin) || !plugin->activate(plugin, RATE, 1, FRAMES) ||
      !plugin->start_processing(plugin)) {
    state.SkipWithError("the instance could not be started");
    if (plugin != nullptr) plugin->destroy(plugin);
    return;
  }
  host::AudioPorts in({2}, FRAMES), out({2}, FRAMES);
  const host::InputList none;
  const auto block = [&](const host::InputList& events) {
    const Process p = host::make_process(FRAMES, in, out, events, nullptr);
    plugin->process(plugin, &p);
  };
  // The settings first, a second for the quality switch to settle, then the
  // chord.
  host::InputList settings;
  settings.param(0, POLY, 1.0);
  settings.param(0, VOICES, 10.0);
  settings.param(0, QUALITY, quality);
  block(settings);
  for (int b = 0; b < static_cast<int>(RATE / FRAMES); ++b) block(none);
  host::InputList chord;
  for (std::int16_t k = 0; k < 10; ++k) chord.note(EVENT_NOTE_ON, 0, 0, static_cast<std::int16_t>(48 + 3 * k), 0.8);

  const int blocks = static_cast<int>(SECONDS * RATE / FRAMES);
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(blocks));
  double process_cpu = 0.0, thread_cpu = 0.0;
  for (auto _ : state) {
    times.clear();
    const double p0 = cpu_s(CLOCK_PROCESS_CPUTIME_ID), t0 = cpu_s(CLOCK_THREAD_CPUTIME_ID);
    for (int b = 0; b < blocks; ++b) {
      const auto start = std::chrono::steady_clock::now();
      block(b == 0 ? chord : none);
      times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    process_cpu += cpu_s(CLOCK_PROCESS_CPUTIME_ID) - p0;
    thread_cpu += cpu_s(CLOCK_THREAD_CPUTIME_ID) - t0;
    benchmark::DoNotOptimize(out.samples(0, 0).data());
  }
  plugin->stop_processing(plugin);
  plugin->deactivate(plugin);
  plugin->destroy(plugin);

  const double audio = SECONDS * static_cast<double>(state.iterations());
  state.counters["cpu_s_per_s"] = process_cpu / audio;
  state.counters["audio_thread_s_per_s"] = thread_cpu / audio;
  double sum = 0.0;
  for (double t : times) sum += t;
  std::sort(times.begin(), times.end());
  state.counters["mean_us"] = sum / static_cast<double>(times.size());
  state.counters["p99_us"] = times[times.size() * 99 / 100];
  state.counters["worst_us"] = times.back();
  state.counters["period_us"] = FRAMES / RATE * 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& [name, quality] : std::array<std::pair<const char*, double>, 2>{{{"LO", 0.0}, {"HI", 1.0}}}) {
    benchmark::RegisterBenchmark((std::string("BM_ClapChord/") + name).c_str(), BM_ClapChord, quality)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
