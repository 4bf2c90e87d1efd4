// The alerts that opened the AUDIO & MIDI dialog by themselves, kept in the
// state folder so that the next start opens it only for an alert it has not
// shown before (a machine without a MIDI service would otherwise open it at
// every start). One alert a line.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace wrenfold_standalone::persistence {

inline constexpr std::string_view ALERTS_FILE_NAME = "alerts_shown.txt";
// The file is read only this far, and keeps at most this many alerts.
inline constexpr std::size_t ALERTS_SIZE_LIMIT = 65536;
inline constexpr std::size_t ALERTS_KEPT = 16;

// The alerts in the file in `state_dir`; none when it is missing or cannot
// be read (the dialog then opens as for a first start).
std::vector<std::string> read_alerts(const std::filesystem::path& state_dir);

// Replaces the file with `alerts` (the last ALERTS_KEPT, line breaks in an
// alert written as spaces), through a temporary file renamed over it.
base::expected<void, std::string> write_alerts(const std::filesystem::path& state_dir,
                                             const std::vector<std::string>& alerts);

}  // namespace wrenfold_standalone::persistence
