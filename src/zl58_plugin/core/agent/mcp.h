// The agent server program's protocol layer: one parsed JSON-RPC 2.0
// message of the Model Context Protocol in, one reply object (or nothing,
// for notifications and the client's own responses) out; and the serve loop
// that reads one message a line and writes one reply a line.
//
// The layer answers the protocol's own methods itself and hands every tool
// call to its host, the Backend. The binding is static: `handle` and
// `serve` take any type with the two members below, so a test can pass a
// recording backend where the program passes its Bridge.
#pragma once

#include <concepts>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include "base/expected.h"

#include "base/function_ref.h"
#include "zl58_plugin/core/agent/agent.h"
#include "zl58_plugin/core/agent/tools.h"

namespace zl58_plugin::params {
class Zl58Params;
}

namespace zl58_plugin::agent::mcp {

// What a tool call gives: its value, or the agent error it failed with.
using CallResult = base::expected<nlohmann::ordered_json, ApiError>;

// The host of the layer:
//   call(tool, arguments): carries out the tool (its catalogue entry) with
//     the arguments object;
//   client(name): the client named itself in `initialize`.
template <typename B>
concept Backend = requires(B& backend, const tools::AgentTool& tool, const nlohmann::ordered_json& arguments,
                           std::string_view name) {
  { backend.call(tool, arguments) } -> std::same_as<CallResult>;
  backend.client(name);
};

// The protocol versions answered, newest first; the first is also the
// answer to a client that asks for none of them.
inline constexpr std::string_view PROTOCOL_VERSIONS[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
inline constexpr std::string_view PROMPT_NAME = "zl58_match_reference";

// The reply to a request: "jsonrpc", "id", "result".
nlohmann::ordered_json reply(nlohmann::ordered_json id, nlohmann::ordered_json result);
// An error reply: "jsonrpc", "id", "error" with "code" and "message" (never
// "data").
nlohmann::ordered_json error(nlohmann::ordered_json id, std::int64_t code, std::string_view message);
// A tool's outcome as an MCP tool result: "content" (the outcome as pretty
// JSON text, then the images a result lists under "__mcp_images"),
// "structuredContent" (always an object) and "isError".
nlohmann::ordered_json tool_result(CallResult outcome);

// The reference-matching prompt's Markdown text (built into the program).
std::string_view prompt_text();

// The program's file descriptors.
struct Streams {
  int in = 0;
  int out = 1;
  int err = 2;
};

// Writes all of `bytes` on `fd`, repeating interrupted and partial writes;
// false (errno set) on a failure.
bool write_all(int fd, std::string_view bytes);
// The end of the program on a failed read or write: writes
// "zl58-mcp: <the system's description>" on `streams.err`; gives exit code 1.
int io_failure(const Streams& streams, int error_number);

namespace detail {

// The backend as the non-template code sees it: references to the two
// members of one Backend, valid for one call.
struct BackendRef {
  base::FunctionRef<CallResult(const tools::AgentTool&, const nlohmann::ordered_json&)> call;
  base::FunctionRef<void(std::string_view)> client;
};

std::optional<nlohmann::ordered_json> handle(BackendRef backend, const params::Zl58Params& params,
                                             const nlohmann::ordered_json& message);
int serve(BackendRef backend, const params::Zl58Params& params, Streams streams);

template <Backend B>
auto with_ref(B& backend, auto&& body) {
  const auto call = [&](const tools::AgentTool& tool, const nlohmann::ordered_json& arguments) {
    return backend.call(tool, arguments);
  };
  const auto client = [&](std::string_view name) { backend.client(name); };
  return body(BackendRef{call, client});
}

}  // namespace detail

// The reply to one parsed message, or none for a notification or a
// response of the client. `params` serves only to build the tools' input
// schemas. Keeps no state of its own.
// (The result is std::optional<nlohmann::ordered_json>, deduced so that
// this header needs no complete JSON type.)
template <Backend B>
auto handle(B& backend, const params::Zl58Params& params, const nlohmann::ordered_json& message) {
  return detail::with_ref(backend, [&](auto ref) { return detail::handle(ref, params, message); });
}

// Reads messages from `streams.in`, one a line, until its end, and writes
// each reply as one line of compact JSON on `streams.out`. Gives 0 at the
// end of the input, or 1 after a failed read or write, once
// "zl58-mcp: <the system's description>" is written on `streams.err`.
// A closed output is such a failure only when SIGPIPE is ignored.
template <Backend B>
int serve(B& backend, const params::Zl58Params& params, Streams streams = {}) {
  return detail::with_ref(backend, [&](auto ref) { return detail::serve(ref, params, streams); });
}

}  // namespace zl58_plugin::agent::mcp
