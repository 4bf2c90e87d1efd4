/*
 * Runs the program inside the test with piped input and checks its exit code and both outputs.
 * Each command line gets a ping as input, so a pong shows that the program went on to serve, and
 * its absence that it ended while reading its arguments. The other tests hold the help text, the
 * answer to a tool call and the cutting of client names.
 */
#include "zl58_plugin/agent/bridge.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "zl58_plugin/agent/mcp_testing.h"

namespace zl58_plugin::agent::bridge {
namespace {

using mcp::testing::Ran;
using nlohmann::ordered_json;

// `args` is held by value, so the span that main gets from it stays valid until run_piped returns.
Ran run(std::vector<std::string_view> args, std::string_view input = "") {
  return mcp::testing::run_piped(input, [&](mcp::Streams streams) { return main(args, streams); });
}

// The request leaves out "jsonrpc" and must still be answered, with the member present in the
// reply.
constexpr std::string_view kPing = "{\"id\":1,\"method\":\"ping\"}\n";
constexpr std::string_view kPong = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n";

TEST(BridgeMain, ReadsTheCommandLineLeftToRight) {
  struct Case {
    std::vector<std::string_view> args;
    int code;
    std::string out;
    std::string err;
  };
  const std::string help(HELP);
  const std::string pong(kPong);
  // The first argument that decides wins: `--version --bogus` prints the version and gives 0,
  // while `--bogus --help` gives 2. The stray byte \xff must come back as U+FFFD, the bytes ef bf
  // bd, so the message stays valid UTF-8.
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
    const Ran ran = run(c.args, kPing);
    std::string shown;
    for (std::string_view arg : c.args) shown += std::string(arg) + " ";
    EXPECT_EQ(ran.code, c.code) << shown;
    EXPECT_EQ(ran.out, c.out) << shown;
    EXPECT_EQ(ran.err, c.err) << shown;
  }
}

TEST(BridgeMain, HelpIsTheFixedText) {
  EXPECT_EQ(HELP.size(), 478u);
  EXPECT_TRUE(HELP.ends_with("--version      Print the version\n"));
  // Reaches across the blank line between the two parts, so a line end lost where the string
  // literals join fails here.
  EXPECT_NE(HELP.find("with --agents), and renders presets to WAV files offline.\n\n--instance ID  "), std::string::npos);
}

TEST(BridgeMain, EveryToolAnswersThatNoInstanceRuns) {
  const Ran ran = run({}, "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tools/call\",\"params\":{\"name\":\"zl58_render\","
                          "\"arguments\":{\"init\":true}}}\n");
  // Fatal, because parsing the output of a failed run would throw instead of reporting the exit
  // code.
  ASSERT_EQ(ran.code, 0);
  const ordered_json reply = ordered_json::parse(ran.out);
  // Comparing the text fixes the order of the keys as well, "error" before "code".
  EXPECT_EQ(reply["result"]["structuredContent"].dump(),
            ordered_json({{"error", NO_INSTANCE}, {"code", GONE}}).dump());
  EXPECT_EQ(reply["result"]["isError"], true);
}

TEST(BridgeClient, KeepsTheFirst64CodePoints) {
  // The constructor only stores the folder, so it need not exist.
  Bridge bridge{"/nonexistent"};
  EXPECT_EQ(bridge.client_name, "mcp-client");
  bridge.client(std::string(70, 'n'));
  EXPECT_EQ(bridge.client_name, std::string(64, 'n'));
  std::string wide;
  // Each sign takes 3 bytes, so the name is 192 bytes long and yet exactly at the limit; the "x"
  // added below is the 65th code point and is dropped.
  for (int i = 0; i < 64; ++i) wide += "\xe2\x82\xac";  // €
  bridge.client(wide);
  EXPECT_EQ(bridge.client_name, wide);
  bridge.client(wide + "x");
  EXPECT_EQ(bridge.client_name, wide);
  // An empty name is kept as it is and does not bring back the default.
  bridge.client("");
  EXPECT_EQ(bridge.client_name, "");
}

}  // namespace
}  // namespace zl58_plugin::agent::bridge
