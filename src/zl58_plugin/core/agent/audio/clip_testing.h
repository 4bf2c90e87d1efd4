// For tests of the tools that read recordings: WAV files written into a
// temporary folder, as a render or a recording would leave them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/temp_dir.h"
#include "zl58_plugin/core/agent/audio/wav.h"

namespace zl58_plugin::agent::audio::testing {

// Writes `channels` at `rate` as a 32-bit float WAV named `name` in `dir`;
// gives its path as text.
inline std::string wav_file(const base::TempDir& dir, std::string_view name, std::uint32_t rate,
                            const std::vector<std::vector<float>>& channels) {
  const std::vector<std::uint8_t> bytes = wav(rate, channels);
  return dir.write(std::string(name), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
      .string();
}

// The bytes of a file the tools wrote.
inline std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace zl58_plugin::agent::audio::testing
