/*
 * Sends a nested table through write, a raw read of the file and parse to show that nothing is
 * lost, then checks the error for broken text.
 */
#include "base/toml_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/temp_dir.h"

namespace base::toml_file {
namespace {

TEST(TomlFile, WritesATableItReadsBackAndSaysWhereTextIsBroken) {
  const base::TempDir dir;
  // The folder "a" does not exist yet, so the write succeeds only if missing parent folders are
  // made.
  const auto target = dir.path() / "a" / "settings.toml";
  const toml::table table{{"name", "Bass"}, {"values", toml::table{{"level", 1}}}};
  const auto written = write(target, table);
  ASSERT_TRUE(written.has_value()) << written.error();
  std::ifstream in(target, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().back(), '\n');
  EXPECT_EQ(parse(text.str()), table);

  const auto broken = parse("name = 'x'\nlevel = = 1\n");
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().find("(line 2, column "), std::string::npos) << broken.error();
}

}  // namespace
}  // namespace base::toml_file
