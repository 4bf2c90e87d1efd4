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

// One note's (or the channel's) expression.
struct Expression {
  float pressure = 0.0f;  // 0..1
  float timbre = 0.0f;    // -1..1
  float bend = 0.0f;      // semitones, -96..96

  bool operator==(const Expression&) const = default;

  // Each component made finite (a non-finite one becomes 0), then clamped
  // to its range.
  static Expression bounded(float pressure, float timbre, float bend);
};

// `value` with a non-finite value made 0, then clamped to lo..hi.
float bounded(float value, float lo, float hi);

}  // namespace zl58_plugin::expression
