// For tests: a processor that records what the audio callback hands it, and
// the negotiated shapes the stream tests open.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wrenfold_standalone/files/config.h"
#include "wrenfold_standalone/devices/negotiation.h"
#include "wrenfold_standalone/processor.h"

namespace wrenfold_standalone::runtime::testing {

// One process call as the processor saw it.
struct Call {
  std::size_t frames = 0;
  std::vector<MidiEvent> events;
  bool panic = false;
  std::optional<std::uint64_t> token;
  std::vector<float> input_left, input_right;
};

// Shared with the test, so that it stays readable while the processor sits
// in a stream's callback on another thread.
struct ProcessorLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Call> calls;
  int prepares = 0;
  int deactivations = 0;
  float rate = 0.0f;
  std::uint32_t max_block = 0;
  bool destroyed = false;

  // Waits until `count` calls were made, at most `bound`.
  bool wait_calls(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, [&] { return calls.size() >= count; });
  }
  std::size_t call_count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

class RecordingProcessor final : public AudioProcessor {
 public:
  explicit RecordingProcessor(std::shared_ptr<ProcessorLog> log) : log_(std::move(log)) {}
  ~RecordingProcessor() override {
    std::lock_guard lock(log_->mutex);
    log_->destroyed = true;
  }

  // Writes the output of each call (before it is recorded); `index` counts
  // the calls from 0.
  std::function<void(const ProcessBlock& block, std::size_t index)> fill;
  std::optional<std::string> prepare_error;
  std::uint8_t scope = 1;

  void panic_token(std::optional<std::uint64_t> tag) override { token_ = tag; }
  std::uint8_t midi_reset_scope() const override { return scope; }
  base::expected<void, std::string> prepare(float sample_rate, std::uint32_t max_block) override {
    std::lock_guard lock(log_->mutex);
    ++log_->prepares;
    log_->rate = sample_rate;
    log_->max_block = max_block;
    if (prepare_error) return tl::unexpected(*prepare_error);
    return {};
  }
  void process(const ProcessBlock& block) override {
    std::size_t index = 0;
    {
      std::lock_guard lock(log_->mutex);
      index = log_->calls.size();
    }
    if (fill) fill(block, index);
    Call call{block.left.size(),
              {block.events.begin(), block.events.end()},
              block.panic,
              token_,
              {block.input_left.begin(), block.input_left.end()},
              {block.input_right.begin(), block.input_right.end()}};
    token_.reset();
    std::lock_guard lock(log_->mutex);
    log_->calls.push_back(std::move(call));
    log_->changed.notify_all();
  }
  void deactivate() override {
    std::lock_guard lock(log_->mutex);
    ++log_->deactivations;
  }

 private:
  std::shared_ptr<ProcessorLog> log_;
  std::optional<std::uint64_t> token_;
};

// An output of `stream_channels` channels on the device `output`, the
// processor's left and right on `channels`.
inline devices::Negotiated output_shape(devices::DeviceId output, std::uint16_t stream_channels,
                                        std::array<std::uint16_t, 2> channels = {0, 1},
                                        std::uint32_t buffer_frames = 256, std::uint32_t sample_rate = 48000) {
  devices::Negotiated n;
  n.config = Config::initial();
  n.config.output = output;
  n.config.output_channels = channels;
  n.config.sample_rate = sample_rate;
  n.config.buffer_frames = buffer_frames;
  n.output = std::move(output);
  n.sample_rate = sample_rate;
  n.buffer_frames = buffer_frames;
  n.output_stream_channels = stream_channels;
  return n;
}

}  // namespace wrenfold_standalone::runtime::testing
