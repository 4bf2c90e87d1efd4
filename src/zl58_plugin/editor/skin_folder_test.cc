/*
 * Runs open() against a temporary shared folder and a fake xdg-open, and checks the folder, the
 * argument the opener got and the log. The fixture steers the code through environment variables
 * and adds its own sink to the logger, then undoes both after the test. The opener runs as a
 * separate process, so its output may be read only after reap().
 */
#include "zl58_plugin/editor/skin_folder.h"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "base/io/spawn.h"
#include "base/temp_dir.h"
#include "base/wait_testing.h"
#include "plugin_framework/core/log.h"

namespace zl58_plugin::editor::skin_folder {
namespace {

class SkinFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // getenv gives null for an unset variable, and a string must not be built from null.
    saved_path_ = getenv("PATH") ? getenv("PATH") : "";
    // The fake opener writes its arguments, one to a line, into a file that opened() reads.
    const auto opener = dir_.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$FAKE_DIR/opened\"\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    // The fake's folder comes first, so it is found before an installed xdg-open.
    setenv("PATH", fmt::format("{}:{}", (dir_.path() / "bin").string(), saved_path_).c_str(), 1);
    setenv("FAKE_DIR", dir_.path().c_str(), 1);
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
    // Just the message, without time or level, so the tests can compare how the text starts.
    sink_->set_pattern("%v");
    plugin_framework::logger().sinks().push_back(sink_);
  }
  void TearDown() override {
    auto& sinks = plugin_framework::logger().sinks();
    // The logger outlives the fixture, and the sink writes into log_, which ends with it.
    std::erase(sinks, sink_);
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("FAKE_DIR");
    unsetenv("QUELLMARK_SHARED");
  }

  // Waits, bounded, until the released opener has been reaped.
  static void reap() {
    (void)base::testing::wait_until(std::chrono::seconds(20), [] {
      base::spawn::reap_released();
      return base::spawn::released_count() == 0;
    });
  }
  std::string opened() const {
    std::ifstream in(dir_.path() / "opened");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  base::TempDir dir_;
  std::string saved_path_;
  // Declared before the sink, which keeps a reference to it and so has to be destroyed first.
  std::ostringstream log_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST_F(SkinFolder, IsMadeWithItsParentsAndOpened) {
  const auto shared = dir_.path() / "data" / "Quellmark";
  setenv("QUELLMARK_SHARED", shared.c_str(), 1);
  open();
  EXPECT_TRUE(std::filesystem::is_directory(shared / "Skins"));
  // open() does not wait for the opener, so without this the file might not be written yet.
  reap();
  EXPECT_EQ(base::spawn::released_count(), 0u);
  EXPECT_EQ(opened(), (shared / "Skins").string() + "\n");
  EXPECT_EQ(log_.str(), "");
}

TEST_F(SkinFolder, AFileInThePathIsLoggedAndNothingStarts) {
  // A plain file where a parent folder is needed makes create_directories fail.
  dir_.write("data", "a file, not a folder");
  setenv("QUELLMARK_SHARED", (dir_.path() / "data" / "Quellmark").c_str(), 1);
  open();
  EXPECT_EQ(base::spawn::released_count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "opened"));
  EXPECT_TRUE(log_.str().starts_with("zl58_plugin::editor::skin_folder: Could not create the skins folder: "))
      << log_.str();
}

TEST_F(SkinFolder, AMissingOpenerIsLogged) {
  setenv("QUELLMARK_SHARED", (dir_.path() / "shared").c_str(), 1);
  // With no opener to be found the folder is still made, since that step comes first.
  setenv("PATH", "/nonexistent", 1);
  open();
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "shared" / "Skins"));
  EXPECT_TRUE(log_.str().starts_with("zl58_plugin::editor::skin_folder: Could not open the skins folder: "))
      << log_.str();
}

}  // namespace
}  // namespace zl58_plugin::editor::skin_folder
