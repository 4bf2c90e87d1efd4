// MIDI expression: how pressure and timbre reach the sound.
#pragma once

namespace zl58_plugin::expression {

// How far pressure and timbre reach: into the modulation amount (-1..1) and
// into the filter cutoff (octaves, -4..4).
struct Reach {
  double pressure_mod = 0.0;
  double pressure_filter = 0.0;
  double timbre_mod = 0.0;
  double timbre_filter = 0.0;

  bool operator==(const Reach&) const = default;
};

}  // namespace zl58_plugin::expression
