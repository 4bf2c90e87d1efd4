/*
 * Exercises the rules for paths inside a pack: the kind a file gets from its extension, the size
 * limit of each kind, the checks on file and folder paths, the recognition of programs by their
 * leading bytes, and the names that are ignored. Most tests walk a table of inputs and expected
 * answers; the file-path table comes from testing::file_path_cases. The path checks answer twice,
 * by return value and by a finding in a Report, and the tests hold both together. Each row gets a
 * fresh Report, so a finding of one row cannot be counted in the next.
 */
#include "wrenfold_skin_pack/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wrenfold_skin_pack/paths_testing.h"

namespace wrenfold_skin_pack::paths {
namespace {

using K = FileKind;

// Only the last extension of the last part counts, and its case matters: face.PNG has no kind,
// a.md/b has none because its dot belongs to a folder, and x..png is still Png.
TEST(Paths, KindByExactExtension) {
  const std::pair<std::string_view, std::optional<FileKind>> cases[] = {
      {"skin.toml", K::Text}, {"notes.md", K::Text},  {"a.txt", K::Text},    {"face.png", K::Png},
      {"art/face.svg", K::Svg}, {"fonts/a.otf", K::Font}, {"b.ttf", K::Font}, {"face.PNG", std::nullopt},
      {"face.jpeg", std::nullopt}, {"README", std::nullopt}, {"a.md/b", std::nullopt}, {"x..png", K::Png},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(paths::kind(path), kind) << path;
  const Limits limits;
  EXPECT_EQ(size_limit(limits, K::Font), limits.max_font_bytes);
  EXPECT_EQ(size_limit(limits, K::Text), limits.max_text_bytes);
  EXPECT_EQ(size_limit(limits, K::Svg), limits.max_picture_bytes);
  // A path without a kind falls back to the picture limit, so it has a limit too.
  EXPECT_EQ(size_limit(limits, std::nullopt), limits.max_picture_bytes);
}

TEST(Paths, FilePathRulesGiveTheFirstRuleBroken) {
  const Limits limits;
  for (const testing::PathCase& c : testing::file_path_cases()) {
    Report report;
    const auto kind = check(c.path, limits, report);
    if (c.code.empty()) {
      EXPECT_TRUE(kind.has_value()) << c.path;
      EXPECT_TRUE(report.empty()) << c.path << "\n" << to_string(report);
      continue;
    }
    EXPECT_FALSE(kind.has_value()) << c.path;
    // An ASSERT, because findings()[0] below would read past the end of an empty report. Exactly
    // one finding is expected even for a path that breaks several rules.
    ASSERT_EQ(report.size(), 1u) << c.path;
    const Finding& f = report.findings()[0];
    EXPECT_EQ(f.severity, Severity::Rejected);
    EXPECT_EQ(f.code, c.code) << c.path;
    EXPECT_EQ(f.file, c.path);
    EXPECT_EQ(f.message, c.message) << c.path;
  }
}

TEST(Paths, FolderPathsHaveNoDepthRuleAndRefuseUnsafeParts) {
  const Limits limits;
  struct Case {
    std::string_view path;
    std::string_view message;  // empty: passes
  };
  // Six nested parts pass here, while a file may sit at most 3 folders deep. A backslash or colon
  // gets the character message, not the absolute-path message that file paths give.
  const Case cases[] = {
      {"a/b/c/d/e/f", ""},
      {"LPT1", "a name Windows keeps for a device"},
      {"a/b\\c", "a character other than letters, digits, `-`, `_` and `.`"},
      {"a:b", "a character other than letters, digits, `-`, `_` and `.`"},
      {"night/", "an empty part"},
      {"__MACOSX", ""},
  };
  for (const Case& c : cases) {
    Report report;
    EXPECT_EQ(check_dir(c.path, limits, report), c.message.empty()) << c.path;
    if (!c.message.empty()) {
      ASSERT_EQ(report.size(), 1u);
      EXPECT_EQ(report.findings()[0].code, "path.unsafe");
      EXPECT_EQ(report.findings()[0].message, c.message);
    }
  }
  Report report;
  // One byte over the default limit of 128, which files and folders share.
  EXPECT_FALSE(check_dir(std::string(129, 'a'), limits, report));
  EXPECT_EQ(to_string(report), fmt::format("rejected [path.length] {}: longer than 128 bytes\n", std::string(129, 'a')));
}

TEST(Paths, ExecutableByMagicBytes) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length of a literal, so bytes after a NUL count, as in "\0asm".
  // The ELF literals are split because E is a hex digit and would otherwise be read as part of the
  // \x7f escape.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"MZ\x90\x00"sv, "a Windows program or library"},
      {"MZ"sv, "a Windows program or library"},
      {"M"sv, std::nullopt},
      {""sv, std::nullopt},
      {"\x7f"
       "ELF\x02"sv,
       "an ELF program or library"},
      {"\x7f"
       "EL"sv,
       std::nullopt},
      {"\xCF\xFA\xED\xFE"sv, "a Mach-O program or library"},
      {"\xFE\xED\xFA\xCE"sv, "a Mach-O program or library"},
      {"\xCA\xFE\xBA\xBE"sv, "a universal program or a Java class"},
      {"\0asm\1\0\0\0"sv, "WebAssembly"},
      {"#!/bin/sh\n"sv, "a script"},
      {"PK\x03\x04"sv, "a ZIP archive"},
      {"PK\x05\x06"sv, "a ZIP archive"},
      {"PK\x07\x08"sv, std::nullopt},
      {"\x1F\x8B\x08"sv, "a compressed archive"},
      {"7z\xBC\xAF\x27\x1C"sv, "a compressed archive"},
      {"7z\xBC\xAF\x27"sv, std::nullopt},
      {"Rar!\x1A\x07"sv, "a compressed archive"},
      {"\x89PNG\r\n\x1A\n"sv, std::nullopt},
      {"\0\1\0\0"sv, std::nullopt},
      {"OTTO"sv, std::nullopt},
      {"format = 1\n"sv, std::nullopt},
  };
  for (const auto& [bytes, description] : cases) EXPECT_EQ(executable(bytes), description) << bytes;
}

TEST(Paths, ClutterAndKindLists) {
  for (std::string_view name : {"__MACOSX", ".DS_Store", "Thumbs.db", "desktop.ini"}) EXPECT_TRUE(ignored(name));
  // Names are matched by exact spelling, so another case or a `._` prefix is not ignored.
  for (std::string_view name : {"__macosx", ".ds_store", "thumbs.db", "Desktop.ini", "._face.png"}) {
    EXPECT_FALSE(ignored(name)) << name;
  }
  const FileKind kinds[] = {K::Png, K::Svg};
  EXPECT_EQ(to_string(kinds), "[Png, Svg]");
  EXPECT_EQ(to_string(std::span<const FileKind>{}), "[]");
  EXPECT_EQ(fmt::format("{}", K::Font), "Font");
}

}  // namespace
}  // namespace wrenfold_skin_pack::paths
