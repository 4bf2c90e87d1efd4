// For tests: a private message bus (a real dbus-daemon in a temporary
// folder) and a small service on it that answers as RTKit does.
#pragma once

#if defined(__linux__)

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/temp_dir.h"
#include "base/wait_testing.h"
#include "wrenfold_rt/sys.h"
#include "zl58_rt/rtkit_bus.h"

extern char** environ;

namespace zl58_rt::rtkit::testing {

inline const char* const RTKIT = "org.freedesktop.RealtimeKit1";
inline const char* const RTKIT_PATH = "/org/freedesktop/RealtimeKit1";

// Escapes every byte of `text` that D-Bus addresses do not allow bare.
inline std::string address_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    bool plain =
        c != 0 && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_/.*", c) != nullptr);
    out += plain ? std::string(1, c) : fmt::format("%{:02x}", static_cast<unsigned char>(c));
  }
  return out;
}

// A dbus-daemon of our own, listening on a socket path with a space in its
// name (so that addresses need escaping) and on an abstract name; anyone may
// own any name. Stopped and removed on destruction.
class PrivateBus {
 public:
  PrivateBus() {
    socket_ = dir_.path() / "bus socket";
    abstract_ = fmt::format("zl58-rtkit-test-{}-{}", ::getpid(), counter()++);
    path_address_ = "unix:path=" + address_escape(socket_.string());
    std::ofstream(dir_.path() / "bus.conf") << fmt::format(R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>{}</listen>
  <listen>unix:abstract={}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)",
                                                           path_address_, abstract_);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
    // Its complaints (it cannot raise its fd limit, ...) go to a file, shown
    // only when it fails to start.
    std::string log = (dir_.path() / "bus.log").string();
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string config = "--config-file=" + (dir_.path() / "bus.conf").string();
    std::vector<std::string> args = {"dbus-daemon", config, "--nofork", "--nosyslog", "--print-address=3"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int error = ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (error != 0) {
      pid_ = -1;
      ADD_FAILURE() << "dbus-daemon could not be started: " << std::strerror(error);
      ::close(pipe_fds[0]);
      return;
    }
    // The daemon prints its address once it listens.
    std::string printed;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (printed.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{pipe_fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buffer[512];
      ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      printed.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    if (printed.find('\n') == std::string::npos) {
      std::ifstream complaints(log);
      ADD_FAILURE() << "dbus-daemon printed no address: " << complaints.rdbuf();
    }
  }

  ~PrivateBus() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (base::testing::wait_until(
            std::chrono::seconds(5), [this] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; },
            std::chrono::milliseconds(10)))
      return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // "unix:path=..." with the path escaped.
  const std::string& address() const { return path_address_; }
  std::string abstract_address() const { return "unix:abstract=" + abstract_; }
  const std::filesystem::path& socket_path() const { return socket_; }

 private:
  static std::atomic<int>& counter() {
    static std::atomic<int> n{0};
    return n;
  }

  base::TempDir dir_;
  std::filesystem::path socket_;
  std::string abstract_;
  std::string path_address_;
  pid_t pid_ = -1;
};

// A return (type 2) or, with `error_name`, an error (type 3) answering
// `reply_serial`, sent to `destination`.
inline std::vector<std::uint8_t> reply_bytes(std::uint32_t serial, std::uint32_t reply_serial,
                                             std::string_view destination, std::string_view signature,
                                             std::span<const std::uint8_t> body,
                                             std::string_view error_name = {}) {
  auto fields = [&](Writer& w) {
    if (!error_name.empty()) w.field(FIELD_ERROR_NAME, 's', error_name);
    w.field(FIELD_REPLY_SERIAL, reply_serial);
    if (!destination.empty()) w.field(FIELD_DESTINATION, 's', destination);
    if (!signature.empty()) w.field(FIELD_SIGNATURE, 'g', signature);
  };
  return message_bytes(error_name.empty() ? TYPE_METHOD_RETURN : TYPE_ERROR, 1, serial, fields, body);
}

// An error reply whose body is the one string `text` (none when empty).
inline std::vector<std::uint8_t> error_bytes(std::uint32_t serial, std::uint32_t reply_serial,
                                             std::string_view destination, std::string_view name,
                                             std::string_view text) {
  Writer body;
  if (!text.empty()) body.string(text);
  return reply_bytes(serial, reply_serial, destination, text.empty() ? "" : "s", body.bytes(), name);
}

// A property value as RTKit's Get gives it: the variant's type letter and the
// value's bits (a letter other than i, u, x, t sends a string).
struct Property {
  char type;
  std::uint64_t bits;
};

// One call received by the service: its member and its arguments in order
// (strings and numbers apart).
struct Received {
  std::string member;
  std::vector<std::string> strings;
  std::vector<std::uint64_t> numbers;
};

struct RtkitSetup {
  std::map<std::string, Property> properties = {{"MaxRealtimePriority", {'i', 20}},
                                                {"MinNiceLevel", {'i', static_cast<std::uint32_t>(-15)}},
                                                {"RTTimeUSecMax", {'x', 200000}}};
  // Answers every Get with this error instead, when set.
  std::optional<ErrorReply> get_error;
  // Without it, MakeThreadRealtimeWithPID is an unknown method.
  bool with_pid = true;
  // Answers the make-real-time calls with this error, when set.
  std::optional<ErrorReply> refuse;
  // Whether a granted thread is really set to SCHED_RR.
  bool set_policy = true;
  // Runs on the service's thread for every call, before it is answered.
  std::function<void(const Received&)> on_call;
};

// A service owning "org.freedesktop.RealtimeKit1" on a bus, answering Get of
// its properties and the two make-real-time calls as RTKit does.
class FakeRtkit {
 public:
  FakeRtkit(std::string address, RtkitSetup setup) : address_(std::move(address)), setup_(std::move(setup)) {
    auto bus = Bus::connect(address_);
    if (!bus) {
      ADD_FAILURE() << "the test service cannot connect: " << bus.error();
      return;
    }
    // The name may still belong to a service of an earlier test whose
    // connection the bus has not yet seen close.
    Arg request[] = {std::string(RTKIT), std::uint32_t{4}};  // DBUS_NAME_FLAG_DO_NOT_QUEUE
    const bool primary = base::testing::wait_until(
        std::chrono::seconds(5),
        [&] {
          auto owned = bus->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "RequestName", request);
          auto* returned = owned ? std::get_if<Returned>(&*owned) : nullptr;
          return returned != nullptr && Reader(returned->body, returned->order).u32() == 1u;
        },
        std::chrono::milliseconds(10));
    if (!primary) {
      ADD_FAILURE() << "the test service cannot own its name";
      return;
    }
    thread_ = std::thread([this, b = std::move(*bus)]() mutable { serve(b); });
  }

  ~FakeRtkit() {
    if (!thread_.joinable()) return;
    stop_ = true;
    // The service ends on this call: whether its answer arrives does not matter.
    if (auto bus = Bus::connect(address_)) static_cast<void>(bus->call(RTKIT, RTKIT_PATH, RTKIT, "Quit", {}));
    thread_.join();
  }
  FakeRtkit(const FakeRtkit&) = delete;
  FakeRtkit& operator=(const FakeRtkit&) = delete;

  std::vector<Received> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void serve(Bus& bus) {
    std::uint32_t serial = 100;
    const std::string timeout = wrenfold_rt::sys::error_text(EAGAIN);
    while (true) {
      auto m = bus.message();
      if (!m) {
        if (m.error() == timeout && !stop_) continue;
        return;
      }
      if (m->type != TYPE_METHOD_CALL || !m->member || !m->sender) continue;
      Received call = arguments(*m);
      {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
      }
      if (setup_.on_call) setup_.on_call(call);
      auto answer = respond(call, ++serial, m->serial, *m->sender);
      if (!bus.send(answer)) return;
      if (call.member == "Quit") return;
    }
  }

  static Received arguments(const Message& m) {
    Received call{*m.member, {}, {}};
    Reader r(m.body, m.order);
    for (char type : m.signature.value_or("")) {
      if (type == 's') call.strings.push_back(r.string().value_or("?"));
      if (type == 'u') call.numbers.push_back(r.u32().value_or(0));
      if (type == 't') call.numbers.push_back(r.u64().value_or(0));
    }
    return call;
  }

  std::vector<std::uint8_t> respond(const Received& call, std::uint32_t serial, std::uint32_t to,
                                    const std::string& sender) {
    auto error = [&](const ErrorReply& e) { return error_bytes(serial, to, sender, e.name, e.message); };
    auto empty = [&] { return reply_bytes(serial, to, sender, "", {}); };
    if (call.member == "Get") {
      if (setup_.get_error) return error(*setup_.get_error);
      auto found =
          call.strings.size() == 2 ? setup_.properties.find(call.strings[1]) : setup_.properties.end();
      if (found == setup_.properties.end()) {
        return error({"org.freedesktop.DBus.Error.InvalidArgs", "No such property"});
      }
      Writer body;
      auto [type, bits] = found->second;
      body.signature(std::string(1, type));
      if (type == 'i' || type == 'u')
        body.u32(static_cast<std::uint32_t>(bits));
      else if (type == 'x' || type == 't')
        body.u64(bits);
      else
        body.string("not a number");
      return reply_bytes(serial, to, sender, "v", body.bytes());
    }
    bool with_pid = call.member == "MakeThreadRealtimeWithPID";
    if (with_pid || call.member == "MakeThreadRealtime") {
      if (with_pid && !setup_.with_pid) {
        return error({"org.freedesktop.DBus.Error.UnknownMethod", "No such method"});
      }
      if (setup_.refuse) return error(*setup_.refuse);
      if (setup_.set_policy && call.numbers.size() >= 2) {
        auto tid = static_cast<pid_t>(call.numbers[call.numbers.size() - 2]);
        sched_param p{};
        p.sched_priority = static_cast<int>(call.numbers.back());
        ::sched_setscheduler(tid, SCHED_RR | SCHED_RESET_ON_FORK, &p);
      }
      return empty();
    }
    if (call.member == "Quit") return empty();
    return error({"org.freedesktop.DBus.Error.UnknownMethod", "No such method"});
  }

  std::string address_;
  RtkitSetup setup_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Received> calls_;
  std::thread thread_;
};

}  // namespace zl58_rt::rtkit::testing

#endif
