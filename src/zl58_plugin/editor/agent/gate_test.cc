/*
 * Checks when the agent endpoint starts, stops and stays off, what happens to an agent's notes
 * when it stops, and how calls are dispatched. Where the saved setting matters, a test writes it
 * before `open`, whose argument chooses standalone or plug-in. Most tests then drive `sync_agents`
 * and `set_agents` directly and look at the server, the settings file and the files the endpoint
 * leaves on disk. The last two make calls and watch whether the lower strip's picture survives
 * them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "zl58_plugin/core/agent/agent.h"
#include "zl58_plugin/editor/editing_testing.h"

namespace zl58_plugin::editor::agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::AgentTest;

class AgentGate : public AgentTest {
 protected:
  // Must run before `open` for the editor to start from this setting. `dir_.write` is given a path
  // relative to the test folder, hence the conversion.
  void agents_setting(bool on) {
    dir_.write(settings_file().lexically_relative(dir_.path()), on ? "agents = true\n" : "agents = false\n");
  }
  // This and the socket are found by the process's own id, so a test looks for the exact files its
  // own endpoint would make.
  fs::path record() const { return agent_dir() / (zl58_plugin::agent::own_id("standalone") + ".json"); }
  fs::path socket() const { return agent_dir() / (zl58_plugin::agent::own_id("standalone") + ".sock"); }
};

// The saved setting, the forced flag and the player's switch are all on, and being a plug-in still
// outweighs the three of them.
TEST_F(AgentGate, APlugInStartsNothingWhateverTheSettingsSay) {
  agents_setting(true);
  zl58_plugin::agent::force(true);
  Editing& e = open(false);
  EXPECT_FALSE(e.agents_allowed());
  EXPECT_FALSE(e.agents.server.has_value());
  e.set_agents(true);
  EXPECT_FALSE(e.agents.server.has_value());
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(AgentGate, TheStandaloneServesWithAgentsOnOrForcedAndStopsWhenTheEditorCloses) {
  agents_setting(true);
  {
    Editing& e = open(true);
    ASSERT_TRUE(e.agents.server.has_value());
    EXPECT_EQ(e.agents.server->record().kind, "standalone");
    EXPECT_TRUE(fs::exists(record()));
    EXPECT_TRUE(fs::exists(socket()));
  }
  // Destroying the editor has to take its record and socket away with it, or other programs would
  // find an endpoint that no longer answers.
  editing_.reset();
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_FALSE(fs::exists(socket()));

  agents_setting(false);
  // With the setting off the first open serves nothing. Only the forced flag set after it makes
  // the next open serve.
  EXPECT_FALSE(open(true).agents.server.has_value());
  zl58_plugin::agent::force(true);
  Editing& forced = open(true);
  EXPECT_TRUE(forced.agents.server.has_value());
  EXPECT_TRUE(fs::exists(record()));
}

TEST_F(AgentGate, AFailedStartIsWrittenOnceAndTriedAgainOnlyByThePlayersSwitch) {
  agents_setting(true);
  dir_.write("blocked", "a file where the agent folder should be");
  // The agent folder is pointed at an ordinary file, so starting the endpoint has to fail. This
  // must be in place before `open`, which makes the first attempt.
  testing::ScopedEnv blocked("ZL58_AGENT_DIR", (dir_.path() / "blocked").string());
  const std::string line = "Brackmoor: agents cannot listen: ";

  ::testing::internal::CaptureStderr();
  Editing& e = open(true);
  e.sync_agents();
  e.sync_agents();
  std::string said = ::testing::internal::GetCapturedStderr();
  // Found at position 0 and not again from position 1 on: one message for the opening and the two
  // further syncs together.
  EXPECT_EQ(said.find(line), 0u) << said;
  EXPECT_EQ(said.find(line, 1), std::string::npos) << said;
  EXPECT_EQ(said.back(), '\n');
  ASSERT_TRUE(e.agents.start_error.has_value());
  EXPECT_EQ(said, line + *e.agents.start_error + "\n");
  EXPECT_FALSE(e.agents.server.has_value());

  ::testing::internal::CaptureStderr();
  // Switching off clears the error without a new attempt, since agents are then not allowed.
  // Switching on makes one attempt, so exactly one more line is printed.
  e.set_agents(false);
  EXPECT_FALSE(e.agents.start_error.has_value());
  e.set_agents(true);
  said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, line + *e.agents.start_error + "\n");
}

TEST_F(AgentGate, ThePlayersSwitchIsWrittenAndClearsTheForcedFlag) {
  Editing& e = open(true);
  EXPECT_FALSE(e.agents.server.has_value());
  e.set_agents(true);
  EXPECT_TRUE(e.agents.server.has_value());
  EXPECT_TRUE(settings::Settings::read(settings_file()).agents);

  // Forced while already serving, so the switch has two reasons to overcome. If it cleared only
  // the setting, the server would go on running.
  zl58_plugin::agent::force(true);
  e.set_agents(false);
  EXPECT_FALSE(zl58_plugin::agent::forced());
  EXPECT_FALSE(e.agents.server.has_value());
  EXPECT_FALSE(settings::Settings::read(settings_file()).agents);
  EXPECT_FALSE(fs::exists(record()));
}

// Notes an agent holds, with or without a duration, are let go when the
// endpoint stops: nobody would be left to stop them.
TEST_F(AgentGate, StoppingTheEndpointLetsGoOfEveryAgentNote) {
  agents_setting(true);
  Editing& e = open(true);
  ASSERT_TRUE(e.agents.server.has_value());
  e.playing.agent(60, true, NOTE_VELOCITY);
  e.playing.agent(64, true, NOTE_VELOCITY);
  // Holds are counted per holder. Letting go of the agent's hold on 64 must leave this one, which
  // is why the count ends at 1 while 60 falls to 0.
  e.playing.own(64, true, 90);  // the computer keyboard holds it too
  // This time never comes due, so only stopping the endpoint can empty the list.
  e.agents.note_offs.emplace_back(60, Agents::Instant::max());
  e.set_agents(false);
  EXPECT_TRUE(e.playing.agent_notes().empty());
  EXPECT_TRUE(e.agents.note_offs.empty());
  EXPECT_EQ(e.playing.holds(60), 0);
  EXPECT_EQ(e.playing.holds(64), 1);

  // Without a running endpoint the gate leaves the list alone.
  e.agents.note_offs.emplace_back(61, Agents::Instant::max());
  // The setting is off and no server runs, so `sync_agents` returns without reaching
  // `stop_serving`.
  e.sync_agents();
  EXPECT_EQ(e.agents.note_offs.size(), 1u);
}

TEST_F(AgentGate, TheEditorClosingLetsGoOfTheAgentsNotes) {
  agents_setting(true);
  Editing& e = open(true);
  e.playing.agent(60, true, NOTE_VELOCITY);
  // This shared pointer keeps the note queue alive after the editor is gone, so that what was sent
  // during its destruction can still be read.
  const std::shared_ptr<midi::local_notes::LocalNotes> notes = e.playing.local_notes();
  editing_.reset();
  std::vector<midi::local_notes::Packet> sent;
  while (const auto word = notes->pop()) sent.push_back(*midi::local_notes::LocalNotes::unpack(*word));
  // The agent's note on and the release sent at closing, in that order and nothing else.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].on);
  EXPECT_FALSE(sent[1].on);
  EXPECT_EQ(sent[1].note, 60);
}

// An agent's stop is stronger than the forced flag but weaker than the player's switch. It takes
// effect in two steps: the call records it, and a later sync closes the endpoint.
TEST_F(AgentGate, AnAgentTurningAgentsOffKeepsThemOffEvenForcedUntilThePlayersSwitch) {
  agents_setting(true);
  zl58_plugin::agent::force(true);
  Editing& e = open(true);
  ASSERT_TRUE(e.agents.server.has_value());
  const ordered_json answer = ok("settings.set", R"({"agents": false})");
  EXPECT_EQ(answer["agents"], false);
  EXPECT_EQ(answer["agents_for_this_session"], false);
  EXPECT_TRUE(e.agents.agent_stopped);
  EXPECT_TRUE(e.agents.server.has_value());  // until the frame's calls are answered
  EXPECT_FALSE(settings::Settings::read(settings_file()).agents);

  // This is the sync that `serve_agents` makes once the frame's calls are answered.
  e.sync_agents();
  EXPECT_FALSE(e.agents.server.has_value());
  // `agents_allowed` is true again through the flag, yet `agent_stopped` still holds the endpoint
  // back.
  zl58_plugin::agent::force(true);
  e.sync_agents();
  EXPECT_FALSE(e.agents.server.has_value());
  e.set_agents(true);
  EXPECT_FALSE(e.agents.agent_stopped);
  EXPECT_TRUE(e.agents.server.has_value());
}

TEST_F(AgentGate, AnUnknownMethodIsRefusedAndTheStripPictureKept) {
  Editing& e = open();
  // Wrong case, a mere prefix, an empty name, and one character too many at the end: the lookup
  // neither trims nor guesses.
  for (const char* name : {"Describe", "parameters", "", "presets.list.", "parameters.get "}) {
    // Set anew for each name so that every case starts with a picture to lose.
    e.strip_picture = *platform::raster::Pixmap::make(2, 2);
    const auto error = fails(name);
    EXPECT_EQ(error.code(), zl58_plugin::agent::METHOD_NOT_FOUND);
    EXPECT_EQ(error.message(), fmt::format("unknown method `{}`", name));
    EXPECT_TRUE(e.strip_picture.has_value()) << name;
  }
}

TEST_F(AgentGate, TheStripPictureIsComposedAnewOnlyAfterACallThatChanged) {
  Editing& e = open();
  struct Case {
    const char* method;
    const char* params;
    bool succeeds;
    // True for methods that only read and for changes that were refused; a successful change drops
    // the picture.
    bool kept;
  };
  // The resonance of 2 is refused and so keeps the picture, although its method is one that
  // changes things.
  const Case cases[] = {
      {"parameters.get", R"({"ids": ["vcf_resonance"]})", true, true},
      {"settings.get", "{}", true, true},
      {"presets.list", "{}", true, true},
      {"parameters.set", R"({"values": {"vcf_resonance": 0.25}})", true, false},
      {"parameters.set", R"({"values": {"vcf_resonance": 2}})", false, true},
      {"parameters.set", R"({"values": {"vcf_resonance": 0.25}})", true, false},  // nothing moves, still a change call
      {"settings.set", R"({"lettering": "huge"})", false, true},
      {"presets.init", "{}", true, false},
  };
  for (const Case& c : cases) {
    e.strip_picture = *platform::raster::Pixmap::make(2, 2);
    EXPECT_EQ(call(c.method, c.params).has_value(), c.succeeds) << c.method << " " << c.params;
    EXPECT_EQ(e.strip_picture.has_value(), c.kept) << c.method << " " << c.params;
  }
}

}  // namespace
}  // namespace zl58_plugin::editor::agent
