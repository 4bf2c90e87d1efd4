/*
 * Checks the command line's reading through tables of accepted and refused word lists, then the
 * default state folder and the layout of the help text. Refusals are compared with the full
 * message, so a change of wording must be made here too.
 */
#include "programs/standalone_args.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <vector>

#include "base/temp_dir.h"

namespace zl58_standalone {
namespace {

using Words = std::vector<std::string>;

// Lets a braced word list become a vector that outlives the call, since read_args takes only a
// view.
base::expected<Args, std::string> read(const Words& words) { return read_args(words); }

TEST(StandaloneArgs, ReadsOptionsInOrder) {
  struct Case {
    Words words;
    bool help;
    std::optional<std::filesystem::path> state_dir;
    bool devices, agents;
  };
  // Options before the help word are still recorded, and "--bogus" after it is never reached. Of
  // two state folders the last wins, so "/a" gives way to "/b".
  const Case cases[] = {
      {{}, false, std::nullopt, true, false},
      {{"--no-devices", "--agents", "--help"}, true, std::nullopt, false, true},
      {{"--help", "--bogus"}, true, std::nullopt, true, false},
      {{"-h"}, true, std::nullopt, true, false},
      {{"--state-dir", "-"}, false, "-", true, false},
      {{"--state-dir", "x"}, false, "x", true, false},
      {{"--state-dir", "/a", "--no-devices", "--state-dir", "/b"}, false, "/b", false, false},
      {{"--agents", "--agents", "--no-devices", "--no-devices"}, false, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    const auto args = read(c.words);
    ASSERT_TRUE(args) << ::testing::PrintToString(c.words) << ": " << args.error();
    EXPECT_EQ(args->help, c.help) << ::testing::PrintToString(c.words);
    // Once help is asked for the other options do not count, so those columns are not compared in
    // such rows.
    if (c.help) continue;
    EXPECT_EQ(args->state_dir, c.state_dir) << ::testing::PrintToString(c.words);
    EXPECT_EQ(args->devices, c.devices) << ::testing::PrintToString(c.words);
    EXPECT_EQ(args->agents, c.agents) << ::testing::PrintToString(c.words);
  }
}

TEST(StandaloneArgs, RefusesABadCommandLineWithItsMessage) {
  // The first bad word decides, so a later "--help" does not rescue "--bogus". A bare "--" is
  // already taken for an option, not a folder. In the last case the accented letter passes and
  // only U+009B is refused, so the check works on code points rather than bytes.
  const std::pair<Words, std::string_view> cases[] = {
      {{"--bogus", "--help"}, "Unknown argument: --bogus. Use --help."},
      {{"--state-dir"}, "--state-dir requires a directory. Use --help."},
      {{"--no-devices", "--state-dir"}, "--state-dir requires a directory. Use --help."},
      {{"--state-dir", "--no-devices"}, "--state-dir requires a directory. Use --help."},
      {{"--state-dir", "--"}, "--state-dir requires a directory. Use --help."},
      {{"--state-dir=x"}, "Unknown argument: --state-dir=x. Use --help."},
      {{""}, "Unknown argument: . Use --help."},
      {{"--HELP"}, "Unknown argument: --HELP. Use --help."},
      {{"--Agents"}, "Unknown argument: --Agents. Use --help."},
      {{"-"}, "Unknown argument: -. Use --help."},
      {{"--state-dir", "/tmp/a\nb"},
       "--state-dir holds the control character U+000A; a directory's name holds none. Use --help."},
      {{"--state-dir", "/tmp/\x1B[31m", "--agents"},
       "--state-dir holds the control character U+001B; a directory's name holds none. Use --help."},
      {{"--state-dir", "caf\u00E9\u009B"},
       "--state-dir holds the control character U+009B; a directory's name holds none. Use --help."},
  };
  for (const auto& [words, message] : cases) {
    const auto args = read(words);
    ASSERT_FALSE(args) << ::testing::PrintToString(words);
    EXPECT_EQ(args.error(), message);
  }
}

TEST(StandaloneArgs, TheDefaultStateFolderIsInTheSharedDataFolder) {
  base::TempDir dir;
  ASSERT_EQ(setenv("QUELLMARK_SHARED", dir.path().c_str(), 1), 0);
  EXPECT_EQ(default_state_dir(), dir.path() / "Brackmoor" / "Standalone");
}

TEST(StandaloneArgs, TheHelpTextsColumnsLineUp) {
  const std::string help = std::string(HELP_FIRST) + std::string(HELP_SECOND);
  EXPECT_EQ(help.back(), '\n');
  for (const std::string_view option : {"--no-devices", "--state-dir DIR", "--agents"}) {
    // The leading line feed ties the match to the start of a line; "--agents" opens the second
    // piece and is found because the first ends with a line feed.
    const auto at = help.find(std::string("\n") + std::string(option));
    ASSERT_NE(at, std::string::npos) << option;
    const auto line_end = help.find('\n', at + 1);
    const std::string line = help.substr(at + 1, line_end - at - 1);
    // Descriptions start at index 17: "--state-dir DIR" takes 15 characters and two spaces,
    // "--agents" 8 and nine. Index 16 must therefore still be a space.
    EXPECT_NE(line[17], ' ') << line;
    EXPECT_EQ(line[16], ' ') << line;
  }
}

}  // namespace
}  // namespace zl58_standalone
