// The instance side of the agents' JSON-RPC 2.0: framing, the checks of a
// request, the answers to "hello" and "ping", and the response object.
#include "zl58_plugin/core/agent/server.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include <fmt/format.h>

#include "base/io/json.h"
#include "zl58_plugin/core/agent/tools.h"

namespace zl58_plugin::agent::server {
namespace {

using nlohmann::ordered_json;

bool served(std::string_view method) {
  const auto methods = tools::instance_methods();
  return std::find(methods.begin(), methods.end(), method) != methods.end();
}

ordered_json hello(const discovery::Record& record) {
  ordered_json result = ordered_json::object();
  result["name"] = HELLO_NAME;
  result["id"] = record.id;
  result["kind"] = record.kind;
  result["version"] = record.version;
  result["protocol"] = PROTOCOL;
  result["pid"] = record.pid;
  return result;
}

}  // namespace

void Lines::append(std::string_view bytes) { buffer_.append(bytes); }

std::optional<std::string> Lines::next() {
  const auto end = buffer_.find('\n', std::max(scanned_, start_));
  if (end == std::string::npos) {
    scanned_ = buffer_.size();
    return std::nullopt;
  }
  std::string line = buffer_.substr(start_, end - start_);
  start_ = end + 1;
  scanned_ = start_;
  // Taken bytes are dropped once they are the larger part, so that many
  // short lines cost no more than their length.
  if (start_ > buffer_.size() / 2) {
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  return line;
}

ordered_json response(ordered_json id, Outcome outcome) {
  ordered_json answer = ordered_json::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = std::move(id);
  if (outcome) {
    answer["result"] = std::move(*outcome);
  } else {
    answer["error"] = outcome.error().to_json();
  }
  return answer;
}

std::string answer_line(const ordered_json& answer) {
  // A result holding ill-formed UTF-8 is sent with U+FFFD, never dropped.
  std::string line = answer.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  line.push_back('\n');
  return line;
}

std::optional<ordered_json> request(std::string_view line, const discovery::Record& record, Inbox& inbox,
                                    const std::atomic<bool>& stop, Probe client_gone) {
  // base::json's depth limit: a line of a million brackets is refused
  // before it can cost the stack of whoever copies or prints it.
  auto parsed = base::json::parse_ordered(line);
  if (!parsed) return response(nullptr, tl::unexpected(ApiError(PARSE_ERROR, std::move(parsed.error()))));
  ordered_json& value = *parsed;

  std::optional<ordered_json> id;
  if (value.is_object()) {
    if (const auto found = value.find("id"); found != value.end()) id = std::move(*found);
  }
  const auto refuse = [&](const char* message) {
    return response(id ? std::move(*id) : ordered_json(nullptr),
                    tl::unexpected(ApiError(INVALID_REQUEST, message)));
  };
  if (!value.is_object()) return refuse("expected a JSON-RPC 2.0 object");
  if (const auto version = value.find("jsonrpc");
      version == value.end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0")
    return refuse("expected a JSON-RPC 2.0 object");
  const auto method_member = value.find("method");
  if (method_member == value.end() || !method_member->is_string()) return refuse("missing method");
  std::string method = method_member->get<std::string>();
  ordered_json params = ordered_json::object();
  if (const auto found = value.find("params"); found != value.end()) params = std::move(*found);

  Outcome outcome;
  if (method == "hello") {
    outcome = hello(record);  // whatever the params: a client may name itself there
  } else if (method == "ping") {
    outcome = ordered_json::object();
  } else if (!served(method)) {
    outcome = tl::unexpected(ApiError(METHOD_NOT_FOUND, fmt::format("unknown method `{}`", method)));
  } else if (!params.is_object()) {
    outcome = tl::unexpected(ApiError::params("`params` must be an object"));
  } else {
    outcome = inbox.ask(std::move(method), std::move(params), stop, client_gone);
  }
  // A notification is carried out all the same, but never answered.
  if (!id) return std::nullopt;
  return response(std::move(*id), std::move(outcome));
}

}  // namespace zl58_plugin::agent::server
