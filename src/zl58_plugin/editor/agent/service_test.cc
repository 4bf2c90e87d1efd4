/*
 * Checks what one frame of the editor does for agents through serve_agents(): it takes queued
 * calls from the endpoint's inbox, lets go of notes whose time has come, and ends the endpoint
 * when an agent asks for that. Its return value tells whether the frame had anything to do. Calls
 * are pushed straight into the inbox or sent over a real socket, and time moves only when a test
 * advances the clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/wait_testing.h"
#include "zl58_plugin/core/agent/agent.h"
#include "zl58_plugin/core/agent/server_testing.h"
#include "zl58_plugin/editor/editing_testing.h"

namespace zl58_plugin::editor::agent {
namespace {

namespace fs = std::filesystem;
namespace server = zl58_plugin::agent::server;
using namespace std::chrono_literals;
using nlohmann::ordered_json;

// The frame's service over a running endpoint, with the editor's clock in
// the test's hands.
class AgentService : public testing::AgentTest {
 protected:
  // The settings file has to be there before open(), which is when the endpoint starts. The path
  // is made relative because the directory helper writes below its own root.
  void SetUp() override {
    dir_.write(settings_file().lexically_relative(dir_.path()), "agents = true\n");
    open(true);
    ASSERT_TRUE(editing().agents.server.has_value());
  }
  server::Inbox& inbox() { return editing().agents.server->inbox(); }
  // Queues a call as a connection would, with nobody waiting for its answer.
  void queue(std::string method, ordered_json params) {
    // The null stands where a connection's way of answering would be; the state starts as QUEUED,
    // as for a call still waiting.
    ASSERT_TRUE(inbox().push(server::Job(std::move(method), std::move(params), nullptr,
                                         std::make_shared<std::atomic<server::JobState>>(server::JobState::QUEUED))));
  }
  // Counts the recorded value changes. Each `parameters.set` queued here changes one parameter, so
  // the number equals the calls carried out.
  std::size_t sets() {
    std::size_t count = 0;
    for (const auto& c : gui_->calls) count += c.op == presets::testing::GestureRecorder::SET;
    return count;
  }
};

TEST_F(AgentService, AFrameCarriesOutAtMostThirtyTwoCalls) {
  // Forty calls against a limit of 32 take two frames, 32 and then 8. The values run from 0.01 to
  // 0.40, so no call repeats the one before.
  for (int i = 0; i < 40; ++i) queue("parameters.set", {{"values", {{"vcf_resonance", (i + 1) / 100.0}}}});
  EXPECT_TRUE(editing().serve_agents());
  EXPECT_EQ(sets(), 32u);
  EXPECT_EQ(inbox().queued(), 8u);
  EXPECT_TRUE(editing().serve_agents());
  EXPECT_EQ(sets(), 40u);
  EXPECT_EQ(inbox().queued(), 0u);
  // A frame with an empty inbox and no note due reports that it did nothing.
  EXPECT_FALSE(editing().serve_agents());
}

TEST_F(AgentService, ANoteIsLetGoByTheFirstFrameAtOrAfterItsTime) {
  Editing& e = editing();
  e.playing.agent(60, true, NOTE_VELOCITY);
  e.playing.agent(62, true, NOTE_VELOCITY);
  // The later time is put first, so the service cannot count on the list being in order of time.
  e.agents.note_offs = {{62, clock_.now() + 20ms}, {60, clock_.now() + 10ms}};
  EXPECT_FALSE(e.serve_agents());
  // One nanosecond short of the 10 ms nothing may happen; the next nanosecond reaches the time
  // exactly, and that is enough.
  clock_.advance(10ms - 1ns);
  EXPECT_FALSE(e.serve_agents());
  clock_.advance(1ns);
  EXPECT_TRUE(e.serve_agents());
  EXPECT_EQ(e.playing.agent_notes(), (std::vector<std::uint8_t>{62}));
  ASSERT_EQ(e.agents.note_offs.size(), 1u);
  // A frame that comes far too late still lets the note go.
  clock_.advance(1h);
  EXPECT_TRUE(e.serve_agents());
  EXPECT_TRUE(e.playing.agent_notes().empty());
  EXPECT_TRUE(e.agents.note_offs.empty());
}

// An agent turning agents off is answered, and so are the calls beside
// it; then the endpoint is gone, and with it every note agents held.
TEST_F(AgentService, AnAgentsStopEndsTheEndpointAfterTheFrame) {
  // Sets the session's own switch as well, to show further down that the stop clears it.
  zl58_plugin::agent::force(true);
  Editing& e = editing();
  e.playing.agent(67, true, NOTE_VELOCITY);
  // Both paths are built now, because the server they are read from is gone after the frame.
  const fs::path socket = e.agents.server->folder() / (e.agents.server->record().id + ".sock");
  const fs::path record = e.agents.server->folder() / (e.agents.server->record().id + ".json");
  std::vector<std::unique_ptr<server::testing::Client>> clients;
  // The call that turns agents off sits in the middle, so one call before it and one after it must
  // still be answered.
  const char* const requests[] = {
      R"({"jsonrpc":"2.0","id":1,"method":"parameters.get","params":{"ids":["sync"]}})",
      R"({"jsonrpc":"2.0","id":2,"method":"settings.set","params":{"agents":false}})",
      R"({"jsonrpc":"2.0","id":3,"method":"presets.list","params":{}})",
  };
  for (const char* request : requests) {
    clients.push_back(std::make_unique<server::testing::Client>(socket));
    clients.back()->send(std::string(request) + "\n");
    // One at a time, so that the inbox holds them in this order.
    ASSERT_TRUE(base::testing::wait_until(server::testing::LONG_WAIT,
                                          [&] { return inbox().queued() == clients.size(); }));
  }
  EXPECT_TRUE(e.serve_agents());
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const auto line = clients[i]->line();
    ASSERT_TRUE(line.has_value()) << i;
    const ordered_json answer = ordered_json::parse(*line);
    EXPECT_EQ(answer["id"], i + 1);
    // A result rather than an error, also for the call that came after the stop.
    EXPECT_TRUE(answer.contains("result")) << *line;
  }
  EXPECT_FALSE(e.agents.server.has_value());
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(fs::exists(socket));
  EXPECT_TRUE(e.playing.agent_notes().empty());
  EXPECT_FALSE(zl58_plugin::agent::forced());
  // Syncing again must not bring the endpoint back: both the setting and the session's switch are
  // off by now.
  e.sync_agents();
  EXPECT_FALSE(e.agents.server.has_value());
}

}  // namespace
}  // namespace zl58_plugin::editor::agent
