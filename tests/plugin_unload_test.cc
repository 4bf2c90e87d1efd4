// A host that removes the instrument unloads the library: every thread the
// library started must be gone by then. Each round is a process of its own
// (plugin_unload_child) that plays a POLY chord, ends the library through its
// format's exit (CLAP deinit, VST3 ModuleExit), unloads it and checks that it
// is the only thread left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/temp_dir.h"

extern char** environ;

namespace {

struct Ended {
  int status = 0;
  bool timed_out = false;
  std::string err;
};

// Runs the child with a bound of a minute; its standard error is kept.
Ended run_child(const std::string& format, const std::string& library, const base::TempDir& dir) {
  const std::string err_path = (dir.path() / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> words = {ZL58_UNLOAD_CHILD, format, library};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  Ended ended;
  const int spawned = posix_spawn(&child, ZL58_UNLOAD_CHILD, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ended.err = "posix_spawn failed";
    ended.status = -1;
    return ended;
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (waitpid(child, &ended.status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      kill(child, SIGKILL);
      waitpid(child, &ended.status, 0);
      ended.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream err(err_path);
  std::stringstream text;
  text << err.rdbuf();
  ended.err = text.str();
  return ended;
}

std::string describe(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

void twenty_rounds(const std::string& format, const std::string& library) {
  const base::TempDir dir;
  for (int round = 1; round <= 20; ++round) {
    const Ended ended = run_child(format, library, dir);
    ASSERT_FALSE(ended.timed_out) << "round " << round << " did not end:\n" << ended.err;
    ASSERT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0)
        << "round " << round << ": " << describe(ended.status) << "\n"
        << ended.err;
  }
}

TEST(PluginUnload, NoThreadOutlivesTheClapLibrary) { twenty_rounds("clap", ZL58_CLAP_PATH); }

TEST(PluginUnload, NoThreadOutlivesTheVst3Library) { twenty_rounds("vst3", ZL58_VST3_BINARY); }

}  // namespace
