/*
 * Checks the client side of the bus protocol in three stages: bytes built and parsed in memory, a
 * connection against a scripted peer, and one against a private bus. The in-memory tests compare
 * built messages with literal bytes, then damage one sample reply at fixed offsets. For the
 * connection tests, ScriptedBus plays the peer from a thread: it checks the authentication line,
 * sends prepared bytes and waits for the hang-up. Its replies are written before the client asks,
 * so they rely on fixed serials: Hello uses 1 and the first call after it uses 2. A Bus is
 * declared after its server, so that it is destroyed first and the server's thread can end.
 */
#include "zl58_rt/rtkit_bus.h"

#if defined(__linux__)

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "zl58_rt/rtkit_testing.h"

namespace zl58_rt::rtkit {
namespace {

using testing::PrivateBus;

// The length comes from the array type, so zero bytes inside the literal are kept; only the
// terminating zero that the compiler adds is dropped. A strlen-based conversion would stop at the
// first zero of a header.
template <std::size_t N>
std::vector<std::uint8_t> bytes(const char (&text)[N]) {
  return std::vector<std::uint8_t>(text, text + N - 1);
}

// Whole messages are compared, so a change in field order, padding or a length shows up here. In
// the Hello call the four fields take 32, 32, 16 and 29 bytes, which gives the field length 0x6d
// (109); the three zero bytes that pad the header to a multiple of 8 are not counted in it.
TEST(RtkitMessage, GoldenBytesOfTheCallsTheBrokerMakes) {
  const Arg get_args[] = {std::string("org.freedesktop.RealtimeKit1"), std::string("MaxRealtimePriority")};
  // The explicit integer types choose the signature letters, here "ttu". The body is 8 + 8 + 4 =
  // 20 bytes (0x14), and 4242 is 0x1092, so its lowest bytes appear as 92 10.
  const Arg make_args[] = {std::uint64_t{4242}, std::uint64_t{4343}, std::uint32_t{20}};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> built;
    std::vector<std::uint8_t> golden;
  } cases[] = {
      {"Hello",
       method_call(1, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", {}),
       bytes("l\x01\x00\x01"
             "\x00\x00\x00\x00"
             "\x01\x00\x00\x00"
             "\x6d\x00\x00\x00"
             "\x01\x01o\x00"
             "\x15\x00\x00\x00"
             "/org/freedesktop/DBus\x00"
             "\x00\x00"
             "\x02\x01s\x00"
             "\x14\x00\x00\x00"
             "org.freedesktop.DBus\x00"
             "\x00\x00\x00"
             "\x03\x01s\x00"
             "\x05\x00\x00\x00"
             "Hello\x00"
             "\x00\x00"
             "\x06\x01s\x00"
             "\x14\x00\x00\x00"
             "org.freedesktop.DBus\x00"
             "\x00\x00\x00")},
      {"Get",
       method_call(2, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                   "org.freedesktop.DBus.Properties", "Get", get_args),
       bytes("l\x01\x00\x01"
             "\x3c\x00\x00\x00"
             "\x02\x00\x00\x00"
             "\x90\x00\x00\x00"
             "\x01\x01o\x00"
             "\x1d\x00\x00\x00"
             "/org/freedesktop/RealtimeKit1\x00"
             "\x00\x00"
             "\x02\x01s\x00"
             "\x1f\x00\x00\x00"
             "org.freedesktop.DBus.Properties\x00"
             "\x03\x01s\x00"
             "\x03\x00\x00\x00"
             "Get\x00"
             "\x00\x00\x00\x00"
             "\x06\x01s\x00"
             "\x1c\x00\x00\x00"
             "org.freedesktop.RealtimeKit1\x00"
             "\x00\x00\x00"
             "\x08\x01g\x00"
             "\x02ss\x00"
             // body
             "\x1c\x00\x00\x00"
             "org.freedesktop.RealtimeKit1\x00"
             "\x00\x00\x00"
             "\x13\x00\x00\x00"
             "MaxRealtimePriority\x00")},
      {"MakeThreadRealtimeWithPID",
       method_call(3, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                   "org.freedesktop.RealtimeKit1", "MakeThreadRealtimeWithPID", make_args),
       bytes("l\x01\x00\x01"
             "\x14\x00\x00\x00"
             "\x03\x00\x00\x00"
             "\xa9\x00\x00\x00"
             "\x01\x01o\x00"
             "\x1d\x00\x00\x00"
             "/org/freedesktop/RealtimeKit1\x00"
             "\x00\x00"
             "\x02\x01s\x00"
             "\x1c\x00\x00\x00"
             "org.freedesktop.RealtimeKit1\x00"
             "\x00\x00\x00"
             "\x03\x01s\x00"
             "\x19\x00\x00\x00"
             "MakeThreadRealtimeWithPID\x00"
             "\x00\x00\x00\x00\x00\x00"
             "\x06\x01s\x00"
             "\x1c\x00\x00\x00"
             "org.freedesktop.RealtimeKit1\x00"
             "\x00\x00\x00"
             "\x08\x01g\x00"
             "\x03ttu\x00"
             "\x00\x00\x00\x00\x00\x00\x00"
             // body
             "\x92\x10\x00\x00\x00\x00\x00\x00"
             "\xf7\x10\x00\x00\x00\x00\x00\x00"
             "\x14\x00\x00\x00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.built, c.golden);
  }
}

// Each decimal digit becomes its ASCII code in hex: 1000 is the characters 1, 0, 0, 0 and so 31 30
// 30 30. User 0 must still give one digit, and 4294967295 is the largest value a 32-bit id can
// hold.
TEST(RtkitMessage, AuthLineSpellsTheUserIdDigitsInHex) {
  EXPECT_EQ(auth_line(1000), "AUTH EXTERNAL 31303030");
  EXPECT_EQ(auth_line(0), "AUTH EXTERNAL 30");
  EXPECT_EQ(auth_line(4294967295u), "AUTH EXTERNAL 34323934393637323935");
}

// Decoding has to finish before the UTF-8 repair: %c3 and %a9 are each invalid alone but form one
// character together. A percent sign without two hex digits after it stays as written, even at the
// end of the text.
TEST(RtkitAddress, UnescapeDecodesPercentPairsAndRepairsUtf8) {
  struct Case {
    const char* escaped;
    std::string plain;
  } cases[] = {
      {"/run/dbus/system_bus_socket", "/run/dbus/system_bus_socket"},
      {"/tmp/bus%20socket", "/tmp/bus socket"},
      {"%2Ftmp%2fx", "/tmp/x"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%4g", "%zz%4g"},
      {"%c3%a9", "\xc3\xa9"},
      {"%ff", "\xef\xbf\xbd"},
      // A truncated four-byte sequence is one replacement; a surrogate's three
      // bytes are three.
      {"%f0%9f%98x", "\xef\xbf\xbdx"},
      {"%ed%a0%80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape(c.escaped), c.plain) << c.escaped;
}

// No server is needed, as each entry fails while being read or at connecting.
TEST(RtkitAddress, EntriesThatCannotConnectSayWhy) {
  // A Unix socket address has room for 108 bytes. With a slash, or with the zero byte that starts
  // an abstract name, these 108 letters need 109. The abstract name nobody listens on has 20 + 87
  // = 107 characters, 108 with its zero byte, so it just fits and the failure comes from
  // connecting and not from the length check.
  std::string long_name(108, 'n');
  struct Case {
    std::string address;
    std::string error;
  } cases[] = {
      {"", R"(no usable address in "")"},
      {";;", R"(no usable address in ";;")"},
      {"tcp:host=localhost,port=1", "not a unix address: tcp:host=localhost,port=1"},
      {"unix:guid=1234", "no path in the address unix:guid=1234"},
      {"unix:path=/nonexistent/zl58-bus", wrenfold_rt::sys::error_text(ENOENT)},
      {"unix:path=/" + long_name, "the socket path is too long: /" + long_name},
      {"unix:abstract=" + long_name, "the abstract socket name is too long: " + long_name},
      {"unix:abstract=zl58-nobody-listens-" + long_name.substr(21),
       wrenfold_rt::sys::error_text(ECONNREFUSED)},
      // The last entry's failure is the one reported.
      {"unix:path=/nonexistent/zl58-bus;tcp:host=x", "not a unix address: tcp:host=x"},
  };
  for (const auto& c : cases) {
    auto bus = Bus::connect(c.address);
    ASSERT_FALSE(bus) << c.address;
    EXPECT_EQ(bus.error(), c.error) << c.address;
  }
}

// ---- Parsing ----

// An error reply: ERROR_NAME at 16, REPLY_SERIAL at 48, DESTINATION at 56,
// SIGNATURE at 72, the body (one string) at 80.
std::vector<std::uint8_t> sample_error() {
  // The message carries serial 9 and answers serial 2. It is 88 bytes long: the body at 80 holds a
  // 4-byte length, three letters and a zero byte. The damage tests depend on these offsets, so
  // changing a text here means recomputing theirs.
  return testing::error_bytes(9, 2, ":1.5", "org.example.Error", "why");
}

TEST(RtkitMessage, ParseReadsMessagesInBothByteOrders) {
  auto little = parse(sample_error());
  ASSERT_TRUE(little) << little.error();
  EXPECT_EQ(little->type, TYPE_ERROR);
  EXPECT_EQ(little->serial, 9u);
  EXPECT_EQ(little->reply_serial, 2u);
  EXPECT_EQ(little->error_name, "org.example.Error");
  EXPECT_EQ(little->signature, "s");
  EXPECT_EQ(Reader(little->body, little->order).string(), "why");

  // A hand-written big-endian return. Its fields take 8 + 7 = 15 bytes (0x0f) and end at offset
  // 31, so one zero byte pads them to 32, where the 7-byte body starts.
  auto big =
      parse(bytes("B\x02\x01\x01"
                  "\x00\x00\x00\x07"
                  "\x00\x00\x00\x07"
                  "\x00\x00\x00\x0f"
                  "\x05\x01u\x00"
                  "\x00\x00\x00\x03"
                  "\x08\x01g\x00"
                  "\x01s\x00"
                  "\x00"
                  "\x00\x00\x00\x02"
                  "hi\x00"));
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->order, Order::big);
  EXPECT_EQ(big->type, TYPE_METHOD_RETURN);
  EXPECT_EQ(big->serial, 7u);
  EXPECT_EQ(big->reply_serial, 3u);
  // A header field that was not sent stays empty as an optional, which differs from a field sent
  // with an empty text.
  EXPECT_EQ(big->error_name, std::nullopt);
  EXPECT_EQ(Reader(big->body, big->order).string(), "hi");
}

TEST(RtkitMessage, MalformedMessagesAreUnreadable) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    const char* what;
    // Each change breaks one rule of the sample. The first field starts at 16 with its code; its
    // signature length is at 17, the type letter at 18, the string length at 20, the text at 24
    // and the text's zero byte at 41. The length of the whole field array is at 12.
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"shorter than its fixed header", [](Bytes& b) { b.resize(10); }},
      {"neither l nor B", [](Bytes& b) { b[0] = 'x'; }},
      {"body shorter than its length", [](Bytes& b) { b.pop_back(); }},
      {"a byte beyond its length", [](Bytes& b) { b.push_back(0); }},
      {"field array beyond the message", [](Bytes& b) { b[12] = 0xff; }},
      {"string length beyond the end", [](Bytes& b) { std::memset(&b[20], 0xff, 4); }},
      {"string without its zero byte", [](Bytes& b) { b[41] = 'x'; }},
      {"string not UTF-8", [](Bytes& b) { b[24] = 0xff; }},
      {"field of an unknown type", [](Bytes& b) { b[18] = 'a'; }},
      {"field signature of two types", [](Bytes& b) { b[17] = 2; }},
  };
  for (const auto& c : cases) {
    // A fresh sample for each case keeps one case's damage out of the next.
    Bytes b = sample_error();
    c.damage(b);
    auto m = parse(b);
    ASSERT_FALSE(m) << c.what;
    EXPECT_EQ(m.error(), "a D-Bus message unreadable") << c.what;
  }
}

// Some damaged messages still parse, for instance when only a letter of the error name changes, so
// success is accepted and a failure must carry the one expected text. What is really tested is
// that parse returns at all.
TEST(RtkitMessage, NoDamageToAMessageCrashesTheParser) {
  const auto good = sample_error();
  auto check = [](const std::vector<std::uint8_t>& b) {
    auto m = parse(b);
    if (!m) {
      EXPECT_EQ(m.error(), "a D-Bus message unreadable");
    }
  };
  // Every proper prefix is tried, from the empty message to one byte short of the whole.
  for (std::size_t n = 0; n < good.size(); ++n) check(std::vector(good.begin(), good.begin() + n));
  for (std::size_t i = 0; i < good.size(); ++i) {
    // The values cover zero, small numbers and both sides of the sign bit. Put into a length, they
    // make it too short, slightly wrong or far beyond the end; with 88 positions that gives 528
    // messages.
    for (std::uint8_t v : {0x00, 0x01, 0x07, 0x7f, 0x80, 0xff}) {
      auto b = good;
      b[i] = v;
      check(b);
    }
  }
}

// Signed and unsigned types must be widened differently: the u32 4294967295 stays positive, while
// -5 written as a u32 comes back as -5. The largest i64 is accepted from a "t" and the next number
// gives nothing, since it would turn negative.
TEST(RtkitMessage, IntegerVariants) {
  struct Case {
    const char* signature;
    std::function<void(Writer&)> value;
    std::optional<std::int64_t> read;
  } cases[] = {
      {"i", [](Writer& w) { w.u32(static_cast<std::uint32_t>(-5)); }, -5},
      {"u", [](Writer& w) { w.u32(4294967295u); }, 4294967295},
      {"x", [](Writer& w) { w.u64(static_cast<std::uint64_t>(-7)); }, -7},
      {"t", [](Writer& w) { w.u64(9223372036854775807u); }, 9223372036854775807},
      {"t", [](Writer& w) { w.u64(9223372036854775808u); }, std::nullopt},
      {"s", [](Writer& w) { w.string("20"); }, std::nullopt},
      {"ai", [](Writer& w) { w.u32(0); }, std::nullopt},
      {"x", [](Writer& w) { w.u32(1); }, std::nullopt},  // value cut short
  };
  for (const auto& c : cases) {
    Writer w;
    // The one-letter signature takes 3 bytes, and the value follows at its own alignment. In the
    // cut-short "x" case the u32 ends at byte 8, just where the reader looks for an 8-byte value,
    // so nothing is left to read.
    w.signature(c.signature);
    c.value(w);
    EXPECT_EQ(Reader(w.bytes(), Order::little).integer_variant(), c.read) << c.signature;
  }
}

// ---- A scripted bus ----

// Serves one connection as a bus would, but by script: answers the
// authentication with `auth`; if that begins with "OK ", reads BEGIN and the
// Hello call and sends `after_hello`. Then waits for the client to hang up.
class ScriptedBus {
 public:
  // The socket is bound and listening before the thread starts, so a client may connect as soon as
  // the constructor returns, even if the thread has not yet run.
  ScriptedBus(std::string auth, std::vector<std::uint8_t> after_hello) : path_(dir_.path() / "bus") {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The address was zeroed and the last byte is left out of the copy, so the path always ends in
    // a zero byte.
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 1) != 0) {
      // A fatal assertion returns from its function, which a constructor does not allow, so the
      // failure is only recorded.
      ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
    }
    thread_ =
        std::thread([this, auth = std::move(auth), after = std::move(after_hello)] { run(auth, after); });
  }
  ~ScriptedBus() {
    // The join comes before the close because the thread still uses the listener. It returns soon
    // after the client hangs up; with the client still open, it would wait until the read in run
    // times out.
    thread_.join();
    ::close(listener_);
  }

  std::string address() const { return "unix:path=" + testing::address_escape(path_.string()); }

 private:
  // Serves a single connection and then returns, so a test that connects twice needs two servers.
  void run(const std::string& auth, const std::vector<std::uint8_t>& after_hello) {
    pollfd p{listener_, POLLIN, 0};
    // Without this limit of 10 seconds, a client that never connects would leave the destructor
    // waiting in its join for good.
    if (::poll(&p, 1, 10000) <= 0) return;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // After 5 seconds without data a read fails, which ends the loops below just as a hang-up
    // does.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Reads and discards exactly n bytes. A stream may deliver them in pieces, so it loops; false
    // means the client hung up, the read failed or the time ran out.
    auto read_n = [&](std::size_t n) {
      std::vector<char> b(n);
      for (std::size_t got = 0; got < n;) {
        ssize_t r = ::read(fd, b.data() + got, n - got);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
      }
      return true;
    };
    auto write_all = [&](const void* data, std::size_t n) {
      auto* at = static_cast<const char*>(data);
      while (n > 0) {
        // MSG_NOSIGNAL turns a write to a client that has already gone into an error. The default,
        // SIGPIPE, would end the whole test program.
        ssize_t w = ::send(fd, at, n, MSG_NOSIGNAL);
        if (w <= 0) return;
        at += w;
        n -= static_cast<std::size_t>(w);
      }
    };
    std::string line;
    char c;
    while (!line.ends_with("\r\n") && ::read(fd, &c, 1) == 1) line += c;
    // The protocol wants one zero byte ahead of the first line. The line was read byte by byte up
    // to its CR LF, so nothing sent after it has been consumed.
    EXPECT_EQ(line, std::string(1, '\0') + auth_line(::geteuid()) + "\r\n");
    write_all(auth.data(), auth.size());
    // BEGIN with its CR LF is 7 bytes, and the Hello call is 16 + 109 + 3 = 128, as in the golden
    // bytes above; if that call changes, this number must too. A client that gives up after the OK
    // line makes read_n fail, and nothing more is sent.
    if (auth.starts_with("OK ") && read_n(7) && read_n(128))
      write_all(after_hello.data(), after_hello.size());
    // An empty script closes at once, which is the hang-up that case tests. Otherwise the
    // connection stays open until the client leaves, so the client's error must come from the
    // bytes it got and not from an early close.
    if (!auth.empty()) {
      while (::read(fd, &c, 1) > 0) {
      }
    }
    ::close(fd);
  }

  // Members are built in this order, and path_ is made from dir_, so the directory has to come
  // first. It is also destroyed after path_, once the destructor has joined the thread.
  base::TempDir dir_;
  std::filesystem::path path_;
  int listener_ = -1;
  std::thread thread_;
};

// Answers serial 1, the one Hello uses, with the connection's unique name as its only string.
// Connecting cannot succeed without such a reply.
std::vector<std::uint8_t> hello_reply() {
  Writer name;
  name.string(":1.1");
  return testing::reply_bytes(1, 1, ":1.1", "s", name.bytes());
}

// Puts the parts end to end without padding, as messages follow one another on the stream.
template <typename... Parts>
std::vector<std::uint8_t> joined(const Parts&... parts) {
  std::vector<std::uint8_t> out;
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}

// The last two answers send the same 4097 bytes in total. One is 3 + 4092 + 2 with its CR LF and
// is accepted; the other is 3 + 4094 without a line end and is refused, so the client does not
// wait for more. The ERROR case shows that blanks at the end of an answer are cut from the text.
TEST(RtkitBus, AuthenticationAnswers) {
  struct Case {
    std::string answer;
    std::optional<std::string> error;
  } cases[] = {
      {"REJECTED EXTERNAL\r\n", "the bus refused this user (REJECTED EXTERNAL)"},
      {"ERROR \t\r\n", "the bus refused this user (ERROR)"},
      {"", "the bus closed the connection"},
      {"OK " + std::string(4092, '0') + "\r\n", std::nullopt},  // 4097 bytes with its end
      {"OK " + std::string(4094, '0'), "an authentication line too long"},
  };
  for (const auto& c : cases) {
    // Cut to 20 characters, as two of the answers are over 4000 bytes long.
    SCOPED_TRACE(c.answer.substr(0, 20));
    ScriptedBus server(c.answer, hello_reply());
    auto bus = Bus::connect(server.address());
    if (c.error) {
      ASSERT_FALSE(bus);
      EXPECT_EQ(bus.error(), *c.error);
    } else {
      ASSERT_TRUE(bus) << bus.error();
      EXPECT_EQ(bus->serial(), 1u);
    }
  }
}

// Authentication succeeds here and the refusal comes one step later, so an entry counts as usable
// only once Hello is answered. Alone, the refusal is the error reported; with a second entry, the
// client goes on to it.
TEST(RtkitBus, RefusedHelloTriesTheNextEntry) {
  auto refusal = testing::error_bytes(1, 1, "", "org.freedesktop.DBus.Error.AccessDenied", "");
  {
    ScriptedBus server("OK 1234\r\n", refusal);
    auto bus = Bus::connect(server.address());
    ASSERT_FALSE(bus);
    EXPECT_EQ(bus.error(), "Hello refused (org.freedesktop.DBus.Error.AccessDenied)");
  }
  PrivateBus real;
  // A new server is needed because the first one has used up its single connection.
  ScriptedBus server("OK 1234\r\n", refusal);
  auto bus = Bus::connect(server.address() + ";" + real.address());
  ASSERT_TRUE(bus) << bus.error();
}

// A message header announcing `fields` bytes of header fields and `body` bytes
// of body.
std::vector<std::uint8_t> header(std::uint32_t fields, std::uint32_t body) {
  Writer w;
  // The first four bytes are the byte order, type 4 (signal), no flags and protocol version 1. A
  // list of characters keeps the zero byte.
  for (char c : {'l', '\x04', '\x00', '\x01'}) w.u8(static_cast<std::uint8_t>(c));
  // On the wire the body length comes first, then the serial and the field length, which is not
  // the order of the parameters.
  w.u32(body);
  w.u32(77);
  w.u32(fields);
  // bytes() gives a reference to the writer's own vector, so without the move the return would
  // copy it.
  return std::move(w.bytes());
}

// The limit counts fields and body but not the 16-byte fixed header: 8 + 1048568 is exactly
// 1048576. In 32 bits, 0xffffffff + 2 would wrap to 1 and look tiny, so the sum has to be taken in
// 64.
TEST(RtkitBus, MessagesAreLimitedInSizeBeforeTheyAreRead) {
  // One REPLY_SERIAL field of 8 bytes and a body filling the rest of 1 MiB.
  auto largest = joined(header(8, 1048568), bytes("\x05\x01u\x00\x01\x00\x00\x00"),
                        std::vector<std::uint8_t>(1048568, 0));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> sent;
    std::optional<std::string> error;
  } cases[] = {
      {"exactly 1 MiB", largest, std::nullopt},
      {"one byte more", header(1048576, 1), "a D-Bus message too long"},
      {"lengths whose 32-bit sum wraps", header(0xffffffff, 2), "a D-Bus message too long"},
      {"not a message", bytes("xyzzy-xyzzy-xyzzy"), "not a D-Bus message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // For the refused lengths only the header is sent. A client that first tried to read the
    // announced bytes would wait for data that never comes, so the expected error shows that the
    // check precedes the read.
    ScriptedBus server("OK 1234\r\n", joined(hello_reply(), c.sent));
    auto bus = Bus::connect(server.address());
    ASSERT_TRUE(bus) << bus.error();
    auto m = bus->message();
    if (c.error) {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error(), *c.error);
    } else {
      ASSERT_TRUE(m) << m.error();
      EXPECT_EQ(m->body.size(), 1048568u);
      EXPECT_EQ(m->reply_serial, 1u);
    }
  }
}

// The answer has to be among the first 256 messages read. After 255 signals it is the 256th and is
// found; after 256 signals it would be the 257th, and the call fails although the answer was sent.
TEST(RtkitBus, ACallDropsAtMost256OtherMessages) {
  auto signal = message_bytes(TYPE_SIGNAL, 1, 50,
                              [](Writer& w) {
                                w.field(FIELD_PATH, 'o', "/org/freedesktop/DBus");
                                w.field(FIELD_INTERFACE, 's', "org.freedesktop.DBus");
                                w.field(FIELD_MEMBER, 's', "NameAcquired");
                              },
                              {});
  // Reply serial 2 matches the first call after Hello. A return without a signature or body is
  // still a valid answer.
  auto answer = testing::reply_bytes(60, 2, ":1.1", "", {});
  for (int others : {255, 256}) {
    SCOPED_TRACE(others);
    std::vector<std::uint8_t> sent = hello_reply();
    for (int i = 0; i < others; ++i) sent = joined(sent, signal);
    ScriptedBus server("OK 1234\r\n", joined(sent, answer));
    auto bus = Bus::connect(server.address());
    ASSERT_TRUE(bus) << bus.error();
    auto reply = bus->call("org.example", "/", "org.example", "Ping", {});
    if (others < 256) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_TRUE(std::holds_alternative<Returned>(*reply));
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), "no answer among the bus's messages");
    }
  }
}

// An error reply is a successful call whose result holds the error, so the outer check passes and
// the variant is examined next. The second case sends a string that is present but empty.
TEST(RtkitBus, ErrorRepliesCarryTheirNameAndFirstString) {
  struct Case {
    const char* text;
  } cases[] = {{"no way"}, {""}};
  for (const auto& c : cases) {
    ScriptedBus server("OK 1234\r\n",
                       joined(hello_reply(), testing::error_bytes(2, 2, ":1.1", "org.example.No", c.text)));
    auto bus = Bus::connect(server.address());
    ASSERT_TRUE(bus) << bus.error();
    auto reply = bus->call("org.example", "/", "org.example", "Ping", {});
    ASSERT_TRUE(reply) << reply.error();
    auto* error = std::get_if<ErrorReply>(&*reply);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->name, "org.example.No");
    EXPECT_EQ(error->message, c.text);
  }
}

// ---- A real bus ----

TEST(RtkitPrivateBus, ConnectsThroughTheFirstUsableEntry) {
  PrivateBus real;
  // Drops the leading "unix:" so that the remaining pairs can follow a guid in the same entry.
  // That case shows that the path is found when it is not the first key, and that an empty entry
  // before it is passed over.
  std::string path_pairs = real.address().substr(5);
  for (const std::string& address : {
           real.address(),
           "tcp:host=127.0.0.1,port=9;" + real.address(),
           ";unix:guid=0123abcd," + path_pairs,
           real.abstract_address(),
           "unix:path=/nonexistent/zl58-bus;" + real.abstract_address(),
       }) {
    auto bus = Bus::connect(address);
    ASSERT_TRUE(bus) << address << ": " << bus.error();
    // Failed entries leave no trace in the count: the connection that succeeds has used only
    // Hello's serial.
    EXPECT_EQ(bus->serial(), 1u);
  }
}

// Nobody owns the service's name on this bus, so the bus itself answers with an error. The second
// call shows that such an answer leaves the connection usable.
TEST(RtkitPrivateBus, AnAbsentServiceIsUnknownAndTheConnectionGoesOn) {
  PrivateBus real;
  auto bus = Bus::connect(real.address());
  ASSERT_TRUE(bus) << bus.error();
  const Arg args[] = {std::string(testing::RTKIT), std::string("MaxRealtimePriority")};
  auto reply = bus->call(testing::RTKIT, testing::RTKIT_PATH, "org.freedesktop.DBus.Properties", "Get", args);
  ASSERT_TRUE(reply) << reply.error();
  auto* error = std::get_if<ErrorReply>(&*reply);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->name, "org.freedesktop.DBus.Error.ServiceUnknown");
  EXPECT_THAT(error->message, ::testing::HasSubstr(testing::RTKIT));

  auto id = bus->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", {});
  ASSERT_TRUE(id) << id.error();
  auto* returned = std::get_if<Returned>(&*id);
  ASSERT_NE(returned, nullptr);
  // GetId returns the bus id as 32 hex digits. An unreadable body becomes an empty text, so it
  // fails as a wrong size.
  EXPECT_EQ(Reader(returned->body, returned->order).string().value_or("").size(), 32u);
  // Hello took 1, Get 2 and GetId 3; the call that got an error reply used up its serial as well.
  EXPECT_EQ(bus->serial(), 3u);
}

}  // namespace
}  // namespace zl58_rt::rtkit

#endif
