// The sound snapshot: everything an offline render needs to play a sound
// again without the instance that made it, the one form in which sounds
// travel between an instance and the agent server program. An instance
// captures its live parameter set for `render.snapshot` and answers with
// the JSON form; the agent server program reads snapshots from arguments
// and files, validates them, lays them onto fresh parameter sets, and makes
// them itself from library presets, preset files and the initial sound.
//
// Everything here runs on one thread over parameter sets no other thread
// sees, except capture, which an instance runs on its window thread while
// the audio thread plays: it reads each value and field through its own
// guard and takes no lock over the whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include "base/expected.h"
#include <utility>
#include <vector>

#include "base/function_ref.h"

#include "zl58_plugin/core/agent/agent.h"

namespace zl58_plugin::params {
class Zl58Params;
}
namespace zl58_plugin::presets::library {
struct Sound;
}

namespace zl58_plugin::offline {

// The one snapshot format this build writes and reads.
inline constexpr std::uint32_t FORMAT = 1;
// The seed of every sound the agent server program builds itself, so that
// a preset renders alike whatever instance runs.
inline constexpr std::uint64_t BUILT_SEED = 74;
// The rate of the process context that set_normalized sets through.
inline constexpr float CONTEXT_RATE = 48000.0f;
// The persistent fields a snapshot keeps, in the order its messages name
// them.
inline constexpr std::array<std::string_view, 4> FIELD_KEYS = {"drive_curve", "calibration", "vco_law",
                                                               "lfo_range"};

// The two render conditions that change how a sound is laid onto the
// instrument, as choice indices; none keeps the fresh set's own.
struct LoadConditions {
  std::optional<std::uint32_t> calibration;        // 0 DRAWN, 1 MEASURED, 2 "MEASURED, PERFECT TUNING"
  std::optional<std::uint32_t> vco_frequency_law;  // 0 EVEN, 1 ANALOG

  bool operator==(const LoadConditions&) const = default;
};

// A sound as a plain value (copying it copies everything). Members in the
// order of the JSON form.
struct Snapshot {
  std::uint32_t format = FORMAT;
  // The build that made it: this build's is zl58_plugin::BUILD.
  std::string build;
  // The normalized value (0 to 1) of every agent-visible parameter, by id.
  std::map<std::string, float> parameters;
  // The persistent-field texts of FIELD_KEYS, by key.
  std::map<std::string, std::string> fields;
  // Drives the voices' random parts.
  std::uint64_t seed = 0;

  // The sound of `params` now. Never fails.
  static Snapshot capture(const params::Zl58Params& params);

  // The JSON form: "format", "build", "parameters" (keys in order, each
  // value the stored float widened to double, so it reads back exactly),
  // "fields", "seed".
  nlohmann::ordered_json serialize() const;
  // Reads the JSON form, or the list of its five values in that order,
  // strictly: every key required, none other taken, `format` a u32, `seed`
  // a u64, parameter values numbers (narrowed to floats) and field values
  // texts. The refusal names the key and the kind of value found, never the
  // value itself.
  static base::expected<Snapshot, std::string> deserialize(const nlohmann::ordered_json& value);
  // The same from bytes holding one JSON value, a key repeated in any
  // object refused. A syntax error gives the reader's place and
  // description without the text it read.
  static base::expected<Snapshot, std::string> deserialize_text(std::string_view bytes);

  // Whether this build can render it: the format and build, every
  // parameter present and normalized, exactly the four fields, an AUTO GAIN
  // curve that reads, with corrections of -120 to 60 dB.
  base::expected<void, agent::ApiError> validate() const;
  // A new parameter set with this sound (validated first); parameters the
  // snapshot does not hold keep their defaults. A field text that the set
  // would not keep as written refuses the snapshot.
  base::expected<std::shared_ptr<params::Zl58Params>, agent::ApiError> restore_params() const;

  // A preset's sound on a fresh set under `conditions`, QUALITY set from
  // `quality` when given (in zl58_set's units), the AUTO GAIN curve that
  // suits the resulting QUALITY, seed BUILT_SEED.
  static base::expected<Snapshot, agent::ApiError> sound(const presets::library::Sound& sound,
                                                       const nlohmann::ordered_json* quality,
                                                       const LoadConditions& conditions);
  // The initial sound: the defaults on the given conditions, seed
  // BUILT_SEED.
  static base::expected<Snapshot, agent::ApiError> initial_on(const LoadConditions& conditions);
  // The preset of the user's shared library whose name equals `name`
  // ignoring case, as `sound` makes it. Nothing of the library changes.
  static base::expected<Snapshot, agent::ApiError> preset(std::string_view name, const nlohmann::ordered_json* quality,
                                                        const LoadConditions& conditions);

  // Sets parameters from a tool's `values` object (keys as zl58_set takes
  // them, values in its units), stored under each parameter's own id. All
  // or nothing: a refused pair leaves the snapshot unchanged.
  base::expected<void, agent::ApiError> override_values(const nlohmann::ordered_json& values);

  bool operator==(const Snapshot&) const = default;
};

// The QUALITY value of a tool's `values` object: the value of its last key
// that names the QUALITY row as override_values reads keys ("quality",
// "QUALITY", " Quality "), so that the curve chosen for a sound and the
// QUALITY it renders at agree. None when `values` is not an object or has
// no such key. Points into `values`.
const nlohmann::ordered_json* quality_in(const nlohmann::ordered_json& values);

// Sets the parameter whose id is exactly `id` through an offline process
// context over `params`.
base::expected<void, agent::ApiError> set_normalized(const std::shared_ptr<params::Zl58Params>& params,
                                                   std::string_view id, float normalized);

// ---- Rendering: what a render plays (notes at times, its length and
// rate) and what it gives back.

// The frames of one render block, also the instrument's largest block.
inline constexpr std::size_t BLOCK_FRAMES = 256;
inline constexpr double DEFAULT_SECONDS = 3.0;
inline constexpr std::uint32_t DEFAULT_SAMPLE_RATE = 48000;
inline constexpr std::size_t MAX_NOTES = 4096;

// One MIDI note of a render.
struct Note {
  std::uint8_t note = 0;  // valid 0 to 127
  double start = 0.0;     // seconds from the render's beginning
  double duration = 0.0;  // the gate's length in seconds

  // {"note", "start", "duration"}.
  nlohmann::ordered_json to_json() const;
  bool operator==(const Note&) const = default;
};

// A list of notes, each an object of exactly "note", "start" and
// "duration" or an array of those three; "note" a JSON integer 0 to 255
// (validation refuses above 127), the others any numbers. The message
// names the note's place and the member.
base::expected<std::vector<Note>, std::string> notes_of(const nlohmann::ordered_json& value);

struct Request {
  std::vector<Note> notes;
  double seconds = DEFAULT_SECONDS;
  std::uint32_t sample_rate = DEFAULT_SAMPLE_RATE;

  // The rate and length, the count of notes, then each note in order:
  // MIDI 0 to 127 within `seconds`, at least a sample long, never
  // overlapping an earlier note of its number. Every refusal is -32602.
  base::expected<void, agent::ApiError> validate() const;
  // {"notes", "seconds", "sample_rate"}.
  nlohmann::ordered_json to_json() const;
  bool operator==(const Request&) const = default;
};

// Seconds as a sample index at `rate`: rounded half away from zero,
// negatives and NaN 0, saturating at the largest index.
std::uint64_t sample_at(double seconds, double rate);

// One note's start or end as an event of the render.
struct Edge {
  std::uint64_t index = 0;  // the sample it falls on
  std::uint8_t note = 0;
  bool on = false;

  bool operator==(const Edge&) const = default;
};

// Every note's on and off edges, sorted by sample with the offs of a
// sample before its ons, the notes' order kept otherwise.
std::vector<Edge> edges(const std::vector<Note>& notes, std::uint32_t sample_rate);

// The rendered channels, left then right, each round(seconds × rate)
// samples long, and the instrument's latency that was taken off their
// front.
struct Render {
  std::array<std::vector<float>, 2> channels;
  std::uint32_t latency = 0;
};

// The most voice workers one render starts: with its own thread they cover
// the ten voices.
inline constexpr unsigned VOICE_WORKERS = 9;

// The voice workers a render of `snapshot` can keep busy beside its own
// thread (offline_workers, VOICE_WORKERS at most): none in mono or for a
// snapshot that does not restore. What a render claims, so that it takes no
// workers from the budget that it cannot use.
unsigned voice_workers(const Snapshot& snapshot);

// Worker threads an offline job may keep busy beside its own, taken from
// the machine-wide budget and given back when the last copy is dropped.
// None by default.
class Workers {
 public:
  Workers() = default;
  // `count` workers, held for as long as `hold` lives.
  Workers(unsigned count, std::shared_ptr<void> hold) : count_(count), hold_(std::move(hold)) {}

  unsigned count() const { return count_; }

 private:
  unsigned count_ = 0;
  std::shared_ptr<void> hold_;
};

// Takes up to `wanted` workers for one offline job. The agent tools are
// built without the workers, so the program passes them offline::claim
// (offline_render.h); none leaves every render on the calling thread.
using Claim = Workers (*)(unsigned wanted);

// The render loop as the agent tools are handed it: they are built without
// the instrument, so the program passes them offline::render (declared in
// offline_render.h, beside the instrument), and tests may pass their own.
// `workers` is how many voice workers it may start beside the calling
// thread, already claimed by the caller; the samples do not depend on it.
using RenderLoop = base::expected<Render, agent::ApiError> (*)(const Snapshot& snapshot, const Request& request,
                                                             unsigned workers);
using Renderer = base::FunctionRef<base::expected<Render, agent::ApiError>(const Snapshot& snapshot,
                                                                         const Request& request, unsigned workers)>;

}  // namespace zl58_plugin::offline
