// The agent endpoint of a running instance: a Unix-domain socket in the
// agent folder, one thread accepting connections ("ZL-58 agents") and one
// thread a connection ("ZL-58 agent", at most 8), speaking JSON-RPC 2.0 one
// object a line. "hello" and "ping" are answered on the connection thread;
// every other served method becomes a Job in the Inbox, which the editor's
// window thread takes, executes and answers, so that agents act on the same
// state the player does.
//
// A request is either carried out and answered, or reported as not done,
// never both: a job's state byte gives it to exactly one of the window
// thread (which takes it) and its waiting connection (which gives up on it
// after 10 s, when its client goes or when the endpoint stops).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include "base/expected.h"
#include <vector>

#include "base/function_ref.h"
#include "base/poison_mutex.h"
#include "zl58_plugin/core/agent/agent.h"
#include "zl58_plugin/core/agent/awake.h"
#include "zl58_plugin/core/agent/discovery.h"
#include "zl58_plugin/core/agent/socket.h"

namespace zl58_plugin::agent::server {

// ---- limits and names

inline constexpr std::size_t MAX_CONNECTIONS = 8;
// Bytes buffered without a line feed before the line is refused.
inline constexpr std::size_t MAX_LINE = 1'048'576;
inline constexpr std::size_t READ_SIZE = 8192;
inline constexpr std::chrono::milliseconds READ_TIMEOUT{200};
// A connection that has sent no complete request for this long is closed,
// so that idle clients cannot keep every place taken.
inline constexpr std::chrono::seconds IDLE_LIMIT{60};
// A write that cannot go on for this long ends its connection; the drop of
// the server waits no longer than this on a client that does not read.
inline constexpr std::chrono::milliseconds SEND_TIMEOUT{2000};
inline constexpr std::size_t PROBE_BLOCK = 4096;
inline constexpr std::chrono::milliseconds ANSWER_SLICE{100};
// The window thread must take a job within this time, or it is not done.
inline constexpr std::chrono::seconds TAKE_LIMIT{10};
inline constexpr std::chrono::milliseconds ACCEPT_PAUSE{25};
inline constexpr std::chrono::milliseconds ACCEPT_ERROR_PAUSE{100};
inline constexpr std::uint64_t PROTOCOL = 1;
inline constexpr char HELLO_NAME[] = "Brackmoor (ZL-58)";
inline constexpr char ACCEPT_THREAD[] = "ZL-58 agents";
inline constexpr char CONNECTION_THREAD[] = "ZL-58 agent";

using socket::Socket;

// ---- jobs

// A method's outcome: its result or its error.
using Outcome = base::expected<nlohmann::ordered_json, ApiError>;
// The time the take limit and the idle limit are measured on (tests pass
// their own).
using Clock = std::function<std::chrono::steady_clock::time_point()>;
// Asks whether the waiting request's client has gone.
using Probe = base::FunctionRef<bool()>;

// Who has claimed a job; changed only from QUEUED, by compare-and-swap.
enum class JobState : std::uint8_t {
  QUEUED = 0,
  TAKEN = 1,      // the window thread executes and answers it
  CANCELLED = 2,  // its connection gave up on it; it is never executed
};

// The channel of one job's answer: room for one outcome (defined in the
// source).
struct Reply;

// One request for the window thread.
class Job {
 public:
  // `reply` may be null: the outcome then goes nowhere.
  Job(std::string method, nlohmann::ordered_json params, std::shared_ptr<Reply> reply,
      std::shared_ptr<std::atomic<JobState>> state);
  Job(Job&& other) noexcept;
  Job& operator=(Job&& other) noexcept;
  // A job dropped unanswered tells its waiting connection so at once.
  ~Job();

  const std::string& method() const { return method_; }
  // An object.
  const nlohmann::ordered_json& params() const { return *params_; }

  // Hands the outcome to the waiting connection and ends the job. Never
  // waits; an outcome nobody waits for any more is dropped.
  void answer(Outcome outcome) &&;

 private:
  friend class Inbox;
  std::string method_;
  std::unique_ptr<nlohmann::ordered_json> params_;
  std::shared_ptr<Reply> reply_;
  std::shared_ptr<std::atomic<JobState>> state_;
};

// The queue of jobs between the connection threads and the window thread.
class Inbox {
 public:
  // `clock` (steady_clock::now when empty) measures the take limit.
  explicit Inbox(Clock clock = {});
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;
  ~Inbox();

  // Queues the method for the window thread and waits for its outcome, or
  // for a reason it was not done (GONE when the inbox is closed, the
  // endpoint stops or the client goes, TIMED_OUT when the window does not
  // take it within TAKE_LIMIT). Called on a connection thread.
  Outcome ask(std::string method, nlohmann::ordered_json params, const std::atomic<bool>& stop,
              Probe client_gone);

  // Queues a job; false (the job dropped) once the inbox is closed.
  bool push(Job job);
  // The oldest job nobody has given up on, now TAKEN by the caller (the
  // window thread), or none. Cancelled jobs on the way are dropped.
  std::optional<Job> take();
  // Refuses every later job and drops the queued ones, whose connections
  // then answer that the instance stopped listening.
  void close();
  // The jobs in the queue, cancelled ones included.
  std::size_t queued();

 private:
  base::PoisonMutex mutex_;
  std::deque<Job> queue_;
  bool closed_ = false;  // under mutex_
  Clock clock_;
};

// The waiting part of Inbox::ask: slices of ANSWER_SLICE on the reply, and
// after each the checks of the stop flag, the client and the take limit.
Outcome wait(Reply& reply, std::atomic<JobState>& state, const std::atomic<bool>& stop, Probe client_gone,
             const Clock& clock);

// ---- the protocol

// The JSON-RPC response: "jsonrpc", "id", then "result" or "error".
nlohmann::ordered_json response(nlohmann::ordered_json id, Outcome outcome);
// What goes on the wire for an answer: compact JSON and a line feed.
std::string answer_line(const nlohmann::ordered_json& answer);

// Handles one request line (its text, line feed removed): the answer to
// write, or none for a notification. Served methods go through `inbox`.
std::optional<nlohmann::ordered_json> request(std::string_view line, const discovery::Record& record, Inbox& inbox,
                                              const std::atomic<bool>& stop, Probe client_gone);

// The bytes a connection has received and not handled yet, cut into lines.
class Lines {
 public:
  void append(std::string_view bytes);
  // The next whole line without its line feed, taken out of the buffer.
  std::optional<std::string> next();
  // More than MAX_LINE bytes wait and none is a line feed.
  bool too_long() const { return size() > MAX_LINE && scanned_ == buffer_.size(); }
  // The bytes waiting.
  std::size_t size() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;    // bytes of buffer_ already taken as lines
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no waiting line feed
};

// The sockets of the live connections, so that stopping can wake them, and
// when each last finished a request (or was accepted).
class Streams {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // Registers an accepted socket; false once the endpoint is stopping.
  bool add(Socket stream, Time now);
  // Records that the connection finished a request at `now`.
  void touch(Socket stream, Time now);
  // The earliest of the registered connections' last requests, if any.
  std::optional<Time> least_recent();
  // Forgets a socket before its owner closes it.
  void remove(Socket stream);
  // Refuses later sockets and shuts down `how` (SHUT_RD, SHUT_RDWR) on the
  // registered ones.
  void shut(int how);
  // Waits until none is registered, at most `limit`; whether none is.
  bool wait_empty(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable emptied_;
  std::vector<std::pair<Socket, Time>> streams_;
  bool shut_ = false;
};

// The busy answer's error when every place is taken and the least recently
// active connection last finished a request at `least_recent` (none: a
// place is being given back): it says when that one is closed if it stays
// idle, in whole seconds from `now`, at least 1.
ApiError busy(std::optional<Streams::Time> least_recent, Streams::Time now);

// What the endpoint's threads share.
struct Shared {
  explicit Shared(Clock clock)
      : inbox(clock), clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}
  Inbox inbox;
  const Clock clock;
  std::atomic<bool> stop{false};             // set once, when the server goes
  std::atomic<std::size_t> connections{0};   // connection threads not yet ended
  Streams streams;
};

// The body of one connection thread: serves the accepted, registered
// socket `stream` (accepted at `accepted`, from when it counts as idle)
// until its client leaves, a write fails, it stays idle or the endpoint
// stops; then forgets and closes the socket and lowers the count.
void connection(Socket stream, std::shared_ptr<Shared> shared, discovery::Record record, Streams::Time accepted);

// ---- the server

class Server {
 public:
  // Starts in discovery::dir() under own_id(kind).
  static base::expected<Server, std::string> start(std::string_view kind);
  // Starts in `folder` (made private first) under `id`: the socket
  // `<id>.sock` (mode 0600), the accept thread, then the record `<id>.json`.
  // Errors are texts for a person ("{}: {}", the path and the system's text).
  static base::expected<Server, std::string> start_in(const std::filesystem::path& folder, std::string_view kind,
                                                    std::string_view id, Clock clock = {});

  Server(Server&& other) noexcept;
  Server& operator=(Server&& other) noexcept;
  // Stops the endpoint: refuses and drops queued jobs, wakes and ends every
  // connection (a client that does not read is cut off after SEND_TIMEOUT),
  // joins the threads and removes the record and the socket. Every job the
  // window thread has taken must be answered (or dropped) before.
  ~Server();

  const discovery::Record& record() const { return record_; }
  const std::filesystem::path& folder() const { return folder_; }
  // Where the window thread takes jobs.
  Inbox& inbox() const { return shared_->inbox; }

 private:
  Server(std::filesystem::path folder, discovery::Record record, std::shared_ptr<Shared> shared);
  void stop();

  std::filesystem::path folder_;
  discovery::Record record_;
  std::shared_ptr<Shared> shared_;
  std::thread accept_;
#if defined(__APPLE__)
  awake::mac::Token awake_;
#endif
};

}  // namespace zl58_plugin::agent::server
