// The standalone's output callback for one 256-frame device buffer: chunking,
// MIDI drained and routed, the external input resampled, and the conversion
// into the device's format, around an idle processor. The queued events and
// the captured frames come from other threads in use; they are pushed here
// with the clock paused.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

#include "wrenfold_standalone/runtime/streams.h"

namespace wrenfold_standalone::runtime {
namespace {

class IdleProcessor final : public AudioProcessor {
 public:
  void panic_token(std::optional<std::uint64_t>) override {}
  std::uint8_t midi_reset_scope() const override { return 1; }
  base::expected<void, std::string> prepare(float, std::uint32_t) override { return {}; }
  void process(const ProcessBlock& block) override { benchmark::DoNotOptimize(block.events.size()); }
  void deactivate() override {}
};

template <typename T>
void BM_Render(benchmark::State& state) {
  const auto frames = static_cast<std::uint32_t>(state.range(0));
  const auto events = static_cast<int>(state.range(1));
  auto ring = std::make_shared<wrenfold_queue::AtomicQueue>(routing::INPUT_RING_CAPACITY);
  auto midi = std::make_shared<routing::MidiQueue>();
  auto [back, returned] = bounded<Processor>(1);
  Callback callback{
      .owner = ProcessorOwner(std::move(back), std::make_unique<IdleProcessor>()),
      .router = routing::MidiRouter::with_scope(std::nullopt, 1),
      .left = std::vector<float>(frames),
      .right = std::vector<float>(frames),
      .input_left = std::vector<float>(frames),
      .input_right = std::vector<float>(frames),
      .resampler = routing::InputResampler(ring, frames, true),
      .midi = midi,
      .metrics = std::make_shared<Metrics>(),
      .channels = 2,
      .left_channel = 0,
      .right_channel = 1,
  };
  // Primed with twice a buffer of input, as a running input keeps it.
  for (std::uint32_t i = 0; i < 2 * frames; ++i) ring->force_push(routing::pack({0.25f, -0.25f}));
  std::vector<T> buffer(std::size_t{frames} * 2);
  std::uint8_t note = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int e = 0; e < events; e += 2) {
      const std::array<std::uint8_t, 3> on{0x90, note, 100}, off{0x80, note, 0};
      midi->push(1, on);
      midi->push(1, off);
      note = static_cast<std::uint8_t>((note + 1) & 0x7F);
    }
    for (std::uint32_t i = 0; i < frames; ++i) ring->force_push(routing::pack({0.25f, -0.25f}));
    state.ResumeTiming();
    callback.render(std::span<T>(buffer));
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["us_per_callback"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Render<float>)->Name("BM_Render/F32")->Args({256, 0})->Args({256, 128});
BENCHMARK(BM_Render<std::int16_t>)->Name("BM_Render/S16")->Args({256, 0})->Args({256, 128});

}  // namespace
}  // namespace wrenfold_standalone::runtime

BENCHMARK_MAIN();
