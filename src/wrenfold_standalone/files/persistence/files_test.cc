/*
 * Checks the temporary file on a real folder: its name and mode, its removal when the object goes,
 * how names are retried, and the text of a creation failure. The random source is replaced by a
 * lambda where the names must be known beforehand. Each test works in a folder of its own.
 */
#include "wrenfold_standalone/files/persistence/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fmt/format.h>

#include "base/temp_dir.h"

namespace wrenfold_standalone::persistence {
namespace {

namespace fs = std::filesystem;

// Counts whatever the folder holds, hidden names included, so a left-over ".tmp" file shows up.
std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(TemporaryFile, IsNewPrivateAndGoneUnlessPersisted) {
  base::TempDir dir;
  {
    auto file = TemporaryFile::create(dir.path());
    ASSERT_TRUE(file.has_value()) << file.error();
    const std::string name = file->path().filename().string();
    // Four characters of ".tmp" and six drawn ones.
    EXPECT_EQ(name.size(), 10u);
    EXPECT_TRUE(name.starts_with(".tmp"));
    EXPECT_TRUE(std::all_of(name.begin() + 4, name.end(), [](char c) { return std::isalnum(c) != 0; }));
    struct stat info {};
    ASSERT_EQ(::stat(file->path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_TRUE(file->write_all("half").has_value());
  }
  // The block's end destroyed the object without a persist, which must have removed the file.
  EXPECT_EQ(entries(dir.path()), 0u);
}

TEST(TemporaryFile, GivesUpAfterEveryNameWasTaken) {
  base::TempDir dir;
  dir.write(".tmpAAAAAA", "taken");
  std::uint64_t calls = 0;
  const auto always_a = [&] {
    ++calls;
    return std::uint64_t{0};
  };
  const auto file = TemporaryFile::create(dir.path(), always_a);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), fmt::format("too many temporary files exist at path {:?}", dir.path().string()));
  // Each name costs six draws, and a draw of 0 gives the letter A, so every attempt meets the
  // taken ".tmpAAAAAA".
  EXPECT_EQ(calls, 6u * TEMPORARY_NAME_ATTEMPTS);

  // A name that is free on a later try is taken.
  std::uint64_t draw = 0;
  // Draws 0 to 5 spell the taken name AAAAAA; from the seventh on each gives 1, so the second name
  // is BBBBBB.
  const auto second_name_free = [&] { return draw++ < 6 ? std::uint64_t{0} : std::uint64_t{1}; };
  const auto next = TemporaryFile::create(dir.path(), second_name_free);
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ(next->path().filename(), ".tmpBBBBBB");
}

TEST(TemporaryFile, ACreationFailureNamesThePath) {
  base::TempDir dir;
  const auto file = TemporaryFile::create(dir.path() / "missing");
  ASSERT_FALSE(file.has_value());
  EXPECT_TRUE(file.error().starts_with("No such file or directory at path \"" + (dir.path() / "missing").string() +
                                       "/.tmp"))
      << file.error();
}

}  // namespace
}  // namespace wrenfold_standalone::persistence
