#include "zl58_plugin/core/agent/server.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <linux/sockios.h>
#include <nlohmann/json.hpp>
#include <optional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/temp_dir.h"
#include "base/wait_testing.h"
#include "zl58_plugin/core/agent/discovery_testing.h"
#include "zl58_plugin/core/agent/server_testing.h"

namespace zl58_plugin::agent::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::Client;
using testing::LONG_WAIT;
using testing::Window;
using namespace std::chrono_literals;

constexpr char ID[] = "standalone-4242";

mode_t kind_and_mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;  // kind and permission bits
}

// What the window answers in these tests: the method and params it got.
Outcome echo(const Job& job) { return ordered_json{{"method", job.method()}, {"params", job.params()}}; }

// A running endpoint in a private temporary agent folder.
struct Endpoint {
  base::TempDir temp;
  fs::path folder = temp.path() / "agents";
  std::optional<Server> server;

  explicit Endpoint(Clock clock = {}) {
    auto started = Server::start_in(folder, "standalone", ID, std::move(clock));
    EXPECT_TRUE(started.has_value()) << started.error();
    if (started) server.emplace(std::move(*started));
  }
  fs::path socket() const { return discovery::socket_path(folder, ID); }
  fs::path record() const { return discovery::record_path(folder, ID); }
  Inbox& inbox() { return server->inbox(); }
};

// ---- framing

TEST(Lines, CutsAtLineFeedsAndKeepsTheRest) {
  Lines lines;
  lines.append("a\nbc");
  EXPECT_EQ(lines.next(), "a");
  EXPECT_EQ(lines.next(), std::nullopt);
  lines.append("d\n\nef");
  EXPECT_EQ(lines.next(), "bcd");
  EXPECT_EQ(lines.next(), "");
  EXPECT_EQ(lines.next(), std::nullopt);
  EXPECT_EQ(lines.size(), 2u);

  Lines full;
  full.append(std::string(MAX_LINE, 'x'));
  EXPECT_EQ(full.next(), std::nullopt);
  EXPECT_FALSE(full.too_long()) << "exactly the limit still waits";
  full.append("x");
  EXPECT_EQ(full.next(), std::nullopt);
  EXPECT_TRUE(full.too_long());
  full.append("\n");
  EXPECT_FALSE(full.too_long()) << "a line feed came in time";
  EXPECT_EQ(full.next()->size(), MAX_LINE + 1);

  // A megabyte of empty lines, as a client may leave behind while its
  // request waits, is taken one by one at the cost of its length.
  Lines many;
  many.append(std::string(MAX_LINE, '\n') + "tail");
  std::size_t count = 0;
  while (const auto line = many.next()) count += line->empty() ? 1 : 1000;
  EXPECT_EQ(count, MAX_LINE);
  EXPECT_EQ(many.size(), 4u);
  many.append("\n");
  EXPECT_EQ(many.next(), "tail");
}

// ---- the protocol, byte for byte

struct Exchange {
  std::string request;  // sent with a line feed
  std::string answer;   // the whole answer line, without its line feed
};

TEST(Protocol, AnswersEachRequestExactly) {
  Endpoint endpoint;
  Window window(endpoint.inbox(), echo);
  const std::string hello = fmt::format(
      R"~({{"jsonrpc":"2.0","id":2,"result":{{"name":"Brackmoor (ZL-58)","id":"standalone-4242","kind":"standalone","version":"0.1.2","protocol":1,"pid":{}}}}})~",
      ::getpid());
  const Exchange exchanges[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"jsonrpc":"2.0","id":7,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"hello","params":{"name":"agent"}})", hello},
      {R"({"jsonrpc":"2.0","id":2,"method":"hello"})", hello},
      {R"({"jsonrpc":"2.0","id":2,"method":"hello","params":[1]})", hello},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"expected a JSON-RPC 2.0 object"}})"},
      {R"([1,2])", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"expected a JSON-RPC 2.0 object"}})"},
      {R"({"jsonrpc":2.0,"id":"x","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"x","error":{"code":-32600,"message":"expected a JSON-RPC 2.0 object"}})"},
      {R"({"jsonrpc":"2.0","id":2})", R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"missing method"}})"},
      {R"({"jsonrpc":"2.0","id":null,"method":5})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"missing method"}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"instances"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"unknown method `instances`"}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"Parameters.get"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"unknown method `Parameters.get`"}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"parameters.get","params":[1]})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"`params` must be an object"}})"},
      // A served method goes to the window, with {} for absent params.
      {R"({"jsonrpc":"2.0","id":5,"method":"parameters.get"})",
       R"({"jsonrpc":"2.0","id":5,"result":{"method":"parameters.get","params":{}}})"},
      // Ids and params pass as they came, keys in their order.
      {R"( {"id":{"z":1,"a":[true]},"method":"parameters.set","params":{"z":1,"a":2},"jsonrpc":"2.0"} )" "\r",
       R"({"jsonrpc":"2.0","id":{"z":1,"a":[true]},"result":{"method":"parameters.set","params":{"z":1,"a":2}}})"},
      // A refused notification is answered all the same, with id null.
      {R"({"jsonrpc":"1.0","method":"ping"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"expected a JSON-RPC 2.0 object"}})"},
      // Ill-formed UTF-8 is read as U+FFFD.
      {"{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"p\xffing\"}",
       "{\"jsonrpc\":\"2.0\",\"id\":6,\"error\":{\"code\":-32601,\"message\":\"unknown method `p\xef\xbf\xbding`\"}}"},
  };
  Client client(endpoint.socket());
  for (const Exchange& exchange : exchanges) {
    client.send(exchange.request + "\n");
    EXPECT_EQ(client.line(), exchange.answer) << exchange.request;
  }
}

TEST(Protocol, TextThatIsNotJsonOrTooDeepIsAParseErrorAndTheConnectionGoesOn) {
  Endpoint endpoint;
  Client client(endpoint.socket());
  for (const std::string& text : {std::string("hello"), std::string(100, '[') + std::string(100, ']'),
                                  std::string(MAX_LINE / 2, '[')}) {
    client.send(text + "\n");
    const auto line = client.line();
    ASSERT_TRUE(line.has_value());
    EXPECT_THAT(*line, StartsWith(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":")"));
    const auto answer = ordered_json::parse(*line);
    EXPECT_FALSE(answer["error"]["message"].get<std::string>().empty());
  }
  client.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
  EXPECT_EQ(client.line(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
}

TEST(Protocol, NotificationsAndBlankLinesGetNoAnswerAndOrderIsKept) {
  Endpoint endpoint;
  Window window(endpoint.inbox(), echo);
  Client client(endpoint.socket());
  // Two requests in one write, a line of spaces between them, and a
  // notification of a served method, which is carried out unanswered.
  client.send(R"({"jsonrpc":"2.0","method":"ping"})" "\n"
              R"({"jsonrpc":"2.0","method":"notes.panic"})" "\n"
              R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n   \t\r\n\n"
              R"({"jsonrpc":"2.0","id":2,"method":"parameters.get"})" "\n");
  EXPECT_EQ(client.line(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(client.line(), R"({"jsonrpc":"2.0","id":2,"result":{"method":"parameters.get","params":{}}})");
  EXPECT_EQ(window.executed(), 2u);
  EXPECT_EQ(client.line(300ms), std::nullopt);
}

TEST(Protocol, RequestsSentWhileAJobWaitsFollowItsAnswer) {
  Endpoint endpoint;
  Client client(endpoint.socket());
  client.send(R"({"jsonrpc":"2.0","id":1,"method":"parameters.get"})" "\n");
  ASSERT_TRUE(base::testing::wait_until(LONG_WAIT, [&] { return endpoint.inbox().queued() == 1; }));
  client.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n" R"({"jsonrpc":"2.0","id":3,"method":"parameters.get"})");
  client.send("\n");
  EXPECT_EQ(client.line(300ms), std::nullopt) << "nothing is answered before the waiting job";
  Window window(endpoint.inbox(), echo);
  EXPECT_EQ(client.line(), R"({"jsonrpc":"2.0","id":1,"result":{"method":"parameters.get","params":{}}})");
  EXPECT_EQ(client.line(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
  EXPECT_EQ(client.line(), R"({"jsonrpc":"2.0","id":3,"result":{"method":"parameters.get","params":{}}})");
}

// The bytes a client has written that the server has not read yet.
int unread(const Client& client) {
  int queued = 0;
  EXPECT_EQ(::ioctl(client.fd(), SIOCOUTQ, &queued), 0);
  return queued;
}

TEST(Protocol, MoreThanTheLineLimitWithoutALineFeedEndsTheConnection) {
  Endpoint endpoint;
  {
    Client client(endpoint.socket());
    client.send(std::string(MAX_LINE + 1, ' '));
    EXPECT_EQ(client.line(),
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"the message is too long"}})");
    EXPECT_TRUE(client.closed());
  }
  {
    // A line longer than the limit whose line feed comes in the same read
    // is handled like any other.
    Client client(endpoint.socket());
    const std::string request = R"({"jsonrpc":"2.0","id":9,"method":"ping","pad":")" + std::string(MAX_LINE, 'x') + "\"}\n";
    const std::size_t head = MAX_LINE - 1000;
    client.send(std::string_view(request).substr(0, head));
    ASSERT_TRUE(base::testing::wait_until(LONG_WAIT, [&] { return unread(client) == 0; }));
    client.send(std::string_view(request).substr(head));
    EXPECT_EQ(client.line(), R"({"jsonrpc":"2.0","id":9,"result":{}})");
  }
}

// ---- the server

TEST(Endpoint, PublishesItsRecordBesideAPrivateSocket) {
  Endpoint endpoint;
  EXPECT_EQ(kind_and_mode_of(endpoint.folder), 0700u | S_IFDIR);
  EXPECT_EQ(kind_and_mode_of(endpoint.socket()), 0600u | S_IFSOCK);
  const auto found = discovery::live(endpoint.folder);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], endpoint.server->record());
  EXPECT_EQ(found[0].id, ID);
  EXPECT_EQ(found[0].pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(found[0].kind, "standalone");
  EXPECT_EQ(found[0].version, "0.1.2");
  EXPECT_EQ(found[0].protocol, 1u);
  EXPECT_EQ(found[0].endpoint, endpoint.socket().string());
  EXPECT_GT(found[0].started, 1'600'000'000u);
}

TEST(Endpoint, StartsOverAStaleSocketOrFile) {
  base::TempDir temp;
  const fs::path folder = temp.path() / "agents";
  ASSERT_TRUE(discovery::ensure(folder).has_value());
  const fs::path socket = discovery::socket_path(folder, ID);
  { discovery::testing::BoundSocket stale(socket, std::nullopt); }
  ASSERT_TRUE(fs::exists(socket));
  {
    auto server = Server::start_in(folder, "standalone", ID);
    ASSERT_TRUE(server.has_value()) << server.error();
    Client client(socket);
    client.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
    EXPECT_EQ(client.line(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  }
  temp.write("agents/standalone-4242.sock", "left over");
  auto server = Server::start_in(folder, "standalone", ID);
  EXPECT_TRUE(server.has_value());
}

TEST(Endpoint, RefusesWhatItCannotListenOn) {
  base::TempDir temp;
  // Not a folder: the folder's own error, unchanged.
  const fs::path file = temp.write("file", "");
  EXPECT_EQ(Server::start_in(file, "standalone", ID).error(), fmt::format("{} is not a folder", file.string()));
  // A socket path that bind would cut short.
  const fs::path deep = temp.path() / std::string(100, 'd');
  const auto refused = Server::start_in(deep, "standalone", ID);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            fmt::format("{}: the path is too long for a Unix socket", discovery::socket_path(deep, ID).string()));
  EXPECT_TRUE(fs::is_empty(deep)) << "neither socket nor record";
  // A record that cannot be written stops the server it was for.
  const fs::path folder = temp.path() / "agents";
  ASSERT_TRUE(discovery::ensure(folder).has_value());
  fs::create_directory(folder / ".standalone-4242.json.tmp");
  const auto unpublished = Server::start_in(folder, "standalone", ID);
  ASSERT_FALSE(unpublished.has_value());
  EXPECT_THAT(unpublished.error(), StartsWith((folder / ".standalone-4242.json.tmp").string() + ": "));
  EXPECT_EQ(base::folder_names(folder), std::vector<std::string>{".standalone-4242.json.tmp"});
}

// The time of the endpoint's idle and take limits, moved only by the test.
struct StoppedClock {
  std::atomic<std::chrono::steady_clock::duration::rep> ticks{0};

  Clock clock() {
    return [this] { return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks.load())); };
  }
  void advance(std::chrono::steady_clock::duration by) { ticks.fetch_add(by.count()); }
};

// The busy answer when every place was last used `seconds` ago and more.
std::string busy_line(int seconds) {
  return fmt::format(
      R"({{"jsonrpc":"2.0","id":null,"error":{{"code":-32002,"message":"the ZL-58 already has 8 agents connected; )"
      R"(a connection that sends no request for 60 s is closed: try again in {} s","data":{{"retry_after_seconds":{}}}}}}})",
      seconds, seconds);
}

// Takes every place with a client that has pinged once.
void fill_places(const Endpoint& endpoint, std::vector<std::unique_ptr<Client>>& clients) {
  for (std::size_t i = 0; i < MAX_CONNECTIONS; ++i) {
    clients.push_back(std::make_unique<Client>(endpoint.socket()));
    clients.back()->send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
    ASSERT_EQ(clients.back()->line(), R"({"jsonrpc":"2.0","id":1,"result":{}})") << i;
  }
}

TEST(Endpoint, ANinthConnectionIsTurnedAwayUntilOneLeaves) {
  StoppedClock time;
  Endpoint endpoint(time.clock());
  std::vector<std::unique_ptr<Client>> clients;
  ASSERT_NO_FATAL_FAILURE(fill_places(endpoint, clients));
  {
    Client ninth(endpoint.socket());
    EXPECT_EQ(ninth.line(), busy_line(60));
    EXPECT_TRUE(ninth.closed());
  }
  clients.erase(clients.begin());
  // Served once the departed connection's thread has ended.
  EXPECT_TRUE(base::testing::wait_until(LONG_WAIT, [&] {
    Client next(endpoint.socket());
    try {
      next.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n");
    } catch (const std::runtime_error&) {
      return false;  // turned away before it could send
    }
    return next.line() == R"({"jsonrpc":"2.0","id":2,"result":{}})";
  }));
}

// Eight clients that send nothing cannot keep every other agent out: a
// connection with no complete request for a minute is closed, and the busy
// answer says when the least recently active one goes.
TEST(Endpoint, AConnectionWithoutARequestForAMinuteIsClosed) {
  StoppedClock time;
  Endpoint endpoint(time.clock());
  std::vector<std::unique_ptr<Client>> clients;
  ASSERT_NO_FATAL_FAILURE(fill_places(endpoint, clients));
  time.advance(20s);
  // A request keeps its connection's place; part of one does not.
  clients[0]->send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n");
  ASSERT_EQ(clients[0]->line(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
  clients[1]->send(R"({"jsonrpc":"2.0","id":2,)");
  {
    Client ninth(endpoint.socket());
    EXPECT_EQ(ninth.line(), busy_line(40));
    EXPECT_TRUE(ninth.closed());
  }
  time.advance(40s);
  for (std::size_t i = 1; i < MAX_CONNECTIONS; ++i) EXPECT_TRUE(clients[i]->closed()) << i;
  clients[0]->send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})" "\n");
  EXPECT_EQ(clients[0]->line(), R"({"jsonrpc":"2.0","id":3,"result":{}})");
  // The places are free again.
  EXPECT_TRUE(base::testing::wait_until(LONG_WAIT, [&] {
    Client next(endpoint.socket());
    try {
      next.send(R"({"jsonrpc":"2.0","id":4,"method":"ping"})" "\n");
    } catch (const std::runtime_error&) {
      return false;
    }
    return next.line() == R"({"jsonrpc":"2.0","id":4,"result":{}})";
  }));
}

TEST(Busy, SaysInWholeSecondsWhenTheLeastRecentConnectionGoes) {
  const Streams::Time now{std::chrono::hours(1)};
  const struct {
    std::optional<Streams::Time> least_recent;
    std::int64_t seconds;
  } cases[] = {{now, 60}, {now - 20s, 40}, {now - 20500ms, 40}, {now - 59999ms, 1}, {now - 90s, 1}, {std::nullopt, 1}};
  for (const auto& c : cases) {
    const ApiError error = busy(c.least_recent, now);
    EXPECT_EQ(error.code(), BUSY);
    EXPECT_THAT(error.message(), HasSubstr(fmt::format("try again in {} s", c.seconds)));
    ASSERT_NE(error.data(), nullptr);
    EXPECT_EQ(*error.data(), (ordered_json{{"retry_after_seconds", c.seconds}}));
  }
}

TEST(Endpoint, DroppingAnswersQueuedJobsAndRemovesBothFiles) {
  Endpoint endpoint;
  Client waiting(endpoint.socket());
  Client idle(endpoint.socket());
  waiting.send(R"({"jsonrpc":"2.0","id":1,"method":"parameters.get"})" "\n");
  ASSERT_TRUE(base::testing::wait_until(LONG_WAIT, [&] { return endpoint.inbox().queued() == 1; }));
  ASSERT_TRUE(fs::exists(endpoint.record()));
  // A record rewritten to name another socket does not steer the removal.
  const fs::path decoy = endpoint.temp.write("decoy.sock", "");
  discovery::Record planted = endpoint.server->record();
  planted.endpoint = decoy.string();
  ASSERT_TRUE(discovery::publish(endpoint.folder, planted).has_value());

  endpoint.server.reset();
  EXPECT_EQ(waiting.line(),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32003,"message":"the ZL-58 stopped listening before it answered"}})");
  EXPECT_TRUE(waiting.closed());
  EXPECT_TRUE(idle.closed());
  EXPECT_TRUE(fs::is_empty(endpoint.folder));
  EXPECT_TRUE(fs::exists(decoy));
}

TEST(Endpoint, AHalfClosedClientHasGone) {
  Endpoint endpoint;
  Client client(endpoint.socket());
  client.send(R"({"jsonrpc":"2.0","id":1,"method":"parameters.get"})" "\n");
  client.shut_writing();
  EXPECT_EQ(client.line(), R"({"jsonrpc":"2.0","id":1,"error":{"code":-32003,"message":"the client has gone"}})");
  EXPECT_TRUE(client.closed());
  EXPECT_FALSE(endpoint.inbox().take().has_value()) << "never executed";
}

TEST(Endpoint, AClientThatDoesNotReadHoldsTheDropNoLongerThanTheSendTimeOut) {
  Endpoint endpoint;
  Client client(endpoint.socket());
  {
    // Far more than the socket's buffers hold.
    Window window(endpoint.inbox(), [](const Job&) -> Outcome { return ordered_json(std::string(8 << 20, 'a')); });
    client.send(R"({"jsonrpc":"2.0","id":1,"method":"parameters.get"})" "\n");
    ASSERT_TRUE(base::testing::wait_until(LONG_WAIT, [&] { return window.executed() == 1; }));
  }  // the window thread is the one that drops the server
  // The answer is being written, and the client reads none of it. Making
  // eight megabytes of JSON takes seconds under ThreadSanitizer on a busy
  // machine: the bound is long, as nothing here is meant to stall.
  ASSERT_TRUE(base::testing::wait_until(120s, [&] {
    int waiting = 0;
    return ::ioctl(client.fd(), FIONREAD, &waiting) == 0 && waiting > 0;
  }));
  auto dropped = std::async(std::launch::async, [&] { endpoint.server.reset(); });
  EXPECT_EQ(dropped.wait_for(SEND_TIMEOUT + 5s), std::future_status::ready);
  dropped.wait();
  EXPECT_TRUE(fs::is_empty(endpoint.folder));
}

TEST(Endpoint, MovingKeepsOneRunningServer) {
  Endpoint endpoint;
  Server moved = std::move(*endpoint.server);
  endpoint.server.reset();  // the moved-from husk stops nothing
  Client client(endpoint.socket());
  client.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
  EXPECT_EQ(client.line(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
}

// ---- only this user's processes

// In a child switched to `uid`: connects, pings and reports what came back
// as its exit status: 0 closed unanswered, 1 answered, 2 failed.
int ping_as(uid_t uid, const fs::path& socket) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.c_str(), socket.native().size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    static const char ping[] = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
    ::send(fd, ping, sizeof ping - 1, MSG_NOSIGNAL);
    pollfd wanted{fd, POLLIN, 0};
    if (::poll(&wanted, 1, 10'000) <= 0) ::_exit(2);
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    ::_exit(got == 0 ? 0 : got > 0 ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST(EndpointPeer, AnotherUsersProcessIsClosedUnanswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching a child to another user needs root";
  Endpoint endpoint;
  // Loosened on purpose, so that only the peer check stands in the way.
  ASSERT_EQ(::chmod(endpoint.temp.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(endpoint.folder.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(endpoint.socket().c_str(), 0777), 0);
  EXPECT_EQ(ping_as(65534, endpoint.socket()), 0);
  EXPECT_EQ(ping_as(::geteuid(), endpoint.socket()), 1);
}

}  // namespace
}  // namespace zl58_plugin::agent::server
