/*
 * Checks reading, writing and locking of the settings file against real files in temporary
 * folders. Reads are compared as whole Settings records, so a key that disturbs another setting
 * shows up, and writes are mostly compared as parsed tables, so key order and layout do not
 * matter. changed_everywhere() supplies the record for most write tests, since a value that
 * differs from its default proves that it was really written. Waiting for the lock runs on
 * FakeClock without real delay, and the last test forks so that two processes compete for one
 * file.
 */
#include "zl58_plugin/core/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "zl58_plugin/core/workers/seats.h"

namespace zl58_plugin::settings {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Kind = presets::pads::Binding::Kind;

// Binary mode keeps the bytes as they are, which the tests that expect an untouched file depend
// on.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

toml::table parsed(const fs::path& path) { return toml::parse(contents(path)); }

// Starts from the defaults, so each use names only the members that differ from them.
Settings with(const std::function<void(Settings&)>& change) {
  Settings settings;
  change(settings);
  return settings;
}

// value() throws for an id that make() refuses, so a mistyped id in a test fails at once.
PackId pack(std::string_view id) { return PackId::make(id).value(); }

// Every setting away from its default.
Settings changed_everywhere() {
  // Each value must also survive read() unchanged, or the round trip below fails: typing_root is a
  // multiple of 12 (59 would come back as 48) and keyboard_root is not above 84. A new member of
  // Settings needs a value here.
  return with([](Settings& s) {
    s.lettering = 3;
    s.preset_actions = {presets::pads::Binding{Kind::CONTROLLER, 1, 20}, presets::pads::Binding{Kind::NOTE, 15, 61}};
    s.keyboard_root = 60;
    s.typing_root = 72;
    s.mod_wheel_source = 129;
    s.mpe = 2;
    s.timbre_rest = 1;
    s.skin_pack = pack("drawn-blue");
    s.ultra_shutter = false;
    s.ultra_note_read = true;
    s.keyboard = true;
    s.agents = true;
    s.reverse_scroll = true;
  });
}

// Kept by hand: a new Changed value that is not added here is skipped by the loops below without
// any failure.
const Changed EVERY_CODE[] = {
    Changed::SKIN_PACK,   Changed::ULTRA_SHUTTER, Changed::ULTRA_NOTE_READ,  Changed::LETTERING,
    Changed::KEYBOARD,    Changed::PRESET_ACTION, Changed::MOD_WHEEL_SOURCE, Changed::MPE,
    Changed::TIMBRE_REST, Changed::AGENTS,        Changed::REVERSE_SCROLL,
};

TEST(PackIdTest, AcceptsOnlyShortLowerCaseIds) {
  EXPECT_EQ(pack("worn-2.1_b").as_str(), "worn-2.1_b");
  EXPECT_EQ(PackId::make(std::string(64, 'a'))->as_str(), std::string(64, 'a'));
  // Each text breaks the rule in its own way: empty, a capital, a space, a slash, a letter outside
  // ASCII and a line break at the end. The lengths 64 and 65 around this loop test both sides of
  // MAX.
  for (std::string_view bad : {"", "Worn", "my pack", "pack/../x", "caf\u00e9", "a\n"}) {
    EXPECT_EQ(PackId::make(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(PackId::make(std::string(65, 'a')), std::nullopt);
  EXPECT_EQ(pack("abc"), pack("abc"));
  EXPECT_NE(pack("abc"), pack("abcd"));
}

TEST(SettingsFile, PathsOfTheFileAndItsLock) {
  const char* old = std::getenv("QUELLMARK_SHARED");
  // Copied into a string because the setenv call that follows may invalidate the pointer from
  // getenv.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("QUELLMARK_SHARED", "/srv/shared", 1);
  // EXPECT rather than ASSERT, so that a failure here still reaches the code that restores the
  // environment variable.
  EXPECT_EQ(file(), fs::path("/srv/shared/Brackmoor/settings.toml"));
  if (saved) {
    ::setenv("QUELLMARK_SHARED", saved->c_str(), 1);
  } else {
    ::unsetenv("QUELLMARK_SHARED");
  }
  EXPECT_EQ(lock_file("/srv/shared/Brackmoor/settings.toml"),
            fs::path("/srv/shared/Brackmoor/settings.lock"));
}

TEST(SettingsFile, NoFileReadsAsDefaultsAndTheFirstWriteMakesFolderFileAndLock) {
  base::TempDir dir;
  // Two folder levels are missing, so the write has to create both before it can open the lock.
  const fs::path path = dir.path() / "deep" / "Brackmoor" / "settings.toml";
  EXPECT_EQ(Settings::read(path), Settings{});
  // Tells a missing file from a failed read: the call succeeds and the optional inside is empty.
  const auto absent = table(path);
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());

  const Settings settings = with([](Settings& s) { s.keyboard_root = 53; });
  ASSERT_TRUE(settings.write_changed_to(path, Changed::KEYBOARD, 0).has_value());
  EXPECT_TRUE(fs::exists(lock_file(path)));
  // Only "format" and the three keyboard keys appear. Settings that were not named in the write
  // stay out of the file, even though the record holds values for them.
  EXPECT_EQ(parsed(path),
            (toml::table{{"format", 1}, {"keyboard_root", 53}, {"typing_root", 48}, {"keyboard", false}}));
  EXPECT_EQ(Settings::read(path), settings);
}

TEST(SettingsFile, EachKeyReadsOnItsOwnWithItsTolerance) {
  struct Case {
    std::string_view toml;
    Settings expected;
  };
  // Channels count from 0 in these two helpers and from 1 in the TOML text, so `channel = 16` is
  // expected as 15.
  const auto note = [](std::uint8_t channel, std::uint8_t number) {
    return presets::pads::Binding{Kind::NOTE, channel, number};
  };
  const auto cc = [](std::uint8_t channel, std::uint8_t number) {
    return presets::pads::Binding{Kind::CONTROLLER, channel, number};
  };
  // Many cases sit on the two sides of a limit. A keyboard_root of 255 is still a byte and is cut
  // to 84, while 300 is not and gives 41. Channel 257 fails the range check in binding_of; 17
  // passes it and is refused by learnable(), as is controller 1 on channel 1. An expected value of
  // Settings{} means that the key had no effect.
  const Case cases[] = {
      {"lettering = 'largest'", with([](Settings& s) { s.lettering = 3; })},
      {"lettering = 'standard'", with([](Settings& s) { s.lettering = 0; })},
      {"lettering = 'huge'", Settings{}},
      {"lettering = 2", Settings{}},
      {"keyboard_root = 60", with([](Settings& s) { s.keyboard_root = 60; })},
      {"keyboard_root = 100", with([](Settings& s) { s.keyboard_root = 84; })},
      {"keyboard_root = 255", with([](Settings& s) { s.keyboard_root = 84; })},
      {"keyboard_root = 300", Settings{}},
      {"keyboard_root = -1", Settings{}},
      {"keyboard_root = 60.0", Settings{}},
      {"typing_root = 59", with([](Settings& s) { s.typing_root = 48; })},
      {"typing_root = 5", with([](Settings& s) { s.typing_root = 0; })},
      {"typing_root = 72", with([](Settings& s) { s.typing_root = 72; })},
      {"typing_root = 200", with([](Settings& s) { s.typing_root = 120; })},
      {"typing_root = 256", Settings{}},
      {"typing_root = -12", Settings{}},
      {"ultra_shutter = false\nultra_note_read = true\nkeyboard = true\nagents = true\nreverse_scroll = true",
       with([](Settings& s) {
         // ultra_shutter is the one switch that is true by default, so it is turned off here while
         // the other four are turned on.
         s.ultra_shutter = false, s.ultra_note_read = s.keyboard = s.agents = s.reverse_scroll = true;
       })},
      {"keyboard = 'yes'\nagents = 1", Settings{}},
      {"mod_wheel_source = 'cc74'", with([](Settings& s) { s.mod_wheel_source = 74; })},
      {"mod_wheel_source = 'channel_aftertouch'", with([](Settings& s) { s.mod_wheel_source = 128; })},
      {"mod_wheel_source = 'poly_aftertouch'", with([](Settings& s) { s.mod_wheel_source = 129; })},
      {"mod_wheel_source = 'cc121'", Settings{}},
      {"mod_wheel_source = 74", Settings{}},
      {"mpe = 'lower'\ntimbre_rest = 'start'", with([](Settings& s) { s.mpe = 1, s.timbre_rest = 2; })},
      {"mpe = 'off'\ntimbre_rest = 'zero'", with([](Settings& s) { s.mpe = 2, s.timbre_rest = 1; })},
      {"mpe = 'upper'\ntimbre_rest = 1", Settings{}},
      {"skin_pack = 'worn-2.1_b'", with([](Settings& s) { s.skin_pack = pack("worn-2.1_b"); })},
      {"skin_pack = 'Worn'", Settings{}},
      {"skin_pack = 'my pack'", Settings{}},
      {"skin_pack = 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'", Settings{}},  // 65
      {"[preset_actions.previous_preset]\nchannel = 1\ncc = 1", Settings{}},  // the modulation wheel
      {"[preset_actions.previous_preset]\nchannel = 17\nnote = 60", Settings{}},
      {"[preset_actions.previous_preset]\nchannel = 16\nnote = 60",
       with([&](Settings& s) { s.preset_actions[0] = note(15, 60); })},
      {"[preset_actions.next_preset]\nchannel = 2\ncc = 74",
       with([&](Settings& s) { s.preset_actions[1] = cc(1, 74); })},
      {"[preset_actions.next_preset]\nchannel = 1\nnote = 60\ncc = 74", Settings{}},
      {"[preset_actions.next_preset]\nchannel = 1", Settings{}},
      {"[preset_actions.next_preset]\nchannel = 0\nnote = 60", Settings{}},
      {"[preset_actions.next_preset]\nchannel = 257\nnote = 60", Settings{}},
      {"[preset_actions.next_preset]\nchannel = 1\nnote = 128", Settings{}},
      {"[preset_actions.next_preset]\nchannel = '1'\nnote = 60", Settings{}},
      {"preset_actions = 3", Settings{}},
      // A bad value costs only its own key.
      {"lettering = 'larger'\nkeyboard_root = -1\nagents = true\nmpe = 7\nx = "
       "1\n[preset_actions]\nprevious_preset = 3\n"
       "next_preset = {channel = 1, note = 0}",
       with([&](Settings& s) { s.lettering = 2, s.agents = true, s.preset_actions[1] = note(0, 0); })},
  };
  base::TempDir dir;
  for (const Case& c : cases) {
    // Every case replaces the text of the same file, so nothing carries over from the case before.
    const fs::path path = dir.write("settings.toml", c.toml);
    EXPECT_EQ(Settings::read(path), c.expected) << c.toml;
  }
}

TEST(SettingsFile, WritingEveryCodeThenReadingGivesTheRecordBack) {
  base::TempDir dir;
  const fs::path path = dir.path() / "settings.toml";
  const Settings settings = changed_everywhere();
  for (Changed code : EVERY_CODE) {
    // One write stores one pad, so the two bindings of the record need two calls.
    if (code == Changed::PRESET_ACTION) {
      ASSERT_TRUE(settings.write_changed_to(path, code, Settings::PREVIOUS).has_value());
      ASSERT_TRUE(settings.write_changed_to(path, code, Settings::NEXT).has_value());
    } else {
      ASSERT_TRUE(settings.write_changed_to(path, code, 0).has_value());
    }
  }
  EXPECT_EQ(Settings::read(path), settings);
  const toml::table file = parsed(path);
  // The texts are checked too, because a round trip alone would also pass if reading and writing
  // agreed on a wrong name.
  EXPECT_EQ(file["mod_wheel_source"].value<std::string>(), "poly_aftertouch");
  EXPECT_EQ(file["lettering"].value<std::string>(), "largest");
  // The record holds channels 1 and 15, and the file must show them as 2 and 16.
  EXPECT_EQ(*file["preset_actions"]["previous_preset"].as_table(), (toml::table{{"channel", 2}, {"cc", 20}}));
  EXPECT_EQ(*file["preset_actions"]["next_preset"].as_table(), (toml::table{{"channel", 16}, {"note", 61}}));

  // Values outside their ranges are written as the defaults' names; no pack
  // removes the key.
  const Settings odd =
      with([](Settings& s) { s.lettering = 9, s.mpe = 5, s.timbre_rest = 3, s.mod_wheel_source = 6; });
  // These writes go to the file filled above, where the same keys hold other values. Finding
  // "large" or "cc1" afterwards therefore shows that the old value was replaced, not merely left
  // out.
  for (Changed code : {Changed::LETTERING, Changed::MPE, Changed::TIMBRE_REST, Changed::MOD_WHEEL_SOURCE,
                       Changed::SKIN_PACK}) {
    ASSERT_TRUE(odd.write_changed_to(path, code, 0).has_value());
  }
  const toml::table after = parsed(path);
  EXPECT_EQ(after["lettering"].value<std::string>(), "large");
  EXPECT_EQ(after["mpe"].value<std::string>(), "auto");
  EXPECT_EQ(after["timbre_rest"].value<std::string>(), "centre");
  EXPECT_EQ(after["mod_wheel_source"].value<std::string>(), "cc1");
  EXPECT_FALSE(after.contains("skin_pack"));
}

// A file written by hand and by another version: every key set, keys this
// version does not know, and a table of its own.
constexpr std::string_view FOREIGN = R"(format = 1
x = 1
future = { nested = [1, 2, 3] }
lettering = "standard"
keyboard = false
keyboard_root = 36
typing_root = 24
ultra_shutter = true
ultra_note_read = false
agents = false
reverse_scroll = false
mod_wheel_source = "cc2"
mpe = "lower"
timbre_rest = "start"
skin_pack = "old-pack"

[preset_actions]
later_pad = { channel = 3, note = 1 }

[preset_actions.previous_preset]
channel = 5
note = 40
velocity = 64

[preset_actions.next_preset]
channel = 6
cc = 21
)";

TEST(SettingsFile, AWriteReplacesOnlyTheKeysOfItsSetting) {
  struct Case {
    Changed code;
    std::size_t pad;
    std::vector<std::string_view> keys;  // top-level keys that change
  };
  // PRESET_ACTION lists no keys because its change lies inside a nested table and is added to
  // `expected` separately. Pad 2 does not exist, so that write must leave the content as it was.
  // "format" is never listed either, since FOREIGN already holds the 1 that each write sets.
  const Case cases[] = {
      {Changed::SKIN_PACK, 0, {"skin_pack"}},
      {Changed::ULTRA_SHUTTER, 0, {"ultra_shutter"}},
      {Changed::ULTRA_NOTE_READ, 0, {"ultra_note_read"}},
      {Changed::LETTERING, 0, {"lettering"}},
      {Changed::KEYBOARD, 0, {"keyboard_root", "typing_root", "keyboard"}},
      {Changed::PRESET_ACTION, 0, {}},
      {Changed::PRESET_ACTION, 1, {}},
      {Changed::PRESET_ACTION, 2, {}},
      {Changed::MOD_WHEEL_SOURCE, 0, {"mod_wheel_source"}},
      {Changed::MPE, 0, {"mpe"}},
      {Changed::TIMBRE_REST, 0, {"timbre_rest"}},
      {Changed::AGENTS, 0, {"agents"}},
      {Changed::REVERSE_SCROLL, 0, {"reverse_scroll"}},
  };
  const Settings settings = changed_everywhere();
  // What the record writes for each key, as the whole-record round trip
  // shows.
  base::TempDir whole;
  const fs::path all = whole.path() / "settings.toml";
  // Pad 0 for every code stores only the first binding. That is enough, because `written` is asked
  // only for the top-level keys named in `cases`.
  for (Changed code : EVERY_CODE) ASSERT_TRUE(settings.write_changed_to(all, code, 0).has_value());
  const toml::table written = parsed(all);

  base::TempDir dir;
  for (const Case& c : cases) {
    // Each case starts again from FOREIGN, so the changes of earlier cases do not add up.
    const fs::path path = dir.write("settings.toml", FOREIGN);
    toml::table expected = toml::parse(FOREIGN);
    // get() returns null for an absent key, so a key named in `cases` must be one that the loop
    // above has written.
    for (std::string_view key : c.keys) expected.insert_or_assign(key, *written.get(key));
    if (c.code == Changed::PRESET_ACTION && c.pad < 2) {
      const char* pad = c.pad == 0 ? "previous_preset" : "next_preset";
      // The pad's entry is replaced whole, so the "velocity" inside previous_preset is expected to
      // go, while "later_pad" beside it stays.
      expected["preset_actions"].as_table()->insert_or_assign(pad,
                                                              pad_table(*settings.preset_actions[c.pad]));
    }
    ASSERT_TRUE(settings.write_changed_to(path, c.code, c.pad).has_value());
    EXPECT_EQ(parsed(path), expected) << static_cast<int>(c.code) << " pad " << c.pad << "\n"
                                      << contents(path);
  }

  // A pad without a binding loses its entry; the other pad's stays as it was.
  const fs::path path = dir.write("settings.toml", FOREIGN);
  // A default record has no bindings, so writing its NEXT pad takes the branch that erases the
  // entry.
  ASSERT_TRUE(Settings{}.write_changed_to(path, Changed::PRESET_ACTION, Settings::NEXT).has_value());
  const toml::table file = parsed(path);
  // previous_preset keeps its "velocity" here, because a write for one pad copies the other's
  // entry without going through a Binding.
  EXPECT_EQ(*file["preset_actions"].as_table(), *toml::parse(R"(
later_pad = { channel = 3, note = 1 }
previous_preset = { channel = 5, note = 40, velocity = 64 })")
                                                     .as_table());
}

TEST(SettingsFile, AFileThatIsNoTomlReadsAsDefaultsAndIsNeverOverwritten) {
  base::TempDir dir;
  constexpr std::string_view broken = "lettering = 'larger'\nkeyboard = tru\n";
  const fs::path path = dir.write("settings.toml", broken);
  EXPECT_EQ(Settings::read(path), Settings{});
  const auto written = changed_everywhere().write_changed_to(path, Changed::AGENTS, 0);
  ASSERT_FALSE(written.has_value());
  EXPECT_THAT(written.error(), HasSubstr(path.string() + ": "));
  EXPECT_THAT(written.error(), HasSubstr("line 2"));
  EXPECT_EQ(contents(path), broken);
  // The lock file is opened before the settings are parsed, so it is there even though the write
  // failed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
      << "only the file and its lock: no temporary file is left";

  // A folder where the file should be cannot be read either.
  const fs::path folder = dir.path() / "folder.toml";
  // A folder exists at the path, so the failure must not count as a missing file, which a write
  // would take as leave to create one.
  fs::create_directory(folder);
  EXPECT_EQ(Settings::read(folder), Settings{});
  EXPECT_FALSE(Settings{}.write_changed_to(folder, Changed::AGENTS, 0).has_value());
}

TEST(SettingsFile, AFolderThatCannotBeMadeFailsTheWrite) {
  base::TempDir dir;
  // An ordinary file stands where a parent folder is needed, so create_directories fails and the
  // write returns before it gets to the lock.
  const fs::path blocker = dir.write("blocker", "a file, not a folder");
  const auto written =
      Settings{}.write_changed_to(blocker / "Brackmoor" / "settings.toml", Changed::AGENTS, 0);
  ASSERT_FALSE(written.has_value());
  EXPECT_THAT(written.error(), HasSubstr("blocker"));
}

// A clock that moves only when the writer sleeps.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  int sleeps = 0;
  // An empty function rather than none, because calling an unset std::function throws.
  std::function<void()> on_sleep = [] {};

  LockWait wait() {
    LockWait w;
    // Both lambdas hold `this`, so the FakeClock must stay in place for as long as the LockWait
    // made from it is used.
    w.now = [this] { return now; };
    w.sleep = [this](std::chrono::milliseconds d) {
      now += d;
      // Counted before the callback runs, so on_sleep sees the number of the current sleep,
      // starting at 1.
      ++sleeps;
      on_sleep();
    };
    return w;
  }
};

TEST(SettingsFile, TheLockIsAwaitedForALimitedTimeOnly) {
  base::TempDir dir;
  const fs::path path = dir.write("settings.toml", "x = 1\n");
  // This handle can stand for another writer only because the lock belongs to the opened file, not
  // to the process.
  auto other = workers::seats::File::open(lock_file(path));  // another writer's lock
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(other->try_lock());

  FakeClock clock;
  const auto written = changed_everywhere().write_changed_to(path, Changed::AGENTS, 0, clock.wait());
  ASSERT_FALSE(written.has_value());
  EXPECT_THAT(written.error(), HasSubstr("settings.lock"));
  EXPECT_THAT(written.error(), HasSubstr("not written"));
  // 200 sleeps of 10 ms add up to the 2000 ms limit. The count pins the default limit and step, so
  // changing either one breaks this line.
  EXPECT_EQ(clock.sleeps, 200) << "2 s in steps of 10 ms";
  EXPECT_EQ(contents(path), "x = 1\n");

  // Released while the writer waits: the write goes through.
  FakeClock patient;
  patient.on_sleep = [&] {
    // The lock is given up during the third sleep and the next attempt gets it, so the writer must
    // not sleep a fourth time.
    if (patient.sleeps == 3) other->unlock();
  };
  ASSERT_TRUE(changed_everywhere().write_changed_to(path, Changed::AGENTS, 0, patient.wait()).has_value());
  EXPECT_EQ(patient.sleeps, 3);
  // "x" was in the file before; the write adds only "format" and the one key of its setting,
  // although the record differs from the defaults everywhere.
  EXPECT_EQ(parsed(path), (toml::table{{"x", 1}, {"format", 1}, {"agents", true}}));
  EXPECT_TRUE(other->try_lock()) << "the writer released the lock when done";
}

TEST(SettingsFile, TwoProcessesWritingDifferentKeysLoseNeither) {
  base::TempDir dir;
  const fs::path path = dir.write("settings.toml", "x = 1\n");
  constexpr int ROUNDS = 60;
  // The parent takes the lock again at once after each write, and a poller
  // may lose to it for a long time on a loaded machine: the wait is not what
  // this test is about.
  workers::seats::LockWait patient;
  patient.limit = std::chrono::minutes(2);

  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  // The child leaves through _exit, so neither the test framework's shutdown nor the destructor of
  // `dir` runs in it while the parent is still using the folder. Its exit status is how it reports
  // a failed write.
  if (child == 0) {
    // The child counts the keyboard root up; the parent walks the mod wheel
    // through controllers. Each ends on a known value.
    Settings mine;
    // The count has to stay within 84, because read() cuts a larger keyboard_root and the final
    // comparison with ROUNDS would fail.
    for (int i = 1; i <= ROUNDS; ++i) {
      mine.keyboard_root = static_cast<std::uint8_t>(i);
      if (!mine.write_changed_to(path, Changed::KEYBOARD, 0, patient)) ::_exit(1);
    }
    ::_exit(0);
  }
  Settings mine;
  std::uint8_t root = 0;
  for (int i = 1; i <= ROUNDS; ++i) {
    // Alternates between two values that are not the default 1, so a lost write would show as the
    // other value. ROUNDS is even, so the last one written is 2.
    mine.mod_wheel_source = static_cast<std::uint8_t>(i % 2 == 0 ? 2 : 4);
    ASSERT_TRUE(mine.write_changed_to(path, Changed::MOD_WHEEL_SOURCE, 0, patient).has_value());
    // A reader takes no lock and always finds a whole file, in which the
    // child's count never goes back (no write put back an older file).
    const auto seen = table(path);
    ASSERT_TRUE(seen.has_value() && seen->has_value());
    const Settings now = Settings::read(path);
    EXPECT_EQ(now.mod_wheel_source, mine.mod_wheel_source);
    // Until the child's first write the key is absent and read() gives the default 41. Taking that
    // as a count would make the child's real 1 look like a step back. `now` is read after `seen`,
    // and no write here removes the key, so a key found in `seen` is also in `now`.
    if ((**seen).contains("keyboard_root")) {
      EXPECT_GE(now.keyboard_root, root);
      root = now.keyboard_root;
    }
  }
  int status = 0;
  // The child must have ended before the final values are checked, or its last writes might still
  // be on the way.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const Settings read = Settings::read(path);
  EXPECT_EQ(read.keyboard_root, ROUNDS);
  EXPECT_EQ(read.mod_wheel_source, 2);
  // A key that neither process knows has come through all 120 writes.
  EXPECT_EQ(parsed(path)["x"].value<int>(), 1);
}

}  // namespace
}  // namespace zl58_plugin::settings
