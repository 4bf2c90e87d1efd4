// A decoded and cropped excerpt of a WAV file, as the offline tools that
// measure recordings hold it, with where it came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace zl58_plugin::agent::audio {

// Where an excerpt came from.
struct ClipSource {
  std::string path;    // the path argument's text, exactly as passed
  std::string sha256;  // of the whole file's bytes, 64 lowercase hexadecimal digits
  std::uint64_t start_frame = 0;
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;

  // {"path", "sha256", "start_frame", "frames", "sample_rate"} in that order.
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const ClipSource&, const ClipSource&) = default;
};

// One or two equal-length channels of samples at `sample_rate`; the frame
// count is the length of the first channel.
struct Clip {
  std::vector<std::vector<float>> channels;
  ClipSource source;
  std::uint32_t sample_rate = 0;

  std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

}  // namespace zl58_plugin::agent::audio
