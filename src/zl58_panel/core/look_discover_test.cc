/*
 * Runs discovery on temporary folders and checks which entries count as packs, how the results are
 * ordered and capped, which look wins a shared id, and when the cache spares an opening. Most
 * tests go through a helper that switches the process-wide cache off, so earlier tests cannot
 * affect them. Results are turned into short strings, which lets one comparison check content and
 * order together. The cache test reads the process-wide counter of openings before and after a run
 * and compares the difference, since its absolute value depends on what ran earlier.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/temp_dir.h"
#include "wrenfold_skin_pack/archive_testing.h"
#include "wrenfold_skin_pack/files_testing.h"
#include "zl58_panel/core/look.h"
#include "zl58_panel/core/look_testing.h"

namespace zl58_panel::look {
namespace {

namespace fs = std::filesystem;
using testing::manifest;
using testing::write_pack;
using wrenfold_skin_pack::testing::KeyPair;

// "name" for a look, "!name" for a refusal, in list order.
std::vector<std::string> summary(const std::vector<Found>& found) {
  std::vector<std::string> out;
  for (const Found& f : found) {
    if (const Look* look = std::get_if<Look>(&f)) {
      out.push_back(look->id + "@" + look->version);
    } else {
      out.push_back("!" + std::get<Refusal>(f).file);
    }
  }
  return out;
}

// Writes an unsigned pack folder holding nothing but its manifest, the least that is_pack takes
// for a pack folder.
void write_simple(const base::TempDir& dir, const std::string& folder, std::string_view id,
                  std::string_view version = "1.0.0") {
  write_pack(dir, folder, {{"skin.toml", manifest("base = \"worn\"", id, version)}});
}

// With the cache off, outcomes are neither looked up nor stored.
std::vector<Found> discover_uncached(const fs::path& folder, std::span<const wrenfold_skin_pack::signature::TrustedKey> keys = {}) {
  return discover_in(folder, keys, false);
}

// A missing folder is no error: it gives the same empty list as an empty one.
TEST(LookDiscover, EmptyAndMissingFolders) {
  base::TempDir dir;
  EXPECT_TRUE(discover_uncached(dir.path()).empty());
  EXPECT_TRUE(discover_uncached(dir.path() / "absent").empty());
  EXPECT_TRUE(discover(dir.path() / "absent").empty());
}

TEST(LookDiscover, OnlyPacksAreLookedAtAndTheFirst64) {
  base::TempDir dir;
  // The two-digit names make name order equal number order, so of p00 to p69 the cut at 64 leaves
  // p00 to p63.
  for (int i = 0; i < 70; ++i) write_simple(dir, fmt::format("p{:02}", i), fmt::format("maker.p{:02}", i));
  const auto found = discover_uncached(dir.path());
  ASSERT_EQ(found.size(), MAX_PACKS);
  EXPECT_EQ(summary(found).front(), "maker.p00@1.0.0");
  EXPECT_EQ(summary(found).back(), "maker.p63@1.0.0");
}

TEST(LookDiscover, PassesOverWhatIsNoPack) {
  base::TempDir dir;
  write_simple(dir, "a-pack", "maker.a");
  // A folder without skin.toml is left out silently; it does not appear as a refusal.
  dir.write("b-no-manifest/readme.txt", "hello");
  const std::string zip =
      wrenfold_skin_pack::testing::zip({{"skin.toml", manifest("base = \"worn\"", "maker.zip")}});
  // The same bytes under three names carry one id, so they can add one entry at most. Its 1.2.3 is
  // the version the manifest helper writes when none is given.
  dir.write("c.zip", zip);
  dir.write("d.QMSKIN", zip);
  dir.write("e.qmskin", zip);
  // The link points at a real pack, yet is_pack judges the link itself and passes over it.
  fs::create_directory_symlink(dir.path() / "a-pack", dir.path() / "f-link");
  EXPECT_THAT(summary(discover_uncached(dir.path())), ::testing::ElementsAre("maker.a@1.0.0", "maker.zip@1.2.3"));
}

TEST(LookDiscover, NewerVersions) {
  struct Case {
    std::string_view a, b;
    bool newer;
  };
  // "2.x" and "2.0" both read as {2, 0}, so neither is newer. The twenty-digit part does not fit
  // 64 bits and counts as 0, which puts it below 1.1. "1.-1" likewise equals "1.0", and an empty
  // version equals "0".
  for (const Case& c : {Case{"1.10", "1.9", true}, Case{"1.9", "1.10", false}, Case{"1.0", "1", true},
                        Case{"1", "1.0", false}, Case{"2.x", "2.0", false}, Case{"2.0", "2.x", false},
                        Case{"+2", "1", true}, Case{"2", "+2", false}, Case{"1.99999999999999999999", "1.1", false},
                        Case{"1.1", "1.99999999999999999999", true}, Case{"1.-1", "1.0", false}, Case{"", "0", false}}) {
    EXPECT_EQ(newer(c.a, c.b), c.newer) << c.a << " against " << c.b;
  }
}

// Pack a is listed first, then b as a refusal. Pack c has the higher version and takes a's place
// ahead of b; d has the same version as c and changes nothing.
TEST(LookDiscover, BestLookOfAnIdAtTheFirstPlace) {
  base::TempDir dir;
  write_simple(dir, "a", "maker.same", "1.9.0");
  dir.write("b/skin.toml", "not toml [");
  write_simple(dir, "c", "maker.same", "1.10.0");
  write_simple(dir, "d", "maker.same", "1.10.0");
  EXPECT_THAT(summary(discover_uncached(dir.path())), ::testing::ElementsAre("maker.same@1.10.0", "!b"));
}

TEST(LookDiscover, SignedBeatsUnsignedWhateverTheVersions) {
  KeyPair keys;
  const std::array trusted{keys.trusted("test-1", true)};
  const auto signed_pack = [&](const base::TempDir& dir, const std::string& folder, std::string_view version) {
    write_pack(dir, folder, {{"skin.toml", manifest("base = \"worn\"", "maker.same", version)}}, &keys, "maker.same",
               version);
  };
  // The signed pack is listed first and has to hold its place against an unsigned 9.0.0.
  base::TempDir first;
  signed_pack(first, "a", "1.0.0");
  write_simple(first, "b", "maker.same", "9.0.0");
  auto found = discover_uncached(first.path(), trusted);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(std::get<Look>(found[0]).signature.has_value());

  // The other way round: the unsigned pack is already listed and has to give way to the signed
  // 1.0.0.
  base::TempDir second;
  write_simple(second, "a", "maker.same", "9.0.0");
  signed_pack(second, "b", "1.0.0");
  found = discover_uncached(second.path(), trusted);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(std::get<Look>(found[0]).version, "1.0.0");
}

TEST(LookDiscover, BuiltInIdsAreRefusedEvenWhenSigned) {
  KeyPair keys;
  const std::array trusted{keys.trusted("test-1", true)};
  base::TempDir dir;
  // The longer id begins with the built-in one, which shows that the whole id is compared and not
  // its beginning.
  const std::string exact(WORN_ID), longer = std::string(WORN_ID) + "-night";
  write_pack(dir, "a", {{"skin.toml", manifest("base = \"worn\"", exact)}}, &keys, exact, "1.2.3");
  write_pack(dir, "b", {{"skin.toml", manifest("base = \"worn\"", longer)}}, &keys, longer, "1.2.3");
  const auto refused = Look::open_with(dir.path() / "a", {}, trusted);
  ASSERT_FALSE(refused);
  EXPECT_THAT(wrenfold_skin_pack::testing::lines(refused.error()),
              ::testing::Contains("manifest.id skin.toml: the id of a look built into the plug-in"));
  const auto accepted = Look::open_with(dir.path() / "b", {}, trusted);
  ASSERT_TRUE(accepted) << fmt::format("{}", fmt::join(wrenfold_skin_pack::testing::lines(accepted.error()), "\n"));
  EXPECT_TRUE(accepted->first_party());
}

// Sets access and modification time to a fixed second, so the stamp changes without waiting for
// the clock. A failed assertion here leaves this helper but not the calling test.
void touch(const fs::path& file, long seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(LookDiscover, TheCacheOpensOnlyChangedPacks) {
  base::TempDir dir;
  write_simple(dir, "a", "maker.a");
  write_simple(dir, "b", "maker.b");
  // 600 files: too many to stamp (and to accept), so opened every time.
  for (int i = 0; i < 600; ++i) dir.write(fmt::format("c/f{:03}.txt", i), "x");
  dir.write("c/skin.toml", manifest("base = \"worn\"", "maker.c"));

  const auto first = discover_in(dir.path(), {}, true);
  // Taken after the first run, which filled the cache, so the difference covers the second run
  // alone.
  const std::uint64_t before = packs_opened();
  const auto second = discover_in(dir.path(), {}, true);
  EXPECT_EQ(packs_opened() - before, 1u);  // the big pack alone
  ASSERT_EQ(first.size(), second.size());
  EXPECT_THAT(summary(second), ::testing::ElementsAre("maker.a@1.0.0", "maker.b@1.0.0", "!c"));
  EXPECT_TRUE(std::get<Look>(first[0]).eq(std::get<Look>(second[0])));

  // The bytes stay the same; the new modification time of a file inside b is enough to change b's
  // stamp.
  touch(dir.path() / "b/skin.toml", 1'000'000);
  const std::uint64_t again = packs_opened();
  discover_in(dir.path(), {}, true);
  EXPECT_EQ(packs_opened() - again, 2u);  // b and the big pack
  // The reasons differ: c has too many entries, and absent cannot be examined at all.
  EXPECT_FALSE(stamp(dir.path() / "c").has_value());
  EXPECT_FALSE(stamp(dir.path() / "absent").has_value());
  EXPECT_TRUE(stamp(dir.path() / "a").has_value());
}

// Both threads start on packs not yet cached and may open the same one twice, so the results are
// compared and not the number of openings. Each writes its own vector, read after both joins.
TEST(LookDiscover, TwoThreadsDiscoverAtOnce) {
  base::TempDir dir;
  for (int i = 0; i < 6; ++i) write_simple(dir, fmt::format("p{}", i), fmt::format("maker.t{}", i));
  std::vector<Found> one, two;
  std::thread a([&] { one = discover_in(dir.path(), {}, true); });
  std::thread b([&] { two = discover_in(dir.path(), {}, true); });
  a.join();
  b.join();
  EXPECT_EQ(summary(one), summary(two));
  EXPECT_EQ(one.size(), 6u);
}

}  // namespace
}  // namespace zl58_panel::look
