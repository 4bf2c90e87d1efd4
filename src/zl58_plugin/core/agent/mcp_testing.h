// For tests: the serve loop or the program run on real pipes, fed from a
// writer thread and drained by reader threads, so that inputs and outputs
// larger than a pipe's buffer pass.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "zl58_plugin/core/agent/mcp.h"

namespace zl58_plugin::agent::mcp::testing {

struct Ran {
  int code = -1;
  std::string out;
  std::string err;
};

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

inline std::string drain(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Runs `body` with standard input reading `input` and the two outputs
// collected. With `closed_output` the output's reading end is closed
// before the run, so that every write fails (SIGPIPE is ignored for it).
inline Ran run_piped(std::string_view input, const std::function<int(Streams)>& body,
                     bool closed_output = false) {
  std::signal(SIGPIPE, SIG_IGN);
  Pipe in, out, err;
  if (closed_output) out.close_read();
  std::thread writer([&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      const ssize_t n = ::write(in.write, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the reader stopped early
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    in.close_write();
  });
  Ran ran;
  std::thread out_reader([&] {
    if (!closed_output) ran.out = drain(out.read);
  });
  std::thread err_reader([&] { ran.err = drain(err.read); });
  ran.code = body(Streams{in.read, out.write, err.write});
  in.close_read();  // a writer still blocked gets EPIPE
  out.close_write();
  err.close_write();
  writer.join();
  out_reader.join();
  err_reader.join();
  return ran;
}

}  // namespace zl58_plugin::agent::mcp::testing
