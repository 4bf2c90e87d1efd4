/*
 * Opens the audio streams, hands the processor to the output callback and gets it back when audio
 * stops. start finds the devices, prepares the processor and moves it into a Callback owned by the
 * output stream's handler. The input handler, if there is one, pushes stereo frames into a ring
 * that the callback's resampler is given. Destroying the callback sends the processor through a
 * one-place channel, where Active::stop or a failed start waits for it. Metrics carry xruns and
 * failures from the handlers to the control thread.
 */
#include "wrenfold_standalone/runtime/streams.h"

#include <bit>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "wrenfold_standalone/devices/describe.h"

namespace wrenfold_standalone::runtime {
namespace {

using platform::audio::Direction;

// Both streams' error callback: the control thread sees the flag and stops
// audio.
void stream_failed(Metrics& metrics) {
  // A stream error counts as an xrun as well.
  metrics.xruns.fetch_add(1, std::memory_order_relaxed);
  metrics.stream_failed.store(true, std::memory_order_relaxed);
}

// Owns the callback, so destroying the handler destroys the callback too, and its ProcessorOwner
// offers the processor back.
template <typename T>
class OutputHandler final : public platform::audio::TypedHandler<T> {
 public:
  explicit OutputHandler(Callback&& callback) : callback_(std::move(callback)) {}

  void samples(std::span<T> buffer) override { callback_.render(buffer); }
  void xrun() override { callback_.metrics->xruns.fetch_add(1, std::memory_order_relaxed); }
  void error(std::string_view) override { stream_failed(*callback_.metrics); }

 private:
  Callback callback_;
};

// Takes two channels out of the interleaved input and queues them as one packed stereo frame.
// left_ and right_ index straight into a frame, so both must be below channels_.
template <typename T>
class InputHandler final : public platform::audio::TypedHandler<T> {
 public:
  InputHandler(std::shared_ptr<wrenfold_queue::AtomicQueue> ring, std::shared_ptr<Metrics> metrics,
               std::uint16_t channels, std::uint16_t left, std::uint16_t right)
      : ring_(std::move(ring)), metrics_(std::move(metrics)), channels_(channels), left_(left), right_(right) {}

  void samples(std::span<T> buffer) override {
    // Without this the division below would be by zero.
    if (channels_ == 0) return;
    // With 4 channels, a buffer of 1026 samples gives 256 frames and the last 2 samples are left
    // out.
    const std::size_t frames = buffer.size() / channels_;  // a trailing partial frame is ignored
    for (std::size_t f = 0; f < frames; ++f) {
      const T* frame = buffer.data() + f * channels_;
      const routing::StereoFrame pair{input_sample(frame[left_]), input_sample(frame[right_])};
      // Overflows are counted per frame, not per buffer, so one late callback can add many.
      if (ring_->force_push(routing::pack(pair)) != wrenfold_queue::ForcePush::STORED) {
        metrics_->input_overflows.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
  void xrun() override { metrics_->xruns.fetch_add(1, std::memory_order_relaxed); }
  void error(std::string_view) override { stream_failed(*metrics_); }

 private:
  std::shared_ptr<wrenfold_queue::AtomicQueue> ring_;
  std::shared_ptr<Metrics> metrics_;
  std::uint16_t channels_;
  std::uint16_t left_;
  std::uint16_t right_;
};

// The running setup: the way back of the processor and the two streams.
class Active final : public Playing {
 public:
  Active(Receiver<Processor> returned, std::unique_ptr<platform::audio::Stream> output,
         std::unique_ptr<platform::audio::Stream> input, std::chrono::nanoseconds bound)
      : returned_(std::move(returned)), output_(std::move(output)), input_(std::move(input)), bound_(bound) {}

  base::expected<Processor, std::string> stop() override {
    // One deadline covers both closes and the wait for the processor: with a bound of 2 s, closing
    // that takes 1.5 s leaves 0.5 s for the channel.
    const auto deadline = std::chrono::steady_clock::now() + bound_;
    // The streams have to go first, because the processor is sent when the output handler's
    // callback is destroyed. Waiting before that would just run into the deadline.
    close_streams(output_, input_, deadline);
    auto processor = returned_.recv_until(deadline);
    // Covers both a wait that brought nothing and a message without a processor in it.
    if (!processor || !*processor) return tl::unexpected(std::string(PROCESSOR_LOST));
    return std::move(*processor);
  }

  // Output first, then input; each waits for its thread until `deadline`.
  static void close_streams(std::unique_ptr<platform::audio::Stream>& output,
                            std::unique_ptr<platform::audio::Stream>& input,
                            std::chrono::steady_clock::time_point deadline) {
    // Either pointer may be null: there may be no input device, and start also calls this before
    // an output exists.
    if (output) output->close(deadline);
    output.reset();
    if (input) input->close(deadline);
    input.reset();
  }

 private:
  Receiver<Processor> returned_;
  std::unique_ptr<platform::audio::Stream> output_;
  std::unique_ptr<platform::audio::Stream> input_;
  std::chrono::nanoseconds bound_;
};

// The channel count must match exactly, while both ends of the rate and buffer ranges are allowed.
// A range that gives no buffer sizes accepts any.
bool fits(const platform::audio::SupportedRange& range, std::uint16_t channels, std::uint32_t sample_rate,
          std::uint32_t buffer_frames) {
  if (range.channels != channels) return false;
  if (sample_rate < range.min_sample_rate || sample_rate > range.max_sample_rate) return false;
  if (!range.buffer_frames) return true;
  return (*range.buffer_frames)[0] <= buffer_frames && buffer_frames <= (*range.buffer_frames)[1];
}

}  // namespace

ProcessorOwner::~ProcessorOwner() {
  // A failed send drops the processor with the message.
  if (processor_) (void)back_.try_send(std::move(processor_));
}

std::size_t Callback::gather_events() {
  // Bit n stands for source n + 1. New releases join those left unfinished by earlier calls.
  pending_releases |= midi->take_releases();
  std::size_t count = 0;
  if (pending_releases != 0) {
    // One source is released per call, the lowest one waiting: bits 2 and 5 set give source 3
    // first. If the router is not done, the bit stays and the next call goes on with it. Its
    // events come first in the array, ahead of newly routed ones.
    const int bit = std::countr_zero(pending_releases);
    const auto released = router.release_source_into(static_cast<std::uint16_t>(bit + 1), events);
    count = released.count;
    if (released.done) pending_releases &= ~(std::uint64_t{1} << bit);
  }
  // Stops while route_into still has ROOM to write in. Stale and skipped words count as pops too,
  // so a flood of them cannot keep the audio thread in this loop.
  for (std::size_t popped = 0; count <= routing::MidiRouter::ROOM && popped < CHUNK_POPS; ++popped) {
    const routing::Popped word = midi->pop_raw();
    if (word.kind == routing::Popped::Kind::EMPTY) break;
    if (word.kind == routing::Popped::Kind::STALE) continue;
    const std::uint16_t source = word.event.source;
    // Drops events of a source whose release is still pending, so that they do not reach the
    // router in the middle of it. The range check comes first because a shift by -1 or by 64 and
    // more is undefined; sources outside 1 to 64 have no bit and are routed.
    if (source >= 1 && source <= 64 && (pending_releases >> (source - 1) & 1) != 0) continue;
    count += router.route_into(word.event, std::span(events).subspan(count));
  }
  return count;
}

// F32 wins wherever it stands in the list; otherwise the first range that fits decides. I16 then
// F32 gives F32, I16 then I32 gives I16, and no fit gives no format.
std::optional<SampleFormat> choose_format(std::span<const platform::audio::SupportedRange> ranges,
                                          std::uint16_t channels, std::uint32_t sample_rate,
                                          std::uint32_t buffer_frames) {
  std::optional<SampleFormat> first;
  for (const auto& range : ranges) {
    if (!fits(range, channels, sample_rate, buffer_frames)) continue;
    if (range.format == SampleFormat::F32) return range.format;
    if (!first) first = range.format;
  }
  return first;
}

base::expected<std::shared_ptr<platform::audio::Device>, std::string> find_device(platform::audio::Host& host,
                                                                                const devices::DeviceId& id) {
  auto listed = host.devices();
  if (!listed) return tl::unexpected(listed.error());
  std::shared_ptr<platform::audio::Device> match;
  for (auto& device : *listed) {
    std::string name = device->name();
    // The name is compared first, so a device is described only if its name matches.
    if (name != id.name) continue;
    if (devices::describe_named(*device, std::move(name)).id != id) continue;
    // The search goes on after a match for this check: with two devices of the same id it reports
    // an error instead of picking one.
    if (match) return tl::unexpected(fmt::format("Audio device '{}' is ambiguous.", id.name));
    match = device;
  }
  if (!match) return tl::unexpected(fmt::format("Audio device '{}' disappeared before opening.", id.name));
  return match;
}

// Channels, rate and buffer size go into the request unchanged; the sample format is the one thing
// chosen here.
base::expected<StreamChoice, std::string> stream_config(const platform::audio::Device& device, Direction direction,
                                                      std::uint16_t channels, std::uint32_t sample_rate,
                                                      std::uint32_t buffer_frames) {
  auto ranges = device.supported_configs(direction);
  if (!ranges) return tl::unexpected(ranges.error());
  const auto format = choose_format(*ranges, channels, sample_rate, buffer_frames);
  if (!format) return tl::unexpected(std::string(UNSUPPORTED_CONFIGURATION));
  return StreamChoice{{channels, sample_rate, buffer_frames}, *format};
}

base::expected<std::unique_ptr<platform::audio::Stream>, std::string> build_output(platform::audio::Device& device,
                                                                                 const StreamChoice& choice,
                                                                                 Callback&& callback) {
  // Turns the run-time format into the handler's sample type. The callback moves into the handler,
  // so if the build fails it is destroyed along with it and the processor travels back through the
  // channel.
  return with_sample_type(choice.format, [&](auto* type) {
    using T = std::remove_pointer_t<decltype(type)>;
    return device.build_stream(Direction::OUTPUT, choice.request,
                               std::make_unique<OutputHandler<T>>(std::move(callback)));
  });
}

base::expected<std::unique_ptr<platform::audio::Stream>, std::string> build_input(
    platform::audio::Device& device, const StreamChoice& choice, std::shared_ptr<wrenfold_queue::AtomicQueue> ring,
    std::shared_ptr<Metrics> metrics, std::uint16_t channels, std::uint16_t left, std::uint16_t right) {
  return with_sample_type(choice.format, [&](auto* type) {
    using T = std::remove_pointer_t<decltype(type)>;
    return device.build_stream(
        Direction::INPUT, choice.request,
        std::make_unique<InputHandler<T>>(std::move(ring), std::move(metrics), channels, left, right));
  });
}

base::expected<std::unique_ptr<platform::audio::Stream>, std::string> open_input(
    platform::audio::Host& host, const devices::Negotiated& negotiated,
    std::shared_ptr<wrenfold_queue::AtomicQueue> ring, const AppHandle& handle) {
  // Reads negotiated.input without a check, so the caller has to make sure that an input was
  // negotiated.
  auto device = find_device(host, *negotiated.input);
  if (!device) return tl::unexpected(device.error());
  auto choice = stream_config(**device, Direction::INPUT, negotiated.input_stream_channels, negotiated.sample_rate,
                              negotiated.buffer_frames);
  if (!choice) return tl::unexpected(choice.error());
  const auto& pair = negotiated.config.input_channels;
  return build_input(**device, *choice, std::move(ring), handle.metrics(), negotiated.input_stream_channels, pair[0],
                     pair[1]);
}

// Until the callback is built, failures return through fail with the processor in hand; after that
// they go through take_back, which has to wait for it. The bound limits that wait and is passed on
// to Active for stop.
base::expected<std::unique_ptr<Playing>, OpenFailure> start(platform::audio::Host& host, Processor processor,
                                                          const devices::Negotiated& negotiated,
                                                          const AppHandle& handle, std::chrono::nanoseconds bound) {
  // Moves the processor out by reference, so it is good for one return, and only as long as the
  // processor has not gone into the callback.
  const auto fail = [&processor](std::string text) {
    return tl::unexpected(OpenFailure{std::move(text), std::move(processor)});
  };
  auto device = find_device(host, negotiated.output);
  if (!device) return fail(device.error());
  auto choice = stream_config(**device, Direction::OUTPUT, negotiated.output_stream_channels, negotiated.sample_rate,
                              negotiated.buffer_frames);
  if (!choice) return fail(choice.error());
  const auto& outputs = negotiated.config.output_channels;
  // Negotiation picks a stream wide enough for both channels; a shape that
  // is not would make the callback write past its frames.
  if (outputs[0] >= negotiated.output_stream_channels || outputs[1] >= negotiated.output_stream_channels) {
    return fail(std::string(UNSUPPORTED_CONFIGURATION));
  }

  // Read now, because the processor is moved into the callback before the router that needs the
  // scope is built.
  const std::uint8_t scope = processor->midi_reset_scope();
  if (auto prepared = processor->prepare(static_cast<float>(negotiated.sample_rate), negotiated.buffer_frames);
      !prepared) {
    return fail(prepared.error());
  }
  // Created with or without an input, since the resampler takes a ring in both cases and is told
  // separately whether there is an input.
  auto ring = std::make_shared<wrenfold_queue::AtomicQueue>(routing::INPUT_RING_CAPACITY);

  std::unique_ptr<platform::audio::Stream> input;
  if (negotiated.input) {
    auto opened = open_input(host, negotiated, ring, handle);
    if (!opened) {
      // The processor is already prepared here, so it is deactivated before it goes back.
      processor->deactivate();
      return fail(fmt::format("{}: {}", INPUT_FAILURE_PREFIX, opened.error()));
    }
    input = std::move(*opened);
  }

  // One place is enough, as a single processor makes the way back once.
  auto channel = bounded<Processor>(1);
  Sender<Processor>& back = channel.first;
  Receiver<Processor>& returned = channel.second;
  const std::size_t frames = negotiated.buffer_frames;
  // The four sample buffers are allocated here at the negotiated size, before either stream plays.
  // Members are initialised in the order written, so the processor is gone from the local variable
  // after the first one.
  Callback callback{
      .owner = ProcessorOwner(std::move(back), std::move(processor)),
      .router = routing::MidiRouter::with_scope(negotiated.config.midi_channel, scope),
      .left = std::vector<float>(frames, 0.0f),
      .right = std::vector<float>(frames, 0.0f),
      .input_left = std::vector<float>(frames, 0.0f),
      .input_right = std::vector<float>(frames, 0.0f),
      .resampler = routing::InputResampler(ring, negotiated.buffer_frames, negotiated.input.has_value()),
      .midi = handle.midi(),
      .metrics = handle.metrics(),
      .channels = negotiated.output_stream_channels,
      .left_channel = outputs[0],
      .right_channel = outputs[1],
  };

  // After a failure past this point the callback is gone and its owner has
  // offered the processor back; it is not deactivated.
  std::unique_ptr<platform::audio::Stream> output;
  const auto take_back = [&](std::string text) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    Active::close_streams(output, input, deadline);
    auto back_again = returned.recv_until(deadline);
    // If nothing arrives by the deadline, the failure carries a null processor, and the caller has
    // to check for that.
    return tl::unexpected(OpenFailure{std::move(text), back_again ? std::move(*back_again) : nullptr});
  };
  auto built = build_output(**device, *choice, std::move(callback));
  if (!built) return take_back(built.error());
  output = std::move(*built);

  Metrics& metrics = *handle.metrics();
  // Clears a flag left by an earlier run. It has to happen before play, or a failure that the new
  // streams report at once could be wiped out.
  metrics.stream_failed.store(false, std::memory_order_relaxed);
  if (input) {
    if (auto played = input->play(); !played) {
      return take_back(fmt::format("{}: {}", INPUT_FAILURE_PREFIX, played.error()));
    }
  }
  if (auto played = output->play(); !played) return take_back(played.error());
  // Stored only after play succeeded on the streams in use, so a failed start leaves the earlier
  // figures in place.
  metrics.actual_sample_rate.store(negotiated.sample_rate, std::memory_order_relaxed);
  metrics.actual_buffer_frames.store(negotiated.buffer_frames, std::memory_order_relaxed);
  // The receiver goes along with the streams, so stop can collect the processor later.
  return std::unique_ptr<Playing>(std::make_unique<Active>(std::move(returned), std::move(output), std::move(input), bound));
}

}  // namespace wrenfold_standalone::runtime
