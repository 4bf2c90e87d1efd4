// The runtime's published state as the editor, the settings dialog and
// agents read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "wrenfold_standalone/files/config.h"
#include "wrenfold_standalone/files/debug_text.h"
#include "wrenfold_standalone/files/devices/inventory.h"

namespace wrenfold_standalone {

enum class Phase {
  Stopped,     // before the first configuration is opened, after shut-down
  Starting,    // while a configuration is being opened
  Running,     // the output stream plays
  Recovering,  // the output stream failed and was stopped, until the next apply
  Error,       // nothing plays after a failure
};

std::string_view name(Phase phase);

struct Snapshot {
  // Kept by the control thread, published behind the handle's mutex.
  Config config;
  devices::Devices devices;
  Phase phase = Phase::Stopped;
  std::optional<std::string> error;
  std::optional<std::string> warning;
  // Live counters, filled in when a snapshot is read.
  std::uint32_t actual_sample_rate = 0;  // 0 while no stream runs
  std::uint32_t actual_buffer_frames = 0;
  std::uint64_t xruns = 0;
  std::uint64_t midi_overflows = 0;
  std::uint64_t input_overflows = 0;
  std::uint64_t output_frames = 0;

  // The buffer's duration in milliseconds, or none while no stream runs.
  std::optional<double> buffer_duration_ms() const;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

void debug_append(std::string& out, const Snapshot& snapshot);

}  // namespace wrenfold_standalone

template <>
struct fmt::formatter<wrenfold_standalone::Phase> : fmt::formatter<std::string_view> {
  auto format(wrenfold_standalone::Phase phase, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(wrenfold_standalone::name(phase), ctx);
  }
};
template <>
struct fmt::formatter<wrenfold_standalone::Snapshot>
    : wrenfold_standalone::debug_text::RecordFormatter<wrenfold_standalone::Snapshot> {};
