/*
 * These tests build small packs in temporary folders, or as lists in memory, gather them, and
 * compare both the kept paths and the exact text and order of the findings. Many cases sit just on
 * or just past a limit, so a limit that moves by one byte, file or folder fails here. The order of
 * findings is itself under test: names within a folder go in byte order, while folders wait on a
 * stack, so the last one found is read first. Each gathering gets a fresh report, because a report
 * keeps what was added to it.
 */
#include "wrenfold_skin_pack/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "wrenfold_skin_pack/files_testing.h"

namespace wrenfold_skin_pack {
namespace {

namespace fs = std::filesystem;

using testing::lines;
using testing::paths_of;

// The clutter names and the empty folder must leave no trace, neither a path nor a finding, so the
// report has to be empty as well as the paths right.
TEST(FolderWalk, ReadsAPackWithItsFoldersInPathOrder) {
  base::TempDir dir;
  dir.write("skin.toml", "format = 1\n");
  dir.write("art/face.svg", "<svg/>");
  dir.write("art/knobs/big.png", "png");
  dir.write("fonts/a.otf", "OTTO");
  dir.write(".DS_Store", "clutter");
  dir.write("art/Thumbs.db", "clutter");
  fs::create_directories(dir.path() / "__MACOSX/art");
  dir.write("__MACOSX/art/._face.svg", "clutter");
  fs::create_directories(dir.path() / "empty");

  Report report;
  const Files files = Files::read_dir(dir.path(), Limits{}, report);
  EXPECT_TRUE(report.empty()) << to_string(report);
  EXPECT_EQ(paths_of(files),
            (std::vector<std::string>{"art/face.svg", "art/knobs/big.png", "fonts/a.otf", "skin.toml"}));
  EXPECT_EQ(*files.get("art/knobs/big.png"), "png");
  // The map holds files only, so a folder's own path gives null even though a file lies below it.
  EXPECT_EQ(files.get("art/knobs"), nullptr);
  EXPECT_TRUE(files.contains("skin.toml"));
  // Lookup compares exact bytes; ASCII case is ignored only when a file asks to join.
  EXPECT_FALSE(files.contains("Skin.toml"));
}

TEST(FolderWalk, TopFolderMustBeAFolderItselfNotALink) {
  base::TempDir dir;
  dir.write("pack/skin.toml", "format = 1\n");
  fs::create_directory_symlink(dir.path() / "pack", dir.path() / "link");
  const auto file = dir.write("file.toml", "");
  // The link leads to a folder that holds a skin.toml, so its refusal can only come from its being
  // a link. A missing folder gets a different message, which carries the system's text.
  const std::pair<fs::path, std::string> cases[] = {
      {dir.path() / "link", "pack.folder -: the pack is not a folder"},
      {file, "pack.folder -: the pack is not a folder"},
      {dir.path() / "missing", "pack.folder -: the pack cannot be read: No such file or directory"},
  };
  for (const auto& [path, finding] : cases) {
    Report report;
    EXPECT_TRUE(Files::read_dir(path, Limits{}, report).empty());
    EXPECT_EQ(lines(report), std::vector<std::string>{finding}) << path;
  }
}

TEST(FolderWalk, LinksAndSpecialFilesInsideAreRefusedUnfollowedWithoutWaiting) {
  base::TempDir outside;
  outside.write("secret.txt", "outside the pack");
  base::TempDir dir;
  dir.write("skin.toml", "format = 1\n");
  fs::create_symlink(outside.path() / "secret.txt", dir.path() / "notes.txt");
  fs::create_directory_symlink(outside.path(), dir.path() / "art");
  // Nobody ever opens the FIFO for writing: a reader that opened it by name
  // would wait for ever.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.png").c_str(), 0600), 0);

  Report report;
  const Files files = Files::read_dir(dir.path(), Limits{}, report);
  EXPECT_EQ(paths_of(files), std::vector<std::string>{"skin.toml"});
  EXPECT_EQ(lines(report), (std::vector<std::string>{
                               "path.link art: a link: a pack holds no links",
                               "path.link notes.txt: a link: a pack holds no links",
                               "path.special pipe.png: not a plain file",
                           }));
}

// Folder c is the third level and may still hold files; d is the fourth and is refused as a whole,
// so deep.png gets no finding of its own. The same goes for x/Con, whose name is refused before
// y.png is reached.
TEST(FolderWalk, FoldersBelowTheThirdAreRefused) {
  base::TempDir dir;
  dir.write("a/b/c/ok.png", "x");
  dir.write("a/b/c/d/deep.png", "x");
  dir.write("x/Con/y.png", "x");
  Report report;
  const Files files = Files::read_dir(dir.path(), Limits{}, report);
  EXPECT_EQ(paths_of(files), std::vector<std::string>{"a/b/c/ok.png"});
  // Folder x is read first: it was put on the stack last.
  EXPECT_EQ(lines(report), (std::vector<std::string>{
                               "path.unsafe x/Con: a name Windows keeps for a device",
                               "path.depth a/b/c/d: deeper than 3 folders",
                           }));
}

// The limit for text is 262,144 bytes: a.txt has exactly that many and stays, b.md has one more
// and goes. c.png has the same size as b.md, which shows that the limit depends on the kind of
// file.
TEST(FolderWalk, TextLimitIsInclusive) {
  base::TempDir dir;
  dir.write("a.txt", std::string(262'144, 'a'));
  dir.write("b.md", std::string(262'145, 'b'));
  dir.write("c.png", std::string(262'145, 'c'));  // a picture may be larger
  Report report;
  const Files files = Files::read_dir(dir.path(), Limits{}, report);
  EXPECT_EQ(paths_of(files), (std::vector<std::string>{"a.txt", "c.png"}));
  EXPECT_EQ(files.get("a.txt")->size(), 262'144u);
  EXPECT_EQ(lines(report), std::vector<std::string>{"file.size b.md: 262145 bytes, more than 262144"});
}

TEST(FolderWalk, ThreeHundredFilesStopAtTheFileLimit) {
  base::TempDir dir;
  // The zero-padded numbers make byte order equal to number order, so the 256 files kept are
  // exactly f000 to f255. The walk stops there with one finding, not one for each of the 44 files
  // left over.
  for (int i = 0; i < 300; ++i) dir.write(fmt::format("f{:03}.png", i), "x");
  Report report;
  const Files files = Files::read_dir(dir.path(), Limits{}, report);
  ASSERT_EQ(files.size(), 256u);
  EXPECT_TRUE(files.contains("f255.png"));
  EXPECT_FALSE(files.contains("f256.png"));
  EXPECT_EQ(lines(report), std::vector<std::string>{"pack.files -: more than 256 files"});
}

TEST(FolderWalk, SixHundredRefusedNamesStopAtTwiceTheFileLimit) {
  base::TempDir dir;
  // The space makes each name unfit, so no file is ever kept and the file limit alone would not
  // end the walk. The entry limit does: 2 x 256 = 512 refusals fill places 0 to 511, and the
  // closing finding is the 513th.
  for (int i = 0; i < 600; ++i) dir.write(fmt::format("f {:03}.png", i), "x");
  Report report;
  EXPECT_TRUE(Files::read_dir(dir.path(), Limits{}, report).empty());
  const auto found = lines(report);
  ASSERT_EQ(found.size(), 513u);
  EXPECT_EQ(found[0], "path.unsafe f 000.png: a character other than letters, digits, `-`, `_` and `.`");
  EXPECT_EQ(found[511], "path.unsafe f 511.png: a character other than letters, digits, `-`, `_` and `.`");
  EXPECT_EQ(found[512], "pack.files -: more than 256 files");
}

// Folders A, a and b go on the stack in byte order and come off in reverse: b, then a, then A. So
// a/x.png is in before A/x.png asks to join. Inside b the names go in byte order, which puts
// Face.png before face.png. The test needs a file system that tells the two cases apart.
TEST(FolderWalk, NamesDifferingOnlyInCaseKeepTheOneReadFirst) {
  base::TempDir dir;
  dir.write("a/x.png", "lower");
  dir.write("A/x.png", "upper");
  dir.write("b/Face.png", "1");
  dir.write("b/face.png", "2");
  Report report;
  const Files files = Files::read_dir(dir.path(), Limits{}, report);
  EXPECT_EQ(paths_of(files), (std::vector<std::string>{"a/x.png", "b/Face.png"}));
  EXPECT_EQ(lines(report), (std::vector<std::string>{
                               "path.duplicate b/face.png: another file's name differs from it only in case",
                               "path.duplicate A/x.png: another file's name differs from it only in case",
                           }));
}

// The finding names the folder, not the file. Only the unreadable name is dropped; its neighbour
// ok.png is still read.
TEST(FolderWalk, NamesThatAreNotUnicodeAreRefusedWithTheirFolder) {
  base::TempDir dir;
  dir.write("art/ok.png", "x");
  dir.write("art/caf\xE9.png", "x");  // Latin-1
  Report report;
  const Files files = Files::read_dir(dir.path(), Limits{}, report);
  EXPECT_EQ(paths_of(files), std::vector<std::string>{"art/ok.png"});
  EXPECT_EQ(lines(report), std::vector<std::string>{"path.unsafe art: a name in the pack is not Unicode"});
}

TEST(FolderWalk, TheTotalCountsWhatWasReadAndStopsAtThePackLimit) {
  base::TempDir dir;
  dir.write("a.png", std::string(400, 'a'));
  dir.write("b.png", std::string(400, 'b'));
  dir.write("c.png", std::string(300, 'c'));
  dir.write("d.png", std::string(200, 'd'));
  dir.write("e.txt", std::string(600, 'e'));  // above its limit: refused unread, not counted
  Limits limits;
  limits.max_pack_bytes = 1000;
  limits.max_text_bytes = 500;
  Report report;
  const Files files = Files::read_dir(dir.path(), limits, report);
  // A refused file still counts towards the total, so d.png is refused too.
  EXPECT_EQ(paths_of(files), (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(lines(report), (std::vector<std::string>{
                               "pack.size c.png: the pack's files are more than 1000 bytes",
                               "pack.size d.png: the pack's files are more than 1000 bytes",
                               "file.size e.txt: 600 bytes, more than 500",
                           }));
}

TEST(FolderWalk, AdmitAndFromMemoryApplyTheSameRules) {
  Report report;
  const Files files = Files::from_memory(
      {
          {"skin.toml", "format = 1\n"},
          {"Skin.TOML", "other"},
          {"../x.png", "x"},
          {"big.ttf", std::string(4'194'305, 'f')},
          {"face.png", "png"},
      },
      Limits{}, report);
  EXPECT_EQ(paths_of(files), (std::vector<std::string>{"face.png", "skin.toml"}));
  EXPECT_EQ(lines(report), (std::vector<std::string>{
                               "file.type Skin.TOML: a file a pack may not hold: extensions are written in lower "
                               "case (.toml, not .TOML)",
                               "path.unsafe ../x.png: a relative part (`.` or `..`)",
                               "file.size big.ttf: 4194305 bytes, more than 4194304",
                           }));
  Report more;
  EXPECT_FALSE(Files::admit(files, "SKIN.toml", 1, 1, Limits{}, more));
  // Both numbers are exactly at their limits and pass; the next call goes one byte over on the
  // total. The same path can be asked about twice because asking does not insert it.
  EXPECT_TRUE(Files::admit(files, "skin.txt", 262'144, 67'108'864, Limits{}, more));
  EXPECT_FALSE(Files::admit(files, "skin.txt", 1, 67'108'865, Limits{}, more));
  EXPECT_EQ(lines(more), (std::vector<std::string>{
                             "path.duplicate SKIN.toml: another file's name differs from it only in case",
                             "pack.size skin.txt: the pack's files are more than 67108864 bytes",
                         }));

  // With room for two files, the third entry ends the gathering with a single finding.
  Limits two;
  two.max_files = 2;
  Report stopped;
  const Files first_two = Files::from_memory({{"a.png", ""}, {"b.png", ""}, {"c.png", ""}}, two, stopped);
  EXPECT_EQ(first_two.size(), 2u);
  EXPECT_EQ(lines(stopped), std::vector<std::string>{"pack.files -: more than 2 files"});
}

}  // namespace
}  // namespace wrenfold_skin_pack
