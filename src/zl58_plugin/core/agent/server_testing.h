// Test helpers for the agent endpoint: a client on a real Unix-domain
// socket, a thread that plays the editor's window thread, and the bound of
// the waits on what the endpoint does.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "zl58_plugin/core/agent/discovery_testing.h"
#include "zl58_plugin/core/agent/server.h"

namespace zl58_plugin::agent::server::testing {

using namespace std::chrono_literals;

// The bound of the waits on the endpoint: long, as nothing is meant to
// stall (a megabyte line took over ten seconds under ThreadSanitizer on a
// loaded machine). Tests that expect nothing to come give their own short
// limit.
inline constexpr std::chrono::seconds LONG_WAIT{60};

// A socket connected to `path`, closed when it goes.
class Client {
 public:
  explicit Client(const std::filesystem::path& path) {
    const sockaddr_un address = discovery::testing::unix_address(path);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot connect to " + path.string() + ": " + std::strerror(errno));
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int fd() const { return fd_; }

  void send(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error(std::string("send: ") + std::strerror(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  // Ends our sending direction; the server reads the end of the stream.
  void shut_writing() const { ::shutdown(fd_, SHUT_WR); }

  // The next line without its line feed; none when the server closes first
  // or nothing comes within `limit`.
  std::optional<std::string> line(std::chrono::milliseconds limit = LONG_WAIT) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      if (const auto at = buffer_.find('\n'); at != std::string::npos) {
        std::string line = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        return line;
      }
      if (!fill(end)) return std::nullopt;
    }
  }

  // Whether the server closes the connection within `limit` with nothing
  // more than what was already read.
  bool closed(std::chrono::milliseconds limit = LONG_WAIT) {
    const auto end = std::chrono::steady_clock::now() + limit;
    const std::size_t before = buffer_.size();
    while (fill(end)) {
    }
    return eof_ && buffer_.size() == before;
  }

  // Everything read and not yet taken as a line.
  const std::string& pending() const { return buffer_; }

 private:
  // Reads once; false on the end of the stream, an error or the deadline.
  bool fill(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wanted{fd_, POLLIN, 0};
    if (::poll(&wanted, 1, static_cast<int>(left.count())) <= 0) return false;
    char block[65536];
    const ssize_t got = ::recv(fd_, block, sizeof block, 0);
    if (got <= 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(block, static_cast<std::size_t>(got));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

// Plays the editor's window thread: takes the inbox's jobs frame after
// frame and answers each with `execute`, until it goes.
class Window {
 public:
  using Execute = std::function<Outcome(const Job& job)>;

  Window(Inbox& inbox, Execute execute)
      : thread_([this, &inbox, execute = std::move(execute)] {
          while (!stop_.load()) {
            if (auto job = inbox.take()) {
              Outcome outcome = execute(*job);
              executed_.fetch_add(1);
              std::move(*job).answer(std::move(outcome));
            } else {
              std::this_thread::sleep_for(1ms);  // the next frame
            }
          }
        }) {}
  ~Window() {
    stop_.store(true);
    thread_.join();
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  std::size_t executed() const { return executed_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> executed_{0};
  std::thread thread_;
};

}  // namespace zl58_plugin::agent::server::testing
