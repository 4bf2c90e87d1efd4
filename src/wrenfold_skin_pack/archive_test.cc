/*
 * Archives are built in memory, read, and then judged by the paths and bytes that come out and by
 * the findings, mostly compared as whole lines in their order. Both halves matter, since a refused
 * entry has to leave a finding and a good pack has to leave none. The sizes and counts used here
 * rest on the default Limits, so changing a default moves the edges these tests stand on. Only the
 * test of read_file touches the disk, inside a temporary folder.
 */
#include "wrenfold_skin_pack/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "wrenfold_skin_pack/files_testing.h"
#include "wrenfold_skin_pack/archive_testing.h"

namespace wrenfold_skin_pack::archive {
namespace {

namespace fs = std::filesystem;
using testing::raw_zip;
using testing::RawEntry;
using testing::zip;
using testing::ZipEntry;

using testing::lines;
using testing::paths_of;

// What one call gives: the files kept and the findings made on the way, so that a test can check
// one against the other.
struct Read {
  Files files;
  Report report;
};

// Starts from an empty report on each call, so findings of one archive do not mix with those of
// the next, even where a test assigns to the same `r` again.
Read read_bytes(const std::string& bytes, const Limits& limits = {}) {
  Read r;
  r.files = read(bytes, limits, r.report);
  return r;
}

TEST(Archive, APackZippedWithItsFolderLosesTheFolder) {
  // The folder entries give neither files nor findings. All four names share "night/", which comes
  // off "night/art/face.png" to leave "art/face.png". One file is deflated and the other stored,
  // so both accepted methods are read.
  const auto r = read_bytes(zip({
      {.name = "night/"},
      {.name = "night/skin.toml", .data = "format = 1\n"},
      {.name = "night/art/"},
      {.name = "night/art/face.png", .data = "png", .method = ZIP_CM_STORE},
  }));
  EXPECT_TRUE(r.report.empty()) << to_string(r.report);
  EXPECT_EQ(paths_of(r.files), (std::vector<std::string>{"art/face.png", "skin.toml"}));
  EXPECT_EQ(*r.files.get("skin.toml"), "format = 1\n");
  EXPECT_EQ(*r.files.get("art/face.png"), "png");
}

TEST(Archive, MacOsClutterIsSkippedAndDoesNotHideTheTopFolder) {
  // "__MACOSX/night/._face.png" lies outside "night/", so the shared prefix is found only if
  // clutter is dropped before the names are compared. The paths left, without "night/", show that
  // order.
  const auto r = read_bytes(zip({
      {.name = "__MACOSX/night/._face.png", .data = "resource fork"},
      {.name = "night/.DS_Store", .data = "clutter"},
      {.name = "night/skin.toml", .data = "format = 1\n"},
      {.name = "night/face.png", .data = "png"},
      {.name = "night/art/Thumbs.db", .data = "clutter"},
  }));
  EXPECT_TRUE(r.report.empty()) << to_string(r.report);
  EXPECT_EQ(paths_of(r.files), (std::vector<std::string>{"face.png", "skin.toml"}));
}

TEST(Archive, NamesStayWholeWithoutOneTopFolder) {
  // The manifest at the top already.
  auto r = read_bytes(zip({{.name = "extras/a.txt", .data = "a"}, {.name = "skin.toml", .data = "format = 1\n"}}));
  EXPECT_EQ(paths_of(r.files), (std::vector<std::string>{"extras/a.txt", "skin.toml"}));
  // Two top folders: nothing at the top, no manifest there.
  r = read_bytes(zip({{.name = "day/skin.toml", .data = "d"}, {.name = "night/skin.toml", .data = "n"}}));
  EXPECT_EQ(paths_of(r.files), (std::vector<std::string>{"day/skin.toml", "night/skin.toml"}));
  EXPECT_TRUE(r.report.empty());
  // A top folder with a refused name is no prefix: its entries meet the
  // path rules whole.
  r = read_bytes(zip({{.name = "my night/skin.toml", .data = "n"}}));
  EXPECT_TRUE(r.files.empty());
  EXPECT_EQ(lines(r.report), std::vector<std::string>{"path.unsafe my night/skin.toml: a character other than "
                                                      "letters, digits, `-`, `_` and `.`"});
}

TEST(Archive, CommonFolderAndMetadata) {
  using Names = std::vector<std::string_view>;
  EXPECT_EQ(common_folder(Names{}), std::nullopt);
  EXPECT_EQ(common_folder(Names{"night/", "night/skin.toml"}), "night/");
  // "night" without its slash counts as the folder itself and does not stop the prefix.
  EXPECT_EQ(common_folder(Names{"night", "night/skin.toml"}), "night/");
  // Both names begin with the part "skin.toml", yet a manifest name at the top rules out a prefix.
  EXPECT_EQ(common_folder(Names{"skin.toml", "skin.toml/x"}), std::nullopt);
  // Whole parts are compared: "night" begins the text of "nights/b.png" but is a different folder.
  EXPECT_EQ(common_folder(Names{"night/a.png", "nights/b.png"}), std::nullopt);
  EXPECT_EQ(common_folder(Names{".hidden/skin.toml"}), std::nullopt);
  // A lone name is a candidate of its own, and the prefix then takes
  // nothing off it.
  EXPECT_EQ(common_folder(Names{"face.png"}), "face.png/");
  // "__MACOSX" counts at any depth, the other names as the last part, where a closing slash is
  // ignored as in "a/Thumbs.db/".
  for (std::string_view name : {"__MACOSX/", "__MACOSX/a/b.png", "a/__MACOSX/b", "a/.DS_Store", "desktop.ini",
                                "a/Thumbs.db/"}) {
    EXPECT_TRUE(metadata(name)) << name;
  }
  for (std::string_view name : {"a/b.png", "__MACOSX.png", "a/x__MACOSX/b"}) EXPECT_FALSE(metadata(name)) << name;
}

TEST(Archive, EntriesRefusedByTheirRecordAreNeverUnpacked) {
  // One good entry, then four that each break one rule; the findings follow the archive's order.
  // In 0120777 the 0120000 is the Unix file type of a symbolic link and 0777 its permissions.
  const auto r = read_bytes(zip({
      {.name = "skin.toml", .data = "format = 1\n"},
      {.name = "b.png", .data = std::string(1000, 'b'), .method = ZIP_CM_BZIP2},
      {.name = "e.png", .data = "secret picture", .encrypted = true},
      {.name = "l.png", .data = "skin.toml", .unix_mode = 0120777},
      {.name = "x.exe", .data = "MZ"},
  }));
  EXPECT_EQ(paths_of(r.files), std::vector<std::string>{"skin.toml"});
  EXPECT_EQ(lines(r.report),
            (std::vector<std::string>{
                "archive.method b.png: compressed as bzip2 (method 12): a pack file is stored or deflated",
                "archive.encrypted e.png: an encrypted entry",
                "path.link l.png: a link: a pack holds no links",
                "file.type x.exe: a file a pack may not hold (only .toml, .txt, .md, .png, .svg, .otf and .ttf)",
            }));
}

TEST(Archive, APictureInflatingPastItsLimitIsRefusedWhateverItDeclares) {
  // One byte more than the 8,388,608 a picture may have. `big.substr(1)` below is exactly at the
  // limit and must still be accepted, so the two entries stand on either side of the edge.
  const std::string big(8'388'609, '\0');
  const std::string honest = zip({{.name = "face.png", .data = big}, {.name = "ok.png", .data = big.substr(1)}});
  for (const std::string& bytes :
       {honest, testing::declare_size(honest, "face.png", 100), testing::declare_size(honest, "face.png", 0)}) {
    const auto r = read_bytes(bytes);
    EXPECT_EQ(paths_of(r.files), std::vector<std::string>{"ok.png"});
    EXPECT_EQ(lines(r.report), std::vector<std::string>{"file.size face.png: more than 8388608 bytes unpacked"});
  }
  // A deflated entry is what inflates, however small or large it says it is.
  for (std::uint32_t declared : {0u, 2u, 10u}) {
    const auto r = read_bytes(testing::declare_size(zip({{.name = "a.txt", .data = "abc"}}), "a.txt", declared));
    EXPECT_TRUE(r.report.empty()) << to_string(r.report);
    EXPECT_EQ(*r.files.get("a.txt"), "abc");
  }
  // A stored entry whose sizes disagree cannot be unpacked.
  const auto r = read_bytes(raw_zip({{.name = "a.txt", .data = "abc", .declared_size = 10}}));
  EXPECT_TRUE(r.files.empty());
  // Stops the test if there is no finding, because the lines below read the first one. Only the
  // start of its message is compared, which leaves the reason after it free to change.
  ASSERT_EQ(r.report.size(), 1u);
  EXPECT_EQ(r.report.findings()[0].code, "archive.entry");
  EXPECT_TRUE(r.report.findings()[0].message.starts_with("cannot be unpacked: ")) << r.report.findings()[0].message;
}

TEST(Archive, MoreThanTwiceTheFileLimitOfEntriesIsRefusedBeforeOpening) {
  std::vector<ZipEntry> folders;
  // 513 is one more than twice the file limit of 256. Folder entries alone are enough, since the
  // limit is on entries and not on the files they would give.
  for (int i = 0; i < 513; ++i) folders.push_back({.name = fmt::format("d{}/", i)});
  auto r = read_bytes(zip(folders));
  EXPECT_TRUE(r.files.empty());
  EXPECT_EQ(lines(r.report), std::vector<std::string>{"pack.files -: 513 entries, more than a pack may hold"});
  // 512 entries are exactly the limit: no finding, although the pack holds no file at all.
  folders.pop_back();
  r = read_bytes(zip(folders));
  EXPECT_TRUE(r.report.empty()) << to_string(r.report);

  // An end record alone that declares 60,000 entries: refused by its count,
  // not by what the ZIP reader makes of it.
  r = read_bytes(raw_zip({}, 60'000));
  EXPECT_EQ(lines(r.report), std::vector<std::string>{"pack.files -: 60000 entries, more than a pack may hold"});
}

TEST(Archive, OneByteOverThePackLimitGivesUpTheWholeArchive) {
  std::vector<ZipEntry> entries;
  // Stored, so that writing the fixtures costs no compression.
  for (int i = 0; i < 8; ++i) {
    // Each picture is 8 << 20 = 8,388,608 bytes, exactly its own limit, so no "file.size" finding
    // can get in the way. Eight of them make 67,108,864 bytes, the limit of the whole pack.
    entries.push_back({.name = fmt::format("p{}.png", i), .data = std::string(8 << 20, 'x'), .method = ZIP_CM_STORE});
  }
  entries.push_back({.name = "skin.toml", .data = "format = 1\n"});
  entries.push_back({.name = "z.txt", .data = "z"});
  // Exactly the limit with the manifest's bytes taken off one picture.
  entries[0].data.resize(entries[0].data.size() - std::string("format = 1\n").size());
  // Leaves out "z.txt". The first picture gave up 11 bytes and the manifest has 11, so the nine
  // files add up to exactly 67,108,864 bytes.
  const auto fits = read_bytes(zip({entries.begin(), entries.end() - 1}));
  EXPECT_TRUE(fits.report.empty()) << to_string(fits.report);
  EXPECT_EQ(fits.files.size(), 9u);

  // "z.txt" adds the one byte too many. The nine files that fit before it are dropped as well, so
  // a caller does not get part of a pack.
  const auto r = read_bytes(zip(entries));
  EXPECT_TRUE(r.files.empty());
  EXPECT_EQ(lines(r.report), std::vector<std::string>{"pack.size -: more than 67108864 bytes unpacked"});
}

TEST(Archive, NamesTwiceAndNamesDifferingInCase) {
  // The first "face.png" wins and keeps its bytes, "1". The finding for "Face.png" comes after the
  // one for the name that is not UTF-8, although its entry comes first in the archive, so the
  // expected lines are not in entry order. The name that is not UTF-8 is reported as "-", which
  // keeps its raw bytes out of the report.
  const auto r = read_bytes(raw_zip({
      {.name = "face.png", .data = "1"},
      {.name = "face.png", .data = "2"},
      {.name = "Face.png", .data = "3"},
      {.name = "caf\xE9.png", .data = "4"},
      {.name = "ok.png", .data = "5"},
  }));
  EXPECT_EQ(paths_of(r.files), (std::vector<std::string>{"face.png", "ok.png"}));
  EXPECT_EQ(*r.files.get("face.png"), "1");
  EXPECT_EQ(lines(r.report), (std::vector<std::string>{
                                 "path.duplicate face.png: the same name twice",
                                 "path.unsafe -: an entry's name is not UTF-8",
                                 "path.duplicate Face.png: another file's name differs from it only in case",
                             }));
}

TEST(Archive, WhatIsNoZipArchive) {
  // Nothing at all, text without any ZIP record, and the signature of an end record that breaks
  // off after its four bytes.
  for (const std::string& bytes : {std::string(), std::string("not a zip at all"), std::string("PK\x05\x06", 4)}) {
    const auto r = read_bytes(bytes);
    EXPECT_TRUE(r.files.empty());
    ASSERT_EQ(r.report.size(), 1u);
    EXPECT_EQ(r.report.findings()[0].code, "archive.format");
    EXPECT_TRUE(r.report.findings()[0].message.starts_with("not a pack file (ZIP): "));
  }
}

TEST(Archive, ReadFileTakesOnlyAPlainFileWithinThePackLimit) {
  base::TempDir dir;
  const auto pack = dir.path() / "night.qmskin";
  {
    const std::string bytes = zip({{.name = "skin.toml", .data = "format = 1\n"}});
    dir.write("night.qmskin", bytes);
  }
  // The link leads to a good pack, so its refusal can only come from its being a link.
  fs::create_symlink(pack, dir.path() / "link.qmskin");
  fs::create_directory(dir.path() / "x.qmskin");
  // Opening a FIFO for reading normally waits for a writer, and there is none here. A reader that
  // opened it that way would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.qmskin").c_str(), 0600), 0);

  Report report;
  EXPECT_EQ(paths_of(read_file(pack, Limits{}, report)), std::vector<std::string>{"skin.toml"});
  EXPECT_TRUE(report.empty());

  const std::pair<std::string, std::string> refused[] = {
      {"link.qmskin", "pack.file -: the pack file is not a plain file"},
      {"x.qmskin", "pack.file -: the pack file is not a plain file"},
      {"pipe.qmskin", "pack.file -: the pack file is not a plain file"},
      {"none.qmskin", "pack.file -: the pack file cannot be read: No such file or directory"},
  };
  // Each case gets a report of its own, so exactly one finding is expected per name.
  for (const auto& [name, finding] : refused) {
    Report r;
    EXPECT_TRUE(read_file(dir.path() / name, Limits{}, r).empty());
    EXPECT_EQ(lines(r), std::vector<std::string>{finding}) << name;
  }
  Limits small;
  // The end record of a ZIP archive alone takes 22 bytes, so this pack is surely larger than 10.
  // Here the limit meets the size of the packed file itself, before anything is unpacked, and the
  // message differs from the one for unpacked bytes.
  small.max_pack_bytes = 10;
  Report r;
  EXPECT_TRUE(read_file(pack, small, r).empty());
  EXPECT_EQ(lines(r), std::vector<std::string>{"pack.size -: the pack file: more than 10 bytes"});
}

TEST(Archive, IsPackFile) {
  // In "..qmskin" the last "." is not the leading one, so the name is "." with the extension
  // "qmskin".
  for (const char* path : {"night.qmskin", "/a/b/night.qmskin", "a.b.qmskin", "..qmskin"}) {
    EXPECT_TRUE(is_pack_file(path)) << path;
  }
  // Case counts, a name whose only "." leads has no extension, and a closing slash leaves an empty
  // last component. The byte 0xFF makes the extension a different one.
  for (const char* path : {"night.QMSKIN", "night.zip", "night", ".qmskin", "night.qmskin/", "night.qmskin.zip",
                           "night.qmskin\xFF"}) {
    EXPECT_FALSE(is_pack_file(path)) << path;
  }
}

}  // namespace
}  // namespace wrenfold_skin_pack::archive
