// The agent server program's state and the host of its MCP layer: the
// Bridge decides where each tool call runs, and bridge::main is the
// program (command line, then the serve loop).
//
// This Bridge knows no instance link yet: it answers every tool as the full
// Bridge does when no instance runs, with GONE and NO_INSTANCE.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "zl58_plugin/agent/mcp.h"

namespace zl58_plugin::agent::bridge {

// The program's version, which the command line and the instance list
// report.
inline constexpr std::string_view VERSION = "0.1.2";
// The client's name until `initialize` names it, and the longest name kept
// (in code points).
inline constexpr std::string_view DEFAULT_CLIENT = "mcp-client";
inline constexpr std::size_t MAX_CLIENT_NAME = 64;
// The agent error's text when no instance allows agents.
inline constexpr std::string_view NO_INSTANCE =
    "No Brackmoor (ZL-58) allows agents on this computer. Open the Brackmoor application and turn on "
    "SETTINGS > AGENTS: ALLOW (or start it with --agents), then try again. zl58_render renders a preset or "
    "init:true without it.";

// The program's "--help" text (478 bytes).
extern const std::string_view HELP;

struct Bridge {
  explicit Bridge(std::filesystem::path dir) : agent_dir(std::move(dir)) {}

  std::filesystem::path agent_dir;  // fixed for the run; nothing is created in it here
  std::string client_name{DEFAULT_CLIENT};
  std::optional<std::string> chosen;  // the chosen instance's id (--instance)
  std::uint64_t requests = 0;         // the id of the last request sent to an instance

  // Backend call: the tool's value or its agent error.
  mcp::CallResult call(const tools::AgentTool& tool, const nlohmann::ordered_json& arguments);
  // Backend client: keeps the first MAX_CLIENT_NAME code points of `name`.
  void client(std::string_view name);
};

// The program with its arguments (the program's name left out): builds
// the Bridge on the agent folder, reads the command line, then serves.
// Gives the exit code: 0 (end of input, --help, --version), 1 (a failed
// read or write), 2 (a bad command line).
int main(std::span<const std::string_view> args, mcp::Streams streams = {});

}  // namespace zl58_plugin::agent::bridge
