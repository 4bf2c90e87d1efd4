// The audio device library as the standalone runtime sees it: a host with
// its devices, each device's supported stream ranges and default output
// configuration, and streams that call a handler on a thread of their own.
// Implementations: alsa/ (Linux) and wasapi/ (Windows); tests use the fake
// of audio_testing.h.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

#include "platform/audio/format.h"

namespace platform::audio {

enum class Direction { INPUT, OUTPUT };

// One supported stream configuration range of a device.
struct SupportedRange {
  std::uint16_t channels = 0;
  std::uint32_t min_sample_rate = 0;
  std::uint32_t max_sample_rate = 0;
  // [min, max] of the fixed buffer size a stream may ask for (frames a
  // callback), when the library knows the bounds.
  std::optional<std::array<std::uint32_t, 2>> buffer_frames;
  SampleFormat format = SampleFormat::F32;

  friend bool operator==(const SupportedRange&, const SupportedRange&) = default;
};

// What a stream is built for; the format comes from its handler.
struct StreamRequest {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t buffer_frames = 0;  // frames of every callback

  friend bool operator==(const StreamRequest&, const StreamRequest&) = default;
};

struct DefaultConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// Interleaved samples of one callback: to fill (output) or to read (input).
class Buffer {
 public:
  Buffer(void* data, std::size_t samples, SampleFormat format) : data_(data), samples_(samples), format_(format) {}

  SampleFormat format() const { return format_; }
  std::size_t samples() const { return samples_; }
  void* data() const { return data_; }

  // The samples as T; empty unless T is the buffer's sample type.
  template <typename T>
  std::span<T> as() const {
    if (format_of<T> != format_) return {};
    return {static_cast<T*>(data_), samples_};
  }

 private:
  void* data_;
  std::size_t samples_;
  SampleFormat format_;
};

// What a stream calls, always on the stream's own thread. It belongs to the
// stream, which destroys it when it closes (or when it cannot be built).
class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  // The sample format the stream is built for.
  virtual SampleFormat format() const = 0;
  // One buffer of the handler's format.
  virtual void data(const Buffer& buffer) = 0;
  // The device ran short (or over) and the stream recovered by itself.
  virtual void xrun() = 0;
  // The stream failed for good and delivers no more data.
  virtual void error(std::string_view text) = 0;
};

// A handler for samples of type T: the library hands it only buffers of T.
template <typename T>
class TypedHandler : public StreamHandler {
 public:
  SampleFormat format() const final { return format_of<T>; }
  void data(const Buffer& buffer) final {
    if (buffer.format() == format_of<T>) samples(buffer.as<T>());
  }
  virtual void samples(std::span<T> buffer) = 0;
};

class Stream {
 public:
  virtual ~Stream() = default;
  // Starts calling the handler.
  virtual base::expected<void, std::string> play() = 0;
  // Stops the stream and destroys its handler once the handler's thread is
  // done, waiting for that until `deadline`. Past it the thread is let go:
  // it ends, destroying the handler, whenever the handler returns. True
  // when the handler is gone. A second call only reports.
  virtual bool close(std::chrono::steady_clock::time_point deadline) = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  virtual std::string name() const = 0;
  // The ranges the device supports in one direction, in the library's order.
  virtual base::expected<std::vector<SupportedRange>, std::string> supported_configs(Direction direction) const = 0;
  // The configuration the library would choose for output.
  virtual base::expected<DefaultConfig, std::string> default_output_config() const = 0;
  // A stream that is built but not yet playing, in the handler's format;
  // on failure the handler has been destroyed.
  virtual base::expected<std::unique_ptr<Stream>, std::string> build_stream(Direction direction,
                                                                          const StreamRequest& request,
                                                                          std::unique_ptr<StreamHandler> handler) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // The host's identifier as the library spells it ("ALSA").
  virtual std::string_view id_name() const = 0;
  // Every device, in the library's order.
  virtual base::expected<std::vector<std::shared_ptr<Device>>, std::string> devices() = 0;
  // The system's default output device, if there is one.
  virtual std::shared_ptr<Device> default_output_device() = 0;
};

}  // namespace platform::audio
