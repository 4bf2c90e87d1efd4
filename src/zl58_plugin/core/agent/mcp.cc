/*
 * Answers JSON-RPC 2.0 messages of the Model Context Protocol, read one a line from a file
 * descriptor. serve() decodes a line, passes the message to handle() and writes the reply, if
 * there is one, before it reads again. handle() drops notifications and client responses and
 * answers the protocol's methods from the helpers here, while a tool call goes out through the
 * BackendRef and comes back through tool_result(). This layer remembers nothing of earlier
 * messages, so it does not insist on `initialize` first. Replies are ordered_json, so the order of
 * the assignments is the order of the keys on the wire.
 */
#include "zl58_plugin/core/agent/mcp.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "base/io/json_lines.h"
#include "base/unicode.h"
#include "embedded/match_reference_prompt.h"

namespace zl58_plugin::agent::mcp {
namespace {

using nlohmann::ordered_json;

// Adjacent literals join with nothing between them, so each piece but the last ends in its own
// space. The tests pin the total length, the beginning, the end and the absence of line feeds, so
// an edit here needs one there.
constexpr std::string_view INSTRUCTIONS =
    "Tools for Brackmoor (ZL-58), a synthesizer module modelled from its circuit, open on this computer "
    "(its standalone application, with SETTINGS > AGENTS allowed or started with --agents). To fit a "
    "preset to a recording, use the zl58_match_reference prompt: zl58_analyze measures a local WAV, "
    "zl58_render renders candidates offline, zl58_compare compares them at matched levels with an A/B "
    "pair to listen to, zl58_experiment runs bounded batches of candidates over named note, chord, "
    "attack and release regions, and zl58_preset_export writes the chosen one as a preset's file; none "
    "of these needs the application open (start from init:true, a preset or a snapshot_file). For live "
    "control start with zl58_describe: every parameter's value in the units its panel's tip prints (a "
    "knob's rotation 0 to 1, a centre-detented pot -1 to +1, a selector's position by name, a switch "
    "true or false; the strip's VOICES a count, ENTROPY, WIDTH and INNER in %, DETUNE in cents, DRIVE "
    "and LEVEL in dB), its range or choices. Change them with zl58_set (refused, not clamped, outside "
    "their range), choose and save presets with the zl58_preset tools, play notes with zl58_play or "
    "zl58_note_on/zl58_note_off. Every change goes through the panel's own paths and shows on it at "
    "once; the player sees what you do. zl58_render renders a preset, the initial sound or the live "
    "sound (captured with zl58_snapshot) to a WAV file offline, without the application's audio; a "
    "preset or init:true needs no application open.";

// Both descriptions appear word for word in the expected prompts/list reply of the tests.
constexpr std::string_view PROMPT_DESCRIPTION =
    "Fit a Brackmoor preset to a local audio recording with measured offline renders and level-matched "
    "listening, and deliver it as a preset's file.";
constexpr std::string_view REFERENCE_DESCRIPTION =
    "The absolute path of the local recording, and the part or passage to reproduce.";

// The member `key` of `value`, or none when `value` is no object or lacks it.
const ordered_json* member(const ordered_json& value, std::string_view key) {
  // Client data arrives unchecked: for params of [1] the answer is none, the same as for a missing
  // key, so callers need no type check before a lookup.
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

// The text at `key`, or none when it is absent or no text.
const std::string* text_at(const ordered_json& value, std::string_view key) {
  const ordered_json* found = member(value, key);
  // The pointer leads into `value` itself and lasts no longer than that JSON value stays alive and
  // unchanged.
  return found && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// JSON text that cannot fail: text that is not UTF-8 is written with U+FFFD.
std::string dump(const ordered_json& value, int indent = -1) {
  try {
    // The library's default handler throws on text that is not UTF-8. The default indent of -1
    // gives compact output, in which line feeds inside strings are escaped, and serve() needs that
    // to keep a reply on one line.
    return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
  } catch (const ordered_json::exception&) {
    return {};
  }
}

ordered_json initialize(detail::BackendRef backend, const ordered_json& params) {
  // The newest version stands unless the client asks for a known one: "2025-03-26" is echoed,
  // while "2099-01-01", a number or no version at all gives "2025-11-25".
  std::string_view version = PROTOCOL_VERSIONS[0];
  if (const std::string* asked = text_at(params, "protocolVersion")) {
    for (std::string_view known : PROTOCOL_VERSIONS) {
      if (*asked == known) version = known;
    }
  }
  if (const ordered_json* info = member(params, "clientInfo")) {
    // A name that is not text, such as 7, is passed over without failing the handshake. A repeated
    // `initialize` reports its name again.
    if (const std::string* name = text_at(*info, "name")) backend.client(*name);
  }
  ordered_json result = ordered_json::object();
  result["protocolVersion"] = version;
  // ordered_json stores its members in a vector, so adding a key to `result` can move the ones
  // already there. `capabilities` must be filled before "serverInfo" is added, and `server` before
  // "instructions", or the references would dangle.
  ordered_json& capabilities = result["capabilities"] = ordered_json::object();
  capabilities["tools"] = {{"listChanged", false}};
  capabilities["prompts"] = {{"listChanged", false}};
  ordered_json& server = result["serverInfo"] = ordered_json::object();
  server["name"] = "zl-58";
  server["title"] = "Brackmoor (ZL-58)";
  server["version"] = "0.1.2";
  result["instructions"] = INSTRUCTIONS;
  return result;
}

ordered_json prompts_list() {
  ordered_json argument = ordered_json::object();
  argument["name"] = "reference";
  argument["description"] = REFERENCE_DESCRIPTION;
  argument["required"] = true;
  ordered_json prompt = ordered_json::object();
  prompt["name"] = PROMPT_NAME;
  prompt["description"] = PROMPT_DESCRIPTION;
  // array() settles the type; a bare brace list is left to the library, which reads a list of
  // pairs that begin with text as an object.
  prompt["arguments"] = ordered_json::array({std::move(argument)});
  ordered_json result = ordered_json::object();
  result["prompts"] = ordered_json::array({std::move(prompt)});
  return result;
}

std::optional<ordered_json> prompts_get(const ordered_json& params) {
  const std::string* name = text_at(params, "name");
  const ordered_json* arguments = member(params, "arguments");
  const std::string* reference = arguments ? text_at(*arguments, "reference") : nullptr;
  // Trimming serves this test alone: " \t " is refused, but a reference with text in it goes into
  // the prompt with its outer spaces kept.
  if (!name || *name != PROMPT_NAME || !reference || base::unicode::trim(*reference).empty()) return std::nullopt;
  std::string text(prompt_text());
  text += "\n\nThe reference the user gives: ";
  text += *reference;
  ordered_json content = ordered_json::object();
  content["type"] = "text";
  content["text"] = std::move(text);
  ordered_json message = ordered_json::object();
  message["role"] = "user";
  message["content"] = std::move(content);
  ordered_json result = ordered_json::object();
  result["description"] = "Brackmoor reference matching";
  result["messages"] = ordered_json::array({std::move(message)});
  return result;
}

// Two kinds of failure leave here. An unknown tool or arguments of the wrong type give a JSON-RPC
// error and never reach the backend; a failure of the tool itself is a normal reply whose result
// has isError true.
ordered_json tools_call(detail::BackendRef backend, const ordered_json& id, const ordered_json& params) {
  const std::string* text = text_at(params, "name");
  const std::string name = text ? *text : std::string();
  const ordered_json* given = member(params, "arguments");
  // Absent arguments become {}, but a given null stays null and is refused below. The name is
  // looked up first, so an unknown tool with null arguments is reported as an unknown tool.
  const ordered_json arguments = given ? *given : ordered_json::object();
  const std::optional<tools::AgentTool> tool = tools::find(name);
  if (!tool) return error(id, INVALID_PARAMS, "unknown tool `" + name + "`");
  if (!arguments.is_object()) return error(id, INVALID_PARAMS, "`arguments` must be an object");
  return reply(id, tool_result(backend.call(*tool, arguments)));
}

}  // namespace

ordered_json reply(ordered_json id, ordered_json result) {
  ordered_json out = ordered_json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = std::move(id);
  out["result"] = std::move(result);
  return out;
}

ordered_json error(ordered_json id, std::int64_t code, std::string_view message) {
  ordered_json body = ordered_json::object();
  body["code"] = code;
  body["message"] = message;
  ordered_json out = ordered_json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = std::move(id);
  out["error"] = std::move(body);
  return out;
}

// Takes the outcome by value so that the value and its images can be moved into the result without
// copies.
ordered_json tool_result(CallResult outcome) {
  ordered_json structured;
  bool is_error = false;
  if (outcome) {
    structured = std::move(*outcome);
  } else {
    const ApiError& failure = outcome.error();
    structured = ordered_json::object();
    structured["error"] = failure.message();
    structured["code"] = failure.code();
    // data() tells no data from data that is null: the first leaves "details" out, the second
    // writes "details":null.
    if (const ordered_json* data = failure.data()) structured["details"] = *data;
    is_error = true;
  }

  ordered_json images = ordered_json::array();
  if (structured.is_object() && structured.contains("__mcp_images")) {
    // The entry goes and the last entry takes its place in the key order
    // (a swap-remove); the others keep theirs.
    const std::string last_key = std::prev(structured.end()).key();
    ordered_json kept = ordered_json::object();
    // With the keys a, __mcp_images, b, c the result is a, c, b. The value of c moves out when the
    // loop meets the images, so c is skipped at its own turn; storing it again would overwrite it
    // with the null that a move leaves.
    for (auto entry = structured.begin(); entry != structured.end(); ++entry) {
      if (entry.key() == "__mcp_images") {
        // An entry that is no array is dropped and adds no content items.
        if (entry->is_array()) images = std::move(*entry);
        // When the images entry is itself the last one, nothing has to fill its place.
        if (last_key != "__mcp_images") kept[last_key] = std::move(structured[last_key]);
      } else if (entry.key() != last_key || !kept.contains(last_key)) {
        kept[entry.key()] = std::move(*entry);
      }
    }
    structured = std::move(kept);
  }

  ordered_json text_item = ordered_json::object();
  text_item["type"] = "text";
  // Must come after the images are taken out, so that their data is not repeated in the text, and
  // before `structured` is moved away below.
  text_item["text"] = dump(structured, 2);
  ordered_json content = ordered_json::array({std::move(text_item)});
  for (ordered_json& image : images) content.push_back(std::move(image));

  ordered_json out = ordered_json::object();
  out["content"] = std::move(content);
  if (structured.is_object()) {
    out["structuredContent"] = std::move(structured);
  } else {
    // The array [1,"two"] becomes {"result":[1,"two"]} here, while the text item above still shows
    // the bare array.
    out["structuredContent"] = {{"result", std::move(structured)}};
  }
  out["isError"] = is_error;
  return out;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A pipe may take part of the data: if 4 of 10 bytes are written, the next turn offers the
    // remaining 6.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // On EINTR nothing was written, so the same bytes are offered again. On other errors errno
      // is left for the caller to report.
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

int io_failure(const Streams& streams, int error_number) {
  // The outcome of this write is ignored: the exit code is 1 even when the message cannot be
  // delivered.
  write_all(streams.err, std::string("zl58-mcp: ") + std::strerror(error_number) + "\n");
  return 1;
}

std::string_view prompt_text() {
  const auto bytes = embedded::match_reference_prompt();
  // The view does not own its bytes, and `bytes` ends with this function, so
  // match_reference_prompt() must not return a container that owns them.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

namespace detail {

std::optional<ordered_json> handle(BackendRef backend, const params::Zl58Params& params,
                                   const ordered_json& message) {
  if (!message.is_object()) {
    return error(nullptr, INVALID_REQUEST, "expected a JSON-RPC object (batches are not taken)");
  }
  const ordered_json* given_id = member(message, "id");
  // Whether a reply is due depends on `given_id`, not on this value: "id":null counts as a request
  // and is answered with null, while a missing id makes a notification.
  const ordered_json id = given_id ? *given_id : ordered_json();
  const std::string* method = text_at(message, "method");
  if (!method) {
    // A message with an id and a "result" or "error" is the client's own response and gets no
    // reply. A method that is not text counts as missing.
    if (!given_id || message.contains("result") || message.contains("error")) return std::nullopt;
    return error(id, INVALID_REQUEST, "missing method");
  }
  // A notification: nothing is done, whatever it names.
  if (!given_id) return std::nullopt;
  const ordered_json* given_params = member(message, "params");
  const ordered_json empty = ordered_json::object();
  const ordered_json& arguments = given_params ? *given_params : empty;

  if (*method == "initialize") return reply(id, initialize(backend, arguments));
  if (*method == "ping") return reply(id, ordered_json::object());
  if (*method == "tools/list") return reply(id, ordered_json{{"tools", tools::list(params)}});
  if (*method == "tools/call") return tools_call(backend, id, arguments);
  // `initialize` announces no resources, yet a client that asks gets an empty list here instead of
  // an unknown method error.
  if (*method == "resources/list") return reply(id, ordered_json{{"resources", ordered_json::array()}});
  if (*method == "resources/templates/list") {
    return reply(id, ordered_json{{"resourceTemplates", ordered_json::array()}});
  }
  if (*method == "prompts/list") return reply(id, prompts_list());
  if (*method == "prompts/get") {
    if (std::optional<ordered_json> result = prompts_get(arguments)) return reply(id, std::move(*result));
    // prompts_get() does not say what was wrong, so this one message covers a wrong name and a
    // missing or blank reference.
    return error(id, INVALID_PARAMS, "use the prompt zl58_match_reference with arguments.reference");
  }
  return error(id, METHOD_NOT_FOUND, "unknown method `" + *method + "`");
}

int serve(BackendRef backend, const params::Zl58Params& params, Streams streams) {
  base::json_lines::LineReader reader;
  const auto read = [&](char* into, std::size_t size) -> std::ptrdiff_t {
    const ssize_t count = ::read(streams.in, into, size);
    // Standard input that is not open reads as the end of the input.
    if (count < 0 && errno == EBADF) return 0;
    return count;
  };
  std::string line;
  for (;;) {
    // Declared inside the loop so that it starts empty for each line and no earlier reply is sent
    // twice.
    std::optional<ordered_json> answer;
    switch (reader.next(read, line)) {
      case base::json_lines::Status::end: return 0;
      case base::json_lines::Status::failed: return io_failure(streams, reader.error());
      case base::json_lines::Status::too_long:
        // The line was not decoded, so its id is unknown and the reply carries null.
        answer = error(nullptr, INVALID_REQUEST, "the message is too long");
        break;
      case base::json_lines::Status::line: {
        auto decoded = base::json_lines::decode(line);
        // The outer layer holds a parse fault, the inner one is empty for a blank line, which
        // leaves `answer` empty too.
        if (!decoded) {
          answer = error(nullptr, PARSE_ERROR, decoded.error());
        } else if (*decoded) {
          answer = handle(backend, params, **decoded);
        }
        break;
      }
    }
    if (!answer) continue;
    std::string text = dump(*answer);
    text += '\n';
    if (!write_all(streams.out, text)) return io_failure(streams, errno);
  }
}

}  // namespace detail
}  // namespace zl58_plugin::agent::mcp
