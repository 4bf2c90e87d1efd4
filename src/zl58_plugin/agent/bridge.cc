/*
 * Runs the agent server program: main reads the arguments from left to right, notes the chosen
 * instance in the Bridge and hands it to mcp::serve. An option that prints, or a bad argument,
 * returns at once, so nothing after it is read and nothing is served. While serving, the Bridge is
 * the backend that answers tool calls and keeps the client's name.
 */
#include "zl58_plugin/agent/bridge.h"

#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>

#include "base/unicode.h"
#include "zl58_plugin/agent/discovery.h"
#include "zl58_plugin/params/params.h"

namespace zl58_plugin::agent::bridge {
// The version is spelled out here as well as in VERSION, so the two must change together; a test
// holds the length at 478 bytes.
const std::string_view HELP =
    "zl58-mcp 0.1.2: Brackmoor's (the ZL-58's) Model Context Protocol server for AI\n"
    "agents. An MCP client starts it and talks to it on standard input and\n"
    "output; it operates the Brackmoor application open on this computer once\n"
    "that allows agents (SETTINGS > AGENTS: ALLOW, or the application started\n"
    "with --agents), and renders presets to WAV files offline.\n"
    "\n"
    "--instance ID  Act on this ZL-58 (zl58_instances lists them) rather than the only one open\n"
    "--version      Print the version\n";

mcp::CallResult Bridge::call(const tools::AgentTool&, const nlohmann::ordered_json&) {
  return tl::unexpected(ApiError(GONE, std::string(NO_INSTANCE)));
}

void Bridge::client(std::string_view name) {
  std::size_t at = 0;
  // `next` moves `at` past one code point, so the cut never splits a character: 70 letters stop at
  // 64, while 64 euro signs keep all their 192 bytes.
  for (std::size_t kept = 0; at < name.size() && kept < MAX_CLIENT_NAME; ++kept) base::unicode::next(name, at);
  client_name = base::unicode::lossy(name.substr(0, at));
}

int main(std::span<const std::string_view> args, mcp::Streams streams) {
  Bridge bridge{discovery::dir()};
  const auto print = [&](std::string_view text) {
    return mcp::write_all(streams.out, text) ? 0 : mcp::io_failure(streams, errno);
  };
  const auto usage = [&](std::string_view message) {
    // The result of this write is ignored: a bad command line gives 2 even when the message cannot
    // be written.
    mcp::write_all(streams.err, message);
    return 2;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Arguments are text; one that is not UTF-8 is refused as unknown.
    if (!base::unicode::valid(arg)) {
      return usage("Unknown argument: " + base::unicode::lossy(arg) + ". Use --help.\n");
    }
    if (arg == "--instance") {
      if (i + 1 == args.size()) return usage("--instance requires an id. Use --help.\n");
      // Whatever follows is the id, even "--help", and the increment keeps the loop from reading
      // it as an option. A later --instance replaces an earlier one.
      const std::string_view id = args[++i];
      if (!base::unicode::valid(id)) {
        return usage("Unknown argument: " + base::unicode::lossy(id) + ". Use --help.\n");
      }
      bridge.chosen = std::string(id);
    } else if (arg == "-h" || arg == "--help") {
      return print(HELP);
    } else if (arg == "-V" || arg == "--version") {
      return print("zl58-mcp " + std::string(VERSION) + "\n");
    } else {
      return usage("Unknown argument: " + std::string(arg) + ". Use --help.\n");
    }
  }
  const params::Zl58Params params;
  return mcp::serve(bridge, params, streams);
}

}  // namespace zl58_plugin::agent::bridge
