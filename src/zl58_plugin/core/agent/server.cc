#include "zl58_plugin/core/agent/server.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/unicode.h"
#include "wrenfold_rt/sys.h"
#include "zl58_plugin/core/plugin_info.h"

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

using socket::interrupted;
using socket::last_error;
using socket::NO_SOCKET;
using socket::Owned;
using socket::set_nonblocking;
using socket::system_text;
using socket::would_block;
using socket::write_all;

#if defined(_WIN32)
unsigned process_id() { return static_cast<unsigned>(::_getpid()); }
constexpr int SHUT_READING = SD_RECEIVE;
constexpr int SHUT_BOTH = SD_BOTH;
#else
unsigned process_id() { return static_cast<unsigned>(::getpid()); }
constexpr int SHUT_READING = SHUT_RD;
constexpr int SHUT_BOTH = SHUT_RDWR;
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
    const long got = socket::receive(stream, block, sizeof block, false);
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
void converse(Socket stream, Shared& shared, const discovery::Record& record, Streams::Time accepted) {
  if (!set_nonblocking(stream, false) || !socket::set_timeout(stream, socket::Direction::READ, READ_TIMEOUT) ||
      !socket::set_timeout(stream, socket::Direction::WRITE, SEND_TIMEOUT))
    return;
#if defined(SO_NOSIGPIPE)
  const int on = 1;
  if (::setsockopt(stream, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) return;
#endif
  Lines input;
  // Idle from its acceptance, however late its thread starts.
  auto last = accepted;
  while (!shared.stop.load()) {
    if (auto line = input.next()) {
      std::string text = base::unicode::lossy(*line);
      if (base::unicode::trim(text).empty()) continue;
      // A complete request keeps the connection's place for the idle limit
      // from its arrival, answered or not.
      last = shared.clock();
      shared.streams.touch(stream, last);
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
    if (shared.clock() - last >= IDLE_LIMIT) return;
    if (input.too_long()) {
      write_all(stream, answer_line(response(nullptr, tl::unexpected(ApiError(INVALID_REQUEST,
                                                                              "the message is too long")))));
      return;
    }
    char block[READ_SIZE];
    const long got = socket::receive(stream, block, sizeof block);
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
    if (!socket::same_user(stream.get())) continue;
    for (auto worker = workers.begin(); worker != workers.end();) {
      if (worker->done->load()) {
        worker->thread.join();
        worker = workers.erase(worker);
      } else {
        ++worker;
      }
    }
    const auto now = shared->clock();
    if (shared->connections.load() >= MAX_CONNECTIONS) {
      const std::string refusal =
          answer_line(response(nullptr, tl::unexpected(busy(shared->streams.least_recent(), now))));
      write_all(stream.get(), refusal, false);  // a fresh socket takes one short line without waiting
      continue;
    }
    if (!shared->streams.add(stream.get(), now)) continue;  // stopping
    shared->connections.fetch_add(1);
    auto done = std::make_shared<std::atomic<bool>>(false);
    const Socket socket = stream.get();
    workers.push_back(Worker{{}, done});
    try {
      workers.back().thread = std::thread([socket, shared, record, done, now] {
        wrenfold_rt::sys::name_this_thread(CONNECTION_THREAD);
        connection(socket, shared, record, now);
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

bool Streams::add(Socket stream, Time now) {
  const std::lock_guard lock(mutex_);
  if (shut_) return false;
  streams_.emplace_back(stream, now);
  return true;
}

void Streams::touch(Socket stream, Time now) {
  const std::lock_guard lock(mutex_);
  for (auto& [registered, last] : streams_) {
    if (registered == stream) last = now;
  }
}

std::optional<Streams::Time> Streams::least_recent() {
  const std::lock_guard lock(mutex_);
  std::optional<Time> least;
  for (const auto& [stream, last] : streams_) {
    if (!least || last < *least) least = last;
  }
  return least;
}

void Streams::remove(Socket stream) {
  {
    const std::lock_guard lock(mutex_);
    std::erase_if(streams_, [&](const auto& registered) { return registered.first == stream; });
  }
  emptied_.notify_all();
}

void Streams::shut(int how) {
  const std::lock_guard lock(mutex_);
  shut_ = true;
  // Under the lock: a socket is forgotten before it is closed, so its
  // number cannot have been given to another file meanwhile.
  for (const auto& [stream, last] : streams_) ::shutdown(stream, how);
}

ApiError busy(std::optional<Streams::Time> least_recent, Streams::Time now) {
  std::int64_t seconds = 1;
  if (least_recent) {
    const auto left = *least_recent + IDLE_LIMIT - now;
    // Whole seconds, rounded up: trying again then finds the place free.
    seconds = std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(left).count());
  }
  return ApiError(BUSY, fmt::format("the ZL-58 already has {} agents connected; a connection that sends no "
                                    "request for {} s is closed: try again in {} s",
                                    MAX_CONNECTIONS, IDLE_LIMIT.count(), seconds))
      .with_data(ordered_json{{"retry_after_seconds", seconds}});
}

bool Streams::wait_empty(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return emptied_.wait_for(lock, limit, [&] { return streams_.empty(); });
}

void connection(Socket stream, std::shared_ptr<Shared> shared, discovery::Record record, Streams::Time accepted) {
  converse(stream, *shared, record, accepted);
  shared->streams.remove(stream);
  socket::close(stream);
  shared->connections.fetch_sub(1);
}

// ---- the server

Server::Server(fs::path folder, discovery::Record record, std::shared_ptr<Shared> shared)
    : folder_(std::move(folder)), record_(std::move(record)), shared_(std::move(shared)) {}

base::expected<Server, std::string> Server::start(std::string_view kind) {
  return start_in(discovery::dir(), kind, own_id(kind));
}

base::expected<Server, std::string> Server::start_in(const fs::path& folder, std::string_view kind,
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
  if (!socket::started()) return failed(last_error());

  // A socket left by a crashed instance of the same id.
  std::error_code ignored;
  fs::remove(path, ignored);
  Owned listener = socket::stream();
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
