// For tests: a device library in memory. Devices are plain records the test
// fills; every stream built is recorded, and the test itself calls its
// handler with buffers, on its own thread, in place of a stream thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/host.h"

namespace platform::audio::testing {

// One built stream as the test sees it.
struct StreamRecord {
  Direction direction = Direction::OUTPUT;
  StreamRequest request;
  SampleFormat format = SampleFormat::F32;
  std::unique_ptr<StreamHandler> handler;  // until the stream is closed
  bool playing = false;
  bool closed = false;
  // A stream whose thread never returns: close keeps the handler and
  // reports failure.
  bool hangs = false;

  // Calls the handler with `samples` of T, as the stream's thread would.
  template <typename T>
  void deliver(std::vector<T>& samples) {
    handler->data(Buffer(samples.data(), samples.size(), format_of<T>));
  }
};

class FakeStream final : public Stream {
 public:
  FakeStream(std::shared_ptr<StreamRecord> record, std::optional<std::string> play_error)
      : record_(std::move(record)), play_error_(std::move(play_error)) {}
  ~FakeStream() override { close(std::chrono::steady_clock::now()); }

  base::expected<void, std::string> play() override {
    if (play_error_) return tl::unexpected(*play_error_);
    record_->playing = true;
    return {};
  }

  bool close(std::chrono::steady_clock::time_point) override {
    if (record_->hangs) return false;
    if (!record_->closed) {
      record_->closed = true;
      record_->playing = false;
      record_->handler.reset();
    }
    return true;
  }

 private:
  std::shared_ptr<StreamRecord> record_;
  std::optional<std::string> play_error_;
};

struct FakeDevice final : Device {
  std::string device_name;
  std::vector<SupportedRange> inputs;
  std::vector<SupportedRange> outputs;
  std::optional<std::string> input_error;   // supported_configs(INPUT) fails
  std::optional<std::string> output_error;  // supported_configs(OUTPUT) fails
  std::optional<DefaultConfig> default_output;  // none: an error
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
  bool streams_hang = false;
  std::vector<std::shared_ptr<StreamRecord>> streams;  // every stream built

  explicit FakeDevice(std::string name) : device_name(std::move(name)) {}

  std::string name() const override { return device_name; }

  base::expected<std::vector<SupportedRange>, std::string> supported_configs(Direction direction) const override {
    const auto& error = direction == Direction::INPUT ? input_error : output_error;
    if (error) return tl::unexpected(*error);
    return direction == Direction::INPUT ? inputs : outputs;
  }

  base::expected<DefaultConfig, std::string> default_output_config() const override {
    if (!default_output) return tl::unexpected(std::string("no default output configuration"));
    return *default_output;
  }

  base::expected<std::unique_ptr<Stream>, std::string> build_stream(Direction direction, const StreamRequest& request,
                                                                  std::unique_ptr<StreamHandler> handler) override {
    if (build_error) return tl::unexpected(*build_error);  // the handler goes with this frame
    auto record = std::make_shared<StreamRecord>();
    record->direction = direction;
    record->request = request;
    record->format = handler->format();
    record->handler = std::move(handler);
    record->hangs = streams_hang;
    streams.push_back(record);
    return std::unique_ptr<Stream>(std::make_unique<FakeStream>(record, play_error));
  }
};

struct FakeHost final : Host {
  std::vector<std::shared_ptr<FakeDevice>> device_list;
  std::optional<std::string> devices_error;
  std::string default_name;  // empty: no default output

  std::string_view id_name() const override { return "Fake"; }

  base::expected<std::vector<std::shared_ptr<Device>>, std::string> devices() override {
    if (devices_error) return tl::unexpected(*devices_error);
    return std::vector<std::shared_ptr<Device>>(device_list.begin(), device_list.end());
  }

  std::shared_ptr<Device> default_output_device() override {
    for (const auto& device : device_list) {
      if (!default_name.empty() && device->device_name == default_name) return device;
    }
    return nullptr;
  }

  // Adds a device and gives it for further setup.
  FakeDevice& add(std::string name) {
    device_list.push_back(std::make_shared<FakeDevice>(std::move(name)));
    return *device_list.back();
  }
};

// A range with a buffer range of 16 to 8192 frames.
inline SupportedRange range(std::uint16_t channels, SampleFormat format, std::uint32_t min_rate = 8000,
                            std::uint32_t max_rate = 192000) {
  return SupportedRange{channels, min_rate, max_rate, std::array<std::uint32_t, 2>{16, 8192}, format};
}

}  // namespace platform::audio::testing
