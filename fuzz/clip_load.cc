// The clip loader over any crop and any file: the input's first line is
// the call's arguments (a JSON object; anything else counts as none), the
// rest the WAV file's bytes. A loaded clip is one or two equal channels of
// the frames it claims, inside the file, long enough to measure and no
// longer than 60 s, cut from exactly the samples the strict reader decodes;
// a refusal is an agent error of the loader's two codes.
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "wrenfold_analysis/wav.h"
#include "wrenfold_analysis/wav_testing.h"
#include "zl58_plugin/core/agent/audio/clip.h"

namespace wav = wrenfold_analysis::wav;
using nlohmann::ordered_json;

void zl58_fuzz_seeds(fuzz::Seeds& seeds) {
  std::string samples;
  for (int i = 0; i < 2048; ++i) samples += wav::testing::f32(static_cast<float>(i % 100) / 100.0f);
  const std::string mono = wav::testing::file({.tag = 3, .rate = 8000, .bits = 32}, samples);
  const std::string stereo = wav::testing::file({.tag = 3, .channels = 2, .rate = 8000, .bits = 32}, samples + samples);
  seeds.add("whole", "{}\n" + mono);
  seeds.add("crop", R"({"start": 0.01, "seconds": 0.13})" "\n" + mono);
  seeds.add("stereo", R"({"start": 0, "seconds": 0.256})" "\n" + stereo);
  seeds.add("past the end", R"({"start": 0.2, "seconds": 0.1})" "\n" + mono);
  seeds.add("text", R"({"start": "1"})" "\n" + mono);
  for (const auto& c : wav::testing::gate_cases()) seeds.add("gate " + c.name, "{}\n" + c.file);
}

namespace {

// One file per process, rewritten for every input.
const std::filesystem::path& file() {
  static const std::filesystem::path path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zl58-fuzz-clip-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) fuzz::broken("no temporary folder");
    return std::filesystem::path(pattern) / "clip.wav";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line = input.find('\n');
  const std::string_view head = input.substr(0, line);
  const std::string_view bytes = line == std::string_view::npos ? std::string_view() : input.substr(line + 1);
  ordered_json arguments = ordered_json::parse(head, nullptr, false);
  if (!arguments.is_object()) arguments = ordered_json::object();
  arguments["path"] = file().string();
  std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes;

  const auto clip = zl58_plugin::agent::audio::load(arguments, "path", "start");
  if (!clip) {
    const auto code = clip.error().code();
    if (code != zl58_plugin::agent::INVALID_PARAMS && code != zl58_plugin::agent::REFUSED)
      fuzz::broken("a refusal with another code");
    return 0;
  }
  const auto decoded = wav::strict_read({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (!decoded) fuzz::broken("a clip from a file the strict reader refuses");
  const auto& source = clip->source;
  const std::size_t frames = clip->frames();
  if (clip->channels.empty() || clip->channels.size() != decoded->channels.size()) fuzz::broken("channels lost");
  if (frames != source.frames || frames < 1024) fuzz::broken("a clip of the wrong length");
  if (static_cast<double>(frames) / clip->sample_rate > 60.0) fuzz::broken("a clip over 60 s");
  if (source.start_frame + frames > decoded->channels[0].size()) fuzz::broken("a clip past the file's end");
  if (source.sha256.size() != 64 || source.sample_rate != decoded->sample_rate) fuzz::broken("a wrong source");
  for (std::size_t c = 0; c < clip->channels.size(); ++c) {
    if (clip->channels[c].size() != frames ||
        std::memcmp(clip->channels[c].data(), decoded->channels[c].data() + source.start_frame,
                    frames * sizeof(float)) != 0)
      fuzz::broken("a clip that is not the file's samples");
  }
  return 0;
}
