// The standalone program as a process: its command line, and whole runs on a
// private X server with a temporary HOME, shared data folder and agent
// folder, without devices and on alsa-lib's null PCM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/temp_dir.h"
#include "platform/window/x11_testing.h"
#include "zl58_plugin/agent/discovery.h"
#include "zl58_plugin/agent/server_testing.h"
#include "zl58_plugin/instrument.h"

namespace {

namespace fs = std::filesystem;
namespace x11 = platform::window::testing;
namespace agents = zl58_plugin::agent::server::testing;
using std::chrono::seconds;
using Env = std::map<std::string, std::string>;

constexpr std::string_view HELP =
    "Brackmoor standalone\n"
    "\n"
    "Audio and MIDI settings are in the editor's settings menu.\n"
    "--no-devices     Open the editor without accessing audio or MIDI hardware\n"
    "--state-dir DIR  Keep this session in a separate directory\n"
    "--agents         Allow AI agents (MCP, through zl58-mcp) for this session\n";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One run of zl58_standalone with its own environment only, its standard
// output and error going to files. Killed when dropped while it still runs.
class Program {
 public:
  Program(const std::vector<std::string>& args, const Env& env, const fs::path& folder) : out_(folder / "out.txt"),
                                                                                            err_(folder / "err.txt") {
    std::vector<std::string> words{ZL58_STANDALONE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> assignments;
    for (const auto& [name, value] : env) assignments.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto& a : assignments) envp.push_back(a.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
      pid_ = -1;
      return;
    }
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (pidfd_ >= 0) close(pidfd_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return pid_ > 0 && pidfd_ >= 0; }
  pid_t pid() const { return pid_; }
  // The exit status once the process has ended within the bound; none for a
  // process killed by a signal or still running.
  std::optional<int> wait(seconds bound = seconds(30)) {
    if (!status_) {
      pollfd p{pidfd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(bound).count())) != 1) return std::nullopt;
      int status = 0;
      if (waitpid(pid_, &status, 0) != pid_) return std::nullopt;
      status_ = status;
    }
    if (!WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
};

// A temporary HOME, shared data folder and agent folder for the program.
struct Homes {
  base::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path shared = dir.path() / "shared";
  fs::path agents = dir.path() / "agents";
  fs::path state = shared / "Brackmoor" / "Standalone";

  Homes() {
    fs::create_directories(home);
    EXPECT_TRUE(zl58_plugin::agent::discovery::ensure(agents));
  }
  Env env() const {
    return {{"HOME", home.string()},
            {"QUELLMARK_SHARED", shared.string()},
            {"ZL58_AGENT_DIR", agents.string()},
            {"ZL58_SEATS_DIR", (dir.path() / "seats").string()}};
  }
};

TEST(StandaloneProgram, HelpWritesItsTextAndStartsNothing) {
  Homes homes;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"--no-devices", "-h", "--frob"}}) {
    Program program(args, homes.env(), homes.dir.path());
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait(), 0);
    EXPECT_EQ(program.out(), HELP);
    EXPECT_EQ(program.err(), "");
  }
  EXPECT_FALSE(fs::exists(homes.shared));
}

TEST(StandaloneProgram, ABadCommandLineEndsWithStatusTwoAndItsLine) {
  Homes homes;
  const std::pair<std::vector<std::string>, std::string_view> cases[] = {
      {{"--state-dir"}, "--state-dir requires a directory. Use --help.\n"},
      {{"--frob", "--help"}, "Unknown argument: --frob. Use --help.\n"},
      {{"--state-dir", "--", "--help"}, "--state-dir requires a directory. Use --help.\n"},
  };
  for (const auto& [args, line] : cases) {
    Program program(args, homes.env(), homes.dir.path());
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait(), 2);
    EXPECT_EQ(program.err(), line);
    EXPECT_EQ(program.out(), "");
  }
  EXPECT_FALSE(fs::exists(homes.shared));
}

// A listening socket's file left at `path` (its socket closed).
bool plant_socket(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.data(), text.size());
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// The first top-level window mapped on the display after `watch` began.
struct TopLevel {
  x11::TestDisplay& display;

  void watch() {
    const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(display.c(), display.root(), XCB_CW_EVENT_MASK, &events);
    x11::sync(display.c());
  }
  xcb_window_t mapped() {
    const auto event = x11::next_event(
        display.c(), [](const xcb_generic_event_t* e) { return (e->response_type & 0x7F) == XCB_MAP_NOTIFY; },
        seconds(30));
    return event ? reinterpret_cast<const xcb_map_notify_event_t*>(event.get())->window : XCB_NONE;
  }
  std::string property(xcb_window_t window, xcb_atom_t atom) {
    const auto reply = platform::window::x11::reply<xcb_get_property_reply_t>(
        display.c(), xcb_get_property(display.c(), 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 256).sequence);
    if (!reply) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  }
  // The pointer over the middle of the window: the keyboard follows it.
  void point_at(xcb_window_t window) {
    xcb_connection_t* c = display.c();
    const auto geometry = platform::window::x11::reply<xcb_get_geometry_reply_t>(c, xcb_get_geometry(c, window).sequence);
    const std::int16_t x = geometry ? static_cast<std::int16_t>(geometry->x + geometry->width / 2) : 10;
    const std::int16_t y = geometry ? static_cast<std::int16_t>(geometry->y + geometry->height / 2) : 10;
    x11::fake(c, XCB_MOTION_NOTIFY, 0, x, y);
  }
  void control_q(xcb_window_t window) {
    point_at(window);
    xcb_connection_t* c = display.c();
    const auto control = x11::keycode_of(c, XKB_KEY_Control_L);
    x11::fake(c, XCB_KEY_PRESS, control);
    x11::tap(c, x11::keycode_of(c, XKB_KEY_q));
    x11::fake(c, XCB_KEY_RELEASE, control);
  }
};

TEST(StandaloneProgram, RunsOnTheDisplayRefusesASecondInstanceAndQuitsOnControlQ) {
  auto display = x11::TestDisplay::start();
  ASSERT_TRUE(display) << display.error();
  Homes homes;
  // The editor's size as the program will find it: the same shared folder.
  ASSERT_EQ(setenv("QUELLMARK_SHARED", homes.shared.c_str(), 1), 0);
  ASSERT_EQ(setenv("HOME", homes.home.c_str(), 1), 0);
  const auto size = zl58_plugin::Zl58().editor()->size();

  TopLevel top{*display};
  top.watch();
  Env env = homes.env();
  env["DISPLAY"] = display->server->display();
  Program first({"--no-devices"}, env, homes.dir.path());
  ASSERT_TRUE(first.started());
  const std::string id = "standalone-" + std::to_string(first.pid());
  std::ofstream(zl58_plugin::agent::discovery::record_path(homes.agents, id)) << "{}";
  ASSERT_TRUE(plant_socket(zl58_plugin::agent::discovery::socket_path(homes.agents, id)));

  const xcb_window_t window = top.mapped();
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE)) << first.err();
  EXPECT_EQ(top.property(window, XCB_ATOM_WM_NAME), "Brackmoor");
  EXPECT_EQ(top.property(window, XCB_ATOM_WM_CLASS), std::string("Brackmoor\0Brackmoor\0", 20));
  const auto geometry = platform::window::x11::reply<xcb_get_geometry_reply_t>(
      display->c(), xcb_get_geometry(display->c(), window).sequence);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, size.width);
  EXPECT_EQ(geometry->height, size.height);

  {
    Env no_display = homes.env();
    Program second({"--no-devices"}, no_display, homes.dir.path() / "home");
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(), 1);
    const std::string err = second.err();
    const std::string line =
        "Brackmoor: Another standalone instance is using this session directory (or the session cannot be "
        "locked): " +
        std::system_category().message(EWOULDBLOCK) + "\n";
    EXPECT_TRUE(err == line || err.ends_with("\n" + line)) << err;
  }
  EXPECT_TRUE(fs::exists(zl58_plugin::agent::discovery::record_path(homes.agents, id)))
      << "the second instance leaves the first one's files alone";

  top.control_q(window);
  EXPECT_EQ(first.wait(), 0) << first.err();
  EXPECT_FALSE(fs::exists(zl58_plugin::agent::discovery::record_path(homes.agents, id)));
  EXPECT_FALSE(fs::exists(zl58_plugin::agent::discovery::socket_path(homes.agents, id)));
  EXPECT_TRUE(fs::exists(homes.state / "instance.lock"));
}

TEST(StandaloneProgram, AFailedRunShowsItsMessageInTheErrorWindowUntilEscape) {
  auto display = x11::TestDisplay::start();
  ASSERT_TRUE(display) << display.error();
  Homes homes;
  const fs::path not_a_folder = homes.dir.write("plain", "");
  TopLevel top{*display};
  top.watch();
  Env env = homes.env();
  env["DISPLAY"] = display->server->display();
  Program program({"--no-devices", "--state-dir", (not_a_folder / "state").string()}, env, homes.dir.path());
  ASSERT_TRUE(program.started());
  const xcb_window_t window = top.mapped();
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE)) << program.err();
  EXPECT_EQ(top.property(window, XCB_ATOM_WM_NAME), "Brackmoor \u2014 error");
  EXPECT_TRUE(program.err().starts_with("Brackmoor: Unable to open standalone session directory: ")) << program.err();
  EXPECT_FALSE(program.wait(seconds(0))) << "the window waits for the user";
  top.point_at(window);
  x11::tap(display->c(), x11::keycode_of(display->c(), XKB_KEY_Escape));
  EXPECT_EQ(program.wait(), 1) << program.err();
}

TEST(StandaloneProgram, PlaysOnAlsasNullDeviceAndShutsDownCleanly) {
  auto display = x11::TestDisplay::start();
  ASSERT_TRUE(display) << display.error();
  Homes homes;
  std::ofstream(homes.home / ".asoundrc") << "pcm.!default { type null }\n";
  TopLevel top{*display};
  top.watch();
  Env env = homes.env();
  env["DISPLAY"] = display->server->display();
  Program program({"--state-dir", (homes.dir.path() / "state").string()}, env, homes.dir.path());
  ASSERT_TRUE(program.started());
  const xcb_window_t window = top.mapped();
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE)) << program.err();
  top.control_q(window);
  EXPECT_EQ(program.wait(), 0) << program.err();
  EXPECT_TRUE(fs::exists(homes.dir.path() / "state" / "session.json"));
  EXPECT_FALSE(fs::exists(homes.state)) << "a state folder given replaces the default one";
}

// The agents' road through the program: a client on the instance's socket
// sets a parameter and reads it moved; an agent turning agents off is
// answered, then the record and the socket go while the program runs on.
TEST(StandaloneProgram, ServesAgentsUntilAnAgentTurnsThemOff) {
  auto display = x11::TestDisplay::start();
  ASSERT_TRUE(display) << display.error();
  Homes homes;
  TopLevel top{*display};
  top.watch();
  Env env = homes.env();
  env["DISPLAY"] = display->server->display();
  Program program({"--agents", "--no-devices"}, env, homes.dir.path());
  ASSERT_TRUE(program.started());
  const xcb_window_t window = top.mapped();
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE)) << program.err();
  const std::string id = "standalone-" + std::to_string(program.pid());
  const fs::path record = zl58_plugin::agent::discovery::record_path(homes.agents, id);
  const fs::path socket = zl58_plugin::agent::discovery::socket_path(homes.agents, id);
  ASSERT_TRUE(agents::eventually([&] { return fs::exists(record); })) << program.err();

  agents::Client client(socket);
  const auto ask = [&](int id, std::string_view method, std::string_view params) {
    client.send(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"{}","params":{}}})", id, method, params) + "\n");
    const auto line = client.line();
    return line ? nlohmann::json::parse(*line) : nlohmann::json();
  };
  nlohmann::json answer = ask(1, "parameters.set", R"({"values":{"vcf_resonance":0.75}})");
  ASSERT_TRUE(answer.contains("result")) << answer.dump();
  EXPECT_EQ(answer["result"]["changed"], nlohmann::json::parse(R"(["vcf_resonance"])"));
  answer = ask(2, "parameters.get", R"({"ids":["vcf_resonance"]})");
  ASSERT_TRUE(answer.contains("result")) << answer.dump();
  EXPECT_NEAR(answer["result"]["parameters"][0]["value"].get<double>(), 0.75, 1e-6);

  answer = ask(3, "settings.set", R"({"agents":false})");
  ASSERT_TRUE(answer.contains("result")) << answer.dump();
  EXPECT_EQ(answer["result"]["agents"], false);
  EXPECT_EQ(answer["result"]["agents_for_this_session"], false);
  EXPECT_TRUE(agents::eventually([&] { return !fs::exists(record) && !fs::exists(socket); }));
  EXPECT_TRUE(client.closed());

  top.control_q(window);
  EXPECT_EQ(program.wait(), 0) << program.err();
}

}  // namespace
