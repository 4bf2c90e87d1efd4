/*
 * Tests how the folder of seats is chosen, opened and shared. The functions that pick the folder
 * and read the user id are run over tables of inputs, while the rest works on real folders below a
 * base::TempDir. A seat is a file in that folder, and holding it is a lock on the file. Exclusion
 * is tried within one handle, between two handles of this process and against a forked child. In
 * the masks of others(), bit n stands for seat n.
 */
#include "zl58_plugin/core/workers/seats.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/temp_dir.h"
#include "zl58_plugin/core/workers/seats_testing.h"

namespace zl58_plugin::workers::seats {
namespace {

using seats::testing::OtherProcess;

// An unusable value is passed over instead of ending the search: "seats" is relative, so the
// runtime folder is used and the result is /run/user/7/zl58-seats. Only the seats variable is
// taken as it stands; the other sources get a name of their own appended. User id 0 is an id like
// any other, while a missing one leaves no folder to offer.
TEST(Seats, UserDirFollowsTheVariablesThenTheUserId) {
  struct Case {
    std::string_view name;
    Environment environment;
    std::optional<std::filesystem::path> dir;
  };
  const std::filesystem::path temp = "/tmp";
  const Case cases[] = {
      {"the seats variable first", {"/s", "/run/user/7", 7, temp}, "/s"},
      {"an empty seats variable is ignored", {"", "/run/user/7", 7, temp}, "/run/user/7/zl58-seats"},
      {"then the runtime folder", {std::nullopt, "/run/user/7", 7, temp}, "/run/user/7/zl58-seats"},
      {"an empty runtime folder is ignored", {std::nullopt, "", 1000, temp}, "/tmp/zl58-seats-1000"},
      {"a relative seats variable is ignored", {"seats", "/run/user/7", 7, temp}, "/run/user/7/zl58-seats"},
      {"so is a relative runtime folder", {std::nullopt, "run", 1000, temp}, "/tmp/zl58-seats-1000"},
      {"then the user id", {std::nullopt, std::nullopt, 0, temp}, "/tmp/zl58-seats-0"},
      {"no user id: no seats", {"", std::nullopt, std::nullopt, temp}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(user_dir(c.environment), c.dir) << c.name;
}

// The second number of the line is the one taken, so 1000 1001 1002 1003 gives 1001 and a line
// with a single number gives none. 4294967295 is the largest value that fits; 4294967296 must give
// none, not wrap to 0.
TEST(Seats, UidIsTheEffectiveIdOfTheFirstUidLine) {
  struct Case {
    std::string_view status;
    std::optional<std::uint32_t> uid;
  };
  const Case cases[] = {
      {"Name:\tx\nUmask:\t0022\nUid:\t1000\t1001\t1002\t1003\nGid:\t5\t5\t5\t5\n", 1001u},
      {"Uid: 0 4294967295 0 0", 4294967295u},
      {"Uid:\t1\t2\nUid:\t3\t4\n", 2u},
      {"Ui\nUid:\t1\t+9\n", 9u},
      {"Uid:\t1000\n", std::nullopt},
      {"Uid:\t1000\tx\t1000\t1000\n", std::nullopt},
      {"Uid:\t1\t4294967296\n", std::nullopt},
      {"Gid:\t5\t5\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(uid_from_status(c.status), c.uid) << c.status;
  // Compared with geteuid, not getuid: the two differ in a process that runs with another user's
  // rights.
  EXPECT_EQ(uid(), ::geteuid());
}

TEST(Seats, OpenMakesAPrivateFolderWithAllSeatFiles) {
  base::TempDir temp;
  const auto dir = temp.path() / "a" / "b" / "seats";
  // The slash added here must be gone from dir(), because std::filesystem::path treats "seats/"
  // and "seats" as different paths.
  auto files = SeatFiles::open(dir.string() + "/");
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ((*files)->dir(), dir);
  // Neither parent existed before, so open made all three levels, and each must be closed to other
  // users, not just the last.
  for (const auto& folder : {temp.path() / "a", temp.path() / "a" / "b", dir}) {
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all)
        << folder;
  }
  for (unsigned seat = 0; seat < SEATS; ++seat) {
    const auto file = dir / ("seat-" + std::to_string(seat));
    ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  // Counts every entry of the folder, so anything left beside the 64 seat files would fail here.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 64);
  // An existing folder is accepted as it is, files and all.
  EXPECT_TRUE(SeatFiles::open(dir));
}

TEST(Seats, OpenRefusesFoldersThatAreNotSafe) {
  base::TempDir temp;
  const auto good = temp.path() / "good";
  // Opened once without trouble, so that the cases below that reuse this folder can fail only for
  // the link or the owner.
  ASSERT_TRUE(SeatFiles::open(good));
  std::filesystem::create_symlink(good, temp.path() / "link");
  const auto shared = temp.path() / "shared";
  std::filesystem::create_directory(shared);
  // Set in a separate step because the mode given at creation is cut down by the process's umask.
  std::filesystem::permissions(shared, std::filesystem::perms::owner_all | std::filesystem::perms::group_all);
  const auto open_to_all = temp.path() / "open";
  std::filesystem::create_directory(open_to_all);
  std::filesystem::permissions(open_to_all, std::filesystem::perms::all);
  const auto file = temp.write("file", "");
  const std::uint32_t me = ::geteuid();

  struct Case {
    std::filesystem::path dir;
    std::optional<std::uint32_t> owner;
    std::string_view why;
  };
  // The slash in "link/" matters: a lookup with it follows the link to the good folder, which
  // would hide the link. Passing me + 1 as the owner tries the foreign folder without needing a
  // second user.
  const Case cases[] = {
      {temp.path() / "link", me, "is a symbolic link"},
      {temp.path() / "link/", me, "is a symbolic link"},
      {shared, me, "may be written by other users"},
      {open_to_all, me, "may be written by other users"},
      {file, me, "is not a folder"},
      {file / "below", me, "cannot be made"},
      {good, me + 1, "belongs to another user"},
      {good, std::nullopt, "cannot be checked"},
  };
  for (const Case& c : cases) {
    const auto files = SeatFiles::open(c.dir, c.owner);
    ASSERT_FALSE(files) << c.dir;
    EXPECT_NE(files.error().find(c.why), std::string::npos) << files.error();
  }
}

// A handle on a fresh seats folder.
class SeatsInTempFolder : public ::testing::Test {
 protected:
  base::TempDir temp;
  // Members are built in the order they are declared, so temp must stay above files; destruction
  // runs the other way and closes the handle first.
  std::unique_ptr<SeatFiles> files = SeatFiles::open(temp.path()).value();
  SeatFiles& seats = *files;
};

TEST_F(SeatsInTempFolder, TakeGivesTheLowestFreeSeatUntilAllAreBusy) {
  EXPECT_EQ(seats.take(), 0u);
  EXPECT_EQ(seats.take(), 1u);
  seats.give_back(0);
  seats.give_back(0);   // not held any more: nothing happens
  seats.give_back(63);  // never held
  EXPECT_EQ(seats.take(), 0u);
  // Seats 0 and 1 are held by now, so the loop starts at 2 and takes all that are left.
  for (unsigned seat = 2; seat < SEATS; ++seat) ASSERT_EQ(seats.take(), seat);
  EXPECT_EQ(seats.take(), std::nullopt);
  seats.give_back(40);
  EXPECT_EQ(seats.take(), 40u);
  EXPECT_EQ(seats.others(), 0u);  // every seat is this handle's own
}

TEST_F(SeatsInTempFolder, SeatsOfAnotherProcessAreSeenAndSkipped) {
  EXPECT_EQ(seats.others(), 0u);
  {
    // Mask 0b101 is seats 0 and 2, so the two calls of take() below must give 1 and then 3. At the
    // end of the block the destructor waits for the child to exit, so its locks are gone before
    // the next check.
    OtherProcess other(temp.path(), 0b101);
    ASSERT_TRUE(other.ready());
    EXPECT_EQ(seats.others(), 0b101u);
    EXPECT_EQ(seats.take(), 1u);
    EXPECT_EQ(seats.take(), 3u);
    EXPECT_EQ(seats.others(), 0b101u);  // never its own seats 1 and 3
  }
  // The locks ended with the process.
  EXPECT_EQ(seats.others(), 0u);
  EXPECT_EQ(seats.take(), 0u);
}

// The lock has to belong to the open file, not to the process: with a lock owned by the process,
// the second handle would get seat 0 as well.
TEST_F(SeatsInTempFolder, TwoHandlesInOneProcessExcludeEachOther) {
  auto second = SeatFiles::open(temp.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(seats.take(), 0u);
  EXPECT_EQ((*second)->take(), 1u);
  EXPECT_EQ(seats.others(), 0b10u);
  EXPECT_EQ((*second)->others(), 0b01u);
  seats.give_back(0);
  EXPECT_EQ((*second)->others(), 0u);
}

}  // namespace
}  // namespace zl58_plugin::workers::seats
