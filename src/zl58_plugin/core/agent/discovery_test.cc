/*
 * Holds the agent folder's rules against the real file system: where the folder lies, who may own
 * and enter it, how a record is written, which records are read back and which leftovers are
 * deleted. The tests from Publish onwards start from an AgentFolder, which makes a private folder
 * through `ensure` and builds records whose id and endpoint agree. Such a record goes to disk
 * through `publish`, or as altered text through `write`; then `records`, `live` or `withdraw` runs
 * and the files left behind are compared. A BoundSocket plays the instance: listening, bound
 * without listening, or closed with its file left in place. Steps that give a folder to another
 * user need root and are skipped without it.
 */
#include "zl58_plugin/core/agent/discovery.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <set>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/temp_dir.h"
#include "zl58_plugin/core/agent/discovery_testing.h"

namespace zl58_plugin::agent::discovery {
namespace {

namespace fs = std::filesystem;
using testing::BoundSocket;
using testing::Environment;

// The owner that folders are handed to with chown. The tests rely on its differing from the
// effective user, which holds because they use it only when running as root.
constexpr uid_t NOBODY = 65534;

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// bits: a folder with st_mode 040700 compares equal to 0700. If lstat fails, the test is marked
// failed and the zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

uid_t owner_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_uid;
}

// Binary mode keeps the bytes as stored, which the exact comparisons need. A file that cannot be
// opened gives an empty string and no failure, so a caller that expects text notices only through
// its own comparison.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file below `folder` with its kind and content, to show that nothing
// was touched.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // An ordered map, so two snapshots compare with == whatever order the directory iteration takes.
  // Names, kinds and regular files' contents are covered; modes, owners and times are not.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // The status of the entry itself, so a link is noted as a link. Entries that are not regular
    // files get only their kind number, because a socket cannot be opened for reading and a FIFO
    // would block.
    const auto status = entry.symlink_status();
    files[entry.path().lexically_relative(folder).string()] =
        fs::is_regular_file(status) ? "file:" + read_all(entry.path()) : fmt::format("kind {}", int(status.type()));
  }
  return files;
}

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper function it
// would leave the helper and let the test run on. Use it directly in a test's body, before any
// step that needs root.
#define SKIP_UNLESS_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root"

// A private agent folder with the given records written as files.
struct AgentFolder {
  // Must stay above `path`: members are initialized in the order of their declaration, and `path`
  // is built from `temp.path()`.
  base::TempDir temp;
  fs::path path = temp.path() / "agents";

  // EXPECT and not ASSERT, since a fatal assertion returns a value-less `return` that gtest does
  // not support in constructors. Going through `ensure` gives the folder the private mode without
  // which the readers would ignore it.
  AgentFolder() { EXPECT_TRUE(ensure(path).has_value()); }

  // Builds a record that passes the readers' checks when the id is well formed. The kind is
  // "standalone" even for an id such as "editor-1", and that record is still read back, so the
  // kind need not match the id's prefix.
  Record record(std::string id, std::uint64_t started = 1'700'000'000) const {
    // The digits after the last "-" become the pid: "standalone-4242" gives 4242. An id without
    // digits there makes stoul throw. With a 64-bit unsigned long, "standalone-12345678901" parses
    // and the cast keeps the low 32 bits, 3755744309, so that record's pid stays in range and its
    // 11-digit id is what gets it skipped.
    const auto pid = static_cast<std::uint32_t>(std::stoul(id.substr(id.rfind('-') + 1)));
    // Computed before the return statement, because the id is moved from there, ahead of the
    // endpoint in member order.
    const std::string endpoint = socket_path(path, id).string();
    return Record{.id = std::move(id),
                  .pid = pid,
                  .kind = "standalone",
                  .version = "0.1.2",
                  .protocol = 1,
                  .endpoint = endpoint,
                  .started = started};
  }
  // Writes whatever text it is given under whatever name, where `publish` derives both from the
  // record. This is how malformed and misnamed records get into the folder.
  fs::path write(const std::string& name, const std::string& text) const { return temp.write(fs::path("agents") / name, text); }
  std::vector<std::string> ids(const std::vector<Record>& found) const {
    std::vector<std::string> ids;
    for (const Record& r : found) ids.push_back(r.id);
    return ids;
  }
};

// ---- The folder's place

struct Case {
  // A name missing here is unset for the lookup, while a name mapped to "" is set but empty. The
  // cases below depend on that difference.
  std::map<std::string, std::string> variables;
  fs::path expected;
};

TEST(Dir, FollowsTheEnvironmentInOrder) {
  const fs::path tmp = fs::temp_directory_path();
  // An empty path variable is passed over, but an empty USER is taken as it is and gives "zl-58-",
  // without trying USERNAME. A value that is not valid UTF-8 counts as missing: "bad\xff" moves on
  // to USERNAME, and when that is "\xc3" the name becomes "user". In valid text the characters
  // outside the permitted set are dropped, so "two words!" gives "twowords" and "Zoë_9.x-y" gives
  // "Zo_9.x-y".
  const Case cases[] = {
      {{{"ZL58_AGENT_DIR", "/srv/agent folder/with spaces"}, {"XDG_RUNTIME_DIR", "/run/x"}},
       "/srv/agent folder/with spaces"},
      {{{"ZL58_AGENT_DIR", ""}, {"XDG_RUNTIME_DIR", "/run/x"}}, "/run/x/zl-58"},  // empty counts as unset
      {{{"ZL58_AGENT_DIR", "relative/agents"}}, fs::current_path() / "relative/agents"},
      {{{"XDG_RUNTIME_DIR", ""}, {"USER", "two words!"}}, tmp / "zl-58-twowords"},
      {{{"USER", ""}, {"USERNAME", "other"}}, tmp / "zl-58-"},
      {{{"USER", "bad\xff"}, {"USERNAME", "Zoë_9.x-y"}}, tmp / "zl-58-Zo_9.x-y"},
      {{{"USER", "bad\xff"}, {"USERNAME", "\xc3"}}, tmp / "zl-58-user"},
      {{}, tmp / "zl-58-user"},
  };
  for (const Case& c : cases) {
    const auto lookup = [&](const char* name) -> std::optional<std::string> {
      const auto found = c.variables.find(name);
      return found == c.variables.end() ? std::nullopt : std::optional(found->second);
    };
    // The empty runtime path means there is no per-user runtime folder, so the temporary folder
    // cases do not depend on what the machine has under /run/user.
    EXPECT_EQ(dir(lookup, {}), c.expected);
  }
}

TEST(Dir, WithoutRuntimeVariableTakesThePerUserRuntimeFolderOnlyWhenPrivateAndOurs) {
  base::TempDir temp;
  const fs::path runtime = temp.path() / "1000";
  const fs::path fallback = fs::temp_directory_path() / "zl-58-me";
  const std::map<std::string, std::string> minimal = {
      {"HOME", "/home/me"}, {"LOGNAME", "me"}, {"PATH", "/usr/bin:/bin"},
      {"SHELL", "/bin/sh"}, {"TERM", "dumb"},  {"USER", "me"}};
  // The returned lookup holds a reference to the map, so the map must outlive it. The callers pass
  // named maps, not temporaries.
  const auto in = [](const std::map<std::string, std::string>& variables) {
    return [&variables](const char* name) -> std::optional<std::string> {
      const auto found = variables.find(name);
      return found == variables.end() ? std::nullopt : std::optional(found->second);
    };
  };

  EXPECT_EQ(dir(in(minimal), runtime), fallback);  // missing
  fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);

  // The standalone started from the desktop has XDG_RUNTIME_DIR; an MCP
  // client starts the server with the minimal environment: both must name
  // the same folder.
  auto desktop = minimal;
  desktop["XDG_RUNTIME_DIR"] = runtime.string();
  EXPECT_EQ(dir(in(desktop), runtime), runtime / "zl-58");
  EXPECT_EQ(dir(in(minimal), runtime), runtime / "zl-58");
  auto empty = minimal;
  empty["XDG_RUNTIME_DIR"] = "";
  EXPECT_EQ(dir(in(empty), runtime), runtime / "zl-58");

  ::chmod(runtime.c_str(), 0755);
  EXPECT_EQ(dir(in(minimal), runtime), fallback);  // open to others
  ::chmod(runtime.c_str(), 0700);
  // The link's target is back at mode 0700 and would be accepted by its own path, so the link
  // itself is the reason for the fallback.
  const fs::path link = temp.path() / "link";
  fs::create_directory_symlink(runtime, link);
  EXPECT_EQ(dir(in(minimal), link), fallback);  // a link in its place
  // Only this last case needs root, so it is guarded here and the cases above still run for
  // ordinary users.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(runtime.c_str(), NOBODY, NOBODY), 0);
    EXPECT_EQ(dir(in(minimal), runtime), fallback);  // another user's
  }
}

TEST(Dir, ReadsTheProcessEnvironmentAndTheEffectiveUsersRuntimeFolder) {
  // The real entry under the minimal environment MCP clients give their
  // servers, against the rules fed by hand.
  const std::vector<std::pair<std::string, std::string>> minimal = {
      {"HOME", "/home/me"}, {"LOGNAME", "me"}, {"PATH", "/usr/bin:/bin"},
      {"SHELL", "/bin/sh"}, {"TERM", "dumb"},  {"USER", "me"}};
  const fs::path runtime = fs::path("/run/user") / std::to_string(::geteuid());
  const auto by_hand = [&](const char* name) -> std::optional<std::string> {
    for (const auto& [key, value] : minimal)
      if (key == name) return value;
    return std::nullopt;
  };
  // From here to the end of the test the process sees only these variables. The expected paths are
  // worked out inside this scope as well, because fs::temp_directory_path() also consults the
  // environment.
  Environment environment(minimal);
  EXPECT_EQ(dir(), dir(by_hand, runtime));
  // Works out by separate system calls whether the machine's runtime folder qualifies: a real
  // folder, owned by the effective user, with no group or other bits. Either answer is fine; it
  // decides which of the two paths `dir()` must give.
  const bool usable = [&] {
    struct stat info {};
    return ::lstat(runtime.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 077) == 0;
  }();
  EXPECT_EQ(dir(), usable ? runtime / "zl-58" : fs::temp_directory_path() / "zl-58-me");
}

// ---- Making it private

TEST(Ensure, MakesMissingFoldersPrivate) {
  base::TempDir temp;
  // Three levels are missing, so this covers the folders made on the way as well as the last one.
  const fs::path folder = temp.path() / "a" / "b" / "agents";
  ASSERT_TRUE(ensure(folder).has_value());
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(temp.path() / "a") & 077, 0u);
  EXPECT_TRUE(trusted(folder));
}

TEST(Ensure, ClosesAnOwnFolderToOthers) {
  base::TempDir temp;
  const fs::path folder = temp.path() / "agents";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  EXPECT_FALSE(trusted(folder));
  EXPECT_EQ(mode_of(folder), 0755u);  // trusted() changes nothing
  ASSERT_TRUE(ensure(folder).has_value());
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_TRUE(trusted(folder));
}

TEST(Ensure, RefusesWhatIsNotARealFolder) {
  base::TempDir temp;
  const fs::path file = temp.write("agents", "x");
  // A folder that would be accepted by its own path, so that the refusal of the link can only come
  // from its being a link.
  const fs::path target = temp.path() / "private";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0700);
  const fs::path link = temp.path() / "link";
  fs::create_directory_symlink(target, link);
  for (const fs::path& path : {file, link}) {
    const auto made = ensure(path);
    ASSERT_FALSE(made.has_value()) << path;
    EXPECT_EQ(made.error(), path.string() + " is not a folder");
    EXPECT_FALSE(trusted(path));
  }
  // Here the path cannot even be created, since its parent is a regular file, so the error carries
  // the system's text and not "is not a folder".
  const auto below_file = ensure(file / "sub");
  ASSERT_FALSE(below_file.has_value());
  EXPECT_EQ(below_file.error(), (file / "sub").string() + ": Not a directory");
}

// Root may change any folder's mode, so a missing permission would not stop `ensure` here. The
// refusal has to come from comparing owners, and it must come before any bits are cleared: mode
// 0755 and the foreign owner are both still there afterwards.
TEST(Ensure, RefusesAnotherUsersFolderUnchanged) {
  SKIP_UNLESS_ROOT();
  base::TempDir temp;
  const fs::path folder = temp.path() / "zl-58-me";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  ASSERT_EQ(::chown(folder.c_str(), NOBODY, NOBODY), 0);
  const auto made = ensure(folder);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), folder.string() + " belongs to another user");
  EXPECT_EQ(mode_of(folder), 0755u);
  EXPECT_EQ(owner_of(folder), NOBODY);
  ::chmod(folder.c_str(), 0700);
  // The mode is now 0700, which leaves the owner as the one reason to refuse.
  EXPECT_FALSE(trusted(folder));
}

// ---- Writing a record

TEST(Publish, WritesTheRecordFormatPrivatelyAndReplacesInOneStep) {
  AgentFolder agents;
  Record record = agents.record("standalone-4242");
  ASSERT_TRUE(publish(agents.path, record).has_value());
  const fs::path file = record_path(agents.path, "standalone-4242");
  EXPECT_EQ(file, agents.path / "standalone-4242.json");
  EXPECT_EQ(read_all(file), "{\n"
                            "  \"id\": \"standalone-4242\",\n"
                            "  \"pid\": 4242,\n"
                            "  \"kind\": \"standalone\",\n"
                            "  \"version\": \"0.1.2\",\n"
                            "  \"protocol\": 1,\n"
                            "  \"endpoint\": \"" +
                                agents.path.string() +
                                "/standalone-4242.sock\",\n"
                                "  \"started\": 1700000000\n"
                                "}");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_THAT(records(agents.path), ::testing::ElementsAre(record));

  // A new record is a new file renamed over the old one: a reader holding
  // the old file still reads it whole.
  std::ifstream old_reader(file, std::ios::binary);
  // The largest 64-bit value, 2^64 - 1. A writer or reader that went through a double would round
  // it to 18446744073709551616, so it shows that the number stays an integer both ways.
  record.started = 18'446'744'073'709'551'615u;
  ASSERT_TRUE(publish(agents.path, record).has_value());
  EXPECT_THAT(read_all(file), ::testing::HasSubstr("\"started\": 18446744073709551615\n}"));
  // The stream was opened before the second `publish` and is read only now. Had the file been
  // rewritten in place, it would show the new start time; after a rename the open stream still
  // refers to the old file.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old_reader), {}).find("1700000000") != std::string::npos,
            true);
  EXPECT_THAT(records(agents.path), ::testing::ElementsAre(record));
  EXPECT_FALSE(fs::exists(agents.path / ".standalone-4242.json.tmp"));
}

TEST(Publish, NeverWritesThroughALinkAtTheTemporaryName) {
  AgentFolder agents;
  const fs::path outside = agents.temp.write("outside.txt", "keep");
  // Occupies the very name `publish` writes to first. Opening it in the ordinary way would follow
  // the link and overwrite outside.txt.
  fs::create_symlink(outside, agents.path / ".standalone-7.json.tmp");
  ASSERT_TRUE(publish(agents.path, agents.record("standalone-7")).has_value());
  EXPECT_EQ(read_all(outside), "keep");
  // mode_of does not follow links, so 0600 here shows that a new private file took the final name,
  // and not the planted link renamed.
  EXPECT_EQ(mode_of(record_path(agents.path, "standalone-7")), 0600u);
}

TEST(Publish, ReportsTheTemporaryPathWhenItCannotWrite) {
  AgentFolder agents;
  const fs::path missing = agents.temp.path() / "missing";
  const auto written = publish(missing, agents.record("standalone-1"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), (missing / ".standalone-1.json.tmp").string() + ": No such file or directory");
}

// ---- Reading the records

TEST(Records, ReadsOnlyWholeWellTypedRecordsOfTheirOwnFiles) {
  AgentFolder agents;
  const auto good = [&](const std::string& id) { return text_of(agents.record(id)); };
  // Replaces the first match of `from` in a good record, so each variant differs from a usable one
  // in a single place. Quotes in `from` narrow the match: "\"standalone-18\"" hits the id but not
  // the endpoint, where ".sock" follows the name.
  const auto with = [&](const std::string& id, const std::string& from, const std::string& to) {
    std::string text = good(id);
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct File {
    std::string name;
    std::string text;
    bool read;
  };
  // All files lie in the folder together, so a bad one must not stop the others from being read.
  // Limits come in pairs: pid 4294967295 fits 32 bits and 4294967296 does not; a file padded to
  // exactly MAX_RECORD_BYTES is read and a longer one is not. standalone-7 is read although its
  // pid no longer matches its id, and standalone-12 although it has an unknown member.
  // 1700000000.0 is refused because it is not written as an integer.
  const File files[] = {
      {"standalone-1.json", good("standalone-1"), true},
      {".standalone-2.json", good("standalone-2"), false},  // a temporary name
      {"standalone-3.JSON", good("standalone-3"), false},
      {"standalone-4.json", with("standalone-4", ",\n  \"started\": 1700000000", ""), false},
      {"standalone-5.json", with("standalone-5", "\"kind\"", "\"pid\": 5,\n  \"kind\""), false},  // twice
      {"standalone-6.json", with("standalone-6", "\"pid\": 6", "\"pid\": 4294967296"), false},
      {"standalone-7.json", with("standalone-7", "\"pid\": 7", "\"pid\": 4294967295"), true},
      {"standalone-8.json", with("standalone-8", "\"protocol\": 1", "\"protocol\": -1"), false},
      {"standalone-9.json", with("standalone-9", "1700000000", "1700000000.0"), false},
      {"standalone-10.json", with("standalone-10", "\"version\": \"0.1.2\"", "\"version\": 12"), false},
      {"standalone-11.json", with("standalone-11", "0.1.2", "0.1.\xff"), false},  // not UTF-8
      {"standalone-12.json", with("standalone-12", "\"kind\"", "\"more\": [1, {}],\n  \"kind\""), true},
      {"standalone-13.json", " \n" + good("standalone-13") + "\n\t", true},
      {"standalone-14.json", good("standalone-14") + " x", false},
      {"standalone-15.json", "[" + good("standalone-15") + "]", false},
      {"standalone-16.json", good("standalone-16") + std::string(MAX_RECORD_BYTES, ' '), false},
      {"standalone-17.json", good("standalone-17") + std::string(MAX_RECORD_BYTES - good("standalone-17").size(), ' '),
       true},
      // Names and ids that could steer a path elsewhere.
      {"Standalone-18.json", with("standalone-18", "\"standalone-18\"", "\"Standalone-18\""), false},
      {"standalone-19.json", with("standalone-19", "\"id\": \"standalone-19\"", "\"id\": \"standalone-20\""), false},
      {"x.json", with("standalone-21", "\"standalone-21\"", "\"x\""), false},
      {"standalone-12345678901.json", good("standalone-12345678901"), false},  // 11 digits
      {"standalone-22.json",
       with("standalone-22", "standalone-22.sock\"", "standalone-23.sock\""), false},  // another id's socket
      {"standalone-24.json", with("standalone-24", agents.path.string() + "/", "/tmp/"), false},
  };
  std::vector<std::string> expected;
  for (const File& file : files) {
    agents.write(file.name, file.text);
    // Cuts off the five characters of ".json", leaving the id.
    if (file.read) expected.push_back(file.name.substr(0, file.name.size() - 5));
  }
  // The ids read are 1, 7, 12, 13 and 17, which sort as text to 1, 12, 13, 17, 7.
  std::sort(expected.begin(), expected.end());  // same start: ids byte by byte
  EXPECT_EQ(agents.ids(records(agents.path)), expected);
}

TEST(Records, SortsByStartThenIdBytes) {
  AgentFolder agents;
  for (const Record& record :
       {agents.record("standalone-3", 50), agents.record("standalone-20", 50), agents.record("standalone-9", 10),
        agents.record("editor-1", 50)})
    ASSERT_TRUE(publish(agents.path, record).has_value());
  // Start 10 comes first although "editor-1" is the smaller id. Among the three with start 50, "e"
  // sorts before "s", and "standalone-20" before "standalone-3" because "2" is less than "3"; the
  // numbers are not compared as numbers.
  EXPECT_THAT(agents.ids(records(agents.path)),
              ::testing::ElementsAre("standalone-9", "editor-1", "standalone-20", "standalone-3"));
}

TEST(Records, SkipsAFifoWithoutWaitingOnIt) {
  AgentFolder agents;
  ASSERT_TRUE(publish(agents.path, agents.record("standalone-1")).has_value());
  const fs::path fifo = record_path(agents.path, "standalone-2");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer arrives, so the call runs on another
  // thread and the test can give up on it after a time limit.
  auto reading = std::async(std::launch::async, [&] { return records(agents.path); });
  if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Let the stuck reader go before failing.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // A writer that opens and closes lets the blocked open return and the read reach its end. This
    // has to happen before FAIL leaves the test, because the destructor of a future from
    // std::async waits for its task.
    if (writer >= 0) ::close(writer);
    FAIL() << "the reader waited on a FIFO";
  }
  EXPECT_EQ(agents.ids(reading.get()), std::vector<std::string>{"standalone-1"});
}

TEST(Records, ReadsNothingFromAFolderOpenToOthers) {
  AgentFolder agents;
  ASSERT_TRUE(publish(agents.path, agents.record("standalone-1")).has_value());
  ::chmod(agents.path.c_str(), 0770);
  EXPECT_TRUE(records(agents.path).empty());
  ::chmod(agents.path.c_str(), 0700);
  // The same file is read once the folder is private again, so the empty answer above came from
  // the folder's mode and not from the record.
  EXPECT_EQ(records(agents.path).size(), 1u);
}

// ---- Live instances

TEST(Live, KeepsListeningInstancesAndClearsAwayTheGone) {
  AgentFolder agents;
  const auto sock = [&](const std::string& id) { return socket_path(agents.path, id); };
  for (const char* id : {"standalone-1", "standalone-2", "standalone-3", "standalone-4"})
    ASSERT_TRUE(publish(agents.path, agents.record(id)).has_value());
  BoundSocket listening(sock("standalone-1"), 8);
  { BoundSocket closed(sock("standalone-2"), 8); }   // its instance crashed
  // Stays bound until the test ends but never listens, so the file is a socket with a living owner
  // and connections to it are still refused. That counts as gone, just like the closed one.
  BoundSocket not_listening(sock("standalone-3"), std::nullopt);
  const fs::path plain_file = agents.write("standalone-4.sock", "not a socket");

  EXPECT_TRUE(reachable(sock("standalone-1")));
  EXPECT_FALSE(reachable(sock("standalone-2")));
  EXPECT_THAT(agents.ids(live(agents.path)), ::testing::ElementsAre("standalone-1"));
  EXPECT_TRUE(fs::exists(record_path(agents.path, "standalone-1")));
  EXPECT_TRUE(fs::exists(sock("standalone-1")));
  for (const char* id : {"standalone-2", "standalone-3", "standalone-4"}) {
    EXPECT_FALSE(fs::exists(record_path(agents.path, id))) << id;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock("standalone-2"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock("standalone-3"))));
  EXPECT_EQ(read_all(plain_file), "not a socket");  // only sockets are deleted

  // A record without any socket file.
  ASSERT_TRUE(publish(agents.path, agents.record("standalone-5")).has_value());
  // The one left is standalone-1, whose socket `listening` still holds open.
  EXPECT_EQ(live(agents.path).size(), 1u);
  EXPECT_FALSE(fs::exists(record_path(agents.path, "standalone-5")));
}

TEST(Live, PlantedRecordsAreNeitherFollowedNorDeleted) {
  AgentFolder agents;
  const auto sock = [&](const std::string& id) { return socket_path(agents.path, id); };
  const fs::path outside_dir = agents.temp.path() / "elsewhere";
  fs::create_directory(outside_dir);
  // Bound without listening, so a connection would be refused. If `live` followed a planted record
  // here, it would take the socket for a dead instance's and delete it, and the snapshots would
  // differ. The same goes for dead_5 and dead_6.
  BoundSocket outside(outside_dir / "victim.sock", std::nullopt);
  const fs::path outside_file = agents.temp.write("elsewhere/victim.json", "keep");
  BoundSocket dead_5(sock("standalone-5"), std::nullopt);
  BoundSocket dead_6(sock("standalone-6"), std::nullopt);

  const auto planted = [&](const std::string& file, Record record) {
    agents.write(file, text_of(record));
  };
  Record endpoint_outside = agents.record("standalone-1");
  endpoint_outside.endpoint = (outside_dir / "victim.sock").string();
  planted("standalone-1.json", endpoint_outside);
  // With this id, record_path would lead from the agent folder to elsewhere/victim.json, and the
  // endpoint names the socket beside it. Deleting by such an id would remove files outside the
  // folder.
  Record climbing = agents.record("standalone-2");
  climbing.id = "../elsewhere/victim";
  climbing.endpoint = (outside_dir / "victim.sock").string();
  planted("standalone-2.json", climbing);
  planted("standalone-3.json", agents.record("standalone-5"));  // id not the file's stem
  Record other_socket = agents.record("standalone-4");
  other_socket.endpoint = sock("standalone-6").string();
  planted("standalone-4.json", other_socket);

  // Taken over the whole temporary folder once everything is planted, so it covers both the agent
  // folder and the files outside it.
  const auto before = snapshot(agents.temp.path());
  EXPECT_TRUE(live(agents.path).empty());
  EXPECT_EQ(snapshot(agents.temp.path()), before);
}

TEST(Live, AFullBacklogIsNotAGoneInstance) {
  AgentFolder agents;
  ASSERT_TRUE(publish(agents.path, agents.record("standalone-1")).has_value());
  const fs::path sock = socket_path(agents.path, "standalone-1");
  BoundSocket busy(sock, 0);
  // Fill the queue of connections nobody accepts until one would wait.
  std::vector<int> queued;
  int last_error = 0;
  // Each pass queues one more connection until connect fails. The sockets are non-blocking, so a
  // full queue gives an error at once instead of a wait, and the bound of 256 ends the loop if the
  // queue never fills.
  for (int i = 0; i < 256 && last_error == 0; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path fits because BoundSocket has already checked the length of the same path, and the
    // zeroed struct supplies the terminating null.
    std::memcpy(address.sun_path, sock.c_str(), sock.native().size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) last_error = errno;
    // The descriptor whose connect failed is kept too, so the loop at the end closes them all.
    queued.push_back(fd);
  }
  ASSERT_EQ(last_error, EAGAIN);

  // `reachable` gives the same false as for a dead socket, yet the files below must survive. A
  // false answer alone is therefore no ground for deleting; `live` has to tell a refused
  // connection from other failures.
  EXPECT_FALSE(reachable(sock));
  EXPECT_TRUE(live(agents.path).empty());
  EXPECT_TRUE(fs::exists(record_path(agents.path, "standalone-1")));
  EXPECT_TRUE(fs::exists(fs::symlink_status(sock)));
  for (const int fd : queued) ::close(fd);
}

TEST(Live, TouchesNothingInAnotherUsersFolder) {
  SKIP_UNLESS_ROOT();
  AgentFolder agents;
  ASSERT_TRUE(publish(agents.path, agents.record("standalone-1")).has_value());
  { BoundSocket closed(socket_path(agents.path, "standalone-1"), 8); }
  // Done last, after the record and the dead socket are in place. Root could still delete both, so
  // their survival depends on the check of the folder's owner, in `live` and in `withdraw` alike.
  ASSERT_EQ(::chown(agents.path.c_str(), NOBODY, NOBODY), 0);
  const auto before = snapshot(agents.path);
  EXPECT_TRUE(live(agents.path).empty());
  withdraw(agents.path, "standalone-1");
  EXPECT_EQ(snapshot(agents.path), before);
  // Guards against an empty comparison: the record and the socket file were really there to be
  // deleted.
  EXPECT_EQ(before.size(), 2u);
}

TEST(Withdraw, RemovesBothFilesOfOneIdOnly) {
  AgentFolder agents;
  for (const char* id : {"standalone-1", "standalone-2"})
    ASSERT_TRUE(publish(agents.path, agents.record(id)).has_value());
  { BoundSocket one(socket_path(agents.path, "standalone-1"), 8); }
  { BoundSocket two(socket_path(agents.path, "standalone-2"), 8); }
  // Both sockets are closed by now but their files remain, so there is a socket file to remove for
  // this id and one to leave alone for the other.
  withdraw(agents.path, "standalone-1");
  withdraw(agents.path, "standalone-1");  // already gone: nothing to report
  EXPECT_THAT(agents.ids(records(agents.path)), ::testing::ElementsAre("standalone-2"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path(agents.path, "standalone-1"))));
  EXPECT_TRUE(fs::exists(fs::symlink_status(socket_path(agents.path, "standalone-2"))));
}

}  // namespace
}  // namespace zl58_plugin::agent::discovery
