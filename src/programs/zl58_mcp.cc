// The agent server program zl58_mcp: an MCP client starts it and talks to
// it on standard input and output. It needs no display and no sound device.
#include <csignal>
#include <string_view>
#include <vector>

#include "wrenfold_rt/watchdog.h"
#include "zl58_plugin/core/agent/bridge.h"
#include "zl58_plugin/offline_render.h"

namespace zl58_mcp {

int main(int argc, char** argv) {
  // A client that closes our output must make the next write fail (exit 1
  // with a message), not end the process silently.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = zl58_plugin::agent::bridge::main(args, &zl58_plugin::offline::render,
                                                      &zl58_plugin::offline::claim);
  // No thread of ours runs on into the static destructors.
  wrenfold_rt::stop_watchdog();
  return status;
}

}  // namespace zl58_mcp

int main(int argc, char** argv) { return zl58_mcp::main(argc, argv); }
