// The editor's agent service: the agent endpoint while this instance serves
// agents (only the standalone application does), the error its last start
// gave, and the note-offs that agents asked for with a duration.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zl58_plugin/agent/server.h"

namespace zl58_plugin::editor::agent {

struct Agents {
  using Instant = std::chrono::steady_clock::time_point;

  std::optional<zl58_plugin::agent::server::Server> server;  // none: agents are not served
  std::optional<std::string> start_error;                     // why the last start failed
  bool resync = false;  // a settings change made by an agent call: match the server to it after the frame's jobs
  std::vector<std::pair<std::uint8_t, Instant>> timed;  // (note, when its note-off is due)
};

}  // namespace zl58_plugin::editor::agent
