// For tests: real alsa-lib without a sound card. A temporary HOME holds an
// .asoundrc with `file` PCMs over `null` (null takes any shape and has no
// pacing of its own; an output stream's thread holds it to the sample rate):
//   zl58_out  writes what it plays to out.raw, and is the default device;
//   zl58_in   captures the frames of in.raw;
//   zl58_s16  converts to 16-bit integers first, so it offers no float.
#pragma once

#include <alsa/asoundlib.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/temp_dir.h"

namespace platform::audio::alsa::testing {

class AsoundrcHome {
 public:
  AsoundrcHome() {
    if (const char* home = std::getenv("HOME")) old_home_ = home;
    const auto out = (dir_.path() / "out.raw").string();
    const auto in = (dir_.path() / "in.raw").string();
    const auto s16 = (dir_.path() / "s16.raw").string();
    dir_.write("in.raw", "");
    dir_.write(".asoundrc", fmt::format(R"(pcm.zl58_out {{
  type file
  slave.pcm "null"
  file "{0}"
  format "raw"
  hint {{ show on description "Test output" }}
}}
pcm.zl58_in {{
  type file
  slave.pcm "null"
  file "{1}.unused"
  infile "{1}"
  format "raw"
  hint {{ show on description "Test input" }}
}}
pcm.zl58_s16 {{
  type linear
  slave {{
    pcm {{ type file slave.pcm "null" file "{2}" format "raw" }}
    format S16_LE
  }}
  hint {{ show on description "Test output in 16-bit integers" }}
}}
pcm.!default zl58_out
)",
                                        out, in, s16));
    ::setenv("HOME", dir_.path().c_str(), 1);
    // alsa-lib keeps the configuration it read first; make it read ours.
    snd_config_update_free_global();
  }
  ~AsoundrcHome() {
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    else ::unsetenv("HOME");
    snd_config_update_free_global();
  }
  AsoundrcHome(const AsoundrcHome&) = delete;
  AsoundrcHome& operator=(const AsoundrcHome&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path out_raw() const { return dir_.path() / "out.raw"; }
  std::filesystem::path s16_raw() const { return dir_.path() / "s16.raw"; }
  // Replaces what zl58_in captures.
  void set_input(std::string_view bytes) const { dir_.write("in.raw", bytes); }

  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  base::TempDir dir_;
  std::optional<std::string> old_home_;
};

}  // namespace platform::audio::alsa::testing
