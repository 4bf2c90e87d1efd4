/*
 * Checks the update code from its string functions up to the whole state machine run with real
 * child processes. The first tests are tables of inputs and wanted results. The later ones share a
 * fixture that puts a directory of shell scripts first on PATH, so the real curl and browse
 * launchers start scripts written by the test, which leave their records under FAKE_DIR. Time
 * comes from a fake clock that moves only when a test moves it, while waits for children are
 * bounded in real time.
 */
#include "wrenfold_update/update.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/temp_dir.h"
#include "base/wait_testing.h"

namespace wrenfold_update {
namespace {

// The repository ends in two slashes, so a releases() that trimmed just one would not give PAGE.
const App APP{"Brackmoor", "0.1.2", "https://code.example/brackmoor/zl58//", "https://api.code.example",
              "https://code.example/"};
const std::string PAGE = "https://code.example/brackmoor/zl58/releases";

TEST(Addresses, AreBuiltFromTheRepository) {
  EXPECT_EQ(APP.agent(), "Brackmoor/0.1.2");
  EXPECT_EQ(APP.releases(), PAGE);
  EXPECT_EQ(APP.latest(), "https://api.code.example/repos/brackmoor/zl58/releases/latest");
  EXPECT_EQ(APP.asset("0.1.3"), "Brackmoor-0.1.3-Linux-x86_64.tar.gz");
}

// Leading zeros are plain digits, so 00.010.0 reads as 0, 10, 0. The largest 64-bit value,
// 18446744073709551615, is accepted, and one more must give nullopt instead of wrapping to 0.
TEST(Numbers, AcceptThreePlainNumbersOnly) {
  using Triple = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
  const struct {
    const char* text;
    std::optional<Triple> want;
  } cases[] = {
      {"0.1.2", Triple{0, 1, 2}},
      {"00.010.0", Triple{0, 10, 0}},
      {"18446744073709551615.0.1", Triple{18446744073709551615ull, 0, 1}},
      {"18446744073709551616.0.1", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"+1.2.3", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(numbers(c.text), c.want) << c.text;
}

// Text order would put 0.10.0 before 0.9.9; by numbers 10 beats 9. An unreadable tag is not newer,
// while a readable one beats an unreadable current version such as dev.
TEST(Newer, ComparesNumbersNotText) {
  const struct {
    const char* tag;
    const char* current;
    bool want;
  } cases[] = {
      {"0.10.0", "0.9.9", true}, {"0.1.3", "0.1.2", true},  {"0.1.2", "0.1.2", false}, {"0.1.1", "0.1.2", false},
      {"1.0.0", "0.99.99", true}, {"bad", "0.1.2", false},  {"0.0.1", "dev", true},     {"bad", "dev", false},
  };
  for (const auto& c : cases) EXPECT_EQ(newer(c.tag, c.current), c.want) << c.tag << " over " << c.current;
}

// Starting with the prefix is not enough: PAGE followed by x fails, because the rest must be empty
// or begin with a slash. Dot segments fail both plain and percent-encoded, since a browser could
// resolve either to a page outside the prefix.
TEST(Ours, AcceptsOnlyPlainPathsBelowThePrefix) {
  const struct {
    std::string address;
    bool want;
  } cases[] = {
      {PAGE, true},
      {PAGE + "/tag/v0.1.3", true},
      {PAGE + "/download/v0.1.3/Brackmoor-0.1.3_x~y.tar.gz", true},
      {PAGE + "x", false},
      {PAGE + "/../../evil", false},
      {PAGE + "/a%2e%2e/b", false},
      {PAGE + "/a?x=1", false},
      {PAGE + "/a#top", false},
      {PAGE + "/a:b", false},
      {PAGE + "@evil.example/", false},
      {"https://evil.example/brackmoor/zl58/releases", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ours(PAGE, c.address), c.want) << c.address;
}

// The link is chosen in order: the asset named for this platform, then html_url, then the releases
// page; a refused candidate falls through to the next. One leading v is dropped from the tag. The
// last case nests 100000 arrays and must give nullopt without exhausting the stack.
TEST(Release, ReadsTheRecordAndKeepsLinksBelowTheReleasesPage) {
  const std::string asset = PAGE + "/download/v0.1.3/Brackmoor-0.1.3-Linux-x86_64.tar.gz";
  const std::string tag_page = PAGE + "/tag/v0.1.3";
  const auto with_asset = [](const std::string& url) {
    return fmt::format(R"({{"name":"Brackmoor-0.1.3-Linux-x86_64.tar.gz","browser_download_url":"{}"}})", url);
  };
  const struct {
    std::string bytes;
    std::optional<Release> want;
  } cases[] = {
      {R"({"tag_name":"v0.1.3"})", Release{"0.1.3", PAGE}},
      {R"({"tag_name":"0.1.3","html_url":")" + tag_page + R"("})", Release{"0.1.3", tag_page}},
      {R"({"tag_name":"0.1.3","html_url":"https://evil.example/x"})", Release{"0.1.3", PAGE}},
      {R"({"tag_name":"v0.1.3","html_url":")" + tag_page + R"(","assets":[)" + with_asset(asset) + "]}",
       Release{"0.1.3", asset}},
      {R"({"tag_name":"v0.1.3","html_url":")" + tag_page + R"(","assets":[)" + with_asset(PAGE + "/a/../b") + "]}",
       Release{"0.1.3", tag_page}},
      {R"({"tag_name":"v0.1.3","assets":[)" + with_asset(PAGE + "/a%20b") + "]}", Release{"0.1.3", PAGE}},
      {R"({"tag_name":"v0.1.3","assets":[)" + with_asset(PAGE + "/a?b") + "]}", Release{"0.1.3", PAGE}},
      // Only the first asset of the matching name decides.
      {R"({"tag_name":"v0.1.3","assets":[{"name":"other"},)" + with_asset(PAGE + "/x?") + "," + with_asset(asset) +
           "]}",
       Release{"0.1.3", PAGE}},
      {R"({"tag_name":"v0.1.3","assets":[)" + with_asset(asset) + "," + with_asset(PAGE + "/second") + "]}",
       Release{"0.1.3", asset}},
      {"{\"tag_name\":\"v0.1.3\"} \t\r\n", Release{"0.1.3", PAGE}},
      {R"({"tag_name":"v0.1.3"} x)", std::nullopt},
      {R"({"tag_name":"v0.1.3"}{})", std::nullopt},
      {R"({"tag_name":"V1.2.3"})", std::nullopt},
      {R"({"tag_name":"vv1.2.3"})", std::nullopt},
      {R"({"tag_name":"1.2.3-beta"})", std::nullopt},
      {R"({"tag_name":"1.2"})", std::nullopt},
      {R"({"tag_name":3})", std::nullopt},
      {R"(["v1.2.3"])", std::nullopt},
      {"", std::nullopt},
      {std::string(100000, '[') + std::string(100000, ']'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(release(c.bytes, APP), c.want) << c.bytes.substr(0, 200);
}

// ---- The state machine with real child processes

std::chrono::steady_clock::time_point fake_now{};
// Clock is a plain function pointer, which a capturing lambda cannot become, so the time lives in
// a global.
std::chrono::steady_clock::time_point fake_clock() { return fake_now; }

// Gives each test a directory with bin for the scripts, tmp for the answer files, and the scripts'
// records at the top, where they cannot upset the check that tmp is empty. The environment
// variables belong to the whole process, so these tests must not run side by side in one process.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_now = std::chrono::steady_clock::time_point{};
    saved_path_ = getenv("PATH") ? getenv("PATH") : "";
    saved_tmp_ = getenv("TMPDIR") ? std::optional<std::string>(getenv("TMPDIR")) : std::nullopt;
    std::filesystem::create_directories(dir_.path() / "bin");
    std::filesystem::create_directories(tmp());
    // The old PATH stays behind bin because the scripts themselves call cat, stat, head and sleep.
    setenv("PATH", fmt::format("{}:{}", (dir_.path() / "bin").string(), saved_path_).c_str(), 1);
    setenv("TMPDIR", tmp().c_str(), 1);
    setenv("FAKE_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    if (saved_tmp_) {
      setenv("TMPDIR", saved_tmp_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    unsetenv("FAKE_DIR");
  }

  std::filesystem::path tmp() const { return dir_.path() / "tmp"; }

  void script(const std::string& name, const std::string& body) {
    const auto file = dir_.write("bin/" + name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }
  // curl answers with the file "reply".
  void reply(const std::string& bytes) {
    dir_.write("reply", bytes);
    script("curl", "cat \"$FAKE_DIR/reply\"\n");
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_.path() / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The launchers are the real ones, so argument lists and descriptor handling are tested too;
  // just the clock is replaced.
  static Update update() { return Update::with(APP, &curl, &browse, &fake_clock); }

  // Ticks until `done` holds, bounded in real time.
  template <class Done>
  static void tick_until(Update& update, Done done) {
    (void)base::testing::wait_until(std::chrono::seconds(20), [&] {
      // A condition that already holds costs no tick. A timeout is not reported, so callers must
      // check the state afterwards.
      if (done()) return true;
      update.tick();
      return false;
    });
  }
  // Until the check leaves Checking.
  static void settle(Update& update) {
    // The fake clock stands still during the wait, so the 30-second limit cannot end a check here,
    // however slow the machine.
    tick_until(update, [&] { return !std::holds_alternative<Checking>(update.state()); });
  }
  static void settle_browsers(Update& update) {
    tick_until(update, [&] { return update.children().empty(); });
  }
  // Signal 0 delivers nothing and just looks the process up. A killed child that nobody has waited
  // for is still found, so ESRCH shows that it was reaped as well.
  static bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }
  bool no_answer_files() const { return std::filesystem::is_empty(tmp()); }

  base::TempDir dir_;
  std::string saved_path_;
  std::optional<std::string> saved_tmp_;
};

TEST_F(UpdateTest, CurlGetsTheExactArgumentsAnAnswerFileOf0600AndOnlyTheStandardStreams) {
  // A descriptor the host left open must not reach the child.
  const auto marker = dir_.write("marker", "x");
  // Opened without O_CLOEXEC, so a plain fork and exec would hand it to the child.
  const int host_file = open(marker.c_str(), O_RDONLY);
  ASSERT_GE(host_file, 0);
  // Arguments are recorded one per line, descriptors as pairs of lines, number then target. The
  // mode is read through the link of descriptor 1, which leads to the answer file. The printed tag
  // equals the current version, so the check ends as up to date.
  script("curl",
         "printf '%s\\n' \"$@\" > \"$FAKE_DIR/args\"\n"
         "for f in /proc/$$/fd/*; do echo \"${f##*/}\"; readlink \"$f\"; done > \"$FAKE_DIR/fds\"\n"
         "stat -c %a \"$(readlink /proc/$$/fd/1)\" > \"$FAKE_DIR/mode\"\n"
         "printf '{\"tag_name\":\"v0.1.2\"}'\n");
  auto check = update();
  check.press();
  // Closed only after press has started the child; closed earlier, there would be nothing to
  // inherit and the test would prove nothing.
  close(host_file);
  ASSERT_TRUE(std::holds_alternative<Checking>(check.state()));
  // Copied now, because the Check that holds the path is gone once the state leaves Checking.
  const auto answer = std::get<Checking>(check.state()).check.path();
  EXPECT_EQ(answer.parent_path(), tmp());
  EXPECT_EQ(answer.filename().string().rfind(fmt::format("brackmoor-latest-release-{}-", getpid()), 0), 0u);
  settle(check);
  EXPECT_TRUE(std::holds_alternative<UpToDate>(check.state()));
  EXPECT_EQ(check.scene(), (Scene{"0.1.2 IS UP TO DATE", "CHECK FOR UPDATES", Tone::Plain}));
  EXPECT_TRUE(no_answer_files());

  // Curl's own limit of 20 seconds is shorter than FETCH_LIMIT, so curl normally gives up before
  // it has to be killed; 1048576 is MAX_ANSWER.
  EXPECT_EQ(read("args"),
            "--silent\n--fail\n--location\n--proto\n=https\n--proto-redir\n=https\n--max-time\n20\n--max-filesize\n"
            "1048576\n--header\nAccept: application/vnd.github+json\n--user-agent\nBrackmoor/0.1.2\n"
            "https://api.code.example/repos/brackmoor/zl58/releases/latest\n");
  EXPECT_EQ(read("mode"), "600\n");
  // Descriptors 0 and 2 are the null device, 1 the answer file; the shell
  // adds its script and the saved stdout of its loop, nothing else.
  std::istringstream fds(read("fds"));
  std::set<std::string> numbers_seen;
  for (std::string number, target; std::getline(fds, number) && std::getline(fds, target);) {
    const std::string line = number + " " + target;
    numbers_seen.insert(number);
    if (number == "0" || number == "2") {
      EXPECT_EQ(target, "/dev/null");
    } else if (number == "1") {
      // While the loop runs, its redirection has replaced descriptor 1, so fds appears here and
      // the answer file under another number.
      EXPECT_EQ(target, (dir_.path() / "fds").string());
    } else {
      EXPECT_TRUE(target == (dir_.path() / "bin/curl").string() || target == answer.string()) << line;
    }
    EXPECT_NE(target, marker.string()) << line;
  }
  EXPECT_TRUE(numbers_seen.count("0") && numbers_seen.count("1") && numbers_seen.count("2"));
}

TEST_F(UpdateTest, ANewerReleaseIsOfferedAndItsBrowserFollowed) {
  const std::string asset = PAGE + "/download/v0.1.3/Brackmoor-0.1.3-Linux-x86_64.tar.gz";
  reply(R"({"tag_name":"v0.1.3","assets":[{"name":"Brackmoor-0.1.3-Linux-x86_64.tar.gz","browser_download_url":")" +
        asset + R"("}]})");
  // The exit status is read from a file at each start, so the test can switch between a working
  // and a failing browser.
  script("xdg-open", "printf '%s\\n' \"$@\" >> \"$FAKE_DIR/opened\"\nexit \"$(cat \"$FAKE_DIR/browser_exit\")\"\n");
  dir_.write("browser_exit", "0");
  auto check = update();
  EXPECT_EQ(check.scene(), (Scene{"Brackmoor 0.1.2", "CHECK FOR UPDATES", Tone::Plain}));
  check.press();
  EXPECT_EQ(check.scene(), (Scene{"Brackmoor 0.1.2", "CHECKING…", Tone::Plain}));
  check.press();  // nothing while checking
  ASSERT_TRUE(std::holds_alternative<Checking>(check.state()));
  settle(check);
  ASSERT_TRUE(std::holds_alternative<NewVersion>(check.state()));
  EXPECT_EQ(check.scene(), (Scene{"0.1.3 IS OUT (THIS IS 0.1.2)", "DOWNLOAD", Tone::Good}));

  check.press();
  // Success is reported as soon as the browser program starts; a later tick corrects it if the
  // program exits with an error.
  EXPECT_EQ(check.opened(), true);
  EXPECT_EQ(check.scene(), (Scene{"CLOSE THE DAW, THEN INSTALL IT", "DOWNLOAD", Tone::Good}));
  settle_browsers(check);
  EXPECT_EQ(check.opened(), true);
  EXPECT_EQ(read("opened"), asset + "\n");

  dir_.write("browser_exit", "1");
  check.press();
  settle_browsers(check);
  EXPECT_EQ(check.scene(), (Scene{"NO BROWSER WOULD OPEN", "DOWNLOAD", Tone::Bad}));
  dir_.write("browser_exit", "0");
  check.press();
  EXPECT_EQ(check.scene(), (Scene{"CLOSE THE DAW, THEN INSTALL IT", "DOWNLOAD", Tone::Good}));
  settle_browsers(check);
}

TEST_F(UpdateTest, AFailedFetchOffersTheReleasesPage) {
  script("curl", "exit 22\n");
  script("xdg-open", "printf '%s\\n' \"$@\" > \"$FAKE_DIR/opened\"\n");
  auto check = update();
  check.press();
  settle(check);
  ASSERT_TRUE(std::holds_alternative<Failed>(check.state()));
  EXPECT_EQ(check.scene(), (Scene{"COULD NOT CHECK", "RELEASES PAGE", Tone::Bad}));
  EXPECT_TRUE(no_answer_files());
  check.press();
  settle_browsers(check);
  EXPECT_EQ(read("opened"), PAGE + "\n");
  EXPECT_EQ(check.scene(), (Scene{"COULD NOT CHECK", "RELEASES PAGE", Tone::Bad}));
}

TEST_F(UpdateTest, MissingProgramsFailTheCheckAndTheBrowser) {
  setenv("PATH", (dir_.path() / "bin").c_str(), 1);  // neither curl nor xdg-open
  auto check = update();
  check.press();
  // No tick is needed: a fetch that cannot be started fails within press itself.
  EXPECT_TRUE(std::holds_alternative<Failed>(check.state()));
  EXPECT_TRUE(no_answer_files());
  check.press();
  EXPECT_EQ(check.scene(), (Scene{"NO BROWSER WOULD OPEN", "RELEASES PAGE", Tone::Bad}));
}

TEST_F(UpdateTest, RelativeSearchPathEntriesAreSkipped) {
  script("curl", "exit 0\n");
  const auto here = std::filesystem::current_path();
  // From this directory bin/curl does exist, so it would be found if relative entries were
  // followed.
  std::filesystem::current_path(dir_.path());
  setenv("PATH", ":bin:./bin", 1);
  auto found = base::spawn::find("curl");
  std::filesystem::current_path(here);
  EXPECT_FALSE(found.has_value());
}

TEST_F(UpdateTest, AFetchRunning30SecondsIsKilledReapedAndItsFileDeleted) {
  // With exec the sleep takes over the shell's process, so the pid read below is the sleeper
  // itself and killing it leaves no grandchild.
  script("curl", "exec sleep 1000\n");
  auto check = update();
  check.press();
  ASSERT_TRUE(std::holds_alternative<Checking>(check.state()));
  const pid_t pid = std::get<Checking>(check.state()).check.child().pid;
  // 29 seconds is still within the limit; the next move reaches exactly 30, which already fails.
  fake_now += std::chrono::seconds(29);
  check.tick();
  EXPECT_TRUE(std::holds_alternative<Checking>(check.state()));
  fake_now += std::chrono::seconds(1);
  check.tick();
  EXPECT_TRUE(std::holds_alternative<Failed>(check.state()));
  // Checked without waiting, so the tick that fails the check must also have killed and reaped the
  // child.
  EXPECT_TRUE(gone(pid));
  EXPECT_TRUE(no_answer_files());
}

TEST_F(UpdateTest, AnAnswerGrowingPastTheLimitFailsAtOnce) {
  // Writes one byte more than MAX_ANSWER and then stays alive, so the failure must come from the
  // size seen while the child still runs.
  script("curl", "head -c 1048577 /dev/zero\nexec sleep 1000\n");
  auto check = update();
  check.press();
  ASSERT_TRUE(std::holds_alternative<Checking>(check.state()));
  const pid_t pid = std::get<Checking>(check.state()).check.child().pid;
  settle(check);
  EXPECT_TRUE(std::holds_alternative<Failed>(check.state()));
  EXPECT_TRUE(gone(pid));
  EXPECT_TRUE(no_answer_files());
}

TEST_F(UpdateTest, AnAnswerOfTheLimitIsReadAndOneByteMoreFails) {
  const std::string record = R"({"tag_name":"v0.1.2"})";
  for (const std::uint64_t size : {MAX_ANSWER, MAX_ANSWER + 1}) {
    // Spaces after the record are allowed, so the padding changes the size and not the meaning.
    // The script ignores --max-filesize, which leaves the limit to the code that reads the file.
    reply(record + std::string(size - record.size(), ' '));
    auto check = update();
    check.press();
    settle(check);
    if (size == MAX_ANSWER) {
      EXPECT_TRUE(std::holds_alternative<UpToDate>(check.state()));
    } else {
      EXPECT_TRUE(std::holds_alternative<Failed>(check.state()));
    }
    EXPECT_TRUE(no_answer_files());
  }
}

TEST_F(UpdateTest, TakenNamesAreSkippedUpToNineTimes) {
  reply(R"({"tag_name":"v0.1.2"})");
  // Nine names are tried in all: with 8 taken the ninth, next + 8, is free and the check runs;
  // with 9 taken it fails.
  for (const int taken : {8, 9}) {
    const std::uint32_t next = answer_counter().load();
    for (int i = 0; i < taken; ++i) {
      dir_.write(fmt::format("tmp/brackmoor-latest-release-{}-{}.json", getpid(), next + i), "theirs");
    }
    auto check = update();
    check.press();
    if (taken == 8) {
      ASSERT_TRUE(std::holds_alternative<Checking>(check.state()));
      EXPECT_EQ(std::get<Checking>(check.state()).check.path().filename().string(),
                fmt::format("brackmoor-latest-release-{}-{}.json", getpid(), next + 8));
      settle(check);
      EXPECT_TRUE(std::holds_alternative<UpToDate>(check.state()));
    } else {
      EXPECT_TRUE(std::holds_alternative<Failed>(check.state()));
    }
    // Nobody else's file is touched; ours is gone.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tmp())) {
      EXPECT_EQ(read("tmp/" + entry.path().filename().string()), "theirs");
      ++files;
    }
    EXPECT_EQ(files, static_cast<std::size_t>(taken));
    std::filesystem::remove_all(tmp());
    std::filesystem::create_directories(tmp());
  }
}

TEST_F(UpdateTest, DroppingTheUpdateStopsTheFetchAndReleasesItsBrowsers) {
  script("curl", "exec sleep 1000\n");
  pid_t fetch = -1;
  {
    auto check = update();
    check.press();
    fetch = std::get<Checking>(check.state()).check.child().pid;
  }
  // Nothing ticks after the block ends, so the destructor itself must have killed and reaped the
  // child.
  EXPECT_TRUE(gone(fetch));
  EXPECT_TRUE(no_answer_files());

  // A browser still running when its Update goes is reaped by a later tick
  // of any Update.
  script("curl", "exit 22\n");
  script("xdg-open", "exec sleep 0\n");
  {
    auto check = update();
    check.press();
    settle(check);
    check.press();
    // No tick has run since the press, so the browser is still listed even if it has already
    // ended.
    ASSERT_EQ(check.children().size(), 1u);
  }
  auto other = update();
  tick_until(other, [] { return base::spawn::released_count() == 0; });
  EXPECT_EQ(base::spawn::released_count(), 0u);
}

}  // namespace
}  // namespace wrenfold_update
