// Test helpers for the instance link: a scripted instance on a real
// Unix-domain socket in a private agent folder, announced by a record the
// way a running standalone announces itself.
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
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/io/json.h"
#include "base/unicode.h"
#include "zl58_plugin/core/agent/bridge.h"
#include "zl58_plugin/core/agent/discovery.h"
#include "zl58_plugin/core/agent/discovery_testing.h"
#include "zl58_plugin/core/agent/socket.h"

namespace zl58_plugin::agent::bridge::testing {

using namespace std::chrono_literals;

// Time-outs no loaded machine (or sanitizer build) reaches, for a peer that
// answers: its thread may go unscheduled for longer than SHORT.
inline constexpr Timeouts ROOMY{20s, 20s};
// Time-outs short enough that a peer silent on purpose costs a test little.
inline constexpr Timeouts SHORT{300ms, 300ms};

// Opens `bridge`'s link under its own (roomy) time-outs, so that the hello is
// answered however slow the machine, then shortens the open link's read
// time-out to SHORT's for the silence the test is about; whether it could.
inline bool open_with_short_reads(Bridge& bridge) {
  return bridge.connect().has_value() &&
         socket::set_timeout(bridge.link->stream.get(), socket::Direction::READ, SHORT.read);
}

// A call's outcome in one line: "result <json>" or "error <code> <message>",
// with " data <json>" when the error has data.
inline std::string shown(const mcp::CallResult& outcome) {
  if (outcome) return "result " + outcome->dump();
  std::string text = "error " + std::to_string(outcome.error().code()) + " " + outcome.error().message();
  if (const nlohmann::ordered_json* data = outcome.error().data()) text += " data " + data->dump();
  return text;
}

// One accepted connection as the script sees it.
class Conversation {
 public:
  Conversation(int fd, std::function<void(const nlohmann::ordered_json&)> heard)
      : fd_(fd), heard_(std::move(heard)) {}

  // The next request line parsed, or none when the client closes (or sends
  // nothing within `limit`).
  std::optional<nlohmann::ordered_json> request(std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      if (const auto at = pending_.find('\n'); at != std::string::npos) {
        std::string line = pending_.substr(0, at);
        pending_.erase(0, at + 1);
        auto parsed = base::json::parse_ordered(line);
        if (!parsed) continue;
        heard_(*parsed);
        return std::move(*parsed);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd wanted{fd_, POLLIN, 0};
      if (::poll(&wanted, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char block[65536];
      const ssize_t got = ::recv(fd_, block, sizeof block, 0);
      if (got <= 0) return std::nullopt;
      pending_.append(block, static_cast<std::size_t>(got));
    }
  }

  // Writes `bytes` as they are; false once the client has gone.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  bool send_json(const nlohmann::ordered_json& message) { return send(message.dump() + "\n"); }

  // A result or an error for `request`.
  bool result(const nlohmann::ordered_json& request, nlohmann::ordered_json value) {
    return send_json(nlohmann::ordered_json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", std::move(value)}});
  }
  bool error(const nlohmann::ordered_json& request, std::int64_t code, std::string_view message) {
    return send_json(nlohmann::ordered_json{
        {"jsonrpc", "2.0"}, {"id", request["id"]}, {"error", {{"code", code}, {"message", message}}}});
  }

  // Reads the next request and, when it is the hello, answers it as an
  // instance of protocol `protocol` would; whether it was a hello.
  bool hello(const nlohmann::ordered_json& protocol = 1) {
    const auto greeting = request();
    if (!greeting || greeting->value("method", "") != "hello") return false;
    return result(*greeting, {{"name", "Brackmoor (ZL-58)"}, {"protocol", protocol}});
  }

  // Waits until the client closes the connection (or `limit` passes),
  // taking what it sends meanwhile.
  bool until_closed(std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pollfd wanted{fd_, POLLIN, 0};
      if (::poll(&wanted, 1, 50) <= 0) continue;
      char block[65536];
      if (::recv(fd_, block, sizeof block, 0) <= 0) return true;
    }
    return false;
  }

 private:
  int fd_;
  std::function<void(const nlohmann::ordered_json&)> heard_;
  std::string pending_;
};

// A scripted instance "standalone-<pid>": a listening socket at its place
// in `folder`, its record published, and a thread that accepts connections
// one after another and runs `script` on each until it returns, then
// closes it. (The live list's own probes are connections too: they close
// at once, and the script's first request() gives none.)
class Peer {
 public:
  using Script = std::function<void(Conversation&)>;

  Peer(const std::filesystem::path& folder, std::uint32_t pid, Script script, std::uint64_t protocol = 1,
       std::uint64_t started = 1'700'000'000)
      : script_(std::move(script)) {
    record_.id = "standalone-" + std::to_string(pid);
    record_.pid = pid;
    record_.kind = "standalone";
    record_.version = protocol == 1 ? "0.1.2" : "0.9.0";
    record_.protocol = protocol;
    const std::filesystem::path path = discovery::socket_path(folder, record_.id);
    record_.endpoint = base::unicode::lossy(path.string());
    record_.started = started;
    if (auto made = discovery::ensure(folder); !made) throw std::runtime_error(made.error());
    const sockaddr_un address = discovery::testing::unix_address(path);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0)
      throw std::runtime_error("cannot listen at " + path.string() + ": " + std::strerror(errno));
    if (auto published = discovery::publish(folder, record_); !published)
      throw std::runtime_error(published.error());
    thread_ = std::thread([this] { serve(); });
  }
  ~Peer() {
    stop_.store(true);
    thread_.join();
    ::close(listener_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  const discovery::Record& record() const { return record_; }
  const std::string& id() const { return record_.id; }

  // Every request heard, in order, and the number of the connection (from
  // 1, counting only connections that sent something) it came on.
  struct Heard {
    int connection;
    nlohmann::ordered_json request;
  };
  std::vector<Heard> heard() const {
    const std::lock_guard lock(mutex_);
    return heard_;
  }
  // The methods heard, in order.
  std::vector<std::string> methods() const {
    std::vector<std::string> names;
    for (const Heard& h : heard()) names.push_back(h.request.value("method", ""));
    return names;
  }
  // Connections whose script has ended.
  int finished() const { return finished_.load(); }

 private:
  void serve() {
    int talking = 0;
    while (!stop_.load()) {
      pollfd wanted{listener_, POLLIN, 0};
      if (::poll(&wanted, 1, 10) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      bool spoke = false;
      const int number = talking + 1;
      Conversation conversation(fd, [&](const nlohmann::ordered_json& request) {
        spoke = true;
        const std::lock_guard lock(mutex_);
        heard_.push_back({number, request});
      });
      script_(conversation);
      if (spoke) talking = number;
      ::close(fd);
      finished_.fetch_add(1);
    }
  }

  Script script_;
  discovery::Record record_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> finished_{0};
  mutable std::mutex mutex_;
  std::vector<Heard> heard_;
  std::thread thread_;
};

}  // namespace zl58_plugin::agent::bridge::testing
