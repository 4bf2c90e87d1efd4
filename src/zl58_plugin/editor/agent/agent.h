// The editor's side of the agent link: the service state that decides when
// this instance serves agents (only the standalone application ever does),
// and what the agent methods share. The methods themselves are members of
// `Editing`, carried out on the window thread against the very state the
// player operates; their code is grouped by kind beside this header
// (agent_gate.cc, agent_parameters.cc, agent_presets.cc, agent_settings.cc),
// which builds on editing.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include "base/expected.h"
#include <utility>
#include <vector>

#include "zl58_plugin/core/agent/agent.h"
#include "zl58_plugin/core/agent/server.h"
#include "zl58_plugin/core/midi/mod_wheel.h"

namespace zl58_plugin::agent::values {
struct Entry;
}

namespace zl58_plugin::editor::agent {

using ApiError = zl58_plugin::agent::ApiError;
// A method's result, or its error.
using Outcome = zl58_plugin::agent::server::Outcome;

// Calls carried out in one frame at most; the rest wait for the next.
inline constexpr std::size_t CALLS_PER_FRAME = 32;
// The velocity of the notes agents play and let go.
inline constexpr std::uint8_t NOTE_VELOCITY = 100;

// The agent service of an open editor. Window thread only.
struct Agents {
  using Instant = std::chrono::steady_clock::time_point;

  // Notes agents hold with the instant each is to be let go.
  std::vector<std::pair<std::uint8_t, Instant>> note_offs;
  // The running endpoint; none while agents are not served.
  std::optional<zl58_plugin::agent::server::Server> server;
  // Why the last start of the endpoint failed; while kept, no new start is
  // tried (only the player's AGENTS switch forgets it).
  std::optional<std::string> start_error;
  // An agent turned agents off: they stay off until the player's switch.
  bool agent_stopped = false;
};

// Values a "parameters.set" call has accepted so far: (table id, normalized
// value), in the order given; an id may repeat.
using Pending = std::vector<std::pair<std::string_view, float>>;

// The most notes one "notes.on" or "notes.play" call presses.
inline constexpr std::size_t NOTES_AT_ONCE = 16;

// The note a name gives: a letter A to G in either case, any number of
// accidentals ("#" or "♯" up, "b" or "♭" down) and an octave that is the
// whole rest (a decimal integer with an optional sign), white space around
// it allowed: "C4" is 60, "C-1" 0, "G9" 127. None for any other text and
// for a note outside 0 to 127, however long its octave.
std::optional<std::uint8_t> note_named(std::string_view name);

// The rows of MIDI Learn: the learnable parameters in the learn table's
// order, then PREVIOUS PRESET (47) and NEXT PRESET (48). A row's id and its
// panel label; empty past the last row.
std::string_view row_id(std::size_t row);
std::string_view row_label(std::size_t row);

// The error for a parameter name that names no row of the agent-visible
// table: "no parameter `{name}`", with every id in table order as data.
ApiError unknown(std::string_view name, const std::vector<zl58_plugin::agent::values::Entry>& entries);

// The MOD wheel's source a settings text names (already trimmed and in
// ASCII capitals): "CC 64", "CC_64", "+74", "074", "CHANNEL AFTERTOUCH",
// "POLYPHONIC PRESSURE", ... A controller that cannot move the wheel is
// refused (REFUSED), anything unreadable is INVALID_PARAMS.
base::expected<midi::mod_wheel::Source, ApiError> wheel_source(std::string_view text);

// "audio.get": the standalone runtime's phase, devices, channels, rates,
// MIDI inputs and device inventory, all from one copy of its published
// state; the two-key "not available" object when no runtime is registered
// in the process, as always in the plug-in. Never fails.
nlohmann::ordered_json audio_state();

}  // namespace zl58_plugin::editor::agent
