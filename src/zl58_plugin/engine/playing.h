// A slot's playing state: its two lanes of voices, the run of the model it
// plays, and how it renders a chunk; and what the engine's thread keeps of
// each slot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "wrenfold_stereo/place.h"
#include "zl58/light_lanes.h"
#include "zl58/panel.h"
#include "zl58/voice.h"
#include "zl58_plugin/engine/character.h"
#include "zl58_plugin/core/engine/controls.h"
#include "zl58_plugin/engine/locked.h"
#include "zl58_plugin/core/engine/modes.h"
#include "zl58_plugin/engine/voices.h"
#include "zl58_plugin/core/midi/expression.h"

namespace zl58_plugin::engine {

inline constexpr std::size_t SLOTS = 10;  // voice slots after preparation
inline constexpr std::size_t CHUNK = 128;  // the most frames rendered at once
inline constexpr double SILENT = 1e-6;     // a peak below this is silence

// A voice's expression: the targets taken each chunk and the current values
// that glide toward them.
struct Glides {
  double pressure_target = 0.0;
  double timbre_target = 0.0;
  float bend_target = 0.0f;
  double pressure = 0.0;
  double timbre = 0.0;
  float bend = 0.0f;
};

// What a quality switch sets aside so that the old model can ring out while
// the new one plays: everything that runs a model besides the models.
struct QualityRun {
  QualityMode kind = QualityMode::HI;  // the model the state plays
  std::array<character::Character, 2> characters;
  std::array<std::uint64_t, 2> noise{};  // each lane's noise generator
  bool renew = true;                     // the next expression is taken at once
  bool twin_on = false;                  // lane 2 sounds
  std::uint64_t twin_quiet = 0;          // frames lane 2 has stayed silent since DOUBLE went off
  std::array<wrenfold_stereo::place::Gains, 2> gains;  // current gains of lane 1 and lane 2
  Glides expression;

  void exchange(QualityRun& other) { std::swap(*this, other); }
};

// The run of slot `index` (voice and twin) of an engine with seed `seed`,
// playing `kind`, as it starts: the voices' characters and noise seeds.
QualityRun fresh_run(std::size_t index, std::uint64_t seed, QualityMode kind);

// The old model of a slot playing out after a quality switch.
struct QualityRelease {
  QualityRun run;
  std::uint64_t remaining = 0;  // frames still to play
};

// The vector groups a team's chunk runs in (Playing::play_team), one for
// each model. A team keeps them in its first state: built afresh at every
// chunk they were cleared whole (some 200 kB), though begin sets all that
// a chunk reads.
struct TeamGroups {
  zl58::voice::Group full;
  zl58::light::Group light;
};

// The inputs each lane's voice takes at each frame of a run of RUN frames
// (a chunk is drawn a run at a time), kept from chunk to chunk with what
// they hold at every frame: what holds over a run (the key, the cutoff
// offset, the gate, a silent external input, no drift) is written only
// when it changes, where records made afresh for each chunk were cleared
// whole (some 5 kB a state) and written at every frame.
struct Records {
  static constexpr std::size_t RUN = 32;
  // Lane k's records of the run's frames.
  std::span<zl58::voice::Inputs, RUN> lane(std::size_t k) {
    return std::span<zl58::voice::Inputs, RUN>(room[k].data() + at, RUN);
  }
  // The records from `at` on, a slot's own: the states are alike and
  // allocated alike, so that at one place in each, the same frame's records
  // of all the slots fell in the same few cache sets.
  std::array<std::array<zl58::voice::Inputs, RUN + SLOTS>, 2> room{};
  std::size_t at = 0;
  // What every frame of a lane holds where `valid` (the gate of frames 1
  // on: a restart holds the first frame's low).
  struct Held {
    bool valid = false;  // key_cv and vcf_offset
    double key_cv = 0.0, vcf_offset = 0.0;
    bool silent = true;  // external 0
    bool still = true;   // cv_offset 0
  };
  std::array<Held, 2> held{};
  bool gate = false;
};

struct Playing {
  // A playing state for slot `index` of an engine with seed `seed`, playing
  // `kind` with the slot's voice and its twin, at rest.
  Playing(std::size_t index, std::uint64_t seed, QualityMode kind, std::array<Lane, 2> lanes);

  std::array<Lane, 2> lanes;
  QualityRun run;
  std::size_t index;
  std::uint64_t seed;

  // From the slot, copied at bring-up.
  std::uint64_t stamp = 0;
  std::uint8_t note = 36;
  bool gate = false;
  bool active = false;
  bool restart = false;  // OR-ed in until used

  // The wheel this voice's own panel was made for (pressure and timbre move
  // it), and whether that differs from the engine's wheel.
  std::optional<double> wheel;
  bool own_panel = false;

  std::optional<std::size_t> rotation;  // mono placement rotation
  double lfo_rate = 0.0;                // LFO RATE of the panel last given

  // The last chunk's output and quality tail.
  std::array<double, CHUNK> left{}, right{}, tail_left{}, tail_right{};
  double peak = 0.0;  // largest |sample| of the last chunk

  std::optional<QualityRelease> release;

  // What the lanes' rest states were made for; none when not known.
  std::optional<RestRequest> rests;

  bool broken = false;       // a non-finite sample came out: the voice needs a new circuit
  bool panel_wanted = false;  // voice_panel again at the next bring-up

  std::uint64_t rests_generation = 0;
  std::uint64_t panel_generation = 0;

  // The groups of the teams this state leads; only play_team uses them.
  TeamGroups groups;
  // The lanes' inputs of a run of frames; only a chunk's rendering uses
  // them.
  Records records;
  // Chunks this state rendered in a lane group beside other states (its
  // statistic: which paths render side by side).
  std::uint64_t grouped = 0;

  // Renders `frames` (at most CHUNK) of the slot's voice into `left` and
  // `right`, and of its quality release, if any, into the tail buffers, with
  // `input` as the external signal.
  // A doubled slot's two full voices step side by side in lanes where the
  // processor has vectors (pair_in_lanes): a team of one, far cheaper than
  // the pair form.
  void play(std::size_t frames, std::span<const double> input, double sample_rate, const Mix& mix);
  // The same for several slots at once: the voices of all (both lanes of a
  // doubled slot) stepped side by side in the lanes of a vector, in teams
  // of one model's voices that step alike, each team over the whole chunk
  // (zl58::voice::Group, or zl58::light::Group for LO), which gives every
  // voice the samples it gives alone; an idle slot plays alone. At most
  // SLOTS states.
  static void play_group(std::span<Playing* const> group, std::size_t frames, std::span<const double> input,
                         double sample_rate, const Mix& mix);
  // One team of play_group: states playing the light model (`light`) or
  // the full one, whose voices step alike, lanes::MAX voices at most.
  template <bool light>
  static void play_team(std::span<Playing* const> team, std::size_t frames, std::span<const double> input,
                        double sample_rate, const Mix& mix);

  // play without lanes: the model's own per-sample form (both voices of a
  // doubled slot in the pair form).
  void play_alone(std::size_t frames, std::span<const double> input, double sample_rate, const Mix& mix);
  // Whether play steps the slot's two full voices in lanes.
  bool pair_in_lanes(const Mix& mix) const;
  // Renders the quality release's old model into the tail buffers; zeros
  // without one. The release ends when it has played out.
  void play_tail(std::size_t frames, std::span<const double> input, double sample_rate, const Mix& mix);
  // Renders the model of the state's kind, both lanes, into `left` and
  // `right`; `light` picks the light model.
  template <bool light>
  void play_model(std::size_t frames, std::span<const double> input, const Mix& mix, double sample_rate, bool gate,
                  bool restart);

  // Whether the state can still be heard: a peak of 1e-6 or more, a note
  // tail, or a sounding second lane.
  bool audible() const;
  // Returns the models of `kind` that have played to rest (the LFO of a
  // restarted light model starts from LFO RATE `lfo_rate`).
  void restart_model(QualityMode kind, double lfo_rate);
  void clear_tail();
};

// --- Slot: what the engine's thread keeps of a voice slot --------------------

struct Slot {
  std::uint64_t stamp = 0;  // the note counter when the slot last got a note; 0 never
  std::uint64_t quiet = 0;  // consecutive frames below the silence threshold
  std::shared_ptr<Locked<Playing>> playing;
  midi::expression::Expression expression;  // last routed to the slot
  std::uint8_t note = 36;             // the key played; idle slots hold the zero key
  bool gate = false;                  // the key is held
  bool seen_gate = false;             // the gate as the voice last ran with it
  bool restart = false;               // the voice restarts its envelopes when it next runs
  bool active = false;                // rendered
  bool fading = false;                // an all-sound-off fades it out
  bool fresh = false;                 // the next expression is taken at once
};

}  // namespace zl58_plugin::engine
