/*
 * Drives a Bridge over real Unix sockets against scripted peers, a running server endpoint and, as
 * root, a process of another user. The tests pin down what each kind of answer turns into, which
 * failures drop the link and when a call is sent again. Request ids are the main evidence: the
 * hello and every call take the next number, also across links, so the ids a peer heard and the
 * bridge's total show exactly what was sent. In each test the folder comes first, then the peer,
 * then the bridge, so the bridge is destroyed before the peer it talks to.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "base/wait_testing.h"
#include "zl58_plugin/core/agent/bridge.h"
#include "zl58_plugin/core/agent/bridge_testing.h"
#include "zl58_plugin/core/agent/server_testing.h"

namespace zl58_plugin::agent::bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::Conversation;
using testing::Peer;
using testing::ROOMY;
using testing::open_with_short_reads;
using testing::SHORT;
using testing::shown;
using namespace std::chrono_literals;



// The requests of one connection.
std::vector<std::string> requests_on(const Peer& peer, int connection) {
  // Connection 1 is the first link and 2 the next: the tests rely on the probes made by the live
  // list, which send no request, taking no number.
  std::vector<std::string> seen;
  for (const Peer::Heard& heard : peer.heard())
    if (heard.connection == connection) seen.push_back(heard.request.dump());
  return seen;
}

// Compared as text with what the peer heard, so the keys must stand in the order in which
// exchange() writes them.
std::string request_line(std::uint64_t id, std::string_view method,
                         const ordered_json& params = ordered_json::object()) {
  return ordered_json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
}

std::string hello_line(std::uint64_t id, std::string_view name = DEFAULT_CLIENT) {
  return request_line(id, "hello", {{"name", name}});
}

struct Folder {
  // Must stay ahead of `path`, whose initializer uses it.
  base::TempDir temp;
  fs::path path = temp.path() / "agents";
};

// Each case gets its own folder, peer and bridge, and makes one call. The outcome is compared as
// text, then whether the link survived, then the requests the peer heard.
TEST(Link, TakesTheAnswerAsEachPeerGivesIt) {
  using Script = Peer::Script;
  // Answers the hello, then does `then` with the first call.
  const auto after_hello = [](std::function<void(Conversation&, const ordered_json&)> then) -> Script {
    // `then` is captured by value because the script runs after after_hello has returned.
    return [then](Conversation& c) {
      if (!c.hello()) return;
      if (const auto call = c.request()) then(c, *call);
      c.until_closed();
    };
  };
  // Takes JSON rather than an integer so that a float and a string can be sent as the protocol;
  // same_id() accepts neither.
  const auto greeting = [](ordered_json protocol) -> Script {
    return [protocol](Conversation& c) {
      c.hello(protocol);
      c.until_closed();
    };
  };
  struct Case {
    std::string name;
    Script script;
    std::string outcome;
    bool kept;  // the link stays open
  };
  const std::string ok = R"(result {"ok":true})";
  // Forty arrays inside one another, deeper than parse_ordered accepts, though the brackets
  // balance.
  std::string nested(40, '[');
  nested += std::string(40, ']');
  const std::vector<Case> cases = {
      {"a plain answer", after_hello([](Conversation& c, const ordered_json& call) { c.result(call, {{"ok", true}}); }),
       ok, true},
      {"hello's protocol 1.0", greeting(1.0), "error -32004 the ZL-58 speaks another protocol", false},
      {"hello's protocol \"1\"", greeting("1"), "error -32004 the ZL-58 speaks another protocol", false},
      {"hello's protocol 2", greeting(2), "error -32004 the ZL-58 speaks another protocol", false},
      {"hello without a protocol",
       [](Conversation& c) {
         // The hello succeeds as an exchange, so it is connect() that misses the protocol and
         // drops the link.
         if (const auto hello = c.request()) c.result(*hello, {{"name", "Brackmoor (ZL-58)"}});
         c.until_closed();
       },
       "error -32004 the ZL-58 speaks another protocol", false},
      {"hello refused",
       [](Conversation& c) {
         // This code does not make exchange() drop the link; connect() does so itself after any
         // failed hello, so no link is left ungreeted.
         if (const auto hello = c.request()) c.error(*hello, -32602, "no");
         c.until_closed();
       },
       "error -32602 no", false},
      {"text, then the answer", after_hello([](Conversation& c, const ordered_json& call) {
         // None of this parses as an object, so answer_in() finds no answer and reading goes on to
         // the next line.
         c.send("Brackmoor starting up\n\n{not json\n");
         c.result(call, {{"ok", true}});
       }),
       ok, true},
      {"stale and foreign ids skipped", after_hello([](Conversation& c, const ordered_json& call) {
         // The hello was request 1 and this call is 2, so the first line repeats an id already
         // answered. The text "2" and the float 2.0 are not the unsigned integer 2, and a null id
         // counts only beside an error.
         const std::uint64_t id = call["id"].get<std::uint64_t>();
         c.send_json(ordered_json{{"jsonrpc", "2.0"}, {"id", id - 1}, {"result", "late"}});
         c.send_json(ordered_json{{"jsonrpc", "2.0"}, {"id", std::to_string(id)}, {"result", "text id"}});
         c.send_json(ordered_json{{"jsonrpc", "2.0"}, {"id", static_cast<double>(id)}, {"result", "float id"}});
         c.send_json(ordered_json{{"jsonrpc", "2.0"}, {"id", nullptr}, {"result", "null id"}});
         c.send_json(ordered_json{{"jsonrpc", "2.0"}, {"result", "no id"}});
         c.send("[1,2]\n");
         c.result(call, {{"ok", true}});
       }),
       ok, true},
      {"an answer nested too deep is no JSON", after_hello([nested](Conversation& c, const ordered_json& call) {
         c.send(R"({"jsonrpc":"2.0","id":)" + call["id"].dump() + R"(,"result":)" + nested + "}\n");
         c.result(call, {{"ok", true}});
       }),
       ok, true},
      {"an error with id null", after_hello([](Conversation& c, const ordered_json&) {
         // An error with a null id belongs to no request, yet it ends the call that is waiting.
         // Its code is the busy one, so the link goes too.
         c.send(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32002,"message":"the ZL-58 already has 8 agents connected"}})" "\n");
       }),
       "error -32002 the ZL-58 already has 8 agents connected", false},
      {"error beside result", after_hello([](Conversation& c, const ordered_json& call) {
         // answer_in() looks at the error before the result, so the result beside it is ignored.
         c.send_json(ordered_json{{"jsonrpc", "2.0"},
                             {"id", call["id"]},
                             {"result", {{"ok", true}}},
                             {"error", {{"code", -32602}, {"message", "`ids` is wrong"}, {"data", {1}}}}});
       }),
       "error -32602 `ids` is wrong data [1]", true},
      {"an error without a usable code", after_hello([](Conversation& c, const ordered_json& call) {
         // The code is a string, so the error falls back to -32603 with the message "error". That
         // code is not among those that drop the link.
         c.send_json(ordered_json{{"jsonrpc", "2.0"}, {"id", call["id"]}, {"error", {{"code", "x"}}}});
       }),
       "error -32603 error", true},
      {"neither result nor error", after_hello([](Conversation& c, const ordered_json& call) {
         c.send_json(ordered_json{{"jsonrpc", "2.0"}, {"id", call["id"]}});
       }),
       "error -32603 an empty answer", true},
      {"closed before answering",
       [](Conversation& c) {
         // Reads the call and returns, which closes the connection. The link was fresh, so
         // forward() reports the closure and does not try again.
         if (c.hello()) c.request();
       },
       "error -32003 the ZL-58 has closed (its connection ended)", false},
      {"silence", after_hello([](Conversation& c, const ordered_json&) { c.until_closed(); }),
       "error -32001 the ZL-58 did not answer in time", false},
      {"half a line, then silence", after_hello([](Conversation& c, const ordered_json& call) {
         // Without a newline the reader has no line to hand over, so the read time-out decides,
         // just as for a silent peer.
         c.send(R"({"jsonrpc":"2.0","id":)" + call["id"].dump());
         c.until_closed();
       }),
       "error -32001 the ZL-58 did not answer in time", false},
      {"a line that is not UTF-8", after_hello([](Conversation& c, const ordered_json& call) {
         // The byte 0xE9 opens a three-byte UTF-8 sequence, but a quote follows it. Unlike text
         // that is not JSON, such a line ends the link, so the good answer after it is not read.
         c.send("\"caf\xe9\"\n");
         c.result(call, {{"ok", true}});
       }),
       "error -32003 the ZL-58 has closed (an answer that is not UTF-8)", false},
      {"an answer longer than the cap", after_hello([](Conversation& c, const ordered_json& call) {
         // The line is never ended, so the reader has to give up on its length alone. The loop is
         // bounded at twice the cap, 128 MiB, in case the link keeps reading.
         std::string start = R"({"jsonrpc":"2.0","id":)" + call["id"].dump() + R"(,"result":")";
         c.send(start);
         const std::string block(1 << 20, 'x');
         // Sent until the link gives up on it, far past the cap when it
         // did not.
         for (std::size_t sent = start.size(); sent <= 2 * MAX_ANSWER && c.send(block);) sent += block.size();
       }),
       "error -32003 the ZL-58 has closed (an answer longer than 64 MiB)", false},
  };
  for (const Case& c : cases) {
    Folder folder;
    Peer peer(folder.path, 4242, c.script);
    Bridge bridge(folder.path, ROOMY);
    // A silent peer's time-out is the outcome: only the call waits for it.
    if (c.outcome.starts_with("error -32001 ")) {
      // Opening first lets the hello have a roomy bound. The call then runs on a reused link, but
      // a time-out is not GONE, so forward() does not repeat it.
      ASSERT_TRUE(open_with_short_reads(bridge)) << c.name;
    }
    EXPECT_EQ(shown(bridge.forward("parameters.get", {{"ids", {"vcf_frequency"}}})), c.outcome) << c.name;
    EXPECT_EQ(bridge.link.has_value(), c.kept) << c.name;
    // The hello first, then the call, each with the next id.
    const auto heard = requests_on(peer, 1);
    ASSERT_GE(heard.size(), 1u) << c.name;
    EXPECT_EQ(heard[0], hello_line(1)) << c.name;
    // Where the hello was refused the call was never sent, and only the greeting was heard.
    if (heard.size() > 1) {
      EXPECT_EQ(heard[1], request_line(2, "parameters.get", {{"ids", {"vcf_frequency"}}})) << c.name;
    }
  }
}

TEST(Link, ARecordOfAnotherProtocolIsRefusedBeforeAnyConnection) {
  Folder folder;
  // The last argument is the protocol published in the record, which connect() compares before it
  // opens a socket.
  Peer peer(folder.path, 4242, [](Conversation& c) { c.hello(); }, 2);
  Bridge bridge(folder.path, ROOMY);
  EXPECT_EQ(shown(bridge.forward("parameters.get", ordered_json::object())),
            "error -32004 the ZL-58 open is version 0.9.0, which this bridge (0.1.2) cannot talk to: use the bridge "
            "that came with it");
  EXPECT_TRUE(peer.heard().empty());
  // The count rises only in exchange(), so zero means that not even a hello was tried.
  EXPECT_EQ(bridge.requests, 0u);
}

TEST(Link, BusyAndGoneDropTheLinkWhileArgumentErrorsKeepIt) {
  Folder folder;
  Peer peer(folder.path, 4242, [](Conversation& c) {
    if (!c.hello()) return;
    // Serves call after call on one connection, so a new connection can only come from the bridge
    // dropping its link.
    while (const auto call = c.request()) {
      const std::string method = call->value("method", "");
      if (method == "params") c.error(*call, -32602, "`ids` must name at least one parameter");
      else if (method == "busy") c.error(*call, -32002, "busy");
      else c.result(*call, method);
    }
  });
  Bridge bridge(folder.path, ROOMY);
  EXPECT_EQ(shown(bridge.forward("params", ordered_json::object())),
            "error -32602 `ids` must name at least one parameter");
  EXPECT_TRUE(bridge.link.has_value());
  // This link was reused, but forward() repeats a call only after GONE, so the busy answer reaches
  // the caller as it is.
  EXPECT_EQ(shown(bridge.forward("busy", ordered_json::object())), "error -32002 busy");
  EXPECT_FALSE(bridge.link.has_value());
  EXPECT_EQ(shown(bridge.forward("after", ordered_json::object())), R"(result "after")");
  // One link for the first two calls, a new one (with its hello) after the
  // busy answer; the ids go on counting across links.
  EXPECT_EQ(requests_on(peer, 1), (std::vector<std::string>{hello_line(1), request_line(2, "params"),
                                                            request_line(3, "busy")}));
  EXPECT_EQ(requests_on(peer, 2), (std::vector<std::string>{hello_line(4), request_line(5, "after")}));
  // Hello 1, params 2 and busy 3 on the first link, then hello 4 and after 5 on the second.
  EXPECT_EQ(bridge.requests, 5u);
}

TEST(Link, AReusedLinkWhosePeerRestartedIsRetriedOnceWithANewId) {
  Folder folder;
  // Each connection answers one call and then closes, as an instance that
  // restarts between calls.
  Peer peer(folder.path, 4242, [](Conversation& c) {
    if (!c.hello()) return;
    if (const auto call = c.request()) c.result(*call, call->value("method", ""));
  });
  Bridge bridge(folder.path, ROOMY);
  EXPECT_EQ(shown(bridge.forward("first", ordered_json::object())), R"(result "first")");
  // Waits until the peer's end is really closed. Otherwise the second call could be written before
  // the close, and the test would depend on timing.
  ASSERT_TRUE(base::testing::wait_until(server::testing::LONG_WAIT,
                                        [&] { return peer.finished() >= 2; }));  // the probe and the link
  EXPECT_EQ(shown(bridge.forward("second", ordered_json::object())), R"(result "second")");
  // Request 3 went to the closed link; the retry greeted anew and sent the
  // call again as request 5.
  EXPECT_EQ(requests_on(peer, 2), (std::vector<std::string>{hello_line(4), request_line(5, "second")}));
  // Two for the first call, one lost on the closed link, and two for the retry. The lost one still
  // used up its id.
  EXPECT_EQ(bridge.requests, 5u);
}

TEST(Link, AFreshLinkIsNeverRetriedAndATimeOutReconnectsNextTime) {
  Folder folder;
  std::atomic<int> connections{0};
  Peer peer(folder.path, 4242, [&](Conversation& c) {
    if (!c.hello()) return;
    // Counted after the hello, so a connection that sends none, such as a probe, does not shift
    // the numbers.
    const int number = ++connections;
    const auto call = c.request();
    if (!call) return;
    if (number == 1) return;  // closed unanswered
    if (number == 2) {
      c.until_closed();  // silent
      return;
    }
    c.result(*call, "third");
  });
  Bridge bridge(folder.path, ROOMY);
  // forward() opened this link itself, so `reused` is false and the GONE goes straight to the
  // caller.
  EXPECT_EQ(shown(bridge.forward("one", ordered_json::object())),
            "error -32003 the ZL-58 has closed (its connection ended)");
  ASSERT_TRUE(open_with_short_reads(bridge));
  // The peer has already read this call, so sending it again would deliver it twice. The bridge
  // only drops the link, and the next call greets anew.
  EXPECT_EQ(shown(bridge.forward("two", ordered_json::object())), "error -32001 the ZL-58 did not answer in time");
  EXPECT_FALSE(bridge.link.has_value());
  EXPECT_EQ(shown(bridge.forward("three", ordered_json::object())), R"(result "third")");
  EXPECT_EQ(requests_on(peer, 1), (std::vector<std::string>{hello_line(1), request_line(2, "one")}));
  EXPECT_EQ(requests_on(peer, 2), (std::vector<std::string>{hello_line(3), request_line(4, "two")}));
  EXPECT_EQ(requests_on(peer, 3), (std::vector<std::string>{hello_line(5), request_line(6, "three")}));
}

TEST(Link, OpensWithTheDefaultTimeOutsOnTwoHandlesClosedOnExec) {
  Folder folder;
  Peer peer(folder.path, 4242, [](Conversation& c) {
    if (c.hello()) c.until_closed();
  });
  Bridge bridge(folder.path);
  ASSERT_TRUE(bridge.connect().has_value());
  ASSERT_TRUE(bridge.link.has_value());
  EXPECT_EQ(bridge.link->id, "standalone-4242");
  const socket::Socket stream = bridge.link->stream.get();
  const socket::Socket reading = bridge.link->reading.get();
  // Writing and reading each own a descriptor, both for the same socket.
  EXPECT_NE(stream, reading);
  EXPECT_EQ(socket::timeout(stream, socket::Direction::READ), 15'000ms);
  EXPECT_EQ(socket::timeout(stream, socket::Direction::WRITE), 5'000ms);
  // Set on `stream` alone: a duplicate shares the socket and with it the time-outs.
  EXPECT_EQ(socket::timeout(reading, socket::Direction::READ), 15'000ms);
  // Close-on-exec belongs to the descriptor, not to the socket, so the duplicate has to be checked
  // as well.
  for (const int fd : {stream, reading}) EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  // A second connect reuses the link and sends nothing.
  ASSERT_TRUE(bridge.connect().has_value());
  // Only the hello of the first connect.
  EXPECT_EQ(bridge.requests, 1u);
}

TEST(Link, AWriteToAPeerThatReadsNothingFailsWithinTheWriteTimeOut) {
  Folder folder;
  // Declared before the peer, whose script reads it through a reference.
  std::atomic<bool> release{false};
  Peer peer(folder.path, 4242, [&](Conversation& c) {
    if (!c.hello()) return;
    // Reads nothing more until the bridge has given up.
    (void)base::testing::wait_until(server::testing::LONG_WAIT, [&] { return release.load(); });
  });
  // The hello's answer under the roomy bound; the stuck write under the short one.
  Bridge bridge(folder.path, Timeouts{ROOMY.read, SHORT.write});
  ordered_json big = ordered_json::object();
  // 32 MiB, so write_all() fills the buffers and then blocks until the write time-out ends it.
  big["text"] = std::string(32 << 20, 'x');  // far more than the socket buffers hold
  const mcp::CallResult outcome = bridge.forward("big", big);
  // Set before the assertions, since a failing ASSERT returns at once and would leave the peer
  // waiting out its long bound.
  release.store(true);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code(), GONE);
  // Only the start is compared, as the reason in brackets is the system's own error text.
  EXPECT_TRUE(outcome.error().message().starts_with("the ZL-58 has closed (")) << outcome.error().message();
  EXPECT_FALSE(bridge.link.has_value());
}

// The endpoint of a running instance, its window thread played by a test
// thread, as the peer.
TEST(LinkEndpoint, GreetsAndForwardsToARealEndpoint) {
  Folder folder;
  auto started = server::Server::start_in(folder.path, "standalone", "standalone-4242");
  ASSERT_TRUE(started.has_value()) << started.error();
  // Echoes the method and params, so the result shows what reached the window after passing
  // through the bridge, the socket and the inbox.
  server::testing::Window window(started->inbox(), [](const server::Job& job) -> server::Outcome {
    return ordered_json{{"method", job.method()}, {"params", job.params()}};
  });
  Bridge bridge(folder.path, ROOMY);
  bridge.client("agent in a test");
  EXPECT_EQ(shown(bridge.forward("parameters.get", {{"ids", {"vcf_frequency"}}})),
            R"(result {"method":"parameters.get","params":{"ids":["vcf_frequency"]}})");
  EXPECT_EQ(bridge.link->id, "standalone-4242");
  // The endpoint's own refusal of a method it does not serve keeps the link.
  EXPECT_EQ(shown(bridge.forward("nothing.here", ordered_json::object())),
            "error -32601 unknown method `nothing.here`");
  EXPECT_TRUE(bridge.link.has_value());
  // Of the three requests only parameters.get became a job; the endpoint answered the hello and
  // refused the unknown method without the window.
  EXPECT_EQ(window.executed(), 1u);
  EXPECT_EQ(bridge.requests, 3u);
}

// A socket file in our folder whose listener runs as another user (it
// bound the socket, then gave up its rights before listening) is not
// talked to: the link is refused before anything is sent.
TEST(LinkPeerCheck, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  Folder folder;
  // The record and the socket both go into this folder, so it has to exist before the child binds.
  ASSERT_TRUE(discovery::ensure(folder.path).has_value());
  const discovery::Record record{.id = "standalone-4343",
                                 .pid = 4343,
                                 .kind = "standalone",
                                 .version = "0.1.2",
                                 .protocol = 1,
                                 .endpoint = discovery::socket_path(folder.path, "standalone-4343").string(),
                                 .started = 1};
  // Worked out before the fork, which leaves the child with nothing but system calls to make.
  const sockaddr_un address = discovery::testing::unix_address(record.endpoint);
  // Carries one byte from the child once it listens. The parent closes its own write end, so a
  // child that dies early shows up as end of file and not as a hang.
  int ready[2];
  // Nothing is ever written here: the parent's closing of the write end tells the child to finish.
  // The child must close its own copy first, or its read would never see the end.
  int finish[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(finish, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves only through _exit(), which skips the exit handlers and the buffered output
  // it inherited from the test process.
  if (child == 0) {
    ::close(ready[0]);
    ::close(finish[1]);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    char done = 0;
    // The order matters. Binding needs the rights to the folder, the group must be changed while
    // the process is still root, and listen() comes last because Linux reports to clients the
    // credentials held at that call.
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(listener, 4) != 0)
      ::_exit(1);
    if (::write(ready[1], "r", 1) != 1) ::_exit(1);
    // Accepts whatever comes and answers nothing, until told to end.
    while (::read(finish[0], &done, 1) < 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(finish[0]);
  char signal = 0;
  // Returns 0 instead of 1 when the child gave up before it was listening.
  ASSERT_EQ(::read(ready[0], &signal, 1), 1) << "the peer could not listen as another user";
  // Published only now, so that the record never names a socket on which nobody listens yet.
  ASSERT_TRUE(discovery::publish(folder.path, record).has_value());
  {
    // Scoped so that the bridge is gone before the child is told to end.
    Bridge bridge(folder.path, ROOMY);
    // Listed as there, but not as one to use.
    const ordered_json listed = bridge.instances();
    ASSERT_EQ(listed["instances"].size(), 1u) << listed.dump();
    EXPECT_EQ(listed["instances"][0]["id"], "standalone-4343");
    // The record's version and protocol both match this bridge, so neither explains the false.
    EXPECT_EQ(listed["instances"][0]["compatible"], false);
    EXPECT_EQ(shown(bridge.forward("parameters.get", ordered_json::object())),
              "error -32003 could not reach the ZL-58: the socket belongs to another user");
    EXPECT_FALSE(bridge.link.has_value());
    // The user is checked after connecting but before the hello, so no request was counted.
    EXPECT_EQ(bridge.requests, 0u);
  }
  ::close(finish[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A clean exit shows that the child ran until its pipe was closed and was not killed on the way.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(ready[0]);
}

}  // namespace
}  // namespace zl58_plugin::agent::bridge
