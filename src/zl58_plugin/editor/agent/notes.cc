// The note methods: an agent's notes are local notes, like the on-screen
// and the computer keyboard's, held through the playing state so that a key
// several sources hold sounds once and stops when the last lets go.
#include "zl58_plugin/editor/editing.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/unicode.h"
#include "zl58_panel/keyboard.h"
#include "zl58_plugin/core/agent/args.h"
#include "zl58_plugin/editor/agent/agent.h"

namespace zl58_plugin::editor {

using nlohmann::ordered_json;
namespace api = zl58_plugin::agent;
using agent::ApiError;

namespace {

constexpr double SHORTEST = 0.01;  // seconds a "notes.play" holds at least
constexpr double LONGEST = 30.0;
constexpr std::string_view FULL = "the local notes' queue was full: every local note was let go";

// The note an element of `notes` names.
base::expected<std::uint8_t, ApiError> note_of(const ordered_json& element) {
  if (element.is_number()) {
    if (element.is_number_unsigned() && element.get<std::uint64_t>() < 128)
      return static_cast<std::uint8_t>(element.get<std::uint64_t>());
    return tl::unexpected(ApiError::params(fmt::format("note {} is not 0 to 127", element.dump())));
  }
  if (element.is_string()) {
    const std::string& name = element.get_ref<const std::string&>();
    if (const std::optional<std::uint8_t> note = agent::note_named(name)) return *note;
    return tl::unexpected(ApiError::params(fmt::format("`{}` is not a note (C4 is 60, middle C)", name)));
  }
  return tl::unexpected(ApiError::params("notes are numbers or names"));
}

ordered_json numbers(const std::vector<std::uint8_t>& notes) {
  ordered_json out = ordered_json::array();
  for (const std::uint8_t note : notes) out.push_back(note);
  return out;
}

bool held(const std::vector<std::uint8_t>& holding, std::uint8_t note) {
  return std::binary_search(holding.begin(), holding.end(), note);
}

// Drops the note's timed release, if one waits.
void drop_release(agent::Agents& agents, std::uint8_t note) {
  std::erase_if(agents.note_offs, [&](const auto& off) { return off.first == note; });
}

}  // namespace

namespace agent {

std::optional<std::uint8_t> note_named(std::string_view name) {
  static constexpr std::string_view SHARP = "\u266f";
  static constexpr std::string_view FLAT = "\u266d";
  static constexpr int STEPS[7] = {9, 11, 0, 2, 4, 5, 7};  // A to G

  std::string_view text = base::unicode::trim(name);
  if (text.empty()) return std::nullopt;
  const char letter = static_cast<char>(text.front() | 0x20);  // ASCII lower case
  if (letter < 'a' || letter > 'g') return std::nullopt;
  text.remove_prefix(1);
  // Every accidental moves a semitone; so many that they overrun the range
  // only need to stay far outside it, so the count saturates.
  constexpr std::int64_t FAR = 1000;
  std::int64_t accidentals = 0;
  for (;;) {
    if (text.starts_with('#') || text.starts_with(SHARP)) {
      accidentals = std::min(accidentals + 1, FAR);
      text.remove_prefix(text.starts_with('#') ? 1 : SHARP.size());
    } else if (text.starts_with('b') || text.starts_with(FLAT)) {
      accidentals = std::max(accidentals - 1, -FAR);
      text.remove_prefix(text.starts_with('b') ? 1 : FLAT.size());
    } else {
      break;
    }
  }
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t octave = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    octave = std::min<std::int64_t>(octave * 10 + (c - '0'), FAR);  // an octave of any length
  }
  if (negative) octave = -octave;
  const std::int64_t note = STEPS[letter - 'a'] + accidentals + 12 * (octave + 1);
  if (note < 0 || note > 127) return std::nullopt;
  return static_cast<std::uint8_t>(note);
}

}  // namespace agent

base::expected<std::optional<std::vector<std::uint8_t>>, ApiError> Editing::notes_of(const ordered_json& params,
                                                                                     bool required) {
  const ordered_json* given = api::given(params, "notes");
  if (given == nullptr) {
    if (required) return tl::unexpected(ApiError::params("`notes` is required"));
    return std::nullopt;
  }
  if (!given->is_array()) return tl::unexpected(ApiError::params("`notes` must be a list"));
  std::vector<std::uint8_t> notes;
  notes.reserve(given->size());
  for (const ordered_json& element : *given) {
    const auto note = note_of(element);
    if (!note) return tl::unexpected(note.error());
    notes.push_back(*note);
  }
  return notes;
}

agent::Outcome Editing::notes_on(const ordered_json& params, std::optional<Instant> release) {
  const auto read = notes_of(params, true);
  if (!read) return tl::unexpected(read.error());
  const std::vector<std::uint8_t>& notes = **read;
  if (notes.size() > agent::NOTES_AT_ONCE) return tl::unexpected(ApiError::params("at most 16 notes at once"));

  std::vector<std::uint8_t> not_played;
  for (const std::uint8_t note : notes) {
    playing.agent(note, true, agent::NOTE_VELOCITY);
    // A failed push lets every local note go: the note is not held then.
    if (!held(playing.agent_notes(), note)) not_played.push_back(note);
    // A note waits for one release at most: the newest call's.
    drop_release(agents, note);
    if (release) agents.note_offs.emplace_back(note, *release);
  }

  const std::vector<std::uint8_t> holding = playing.agent_notes();
  ordered_json names = ordered_json::array();
  for (const std::uint8_t note : holding) names.push_back(zl58_panel::keyboard::label(note));
  ordered_json out{{"holding", numbers(holding)}, {"names", std::move(names)}};
  if (!not_played.empty()) {
    out["not_played"] = numbers(not_played);
    out["why"] = FULL;
  }
  return out;
}

agent::Outcome Editing::notes_play(const ordered_json& params) {
  const ordered_json* given = api::given(params, "seconds");
  if (given == nullptr || !given->is_number() || !(given->get<double>() >= SHORTEST) ||
      !(given->get<double>() <= LONGEST))
    return tl::unexpected(ApiError::params("`seconds` is 0.01 to 30"));
  const double seconds = given->get<double>();
  const auto held_for = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
  agent::Outcome out = notes_on(params, now() + held_for);
  if (out) (*out)["seconds"] = seconds;
  return out;
}

agent::Outcome Editing::notes_off(const ordered_json& params) {
  const auto read = notes_of(params, false);
  if (!read) return tl::unexpected(read.error());
  const std::vector<std::uint8_t> notes = *read ? std::move(**read) : playing.agent_notes();
  for (const std::uint8_t note : notes) {
    // A note no agent holds is left alone.
    playing.agent(note, false, agent::NOTE_VELOCITY);
    drop_release(agents, note);
  }
  return ordered_json{{"holding", numbers(playing.agent_notes())}};
}

agent::Outcome Editing::notes_panic() {
  // The player's PANIC: in the standalone, notes from MIDI devices stop too.
  panic();
  agents.note_offs.clear();
  return ordered_json{{"panic", true}};
}

}  // namespace zl58_plugin::editor
