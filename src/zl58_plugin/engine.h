// The audio engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wrenfold_stereo/place.h"
#include "zl58/panel.h"
#include "zl58_plugin/cores.h"
#include "zl58_plugin/expression.h"

namespace zl58_plugin::engine {

// --- Worker policy: how many worker threads the machine affords ------------

// The fewest workers a machine with `all` CPUs is given however many
// instances run: 0 up to 2 CPUs, 1 for 3 to 7, then one more for every three
// CPUs up to 4 (from 14 CPUs on).
unsigned worker_floor(unsigned all);

// The machine's total of workers for `instances` running instances: one CPU
// stays with each instance's audio thread and two with everything else, but
// never fewer than worker_floor.
unsigned budget_workers(const cores::Cores& cores, unsigned instances);
unsigned budget_workers(unsigned instances);  // on this machine

// The most workers one instance may use: the fast cores but two, or
// worker_floor if that is more.
unsigned instance_cap(const cores::Cores& cores);
unsigned instance_cap();  // on this machine

// --- Settings: the record taken once a block from the parameter set ---------

// Which held key a mono or unison voice plays.
enum class NotePriority : std::uint8_t { LOW = 0, LAST = 1, HIGH = 2 };

// LO plays the cheap model; HI and ULTRA the full model at its two accuracies.
enum class QualityMode : std::uint8_t { LO = 0, HI = 1, ULTRA = 2 };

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
  bool reference_lfo = false;  // LFO RANGE is REFERENCE
  expression::Reach reach;

  bool operator==(const Controls&) const = default;
};

}  // namespace zl58_plugin::engine
