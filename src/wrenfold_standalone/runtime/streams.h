// The audio path: opening the output stream (and the external input) in the
// shape negotiation settled, moving the instrument's processor into the
// output callback, feeding it a chunk at a time with the queued MIDI and the
// external input, writing its output in the device's sample format, and
// handing the processor back when the streams stop.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

#include "platform/audio/host.h"
#include "wrenfold_queue/atomic_queue.h"
#include "wrenfold_standalone/app_handle.h"
#include "wrenfold_standalone/channel.h"
#include "wrenfold_standalone/devices/negotiation.h"
#include "wrenfold_standalone/midi_event.h"
#include "wrenfold_standalone/processor.h"
#include "wrenfold_standalone/routing/input_resampler.h"
#include "wrenfold_standalone/routing/midi_router.h"
#include "wrenfold_standalone/runtime/metrics.h"
#include "wrenfold_standalone/runtime/sample_format.h"

namespace wrenfold_standalone::runtime {

// How long opening and stopping wait for the processor to come back.
inline constexpr std::chrono::seconds PROCESSOR_RETURN_BOUND{2};
inline constexpr std::string_view PROCESSOR_LOST = "Audio callback did not return its processor during shutdown.";
// Every failure of the external input, and no other, starts with these 30
// characters; the control thread then retries without the input.
inline constexpr std::string_view INPUT_FAILURE_PREFIX = "External input could not start";
inline constexpr std::string_view UNSUPPORTED_CONFIGURATION = "Device no longer supports selected stream configuration";
// Events a chunk can carry, and words popped from the MIDI queue per chunk.
inline constexpr std::size_t CHUNK_EVENTS = 256;
inline constexpr std::size_t CHUNK_POPS = 256;

using Processor = std::unique_ptr<AudioProcessor>;

// A failed opening: the text for the control thread, and the processor when
// it came back (none when it was lost).
struct OpenFailure {
  std::string text;
  Processor processor;
};

// The running streams.
class Playing {
 public:
  virtual ~Playing() = default;
  // Closes the output stream, then the input stream, and gives back the
  // processor (prepared, not deactivated), or PROCESSOR_LOST when it does
  // not come back within PROCESSOR_RETURN_BOUND. Call once.
  virtual base::expected<Processor, std::string> stop() = 0;
};

// What the control thread opens streams with.
class Streams {
 public:
  virtual ~Streams() = default;
  virtual base::expected<std::unique_ptr<Playing>, OpenFailure> open(Processor processor,
                                                                   const devices::Negotiated& negotiated,
                                                                   const AppHandle& handle) = 0;
};

// Holds the processor while the callback runs; when destroyed still
// holding it, offers it to the return channel without waiting (a full or
// closed channel destroys it).
class ProcessorOwner {
 public:
  ProcessorOwner(Sender<Processor> back, Processor processor) : back_(std::move(back)), processor_(std::move(processor)) {}
  ProcessorOwner(ProcessorOwner&&) noexcept = default;
  ProcessorOwner& operator=(ProcessorOwner&&) = delete;
  ~ProcessorOwner();

  AudioProcessor& operator*() const { return *processor_; }
  AudioProcessor* operator->() const { return processor_.get(); }

 private:
  Sender<Processor> back_;
  Processor processor_;
};

// The state of one output stream's data callback; used on that stream's
// thread only, and allocating nothing there.
struct Callback {
  ProcessorOwner owner;
  routing::MidiRouter router;
  std::vector<float> left, right;              // buffer frames each
  std::vector<float> input_left, input_right;  // buffer frames each
  routing::InputResampler resampler;
  std::shared_ptr<routing::MidiQueue> midi;
  std::shared_ptr<Metrics> metrics;
  std::array<MidiEvent, CHUNK_EVENTS> events{};
  std::uint64_t pending_releases = 0;  // bit s−1 for source s
  unsigned channels = 0;               // of the device buffer's frames
  unsigned left_channel = 0;
  unsigned right_channel = 1;

  // Fills one device buffer of interleaved samples, in chunks of at most the
  // negotiated buffer frames.
  template <typename T>
  void render(std::span<T> buffer);

 private:
  std::size_t gather_events();
};

// The chosen shape of one stream.
struct StreamChoice {
  platform::audio::StreamRequest request;
  SampleFormat format = SampleFormat::F32;
};

// The first range that fits (channels equal, rate and frames inside, bounds
// inclusive; a range without buffer bounds takes any frames), preferring
// 32-bit float; none when no range fits.
std::optional<SampleFormat> choose_format(std::span<const platform::audio::SupportedRange> ranges,
                                          std::uint16_t channels, std::uint32_t sample_rate,
                                          std::uint32_t buffer_frames);

// The listed device whose description has exactly `id`.
base::expected<std::shared_ptr<platform::audio::Device>, std::string> find_device(platform::audio::Host& host,
                                                                                const devices::DeviceId& id);

base::expected<StreamChoice, std::string> stream_config(const platform::audio::Device& device,
                                                      platform::audio::Direction direction, std::uint16_t channels,
                                                      std::uint32_t sample_rate, std::uint32_t buffer_frames);

// The output stream in `choice`'s format with `callback` as its data; on
// failure the callback is gone (and its processor offered back).
base::expected<std::unique_ptr<platform::audio::Stream>, std::string> build_output(platform::audio::Device& device,
                                                                                 const StreamChoice& choice,
                                                                                 Callback&& callback);

// The capture stream that packs channels `left` and `right` of each frame of
// `channels` into `ring`.
base::expected<std::unique_ptr<platform::audio::Stream>, std::string> build_input(
    platform::audio::Device& device, const StreamChoice& choice, std::shared_ptr<wrenfold_queue::AtomicQueue> ring,
    std::shared_ptr<Metrics> metrics, std::uint16_t channels, std::uint16_t left, std::uint16_t right);

// Opens the negotiated input device into `ring`.
base::expected<std::unique_ptr<platform::audio::Stream>, std::string> open_input(
    platform::audio::Host& host, const devices::Negotiated& negotiated,
    std::shared_ptr<wrenfold_queue::AtomicQueue> ring, const AppHandle& handle);

// The body of DeviceStreams::open. `bound` replaces PROCESSOR_RETURN_BOUND
// (here and in the stop of what it opens) for tests.
base::expected<std::unique_ptr<Playing>, OpenFailure> start(platform::audio::Host& host, Processor processor,
                                                          const devices::Negotiated& negotiated,
                                                          const AppHandle& handle,
                                                          std::chrono::nanoseconds bound = PROCESSOR_RETURN_BOUND);

// Streams on the audio device library's host.
class DeviceStreams final : public Streams {
 public:
  explicit DeviceStreams(std::shared_ptr<platform::audio::Host> host,
                         std::chrono::nanoseconds bound = PROCESSOR_RETURN_BOUND)
      : host_(std::move(host)), bound_(bound) {}

  base::expected<std::unique_ptr<Playing>, OpenFailure> open(Processor processor, const devices::Negotiated& negotiated,
                                                           const AppHandle& handle) override {
    return start(*host_, std::move(processor), negotiated, handle, bound_);
  }

 private:
  std::shared_ptr<platform::audio::Host> host_;
  std::chrono::nanoseconds bound_;
};

template <typename T>
void Callback::render(std::span<T> buffer) {
  std::fill(buffer.begin(), buffer.end(), Sample<T>::SILENCE);
  if (channels == 0 || buffer.size() % channels != 0) {
    metrics->xruns.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const std::size_t frames = buffer.size() / channels;
  const auto frames32 = static_cast<std::uint32_t>(std::min<std::size_t>(frames, UINT32_MAX));
  metrics->actual_buffer_frames.store(frames32, std::memory_order_relaxed);
  metrics->output_frames.fetch_add(frames, std::memory_order_relaxed);
  resampler.begin(frames32);

  const std::size_t chunk = left.size();
  for (std::size_t offset = 0; offset < frames;) {
    const std::size_t n = std::min(chunk, frames - offset);
    std::fill_n(left.begin(), n, 0.0f);
    std::fill_n(right.begin(), n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
      const auto sampled = resampler.sample();
      input_left[i] = sampled.frame.left;
      input_right[i] = sampled.frame.right;
      if (sampled.dry) metrics->xruns.fetch_add(1, std::memory_order_relaxed);
    }
    const routing::PanicRequest panic = midi->take_panic();
    if (panic.requested) router.clear();
    const std::size_t count = gather_events();
    owner->panic_token(panic.tag);
    owner->process(ProcessBlock{
        .left = std::span(left).first(n),
        .right = std::span(right).first(n),
        .input_left = std::span<const float>(input_left).first(n),
        .input_right = std::span<const float>(input_right).first(n),
        .events = std::span<const MidiEvent>(events).first(count),
        .panic = panic.requested,
    });
    T* out = buffer.data() + offset * channels;
    for (std::size_t j = 0; j < n; ++j, out += channels) {
      if (left_channel == right_channel) {
        out[left_channel] = Sample<T>::convert(0.5f * right[j] + 0.5f * left[j]);
      } else {
        out[left_channel] = Sample<T>::convert(left[j]);
        out[right_channel] = Sample<T>::convert(right[j]);
      }
    }
    offset += n;
  }
}

}  // namespace wrenfold_standalone::runtime
