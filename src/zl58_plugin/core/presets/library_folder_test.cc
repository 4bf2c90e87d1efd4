// The library in a folder: the merged listing, the overlay, the cache and
// the operations that change files.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <span>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/temp_dir.h"
#include "zl58_plugin/core/presets/library.h"

namespace zl58_plugin::presets::library {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Tests a preset library kept in a folder of TOML files beside the built-in factory presets. The
// tests put files into a temporary directory, ask a Library on that folder for a listing or a
// change, and check both the entries and messages it returns and the files left on disk. An
// overlay file, factory.toml, holds marks on factory presets, while user files can stand in for
// them. The listing is cached, so several tests use a second Library on the same folder, or change
// files directly, to tell a kept result from a fresh read. The last test forks and lets two
// processes write at once.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The file's identity and time: what changes when it is written again.
std::pair<ino_t, std::int64_t> stamp(const fs::path& path) {
  struct stat info {};
  // A file that cannot be read gives {0, 0}, so two stamps of a missing file would compare equal.
  // The caller first makes sure that a change succeeded and so wrote the file.
  if (::stat(path.c_str(), &info) != 0) return {0, 0};
  // The seconds are widened to 64 bits before multiplying, so a narrower time type cannot
  // overflow: 2 s and 5 ns give 2000000005. The inode is kept beside the time because a file
  // renamed over the old one has another inode even if the clock has not moved on.
  return {info.st_ino, std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// `more` goes before the [values] header because a TOML key belongs to the table opened last:
// after it, `favorite = true` would be read as a value of the sound. The name is not escaped, so
// it must hold no quote or backslash.
std::string user_text(std::string_view name, std::string_view more = "") {
  return fmt::format("format = 1\nname = \"{}\"\n{}\n[values]\nlevel = -2\n", name, more);
}

// The fixture does not create the preset folder itself. A test that puts no file starts without
// one, which the first listing test relies on.
class LibraryFolder : public ::testing::Test {
 protected:
  // This path is spelled out here, in put and in library_. The three must agree, or the library
  // would look elsewhere than where the tests write.
  fs::path folder() const { return dir_.path() / "Brackmoor" / "Presets"; }
  fs::path file(std::string_view name) const { return folder() / name; }
  fs::path put(std::string_view file_name, std::string_view text) const {
    return dir_.write(fs::path("Brackmoor") / "Presets" / file_name, text);
  }
  // Reads the file itself rather than asking the library, so what was written is checked apart
  // from how the library understands it. A missing file reads as empty text and so as an empty
  // table.
  toml::table overlay() const { return toml::parse(read_text(file("factory.toml"))); }

  // Asks for the entries again on every call, so the result follows the folder as the library sees
  // it now, not a Listing taken earlier.
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const Entry& entry : library_.entries().entries) names.push_back(entry.sound.name);
    return names;
  }
  bool listed(std::string_view name) const {
    const auto all = names();
    return std::find(all.begin(), all.end(), name) != all.end();
  }
  // The folder's files but its lock file.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) {
      if (entry.path().filename() != LOCK_FILE) names.push_back(entry.path().filename().string());
    }
    // A directory iterator promises no order. Sorting by bytes puts capitals first, hence B.toml
    // before a.toml in the expectations below.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must be declared before library_, whose initialiser uses its path; members are initialised in
  // the order they are declared.
  base::TempDir dir_;
  Library library_ = Library::at(dir_.path() / "Brackmoor" / "Presets");
};

// ---- Listing

TEST_F(LibraryFolder, AMissingFolderListsTheFactoryPresetsSorted) {
  const Listing listing = library_.entries();
  EXPECT_THAT(listing.problems, IsEmpty());
  ASSERT_EQ(listing.entries.size(), factory().size());
  // Checking neighbours is enough to prove the whole list sorted, and starting at 1 keeps the
  // index of the one before valid.
  for (std::size_t i = 1; i < listing.entries.size(); ++i) {
    EXPECT_TRUE(name_order(listing.entries[i - 1].sound.name, listing.entries[i].sound.name));
  }
  for (const Entry& entry : listing.entries) {
    EXPECT_EQ(entry.origin, Origin::FACTORY);
    EXPECT_FALSE(entry.file || entry.replaces || entry.favorite) << entry.sound.name;
  }
  EXPECT_EQ(listing.entries.front().sound.name, "Band-Pass Funk");
}

TEST_F(LibraryFolder, UserFilesStandInForFactoryPresetsByNameOrByReplaces) {
  // Three relations of a user file to the factory: the same name in another case, a `replaces`
  // that matches in another case, and a `replaces` that matches nothing.
  put("Bass.toml", user_text("bass"));
  put("Mine.toml", user_text("My Brass", "replaces = \"BRASS\"\nfavorite = true"));
  put("Other.toml", user_text("Other", "replaces = \"No Such Preset\""));
  const Listing listing = library_.entries();
  EXPECT_THAT(listing.problems, IsEmpty());
  EXPECT_FALSE(listed("Bass"));
  EXPECT_FALSE(listed("Brass"));
  const auto by_name = [&](std::string_view name) {
    // The name must be in the listing, since the iterator is dereferenced as it comes.
    return *std::find_if(listing.entries.begin(), listing.entries.end(),
                         [&](const Entry& e) { return e.sound.name == name; });
  };
  const Entry bass = by_name("bass");
  EXPECT_EQ(bass.origin, Origin::EDITED);
  EXPECT_EQ(bass.replaces, "Bass") << "spelled as the factory spells it";
  EXPECT_EQ(bass.file, file("Bass.toml"));
  EXPECT_EQ(bass.sound.vco_frequency_law, Law::ANALOG) << "a user file without a law is on ANALOG";
  const Entry brass = by_name("My Brass");
  EXPECT_EQ(brass.origin, Origin::EDITED);
  EXPECT_EQ(brass.replaces, "Brass");
  EXPECT_TRUE(brass.favorite);
  const Entry other = by_name("Other");
  EXPECT_EQ(other.origin, Origin::YOURS);
  // A `replaces` that names no factory preset does not reach the entry, and the preset counts as a
  // plain user one.
  EXPECT_EQ(other.replaces, std::nullopt);
  // Two factory presets are covered and three user files added: with 29 factory presets, 29 - 2 +
  // 3 = 30.
  EXPECT_EQ(listing.entries.size(), factory().size() - 2 + 3);
}

TEST_F(LibraryFolder, SortsByLowerCasedNameThenBytes) {
  // The file names run in another order than the preset names, so a listing left in path order
  // would give banana first and fail.
  put("1.toml", user_text("banana"));
  put("2.toml", user_text("apple"));
  put("3.toml", user_text("Apple Pie"));
  put("4.toml", user_text("Zebra"));
  const auto all = names();
  std::vector<std::string> mine;
  // copy_if keeps the order of the list, so the factory presets sorted in between do not matter.
  std::copy_if(all.begin(), all.end(), std::back_inserter(mine), [](const std::string& n) {
    return n == "banana" || n == "apple" || n == "Apple Pie" || n == "Zebra";
  });
  EXPECT_THAT(mine, ElementsAre("apple", "Apple Pie", "banana", "Zebra"));
  // Both lower-case to "apple", so the bytes decide: 'A' is 0x41 and 'a' is 0x61.
  EXPECT_TRUE(name_order("Apple", "apple"));
  EXPECT_FALSE(name_order("apple", "Apple"));
  EXPECT_TRUE(name_order("apple", "banana"));
}

TEST_F(LibraryFolder, ProblemsComeFromTheOverlayThenFilesInPathOrderThenDuplicates) {
  // This overlay asks to hide Bass, but in a format the library refuses. The last check of the
  // test shows that the mark is dropped with the rest of the file.
  put("factory.toml", "format = 2\n[presets.Bass]\nhidden = true\n");
  put("a.toml", user_text("Lead"));
  put("c.toml", "name = [");
  put("d.toml", user_text("con"));
  put("e.toml", "format = 2\nname = 'E'");
  put("f.toml", "format = 'two'\nname = 'F'");  // a format that is not an integer is ignored
  put("g.toml", user_text("G", "tags = 'x'"));
  // One byte over the limit, and made of '#' alone, so it would parse as a TOML comment: the size
  // is the one reason to refuse it.
  put("h.toml", std::string(MAX_FILE_BYTES + 1, '#'));
  put("Factory.TOML", "not even toml");  // not the extension "toml": ignored
  // Needs a file system that tells letter case apart; elsewhere this would write over the
  // factory.toml put above.
  put("FACTORY.toml", "not even toml");  // the overlay's stem in any case: skipped
  put("notes.txt", "ignored");
  // Opening a FIFO to read waits for a writer, so a listing that opened it before looking at the
  // file type would hang here instead of failing.
  ASSERT_EQ(::mkfifo(file("i.toml").c_str(), 0600), 0);

  const Listing listing = library_.entries();
  const std::string at = folder().string() + "/";
  // The seven are the overlay, c, d, e, g, h and i. The files a and f are good presets, and the
  // other three are passed over without a message.
  ASSERT_EQ(listing.problems.size(), 7u) << fmt::format("{}", fmt::join(listing.problems, "\n"));
  EXPECT_EQ(listing.problems[0],
            at + "factory.toml cannot be read (a format this does not know): left as it is");
  EXPECT_THAT(listing.problems[1], HasSubstr(at + "c.toml: "));
  EXPECT_THAT(listing.problems[1], HasSubstr("line 1"));
  EXPECT_EQ(listing.problems[2], at + "d.toml: \"con\": con is a name Windows keeps for a device");
  EXPECT_EQ(listing.problems[3], at + "e.toml: format 2");
  EXPECT_EQ(listing.problems[4], at + "g.toml: G: `tags` is a list");
  EXPECT_EQ(listing.problems[5], at + "h.toml: larger than 1 MiB, not read");
  EXPECT_EQ(listing.problems[6], at + "i.toml: not a regular file, not read");
  // The second listing may come from the cache, so the problems have to be kept there together
  // with the entries.
  const Listing again = library_.entries();
  EXPECT_EQ(again.problems, listing.problems) << "problems are given again while nothing changes";

  EXPECT_TRUE(listed("Lead"));
  EXPECT_TRUE(listed("F"));
  EXPECT_TRUE(listed("Bass")) << "an unreadable overlay marks nothing";
}

TEST_F(LibraryFolder, ASecondPresetOfANameIsReportedLast) {
  put("a.toml", user_text("Lead"));
  put("b.toml", user_text("LEAD"));
  put("c.toml", "name = [");
  const Listing listing = library_.entries();
  ASSERT_EQ(listing.problems.size(), 2u);
  EXPECT_THAT(listing.problems[0], HasSubstr("c.toml: "));
  // b.toml sorts before c.toml, yet its message comes after: duplicates are reported behind the
  // problems of single files. The first file in path order keeps the name.
  EXPECT_EQ(listing.problems[1], file("b.toml").string() + ": a second preset LEAD");
}

TEST_F(LibraryFolder, TheOverlayMarksHidesAndRetagsFactoryPresets) {
  put("factory.toml", R"(
      format = 1
      note = "kept"
      [presets.bass]
      hidden = true
      [presets.Brass]
      favorite = true
      tags = ["horns", 3, "Loud"]
      [presets.BRASS]
      favorite = false
      [presets.Pluck]
      tags = []
      hidden = "yes"
      [presets."Sync Lead"]
      favorite = 1
    )");
  const Listing listing = library_.entries();
  EXPECT_THAT(listing.problems, IsEmpty());
  EXPECT_FALSE(listed("Bass")) << "found ignoring case when no key is spelled like it";
  const auto by_name = [&](std::string_view name) {
    return *std::find_if(listing.entries.begin(), listing.entries.end(),
                         [&](const Entry& e) { return e.sound.name == name; });
  };
  EXPECT_TRUE(by_name("Brass").favorite) << "the key spelled exactly wins";
  // The number in the list is skipped and the texts around it stay. A preset's own `tags` is
  // stricter: there an item that is not text refuses the preset.
  EXPECT_THAT(by_name("Brass").sound.tags, ElementsAre("horns", "Loud"));
  // Finding Pluck at all also shows that `hidden = "yes"` does not hide it.
  EXPECT_THAT(by_name("Pluck").sound.tags, IsEmpty()) << "an empty array hides the factory tags";
  EXPECT_FALSE(by_name("Sync Lead").favorite) << "only the boolean true counts";
  EXPECT_THAT(by_name("Leap").sound.tags, ElementsAre("brass", "poly"));
}

TEST_F(LibraryFolder, AnOverlayThatCannotBeReadIsReportedAndLeftAsItIs) {
  struct Case {
    const char* text;
    const char* why;
  };
  const Case cases[] = {
      {"format = 2", "a format this does not know"},
      {"format = '1'", "a format this does not know"},
      {"presets = 3", "`presets` is not a table"},
  };
  for (const Case& c : cases) {
    // Every case writes over the same file, so the reason in the message has to follow the new
    // text.
    const auto path = put("factory.toml", c.text);
    EXPECT_EQ(library_.overlay_table().error(),
              fmt::format("{} cannot be read ({}): left as it is", path.string(), c.why));
    // The refusal must come before any write. The text read back below has to be the test's own,
    // or setting a mark would destroy an overlay that the library could not understand.
    EXPECT_EQ(library_.favorite("Bass", true).error(), library_.overlay_table().error())
        << "blocks overlay changes";
    EXPECT_EQ(read_text(path), c.text);
  }
  const auto path = put("factory.toml", "[presets\n");
  EXPECT_THAT(library_.overlay_table().error(), HasSubstr(path.string() + " cannot be read ("));
  EXPECT_EQ(Library::at(dir_.path() / "none").overlay_table(), toml::table{}) << "no file: an empty document";
}

// ---- The cache

TEST_F(LibraryFolder, TheCacheIsKeptWhileTheFolderIsUnchangedAndSharedByCopies) {
  const auto path = put("Lead.toml", user_text("Lead"));
  ASSERT_TRUE(listed("Lead"));
  // Changed in place with its size and time put back: the listing cannot
  // tell, so the cached result stays.
  const auto time = fs::last_write_time(path);
  // Adding `in` to the mode keeps the stream from truncating the file, and writing in place keeps
  // its inode. "Lead" and "Tune" have four letters each, so the size stays the same too.
  std::ofstream(path, std::ios::binary | std::ios::in) << user_text("Tune");
  // Has to follow the statement above, at whose end the temporary stream is closed: a write
  // flushed later would set a new time again.
  fs::last_write_time(path, time);
  EXPECT_TRUE(listed("Lead"));
  EXPECT_TRUE(Library::at(folder()).find("Tune")) << "a new Library reads afresh";

  const Library copy = library_;
  // The copy is told to forget while the original is asked for the list, so "Tune" can only turn
  // up if both use one cache.
  copy.forget();
  EXPECT_TRUE(listed("Tune")) << "a copy shares the cache";
}

TEST_F(LibraryFolder, AChangeByAnotherLibraryOrProcessIsFoundByTheListing) {
  const Library other = Library::at(folder());
  // Fills the cache of library_. Without this first listing the checks below would start from a
  // cold read and say nothing about noticing a change.
  ASSERT_TRUE(listed("Bass"));
  ASSERT_TRUE(other.save_on("Mine", {{"level", 1}}, Law::EVEN, std::nullopt, std::nullopt));
  EXPECT_TRUE(listed("Mine")) << "a new file";
  ASSERT_TRUE(other.favorite("Mine", true));
  EXPECT_TRUE(library_.find("Mine")->favorite) << "a file written again";
  // Written directly and not through a Library, as an editor would do it.
  put("Mine.toml", user_text("Mine", "tags = ['x']"));
  EXPECT_THAT(library_.find("Mine")->sound.tags, ElementsAre("x"));
  fs::remove(file("Mine.toml"));
  EXPECT_FALSE(listed("Mine"));
}

TEST_F(LibraryFolder, ListingsOnSeveralThreadsShareTheCacheSafely) {
  // The two threads list through different Library objects with one cache behind them, so what is
  // shared between copies is put under test and not just a single object.
  const Library copy = library_;
  std::atomic<bool> done{false};
  const auto lister = [&](const Library& library) {
    while (!done.load()) {
      const Listing listing = library.entries();
      EXPECT_THAT(listing.problems, IsEmpty());
      // At least, not exactly: files appear while the listers run, so a listing may hold anything
      // from the factory presets alone to ten more.
      EXPECT_GE(listing.entries.size(), factory().size());
    }
  };
  // std::thread copies its arguments, so without std::cref this thread would work on another copy
  // of library_.
  std::thread a(lister, std::cref(library_));
  std::thread b(lister, std::cref(copy));
  // Written whole and renamed into place, as the library itself writes: the
  // listers must never see a half-written preset.
  for (int i = 0; i < 10; ++i) {
    // The extension .part is not that of a preset, so a listing in between passes the file over.
    // The rename then makes the complete text appear in one step.
    const fs::path part = put(fmt::format("p{}.part", i), user_text(fmt::format("P{}", i)));
    fs::rename(part, file(fmt::format("p{}.toml", i)));
  }
  // Comes before the joins, since the listers run until it is set; the other way round the test
  // would wait for ever.
  done.store(true);
  a.join();
  b.join();
  EXPECT_EQ(library_.entries().entries.size(), factory().size() + 10);
}

// ---- Operations

TEST_F(LibraryFolder, SavingANewPresetAndSavingItAgainInAnotherCase) {
  // The spaces around the name are trimmed for both the entry and the file name. The flag beside
  // the curve chooses where it goes: false means drive_curve, and true, in the tests below,
  // drive_curve_lo.
  const auto saved = library_.save_on("  My Lead ", {{"vcf_frequency", 0.5}, {"voices", 4}}, Law::ANALOG,
                                      Tags{"lead"}, MeasuredCurve{{-1, -2, -3, -4}, false});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->sound.name, "My Lead");
  EXPECT_EQ(saved->origin, Origin::YOURS);
  EXPECT_EQ(saved->file, file("My Lead.toml"));
  EXPECT_THAT(saved->sound.tags, ElementsAre("lead"));
  EXPECT_EQ(saved->sound.drive_curve, (Curve{-1, -2, -3, -4}));
  EXPECT_EQ(saved->sound.vco_frequency_law, Law::ANALOG);
  EXPECT_EQ(saved->sound.values, (Values{{"vcf_frequency", 0.5}, {"voices", 4}}));
  const toml::table table = toml::parse(read_text(file("My Lead.toml")));
  // The value is an optional, so a missing key would not equal false: the mark is written out even
  // when it is not set.
  EXPECT_EQ(table["favorite"].value<bool>(), false);
  EXPECT_FALSE(table.contains("replaces"));
  EXPECT_TRUE(table["values"]["voices"].is_integer());

  // Differs from the saved name only in case, so it is the same preset. Its file has to move to
  // the new spelling; a second file beside the first would give two presets of one name.
  const auto again = library_.save_on("MY LEAD", {{"voices", 5}}, Law::EVEN, std::nullopt, std::nullopt);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->sound.name, "MY LEAD");
  EXPECT_EQ(again->file, file("MY LEAD.toml"));
  EXPECT_THAT(again->sound.tags, ElementsAre("lead"));
  EXPECT_EQ(again->sound.drive_curve, std::nullopt) << "curves of the old sound are not kept";
  EXPECT_THAT(files(), ElementsAre("MY LEAD.toml"));
}

TEST_F(LibraryFolder, SavingUnderAFactoryNameMakesAnEditedEntry) {
  const auto saved =
      library_.save_on("bass", {{"level", -1}}, Law::EVEN, std::nullopt, MeasuredCurve{{1, 2, 3, 4}, true});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->origin, Origin::EDITED);
  EXPECT_EQ(saved->replaces, "Bass");
  // Index 9 is Bass in the factory's own order, which is not the sorted order of a listing.
  EXPECT_EQ(saved->sound.description, factory()[9].description) << "the existing entry's description";
  EXPECT_THAT(saved->sound.tags, ElementsAre("bass"));
  // The factory Bass has both drive curves, so an empty one here shows that a curve not measured
  // for the new values is not carried over.
  EXPECT_EQ(saved->sound.drive_curve, std::nullopt);
  EXPECT_EQ(saved->sound.drive_curve_lo, (Curve{1, 2, 3, 4}));
  EXPECT_EQ(toml::parse(read_text(file("bass.toml")))["replaces"].value<std::string>(), "Bass");
  EXPECT_FALSE(listed("Bass"));
  EXPECT_TRUE(listed("bass"));
}

TEST_F(LibraryFolder, SavingOverAPresetKeepsItsDescriptionTagsAndFavourite) {
  put("Keys.toml", user_text("Keys", R"(description = "Soft keys"
tags = ["keys", "soft"]
favorite = true
drive_curve = [-1, -2, -3, -4]
drive_curve_lo = [-5, -6, -7, -8])"));
  auto saved = library_.save_on("Keys", {{"level", 3}}, Law::EVEN, std::nullopt,
                                MeasuredCurve{{-9, -9, -9, -9}, true});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->sound.description, "Soft keys");
  EXPECT_THAT(saved->sound.tags, ElementsAre("keys", "soft"));
  EXPECT_TRUE(saved->favorite);
  EXPECT_EQ(saved->sound.drive_curve, std::nullopt) << "the curve of the other QUALITY is dropped";
  EXPECT_EQ(saved->sound.drive_curve_lo, (Curve{-9, -9, -9, -9}));

  // An empty list differs from none: std::nullopt in the save above kept the old tags, Tags{}
  // clears them.
  saved = library_.save_on("Keys", {{"level", 3}}, Law::EVEN, Tags{}, std::nullopt);
  ASSERT_TRUE(saved.has_value());
  EXPECT_THAT(saved->sound.tags, IsEmpty()) << "new tags replace the old, also when none";
}

TEST_F(LibraryFolder, SavingNeedsAGoodNameAndAFreeFileName) {
  EXPECT_EQ(library_.save_on(" factory ", {}, Law::EVEN, std::nullopt, std::nullopt).error(),
            "factory is the library's own file");
  EXPECT_EQ(library_.save_on("a/b", {}, Law::EVEN, std::nullopt, std::nullopt).error(),
            "A name is 1 to 64 characters, without / \\ : * ? \" < > |");
  // This file does not parse, so no preset of the name is listed. The save must still refuse,
  // because the file name is taken ignoring case and the text in it would be lost. The message
  // gives the path that was wanted, not the one present.
  put("my lead.toml", "this is not a preset");
  EXPECT_EQ(library_.save_on("My Lead", {}, Law::EVEN, std::nullopt, std::nullopt).error(),
            "There is already a file " + file("My Lead.toml").string());
}

TEST_F(LibraryFolder, RenamingChecksNamesAndMovesTheFile) {
  put("A.toml", user_text("A", "favorite = true\ntags = ['t']"));
  put("B.toml", user_text("B"));
  put("c.toml", "not a preset, but its name is taken");

  EXPECT_EQ(library_.rename("Nothing", "X").error(), "No preset Nothing");
  EXPECT_EQ(library_.rename("A", " b ").error(), "There is already a preset b");
  EXPECT_EQ(library_.rename("A", "con").error(), "con is a name Windows keeps for a device");

  // A change of case clashes with the preset's own name and its own file, and neither may count as
  // taken.
  auto renamed = library_.rename("A", "a");
  ASSERT_TRUE(renamed.has_value()) << renamed.error();
  EXPECT_EQ(renamed->sound.name, "a");
  EXPECT_EQ(renamed->file, file("a.toml"));
  EXPECT_TRUE(renamed->favorite);
  EXPECT_THAT(renamed->sound.tags, ElementsAre("t"));

  // Where a save refuses a taken file name, a rename goes through: it changes the name inside the
  // file and leaves the file where it is.
  renamed = library_.rename("a", "C");
  ASSERT_TRUE(renamed.has_value()) << renamed.error();
  EXPECT_EQ(renamed->sound.name, "C");
  EXPECT_EQ(renamed->file, file("a.toml")) << "c.toml is taken: the preset keeps its file";
  EXPECT_THAT(files(), ElementsAre("B.toml", "a.toml", "c.toml"));
}

TEST_F(LibraryFolder, RenamingAFactoryPresetMakesAFileThatStandsInForIt) {
  // The tags are put in the overlay first, so the new file can only get "mine" from the entry with
  // its marks, not from the plain factory data.
  ASSERT_TRUE(library_.tag("Pluck", Tags{"mine"}));
  const auto renamed = library_.rename("pluck", "Soft Pluck");
  ASSERT_TRUE(renamed.has_value()) << renamed.error();
  EXPECT_EQ(renamed->origin, Origin::EDITED);
  EXPECT_EQ(renamed->replaces, "Pluck");
  EXPECT_THAT(renamed->sound.tags, ElementsAre("mine")) << "with the overlay's tags";
  EXPECT_FALSE(listed("Pluck"));
  EXPECT_TRUE(fs::exists(file("Soft Pluck.toml")));
}

TEST_F(LibraryFolder, RemovingAndRestoringFactoryPresets) {
  ASSERT_TRUE(library_.remove("bass"));
  toml::table written = overlay();
  EXPECT_EQ(written["format"].value<std::int64_t>(), 1) << "a new overlay gets its format";
  EXPECT_EQ(written["presets"]["Bass"]["hidden"].value<bool>(), true) << "under the preset's own name";
  EXPECT_FALSE(listed("Bass"));

  // Brass gets two marks and Bass has one, so restoring can be seen both to drop a table it
  // empties and to keep one that still holds a key.
  ASSERT_TRUE(library_.favorite("Brass", true));
  ASSERT_TRUE(library_.remove("Brass"));
  const auto shown = library_.restore();
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_THAT(*shown, ElementsAre("Bass", "Brass"));
  written = overlay();
  EXPECT_FALSE(written["presets"].as_table()->contains("Bass")) << "a table left empty is removed";
  EXPECT_EQ(written["presets"]["Brass"]["favorite"].value<bool>(), true);
  EXPECT_TRUE(listed("Bass"));
  EXPECT_THAT(*library_.restore(), IsEmpty());
}

TEST_F(LibraryFolder, RemovingAUserPresetDeletesItsFileAndAnEditedOneHidesTheFactoryPreset) {
  put("Mine.toml", user_text("Mine"));
  put("Bass.toml", user_text("My Bass", "replaces = 'Bass'"));
  ASSERT_TRUE(library_.remove("mine"));
  EXPECT_FALSE(fs::exists(file("Mine.toml")));
  EXPECT_FALSE(fs::exists(file("factory.toml"))) << "a yours entry touches no overlay";

  ASSERT_TRUE(library_.remove("My Bass"));
  EXPECT_FALSE(fs::exists(file("Bass.toml")));
  EXPECT_EQ(overlay()["presets"]["Bass"]["hidden"].value<bool>(), true);
  EXPECT_FALSE(listed("Bass"));
  EXPECT_EQ(library_.remove("My Bass").error(), "No preset My Bass");
}

TEST_F(LibraryFolder, RevertingBringsTheFactoryPresetBack) {
  put("Mine.toml", user_text("Mine"));
  EXPECT_EQ(library_.revert("Mine").error(), "Mine is not a factory preset edited");
  EXPECT_EQ(library_.revert("pluck").error(), "pluck is not a factory preset edited");
  EXPECT_EQ(library_.revert("Nothing").error(), "No preset Nothing");

  ASSERT_TRUE(library_.favorite("Pluck", true));
  ASSERT_TRUE(library_.save_on("Pluck", {{"level", 2}}, Law::EVEN, std::nullopt, std::nullopt));
  put("factory.toml", "format = 1\nkeep = 'me'\n[presets.Pluck]\nhidden = true\nfavorite = true\n");
  const auto reverted = library_.revert("PLUCK");
  ASSERT_TRUE(reverted.has_value()) << reverted.error();
  EXPECT_EQ(*reverted, "Pluck");
  EXPECT_FALSE(fs::exists(file("Pluck.toml")));
  const auto entry = library_.find("Pluck");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->origin, Origin::FACTORY);
  EXPECT_TRUE(entry->favorite) << "with its overlay marks as they are";
  EXPECT_EQ(overlay()["keep"].value<std::string>(), "me") << "unknown keys are kept";
}

TEST_F(LibraryFolder, FavouritesAndTags) {
  ASSERT_TRUE(library_.favorite("Bass", true));
  const auto first = stamp(file("factory.toml"));
  ASSERT_TRUE(library_.favorite("bass", true));
  EXPECT_EQ(stamp(file("factory.toml")), first) << "a change that changes nothing writes nothing";
  EXPECT_TRUE(library_.find("Bass")->favorite);
  ASSERT_TRUE(library_.favorite("Bass", false));
  // The empty table for Bass stays in the overlay here, unlike after restore, which removes a
  // table it empties.
  EXPECT_TRUE(overlay()["presets"]["Bass"].as_table()->empty()) << "clearing removes the key";

  // For a factory preset the empty array must be written out: with no `tags` key the factory tags
  // would show again.
  ASSERT_TRUE(library_.tag("Bass", Tags{}));
  EXPECT_TRUE(overlay()["presets"]["Bass"]["tags"].as_array()->empty());
  EXPECT_THAT(library_.find("Bass")->sound.tags, IsEmpty());

  // Mine has a file of its own, so both changes have to land there and leave its `replaces` in
  // place.
  put("Mine.toml", user_text("Mine", "replaces = 'Leap'\ntags = ['a']"));
  ASSERT_TRUE(library_.favorite("Mine", true));
  ASSERT_TRUE(library_.tag("Mine", Tags{"b", "c"}));
  const toml::table mine = toml::parse(read_text(file("Mine.toml")));
  EXPECT_EQ(mine["favorite"].value<bool>(), true);
  EXPECT_EQ(mine["replaces"].value<std::string>(), "Leap");
  EXPECT_EQ(*mine["tags"].as_array(), (toml::array{"b", "c"}));
  EXPECT_EQ(library_.favorite("Nothing", true).error(), "No preset Nothing");
}

TEST_F(LibraryFolder, DeletingAFileThatIsGoneFailsAndStillClearsTheCache) {
  const auto path = put("Lead.toml", user_text("Lead"));
  ASSERT_TRUE(listed("Lead"));
  // Removed behind the library's back, so delete_file is handed a path that was listed a moment
  // ago and is gone.
  fs::remove(path);
  put("Other.toml", user_text("Other"));
  const auto deleted = library_.delete_file(path);
  EXPECT_EQ(deleted.error(), path.string() + ": No such file or directory");
  EXPECT_TRUE(listed("Other"));
}

TEST_F(LibraryFolder, FreeAndPlace) {
  put("Lead.toml", user_text("Lead"));
  // The name is taken in any letter case. The third argument names a file that does not count as
  // being in the way, so a preset can move to another spelling of its own name.
  EXPECT_FALSE(Library::free(folder(), file("LEAD.toml"), std::nullopt));
  EXPECT_TRUE(Library::free(folder(), file("LEAD.toml"), file("Lead.toml")));
  EXPECT_TRUE(Library::free(dir_.path() / "none", file("x.toml"), std::nullopt))
      << "an unlistable folder is free";
  EXPECT_FALSE(Library::free(folder(), fs::path("/"), std::nullopt)) << "no file name";

  EXPECT_EQ(library_.place("Lead", file("Lead.toml")), file("Lead.toml"));
  EXPECT_EQ(library_.place("Solo", file("Gone.toml")), file("Solo.toml"))
      << "a present file already gone counts as moved";
  EXPECT_EQ(library_.place("Solo", std::nullopt), file("Solo.toml"));
  EXPECT_EQ(library_.place("lead", std::nullopt).error(),
            "There is already a file " + file("lead.toml").string());
}

// Two processes change one folder at once. Each marks its own factory
// presets favourite (every mark lands in the one overlay file), saves a name
// that the other saves in another case, and saves one name both save: every
// mark is kept, each name has exactly one file, and no save is refused.
TEST_F(LibraryFolder, TwoProcessesChangingTheFolderAtOnceLoseNothing) {
  const std::span<const Sound> factory = presets::library::factory();
  // With 29 factory presets this gives 14 rounds. The child marks the even indices 0 to 26 and the
  // parent the odd ones 1 to 27, so index 28 stays unmarked and the check below stops before it.
  const int rounds = static_cast<int>(factory.size() / 2);
  ASSERT_GE(rounds, 10);
  const auto work = [&](int first, bool upper) {
    // Made inside the lambda, and so after the fork: neither process starts with a cache filled by
    // the other.
    Library mine = Library::at(folder());
    // The lock is polled, so a process that takes it back at once can keep
    // the other waiting for seconds on a loaded machine: that refusal is
    // right, but this test is about what two writers keep.
    mine.set_lock_wait({.limit = std::chrono::minutes(2)});
    for (int i = 0; i < rounds; ++i) {
      if (auto marked = mine.favorite(factory[static_cast<std::size_t>(2 * i + first)].name, true); !marked) {
        return "favourite: " + marked.error();
      }
      const std::string name = fmt::format("{} {}", upper ? "LEAD" : "Lead", i);
      if (auto saved = mine.save_on(name, {{"level", -1.0 * i}}, Law::EVEN, std::nullopt, std::nullopt); !saved) {
        return name + ": " + saved.error();
      }
      if (auto saved = mine.save_on("Shared", {{"level", -2.0}}, Law::EVEN, std::nullopt, std::nullopt); !saved) {
        return "Shared: " + saved.error();
      }
    }
    // Spelled as a std::string because a lambda without a written return type needs the same type
    // from all its returns.
    return std::string();
  };

  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // A failed expectation in the child would be recorded in the child's copy of the test state,
    // out of the parent's sight. It reports through its exit status and stderr instead.
    const std::string failed = work(0, false);
    // stderr is unbuffered, so the message gets out although _exit flushes nothing. Leaving by
    // _exit also skips the destructors: a return would tear down the fixture, and with it the
    // folder, while the parent still works there.
    if (!failed.empty()) std::fprintf(stderr, "child: %s\n", failed.c_str());
    ::_exit(failed.empty() ? 0 : 1);
  }
  // Runs while the child is at work; waiting for the child first would leave nothing to compete
  // for.
  const std::string failed = work(1, true);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's operations failed";
  EXPECT_EQ(failed, "");

  const Listing listing = Library::at(folder()).entries();
  EXPECT_THAT(listing.problems, ::testing::IsEmpty());
  for (int i = 0; i < 2 * rounds; ++i) {
    const std::string& name = factory[static_cast<std::size_t>(i)].name;
    const auto entry = std::find_if(listing.entries.begin(), listing.entries.end(),
                                    [&](const Entry& e) { return e.sound.name == name; });
    ASSERT_NE(entry, listing.entries.end()) << name;
    EXPECT_TRUE(entry->favorite) << name << " lost its mark";
  }
  const std::vector<std::string> all = files();
  for (int i = 0; i < rounds; ++i) {
    const auto count = std::count_if(all.begin(), all.end(), [&](const std::string& file) {
      // Matches either spelling. A count of 2 would mean that "LEAD 3.toml" and "Lead 3.toml" both
      // survived, 0 that one writer deleted the file of the other.
      return presets::library::same(file, fmt::format("lead {}.toml", i));
    });
    EXPECT_EQ(count, 1) << "Lead " << i;
  }
  EXPECT_EQ(std::count(all.begin(), all.end(), "Shared.toml"), 1);
}

}  // namespace
}  // namespace zl58_plugin::presets::library
