/*
 * Tests the server program at two levels: main is run on piped streams with a command line and
 * input, and a Bridge is called directly, often against Peer objects that play scripted instances
 * in a temporary agent folder. Outcomes are mostly compared as exact text, with `shown` turning a
 * value or an agent error into one line. Several tests also check what must not happen, through
 * the link, the request counter and the messages a peer has heard.
 */
#include "zl58_plugin/core/agent/bridge.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "base/wait_testing.h"
#include "zl58_plugin/core/offline/offline.h"
#include "zl58_plugin/core/params/params.h"
#include "zl58_plugin/core/agent/bridge_testing.h"
#include "zl58_plugin/core/agent/discovery_testing.h"
#include "zl58_plugin/core/agent/mcp_testing.h"
#include "zl58_plugin/core/agent/server_testing.h"

namespace zl58_plugin::agent::bridge {
namespace {

using mcp::testing::Ran;
using nlohmann::ordered_json;

// Gives main `input` as its whole standard input, so serving stops when that ends and the exit
// code can be checked. The two null arguments leave it without a render loop and without a claim
// on workers.
Ran run(std::vector<std::string_view> args, std::string_view input = "") {
  return mcp::testing::run_piped(input, [&](mcp::Streams streams) { return main(args, nullptr, nullptr, streams); });
}

// Given to each command line below: the PONG on standard output shows that main went on to serve,
// and its absence that it returned while still reading arguments.
constexpr std::string_view PING = "{\"id\":1,\"method\":\"ping\"}\n";
constexpr std::string_view PONG = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n";

TEST(BridgeMain, ReadsTheCommandLineLeftToRight) {
  struct Case {
    std::vector<std::string_view> args;
    int code;
    std::string out;
    std::string err;
  };
  const std::string help(HELP);
  const std::string pong(PONG);
  const std::vector<Case> cases = {
      {{"-V"}, 0, "zl58-mcp 0.1.2\n", ""},
      {{"--version", "--bogus"}, 0, "zl58-mcp 0.1.2\n", ""},
      {{"-h"}, 0, help, ""},
      {{"--help", "--bogus"}, 0, help, ""},
      {{"--bogus", "--help"}, 2, "", "Unknown argument: --bogus. Use --help.\n"},
      {{"-v"}, 2, "", "Unknown argument: -v. Use --help.\n"},
      {{"--instance"}, 2, "", "--instance requires an id. Use --help.\n"},
      {{"--instance", "a", "--instance"}, 2, "", "--instance requires an id. Use --help.\n"},
      {{"bad\xff"}, 2, "", "Unknown argument: bad\xef\xbf\xbd. Use --help.\n"},
      // The id is taken unchanged, an option's name included, and the
      // program goes on to serve.
      {{"--instance", "--help"}, 0, pong, ""},
      {{"--instance", "a", "--instance", " b "}, 0, pong, ""},
      {{}, 0, pong, ""},
  };
  for (const Case& c : cases) {
    const Ran ran = run(c.args, PING);
    // Joins the arguments so that a failed check names its case.
    std::string shown;
    for (std::string_view arg : c.args) shown += std::string(arg) + " ";
    EXPECT_EQ(ran.code, c.code) << shown;
    EXPECT_EQ(ran.out, c.out) << shown;
    EXPECT_EQ(ran.err, c.err) << shown;
  }
}

TEST(BridgeMain, HelpIsTheFixedText) {
  // The size guards the whole text against a stray edit, and the search below also pins the blank
  // line between the description and the options.
  EXPECT_EQ(HELP.size(), 478u);
  EXPECT_TRUE(HELP.ends_with("--version      Print the version\n"));
  EXPECT_NE(HELP.find("with --agents), and renders presets to WAV files offline.\n\n--instance ID  "), std::string::npos);
}

TEST(BridgeMain, AnInstanceToolAnswersThatNoInstanceRuns) {
  base::TempDir home;
  // Points the program at a folder inside a fresh temporary directory, so that instances open on
  // the machine running the test do not affect the answer.
  discovery::testing::Environment environment(
      discovery::testing::Environment::current_with("ZL58_AGENT_DIR", (home.path() / "agents").string()));
  const Ran ran = run({}, "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tools/call\",\"params\":{\"name\":\"zl58_describe\","
                          "\"arguments\":{}}}\n");
  ASSERT_EQ(ran.code, 0);
  const ordered_json reply = ordered_json::parse(ran.out);
  // The failure arrives as a tool result marked isError, with the agent error inside it, rather
  // than as a JSON-RPC error.
  EXPECT_EQ(reply["result"]["structuredContent"].dump(),
            ordered_json({{"error", NO_INSTANCE}, {"code", GONE}}).dump());
  EXPECT_EQ(reply["result"]["isError"], true);
}

TEST(BridgeClient, KeepsTheFirst64CodePoints) {
  // The folder does not have to exist, because setting the client's name only changes a field.
  Bridge bridge{"/nonexistent"};
  EXPECT_EQ(bridge.client_name, "mcp-client");
  bridge.client(std::string(70, 'n'));
  EXPECT_EQ(bridge.client_name, std::string(64, 'n'));
  std::string wide;
  // Three bytes each, 192 in all, so a limit counted in bytes would cut this name. With "x" added
  // there are 65 code points and only the last one goes.
  for (int i = 0; i < 64; ++i) wide += "\xe2\x82\xac";  // €
  bridge.client(wide);
  EXPECT_EQ(bridge.client_name, wide);
  bridge.client(wide + "x");
  EXPECT_EQ(bridge.client_name, wide);
  // An empty name replaces the earlier one; the default does not come back.
  bridge.client("");
  EXPECT_EQ(bridge.client_name, "");
}

// ---- instances and the selection, against scripted instances

using testing::Conversation;
using testing::Peer;
using testing::ROOMY;
using testing::shown;
using namespace std::chrono_literals;

// Answers the hello, then every call with {"from": its id, "method": ...}.
Peer::Script answering(std::string id) {
  // The id is captured by value because the script runs after this function has returned.
  return [id](Conversation& c) {
    if (!c.hello()) return;
    while (const auto call = c.request()) c.result(*call, {{"from", id}, {"method", call->value("method", "")}});
  };
}

// The lookup is dereferenced unchecked, so `name` has to be one of the tools in the table.
tools::AgentTool tool(std::string_view name) { return *tools::find(name); }


// The order of the members matters: `folder` is built from `temp`, which must be initialised
// first. Only the path is made here, so a test that needs the folder itself without a Peer calls
// discovery::ensure.
struct Agents {
  base::TempDir temp;
  std::filesystem::path folder = temp.path() / "agents";
};


TEST(BridgeInstances, WithNoInstanceTheListSaysHowAndToolsOpenNoSocket) {
  Agents agents;
  ASSERT_TRUE(discovery::ensure(agents.folder).has_value());
  Bridge bridge(agents.folder, ROOMY);
  const ordered_json empty = {
      {"instances", ordered_json::array()}, {"chosen", nullptr}, {"bridge_version", "0.1.2"}, {"note", NO_INSTANCE}};
  // Comparing dumped text also fixes the order of the keys, which ordered_json keeps as they were
  // inserted.
  EXPECT_EQ(shown(bridge.call(tool("zl58_instances"), ordered_json::object())), "result " + empty.dump());
  EXPECT_EQ(shown(bridge.call(tool("zl58_describe"), ordered_json::object())), "error -32003 " + std::string(NO_INSTANCE));
  EXPECT_EQ(shown(bridge.forward("render.snapshot", ordered_json::object())), "error -32003 " + std::string(NO_INSTANCE));
  EXPECT_FALSE(bridge.link.has_value());
  EXPECT_EQ(bridge.requests, 0u) << "no request was sent";
  EXPECT_EQ(bridge.current_id(), std::nullopt);
}

TEST(BridgeInstances, TwoInstancesAndNoneChosenAskForAChoice) {
  Agents agents;
  // Listed by start time, then id: 77 started first.
  Peer later(agents.folder, 12, answering("standalone-12"), 1, 1'700'000'100);
  // Created second and with the greater id, but with a start time 100 lower than the other's. A
  // list sorted by creation or by id would therefore put it in the wrong place.
  Peer first(agents.folder, 77, answering("standalone-77"), 1, 1'700'000'000);
  Bridge bridge(agents.folder, ROOMY);
  const auto entry = [](std::string_view id, std::uint32_t pid, bool current) {
    return ordered_json{{"id", id},   {"kind", "standalone"}, {"version", "0.1.2"},
                        {"pid", pid}, {"compatible", true},   {"current", current}};
  };
  const ordered_json both = {{"instances", {entry("standalone-77", 77, false), entry("standalone-12", 12, false)}},
                             {"chosen", nullptr},
                             {"bridge_version", "0.1.2"}};
  EXPECT_EQ(shown(bridge.call(tool("zl58_instances"), ordered_json::object())), "result " + both.dump());
  EXPECT_EQ(shown(bridge.call(tool("zl58_describe"), ordered_json::object())),
            R"(error -32005 several ZL-58s are open: choose one with zl58_select data {"instances":["standalone-77","standalone-12"]})");
  EXPECT_FALSE(bridge.link.has_value());

  // Chosen by its process id; the answer names the record's id.
  EXPECT_EQ(shown(bridge.call(tool("zl58_select"), {{"instance", "12"}})),
            R"(result {"chosen":"standalone-12","kind":"standalone","version":"0.1.2"})");
  EXPECT_EQ(bridge.chosen, "standalone-12");
  // This call opens the link, which the checks below need in order to tell a kept link from a
  // closed one.
  EXPECT_EQ(shown(bridge.call(tool("zl58_describe"), ordered_json::object())),
            R"(result {"from":"standalone-12","method":"describe"})");
  const ordered_json listed = *bridge.call(tool("zl58_instances"), ordered_json::object());
  EXPECT_EQ(listed["instances"][0]["current"], false);
  EXPECT_EQ(listed["instances"][1]["current"], true);
  EXPECT_EQ(listed["chosen"], "standalone-12");
  EXPECT_FALSE(listed.contains("note"));

  // Choosing the same one again keeps the link; another closes it, and the
  // next tool goes to the new one.
  ASSERT_TRUE(bridge.call(tool("zl58_select"), {{"instance", "standalone-12"}}).has_value());
  EXPECT_TRUE(bridge.link.has_value());
  // Read before the switch, so that the wait below is satisfied only by a conversation that ends
  // after this point.
  const int before = later.finished();
  ASSERT_TRUE(bridge.call(tool("zl58_select"), {{"instance", "standalone-77"}}).has_value());
  EXPECT_FALSE(bridge.link.has_value());
  // The peer notices the closed socket on its own thread, so the count may rise a little after
  // select has returned.
  EXPECT_TRUE(base::testing::wait_until(server::testing::LONG_WAIT, [&] {
    return later.finished() > before;
  })) << "the old link was closed";
  EXPECT_EQ(shown(bridge.call(tool("zl58_describe"), ordered_json::object())),
            R"(result {"from":"standalone-77","method":"describe"})");
}

TEST(BridgeInstances, ASelectionThatFindsNothingChangesNothing) {
  Agents agents;
  Peer peer(agents.folder, 4242, answering("standalone-4242"));
  Bridge bridge(agents.folder, ROOMY);
  // Set directly, so that the first case already has an earlier choice to preserve.
  bridge.chosen = "standalone-4242";
  struct Case {
    ordered_json arguments;
    std::string outcome;
  };
  // Only a whole id or process id matches: a leading space or the kind alone finds nothing. The
  // number 4242 is refused for its type, although the text "4242" would have matched, and null
  // counts as a missing argument.
  const std::vector<Case> cases = {
      {{{"instance", "standalone-9"}}, "error -32003 no ZL-58 `standalone-9` is open; zl58_instances lists those that are"},
      {{{"instance", " 4242"}}, "error -32003 no ZL-58 ` 4242` is open; zl58_instances lists those that are"},
      {{{"instance", "standalone"}}, "error -32003 no ZL-58 `standalone` is open; zl58_instances lists those that are"},
      {{{"instance", 4242}}, "error -32602 `instance` must be a string"},
      {{{"instance", nullptr}}, "error -32602 `instance` is required"},
      {ordered_json::object(), "error -32602 `instance` is required"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(bridge.call(tool("zl58_select"), c.arguments)), c.outcome) << c.arguments.dump();
    EXPECT_EQ(bridge.chosen, "standalone-4242");
  }
  EXPECT_TRUE(peer.heard().empty()) << "selecting opens no link";
}

TEST(BridgeInstances, AChosenInstanceThatIsGoneFailsEveryCall) {
  Agents agents;
  Peer other(agents.folder, 4242, answering("standalone-4242"));
  Bridge bridge(agents.folder, ROOMY);
  bridge.chosen = "standalone-99";
  // Called twice because the first failure must not clear the choice. If it did, the second call
  // would fall back to the only open instance, 4242, and succeed there.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(shown(bridge.call(tool("zl58_describe"), ordered_json::object())),
              "error -32003 the ZL-58 chosen (standalone-99) has closed; zl58_instances lists those open");
    EXPECT_EQ(bridge.chosen, "standalone-99");
  }
  // The id is still reported although no such instance is live, since current_id does not check a
  // choice against the list.
  EXPECT_EQ(bridge.current_id(), "standalone-99");
  EXPECT_TRUE(other.heard().empty());
}

TEST(BridgeInstances, TheClientsNameGoesWithTheNextHello) {
  Agents agents;
  // Accepts the greeting and then only holds the connection until the Bridge closes it, so what
  // the peer hears is hellos alone.
  Peer peer(agents.folder, 4242, [](Conversation& c) {
    if (c.hello()) c.until_closed();
  });
  std::string wide;
  for (int i = 0; i < 64; ++i) wide += "\xe2\x82\xac";  // €
  // Each pass builds a new Bridge and so opens a new link with its own hello. That makes exactly
  // two messages; a third would mean that "later" had been sent as well.
  for (const std::string& name : {std::string(70, 'n'), wide}) {
    Bridge bridge(agents.folder, ROOMY);
    bridge.client(name);
    ASSERT_TRUE(bridge.connect().has_value());
    // A later name is kept for the next link, not sent on this one.
    bridge.client("later");
  }
  const auto heard = peer.heard();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].request["params"]["name"], std::string(64, 'n'));
  EXPECT_EQ(heard[1].request["params"]["name"], wide);
}

// ---- the sound of the render and experiment tools

TEST(BridgeSound, TheLiveSoundIsTheInstancesSnapshot) {
  Agents agents;
  params::Zl58Params params;
  params.seed->store(31);
  params.vcf_frequency.set_normalized(0.25f);
  const offline::Snapshot live = offline::Snapshot::capture(params);
  // What the instance answers, changed between calls (the peer answers on
  // its own thread).
  std::mutex answer_lock;
  ordered_json answer = live.serialize();
  const auto answer_with = [&](ordered_json value) {
    const std::lock_guard lock(answer_lock);
    answer = std::move(value);
  };
  // The script uses the lock and the answer by reference from the peer's thread. Both are declared
  // before the peer, so they are destroyed after it.
  Peer peer(agents.folder, 4242, [&](Conversation& c) {
    if (!c.hello()) return;
    while (const auto call = c.request()) {
      // Locked only once a request has arrived. Held while waiting for one, the lock would block
      // answer_with on the test's thread.
      const std::lock_guard lock(answer_lock);
      c.result(*call, answer);
    }
  });
  Bridge bridge(agents.folder, ROOMY);

  const auto sound = bridge.sound_source(ordered_json::object());
  ASSERT_TRUE(sound.has_value()) << sound.error().message();
  EXPECT_EQ(sound->snapshot, live);
  EXPECT_FALSE(sound->input_source.has_value());
  const auto heard = peer.heard();
  // The hello is the first message and the snapshot request the second, which is why index 1 is
  // examined.
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].request["method"], "render.snapshot");
  EXPECT_EQ(heard[1].request["params"], ordered_json::object());

  // Another source asks the instance nothing.
  ASSERT_TRUE(bridge.sound_source(ordered_json{{"init", true}}).has_value());
  EXPECT_EQ(peer.heard().size(), 2u);

  // From here the peer sends well-formed JSON that is not a snapshot, first an object with an
  // unknown field and then a bare string. No render loop is set on this Bridge, so getting -32004
  // rather than -32603 also shows that the source is read first.
  answer_with(ordered_json{{"snapshot", "garbage"}});
  EXPECT_EQ(shown(bridge.call(tool("zl58_render"), ordered_json::object())),
            "error -32004 the instance returned a snapshot this bridge cannot read: unknown field `snapshot`, expected "
            "one of `format`, `build`, `parameters`, `fields`, `seed`");
  answer_with("garbage");
  // A null `preset_file` counts as not given, so the experiment still asks for the live sound.
  EXPECT_EQ(shown(bridge.call(tool("zl58_experiment"), ordered_json{{"preset_file", nullptr}})),
            "error -32004 the instance returned a snapshot this bridge cannot read: invalid type: string, expected "
            "struct Snapshot");
}

TEST(BridgeSound, TheSourceComesFirstAndNeedsNoInstanceUnlessLive) {
  Agents agents;
  ASSERT_TRUE(discovery::ensure(agents.folder).has_value());
  Bridge bridge(agents.folder, ROOMY);
  EXPECT_EQ(shown(bridge.call(tool("zl58_render"), ordered_json::object())), "error -32003 " + std::string(NO_INSTANCE));
  // The text "true" is not the boolean and is refused, instead of being ignored in favour of the
  // live sound.
  EXPECT_EQ(shown(bridge.call(tool("zl58_render"), ordered_json{{"init", "true"}})), "error -32602 `init` must be true");
  EXPECT_EQ(shown(bridge.call(tool("zl58_experiment"), ordered_json{{"init", true}, {"preset", "x"}})),
            "error -32602 choose only one of init, snapshot, snapshot_file, preset or preset_file (none: the live sound)");
  const auto initial = bridge.sound_source(ordered_json{{"init", true}});
  ASSERT_TRUE(initial.has_value());
  EXPECT_EQ(initial->snapshot, *offline::Snapshot::initial_on({}));
  // Even the call that wanted the live sound sent nothing: it failed while looking for an
  // instance, before a request was counted.
  EXPECT_EQ(bridge.requests, 0u);
}

TEST(BridgeSound, RenderAndExportRunInTheProgram) {
  Agents agents;
  base::TempDir out;
  Bridge bridge(agents.folder, ROOMY);
  // At 8000 samples a second, 0.1 seconds makes the 800 frames expected below. Each call names its
  // own folder, so that the refused one can be checked for leaving nothing behind.
  const auto render_args = [&](const char* folder) {
    return ordered_json{{"init", true},
                        {"notes", ordered_json::parse("[[60, 0, 0.05]]")},
                        {"seconds", 0.1},
                        {"sample_rate", 8000},
                        {"output_dir", (out.path() / folder).string()}};
  };
  // Without a render loop the tool is not part of the build.
  EXPECT_EQ(shown(bridge.call(tool("zl58_render"), render_args("none"))),
            "error -32603 `zl58_render` is not part of this build yet");
  // The refusal comes before any output is prepared, so the folder is not created.
  EXPECT_FALSE(std::filesystem::exists(out.path() / "none"));

  // The program's loop is the instrument's (tested with it); a silent one
  // shows what the Bridge hands it and makes of its answer.
  bridge.render_loop = [](const offline::Snapshot& snapshot, const offline::Request& request,
                          unsigned) -> base::expected<offline::Render, ApiError> {
    // Shows that `init` reached the loop as the initial sound, with no instance involved.
    EXPECT_EQ(snapshot, *offline::Snapshot::initial_on({}));
    // The length follows from the request, so the frame count checked below also tests that the
    // seconds and the sample rate were passed on.
    const auto frames = static_cast<std::size_t>(offline::sample_at(request.seconds, request.sample_rate));
    offline::Render out;
    for (auto& channel : out.channels) channel.assign(frames, 0.0f);
    return out;
  };
  const auto rendered = bridge.call(tool("zl58_render"), render_args("render"));
  ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
  EXPECT_EQ((*rendered)["frames"], 800);
  // Silence has no finite level in decibels; for samples that are all zero the tool reports
  // -240.0.
  EXPECT_EQ((*rendered)["peak_dbfs"], -240.0);
  EXPECT_EQ((*rendered)["snapshot"], offline::Snapshot::initial_on({})->serialize());

  // The snapshot from the render's answer goes in unchanged, which shows that one tool's output is
  // accepted as the other's input.
  const auto exported = bridge.call(tool("zl58_preset_export"), ordered_json{{"snapshot", (*rendered)["snapshot"]},
                                                                             {"name", "From the bridge"},
                                                                             {"output_dir", (out.path() / "preset").string()}});
  ASSERT_TRUE(exported.has_value()) << exported.error().message();
  EXPECT_EQ((*exported)["name"], "From the bridge");
  // Still zero after a render and an export, so both ran in this process without asking an
  // instance.
  EXPECT_EQ(bridge.requests, 0u);
  EXPECT_EQ(shown(bridge.call(tool("zl58_preset_export"), ordered_json::object())),
            "error -32602 give exactly one of snapshot or snapshot_file");
}

}  // namespace
}  // namespace zl58_plugin::agent::bridge
