// For tests of the offline tools' files: their bytes, a render's WAV
// decoded, and sounds to render and export.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include "base/expected.h"

#include "wrenfold_analysis/wav.h"
#include "zl58_plugin/core/offline/offline.h"

namespace zl58_plugin::agent::audio::testing {

// The whole file's bytes ("" when it cannot be read).
inline std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The WAV file at `path`, read strictly.
inline base::expected<wrenfold_analysis::wav::Wav, std::string> wav_at(const std::filesystem::path& path) {
  const std::string bytes = bytes_of(path);
  return wrenfold_analysis::wav::strict_read(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The initial sound on the fresh set's conditions.
inline offline::Snapshot initial() {
  auto snapshot = offline::Snapshot::initial_on({});
  EXPECT_TRUE(snapshot.has_value());
  return snapshot.value_or(offline::Snapshot{});
}

// A sound off its defaults at a QUALITY ("LO", "HI", "ULTRA"), on
// "MEASURED, PERFECT TUNING" and ANALOG with LFO RANGE REFERENCE and a seed
// of its own.
inline offline::Snapshot sound_at(const char* quality) {
  auto snapshot = offline::Snapshot::initial_on({.calibration = 2, .vco_frequency_law = 1});
  EXPECT_TRUE(snapshot.has_value());
  if (!snapshot) return {};
  EXPECT_TRUE(snapshot
                  ->override_values(nlohmann::ordered_json{{"quality", quality},
                                                           {"vcf_frequency", 0.55},
                                                           {"midi_bend_range", 7},
                                                           {"env1_attack", 0.123456}})
                  .has_value());
  snapshot->fields["lfo_range"] = "1";
  snapshot->seed = 4242;
  return *snapshot;
}

}  // namespace zl58_plugin::agent::audio::testing
