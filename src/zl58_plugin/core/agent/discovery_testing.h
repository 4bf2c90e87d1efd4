// Test helpers for the agent folder: real Unix-domain sockets and a
// controlled environment.
#pragma once

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace zl58_plugin::agent::discovery::testing {

// The address of the socket at `path`; a path too long to fit is thrown.
inline sockaddr_un unix_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& name = path.native();
  if (name.size() >= sizeof address.sun_path) throw std::length_error(name);
  std::memcpy(address.sun_path, name.data(), name.size());
  return address;
}

// A Unix-domain stream socket bound at `path`: listening with `backlog`, or
// bound only (connections are then refused). Closed when it goes; the file
// stays, as a crashed instance's would.
class BoundSocket {
 public:
  BoundSocket(const std::filesystem::path& path, std::optional<int> backlog) {
    const sockaddr_un address = unix_address(path);
    const std::string& name = path.native();
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (backlog && ::listen(fd_, *backlog) != 0))
      throw std::runtime_error("cannot bind " + name + ": " + std::strerror(errno));
  }
  ~BoundSocket() { ::close(fd_); }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;

 private:
  int fd_ = -1;
};

// The whole environment replaced by `variables` for a scope, then restored.
class Environment {
 public:
  explicit Environment(const std::vector<std::pair<std::string, std::string>>& variables) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) saved_.emplace_back(*entry);
    ::clearenv();
    for (const auto& [name, value] : variables) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~Environment() {
    ::clearenv();
    for (const std::string& entry : saved_) {
      const auto equals = entry.find('=');
      if (equals != std::string::npos)
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  // The current environment with `name` set to `value`.
  static std::vector<std::pair<std::string, std::string>> current_with(const std::string& name,
                                                                       const std::string& value) {
    std::vector<std::pair<std::string, std::string>> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const auto equals = text.find('=');
      if (equals != std::string::npos && text.substr(0, equals) != name)
        variables.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
    variables.emplace_back(name, value);
    return variables;
  }

 private:
  std::vector<std::string> saved_;
};

}  // namespace zl58_plugin::agent::discovery::testing
