// The MIDI-learn methods: the same learn map, preset pads and learn flow
// that the editor's MIDI menus and assignments list work, so that the panel
// shows what an agent learned, assigned or removed.
#include "zl58_plugin/editor/editing.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "base/text.h"
#include "base/unicode.h"
#include "zl58_plugin/core/agent/args.h"
#include "zl58_plugin/core/agent/values.h"
#include "zl58_plugin/editor/agent/agent.h"
#include "zl58_plugin/core/midi/learn.h"

namespace zl58_plugin::editor {

using nlohmann::ordered_json;
namespace api = zl58_plugin::agent;
namespace pads = presets::pads;
using agent::ApiError;
using midi::learn::LEARNABLE;

namespace {

// Text for the client only. The refusal itself comes from `never_learned`, so the two have to be
// kept in step.
constexpr std::string_view NEVER_LEARNED =
    "NOT LEARNED: CC 0 AND 32 (BANK), 1 (MODULATION WHEEL), 6, 38 AND 96-101 (DATA ENTRY, RPN, NRPN), 120-127 "
    "(CHANNEL MODE)";

// What a row is bound to, as the list shows it.
struct Bound {
  // `bound_to` fills exactly one of `cc` and `note`; `channel` counts from 0 and is raised by one
  // when listed.
  std::string text;
  std::uint8_t channel = 0;  // 0..15
  std::optional<std::uint8_t> cc;
  std::optional<std::uint8_t> note;
};

// This and the overload below bring parameter rows and preset pads into one shape, so that
// `midi_list` can treat all rows alike. No assignment stays none.
std::optional<Bound> bound_to(const std::optional<wrenfold_learn::Cc>& cc) {
  if (!cc) return std::nullopt;
  return Bound{cc->text(), cc->channel, cc->cc, std::nullopt};
}

std::optional<Bound> bound_to(const std::optional<pads::Binding>& binding) {
  if (!binding) return std::nullopt;
  const bool note = binding->kind == pads::Binding::Kind::NOTE;
  // A pad stores a single number, and its kind decides which of the two fields receives it.
  return Bound{binding->text(), binding->channel, note ? std::nullopt : std::optional(binding->number),
               note ? std::optional(binding->number) : std::nullopt};
}

// Gives JSON null for an absent value, so each row of an answer has the same keys.
template <class T>
ordered_json or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json();
}

// A channel, controller or note number given as a JSON non-negative
// integer from `low` to `high`; none otherwise.
std::optional<unsigned> whole_in(const ordered_json& value, unsigned low, unsigned high) {
  // Refuses negative numbers, fractions and strings. A number written as 5.0 is a float in JSON
  // terms and is refused too.
  if (!value.is_number_unsigned()) return std::nullopt;
  const std::uint64_t number = value.get<std::uint64_t>();
  // Compared at 64 bits before narrowing. With a 32-bit `unsigned`, 4294967297 would otherwise
  // turn into 1 and pass as a channel.
  if (number < low || number > high) return std::nullopt;
  return static_cast<unsigned>(number);
}

}  // namespace

namespace agent {

// Parameter rows come first and the two preset pads have rows of their own after them. A row that
// is neither gives an empty id.
std::string_view row_id(std::size_t row) {
  if (row < LEARNABLE.size()) return LEARNABLE[row].id;
  if (row == learning::pad_row(pads::PREVIOUS)) return "previous_preset";
  if (row == learning::pad_row(pads::NEXT)) return "next_preset";
  return {};
}

std::string_view row_label(std::size_t row) { return learning::label(row); }

}  // namespace agent

// Turns the call's `control` into a row number, trying the two preset actions first and the
// parameters after them. An unknown name and a known parameter that cannot be learned give
// different errors.
base::expected<std::size_t, ApiError> Editing::learnable(const ordered_json& call) const {
  const auto given = api::text_arg(call, "control");
  if (!given) return tl::unexpected(given.error());
  const std::string_view name = base::unicode::trim(*given);
  for (const std::size_t pad : {pads::PREVIOUS, pads::NEXT}) {
    std::string spoken(agent::row_id(learning::pad_row(pad)));
    if (base::equal_ignoring_ascii_case(name, spoken)) return learning::pad_row(pad);
    // Both pad ids contain one underscore, so the search cannot fail. The result also accepts
    // "previous preset" next to "previous_preset", in any ASCII case.
    spoken[spoken.find('_')] = ' ';
    if (base::equal_ignoring_ascii_case(name, spoken)) return learning::pad_row(pad);
  }
  const std::vector<api::values::Entry> entries = api::values::table(*params);
  const api::values::Entry* found = api::values::find(entries, name);
  if (found == nullptr) return tl::unexpected(agent::unknown(*given, entries));
  // A name can be a real parameter and still have no row in the learn table; that is a refusal,
  // not an unknown name.
  const std::optional<std::size_t> row = wrenfold_learn::index(LEARNABLE, found->id);
  if (!row)
    return tl::unexpected(ApiError::refused(fmt::format(
        "{} is not learned by MIDI Learn (as on the panel: the bypass, QUALITY and MIDI BEND RANGE are not)",
        found->label)));
  return *row;
}

// Returns the reason a controller may not be learned, or none if it is free. The wheel's source is
// read on each call because it is a setting: while it is CC 11, for example, 11 is refused.
std::optional<std::string_view> Editing::never_learned(unsigned controller) const {
  const midi::mod_wheel::Source wheel = midi::mod_wheel::Source::of_code(params->mod_wheel_code->load());
  if (wheel.kind() == midi::mod_wheel::Source::Kind::Controller && wheel.number() == controller)
    return "the MOD wheel's source";
  return wrenfold_learn::reserved(controller);
}

// Lists every row, bound or not, with the parameters and pads merged into one table. `midi_learn`
// also uses it as the body of its answers, so it must be called after a change to show it.
ordered_json Editing::midi_list() const {
  const wrenfold_learn::MidiMap& map = *params->midi_map;
  const std::optional<std::size_t> waiting = learning.armed(map);
  const std::vector<std::optional<wrenfold_learn::Cc>> assigned = map.assignments();
  const auto bindings = params->pads->bindings();
  ordered_json rows = ordered_json::array();
  for (std::size_t row = 0; row < learning::ROW_COUNT; ++row) {
    const std::optional<std::size_t> pad = learning::pad_of(row);
    // Pads take their binding from `params->pads` and other rows from the learn map. The size
    // check makes a row beyond the map's list count as unassigned.
    const std::optional<Bound> bound =
        pad ? bound_to(bindings[*pad]) : bound_to(row < assigned.size() ? assigned[row] : std::nullopt);
    rows.push_back(ordered_json{
        {"control", agent::row_id(row)},
        {"label", agent::row_label(row)},
        {"controller", bound ? ordered_json(bound->text) : ordered_json()},
        {"channel", bound ? ordered_json(bound->channel + 1) : ordered_json()},
        {"cc", bound ? or_null(bound->cc) : ordered_json()},
        {"note", bound ? or_null(bound->note) : ordered_json()},
        {"learning", waiting == row},
    });
  }
  return ordered_json{
      {"assignments", std::move(rows)},
      {"learning", waiting ? ordered_json(agent::row_id(*waiting)) : ordered_json()},
      {"never_learned", NEVER_LEARNED},
      {"mod_wheel_source", midi::mod_wheel::Source::of_code(params->mod_wheel_code->load()).text()},
  };
}

// Handles three requests: cancel a learn, wait for a controller to be moved, or assign one at
// once. All arguments are checked before the first change, so a refused call leaves the map and
// pads as they were.
agent::Outcome Editing::midi_learn(const ordered_json& call) {
  wrenfold_learn::MidiMap& map = *params->midi_map;
  const auto cancel = api::flag_arg(call, "cancel");
  if (!cancel) return tl::unexpected(cancel.error());
  // Cancel comes before the control is looked up, so it needs no `control` and ignores the other
  // arguments.
  if (*cancel) {
    learning.cancel(map);
    return midi_list();
  }
  const auto row = learnable(call);
  if (!row) return tl::unexpected(row.error());
  const std::optional<ordered_json> channel = api::arg(call, "channel");
  const std::optional<ordered_json> cc = api::arg(call, "cc");
  const std::optional<ordered_json> note = api::arg(call, "note");
  constexpr std::string_view CHANNELS = "`channel` is 1 to 16";

  // Without a channel the call arms a learn. A `cc` or `note` given alone is refused instead of
  // being dropped silently.
  if (!channel) {
    if (cc || note) return tl::unexpected(ApiError::params(std::string(CHANNELS)));
    learning.learn(map, *row);
    ordered_json out = midi_list();
    out["waiting"] = fmt::format("move a controller on a MIDI device: it will be {}'s", agent::row_label(*row));
    return out;
  }
  const std::optional<unsigned> channel_number = whole_in(*channel, 1, 16);
  if (!channel_number) return tl::unexpected(ApiError::params(std::string(CHANNELS)));
  // Equal means that both or neither were given. After this line exactly one of them is present,
  // which the dereference of `*note` below relies on.
  if (cc.has_value() == note.has_value())
    return tl::unexpected(
        ApiError::params("give `channel` with `cc` (or, for a preset action, `note`), or none of them"));
  const std::string_view key = cc ? "cc" : "note";
  const std::optional<unsigned> number = whole_in(cc ? *cc : *note, 0, 127);
  if (!number) return tl::unexpected(ApiError::params(fmt::format("`{}` is 0 to 127", key)));
  const std::optional<std::size_t> pad = learning::pad_of(*row);
  if (note && !pad)
    return tl::unexpected(ApiError::refused(fmt::format(
        "{} learns a controller (CC); only PREVIOUS PRESET and NEXT PRESET learn notes", agent::row_label(*row))));
  // Applies to pads as well as parameters. Notes skip it, since the reserved numbers concern
  // controllers only.
  if (cc) {
    if (const auto why = never_learned(*number))
      return tl::unexpected(ApiError::refused(fmt::format("CC {} is {}, which MIDI Learn never takes", *number, *why)));
  }

  // Callers count channels from 1 and the stored values count from 0, so channel 10 becomes 9. The
  // controller or note number is stored as given.
  const auto ch = static_cast<std::uint8_t>(*channel_number - 1);
  const auto n = static_cast<std::uint8_t>(*number);
  std::string controller;
  std::optional<std::string> replaced;
  std::optional<std::size_t> taken_from;
  if (pad) {
    const pads::Binding binding{cc ? pads::Binding::Kind::CONTROLLER : pads::Binding::Kind::NOTE, ch, n};
    const std::optional<pads::Assignment> done = params->pads->assign(*pad, binding);
    if (!done) return tl::unexpected(ApiError::refused(fmt::format("{} cannot be a pad's", binding.text())));
    learning.pad_changed[*pad] = true;
    controller = binding.text();
    if (done->replaced) replaced = done->replaced->text();
    // The other pad held this same binding and has lost it, so both pads are marked as changed and
    // the other one is reported as the loser.
    if (done->moved) {
      learning.pad_changed[done->other] = true;
      taken_from = learning::pad_row(done->other);
    }
    // A controller drives either a pad or a parameter.
    if (cc) {
      if (const auto target = map.target(wrenfold_learn::Cc{ch, n})) {
        // Without this removal one controller would move the parameter and also trigger the preset
        // action.
        map.remove(*target);
        taken_from = *target;
      }
    }
  } else {
    const std::optional<wrenfold_learn::Assigned> done = map.assign(*row, ch, n);
    if (!done)
      return tl::unexpected(ApiError::refused(fmt::format("{} cannot be learned", wrenfold_learn::Cc{ch, n}.text())));
    controller = done->cc.text();
    if (done->previous) replaced = done->previous->text();
    taken_from = done->displaced;
    // The same rule from the parameter's side. Only a binding of the CONTROLLER kind is looked up,
    // so a pad on note 36 keeps it when CC 36 is assigned on the same channel.
    if (const auto holder = params->pads->target(pads::Binding{pads::Binding::Kind::CONTROLLER, ch, n})) {
      params->pads->remove(*holder);
      learning.pad_changed[*holder] = true;
      taken_from = learning::pad_row(*holder);
    }
  }
  ordered_json out = midi_list();
  // `replaced` is what this control had before, and `taken_from` is the control that lost the new
  // binding. If A has CC 20 and B has CC 74, giving CC 74 to A reports the text of CC 20 as
  // replaced and B as taken from.
  out["assigned"] = ordered_json{
      {"control", agent::row_id(*row)},
      {"controller", controller},
      {"replaced", or_null(replaced)},
      {"taken_from", taken_from ? ordered_json(agent::row_id(*taken_from)) : ordered_json()},
  };
  return out;
}

// Succeeds for an unassigned control too, with `removed` null.
agent::Outcome Editing::midi_remove(const ordered_json& call) {
  const auto row = learnable(call);
  if (!row) return tl::unexpected(row.error());
  wrenfold_learn::MidiMap& map = *params->midi_map;
  // Read before the removal, because afterwards the text would be gone.
  const std::optional<std::string> removed = learning.input(map, *row);
  learning.remove(map, *row);
  return ordered_json{{"control", agent::row_id(*row)}, {"removed", or_null(removed)}};
}

}  // namespace zl58_plugin::editor
