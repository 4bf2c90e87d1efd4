// A decoded and cropped excerpt of a WAV file, as the offline tools that
// measure recordings hold it, with where it came from; its loader, and the
// JSON the tools answer with about clips: a clip's summary, how to read its
// spectrogram picture and a picture as an MCP image item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include "base/expected.h"
#include <vector>

#include "zl58_matching/features.h"
#include "zl58_plugin/core/agent/agent.h"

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

// The largest WAV file load reads (128 MiB), and the longest excerpt.
inline constexpr std::size_t WAV_FILE_LIMIT = 134217728;
inline constexpr double MAX_EXCERPT_SECONDS = 60.0;

inline constexpr const char* WAV_TOO_LARGE = "the WAV is over 128 MiB: give a shorter excerpt";
inline constexpr const char* WAV_GREW = "the WAV is over 128 MiB";
inline constexpr const char* CROP_BEFORE_START = "a crop starts at 0 seconds or later";
inline constexpr const char* BAD_EXCERPT = "select an excerpt of more than 0 and at most 60 seconds with start and seconds";
inline constexpr const char* CROP_PAST_END = "the crop runs past the WAV's end: nothing is padded or cut short";

// The excerpt of the WAV file that the argument `path_key` names (an
// absolute path), from `start_key` seconds (default 0) for `seconds`
// seconds (default: the rest of the file). The file is read whole (at most
// WAV_FILE_LIMIT bytes, only a regular file, opened without blocking),
// hashed, decoded by the strict reader and then cut; nothing is padded.
// Errors: the path reader's; REFUSED "a local file: ..." for the file;
// INVALID_PARAMS WAV_TOO_LARGE, WAV_GREW, the strict reader's texts,
// "`key` is a finite number", CROP_BEFORE_START, BAD_EXCERPT,
// CROP_PAST_END and the clip check's texts.
base::expected<Clip, ApiError> load(const nlohmann::ordered_json& arguments, std::string_view path_key,
                                  std::string_view start_key);
// The same excerpt from `bytes`, the whole content of the file the
// argument `path_key` names, which is not read (an experiment measures its
// renders before their files are written).
base::expected<Clip, ApiError> load_bytes(std::string bytes, const nlohmann::ordered_json& arguments,
                                        std::string_view path_key, std::string_view start_key);

// None when `key` is not given (or null), else a JSON number finite as a
// double; anything else is INVALID_PARAMS "`key` is a finite number".
base::expected<std::optional<double>, ApiError> optional_number(const nlohmann::ordered_json& arguments,
                                                              std::string_view key);

// The JSON of `features` without its envelope.
nlohmann::ordered_json summary(const zl58_matching::Features& features);

// How to read the spectrogram picture of `frames` frames at `sample_rate`
// whose colours top at `top` dB.
nlohmann::ordered_json axes(std::uint32_t sample_rate, std::size_t frames, double top);

// The MCP image item of a PNG: {"type": "image", "mimeType": "image/png",
// "data": standard padded Base64 without line breaks}.
nlohmann::ordered_json image(std::span<const std::uint8_t> png);

}  // namespace zl58_plugin::agent::audio
