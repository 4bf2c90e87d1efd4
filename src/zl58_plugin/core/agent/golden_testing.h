// For tests: texts held against files in this folder's testdata/, byte for
// byte. With ZL58_REMAKE_GOLDENS=1 in the environment the files are written
// instead (then read them and commit them):
//   ZL58_REMAKE_GOLDENS=1 build/src/zl58_plugin/core/zl58_plugin_core_tests --gtest_filter='*Golden*'
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "base/testdata_testing.h"

namespace zl58_plugin::agent::testing {

// This folder's testdata/.
inline std::filesystem::path testdata_dir() { return base::testing::testdata_beside(__FILE__); }

// `text` held against the file `name` of the folder `dir`.
inline void expect_golden_in(const std::filesystem::path& dir, std::string_view name, const std::string& text) {
  const std::filesystem::path path = dir / name;
  if (base::testing::remaking_goldens()) {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << path << " (ZL58_REMAKE_GOLDENS=1 writes it)";
  std::stringstream stored;
  stored << in.rdbuf();
  if (stored.str() == text) return;
  // The first line that differs, rather than two whole files.
  std::istringstream want(stored.str()), got(text);
  std::string want_line, got_line;
  for (int line = 1;; ++line) {
    const bool more_wanted = static_cast<bool>(std::getline(want, want_line));
    const bool more_got = static_cast<bool>(std::getline(got, got_line));
    if (!more_wanted && !more_got) break;
    if (more_wanted != more_got || want_line != got_line) {
      ADD_FAILURE() << path << " differs at line " << line << ":\n  stored: " << (more_wanted ? want_line : "(end)")
                    << "\n  made:   " << (more_got ? got_line : "(end)");
      return;
    }
  }
  ADD_FAILURE() << path << " differs in its line ends";
}

inline void expect_golden(std::string_view name, const std::string& text) { expect_golden_in(testdata_dir(), name, text); }

}  // namespace zl58_plugin::agent::testing
