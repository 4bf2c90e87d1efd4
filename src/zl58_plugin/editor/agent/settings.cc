// The settings methods: the settings the SETTINGS menu offers, read and
// changed through the same editor operations as the menu's, so that the
// panel, the menu's marks and the settings file agree afterwards.
#include "zl58_plugin/editor/editing.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/text.h"
#include "base/unicode.h"
#include "zl58_plugin/core/agent/args.h"
#include "zl58_plugin/editor/agent/agent.h"

namespace zl58_plugin::editor {

using nlohmann::ordered_json;
namespace api = zl58_plugin::agent;
using agent::ApiError;

namespace {

// The position is the value kept in `settings.lettering`, so the order matters: LARGER is 2.
constexpr std::array<std::string_view, 4> LETTERINGS{"STANDARD", "LARGE", "LARGER", "LARGEST"};
// set_settings() casts a position here straight to the Calibration value, and settings_state()
// goes the other way. Reordering the words would therefore change what a call sets.
constexpr std::array<std::string_view, 3> CALIBRATIONS{"DRAWN", "MEASURED", "MEASURED, PERFECT TUNING"};
constexpr std::array<std::string_view, 2> LAWS{"EVEN", "ANALOG"};
constexpr std::array<std::string_view, 2> RANGES{"DRAWN", "REFERENCE"};
// The members a call may have, in the order the error message lists them. A setting handled below
// but missing here would be refused as unknown. `agents_for_this_session` is reported but cannot
// be set, so it is left out.
constexpr std::array<std::string_view, 8> KEYS{"quality_indicator", "lettering", "calibration", "vco_frequency_law",
                                               "lfo_range", "mod_wheel_source", "size", "agents"};

// A text setting: trimmed, ASCII letters in capitals; none when not given.
base::expected<std::optional<std::string>, ApiError> text_setting(const ordered_json& call, std::string_view key) {
  // A null member counts as not given, which is how a caller can leave a setting as it is.
  const ordered_json* given = api::given(call, key);
  if (given == nullptr) return std::nullopt;
  if (!given->is_string()) return tl::unexpected(ApiError::params(fmt::format("`{}` must be a string", key)));
  std::string text(base::unicode::trim(given->get_ref<const std::string&>()));
  for (char& c : text) {
    // Only a to z are raised; other bytes pass through, so UTF-8 text stays whole.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The position of a text setting among its words; none when not given.
template <std::size_t N>
base::expected<std::optional<std::uint32_t>, ApiError> chosen(const ordered_json& call, std::string_view key,
                                                             const std::array<std::string_view, N>& words) {
  // Two layers to unwrap: the outer one holds an error, the inner one is empty when the member was
  // not given.
  const auto text = text_setting(call, key);
  if (!text) return tl::unexpected(text.error());
  if (!*text) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    // The whole word must match, inner blanks included: `MEASURED,PERFECT TUNING` without its
    // blank finds nothing.
    if (words[i] == **text) return static_cast<std::uint32_t>(i);
  }
  // The message quotes the text after trimming and capitals, so `odd` is reported as ODD.
  return tl::unexpected(
      ApiError::params(fmt::format("`{}` is {}, not {}", key, fmt::join(words, " or "), **text)));
}

ordered_json json_of(const std::vector<learning::SizeChoice>& rows) {
  ordered_json listed = ordered_json::array();
  for (const learning::SizeChoice& row : rows)
    listed.push_back(ordered_json{{"label", row.text}, {"width", row.width}, {"fits", row.fits}});
  return listed;
}

}  // namespace

// Stored codes may lie outside the words, for example from a settings file, so lettering and
// calibration are checked before they are used as positions: a lettering of 7 reads as STANDARD
// and a calibration of 9 as DRAWN. `agents` is the kept setting, `agents_for_this_session` the
// separate switch that forced() reports.
ordered_json Editing::settings_state() const {
  const std::size_t lettering = settings.lettering < LETTERINGS.size() ? settings.lettering : 0;
  const auto calibration = static_cast<std::size_t>(params->calibration());
  return ordered_json{
      {"quality_indicator", settings.ultra_shutter},
      {"lettering", LETTERINGS[lettering]},
      {"calibration", calibration < CALIBRATIONS.size() ? CALIBRATIONS[calibration] : CALIBRATIONS[0]},
      {"vco_frequency_law", params->vco_law() == zl58::calibration::Law::ANALOG ? "ANALOG" : "EVEN"},
      {"lfo_range", params->lfo_range() == params::LfoRange::REFERENCE ? "REFERENCE" : "DRAWN"},
      {"mod_wheel_source", midi::mod_wheel::Source::of_code(params->mod_wheel_code->load()).text()},
      {"agents", settings.agents},
      {"agents_for_this_session", api::forced()},
      {"size", ordered_json{{"width", width}, {"sizes", json_of(sizes())}}},
  };
}

// Reads each member into an optional of its own, which stays empty when the member is missing or
// null, then applies the filled ones and answers with the new state. A new check belongs above the
// first setter; a return below it would leave a call half carried out.
agent::Outcome Editing::set_settings(const ordered_json& call) {
  // Every value is checked before anything changes.
  if (!call.is_object()) return tl::unexpected(ApiError::params("settings are an object"));
  // An unknown name fails the whole call, even with a null value, so a misspelt setting is not
  // silently passed over.
  for (auto member = call.begin(); member != call.end(); ++member) {
    if (std::find(KEYS.begin(), KEYS.end(), member.key()) == KEYS.end())
      return tl::unexpected(ApiError::params(fmt::format("no setting `{}`; there are {}", member.key(),
                                                         fmt::join(KEYS, ", "))));
  }

  std::optional<bool> indicator;
  if (const ordered_json* given = api::given(call, "quality_indicator")) {
    if (!given->is_boolean()) return tl::unexpected(ApiError::params("`quality_indicator` is true or false"));
    indicator = given->get<bool>();
  }
  std::optional<std::size_t> lettering;
  const auto lettering_text = text_setting(call, "lettering");
  if (!lettering_text) return tl::unexpected(lettering_text.error());
  if (*lettering_text) {
    const auto at = std::find(LETTERINGS.begin(), LETTERINGS.end(), **lettering_text);
    if (at == LETTERINGS.end())
      return tl::unexpected(ApiError::params(
          fmt::format("`lettering` is STANDARD, LARGE, LARGER or LARGEST, not {}", **lettering_text)));
    // The distance from the start is the stored value: `large` gives 1.
    lettering = static_cast<std::size_t>(at - LETTERINGS.begin());
  }
  const auto calibration = chosen(call, "calibration", CALIBRATIONS);
  if (!calibration) return tl::unexpected(calibration.error());
  const auto law = chosen(call, "vco_frequency_law", LAWS);
  if (!law) return tl::unexpected(law.error());
  const auto range = chosen(call, "lfo_range", RANGES);
  if (!range) return tl::unexpected(range.error());
  std::optional<midi::mod_wheel::Source> wheel;
  const auto wheel_text = text_setting(call, "mod_wheel_source");
  if (!wheel_text) return tl::unexpected(wheel_text.error());
  if (*wheel_text) {
    // Its errors are passed on as they are, since they can be of two kinds: text that names no
    // source is a parameter error, a controller that cannot serve, such as CC 6, a refusal.
    const auto source = agent::wheel_source(**wheel_text);
    if (!source) return tl::unexpected(source.error());
    wheel = *source;
  }
  std::optional<std::uint32_t> size;
  if (const ordered_json* given = api::given(call, "size")) {
    // Fetched once, so that the row picked and the rows listed in the error are the same.
    const std::vector<learning::SizeChoice> rows = sizes();
    // Parsed JSON gives unsigned numbers, but an object built in code may hold a signed one, so
    // both pass if not negative. 1100.0 is a float and does not pass, and neither does -825.
    const bool whole = given->is_number_unsigned() || (given->is_number_integer() && given->get<std::int64_t>() >= 0);
    const bool fit = given->is_string() && (base::equal_ignoring_ascii_case(given->get_ref<const std::string&>(), "fit") ||
                                            base::equal_ignoring_ascii_case(given->get_ref<const std::string&>(),
                                                                            "fit to screen"));
    // A number is matched by width, a text by the FIT row. When the value is neither, the
    // condition is false for every row and the search ends at rows.end(). Text is not trimmed
    // here, so ` fit` fails.
    const auto picked = std::find_if(rows.begin(), rows.end(), [&](const learning::SizeChoice& row) {
      return whole ? row.width == given->get<std::uint64_t>() : fit && row.text == "FIT TO SCREEN";
    });
    if (picked == rows.end())
      return tl::unexpected(ApiError::params("`size` is one of the widths zl58_settings lists, or FIT")
                                .with_data(ordered_json{{"sizes", json_of(rows)}}));
    // A listed width that is too large for the screen is a valid request that cannot be met, hence
    // a refusal and not a parameter error.
    if (!picked->fits) return tl::unexpected(ApiError::refused(fmt::format("{} does not fit the screen", picked->text)));
    size = picked->width;
  }
  bool agents_off = false;
  if (const ordered_json* given = api::given(call, "agents")) {
    // The type is tested first, because get<bool>() throws on anything else. True and values of
    // another type get the same refusal.
    if (!given->is_boolean() || given->get<bool>())
      return tl::unexpected(ApiError::refused("an agent can only turn agents off; the player turns them on"));
    agents_off = true;
  }

  if (indicator) show_indicator(*indicator);
  if (lettering) set_lettering(*lettering);
  // The casts rely on the word lists above having the order of the enums.
  if (*calibration) params->set_calibration(static_cast<zl58::calibration::Calibration>(**calibration));
  if (*law) params->set_vco_law(static_cast<zl58::calibration::Law>(**law));
  if (*range) params->set_lfo_range(static_cast<params::LfoRange>(**range));
  // The source lives in two places: the parameter of this instance and the settings file. Both
  // must change, or they would disagree the next time the file is read.
  if (wheel) {
    params->set_mod_wheel_source(*wheel);
    settings.mod_wheel_source = wheel->code();
    keep_settings(settings::Changed::MOD_WHEEL_SOURCE);
  }
  // Only noted here; the window takes the new width on a later frame.
  if (size) pending_width = *size;
  if (agents_off) {
    settings.agents = false;
    keep_settings(settings::Changed::AGENTS);
    api::force(false);
    // The endpoint stops once this frame's calls are answered.
    agents.agent_stopped = true;
  }
  ordered_json state = settings_state();
  // `width` still holds the old value at this point, so the answer is given the requested one.
  // After a call with 825 in a window of 1100 it says 825.
  if (size) state["size"]["width"] = *size;
  return state;
}

}  // namespace zl58_plugin::editor
