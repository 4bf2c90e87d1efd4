/*
 * Runs the whole-file reads and writes on real temporary folders and checks both the returned
 * result and what is left on the disk. Several write tests list the folder afterwards, because a
 * stray temporary file counts as a failure just as a wrong text does. Two tests race a pair of
 * threads for one name: the replacing write lets both succeed, the create-only write exactly one.
 * The spawn, umask and mkfifo calls tie the tests to POSIX.
 */
#include "base/io/file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/temp_dir.h"

namespace base::file {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A whole number of MiB, which makes the refusal message name the limit as 1 MiB.
constexpr std::uintmax_t LIMIT = std::uintmax_t{1} << 20;

// Reads without read_capped, so the write tests don't depend on the code under test for reading. A
// file that cannot be opened gives an empty text.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Write, CreatesMissingFoldersAndLeavesNoTemporaryFile) {
  const base::TempDir dir;
  const auto target = dir.path() / "a" / "b" / "Bass.toml";
  const auto written = write_replacing(target, "name = 'Bass'\n");
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(read_text(target), "name = 'Bass'\n");
  EXPECT_THAT(folder_names(target.parent_path()), ElementsAre("Bass.toml"));
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "a").c_str(), &info), 0);
  // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the new folder must have mode 0755.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0777 & ~mask);
}

TEST(Write, TwoWritersOfOneTargetEachLeaveAWholeText) {
  const base::TempDir dir;
  const auto target = dir.path() / "settings.toml";
  // Different letters and lengths, so a mixed or cut text equals neither.
  const std::string first(20000, 'a'), second(30000, 'b');
  const auto writer = [&](const std::string& text) {
    // Both threads share one process number, so only the counter in the temporary names keeps them
    // apart, and the cleanup before each write must spare the other thread's file.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(write_replacing(target, text).has_value());
  };
  std::thread a(writer, std::cref(first));
  std::thread b(writer, std::cref(second));
  a.join();
  b.join();
  const std::string last = read_text(target);
  EXPECT_TRUE(last == first || last == second);
  EXPECT_THAT(folder_names(dir.path()), ElementsAre("settings.toml"));
}

// The number of a process that has ended.
int ended_process() {
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return -1;
  // Without this wait the ended child would stay a zombie, whose number still answers a signal
  // probe, and its files would count as those of a running writer.
  waitpid(pid, nullptr, 0);
  return static_cast<int>(pid);
}

// A write removes what writers that no longer run left in its folder, and
// nothing else: not the files of running writers (this process, another),
// names of another form, or folders.
TEST(Write, RemovesTheTemporaryFilesOfWritersThatNoLongerRun) {
  const base::TempDir dir;
  const int ended = ended_process();
  ASSERT_GT(ended, 0);
  const int self = static_cast<int>(::getpid());
  const int parent = static_cast<int>(::getppid());
  // Each name fails a different test of the cleanup: the first two have live writers, then come a
  // process part that is not all digits, a single number, nothing before the numbers, no numbers
  // and no .tmp ending.
  const std::vector<std::string> kept = {
      fmt::format("Bass.toml.{}.7.tmp", self),  fmt::format("Lead.toml.{}.1.tmp", parent),
      fmt::format("Pad.toml.x{}.1.tmp", ended), fmt::format("Pad.toml.{}.tmp", ended),
      fmt::format(".{}.1.tmp", ended),          "notes.tmp",
      "Keys.toml"};
  for (const std::string& name : kept) dir.write(name, "kept");
  // The name has the right form and its writer is gone, so only the check for a regular file keeps
  // this folder.
  std::filesystem::create_directory(dir.path() / fmt::format("folder.{}.2.tmp", ended));
  dir.write(fmt::format("Bass.toml.{}.3.tmp", ended), "left");
  dir.write(fmt::format("settings.toml.{}.12.tmp", ended), "left");
  // The cleanup runs as part of a write to any target in the folder, here one unrelated to the
  // leftovers.
  ASSERT_TRUE(write_replacing(dir.path() / "Drone.toml", "name = 'Drone'\n").has_value());
  std::vector<std::string> expected = kept;
  expected.push_back(fmt::format("folder.{}.2.tmp", ended));
  expected.push_back("Drone.toml");
  // Both lists are sorted the same way, so the order in which the folder was listed does not
  // matter.
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> names = folder_names(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
}

TEST(Write, AFailureLeavesTheTargetAsItWasAndNoTemporaryFile) {
  const base::TempDir dir;
  // The target is a folder: the rename fails.
  const auto folder_target = dir.path() / "Pad.toml";
  std::filesystem::create_directory(folder_target);
  // The temporary file is fully written before the rename fails, so this also covers its removal.
  auto written = write_replacing(folder_target, "name = 'Pad'");
  ASSERT_FALSE(written.has_value());
  EXPECT_THAT(written.error(), HasSubstr(folder_target.string() + ": "));
  EXPECT_THAT(folder_names(dir.path()), ElementsAre("Pad.toml"));

  // The parent is a file: the folder cannot be made.
  const auto blocker = dir.write("plain", "text");
  // The error names the parent, not the target, because making the folder is the step that fails.
  written = write_replacing(blocker / "x.toml", "");
  ASSERT_FALSE(written.has_value());
  EXPECT_THAT(written.error(), HasSubstr(blocker.string() + ": "));
}

// The temporary file's name is longer than its target's: a failure to make
// it names the target, which the caller knows.
TEST(Write, AFailureToMakeTheTemporaryFileNamesTheTarget) {
  const base::TempDir dir;
  // The name has 255 bytes, the usual limit for one name, so the target itself would fit but the
  // added process number, count and .tmp do not.
  const auto target = dir.path() / (std::string(250, 'n') + ".toml");
  const auto written = write_replacing(target, "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_THAT(written.error(), ::testing::StartsWith(target.string() + ": "));
  EXPECT_THAT(written.error(), ::testing::Not(HasSubstr(".tmp")));
}

TEST(WriteNew, WritesOnlyWhereNoFileIsAndOneOfTwoRacingWritersWins) {
  const base::TempDir dir;
  const auto target = dir.path() / "New One.toml";
  // A result holding an error equals neither true nor false, so these comparisons also rule out a
  // failure.
  EXPECT_EQ(write_new(target, "first\n"), true);
  EXPECT_EQ(write_new(target, "second\n"), false);
  EXPECT_EQ(read_text(target), "first\n");
  EXPECT_THAT(folder_names(dir.path()), ElementsAre("New One.toml")) << "no temporary file is left";

  for (int round = 0; round < 20; ++round) {
    // A fresh name each round, since with the name already taken both writers would get false.
    // Repeating gives the threads more chances to overlap.
    const auto shared = dir.path() / fmt::format("Shared {}.toml", round);
    std::atomic<int> won{0};
    const auto writer = [&](const std::string& text) {
      const auto created = write_new(shared, text);
      ASSERT_TRUE(created.has_value()) << created.error();
      // Losing the race is a success holding false, not an error, so only a true result is
      // counted.
      if (*created) ++won;
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    EXPECT_EQ(won.load(), 1) << round;
    const std::string text = read_text(shared);
    EXPECT_TRUE(text == "a" || text == "b") << text;
  }
}

TEST(ReadCapped, ReadsOnlyRegularFilesUpToTheLimit) {
  const base::TempDir dir;
  EXPECT_EQ(read_capped(dir.write("small.toml", "name = 'x'"), LIMIT), "name = 'x'");

  const auto missing = read_capped(dir.path() / "missing.toml", LIMIT);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ReadError::MISSING);
  EXPECT_EQ(missing.error().message, "No such file or directory");

  // A file of exactly the limit gets a buffer one byte larger, so the read that finds the end
  // needs no growth. One byte more is refused by its size before anything is read.
  EXPECT_EQ(read_capped(dir.write("limit.toml", std::string(LIMIT, '#')), LIMIT)->size(), LIMIT);
  const auto large = read_capped(dir.write("large.toml", std::string(LIMIT + 1, '#')), LIMIT);
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(large.error().kind, ReadError::TOO_LARGE);
  EXPECT_EQ(large.error().message, "larger than 1 MiB, not read");

  // A FIFO without a writer would block a plain open for reading.
  const auto fifo = dir.path() / "fifo.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto special = read_capped(fifo, LIMIT);
  ASSERT_FALSE(special.has_value());
  EXPECT_EQ(special.error().kind, ReadError::NOT_REGULAR);
  EXPECT_EQ(special.error().message, "not a regular file, not read");
  // A folder can be opened read-only, so it is the type check after opening that refuses it.
  EXPECT_EQ(read_capped(dir.path(), LIMIT).error().message, "not a regular file, not read");

  // Another limit is named in bytes.
  const auto over = read_capped(dir.write("over.txt", "12345"), 4);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, "larger than 4 bytes, not read");
}

}  // namespace
}  // namespace base::file
