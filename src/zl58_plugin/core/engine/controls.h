// The block's settings as the engine takes them from the parameter set, and
// the rendering values derived from them.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>

#include "wrenfold_stereo/place.h"
#include "zl58/calibration.h"
#include "zl58/panel.h"
#include "zl58_plugin/core/engine/modes.h"
#include "zl58_plugin/core/midi/expression.h"

namespace zl58_plugin::engine {

// The block's settings. Compared as a whole to notice a change: floating
// fields compare by value, so a NaN anywhere counts as a change every block.
// Default-constructed it holds the engine's start settings.
struct Controls {
  zl58::panel::Panel panel;
  double bend_range = 2.0;  // semitones, 0..12
  bool enabled = true;      // bypass off
  bool poly = false;
  std::size_t voices = 8;  // 2..10
  double entropy = 0.05;   // 0..1
  double spread = 0.0;     // 0..1
  double inner = 0.0;      // 0..1
  wrenfold_stereo::place::Placement placement = wrenfold_stereo::place::Placement::EVEN;
  bool lock = false;
  double level = 0.0;  // dB
  bool unison = false;
  double double_ = 0.0;  // detune of the doubled voice in semitones (cents / 100), 0..1
  bool doubled = false;
  NotePriority note_priority = NotePriority::LAST;
  bool retrigger = true;
  double drive = 0.0;  // dB, 0..24
  bool auto_gain = true;
  QualityMode quality = QualityMode::HI;
  zl58::calibration::Calibration calibration = zl58::calibration::Calibration::MEASURED;
  zl58::calibration::Law law = zl58::calibration::Law::EVEN;  // VCO FREQUENCY law
  bool reference_lfo = false;  // LFO RANGE is REFERENCE
  midi::expression::Reach reach;

  bool operator==(const Controls&) const = default;
};

// --- Mix: the rendering values derived from Controls ------------------------

struct Mix {
  midi::expression::Reach reach;
  double depth = 0.0;         // entropy depth, 0..2
  double floor = 0.0;         // entropy floor
  double amount = 0.0;        // the larger of floor and depth
  double spread = 0.0;        // WIDTH
  double inner = 0.0;         // INNER, 0..1
  double bend_offset = 0.0;   // volts
  double key_shift = 0.0;     // volts
  double double_cents = 0.0;  // 0..100
  double drive_gain = 1.0;    // linear
  std::size_t voices = 2;     // 2..10
  std::optional<wrenfold_stereo::place::Placement> placement;  // none: DOUBLE in mono
  bool doubled = false;
  bool single = false;  // neither poly, unison nor doubled

  bool operator==(const Mix&) const = default;

  // As plain words, for handing to other threads through atomics: depth,
  // floor, amount, spread, inner, bend offset, key shift, double cents, drive
  // gain, placement (-1 for none, else its code), voices, doubled (0 or 1),
  // single (0 or 1), then the four reach values.
  static constexpr std::size_t WORDS = 17;
  std::array<double, WORDS> to_array() const;
  static Mix from_array(const std::array<double, WORDS>& words);
};

Mix mix_of(const Controls& controls, float bend);

// --- Offline voice groups ----------------------------------------------------

// Offline the slots render in groups, their voices side by side in lanes:
// for `threads` threads (the caller's among them) each group holds at least
// two voices (one alone costs about what two do) and there are at least as
// many groups as threads where the voices allow. Slots a group.
std::size_t offline_group(const Controls& controls, std::size_t threads);
// The most threads beside the caller's that an offline render's groups can
// keep busy: one fewer than the groups of the voices that sound at once,
// none in mono.
unsigned offline_workers(const Controls& controls);

// The entropy depth of ENTROPY `entropy` (0..1): nothing below 5 %, then
// rising to 2 at 100 %.
double entropy_depth(double entropy);

// The gain factor of `db` decibels.
inline double db_gain(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace zl58_plugin::engine
