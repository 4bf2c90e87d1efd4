// Measures the AUTO GAIN curves of the factory presets and writes them into
// the factory text:
//
//   measure_preset_curves <repository root>
//
// rewrites data/factory_presets.toml in place. A preset whose two curves
// (drive_curve for QUALITY HI and ULTRA, drive_curve_lo for LO) are both
// still the default curve gets both measured; presets with curves of their
// own keep them. Each curve is what the instrument's own measurement finds
// for the sound on a fresh instance at 48 kHz, so that when the editor
// measures the preset's sound afresh the level hardly moves. The build
// compiles this program but never runs it; its output is committed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "zl58_plugin/core/engine/drive.h"
#include "zl58_plugin/engine/probe.h"
#include "zl58_plugin/core/presets/library.h"
#include "zl58_plugin/core/presets/presets.h"

namespace {

using zl58_plugin::engine::drive::Points;
using zl58_plugin::engine::QualityMode;

constexpr double RATE = 48000.0;

// The curve the instrument measures for `sound` at `quality`.
Points measured(const zl58_plugin::presets::library::Sound& sound, QualityMode quality) {
  const zl58_plugin::engine::Controls controls = zl58_plugin::presets::controls_of_sound(sound, quality);
  const zl58_plugin::engine::drive::Calibration calibration;
  calibration.shared()->set_sample_rate(RATE);
  calibration.ask(controls);
  std::optional<zl58_plugin::engine::ProbeJob> job;
  while (calibration.step(job)) {
  }
  const zl58_plugin::engine::drive::Saved saved = calibration.saved();
  if (saved.key != zl58_plugin::engine::drive::sound(controls)) {
    std::fprintf(stderr, "the measurement of %s stored no curve\n", sound.name.c_str());
    std::exit(1);
  }
  return saved.points;
}

// The TOML line of a curve, each point as the shortest decimal that reads
// back as the same 32-bit float.
std::string curve_line(std::string_view key, const Points& p) {
  return fmt::format("{} = [{}, {}, {}, {}]", key, p[0], p[1], p[2], p[3]);
}

// Replaces the line beginning with `key = ` inside text[from, to).
bool replace_line(std::string& text, std::size_t from, std::size_t to, std::string_view key, const std::string& line) {
  const std::string start = fmt::format("\n{} = ", key);
  const std::size_t at = text.find(start, from);
  if (at == std::string::npos || at >= to) return false;
  const std::size_t end = text.find('\n', at + 1);
  text.replace(at + 1, end - (at + 1), line);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: measure_preset_curves <repository root>\n");
    return 2;
  }
  const std::filesystem::path path = std::filesystem::path(argv[1]) / "data" / "factory_presets.toml";
  std::ifstream in(path, std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  std::string text = read.str();
  const auto sounds = zl58_plugin::presets::library::parse_factory(text);
  if (!in || !sounds) {
    std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), sounds ? "" : sounds.error().c_str());
    return 1;
  }

  const std::optional<zl58_plugin::presets::library::Curve> fallback = zl58_plugin::presets::library::Curve(
      wrenfold_stereo::auto_gain::DEFAULT_POINTS);
  std::size_t block = 0;
  for (const zl58_plugin::presets::library::Sound& sound : *sounds) {
    // The presets' tables, in order (the header's comments name them too).
    block = text.find("\n[[preset]]\n", block);
    if (block == std::string::npos) return 1;
    const std::size_t next = std::min(text.find("\n[[preset]]\n", block + 1), text.size());
    if (sound.drive_curve == fallback && sound.drive_curve_lo == fallback) {
      const Points hi = measured(sound, QualityMode::HI);
      const Points lo = measured(sound, QualityMode::LO);
      if (!replace_line(text, block, next, "drive_curve", curve_line("drive_curve", hi)) ||
          !replace_line(text, block, next, "drive_curve_lo", curve_line("drive_curve_lo", lo))) {
        std::fprintf(stderr, "%s: no curve lines to replace\n", sound.name.c_str());
        return 1;
      }
      std::printf("%-18s HI %s\n%-18s LO %s\n", sound.name.c_str(), curve_line("", hi).c_str() + 3, "",
                  curve_line("", lo).c_str() + 3);
    }
    block = next;
  }

  // Written beside the file, then renamed over it.
  const std::filesystem::path temporary = path.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  std::filesystem::rename(temporary, path);
  return 0;
}
