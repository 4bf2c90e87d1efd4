#include "zl58_plugin/agent/server.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/unicode.h"
#include "wrenfold_rt/sys.h"
#include "zl58_plugin/plugin_info.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <afunix.h>
#include <process.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zl58_plugin::agent::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// ---- the platform's sockets

#if defined(_WIN32)

constexpr Socket NO_SOCKET = INVALID_SOCKET;
constexpr int SHUT_READING = SD_RECEIVE;
constexpr int SHUT_BOTH = SD_BOTH;
int last_error() { return ::WSAGetLastError(); }
std::string system_text(int error) { return std::system_category().message(error); }
void close_socket(Socket s) { ::closesocket(s); }
bool interrupted(int error) { return error == WSAEINTR; }
bool would_block(int error) { return error == WSAEWOULDBLOCK || error == WSAETIMEDOUT; }
bool started_winsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
bool set_nonblocking(Socket s, bool on) {
  u_long value = on ? 1 : 0;
  return ::ioctlsocket(s, FIONBIO, &value) == 0;
}
bool set_timeout(Socket s, int option, std::chrono::milliseconds limit) {
  const DWORD value = static_cast<DWORD>(limit.count());
  return ::setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}
long receive(Socket s, char* data, std::size_t size) { return ::recv(s, data, static_cast<int>(size), 0); }
// Windows has no per-call non-blocking read: the socket's mode is switched
// around it.
long receive_now(Socket s, char* data, std::size_t size) {
  if (!set_nonblocking(s, true)) return -1;
  const long got = ::recv(s, data, static_cast<int>(size), 0);
  const int error = last_error();
  set_nonblocking(s, false);
  ::WSASetLastError(error);
  return got;
}
long send_some(Socket s, const char* data, std::size_t size, bool wait) {
  if (!wait && !set_nonblocking(s, true)) return -1;
  const long sent = ::send(s, data, static_cast<int>(size), 0);
  if (!wait) {
    const int error = last_error();
    set_nonblocking(s, false);
    ::WSASetLastError(error);
  }
  return sent;
}
// Windows grants a socket's file to its creator only; there is no peer's
// account to read.
bool same_user(Socket) { return true; }
unsigned process_id() { return static_cast<unsigned>(::_getpid()); }

#else

constexpr Socket NO_SOCKET = -1;
constexpr int SHUT_READING = SHUT_RD;
constexpr int SHUT_BOTH = SHUT_RDWR;
int last_error() { return errno; }
std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }
void close_socket(Socket s) { ::close(s); }
bool interrupted(int error) { return error == EINTR; }
bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
bool started_winsock() { return true; }
bool set_nonblocking(Socket s, bool on) {
  const int flags = ::fcntl(s, F_GETFL);
  return flags >= 0 && ::fcntl(s, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}
bool set_timeout(Socket s, int option, std::chrono::milliseconds limit) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(limit.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  return ::setsockopt(s, SOL_SOCKET, option, &value, sizeof value) == 0;
}
#if defined(MSG_NOSIGNAL)
constexpr int NO_SIGNAL = MSG_NOSIGNAL;  // a departed client is a failed write, not SIGPIPE
#else
constexpr int NO_SIGNAL = 0;  // macOS: SO_NOSIGPIPE on the socket
#endif
long receive(Socket s, char* data, std::size_t size) { return ::recv(s, data, size, 0); }
long receive_now(Socket s, char* data, std::size_t size) { return ::recv(s, data, size, MSG_DONTWAIT); }
long send_some(Socket s, const char* data, std::size_t size, bool wait) {
  return ::send(s, data, size, NO_SIGNAL | (wait ? 0 : MSG_DONTWAIT));
}
// Only this user's processes are served: the folder and the socket's mode
// keep others out, and this holds even where those were loosened.
bool same_user(Socket s) {
#if defined(SO_PEERCRED)
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
         peer.uid == ::geteuid();
#else
  uid_t uid = 0;
  gid_t gid = 0;
  return ::getpeereid(s, &uid, &gid) == 0 && uid == ::geteuid();
#endif
}
unsigned process_id() { return static_cast<unsigned>(::getpid()); }

#endif

void pause_for(Socket listener, std::chrono::milliseconds limit) {
#if defined(_WIN32)
  WSAPOLLFD wanted{listener, POLLRDNORM, 0};
  ::WSAPoll(&wanted, 1, static_cast<INT>(limit.count()));
#else
  pollfd wanted{listener, POLLIN, 0};
  ::poll(&wanted, 1, static_cast<int>(limit.count()));
#endif
}

// Writes all of `bytes`; false when the client has gone or a write could
// not go on within the send time-out. `wait` false never blocks.
bool write_all(Socket s, std::string_view bytes, bool wait = true) {
  while (!bytes.empty()) {
    const long sent = send_some(s, bytes.data(), bytes.size(), wait);
    if (sent < 0) {
      if (interrupted(last_error())) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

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
    if (socket_ != NO_SOCKET) close_socket(socket_);
  }
  Socket get() const { return socket_; }
  Socket release() { return std::exchange(socket_, NO_SOCKET); }

 private:
  Socket socket_;
};

std::string path_text(const fs::path& path) { return base::unicode::lossy(path.string()); }

// ---- one connection

// The probe of a connection whose request waits for the window: reads what
// the client sent meanwhile (later requests, kept in `side`) without
// waiting, and tells whether its side of the stream has closed.
bool client_gone(Socket stream, bool& gone, std::string& side) {
  if (gone) return true;
  // Enough is kept for one more line; a client that sends more while it
  // waits is not read until its answer is out.
  if (side.size() > MAX_LINE) return false;
  char block[PROBE_BLOCK];
  while (true) {
    const long got = receive_now(stream, block, sizeof block);
    if (got == 0) {
      gone = true;
      break;
    }
    if (got > 0) {
      side.append(block, static_cast<std::size_t>(got));
      if (side.size() > MAX_LINE) break;
      continue;
    }
    const int error = last_error();
    if (interrupted(error)) continue;
    if (!would_block(error)) gone = true;
    break;
  }
  return gone;
}

// The Part of a connection's life that talks; returns when it ends.
void converse(Socket stream, Shared& shared, const discovery::Record& record) {
  if (!set_nonblocking(stream, false) || !set_timeout(stream, SO_RCVTIMEO, READ_TIMEOUT) ||
      !set_timeout(stream, SO_SNDTIMEO, SEND_TIMEOUT))
    return;
#if defined(SO_NOSIGPIPE)
  const int on = 1;
  if (::setsockopt(stream, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) return;
#endif
  Lines input;
  while (!shared.stop.load()) {
    if (auto line = input.next()) {
      std::string text = base::unicode::lossy(*line);
      if (base::unicode::trim(text).empty()) continue;
      bool gone = false;
      std::string side;
      const auto probe = [&] { return client_gone(stream, gone, side); };
      const auto answer = request(text, record, shared.inbox, shared.stop, probe);
      // What the client sent while its request waited follows what it sent
      // before: nothing lost, nothing reordered.
      input.append(side);
      if (answer && !write_all(stream, answer_line(*answer))) return;
      if (gone) return;
      continue;
    }
    if (input.too_long()) {
      write_all(stream, answer_line(response(nullptr, tl::unexpected(ApiError(INVALID_REQUEST,
                                                                              "the message is too long")))));
      return;
    }
    char block[READ_SIZE];
    const long got = receive(stream, block, sizeof block);
    if (got == 0) return;
    if (got > 0) {
      input.append(std::string_view(block, static_cast<std::size_t>(got)));
      continue;
    }
    const int error = last_error();
    if (!interrupted(error) && !would_block(error)) return;
  }
}

// ---- accepting

struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

void listen_loop(Owned listener, std::shared_ptr<Shared> shared, discovery::Record record) {
  wrenfold_rt::sys::name_this_thread(ACCEPT_THREAD);
  std::vector<Worker> workers;
  const auto busy = answer_line(response(
      nullptr, tl::unexpected(ApiError(BUSY, fmt::format("the ZL-58 already has {} agents connected", MAX_CONNECTIONS)))));
  while (!shared->stop.load()) {
#if defined(_WIN32)
    Owned stream(::accept(listener.get(), nullptr, nullptr));
#elif defined(__linux__)
    Owned stream(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
#else
    Owned stream(::accept(listener.get(), nullptr, nullptr));
    if (stream.get() != NO_SOCKET) ::fcntl(stream.get(), F_SETFD, FD_CLOEXEC);
#endif
    if (stream.get() == NO_SOCKET) {
      const int error = last_error();
      if (interrupted(error)) continue;
      pause_for(listener.get(), would_block(error) ? ACCEPT_PAUSE : ACCEPT_ERROR_PAUSE);
      continue;
    }
    // Another user's process is closed at once, unanswered and uncounted.
    if (!same_user(stream.get())) continue;
    for (auto worker = workers.begin(); worker != workers.end();) {
      if (worker->done->load()) {
        worker->thread.join();
        worker = workers.erase(worker);
      } else {
        ++worker;
      }
    }
    if (shared->connections.load() >= MAX_CONNECTIONS) {
      write_all(stream.get(), busy, false);  // a fresh socket takes one short line without waiting
      continue;
    }
    if (!shared->streams.add(stream.get())) continue;  // stopping
    shared->connections.fetch_add(1);
    auto done = std::make_shared<std::atomic<bool>>(false);
    const Socket socket = stream.get();
    workers.push_back(Worker{{}, done});
    try {
      workers.back().thread = std::thread([socket, shared, record, done] {
        wrenfold_rt::sys::name_this_thread(CONNECTION_THREAD);
        connection(socket, shared, record);
        done->store(true);
      });
      stream.release();  // the thread's now
    } catch (const std::system_error&) {
      workers.pop_back();
      shared->streams.remove(socket);
      shared->connections.fetch_sub(1);
    }
  }
  for (Worker& worker : workers) worker.thread.join();
}

}  // namespace

// ---- the live connections

bool Streams::add(Socket stream) {
  const std::lock_guard lock(mutex_);
  if (shut_) return false;
  streams_.push_back(stream);
  return true;
}

void Streams::remove(Socket stream) {
  {
    const std::lock_guard lock(mutex_);
    std::erase(streams_, stream);
  }
  emptied_.notify_all();
}

void Streams::shut(int how) {
  const std::lock_guard lock(mutex_);
  shut_ = true;
  // Under the lock: a socket is forgotten before it is closed, so its
  // number cannot have been given to another file meanwhile.
  for (const Socket stream : streams_) ::shutdown(stream, how);
}

bool Streams::wait_empty(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return emptied_.wait_for(lock, limit, [&] { return streams_.empty(); });
}

void connection(Socket stream, std::shared_ptr<Shared> shared, discovery::Record record) {
  converse(stream, *shared, record);
  shared->streams.remove(stream);
  close_socket(stream);
  shared->connections.fetch_sub(1);
}

// ---- the server

Server::Server(fs::path folder, discovery::Record record, std::shared_ptr<Shared> shared)
    : folder_(std::move(folder)), record_(std::move(record)), shared_(std::move(shared)) {}

tl::expected<Server, std::string> Server::start(std::string_view kind) {
  return start_in(discovery::dir(), kind, own_id(kind));
}

tl::expected<Server, std::string> Server::start_in(const fs::path& folder, std::string_view kind,
                                                   std::string_view id, Clock clock) {
  if (auto made = discovery::ensure(folder); !made) return tl::unexpected(std::move(made.error()));
  const fs::path path = discovery::socket_path(folder, id);
  const auto failed = [&](int error) {
    return tl::unexpected(fmt::format("{}: {}", path_text(path), system_text(error)));
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string native = path.string();
  // A longer path would be cut short by bind, and the socket would live
  // elsewhere than the record says.
  if (native.size() >= sizeof address.sun_path)
    return tl::unexpected(fmt::format("{}: the path is too long for a Unix socket", path_text(path)));
  std::memcpy(address.sun_path, native.data(), native.size());
  if (!started_winsock()) return failed(last_error());

  // A socket left by a crashed instance of the same id.
  std::error_code ignored;
  fs::remove(path, ignored);
#if defined(SOCK_CLOEXEC)
  Owned listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
#else
  Owned listener(::socket(AF_UNIX, SOCK_STREAM, 0));
#if !defined(_WIN32)
  if (listener.get() != NO_SOCKET) ::fcntl(listener.get(), F_SETFD, FD_CLOEXEC);
#endif
#endif
  if (listener.get() == NO_SOCKET) return failed(last_error());
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return failed(last_error());
#if !defined(_WIN32)
  // Before anyone can connect: listening starts only after.
  if (::chmod(native.c_str(), 0600) != 0) return failed(last_error());
  if (::listen(listener.get(), SOMAXCONN) != 0) return failed(last_error());
#else
  if (::listen(listener.get(), 128) != 0) return failed(last_error());
#endif
  if (!set_nonblocking(listener.get(), true)) return failed(last_error());

  const auto now = std::chrono::system_clock::now().time_since_epoch();
  discovery::Record record{
      .id = std::string(id),
      .pid = process_id(),
      .kind = std::string(kind),
      .version = VERSION,
      .protocol = PROTOCOL,
      .endpoint = path_text(path),
      .started = static_cast<std::uint64_t>(std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::seconds>(now).count())),
  };
  auto shared = std::make_shared<Shared>(std::move(clock));
  Server server(folder, record, shared);
  try {
    server.accept_ = std::thread(listen_loop, std::move(listener), shared, record);
  } catch (const std::system_error& error) {
    return tl::unexpected(error.code().message());
  }
#if defined(__APPLE__)
  server.awake_ = awake::mac::Token::begin(awake::mac::AGENT_REASON, awake::mac::AGENT_ACTIVITY);
#endif
  // On failure the server goes here, with its thread and its socket.
  if (auto published = discovery::publish(folder, record); !published)
    return tl::unexpected(std::move(published.error()));
  return server;
}

Server::Server(Server&& other) noexcept
    : folder_(std::move(other.folder_)),
      record_(std::move(other.record_)),
      shared_(std::move(other.shared_)),
      accept_(std::move(other.accept_))
#if defined(__APPLE__)
      ,
      awake_(std::move(other.awake_))
#endif
{
}

Server& Server::operator=(Server&& other) noexcept {
  if (this != &other) {
    stop();
    folder_ = std::move(other.folder_);
    record_ = std::move(other.record_);
    shared_ = std::move(other.shared_);
    accept_ = std::move(other.accept_);
#if defined(__APPLE__)
    awake_ = std::move(other.awake_);
#endif
  }
  return *this;
}

Server::~Server() { stop(); }

void Server::stop() {
  if (!shared_) return;
  shared_->stop.store(true);
  // Queued jobs go now; their connections answer that nothing was done.
  shared_->inbox.close();
  // Readers wake at once; what is being written still goes out.
  shared_->streams.shut(SHUT_READING);
  // A client that does not read holds its connection no longer than a
  // write may wait.
  if (!shared_->streams.wait_empty(SEND_TIMEOUT)) shared_->streams.shut(SHUT_BOTH);
  if (accept_.joinable()) accept_.join();
  // The files named after our own id, never a path a record could name.
  discovery::withdraw(folder_, record_.id);
  shared_.reset();
}

}  // namespace zl58_plugin::agent::server
