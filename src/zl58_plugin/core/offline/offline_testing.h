// For tests of sounds built from the preset library: a shared data folder
// of the test's own (QUELLMARK_SHARED) with user presets written into it,
// and snapshot texts changed one member at a time.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/temp_dir.h"
#include "zl58_plugin/core/offline/offline.h"

namespace zl58_plugin::offline::testing {

// A render of one note (60) from `start` for `duration` seconds.
inline Request one_note(double start, double duration, double seconds = 1.0, std::uint32_t rate = 48000) {
  return Request{.notes = {{60, start, duration}}, .seconds = seconds, .sample_rate = rate};
}

// Points QUELLMARK_SHARED at a new folder while it lives.
class SharedFolder {
 public:
  SharedFolder() { ::setenv("QUELLMARK_SHARED", dir_.path().c_str(), 1); }
  ~SharedFolder() { ::unsetenv("QUELLMARK_SHARED"); }
  SharedFolder(const SharedFolder&) = delete;
  SharedFolder& operator=(const SharedFolder&) = delete;

  // Writes a user preset file `file` (.toml) holding `toml` into the
  // library's folder; gives its path.
  std::filesystem::path preset(std::string_view file, std::string_view toml) const {
    return dir_.write(std::filesystem::path("Brackmoor") / "Presets" / file, toml);
  }
  const base::TempDir& dir() const { return dir_; }

 private:
  base::TempDir dir_;
};

// A user preset on ANALOG with a few values and the two curves asked for
// (each a TOML array text, or empty for none).
inline std::string preset_text(std::string_view name, std::string_view curve, std::string_view curve_lo) {
  std::string text = "format = 1\nname = \"" + std::string(name) + "\"\nvco_frequency_law = \"ANALOG\"\n";
  if (!curve.empty()) text += "drive_curve = " + std::string(curve) + "\n";
  if (!curve_lo.empty()) text += "drive_curve_lo = " + std::string(curve_lo) + "\n";
  text += "[values]\nvco1_frequency = 0.3\nvcf_frequency = 0.62\nenv1_attack = 0.1\npoly = 1\n";
  return text;
}

}  // namespace zl58_plugin::offline::testing
