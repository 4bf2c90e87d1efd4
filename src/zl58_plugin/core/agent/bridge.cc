/*
 * Runs the agent server program: main reads the command line into a Bridge and passes it to
 * mcp::serve, and Bridge::call then sends a tool call either over the instance link or to code in
 * this process. Two pieces of state decide which instance is meant, the id in `chosen` and the
 * open connection in `link`. An open link takes precedence in current_id, so select has to drop a
 * link to a different instance when it changes the choice.
 */
#include "zl58_plugin/core/agent/bridge.h"

#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>

#include <fmt/format.h>

#include "base/unicode.h"
#include "zl58_plugin/core/agent/args.h"
#include "zl58_plugin/core/agent/audio/analyze.h"
#include "zl58_plugin/core/agent/audio/compare.h"
#include "zl58_plugin/core/agent/audio/experiment.h"
#include "zl58_plugin/core/agent/discovery.h"
#include "zl58_plugin/core/params/params.h"

namespace zl58_plugin::agent::bridge {
const std::string_view HELP =
    "zl58-mcp 0.1.2: Brackmoor's (the ZL-58's) Model Context Protocol server for AI\n"
    "agents. An MCP client starts it and talks to it on standard input and\n"
    "output; it operates the Brackmoor application open on this computer once\n"
    "that allows agents (SETTINGS > AGENTS: ALLOW, or the application started\n"
    "with --agents), and renders presets to WAV files offline.\n"
    "\n"
    "--instance ID  Act on this ZL-58 (zl58_instances lists them) rather than the only one open\n"
    "--version      Print the version\n";

namespace {

using nlohmann::ordered_json;

// The offline audio tools, which run in this program.
bool offline(std::string_view method) {
  return method == "audio.analyze" || method == "audio.compare" || method == "audio.preset_export" ||
         method == "audio.render" || method == "audio.experiment";
}

}  // namespace

Bridge::Bridge(std::filesystem::path dir, Timeouts timeouts) : agent_dir(std::move(dir)), timeouts(timeouts) {}

mcp::CallResult Bridge::call(const tools::AgentTool& tool, const ordered_json& arguments) {
  if (tool.served_by_instance) return forward(tool.method, arguments);
  if (tool.method == "instances") return instances();
  if (tool.method == "select") return select(arguments);
  if (tool.method == "audio.render" || tool.method == "audio.experiment") {
    // The source is resolved before the render loop is looked at, so a bad or unreachable source
    // is reported even when no loop is set.
    auto sound = sound_source(arguments);
    if (!sound) return tl::unexpected(sound.error());
    if (tool.method == "audio.render" && render_loop != nullptr) {
      return audio::render(arguments, std::move(sound->snapshot), sound->input_source, render_loop, claim);
    }
    if (tool.method == "audio.experiment" && render_loop != nullptr) {
      return audio::experiment::run(arguments, std::move(sound->snapshot), sound->input_source, render_loop, claim);
    }
  }
  if (tool.method == "audio.preset_export") return audio::export_preset(arguments);
  if (tool.method == "audio.analyze") return audio::analyze(arguments);
  if (tool.method == "audio.compare") return audio::compare(arguments);
  // Rendering and experiments get here when render_loop is null, the other offline tools having
  // returned above. Without this check they would fall through to forward and be sent to an
  // instance.
  if (offline(tool.method))
    return tl::unexpected(ApiError(INTERNAL_ERROR, fmt::format("`{}` is not part of this build yet", tool.name)));
  return forward(tool.method, arguments);
}

base::expected<audio::Source, ApiError> Bridge::sound_source(const ordered_json& arguments) {
  // Forwarding is handed over as a callback, so that a source named in the arguments is resolved
  // without any request to an instance.
  return audio::source(arguments, [&] { return forward("render.snapshot", ordered_json::object()); });
}

ordered_json Bridge::instances() {
  const std::vector<discovery::Record> live = discovery::live(agent_dir);
  // With neither a link nor a choice, this reads the live list again and counts a sole instance as
  // current: its entry then says true although `chosen` below is null.
  const std::optional<std::string> current = current_id();
  ordered_json list = ordered_json::array();
  for (const discovery::Record& record : live) {
    ordered_json entry = ordered_json::object();
    entry["id"] = record.id;
    entry["kind"] = record.kind;
    entry["version"] = record.version;
    entry["pid"] = record.pid;
    // A socket of another user's process is never talked to (a planted one).
    entry["compatible"] = record.protocol == PROTOCOL && record.same_user;
    entry["current"] = current == record.id;
    list.push_back(std::move(entry));
  }
  ordered_json result = ordered_json::object();
  // Taken before the list is moved into the result, since its contents cannot be relied on
  // afterwards.
  const bool none = list.empty();
  result["instances"] = std::move(list);
  result["chosen"] = chosen ? ordered_json(*chosen) : ordered_json(nullptr);
  result["bridge_version"] = VERSION;
  if (none) result["note"] = NO_INSTANCE;
  return result;
}

mcp::CallResult Bridge::select(const ordered_json& arguments) {
  const auto wanted = text_arg(arguments, "instance");
  if (!wanted) return tl::unexpected(wanted.error());
  for (const discovery::Record& record : discovery::live(agent_dir)) {
    // The text is compared whole: "12" matches process id 12, while " 12" or "012" does not. The
    // first match in the live list's order is taken.
    if (record.id != *wanted && std::to_string(record.pid) != *wanted) continue;
    chosen = record.id;
    // The next forwarded tool connects to the newly chosen instance.
    if (link && link->id != record.id) link.reset();
    ordered_json result = ordered_json::object();
    result["chosen"] = record.id;
    result["kind"] = record.kind;
    result["version"] = record.version;
    return result;
  }
  return tl::unexpected(
      ApiError(GONE, fmt::format("no ZL-58 `{}` is open; zl58_instances lists those that are", *wanted)));
}

std::optional<std::string> Bridge::current_id() {
  if (link) return link->id;
  // A chosen id is given back without a look at the live list, so it can name an instance that has
  // since closed.
  if (chosen) return chosen;
  const std::vector<discovery::Record> live = discovery::live(agent_dir);
  if (live.size() == 1) return live.front().id;
  return std::nullopt;
}

void Bridge::client(std::string_view name) {
  std::size_t at = 0;
  // Each step moves `at` past one code point, so the cut cannot split a character: 64 euro signs
  // of three bytes each keep all 192 bytes.
  for (std::size_t kept = 0; at < name.size() && kept < MAX_CLIENT_NAME; ++kept) base::unicode::next(name, at);
  client_name = base::unicode::lossy(name.substr(0, at));
}

int main(std::span<const std::string_view> args, offline::RenderLoop render_loop, offline::Claim claim,
         mcp::Streams streams) {
  Bridge bridge{discovery::dir()};
  bridge.render_loop = render_loop;
  bridge.claim = claim;
  const auto print = [&](std::string_view text) {
    return mcp::write_all(streams.out, text) ? 0 : mcp::io_failure(streams, errno);
  };
  const auto usage = [&](std::string_view message) {
    mcp::write_all(streams.err, message);
    return 2;
  };
  // Arguments take effect from left to right, and help, version or an error returns at once. Thus
  // `--version --bogus` prints the version and gives 0, while `--bogus --help` gives 2.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Arguments are text; one that is not UTF-8 is refused as unknown.
    if (!base::unicode::valid(arg)) {
      return usage("Unknown argument: " + base::unicode::lossy(arg) + ". Use --help.\n");
    }
    if (arg == "--instance") {
      if (i + 1 == args.size()) return usage("--instance requires an id. Use --help.\n");
      // Whatever follows is the id, even if it looks like an option: `--instance --help` chooses
      // the id `--help`. The bounds check has to come first, and a repeated option replaces the
      // earlier id.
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
