// The parameter methods: "parameters.get", "parameters.set" and
// "parameters.reset".
#include "zl58_plugin/editor/editing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "base/unicode.h"
#include "zl58_plugin/core/agent/args.h"
#include "zl58_plugin/core/agent/values.h"
#include "zl58_plugin/editor/agent/agent.h"

namespace zl58_plugin::editor {

using nlohmann::ordered_json;
namespace api = zl58_plugin::agent;
namespace values = zl58_plugin::agent::values;

namespace {

// Set first when a call sets several parameters: they decide what the
// others do.
constexpr std::array<std::string_view, 4> STRUCTURAL{"poly", "unison", "doubled", "spread"};

// A pending value this close to the present one is not set again.
constexpr float SKIP_WITHIN = 0.000001f;

// The iterator is dereferenced without a check, so `id` must be one that `entries` holds. The
// callers keep to this by passing ids that came out of `values::find` or the table itself, plus
// the two that a mode word stands for.
const values::Entry& entry_of(const std::vector<values::Entry>& entries, std::string_view id) {
  return *std::find_if(entries.begin(), entries.end(), [&](const values::Entry& e) { return e.id == id; });
}

}  // namespace

// UNISON is tested first, so it names the mode even while POLY is on underneath. MONO is what
// remains with both off.
std::string_view Editing::mode() const {
  if (params->unison.value()) return "UNISON";
  if (params->poly.value()) return "POLY";
  return "MONO";
}

// A missing or null `ids` means the whole table in its own order, while an empty list gives an
// empty result. The views returned outlive the local table, so an entry's id must refer to text
// kept elsewhere.
base::expected<std::vector<std::string_view>, agent::ApiError> Editing::entries_for(const ordered_json& call) const {
  const std::vector<values::Entry> entries = values::table(*params);
  std::vector<std::string_view> ids;
  const ordered_json* given = api::given(call, "ids");
  if (given == nullptr) {
    for (const values::Entry& entry : entries) ids.push_back(entry.id);
    return ids;
  }
  if (!given->is_array()) return tl::unexpected(agent::ApiError::params("`ids` must be a list"));
  for (const ordered_json& name : *given) {
    if (!name.is_string()) return tl::unexpected(agent::ApiError::params("`ids` are strings"));
    const std::string& text = name.get_ref<const std::string&>();
    const values::Entry* found = values::find(entries, text);
    // The first bad name ends the call. Names that resolve to one id are not merged here, so a
    // caller may get that id twice.
    if (found == nullptr) return tl::unexpected(agent::unknown(text, entries));
    ids.push_back(found->id);
  }
  return ids;
}

agent::Outcome Editing::get(const ordered_json& call) {
  const auto ids = entries_for(call);
  if (!ids) return tl::unexpected(ids.error());
  const std::vector<values::Entry> entries = values::table(*params);
  ordered_json described = ordered_json::array();
  for (const std::string_view id : *ids) described.push_back(entry_of(entries, id).describe());
  return ordered_json{{"parameters", std::move(described)}};
}

// Works in four passes: read into `pending`, check, order, then set and read back. The first two
// can fail and write no parameter; nothing after them returns an error.
agent::Outcome Editing::set(const ordered_json& call) {
  const ordered_json* given = api::given(call, "values");
  if (given == nullptr || !given->is_object())
    return tl::unexpected(agent::ApiError::params("`values` must be an object of parameter ids and values"));
  if (given->empty()) return tl::unexpected(agent::ApiError::params("`values` names no parameter"));

  // Every value is read and checked before anything changes.
  const std::vector<values::Entry> entries = values::table(*params);
  agent::Pending pending;
  for (auto member = given->begin(); member != given->end(); ++member) {
    const std::string& key = member.key();
    if (base::equal_ignoring_ascii_case(key, "mode")) {
      // A value that is not a string matches none of the three words and ends in the same error as
      // an unknown one.
      const std::string_view word =
          member->is_string() ? std::string_view(member->get_ref<const std::string&>()) : std::string_view();
      float unison = 0.0f;
      float poly = 0.0f;
      if (base::equal_ignoring_ascii_case(word, "POLY")) {
        poly = 1.0f;
      } else if (base::equal_ignoring_ascii_case(word, "UNISON")) {
        unison = 1.0f;
        // UNISON writes back the POLY value of this moment, so that leaving UNISON later finds
        // POLY as it was.
        poly = params->poly.value() ? 1.0f : 0.0f;
      } else if (!base::equal_ignoring_ascii_case(word, "MONO")) {
        return tl::unexpected(agent::ApiError::params("`mode` is MONO, POLY or UNISON"));
      }
      // One mode word becomes two pending values. The one that already holds is dropped from
      // `changed` further down but still appears in the readings.
      pending.emplace_back("unison", unison);
      pending.emplace_back("poly", poly);
      continue;
    }
    const values::Entry* entry = values::find(entries, key);
    if (entry == nullptr) return tl::unexpected(agent::unknown(key, entries));
    const auto normalized = entry->parse(*member);
    if (!normalized) return tl::unexpected(normalized.error());
    pending.emplace_back(entry->id, *normalized);
  }
  // Whether a parameter acts depends on the whole call, not on where its id
  // stands in it: each id is checked once, however often the call spells it.
  std::set<std::string_view> checked;
  for (const auto& [id, value] : pending) {
    if (!checked.insert(id).second) continue;
    // This runs before the sorting below, so the id reported is the first one in call order that
    // cannot act.
    if (auto reason = operable_now(id, &pending))
      return tl::unexpected(agent::ApiError::refused(std::move(*reason)).with_data(ordered_json{{"id", id}}));
  }
  // Stable, so each group keeps the call's order and the last of several values for one id still
  // wins. For example level, double, spread, doubled becomes spread, doubled, level, double.
  std::stable_partition(pending.begin(), pending.end(), [](const auto& p) {
    return std::find(STRUCTURAL.begin(), STRUCTURAL.end(), p.first) != STRUCTURAL.end();
  });

  // Each change is one whole gesture, as the player's would be.
  ordered_json changed = ordered_json::array();
  for (const auto& [id, value] : pending) {
    const values::Entry& entry = entry_of(entries, id);
    // Compared with the live value, not the one before the call: with POLY off, true followed by
    // false is two changes.
    if (std::fabs(entry.param->normalized() - value) <= SKIP_WITHIN) continue;
    entry.param->set_once(setter(), value);
    changed.push_back(id);
  }
  // Read after the last change, so an id given twice shows its final value both times.
  ordered_json readings = ordered_json::array();
  for (const auto& [id, value] : pending) readings.push_back(entry_of(entries, id).read());
  return ordered_json{{"values", std::move(readings)},
                      {"changed", std::move(changed)},
                      {"mode", mode()},
                      {"preset", preset_state()}};
}

// Builds a `values` object of defaults and hands it to `set`, so a reset has the same checks,
// order and gestures. Unlike `get`, it does not take missing ids to mean all.
agent::Outcome Editing::reset(const ordered_json& call) {
  const auto ids_given = api::arg(call, "ids");
  if (!ids_given || !ids_given->is_array() || ids_given->empty())
    return tl::unexpected(agent::ApiError::params("`ids` must name at least one parameter"));
  const auto ids = entries_for(call);
  if (!ids) return tl::unexpected(ids.error());
  const std::vector<values::Entry> entries = values::table(*params);
  ordered_json defaults = ordered_json::object();
  // Keyed by the resolved id, so two spellings of one parameter give a single default.
  for (const std::string_view id : *ids) {
    const std::string key(id);
    if (!defaults.contains(key)) defaults[key] = entry_of(entries, id).describe()["default"];
  }
  return set(ordered_json{{"values", std::move(defaults)}});
}

}  // namespace zl58_plugin::editor
