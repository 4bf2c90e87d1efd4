/*
 * Loads a WAV excerpt for the audio tools and builds the JSON pieces they answer with. Loading
 * goes from path to bytes, then hash, decoding, crop and a final validity check, and the resulting
 * clip carries a record of its origin. Callers that already hold the file's bytes enter after the
 * reading step and share the rest. The JSON helpers keep no state and depend only on what they are
 * passed.
 */
#include "zl58_plugin/core/agent/audio/clip.h"

#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "wrenfold_analysis/json.h"
#include "zl58_matching/clip.h"
#include "zl58_matching/regions.h"
#include "zl58_matching/spectrogram.h"
#include "zl58_plugin/core/agent/args.h"
#include "zl58_plugin/core/agent/audio.h"
#include "zl58_plugin/core/agent/audio/wav.h"

namespace zl58_plugin::agent::audio {

using nlohmann::ordered_json;
using tl::unexpected;

nlohmann::ordered_json ClipSource::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["path"] = path;
  out["sha256"] = sha256;
  out["start_frame"] = start_frame;
  out["frames"] = frames;
  out["sample_rate"] = sample_rate;
  return out;
}

// Does only the reading; cropping and decoding, with their errors, come from load_bytes, which
// gets the same arguments and key names.
base::expected<Clip, ApiError> load(const ordered_json& arguments, std::string_view path_key,
                                  std::string_view start_key) {
  const auto file = path(arguments, path_key);
  if (!file) return unexpected(file.error());
  // Refused by its size before a byte is read.
  auto bytes = read_file(*file, WAV_FILE_LIMIT,
                         {.check_size = [](std::uint64_t size) -> base::expected<void, ApiError> {
                           // A file of exactly the limit passes; one byte more is refused.
                           if (size > WAV_FILE_LIMIT) return unexpected(ApiError::params(WAV_TOO_LARGE));
                           return {};
                         }});
  if (!bytes) return unexpected(std::move(bytes.error()));
  return load_bytes(std::move(*bytes), arguments, path_key, start_key);
}

base::expected<Clip, ApiError> load_bytes(std::string bytes, const ordered_json& arguments, std::string_view path_key,
                                        std::string_view start_key) {
  // The path is not opened here, but it is still checked because the source record below reads its
  // text without a further test.
  if (const auto file = path(arguments, path_key); !file) return unexpected(file.error());
  // Tests the bytes actually held, since a caller may come here without passing the size check in
  // load.
  if (bytes.size() > WAV_FILE_LIMIT) return unexpected(ApiError::params(WAV_GREW));
  // Taken before cropping and before the bytes are released, so every excerpt of one file has the
  // same hash.
  const std::string sha256 = sha(bytes);
  auto wav = strict_wav({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (!wav) return unexpected(std::move(wav.error()));
  // The whole file is decoded now; its bytes are no longer needed.
  std::string().swap(bytes);

  const auto start = number(arguments, start_key, 0.0);
  if (!start) return unexpected(start.error());
  if (*start < 0.0) return unexpected(ApiError::params(CROP_BEFORE_START));
  const std::uint32_t rate = wav->sample_rate;
  const std::size_t frames = wav->channels.empty() ? 0 : wav->channels[0].size();
  const std::size_t start_frame = zl58_matching::regions::sample_count(*start, rate);
  // Clamped because an unsigned subtraction would wrap for a start past the end. With 480000
  // frames at 48000 Hz, a start of 4 seconds leaves 288000 frames and a default length of 6
  // seconds; a start of 11 leaves 0, which the length check below refuses.
  const std::size_t rest = start_frame < frames ? frames - start_frame : 0;
  const auto seconds = number(arguments, "seconds", static_cast<double>(rest) / static_cast<double>(rate));
  if (!seconds) return unexpected(seconds.error());
  if (!(*seconds > 0.0 && *seconds <= MAX_EXCERPT_SECONDS)) return unexpected(ApiError::params(BAD_EXCERPT));
  const std::size_t count = zl58_matching::regions::sample_count(*seconds, rate);
  // The first test keeps the addition in the second from wrapping when the start is huge.
  if (start_frame > std::numeric_limits<std::size_t>::max() - count || start_frame + count > frames) {
    return unexpected(ApiError::params(CROP_PAST_END));
  }

  Clip clip;
  clip.sample_rate = rate;
  for (auto& channel : wav->channels) {
    // When the whole channel is wanted, its buffer is moved instead of copied.
    if (start_frame == 0 && count == channel.size()) {
      clip.channels.push_back(std::move(channel));
    } else {
      clip.channels.emplace_back(channel.begin() + static_cast<std::ptrdiff_t>(start_frame),
                                 channel.begin() + static_cast<std::ptrdiff_t>(start_frame + count));
      // Swapping with an empty vector frees the decoded channel at once, before the next one is
      // copied.
      std::vector<float>().swap(channel);
    }
  }
  // Runs on the cropped samples, so an excerpt that is too short is refused even when its file is
  // long enough.
  if (auto valid = zl58_matching::validate(clip.channels, rate); !valid) {
    return unexpected(ApiError::params(valid.error()));
  }
  clip.source = {.path = given(arguments, path_key)->get<std::string>(),
                 .sha256 = sha256,
                 .start_frame = start_frame,
                 .frames = count,
                 .sample_rate = rate};
  return clip;
}

base::expected<std::optional<double>, ApiError> optional_number(const ordered_json& arguments, std::string_view key) {
  // Absence is settled first, so the 0.0 passed below never stands in for a missing value, and a
  // given 0 stays distinct from none.
  if (given(arguments, key) == nullptr) return std::nullopt;
  const auto value = number(arguments, key, 0.0);
  if (!value) return unexpected(value.error());
  return *value;
}

ordered_json summary(const zl58_matching::Features& features) {
  ordered_json out;
  to_json(out, features);
  // Removing one key from the full JSON keeps the summary in step with the metrics file.
  out.erase("envelope");
  return out;
}

ordered_json axes(std::uint32_t sample_rate, std::size_t frames, double top) {
  using wrenfold_analysis::number_or_null;
  const std::size_t window = zl58_matching::SPECTROGRAM_FRAME;
  ordered_json out = ordered_json::object();
  out["frequency_axis"] = "logarithmic, top to bottom";
  out["min_hz"] = 20;
  out["max_hz"] = sample_rate / 2;
  out["time_axis"] = "seconds, left to right; frame starts";
  out["first_frame_start_seconds"] = 0;
  // Windows must fit whole, so the last starts one window before the end: 148096 frames at 48000
  // Hz give 144000 / 48000 = 3 seconds. A clip shorter than the window gives 0 instead of
  // wrapping.
  out["last_frame_start_seconds"] =
      number_or_null(static_cast<double>(frames > window ? frames - window : 0) / static_cast<double>(sample_rate));
  out["window_samples"] = window;
  // A level that is not finite has no JSON number, so it becomes null.
  out["colour_min_db"] = number_or_null(top - zl58_matching::COLOUR_RANGE_DB);
  out["colour_max_db"] = number_or_null(top);
  return out;
}

ordered_json image(std::span<const std::uint8_t> png) {
  // Four characters for every three bytes begun, and the final NUL.
  std::string data(4 * ((png.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(data.data()), png.data(),
                                      static_cast<int>(png.size()));
  // The returned length leaves out the final NUL, which this cuts off. Four input bytes get a
  // buffer of 9 and keep 8 characters; empty input ends as an empty string.
  data.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  ordered_json out = ordered_json::object();
  out["type"] = "image";
  out["mimeType"] = "image/png";
  out["data"] = std::move(data);
  return out;
}

}  // namespace zl58_plugin::agent::audio
