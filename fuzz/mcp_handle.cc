// The MCP message handler over any decoded lines, with a backend that
// echoes the arguments (images included) or fails with them as its data:
// every reply is a JSON-RPC 2.0 reply that can be written, a message without
// an id gets none, an error never carries data, and a tool result keeps its
// images out of the structured content.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "base/io/json_lines.h"
#include "fuzz/fuzz.h"
#include "zl58_plugin/core/agent/mcp.h"
#include "zl58_plugin/core/params/params.h"

namespace mcp = zl58_plugin::agent::mcp;
using nlohmann::ordered_json;

namespace {

// Splits each input into lines, decodes every line as a message of its own, and hands it to the
// handler with a backend that keeps no state. The backend returns its arguments unchanged, so
// whatever the input puts there travels on into the tool result, or into an error's data when a
// "fail" member is present. The loop then compares the shape of each reply with the message that
// caused it.
struct Echo {
  mcp::CallResult call(const zl58_plugin::agent::tools::AgentTool&, const ordered_json& arguments) {
    // Presence alone selects the failure, so the seed's "fail":null also refuses. On arguments
    // that are not an object, find returns end() and they are echoed.
    if (const auto fail = arguments.find("fail"); fail != arguments.end()) {
      return tl::unexpected(zl58_plugin::agent::ApiError(-32004, "refused").with_data(*fail));
    }
    return arguments;
  }
  void client(std::string_view) {}
};

}  // namespace

void zl58_fuzz_seeds(fuzz::Seeds& seeds) {
  seeds.add("session",
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-03-26\","
            "\"clientInfo\":{\"name\":\"f\"}}}\n{\"method\":\"notifications/initialized\"}\n"
            "{\"id\":2,\"method\":\"ping\"}\n{\"id\":[3],\"method\":\"prompts/get\",\"params\":{\"name\":"
            "\"zl58_match_reference\",\"arguments\":{\"reference\":\" /a.wav \"}}}\n");
  // Covers an echoed image list between two ordinary arguments, a refused call, a call without
  // params, and messages with an id but no method.
  seeds.add("tools",
            "{\"id\":4,\"method\":\"tools/call\",\"params\":{\"name\":\"zl58_render\",\"arguments\":{\"a\":1,"
            "\"__mcp_images\":[{\"type\":\"image\"}],\"z\":2}}}\n{\"id\":5,\"method\":\"tools/call\",\"params\":"
            "{\"name\":\"zl58_set\",\"arguments\":{\"fail\":null}}}\n{\"id\":6,\"method\":\"tools/call\"}\n"
            "{\"id\":7,\"result\":{}}\n{\"id\":8}\n[1]\n");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const zl58_plugin::params::Zl58Params params;
  Echo backend;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= input.size()) {
    const std::size_t feed = input.find('\n', start);
    const std::string_view line = input.substr(start, feed == std::string_view::npos ? feed : feed - start);
    // Starting one past the end stops the loop. For "a\nb" the lines are "a" with start 2, then
    // "b" with start 4, which exceeds the size of 3. Empty input still gives one empty line.
    start = feed == std::string_view::npos ? input.size() + 1 : feed + 1;
    const auto message = base::json_lines::decode(line);
    if (!message || !*message) continue;
    const std::optional<ordered_json> reply = mcp::handle(backend, params, **message);
    const bool has_id = (*message)->is_object() && (*message)->contains("id");
    if (!reply) {
      // Silence is allowed for an id without a string method, such as the seed's
      // {"id":7,"result":{}}.
      if ((*message)->is_object() && has_id && (*message)->contains("method") && (**message).at("method").is_string()) {
        fuzz::broken("a request without a reply");
      }
      continue;
    }
    if ((*message)->is_object() && !has_id) fuzz::broken("a reply to a message without an id");
    // ordered_json keeps insertion order, so begin() is the member written first. The object and
    // size tests come first because key() needs an object iterator that points at a member.
    if (!reply->is_object() || reply->size() != 3 || reply->begin().key() != "jsonrpc" || (*reply)["jsonrpc"] != "2.0") {
      fuzz::broken("a reply that is not JSON-RPC 2.0");
    }
    // Echoed strings may hold invalid UTF-8, on which the default error handler would throw.
    reply->dump(-1, ' ', false, ordered_json::error_handler_t::replace);  // must not throw
    if (const auto error = reply->find("error"); error != reply->end()) {
      // Exactly two members means that the data attached by the backend cannot have slipped
      // through.
      if (error->size() != 2 || !(*error)["code"].is_number_integer() || !(*error)["message"].is_string()) {
        fuzz::broken("an error that is not a code and a message");
      }
    } else if (const auto result = reply->find("result"); result != reply->end() && result->contains("isError")) {
      const ordered_json& structured = (*result)["structuredContent"];
      if (!structured.is_object() || structured.contains("__mcp_images")) fuzz::broken("images left in the result");
      if ((*result)["content"].empty() || (*result)["content"][0]["type"] != "text") fuzz::broken("no text first");
    }
  }
  return 0;
}
