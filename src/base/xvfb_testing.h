// For tests that need a real X server: starts a private Xvfb for the test
// program and stops it by its pid when the object goes. The server picks a
// free display number itself and reports it through -displayfd, so test
// programs run side by side never collide.
//
//   auto server = base::testing::Xvfb::start();          // with MIT-SHM
//   auto plain = base::testing::Xvfb::start({.shared_memory = false});
//   ASSERT_TRUE(server) << server.error();
//   (*server)->display()   // ":N", for xcb_connect or DISPLAY
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.h"

namespace base::testing {

struct XvfbOptions {
  bool shared_memory = true;             // false starts the server without MIT-SHM
  std::string screen = "1920x1080x24";   // screen 0's size and depth
};

// Ends a test's child process `pid`: SIGTERM, then at most five seconds for
// it to go, SIGKILL after that; reaped either way.
inline void stop_child(pid_t pid) {
  kill(pid, SIGTERM);
  bool ended = false;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int ready;
    do ready = poll(&p, 1, 5000);
    while (ready < 0 && errno == EINTR);
    ended = ready > 0;
    close(pidfd);
  }
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

class Xvfb {
 public:
  // The server is up and accepts connections when this returns a value.
  static base::expected<std::unique_ptr<Xvfb>, std::string> start(const XvfbOptions& options = {}) {
    const std::string program = find_program("Xvfb");
    if (program.empty()) return tl::unexpected(std::string("Xvfb is not installed (package xvfb)."));
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(std::string("pipe: ") + std::strerror(errno));
    const std::string fd_text = std::to_string(fds[1]);
    std::vector<std::string> args = {program, "-displayfd", fd_text, "-nolisten", "tcp", "-noreset",
                                     "-screen", "0", options.screen};
    if (!options.shared_memory) {
      args.push_back("-extension");
      args.push_back("MIT-SHM");
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
      const int err = errno;
      close(fds[0]);
      close(fds[1]);
      return tl::unexpected(std::string("fork: ") + std::strerror(err));
    }
    if (pid == 0) {
      // Only async-signal-safe calls until exec.
      fcntl(fds[1], F_SETFD, 0);
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    std::unique_ptr<Xvfb> server(new Xvfb(pid));
    auto number = read_display(fds[0], pid);
    close(fds[0]);
    if (!number) return tl::unexpected(number.error());
    server->display_ = ":" + *number;
    return server;
  }

  ~Xvfb() { stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }
  // Points DISPLAY of this process at the server, for code that connects to
  // the default display.
  void use() const { setenv("DISPLAY", display_.c_str(), 1); }

 private:
  explicit Xvfb(pid_t pid) : pid_(pid) {}

  static std::string find_program(const std::string& name) {
    const char* path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
      start = end + 1;
    }
    return {};
  }

  // The display number that the server writes once it is ready.
  static base::expected<std::string, std::string> read_display(int fd, pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text;
    while (text.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return tl::unexpected(std::string("Xvfb did not report its display within 20 s."));
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      char chunk[32];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        return tl::unexpected("Xvfb ended before reporting a display (status " + std::to_string(status) + ").");
      }
      text.append(chunk, static_cast<size_t>(n));
    }
    text.erase(text.find('\n'));
    if (text.empty()) return tl::unexpected(std::string("Xvfb reported an empty display number."));
    return text;
  }

  void stop() {
    if (pid_ <= 0) return;
    stop_child(pid_);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace base::testing
