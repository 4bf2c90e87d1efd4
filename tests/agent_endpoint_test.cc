// The agent endpoint answering another process over its socket, as the
// agent server program does.
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/temp_dir.h"
#include "zl58_plugin/core/agent/discovery.h"
#include "zl58_plugin/core/agent/server.h"
#include "zl58_plugin/core/agent/server_testing.h"

// Starts a server in a temporary folder and lets a spawned helper program send three JSON-RPC
// lines to its socket, then compares what the helper printed byte for byte with the expected
// answers. hello and ping are answered without the window's handler, while parameters.get travels
// through the server's inbox to it. The count of one executed job at the end checks that split.
extern char** environ;

namespace {

using namespace zl58_plugin::agent;
using nlohmann::ordered_json;

// Runs the helper with `arguments`; its standard output and exit status.
std::pair<std::string, int> run_client(const std::vector<std::string>& arguments) {
  int out[2];
  if (::pipe(out) != 0) return {"", -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output goes into the pipe. Standard error stays the test's own, so the helper's
  // complaints appear in the test log.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // The pointers borrow the strings of `arguments`, which must stay unchanged until the spawn has
  // returned.
  std::vector<char*> argv{const_cast<char*>(ZL58_AGENT_LINE_CLIENT)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, ZL58_AGENT_LINE_CLIENT, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string output;
  if (spawned == 0) {
    char block[4096];
    pollfd wanted{out[0], POLLIN, 0};
    ssize_t got = 0;
    // End of file arrives only because the parent has closed its own write end above; 30 s without
    // output also ends the loop.
    while (::poll(&wanted, 1, 30'000) > 0 && (got = ::read(out[0], block, sizeof block)) > 0)
      output.append(block, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  if (spawned == 0) ::waitpid(child, &status, 0);
  // A helper killed by a signal counts as -1, like a failed spawn, so 0 means a normal exit.
  return {output, spawned == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(AgentEndpoint, AnotherProcessSaysHelloPingsAndCallsAServedMethod) {
  base::TempDir temp;
  const auto folder = temp.path() / "agents";
  auto server = server::Server::start_in(folder, "standalone", "standalone-77");
  ASSERT_TRUE(server.has_value()) << server.error();
  server::testing::Window window(server->inbox(), [](const server::Job& job) -> server::Outcome {
    if (job.method() != "parameters.get") return tl::unexpected(ApiError(METHOD_NOT_FOUND, "not here"));
    return ordered_json{{"keys", job.params().at("keys")}, {"values", {{"level", 0.5}}}};
  });
  const auto [output, status] = run_client({
      server->record().endpoint,
      R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"name":"test client"}})",
      R"({"jsonrpc":"2.0","id":2,"method":"ping"})",
      R"({"jsonrpc":"2.0","id":"three","method":"parameters.get","params":{"keys":["level"]}})",
  });
  EXPECT_EQ(status, 0);
  // Doubled braces are fmt's escape for single ones. The pid is this process's, since the server
  // runs here and not in the helper.
  EXPECT_EQ(output,
            fmt::format(R"~({{"jsonrpc":"2.0","id":1,"result":{{"name":"Brackmoor (ZL-58)","id":"standalone-77","kind":"standalone","version":"0.1.2","protocol":1,"pid":{}}}}})~"
                        "\n"
                        R"({{"jsonrpc":"2.0","id":2,"result":{{}}}})"
                        "\n"
                        R"({{"jsonrpc":"2.0","id":"three","result":{{"keys":["level"],"values":{{"level":0.5}}}}}})"
                        "\n",
                        ::getpid()));
  EXPECT_EQ(window.executed(), 1u);
}

}  // namespace
