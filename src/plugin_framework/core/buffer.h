// A view of the host's audio channels for one process call: non-owning, one
// pointer per channel, every channel holding frames() samples.
#pragma once

#include <cstddef>
#include <span>

namespace plugin_framework {

class Buffer {
 public:
  Buffer() = default;
  Buffer(std::span<float* const> channels, std::size_t frames, std::size_t offset = 0)
      : channels_(channels), frames_(frames), offset_(offset) {}

  std::size_t channels() const { return channels_.size(); }
  std::size_t frames() const { return frames_; }
  std::span<float> channel(std::size_t index) const { return {channels_[index] + offset_, frames_}; }

  // Sets every sample of the view to 0.
  void silence() const {
    for (std::size_t c = 0; c < channels(); ++c) {
      for (float& sample : channel(c)) sample = 0.0f;
    }
  }

  // The frames [start, start + count) of this view.
  Buffer slice(std::size_t start, std::size_t count) const {
    return Buffer(channels_, count, offset_ + start);
  }

 private:
  std::span<float* const> channels_;
  std::size_t frames_ = 0;
  std::size_t offset_ = 0;
};

// The auxiliary ports of a call, in the order of the active layout.
struct AuxiliaryBuffers {
  std::span<const Buffer> inputs;
  std::span<const Buffer> outputs;
};

}  // namespace plugin_framework
