// The gate that decides when agents are served, the dispatch of a call to
// its method, and the operability rule that calls and descriptions share.
#include "zl58_plugin/editor/editing.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "zl58_plugin/core/agent/values.h"
#include "zl58_plugin/editor/agent/agent.h"

namespace zl58_plugin::editor {

using nlohmann::ordered_json;
namespace api = zl58_plugin::agent;

namespace {

// One row of the method table.
struct Method {
  // Compared exactly, so case and surrounding spaces count.
  std::string_view name;
  // Null for a method this build does not carry out yet: it is unknown.
  agent::Outcome (*run)(Editing& editing, const ordered_json& params);
  bool only_reads;  // the lower strip's picture stays after it
};

// The lambdas capture nothing, which lets them convert to the plain pointer in `run`. Keep the
// size equal to the number of rows: too many rows do not compile, but too few leave rows with an
// empty name and a null `run`. A method that can change anything needs false in the last column;
// `version` has it because its `check` argument presses the update button.
const std::array<Method, 28> METHODS{{
    {"describe", [](Editing& e, const ordered_json&) { return agent::Outcome(e.describe()); }, true},
    {"render.snapshot", [](Editing& e, const ordered_json&) { return e.render_snapshot(); }, true},
    {"parameters.get", [](Editing& e, const ordered_json& p) { return e.get(p); }, true},
    {"parameters.set", [](Editing& e, const ordered_json& p) { return e.set(p); }, false},
    {"parameters.reset", [](Editing& e, const ordered_json& p) { return e.reset(p); }, false},
    {"presets.list", [](Editing& e, const ordered_json& p) { return e.list_presets(p); }, true},
    {"presets.load", [](Editing& e, const ordered_json& p) { return e.load_preset(p); }, false},
    {"presets.step", [](Editing& e, const ordered_json& p) { return e.step_preset(p); }, false},
    {"presets.init", [](Editing& e, const ordered_json&) { return e.init_preset(); }, false},
    {"presets.save", [](Editing& e, const ordered_json& p) { return e.save_preset(p); }, false},
    {"presets.rename", [](Editing& e, const ordered_json& p) { return e.rename_preset(p); }, false},
    {"presets.tags", [](Editing& e, const ordered_json& p) { return e.tag_preset(p); }, false},
    {"presets.favorite", [](Editing& e, const ordered_json& p) { return e.favor_preset(p); }, false},
    {"presets.delete", [](Editing& e, const ordered_json& p) { return e.delete_preset(p); }, false},
    {"presets.revert", [](Editing& e, const ordered_json& p) { return e.revert_preset(p); }, false},
    {"presets.restore", [](Editing& e, const ordered_json&) { return e.restore_presets(); }, false},
    {"settings.get", [](Editing& e, const ordered_json&) { return agent::Outcome(e.settings_state()); }, true},
    {"settings.set", [](Editing& e, const ordered_json& p) { return e.set_settings(p); }, false},
    {"view.set", [](Editing& e, const ordered_json& p) { return e.set_view(p); }, false},
    {"notes.on", [](Editing& e, const ordered_json& p) { return e.notes_on(p); }, false},
    {"notes.off", [](Editing& e, const ordered_json& p) { return e.notes_off(p); }, false},
    {"notes.play", [](Editing& e, const ordered_json& p) { return e.notes_play(p); }, false},
    {"notes.panic", [](Editing& e, const ordered_json&) { return e.notes_panic(); }, false},
    {"midi.learn", [](Editing& e, const ordered_json& p) { return e.midi_learn(p); }, false},
    {"midi.list", [](Editing& e, const ordered_json&) { return agent::Outcome(e.midi_list()); }, true},
    {"midi.remove", [](Editing& e, const ordered_json& p) { return e.midi_remove(p); }, false},
    {"audio.get", [](Editing&, const ordered_json&) { return agent::Outcome(agent::audio_state()); }, true},
    {"version", [](Editing& e, const ordered_json& p) { return e.version(p); }, false},
}};

}  // namespace

// The forced flag can replace the saved setting, but nothing replaces being the standalone.
bool Editing::agents_allowed() const { return playing.standalone() && (settings.agents || api::forced()); }

// Brings the endpoint in line with what is allowed now, and can be called repeatedly. A running
// server or a recorded start error ends it early, so a failed start is printed once and not
// retried until `set_agents` clears the error.
void Editing::sync_agents() {
  if (agents_allowed() && !agents.agent_stopped) {
    if (agents.server || agents.start_error) return;
    auto started = api::server::Server::start("standalone");
    if (started) {
      agents.server.emplace(std::move(*started));
    } else {
      std::fputs(fmt::format("Brackmoor: agents cannot listen: {}\n", started.error()).c_str(), stderr);
      // Moved only after the message above has been formatted from it. Its presence is what holds
      // back further attempts.
      agents.start_error = std::move(started.error());
    }
    return;
  }
  // Stopping also clears the note-off list, so it is done only when an endpoint was really
  // running.
  if (agents.server) stop_serving();
}

void Editing::stop_serving() {
  agents.server.reset();
  // The exchange empties the list before the first note is released, and the old list lives until
  // the loop ends.
  for (const auto& [note, due] : std::exchange(agents.note_offs, {})) playing.agent(note, false, agent::NOTE_VELOCITY);
  // Notes held without a duration would sound on with nobody left to stop
  // them but the player's PANIC.
  for (const std::uint8_t note : playing.agent_notes()) playing.agent(note, false, agent::NOTE_VELOCITY);
}

// The player's switch, which overrides whatever stopped the agents before. Both `agent_stopped`
// and `start_error` must be cleared before `sync_agents`, which would otherwise not try to start.
void Editing::set_agents(bool on) {
  settings.agents = on;
  keep_settings(settings::Changed::AGENTS);
  // A forced flag left on would keep `agents_allowed` true in the standalone, and the switch would
  // seem to do nothing.
  if (!on) api::force(false);
  agents.agent_stopped = false;
  agents.start_error.reset();
  sync_agents();
}

// One frame's work: release the notes that are due, answer a limited number of calls, then act on
// a stop that one of them asked for. Returns true if a note was released or a call answered.
bool Editing::serve_agents() {
  const Instant at = now();
  bool served = false;
  auto& offs = agents.note_offs;
  // Looking first avoids reordering and copying the list in frames where nothing is due.
  if (std::any_of(offs.begin(), offs.end(), [&](const auto& off) { return off.second <= at; })) {
    // Notes still to come move to the front in their old order and the due ones follow. With due
    // times 5, 2 and 9 at time 5, the list keeps 9 and releases 5 and 2.
    const auto due = std::stable_partition(offs.begin(), offs.end(), [&](const auto& off) { return off.second > at; });
    const std::vector<std::pair<std::uint8_t, Instant>> released(due, offs.end());
    // The list is already in its final state when the notes are let go below.
    offs.erase(due, offs.end());
    for (const auto& [note, when] : released) playing.agent(note, false, agent::NOTE_VELOCITY);
    served = true;
  }
  if (agents.server) {
    // No call stops the endpoint while the loop runs: an agent's stop waits
    // for the end of the frame.
    api::server::Inbox& inbox = agents.server->inbox();
    // Calls beyond the limit stay in the inbox for a later frame, so a busy agent cannot hold up
    // the editor.
    for (std::size_t i = 0; i < agent::CALLS_PER_FRAME; ++i) {
      std::optional<api::server::Job> job = inbox.take();
      if (!job) break;
      agent::Outcome outcome = agent_call(job->method(), job->params());
      // Answering consumes the job, so its method and parameters must have been used by now.
      std::move(*job).answer(std::move(outcome));
      served = true;
    }
  }
  // By now the call that asked for the stop has its answer. `inbox` refers into the server and
  // must not be used after this line.
  if (agents.agent_stopped) sync_agents();
  return served;
}

// Finds the row by exact name and runs it. An unknown name, or a row with a null `run`, gives
// METHOD_NOT_FOUND and touches nothing.
agent::Outcome Editing::agent_call(std::string_view method, const ordered_json& params) {
  const auto row =
      std::find_if(METHODS.begin(), METHODS.end(), [&](const Method& m) { return m.name == method; });
  if (row == METHODS.end() || row->run == nullptr)
    return tl::unexpected(agent::ApiError(api::METHOD_NOT_FOUND, fmt::format("unknown method `{}`", method)));
  agent::Outcome outcome = row->run(*this, params);
  // The table decides this, not the effect: setting a parameter to the value it already has still
  // drops the picture, while a failed call keeps it.
  if (outcome && !row->only_reads) strip_picture.reset();
  return outcome;
}

// Returns the reason why setting this parameter would have no effect now, or none if it would have
// one. `pending` holds values already accepted in the same call, so `doubled` true can make
// `double` operable in one go; with null the present values decide alone.
std::optional<std::string> Editing::operable_now(std::string_view id, const agent::Pending* pending) const {
  if (id != "double" && id != "voices") return std::nullopt;
  // What a parameter will be once the accepted values are set.
  const auto coming = [&](std::string_view of) -> float {
    if (pending != nullptr) {
      // Searched from the back so that the latest value wins if an id occurs twice.
      for (auto it = pending->rbegin(); it != pending->rend(); ++it) {
        if (it->first == of) return it->second;
      }
    }
    const plugin_framework::Param* param = params->param(of);
    return param != nullptr ? param->normalized() : 0.0f;
  };
  // Switches are normalized floats, on from 0.5 upwards.
  const auto on = [&](std::string_view of) { return coming(of) >= 0.5f; };

  if (id == "double") {
    if (!on("doubled"))
      return "DETUNE does nothing while the voices play as SCATTER: set `doubled` true (VOICES PLAYED AS: DOUBLE) "
             "first, or in the same call";
    return std::nullopt;
  }
  const bool mono = !on("poly") && !on("unison");
  // Converts the normalized value to the plain width without setting the parameter, so a pending
  // value can be judged too.
  const double width = params->spread.preview_plain(coming("spread"));
  // The strip greys VOICES out by the same rule.
  if (mono && (on("doubled") || width <= 0.0))
    return "VOICES does nothing in MONO with DOUBLE or with WIDTH at 0: choose POLY or UNISON, or SCATTER with "
           "WIDTH above 0, first";
  return std::nullopt;
}

}  // namespace zl58_plugin::editor
