// The preset methods: what the preset bar and drawer do for a person, done
// for an agent through the editor's own browser and library, so that the
// drawer shows the outcome and its status line says what happened.
#include "zl58_plugin/editor/editing.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "base/text.h"
#include "base/unicode.h"
#include "zl58_plugin/core/agent/args.h"
#include "zl58_plugin/editor/agent/agent.h"

namespace zl58_plugin::editor {

using nlohmann::ordered_json;
namespace api = zl58_plugin::agent;
namespace library = presets::library;
using agent::ApiError;

namespace {

// Similar names offered when no preset has the one asked for.
constexpr std::size_t SIMILAR = 8;

// Completes the sentence "X is ..." in the refusal of `save_preset`. FACTORY leaves the switch and
// shares the return at the end, so every path has a phrase.
std::string_view origin_phrase(library::Origin origin) {
  switch (origin) {
    case library::Origin::EDITED: return "your edit of a factory preset";
    case library::Origin::YOURS: return "a preset of yours";
    case library::Origin::FACTORY: break;
  }
  return "a factory preset";
}

// A library failure, as the agent reads it.
template <class T>
base::expected<T, ApiError> refused(base::expected<T, std::string> result) {
  // A success passes through with its value moved, not copied. Failures become `refused`, which
  // keeps them apart from the `params` errors used for a malformed call.
  return std::move(result).map_error([](std::string why) { return ApiError::refused(std::move(why)); });
}

// `current` is passed in so that a listing works it out once for all its rows. If it is empty, no
// row is marked as current.
ordered_json row_of(const library::Entry& entry, std::string_view current) {
  const library::Sound& sound = entry.sound;
  return ordered_json{
      {"name", sound.name},
      {"tags", sound.tags},
      {"description", sound.description.empty() ? ordered_json() : ordered_json(sound.description)},
      {"origin", library::origin_text(entry.origin)},
      {"favorite", entry.favorite},
      {"current", !current.empty() && base::equal_ignoring_ascii_case(sound.name, current)},
  };
}

}  // namespace

// Ticks the browser with the present parameters before reading its bar. The methods below
// therefore call it after their changes; called earlier, it would describe the state before them.
ordered_json Editing::preset_state() {
  browser.tick(*params);
  const auto& bar = browser.bar;
  return ordered_json{
      {"name", bar.name.empty() ? ordered_json() : ordered_json(bar.name)},
      {"found", bar.loaded},
      {"changed", bar.edited},
      {"favorite", bar.favourite},
  };
}

// On a miss the name is used as search text over the whole library, without tags or tabs, and up
// to eight hits go into the error data for the caller to choose from.
base::expected<library::Entry, ApiError> Editing::find_preset(std::string_view name) const {
  const library::Library& presets = browser.library();
  if (auto found = presets.find(name)) return std::move(*found);
  const library::Listing listing = presets.entries();
  ordered_json similar = ordered_json::array();
  for (const library::Entry& entry : library::matching(listing.entries, name, {}, {})) {
    if (similar.size() == SIMILAR) break;
    similar.push_back(entry.sound.name);
  }
  return tl::unexpected(ApiError::params(fmt::format("no preset is named `{}`", name))
                            .with_data(ordered_json{{"similar", std::move(similar)}}));
}

// Has three outcomes: an error, no value when the call gives no tags, and a set of tags.
// `save_preset` and `tag_preset` treat the middle one differently, so it must stay distinct from
// an empty list.
base::expected<std::optional<library::Tags>, ApiError> Editing::tags_of(const ordered_json& call) {
  const ordered_json* given = api::given(call, "tags");
  if (given == nullptr) return std::nullopt;
  if (!given->is_array()) return tl::unexpected(ApiError::params("`tags` must be a list of strings"));
  std::string joined;
  for (const ordered_json& tag : *given) {
    if (!tag.is_string()) return tl::unexpected(ApiError::params("tags are strings"));
    const std::string& text = tag.get_ref<const std::string&>();
    // The tags are joined with commas for `parse_tags`, so a comma inside one would make it look
    // like two.
    if (text.find(',') != std::string::npos)
      return tl::unexpected(ApiError::params(fmt::format("the tag `{}` has a comma in it", text)));
    if (!joined.empty()) joined += ", ";
    joined += text;
  }
  auto tags = library::parse_tags(joined);
  if (!tags) return tl::unexpected(ApiError::params(std::move(tags.error())));
  return std::optional<library::Tags>(std::move(*tags));
}

agent::Outcome Editing::list_presets(const ordered_json& call) {
  std::string search;
  if (const ordered_json* given = api::given(call, "search")) {
    if (!given->is_string()) return tl::unexpected(ApiError::params("`search` must be a string"));
    search = given->get<std::string>();
  }
  std::vector<std::string> tags;
  if (const ordered_json* given = api::given(call, "tags")) {
    if (!given->is_array()) return tl::unexpected(ApiError::params("`tags` must be a list of strings"));
    for (const ordered_json& tag : *given) {
      // Here tags are a filter: an item that is not a string is passed over, where `tags_of` would
      // fail.
      if (tag.is_string()) tags.push_back(tag.get<std::string>());
    }
  }
  library::Only only;
  // Each key is paired with the field it fills, so the three flags share one reading and one error
  // path.
  for (auto [key, flag] : {std::pair{"favorites", &only.favorites}, {"mine", &only.mine}, {"factory", &only.factory}}) {
    const auto read = api::flag_arg(call, key);
    if (!read) return tl::unexpected(read.error());
    *flag = *read;
  }
  if (int(only.favorites) + int(only.mine) + int(only.factory) > 1)
    return tl::unexpected(
        ApiError::params("`favorites`, `mine` and `factory` are the drop-down's tabs: one at a time"));

  // `total` and `tags` come from this full listing and not from the rows: if 3 of 40 presets
  // match, there are 3 rows and the total is 40.
  const library::Listing listing = browser.library().entries();
  const std::string current = presets::Browser::current(*params);
  ordered_json rows = ordered_json::array();
  for (const library::Entry& entry : library::matching(listing.entries, search, tags, only))
    rows.push_back(row_of(entry, current));
  return ordered_json{
      {"presets", std::move(rows)},
      {"total", listing.entries.size()},
      {"tags", library::tags_of(listing.entries)},
      {"current", preset_state()},
      {"unreadable_files", listing.problems},
  };
}

// The name is resolved before the gestures are ended, so a call with an unknown name leaves the
// editor as it was.
agent::Outcome Editing::load_preset(const ordered_json& call) {
  const auto name = api::text_arg(call, "name");
  if (!name) return tl::unexpected(name.error());
  const auto entry = find_preset(*name);
  if (!entry) return tl::unexpected(entry.error());
  end_gestures();
  browser.choose(*params, setter(), *entry);
  return ordered_json{{"preset", preset_state()}};
}

agent::Outcome Editing::step_preset(const ordered_json& call) {
  const ordered_json* by = api::given(call, "by");
  // The integer test comes first, so 1.0 is rejected although it compares equal to 1.
  if (by == nullptr || !by->is_number_integer() || (*by != 1 && *by != -1))
    return tl::unexpected(ApiError::params("`by` is 1 (next) or -1 (previous)"));
  end_gestures();
  // Brings the browser up to date with the parameters, so that the step does not start from an
  // older state.
  browser.tick(*params);
  browser.step(*params, setter(), by->get<int>());
  return ordered_json{{"preset", preset_state()}};
}

agent::Outcome Editing::init_preset() {
  end_gestures();
  browser.init(*params, setter());
  // The members are evaluated in order, so the status line is read after `preset_state` has ticked
  // the browser.
  return ordered_json{{"preset", preset_state()}, {"said", browser.drawer.status}};
}

// The name, tags, `replace` and an existing preset are all checked before anything is written. The
// status line changes only once the save has succeeded.
agent::Outcome Editing::save_preset(const ordered_json& call) {
  const auto given_name = api::text_arg(call, "name");
  if (!given_name) return tl::unexpected(given_name.error());
  // Trimmed before the check and the lookup, so that both see the name that will be saved.
  const std::string name(base::unicode::trim(*given_name));
  if (auto checked = library::check_name(name); !checked)
    return tl::unexpected(ApiError::params(std::move(checked.error())));
  auto tags = tags_of(call);
  if (!tags) return tl::unexpected(tags.error());
  const auto replace = api::flag_arg(call, "replace");
  if (!replace) return tl::unexpected(replace.error());

  // Looked up once for two uses: to refuse an overwrite that was not asked for, and to supply the
  // tags below.
  const std::optional<library::Entry> found = browser.library().find(name);
  if (found && !*replace)
    return tl::unexpected(ApiError::refused(fmt::format("{} is {}: give `replace` true to save over it",
                                                        found->sound.name, origin_phrase(found->origin))));
  // Saving over a preset without giving tags keeps the ones it had, and a new preset starts with
  // none. An empty list in the call counts as given and does not come this way.
  if (!*tags) *tags = found ? found->sound.tags : library::Tags{};
  const auto saved = refused(browser.save_sound(*params, name, std::move(*tags)));
  if (!saved) return tl::unexpected(saved.error());
  browser.drawer.status = fmt::format("Saved {}.", saved->sound.name);
  return ordered_json{
      {"saved", saved->sound.name},
      {"origin", library::origin_text(saved->origin)},
      {"preset", preset_state()},
  };
}

agent::Outcome Editing::rename_preset(const ordered_json& call) {
  const auto name = api::text_arg(call, "name");
  if (!name) return tl::unexpected(name.error());
  const auto entry = find_preset(*name);
  if (!entry) return tl::unexpected(entry.error());
  const auto to = api::text_arg(call, "to");
  if (!to) return tl::unexpected(to.error());
  // The result is held back so that the browser is reread whether or not the rename worked; the
  // failure is returned after that.
  auto renamed = browser.rename_preset(*params, entry->sound.name, *to);
  browser.reread(*params);
  const auto done = refused(std::move(renamed));
  if (!done) return tl::unexpected(done.error());
  return ordered_json{{"renamed", entry->sound.name}, {"to", done->sound.name}, {"preset", preset_state()}};
}

agent::Outcome Editing::tag_preset(const ordered_json& call) {
  const auto name = api::text_arg(call, "name");
  if (!name) return tl::unexpected(name.error());
  const auto entry = find_preset(*name);
  if (!entry) return tl::unexpected(entry.error());
  auto tags = tags_of(call);
  if (!tags) return tl::unexpected(tags.error());
  // Saving can fall back on the old tags, but here the tags are the whole purpose of the call, so
  // leaving them out is an error.
  if (!*tags) return tl::unexpected(ApiError::params("`tags` is required"));
  if (const auto done = refused(browser.library().tag(entry->sound.name, **tags)); !done)
    return tl::unexpected(done.error());
  browser.reread(*params);
  return ordered_json{{"preset", entry->sound.name}, {"tags", **tags}};
}

agent::Outcome Editing::favor_preset(const ordered_json& call) {
  const auto name = api::text_arg(call, "name");
  if (!name) return tl::unexpected(name.error());
  const auto entry = find_preset(*name);
  if (!entry) return tl::unexpected(entry.error());
  const ordered_json* favorite = api::given(call, "favorite");
  // The wanted state must be spelled out. A call without it fails and does not toggle, so
  // repeating a call asks for the same state again.
  if (favorite == nullptr || !favorite->is_boolean())
    return tl::unexpected(ApiError::params("`favorite` is true or false"));
  const bool on = favorite->get<bool>();
  if (const auto done = refused(browser.library().favorite(entry->sound.name, on)); !done)
    return tl::unexpected(done.error());
  browser.reread(*params);
  return ordered_json{{"preset", entry->sound.name}, {"favorite", on}};
}

// `entry` was fetched before the removal, so its name and origin can still be reported when the
// preset is gone from the library.
agent::Outcome Editing::delete_preset(const ordered_json& call) {
  const auto name = api::text_arg(call, "name");
  if (!name) return tl::unexpected(name.error());
  const auto entry = find_preset(*name);
  if (!entry) return tl::unexpected(entry.error());
  if (const auto done = refused(browser.library().remove(entry->sound.name)); !done)
    return tl::unexpected(done.error());
  browser.drawer.status = fmt::format("Deleted {}.", entry->sound.name);
  browser.reread(*params);
  // True for an edited factory preset as well as an untouched one; for a preset of the user's own
  // the note is null.
  const bool hidden = entry->origin != library::Origin::YOURS;
  return ordered_json{
      {"deleted", entry->sound.name},
      {"hidden", hidden},
      {"note", hidden ? ordered_json("a factory preset is hidden; zl58_presets_restore brings it back") : ordered_json()},
  };
}

agent::Outcome Editing::revert_preset(const ordered_json& call) {
  const auto name = api::text_arg(call, "name");
  if (!name) return tl::unexpected(name.error());
  const auto entry = find_preset(*name);
  if (!entry) return tl::unexpected(entry.error());
  // A preset of the user's own has no factory version to go back to, and an untouched factory
  // preset has no edit to drop.
  if (entry->origin != library::Origin::EDITED)
    return tl::unexpected(ApiError::refused("only a factory preset you changed can be reverted"));
  const auto factory = refused(browser.library().revert(entry->sound.name));
  if (!factory) return tl::unexpected(factory.error());
  browser.drawer.status = fmt::format("{} is the factory's again.", entry->sound.name);
  browser.reread(*params);
  return ordered_json{{"reverted", entry->sound.name}, {"factory", *factory}};
}

// Finding nothing to restore is a success with an empty list; just the status line words it
// differently. With two names A and B it reads "Restored A, B."
agent::Outcome Editing::restore_presets() {
  const auto restored = refused(browser.library().restore());
  if (!restored) return tl::unexpected(restored.error());
  browser.drawer.status = restored->empty() ? std::string("No factory preset was deleted.")
                                            : fmt::format("Restored {}.", fmt::join(*restored, ", "));
  browser.reread(*params);
  return ordered_json{{"restored", *restored}};
}

}  // namespace zl58_plugin::editor
