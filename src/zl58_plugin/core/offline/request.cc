// What a render plays: its notes read from JSON, the request's checks and
// JSON form, and the notes' edges in samples.
#include "zl58_plugin/core/offline/offline.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/io/json.h"

namespace zl58_plugin::offline {
namespace {

using Json = nlohmann::ordered_json;
using agent::ApiError;
using tl::unexpected;
using Refusal = unexpected<std::string>;

// The order is a contract with note_of, which takes its members by index: 0 is `note`, 1 is
// `start`, 2 is `duration`. The array form of a note follows the same order.
constexpr std::array<std::string_view, 3> NOTE_KEYS = {"note", "start", "duration"};

// The refusal text in Request::validate repeats these four limits by hand, so a change here needs
// the same change there.
constexpr double MIN_SECONDS = 0.05;
constexpr double MAX_SECONDS = 60.0;
constexpr std::uint32_t MIN_RATE = 8000;
constexpr std::uint32_t MAX_RATE = 192000;

Refusal wrong(std::size_t at, std::string_view key, const Json& value, std::string_view expected) {
  return Refusal(fmt::format("note {}: `{}`: invalid type: {}, expected {}", at, key, base::json::kind(value.type()),
                             expected));
}

// The three members in their order.
base::expected<Note, std::string> note_of(std::size_t at, const std::array<const Json*, 3>& members) {
  Note note;
  const Json& number = *members[0];
  // The JSON parser stores a non-negative integer as unsigned, so 60 passes here, while 256 and -1
  // fall to the integer branch and 60.0 to the type error. Numbers 128 to 255 are still read;
  // Request::validate refuses them later.
  if (number.is_number_unsigned() && number.get<std::uint64_t>() <= 255) {
    note.note = static_cast<std::uint8_t>(number.get<std::uint64_t>());
  } else if (number.is_number_integer()) {
    return Refusal(fmt::format("note {}: `note`: invalid value: integer, expected u8", at));
  } else {
    return wrong(at, NOTE_KEYS[0], number, "u8");
  }
  // Integers count as numbers here, so `0` reads as 0.0. Sign and range are not looked at: a start
  // of -1 is read and left to Request::validate.
  for (std::size_t i = 1; i < 3; ++i) {
    if (!members[i]->is_number()) return wrong(at, NOTE_KEYS[i], *members[i], "f64");
    (i == 1 ? note.start : note.duration) = members[i]->get<double>();
  }
  return note;
}

base::expected<Note, std::string> one_note(std::size_t at, const Json& value) {
  if (value.is_array()) {
    // The length must be settled before the indexing below, because reading past the end of a
    // const JSON array is undefined.
    if (value.size() != NOTE_KEYS.size()) {
      return Refusal(fmt::format("note {}: invalid length {}, expected struct Note with 3 elements", at, value.size()));
    }
    return note_of(at, {&value[0], &value[1], &value[2]});
  }
  if (!value.is_object()) {
    return Refusal(fmt::format("note {}: invalid type: {}, expected struct Note", at, base::json::kind(value.type())));
  }
  // Unknown keys are looked for before missing ones, so a misspelt key is named itself and not
  // reported as the absence of the right one.
  for (const auto& [key, item] : value.items()) {
    if (std::find(NOTE_KEYS.begin(), NOTE_KEYS.end(), key) == NOTE_KEYS.end()) {
      return Refusal(fmt::format("note {}: unknown field `{}`, expected one of `note`, `start`, `duration`", at, key));
    }
  }
  // These point into `value` and are used up by note_of before this call returns, so nothing is
  // copied and nothing dangles.
  std::array<const Json*, 3> members{};
  for (std::size_t i = 0; i < NOTE_KEYS.size(); ++i) {
    const auto found = value.find(std::string(NOTE_KEYS[i]));
    if (found == value.end()) return Refusal(fmt::format("note {}: missing field `{}`", at, NOTE_KEYS[i]));
    members[i] = &*found;
  }
  return note_of(at, members);
}

}  // namespace

nlohmann::ordered_json Note::to_json() const {
  Json out = Json::object();
  out["note"] = note;
  out["start"] = start;
  out["duration"] = duration;
  return out;
}

// Reading stops at the first bad note, whose index in the message counts from 0. An empty array
// gives an empty list; the count is checked in Request::validate.
base::expected<std::vector<Note>, std::string> notes_of(const nlohmann::ordered_json& value) {
  if (!value.is_array()) {
    return Refusal(fmt::format("invalid type: {}, expected a sequence", base::json::kind(value.type())));
  }
  std::vector<Note> notes;
  // The cap keeps a huge array from reserving memory for all its elements up front. Notes past it
  // are still read, and the vector grows as needed.
  notes.reserve(std::min<std::size_t>(value.size(), MAX_NOTES + 1));
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto note = one_note(i, value[i]);
    if (!note) return Refusal(std::move(note.error()));
    notes.push_back(*note);
  }
  return notes;
}

std::uint64_t sample_at(double seconds, double rate) {
  const double at = std::round(seconds * rate);  // half away from zero
  // Written as a negation so that NaN, which fails every ordering comparison, also ends up at 0.
  if (!(at > 0.0)) return 0;
  // As a double this literal is 2^64, the first value that does not fit; converting it or anything
  // larger to the integer type would be undefined.
  if (at >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(at);
}

// The first rule broken decides the message: the render's range, then the note count, then each
// note in list order.
base::expected<void, agent::ApiError> Request::validate() const {
  if (sample_rate < MIN_RATE || sample_rate > MAX_RATE || !std::isfinite(seconds) || seconds < MIN_SECONDS ||
      seconds > MAX_SECONDS) {
    return unexpected(ApiError::params("render 0.05 to 60 seconds at 8000 to 192000 Hz"));
  }
  if (notes.empty() || notes.size() > MAX_NOTES) return unexpected(ApiError::params("give 1 to 4096 notes"));
  const double rate = sample_rate;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const Note& note = notes[i];
    const double end = note.start + note.duration;
    // NaN passes a plain `<` or `>` test, hence isfinite and the negated comparisons. Two finite
    // values whose sum overflows to infinity fail the `end` test.
    if (note.note > 127 || !std::isfinite(note.start) || note.start < 0.0 || !std::isfinite(note.duration) ||
        !(note.duration > 0.0) || !(end <= seconds)) {
      return unexpected(ApiError::params(
          fmt::format("note {} is MIDI 0 to 127, lasts a while, and ends within `seconds`", i)));
    }
    // Compared after rounding, as edges() does it: 1e-6 s at 8000 Hz is 0.008 samples, so both
    // ends round to 0. Such a note would have its off sorted ahead of its own on.
    if (sample_at(end, rate) <= sample_at(note.start, rate)) {
      return unexpected(ApiError::params("each note lasts at least one sample"));
    }
    // Each pair is compared once, whatever the order of the list. The strict comparisons let gates
    // touch: 0 to 0.5 and 0.5 to 1.0 pass. The work is quadratic, bounded by the count check
    // above.
    for (std::size_t j = 0; j < i; ++j) {
      const Note& earlier = notes[j];
      if (earlier.note == note.note && earlier.start < end && earlier.start + earlier.duration > note.start) {
        return unexpected(ApiError::params(
            "the same MIDI note twice at once is ambiguous: give it gates that do not overlap"));
      }
    }
  }
  return {};
}

nlohmann::ordered_json Request::to_json() const {
  Json list = Json::array();
  for (const Note& note : notes) list.push_back(note.to_json());
  Json out = Json::object();
  out["notes"] = std::move(list);
  out["seconds"] = seconds;
  out["sample_rate"] = sample_rate;
  return out;
}

std::vector<Edge> edges(const std::vector<Note>& notes, std::uint32_t sample_rate) {
  std::vector<Edge> out;
  out.reserve(notes.size() * 2);
  for (const Note& note : notes) {
    out.push_back({sample_at(note.start, sample_rate), note.note, true});
    out.push_back({sample_at(note.start + note.duration, sample_rate), note.note, false});
  }
  // At one index the offs go first, so a note that ends where the same number starts again is
  // released before it is struck. The stable sort keeps the list order among edges that are
  // otherwise equal.
  std::stable_sort(out.begin(), out.end(), [](const Edge& a, const Edge& b) {
    if (a.index != b.index) return a.index < b.index;
    return !a.on && b.on;
  });
  return out;
}

}  // namespace zl58_plugin::offline
