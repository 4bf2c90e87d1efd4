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
#include <functional>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/temp_dir.h"
#include "base/wait_testing.h"
#include "platform/window/x11_testing.h"
#include "zl58_plugin/core/agent/discovery.h"
#include "zl58_plugin/core/agent/server_testing.h"
#include "zl58_plugin/editor/editor.h"
#include "zl58_plugin/instrument.h"

namespace {

namespace fs = std::filesystem;
namespace x11 = platform::window::testing;
namespace agents = zl58_plugin::agent::server::testing;
using std::chrono::seconds;
using Env = std::map<std::string, std::string>;

// Starts the standalone program and its agent server as real processes and judges them from
// outside: by exit status, output, X windows, files on disk and answers over a socket or pipes.
// Process owns one child and keeps its status, Program and McpServer place the child's streams,
// and Homes supplies temporary folders and the environment that names them. A test with a window
// has TopLevel watch the display before the program starts, waits for the window to be mapped, may
// talk to the instance through AgentFiles, and then ends the run by a key or a signal.
constexpr std::string_view HELP =
    "Brackmoor standalone\n"
    "\n"
    "Audio and MIDI settings are in the editor's settings menu.\n"
    "--no-devices     Open the editor without accessing audio or MIDI hardware\n"
    "--state-dir DIR  Keep this session in a separate directory\n"
    "--agents         Allow AI agents (MCP, through zl58-mcp) for this session\n";

// A file that cannot be opened gives an empty string as well.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A child process with its own environment only, its standard streams
// placed by `streams`. Killed when dropped while it still runs.
class Process {
 public:
  Process(std::vector<std::string> words, const Env& env,
          const std::function<void(posix_spawn_file_actions_t*)>& streams) {
    // envp will point into these strings, so the vector is filled completely before the first
    // pointer is taken; a later push_back could move them. An entry HOME with the value /x becomes
    // "HOME=/x".
    std::vector<std::string> assignments;
    for (const auto& [name, value] : env) assignments.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    // The null pointer is how posix_spawn finds the end of the array; envp needs one too.
    argv.push_back(nullptr);
    for (auto& a : assignments) envp.push_back(a.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in the order they were added, before the program itself
    // starts.
    streams(&actions);
    // posix_spawn does not search PATH, so the first word has to be a path to the program. It
    // returns an error number rather than setting errno.
    const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
      // After a failed spawn the value of pid_ is unspecified; -1 keeps the destructor from
      // signalling a process that is not ours.
      pid_ = -1;
      return;
    }
    // A pidfd becomes readable when the process ends, which lets wait() use poll with a time
    // limit. If it cannot be had, started() is false, but the destructor still ends the child
    // through pid_.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  }
  ~Process() {
    // Once status_ is set the child has been reaped and its number may belong to another process,
    // so no signal is sent then. The waitpid after SIGKILL keeps a zombie from staying behind.
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (pidfd_ >= 0) close(pidfd_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0 && pidfd_ >= 0; }
  pid_t pid() const { return pid_; }
  // The exit status once the process has ended within the bound; none for a
  // process killed by a signal or still running.
  std::optional<int> wait(seconds bound = seconds(30)) {
    // The child can be reaped only once, so later calls answer from the kept status.
    if (!status_) {
      pollfd p{pidfd_, POLLIN, 0};
      // The default bound of 30 seconds becomes 30000 milliseconds. A bound of zero makes poll
      // return at once, which only asks whether the process has ended.
      if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(bound).count())) != 1) return std::nullopt;
      int status = 0;
      if (waitpid(pid_, &status, 0) != pid_) return std::nullopt;
      // Kept for a death by signal too, although the caller then gets no value, because the
      // destructor needs to know that the child is reaped.
      status_ = status;
    }
    if (!WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
};

std::vector<std::string> standalone_words(const std::vector<std::string>& args) {
  // The path serves both as the file to spawn and as the program's argv[0].
  std::vector<std::string> words{ZL58_STANDALONE};
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// One run of zl58_standalone, its standard output and error going to files.
class Program : public Process {
 public:
  // The base is constructed before out_ and err_, so the callback builds the paths from the folder
  // argument and must not touch those members.
  Program(const std::vector<std::string>& args, const Env& env, const fs::path& folder)
      : Process(standalone_words(args), env,
                [&](posix_spawn_file_actions_t* actions) {
                  posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
                  // O_TRUNC empties the files at each start: runs that follow one another may
                  // share a folder, but two programs alive at the same time need one each.
                  posix_spawn_file_actions_addopen(actions, 1, (folder / "out.txt").c_str(),
                                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
                  posix_spawn_file_actions_addopen(actions, 2, (folder / "err.txt").c_str(),
                                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
                }),
        out_(folder / "out.txt"),
        err_(folder / "err.txt") {}

  // Read anew at each call, so it can also be asked while the program is still running.
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }

 private:
  fs::path out_, err_;
};

// zl58_mcp as an AI host runs it: JSON-RPC one message a line on pipes to
// its standard input and from its standard output, standard error to a
// file. Killed when dropped while it still runs.
class McpServer {
 public:
  McpServer(const Env& env, const fs::path& folder) {
    int to[2] = {-1, -1};
    int from[2] = {-1, -1};
    // With O_CLOEXEC the child keeps only the copies that dup2 makes on 0 and 1. If it inherited
    // the write end of its own input, closing in_ would never give it an end of file.
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) return;
    // A write to a server that has ended fails rather than ending the test.
    signal(SIGPIPE, SIG_IGN);
    process_.emplace(std::vector<std::string>{ZL58_MCP}, env, [&](posix_spawn_file_actions_t* actions) {
      posix_spawn_file_actions_adddup2(actions, to[0], 0);
      posix_spawn_file_actions_adddup2(actions, from[1], 1);
      posix_spawn_file_actions_addopen(actions, 2, (folder / "mcp_err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    });
    // The child has its own copies of these ends. Were from[1] left open here, reading from[0]
    // would not see the end of output when the server ends.
    close(to[0]);
    close(from[1]);
    in_ = to[1];
    out_ = from[0];
  }
  ~McpServer() {
    // This body runs before the members are destroyed, so the pipes are closed first and Process
    // then kills a server that is still running.
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
  }
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;

  // in_ stays -1 when the pipes could not be made, and is -1 again after finish().
  bool started() const { return process_ && process_->started() && in_ >= 0; }

  // Sends one request and gives its answer (null when none came in time).
  nlohmann::json request(std::string_view method, const nlohmann::json& params) {
    // Each request gets a fresh number, counted from 1, so a late answer to an earlier request is
    // not taken for this one.
    const int id = ++requests_;
    send(nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    while (const auto line = next_line()) {
      nlohmann::json message = nlohmann::json::parse(*line);
      // A message without an id, such as a notification, yields null here, which equals no number,
      // and is skipped. Each line read has its own time limit, so skipped lines prolong the wait.
      if (message.value("id", nlohmann::json()) == id) return message;
    }
    return nullptr;
  }
  void send(const nlohmann::json& message) {
    // dump() without an indent writes no line breaks and escapes those inside strings, so one
    // message is exactly one line.
    const std::string line = message.dump() + "\n";
    EXPECT_EQ(write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // A tool's structured result; null for an error or no answer.
  nlohmann::json tool(std::string_view name, const nlohmann::json& arguments = nlohmann::json::object()) {
    const nlohmann::json answer = request("tools/call", {{"name", name}, {"arguments", arguments}});
    EXPECT_TRUE(answer.contains("result")) << name << ": " << answer.dump();
    if (!answer.contains("result")) return nullptr;
    // A tool that fails still sends a result, with isError set; a protocol error has no result at
    // all. The two are checked apart.
    EXPECT_EQ(answer["result"]["isError"], false) << name << ": " << answer.dump();
    return answer["result"]["structuredContent"];
  }
  // The end of its input ends it; its exit status.
  std::optional<int> finish() {
    close(in_);
    // Keeps the destructor from closing the same number again, which might by then belong to
    // another descriptor.
    in_ = -1;
    return process_->wait();
  }

 private:
  // The next line it writes, within a bound roomy enough for a loaded machine.
  std::optional<std::string> next_line() {
    // One fixed deadline for the whole line: pieces that arrive slowly do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + seconds(60);
    for (;;) {
      // A read may bring part of a line or several. With "a\nb" pending, end is 1, "a" is returned
      // and "b" stays until its own line break arrives.
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
      char buffer[65536];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      // Zero is the end of the server's output; a last line without its line break is not
      // returned.
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  std::optional<Process> process_;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  int requests_ = 0;
};

// A temporary HOME, shared data folder and agent folder for the program.
struct Homes {
  // Declared first because the paths below are built from it in declaration order.
  base::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path shared = dir.path() / "shared";
  fs::path agents = dir.path() / "agents";
  // The session folder the program uses when no --state-dir is given.
  fs::path state = shared / "Brackmoor" / "Standalone";

  Homes() {
    // Home and the agent folder are created here but the shared folder is not, so a test can tell
    // from its absence that the program wrote nothing there.
    fs::create_directories(home);
    EXPECT_TRUE(zl58_plugin::agent::discovery::ensure(agents));
  }
  Env env() const {
    // This is the child's whole environment; nothing is inherited from the test. There is no
    // DISPLAY in it, which watched() adds for runs with a window.
    return {{"HOME", home.string()},
            {"QUELLMARK_SHARED", shared.string()},
            {"ZL58_AGENT_DIR", agents.string()},
            {"ZL58_SEATS_DIR", (dir.path() / "seats").string()}};
  }
};

TEST(StandaloneProgram, HelpWritesItsTextAndStartsNothing) {
  Homes homes;
  // In the second list -h comes before the unknown --frob and wins. The next test has them the
  // other way round, and there --frob is the error: the first deciding word counts.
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
  // The third case shows that "--" is not accepted as a directory name, and that the --help after
  // it no longer matters.
  const std::pair<std::vector<std::string>, std::string_view> cases[] = {
      {{"--state-dir"}, "--state-dir requires a directory. Use --help.\n"},
      {{"--frob", "--help"}, "Unknown argument: --frob. Use --help.\n"},
      {{"--state-dir", "--", "--help"}, "--state-dir requires a directory. Use --help.\n"},
  };
  for (const auto& [args, line] : cases) {
    Program program(args, homes.env(), homes.dir.path());
    ASSERT_TRUE(program.started());
    // Status 2 is for the command line alone; a run that fails later ends with 1.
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
  // Zeroed, so the copied path ends in a zero byte. sun_path has 108 bytes on Linux, which leaves
  // room for a path of 107.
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
  // Held by reference, so the display has to outlive this object.
  x11::TestDisplay& display;

  void watch() {
    // On the root window this mask reports the mapping of its direct children, which are the
    // top-level windows.
    const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(display.c(), display.root(), XCB_CW_EVENT_MASK, &events);
    // Waits until the server has taken the mask in. A program started before that could map its
    // window unnoticed.
    x11::sync(display.c());
  }
  // Watches, and gives the program's environment on this display.
  Env watched(const Homes& homes) {
    watch();
    Env env = homes.env();
    env["DISPLAY"] = display.server->display();
    return env;
  }
  xcb_window_t mapped() {
    // The mask 0x7F removes the top bit, which marks events sent by another client. One watch()
    // serves several runs on a display, with one call here for each start.
    const auto event = x11::next_event(
        display.c(), [](const xcb_generic_event_t* e) { return (e->response_type & 0x7F) == XCB_MAP_NOTIFY; },
        seconds(30));
    return event ? reinterpret_cast<const xcb_map_notify_event_t*>(event.get())->window : XCB_NONE;
  }
  std::string property(xcb_window_t window, xcb_atom_t atom) {
    // The length of 256 counts units of four bytes, so up to 1024 bytes are fetched.
    const auto reply = platform::window::x11::reply<xcb_get_property_reply_t>(
        display.c(), xcb_get_property(display.c(), 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 256).sequence);
    if (!reply) return {};
    // Built from pointer and length, because a property such as WM_CLASS has zero bytes inside it.
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  }
  // The pointer over the middle of the window: the keyboard follows it.
  void point_at(xcb_window_t window) {
    xcb_connection_t* c = display.c();
    const auto geometry = platform::window::x11::reply<xcb_get_geometry_reply_t>(c, xcb_get_geometry(c, window).sequence);
    // A top-level window's position is relative to the root, so the sum is a screen position: a
    // window at 0 that is 600 wide gives 300. Without a geometry the pointer goes to 10, 10.
    const std::int16_t x = geometry ? static_cast<std::int16_t>(geometry->x + geometry->width / 2) : 10;
    const std::int16_t y = geometry ? static_cast<std::int16_t>(geometry->y + geometry->height / 2) : 10;
    x11::fake(c, XCB_MOTION_NOTIFY, 0, x, y);
  }
  void control_q(xcb_window_t window) {
    point_at(window);
    xcb_connection_t* c = display.c();
    // The keycode is looked up from the key symbol, since it depends on the server's keyboard map.
    const auto control = x11::keycode_of(c, XKB_KEY_Control_L);
    x11::fake(c, XCB_KEY_PRESS, control);
    x11::tap(c, x11::keycode_of(c, XKB_KEY_q));
    // Released again, or Control would still be held for the next run on the same display.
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
  zl58_plugin::Zl58 instrument;
  // Only the size is kept; this editor is gone again before the program starts.
  const auto size = zl58_plugin::editor::make(instrument)->size();

  TopLevel top{*display};
  const Env env = top.watched(homes);
  Program first({"--no-devices"}, env, homes.dir.path());
  ASSERT_TRUE(first.started());
  // The id contains the process number, so the files can be planted only once the program runs. It
  // was started without --agents, so this record and socket are the test's own: the second
  // instance must leave them, and the first must remove them when it quits.
  const std::string id = "standalone-" + std::to_string(first.pid());
  std::ofstream(zl58_plugin::agent::discovery::record_path(homes.agents, id)) << "{}";
  ASSERT_TRUE(plant_socket(zl58_plugin::agent::discovery::socket_path(homes.agents, id)));

  const xcb_window_t window = top.mapped();
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE)) << first.err();
  EXPECT_EQ(top.property(window, XCB_ATOM_WM_NAME), "Brackmoor");
  // Two names of nine letters, each with its zero byte, make 20 bytes. The length is given because
  // a plain literal would end at the first zero.
  EXPECT_EQ(top.property(window, XCB_ATOM_WM_CLASS), std::string("Brackmoor\0Brackmoor\0", 20));
  const auto geometry = platform::window::x11::reply<xcb_get_geometry_reply_t>(
      display->c(), xcb_get_geometry(display->c(), window).sequence);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, size.width);
  EXPECT_EQ(geometry->height, size.height);

  {
    Env no_display = homes.env();
    // Writes its output to another folder, since the same one would empty the first program's
    // files. It also gets no DISPLAY, so the refusal cannot depend on a window.
    Program second({"--no-devices"}, no_display, homes.dir.path() / "home");
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(), 1);
    const std::string err = second.err();
    const std::string line = fmt::format(
        "Brackmoor: Another standalone instance is using the session directory {:?} (or the session cannot be "
        "locked): {}\n",
        homes.state.string(), std::system_category().message(EWOULDBLOCK));
    // Other lines may come before the message, but it has to be the last one.
    EXPECT_TRUE(err == line || err.ends_with("\n" + line)) << err;
  }
  EXPECT_TRUE(fs::exists(zl58_plugin::agent::discovery::record_path(homes.agents, id)))
      << "the second instance leaves the first one's files alone";

  top.control_q(window);
  EXPECT_EQ(first.wait(), 0) << first.err();
  EXPECT_FALSE(fs::exists(zl58_plugin::agent::discovery::record_path(homes.agents, id)));
  EXPECT_FALSE(fs::exists(zl58_plugin::agent::discovery::socket_path(homes.agents, id)));
  // The lock file stays after a clean end, so its mere presence does not mean that an instance is
  // running.
  EXPECT_TRUE(fs::exists(homes.state / "instance.lock"));
}

TEST(StandaloneProgram, AFailedRunShowsItsMessageInTheErrorWindowUntilEscape) {
  auto display = x11::TestDisplay::start();
  ASSERT_TRUE(display) << display.error();
  Homes homes;
  // A plain file in the place of the parent folder makes creating the state folder fail whatever
  // rights the test runs with.
  const fs::path not_a_folder = homes.dir.write("plain", "");
  TopLevel top{*display};
  const Env env = top.watched(homes);
  Program program({"--no-devices", "--state-dir", (not_a_folder / "state").string()}, env, homes.dir.path());
  ASSERT_TRUE(program.started());
  const xcb_window_t window = top.mapped();
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE)) << program.err();
  EXPECT_EQ(top.property(window, XCB_ATOM_WM_NAME), "Brackmoor \u2014 error");
  EXPECT_TRUE(program.err().starts_with(
      fmt::format("Brackmoor: Unable to open standalone session directory {:?}: ", (not_a_folder / "state").string())))
      << program.err();
  // A bound of zero gives no value while the process is alive.
  EXPECT_FALSE(program.wait(seconds(0))) << "the window waits for the user";
  top.point_at(window);
  x11::tap(display->c(), x11::keycode_of(display->c(), XKB_KEY_Escape));
  EXPECT_EQ(program.wait(), 1) << program.err();
}

TEST(StandaloneProgram, PlaysOnAlsasNullDeviceAndShutsDownCleanly) {
  auto display = x11::TestDisplay::start();
  ASSERT_TRUE(display) << display.error();
  Homes homes;
  // alsa-lib reads this file from HOME and so opens its null device as the default one. The
  // devices are used here, as --no-devices is not given.
  std::ofstream(homes.home / ".asoundrc") << "pcm.!default { type null }\n";
  TopLevel top{*display};
  const Env env = top.watched(homes);
  Program program({"--state-dir", (homes.dir.path() / "state").string()}, env, homes.dir.path());
  ASSERT_TRUE(program.started());
  const xcb_window_t window = top.mapped();
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE)) << program.err();
  top.control_q(window);
  EXPECT_EQ(program.wait(), 0) << program.err();
  EXPECT_TRUE(fs::exists(homes.dir.path() / "state" / "session.json"));
  EXPECT_FALSE(fs::exists(homes.state)) << "a state folder given replaces the default one";
}

// An instance's agent record and socket, and a client on that socket.
struct AgentFiles {
  fs::path record, socket;
  std::optional<agents::Client> client;

  AgentFiles(const Homes& homes, const Process& program) {
    // The same form of id as the program gives itself, so both paths are known before the files
    // exist.
    const std::string id = "standalone-" + std::to_string(program.pid());
    record = zl58_plugin::agent::discovery::record_path(homes.agents, id);
    socket = zl58_plugin::agent::discovery::socket_path(homes.agents, id);
  }
  // Waits for the record, then connects; false when no record came.
  bool connect() {
    // The program writes its record some time after its start, so the file is polled for. ask()
    // needs the client and may be called only after this has returned true.
    if (!base::testing::wait_until(agents::LONG_WAIT, [&] { return fs::exists(record); })) return false;
    client.emplace(socket);
    return true;
  }
  // One request and its answer (null when none came).
  nlohmann::json ask(int id, std::string_view method, std::string_view params) {
    // Doubled braces are literal ones to fmt. The params text is inserted as it is, so it must be
    // valid JSON itself.
    client->send(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"{}","params":{}}})", id, method, params) + "\n");
    // The next line is taken as the answer without comparing ids, so requests go one at a time.
    const auto line = client->line();
    return line ? nlohmann::json::parse(*line) : nlohmann::json();
  }
};

// The agents' road through the program: a client on the instance's socket
// sets a parameter and reads it moved; an agent turning agents off is
// answered, then the record and the socket go while the program runs on.
TEST(StandaloneProgram, ServesAgentsUntilAnAgentTurnsThemOff) {
  auto display = x11::TestDisplay::start();
  ASSERT_TRUE(display) << display.error();
  Homes homes;
  TopLevel top{*display};
  const Env env = top.watched(homes);
  Program program({"--agents", "--no-devices"}, env, homes.dir.path());
  ASSERT_TRUE(program.started());
  const xcb_window_t window = top.mapped();
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE)) << program.err();
  AgentFiles files(homes, program);
  ASSERT_TRUE(files.connect()) << program.err();
  const auto ask = [&](int id, std::string_view method, std::string_view params) {
    return files.ask(id, method, params);
  };
  const fs::path& record = files.record;
  const fs::path& socket = files.socket;
  agents::Client& client = *files.client;
  nlohmann::json answer = ask(1, "parameters.set", R"({"values":{"vcf_resonance":0.75}})");
  ASSERT_TRUE(answer.contains("result")) << answer.dump();
  EXPECT_EQ(answer["result"]["changed"], nlohmann::json::parse(R"(["vcf_resonance"])"));
  answer = ask(2, "parameters.get", R"({"ids":["vcf_resonance"]})");
  ASSERT_TRUE(answer.contains("result")) << answer.dump();
  EXPECT_NEAR(answer["result"]["parameters"][0]["value"].get<double>(), 0.75, 1e-6);

  // The request travels over the very connection that it ends, so the answer has to arrive before
  // the socket is closed.
  answer = ask(3, "settings.set", R"({"agents":false})");
  ASSERT_TRUE(answer.contains("result")) << answer.dump();
  EXPECT_EQ(answer["result"]["agents"], false);
  EXPECT_EQ(answer["result"]["agents_for_this_session"], false);
  // The files go some time after the answer, hence the wait for both.
  EXPECT_TRUE(base::testing::wait_until(agents::LONG_WAIT,
                                        [&] { return !fs::exists(record) && !fs::exists(socket); }));
  EXPECT_TRUE(client.closed());

  // The window still takes keys, which shows that only the agents' side has ended.
  top.control_q(window);
  EXPECT_EQ(program.wait(), 0) << program.err();
}

// The agent server program between an AI host's pipes and the standalone:
// it lists the instance as the current one and reaches it, and after the
// standalone has been closed and started again the next call reaches the
// new instance.
TEST(StandaloneProgram, TheAgentServerProgramReachesItAcrossARestart) {
  auto display = x11::TestDisplay::start();
  ASSERT_TRUE(display) << display.error();
  Homes homes;
  TopLevel top{*display};
  const Env env = top.watched(homes);
  // One start of the standalone, until its agent record is written.
  const auto start = [&](const fs::path& folder) {
    // Each start has an output folder of its own, so the second does not empty the first one's
    // files.
    fs::create_directories(folder);
    // Process can be neither copied nor moved, so the program is handed out through a pointer.
    auto program = std::make_unique<Program>(std::vector<std::string>{"--agents", "--no-devices"}, env, folder);
    // ASSERT macros return without a value and cannot be used in a lambda that returns one.
    // Failures are therefore only recorded here, and the caller checks HasFailure after each
    // start.
    EXPECT_TRUE(program->started());
    const xcb_window_t window = top.mapped();
    EXPECT_NE(window, static_cast<xcb_window_t>(XCB_NONE)) << program->err();
    const std::string id = "standalone-" + std::to_string(program->pid());
    EXPECT_TRUE(base::testing::wait_until(agents::LONG_WAIT, [&] {
      return fs::exists(zl58_plugin::agent::discovery::record_path(homes.agents, id));
    })) << program->err();
    return std::make_tuple(std::move(program), window, id);
  };
  auto [first, first_window, first_id] = start(homes.dir.path() / "first");
  ASSERT_FALSE(testing::Test::HasFailure());

  McpServer mcp(homes.env(), homes.dir.path());
  ASSERT_TRUE(mcp.started());
  const nlohmann::json hello = mcp.request(
      "initialize", {{"protocolVersion", "2025-06-18"},
                     {"capabilities", nlohmann::json::object()},
                     {"clientInfo", {{"name", "standalone-test"}, {"version", "1"}}}});
  ASSERT_TRUE(hello.contains("result")) << hello.dump();
  // A notification has no id and gets no answer, so it is sent without waiting for one.
  mcp.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});

  const nlohmann::json listed = mcp.tool("zl58_instances");
  // Asserted, because the next line takes the first element.
  ASSERT_EQ(listed["instances"].size(), 1u) << listed.dump();
  const nlohmann::json& instance = listed["instances"][0];
  EXPECT_EQ(instance["id"], first_id);
  EXPECT_EQ(instance["kind"], "standalone");
  EXPECT_EQ(instance["pid"], first->pid());
  EXPECT_EQ(instance["current"], true);
  EXPECT_EQ(instance["compatible"], true);

  nlohmann::json described = mcp.tool("zl58_describe");
  EXPECT_EQ(described["kind"], "standalone") << described.dump();
  EXPECT_EQ(described["instrument"], "Brackmoor (ZL-58)");
  EXPECT_TRUE(described["audio"].is_object()) << described.dump();
  EXPECT_TRUE(described["audio"].contains("state")) << described.dump();

  top.control_q(first_window);
  // Both runs use the default session folder, which admits one instance at a time, so the first
  // must have ended before the second starts.
  EXPECT_EQ(first->wait(), 0) << first->err();
  auto [second, second_window, second_id] = start(homes.dir.path() / "second");
  ASSERT_FALSE(testing::Test::HasFailure());
  // With equal ids the check of the listed instance further down would prove nothing.
  ASSERT_NE(second_id, first_id);

  // The same server process goes on without a new initialize, so it has to find the new instance
  // by itself.
  described = mcp.tool("zl58_describe");
  EXPECT_EQ(described["kind"], "standalone") << described.dump();
  EXPECT_TRUE(described["audio"].is_object()) << described.dump();
  EXPECT_EQ(mcp.tool("zl58_instances")["instances"][0]["id"], second_id);

  EXPECT_EQ(mcp.finish(), 0) << read_file(homes.dir.path() / "mcp_err.txt");
  top.control_q(second_window);
  EXPECT_EQ(second->wait(), 0) << second->err();
}

// SIGTERM, SIGINT and SIGHUP end a run as Control+Q does: a change made
// just before the signal is in the stored session (the next start reads it
// back), the agent files are gone and the status is 0.
TEST(StandaloneProgram, EndsOnSigtermSigintAndSighupAsOnControlQ) {
  auto display = x11::TestDisplay::start();
  ASSERT_TRUE(display) << display.error();
  Homes homes;
  TopLevel top{*display};
  const Env env = top.watched(homes);
  const std::string state = (homes.dir.path() / "state").string();
  // Each run reads back what the one before stored: the second expects 0.25 and sets 0.5, the
  // third expects 0.5 and sets 0.75. The entry with signal 0 sends none; it checks the 0.75 left
  // by SIGHUP and quits with Control+Q.
  const std::pair<int, double> signals[] = {{SIGTERM, 0.25}, {SIGINT, 0.5}, {SIGHUP, 0.75}, {0, 0.0}};
  std::optional<double> stored;
  for (const auto& [signal, value] : signals) {
    Program program({"--agents", "--no-devices", "--state-dir", state}, env, homes.dir.path());
    ASSERT_TRUE(program.started());
    const xcb_window_t window = top.mapped();
    ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE)) << program.err();
    AgentFiles files(homes, program);
    ASSERT_TRUE(files.connect()) << program.err();
    // Empty in the first run, when nothing has been stored yet.
    if (stored) {
      const nlohmann::json got = files.ask(1, "parameters.get", R"({"ids":["vcf_resonance"]})");
      ASSERT_TRUE(got.contains("result")) << got.dump();
      EXPECT_NEAR(got["result"]["parameters"][0]["value"].get<double>(), *stored, 1e-6) << "before signal " << signal;
    }
    if (signal == 0) {
      top.control_q(window);
      EXPECT_EQ(program.wait(), 0) << program.err();
      break;
    }
    const nlohmann::json set = files.ask(2, "parameters.set", fmt::format(R"({{"values":{{"vcf_resonance":{}}}}})", value));
    // The answer shows that the change was made before the signal is sent.
    ASSERT_TRUE(set.contains("result")) << set.dump();
    ASSERT_EQ(kill(program.pid(), signal), 0);
    EXPECT_EQ(program.wait(), 0) << "signal " << signal << ": " << program.err();
    EXPECT_EQ(program.err(), "") << "signal " << signal;
    EXPECT_FALSE(fs::exists(files.record)) << "signal " << signal;
    EXPECT_FALSE(fs::exists(files.socket)) << "signal " << signal;
    stored = value;
  }
}

// A width chosen on a large screen: on a 1366×768 and a 1280×800 screen the
// window opens at the largest standard size of the SIZE menu that fits (with
// the tall lower area even 825 would be 872 high, so FIT TO SCREEN), the
// choice itself kept for a larger screen.
TEST(StandaloneProgram, OpensAtTheLargestStandardSizeThatFitsTheScreen) {
  Homes homes;
  const std::string state = (homes.dir.path() / "state").string();
  // One run on a screen of `screen`: `body` with the display, the mapped
  // window and the agents' client, then Control+Q.
  const auto run_on = [&](std::string_view screen,
                          const std::function<void(x11::TestDisplay&, xcb_window_t, AgentFiles&)>& body) {
    // Every run has a new X server, but they share one state folder, which carries the chosen size
    // from run to run.
    auto display = x11::TestDisplay::start(base::testing::XvfbOptions{true, std::string(screen)});
    ASSERT_TRUE(display) << display.error();
    TopLevel top{*display};
    const Env env = top.watched(homes);
    Program program({"--agents", "--no-devices", "--state-dir", state}, env, homes.dir.path());
    ASSERT_TRUE(program.started());
    const xcb_window_t window = top.mapped();
    ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE)) << program.err();
    AgentFiles files(homes, program);
    ASSERT_TRUE(files.connect()) << program.err();
    // The body runs while the program is up. An ASSERT that fails in it leaves only the body, so
    // the program is still closed below.
    body(*display, window, files);
    top.control_q(window);
    EXPECT_EQ(program.wait(), 0) << program.err();
  };
  // Chooses 1100 on a screen where its height of 1163 fits below 1200.
  run_on("1920x1200x24", [](x11::TestDisplay&, xcb_window_t, AgentFiles& files) {
    const nlohmann::json set = files.ask(1, "settings.set", R"({"size":1100})");
    ASSERT_TRUE(set.contains("result")) << set.dump();
  });
  // The large screen comes last on purpose: it opens at 1100 again only if the two runs on small
  // screens have left the stored choice alone.
  const std::tuple<std::string_view, int, int> screens[] = {
      {"1366x768x24", 600, 634}, {"1280x800x24", 605, 640}, {"1920x1200x24", 1100, 1163}};
  for (const auto& [screen, width, height] : screens) {
    SCOPED_TRACE(screen);
    run_on(screen, [&, width = width, height = height](x11::TestDisplay& display, xcb_window_t window,
                                                        AgentFiles& files) {
      const auto geometry = platform::window::x11::reply<xcb_get_geometry_reply_t>(
          display.c(), xcb_get_geometry(display.c(), window).sequence);
      ASSERT_TRUE(geometry);
      EXPECT_EQ(geometry->width, width);
      EXPECT_EQ(geometry->height, height);
      const nlohmann::json got = files.ask(1, "settings.get", "{}");
      ASSERT_TRUE(got.contains("result")) << got.dump();
      // The largest entry of the menu that fits, FIT TO SCREEN last of all.
      int largest = 0;
      for (const auto& entry : got["result"]["size"]["sizes"]) {
        // Each fitting entry replaces the one before, so this relies on widths that rise through
        // the menu. FIT TO SCREEN counts only while largest is still 0: on the large screen 1100
        // is kept although that entry follows, and where no fixed size fits its width is taken.
        if (entry["fits"] == true && (largest == 0 || entry["label"] != "FIT TO SCREEN")) largest = entry["width"];
      }
      EXPECT_EQ(geometry->width, largest) << got.dump();
      // The reported width is the one in use on this screen, not the stored choice of 1100.
      EXPECT_EQ(got["result"]["size"]["width"], width) << got.dump();
    });
  }
}

}  // namespace
