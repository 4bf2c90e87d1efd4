// The methods that show an agent the instance as a whole: "describe",
// "version", "view.set" with the view object it shares with "describe", and
// "render.snapshot".
#include "zl58_plugin/editor/editing.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <nlohmann/json.hpp>
#include <utility>

#include "zl58_panel/keyboard.h"
#include "zl58_plugin/core/agent/args.h"
#include "zl58_plugin/core/agent/server.h"
#include "zl58_plugin/core/agent/values.h"
#include "zl58_plugin/editor/agent/agent.h"
#include "zl58_plugin/core/offline/offline.h"
#include "zl58_plugin/core/plugin_info.h"
#include "zl58_plugin/editor/update.h"

namespace zl58_plugin::editor {

using nlohmann::ordered_json;
namespace api = zl58_plugin::agent;
namespace values = zl58_plugin::agent::values;
using agent::ApiError;

namespace {

// The on-screen keyboard's keys: its lowest and the 43 above it.
constexpr unsigned KEYBOARD_SPAN = 43;

// The flags "view.set" takes, in the order they are read.
constexpr std::array<std::string_view, 4> VIEW_FLAGS{"presets", "panel", "keyboard", "midi_list"};
// Kept apart from the flags because it takes a word and asks for a step, not a state. The check
// for unknown members has to allow it by name.
constexpr std::string_view OCTAVE = "keyboard_octave";

}  // namespace

// Collects the longer lists first and then fills the answer; ordered_json keeps insertion order,
// so the order of the assignments to out is the order of the keys an agent reads.
ordered_json Editing::describe() {
  ordered_json preset = preset_state();
  const std::vector<values::Entry> entries = values::table(*params);
  ordered_json described = ordered_json::array();
  for (const values::Entry& entry : entries) {
    ordered_json one = entry.describe();
    // The key is present only when operable_now gives a text, so its absence is what marks a
    // parameter without such a remark.
    if (std::optional<std::string> inert = operable_now(entry.id)) one["inert"] = std::move(*inert);
    described.push_back(std::move(one));
  }
  ordered_json sounding = ordered_json::array();
  playing.local_notes()->held().each([&](std::size_t note) { sounding.push_back(note); });

  ordered_json out = ordered_json::object();
  out["instrument"] = api::server::HELLO_NAME;
  out["version"] = std::string(VERSION);
  out["build"] = update::shown_for(VERSION);
  out["kind"] = playing.standalone() ? "standalone" : "plugin";
  out["power"] = !params->bypass.value();
  out["mode"] = mode();
  out["parameters"] = std::move(described);
  out["preset"] = std::move(preset);
  out["view"] = view_state();
  out["settings"] = settings_state();

  const wrenfold_learn::MidiMap& map = *params->midi_map;
  const std::optional<std::size_t> armed = learning.armed(map);
  // Controllers and pads are counted together, and empty slots are skipped: two assigned
  // controllers and one bound pad give 3.
  std::size_t assigned = 0;
  for (const auto& controller : map.assignments()) assigned += controller.has_value() ? 1 : 0;
  for (const auto& binding : params->pads->bindings()) assigned += binding.has_value() ? 1 : 0;
  out["midi_learn"] = ordered_json{{"learning", armed ? ordered_json(agent::row_id(*armed)) : ordered_json()},
                                   {"assigned", assigned}};

  // Three different views of what plays: the notes agents hold, the keys held in local_notes, and
  // the number of voices. The last is the count of set bits in the mask, so 0b1011 gives 3.
  ordered_json yours = ordered_json::array();
  for (const std::uint8_t note : playing.agent_notes()) yours.push_back(note);
  out["notes"] = ordered_json{{"yours", std::move(yours)},
                              {"sounding_keys", std::move(sounding)},
                              {"voices_sounding", std::popcount(meters->voices())}};

  const ordered_json audio = agent::audio_state();
  // The "not available" object has this key too, with false, so the value has to be tested and not
  // just the presence of the key.
  if (audio.value("available", ordered_json()) == true) {
    ordered_json running = ordered_json::object();
    for (const char* key : {"state", "sample_rate", "buffer_frames", "error"})
      running[key] = audio.value(key, ordered_json());
    out["audio"] = std::move(running);
  } else {
    out["audio"] = nullptr;
  }
  return out;
}

agent::Outcome Editing::version(const ordered_json& call) {
  const auto check = api::flag_arg(call, "check");
  if (!check) return tl::unexpected(check.error());
  // Asked for before the scene is read, so that the answer shows the state after the request and
  // not the one before it.
  if (*check) check_for_updates();
  const wrenfold_update::Scene shown = update.scene();
  return ordered_json{{"version", std::string(VERSION)},
                      {"build", update::shown_for(VERSION)},
                      {"update", ordered_json{{"says", shown.text}, {"button", shown.button}}}};
}

ordered_json Editing::view_state() const {
  const std::uint8_t lowest = playing.lowest();
  // The sum is made in unsigned arithmetic and capped before it is narrowed: a lowest note of 36
  // gives 79, while 220 would give 263 and wrap to 7 without the cap.
  const auto highest = static_cast<std::uint8_t>(std::min(lowest + KEYBOARD_SPAN, 255u));
  // The MIDI list counts as shown only while the drawer is open, since list_shown alone can stay
  // true after the drawer has closed.
  return ordered_json{
      {"presets", browser.is_open()},
      {"panel", params->editor_panel->load()},
      {"sections_shown", expanded()},
      {"keyboard", playing.keyboard_shown()},
      {"keyboard_range",
       ordered_json::array({zl58_panel::keyboard::label(lowest), zl58_panel::keyboard::label(highest)})},
      {"midi_list", browser.is_open() && learning.list_shown},
      {"typing", playing.typing()},
      {"width", width},
  };
}

// Works in two passes: the first reads the call into optionals and returns on any error, the
// second applies them. A new option must be checked in the first pass, or a refused call could
// leave the view half changed.
agent::Outcome Editing::set_view(const ordered_json& call) {
  // Everything is checked before anything changes.
  std::array<std::optional<bool>, VIEW_FLAGS.size()> flags;
  for (std::size_t i = 0; i < VIEW_FLAGS.size(); ++i) {
    const ordered_json* given = api::given(call, VIEW_FLAGS[i]);
    // A flag not given stays empty, which later means "leave it as it is" and differs from false.
    if (given == nullptr) continue;
    if (!given->is_boolean())
      return tl::unexpected(ApiError::params(fmt::format("`{}` is true or false", VIEW_FLAGS[i])));
    flags[i] = given->get<bool>();
  }
  std::optional<bool> up;
  if (const ordered_json* given = api::given(call, OCTAVE)) {
    // The type is tested first because get_ref throws when the value is not a string.
    const bool word = given->is_string();
    if (word && given->get_ref<const std::string&>() == "up") {
      up = true;
    } else if (word && given->get_ref<const std::string&>() == "down") {
      up = false;
    } else {
      return tl::unexpected(ApiError::params("`keyboard_octave` is up or down"));
    }
  }
  if (call.is_object()) {
    for (auto member = call.begin(); member != call.end(); ++member) {
      // A misspelt name is refused, so an agent does not take an ignored option for a change that
      // was made.
      if (member.key() != OCTAVE &&
          std::find(VIEW_FLAGS.begin(), VIEW_FLAGS.end(), member.key()) == VIEW_FLAGS.end())
        return tl::unexpected(ApiError::params(fmt::format("no view `{}`", member.key())));
    }
  }
  // The names are bound by position and must follow the order of VIEW_FLAGS; changing one without
  // the other would make a flag switch the wrong part of the view.
  const auto& [presets, panel, keyboard, midi_list] = flags;

  // Toggling only flips the state, so it is compared first; asking twice for the same state then
  // changes nothing the second time.
  if (panel && *panel != params->editor_panel->load()) toggle_panel();
  if (keyboard && *keyboard != playing.keyboard_shown()) toggle_keyboard();
  if (up) shift_keyboard(*up);
  // Remembered before the drawer and the MIDI list are handled, so that the comparison further
  // down notices a change made by either step.
  const bool drawer_was_open = browser.is_open();
  if (presets && *presets != drawer_was_open) {
    end_gestures();
    browser.show(*params, *presets);
  }
  if (midi_list) {
    if (*midi_list) {
      show_midi_list(std::nullopt);
    } else {
      // Clears only the list; the drawer itself stays as it is.
      learning.list_shown = false;
    }
  }
  // The lower area follows the drawer now, as the next frame would, so that
  // the answer tells what the player sees.
  if (browser.is_open() != drawer_was_open) follow_panel();
  return view_state();
}

agent::Outcome Editing::render_snapshot() const {
  // Tested before the capture, so no snapshot is taken while the measurement is pending. BUSY
  // tells the agent to try again, unlike the refusal below.
  if (params->drive_curve.shared()->waiting())
    return tl::unexpected(
        ApiError(api::BUSY, "AUTO GAIN is still measuring: wait for it to finish, then capture again"));
  ordered_json snapshot = offline::Snapshot::capture(*params).serialize();
  // The answer is written as JSON text later; a value that cannot be is
  // refused here rather than sent mangled.
  try {
    (void)snapshot.dump();
  } catch (const ordered_json::exception& failure) {
    // By default dump throws on a string that is not valid UTF-8. The text made for this trial is
    // dropped, and the object itself is returned.
    return tl::unexpected(
        ApiError::refused(fmt::format("the sound could not be captured: {}", failure.what())));
  }
  return snapshot;
}

}  // namespace zl58_plugin::editor
