// The few socket calls that the agent endpoint and the agent server
// program's link share, over POSIX sockets or Winsock's AF_UNIX sockets:
// descriptors closed on exec (handles not inherited), writes that never
// raise SIGPIPE, time-outs on each read and write call, and the peer's user.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace zl58_plugin::agent::socket {

// A socket: a descriptor, or a Winsock SOCKET on Windows.
#if defined(_WIN32)
using Socket = std::uintptr_t;
inline constexpr Socket NO_SOCKET = ~Socket{0};  // INVALID_SOCKET
#else
using Socket = int;
inline constexpr Socket NO_SOCKET = -1;
#endif

// The error of the last failed call on this thread, and its text.
int last_error();
std::string system_text(int error);
bool interrupted(int error);
// A non-blocking call found nothing to do, or a time-out passed.
bool would_block(int error);

void close(Socket s);

// A socket closed when it goes.
class Owned {
 public:
  explicit Owned(Socket s = NO_SOCKET) : socket_(s) {}
  Owned(Owned&& other) noexcept : socket_(std::exchange(other.socket_, NO_SOCKET)) {}
  Owned& operator=(Owned&& other) noexcept {
    std::swap(socket_, other.socket_);
    return *this;
  }
  ~Owned() {
    if (socket_ != NO_SOCKET) close(socket_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  Socket get() const { return socket_; }
  Socket release() { return std::exchange(socket_, NO_SOCKET); }

 private:
  Socket socket_;
};

// Winsock started once for the process (always true elsewhere).
bool started();

// A new Unix-domain stream socket, closed on exec (NO_SOCKET on failure).
Owned stream();
// Connects `s` to the socket file at `path`; false with last_error() set
// (ENAMETOOLONG for a path that does not fit an address).
bool connect_to(Socket s, const std::filesystem::path& path);
// A second handle of the same socket, closed on exec.
Owned duplicate(Socket s);

bool set_nonblocking(Socket s, bool on);

enum class Direction : std::uint8_t { READ, WRITE };
// SO_RCVTIMEO or SO_SNDTIMEO: each later read or write call waits at most
// `limit` (0: for ever).
bool set_timeout(Socket s, Direction direction, std::chrono::milliseconds limit);
// The time-out set on `s` (-1 ms when it cannot be read).
std::chrono::milliseconds timeout(Socket s, Direction direction);
// One recv; `wait` false never blocks. -1 with last_error() set.
long receive(Socket s, char* data, std::size_t size, bool wait = true);
// One send that never raises SIGPIPE; `wait` false never blocks.
long send_some(Socket s, const char* data, std::size_t size, bool wait = true);
// Writes all of `bytes`; false when the peer has gone or a write could not
// go on within the send time-out (last_error() says which).
bool write_all(Socket s, std::string_view bytes, bool wait = true);

// Whether the process at the other end runs as this process's user
// (always true on Windows, which grants a socket's file to its creator
// only and names no peer's account).
bool same_user(Socket s);

}  // namespace zl58_plugin::agent::socket
