// The agent server program's state and the host of its MCP layer: the
// Bridge decides where each tool call runs (an instance's tools go over the
// instance link, the others run here), lists and chooses the running
// instances, and bridge::main is the program (command line, then the serve
// loop).
//
// The instance link (link.cc) is the client side of an instance's agent
// endpoint: one Unix-domain socket to the chosen instance, greeted with a
// hello that must report protocol 1, then one JSON-RPC request a line at a
// time. It connects only to instances that the agent folder's live list
// accepted, and only when the process listening runs as this user.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include "base/expected.h"
#include <utility>

#include "zl58_plugin/core/agent/audio.h"
#include "zl58_plugin/core/agent/discovery.h"
#include "zl58_plugin/core/agent/mcp.h"
#include "zl58_plugin/core/agent/socket.h"
#include "zl58_plugin/core/offline/offline.h"

namespace base::json_lines {
class LineReader;
}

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

// The only protocol generation of an instance's endpoint this program
// speaks.
inline constexpr std::uint64_t PROTOCOL = 1;
// The longest answer line taken from an instance (its bytes before the line
// feed); a longer one ends the link rather than being held.
inline constexpr std::size_t MAX_ANSWER = 64 * 1024 * 1024;

// How long each read and each write call on the link may wait.
struct Timeouts {
  std::chrono::milliseconds read{15'000};
  std::chrono::milliseconds write{5'000};
};

// The open link to one instance. Dropping it closes both handles.
struct Connection {
  Connection(std::string id, socket::Owned stream, socket::Owned reading);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  std::string id;        // the id of the record it was opened from
  socket::Owned stream;  // written
  socket::Owned reading;  // a second handle of the same socket, read through `reader`
  std::unique_ptr<base::json_lines::LineReader> reader;
};

struct Bridge {
  explicit Bridge(std::filesystem::path dir, Timeouts timeouts = {});

  std::filesystem::path agent_dir;  // fixed for the run; nothing is created in it here
  std::string client_name{DEFAULT_CLIENT};
  std::optional<std::string> chosen;  // the chosen instance's id (--instance, zl58_select)
  std::optional<Connection> link;     // the open link to an instance
  std::uint64_t requests = 0;         // the id of the last request sent to an instance
  Timeouts timeouts;
  // Plays zl58_render's requests: the program's is offline::render; none
  // leaves the tool out of the build.
  offline::RenderLoop render_loop = nullptr;
  // Gives the renders of zl58_render and zl58_experiment workers from the
  // machine's budget: the program's is offline::claim; none renders on
  // this thread alone.
  offline::Claim claim = nullptr;

  // Backend call: the tool's value or its agent error. An instance's tools
  // are forwarded; zl58_instances and zl58_select are answered here.
  mcp::CallResult call(const tools::AgentTool& tool, const nlohmann::ordered_json& arguments);
  // Backend client: keeps the first MAX_CLIENT_NAME code points of `name`,
  // sent with the next hello.
  void client(std::string_view name);

  // The "instances" tool's answer: the live instances, the chosen id, this
  // program's version and, with no instance, the note saying how to allow
  // agents.
  nlohmann::ordered_json instances();
  // The "select" tool: the live instance whose id, or process id in
  // decimal, is the "instance" argument becomes the chosen one; a link to
  // another instance is closed.
  mcp::CallResult select(const nlohmann::ordered_json& arguments);

  // The sound zl58_render and zl58_experiment play, taken before either
  // tool's own work: from the one source argument given, else the current
  // instance's live sound ("render.snapshot" over the link).
  base::expected<audio::Source, ApiError> sound_source(const nlohmann::ordered_json& arguments);

  // The instance tools act on: the open link's, else the chosen one, else
  // the only live instance; none otherwise.
  std::optional<std::string> current_id();

  // The instance's answer to `method` with `params` over the link, opened
  // as needed. A reused link that turns out closed is opened once more and
  // the request sent again (with a new id); nothing else is retried.
  mcp::CallResult forward(std::string_view method, const nlohmann::ordered_json& params);
  // Makes sure a link is open: the target's socket, connected, checked to
  // belong to this user, given its time-outs, then greeted with a hello.
  base::expected<void, ApiError> connect();
  // Sends one request on the link and reads lines until its answer. A
  // failure with TIMED_OUT, BUSY or GONE drops the link.
  mcp::CallResult exchange(std::string_view method, const nlohmann::ordered_json& params);
  // The live record of the instance to connect to: the chosen one, else the
  // only one; GONE or SEVERAL_INSTANCES otherwise.
  base::expected<discovery::Record, ApiError> target();
};

// The program with its arguments (the program's name left out): builds
// the Bridge on the agent folder with `render_loop` and `claim`, reads the
// command line, then serves.
// Gives the exit code: 0 (end of input, --help, --version), 1 (a failed
// read or write), 2 (a bad command line).
int main(std::span<const std::string_view> args, offline::RenderLoop render_loop, offline::Claim claim = nullptr,
         mcp::Streams streams = {});

}  // namespace zl58_plugin::agent::bridge
