/*
 * Derives the readable side of a snapshot: phase names, buffer length and debug text.
 */
#include "wrenfold_standalone/snapshot.h"

namespace wrenfold_standalone {

std::string_view name(Phase phase) {
  switch (phase) {
    case Phase::Stopped: return "Stopped";
    case Phase::Starting: return "Starting";
    case Phase::Running: return "Running";
    case Phase::Recovering: return "Recovering";
    // Error and a value outside the enum share the final return; without a default label,
    // compilers can warn about an unhandled phase.
    case Phase::Error: break;
  }
  return "Error";
}

std::optional<double> Snapshot::buffer_duration_ms() const {
  // The rate is the divisor, so 0 gives none.
  if (actual_sample_rate == 0) return std::nullopt;
  return static_cast<double>(actual_buffer_frames) * 1000.0 / static_cast<double>(actual_sample_rate);
}

// Fields are listed by hand; snapshot_test.cc compares the text literally, order included.
void debug_append(std::string& out, const Snapshot& snapshot) {
  debug_text::Fields(out, "Snapshot")("config", snapshot.config)("devices", snapshot.devices)("phase", snapshot.phase)(
      "error", snapshot.error)("warning", snapshot.warning)("actual_sample_rate", snapshot.actual_sample_rate)(
      "actual_buffer_frames", snapshot.actual_buffer_frames)("xruns", snapshot.xruns)(
      "midi_overflows", snapshot.midi_overflows)("input_overflows", snapshot.input_overflows)(
      "output_frames", snapshot.output_frames);
}

}  // namespace wrenfold_standalone
