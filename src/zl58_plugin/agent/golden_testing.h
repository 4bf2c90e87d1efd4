// For tests: texts held against files in this folder's testdata/, byte for
// byte. With ZL58_REMAKE_GOLDENS=1 in the environment the files are written
// instead (then read them and commit them):
//   ZL58_REMAKE_GOLDENS=1 build/src/zl58_plugin/zl58_plugin_tests --gtest_filter='*Golden*'
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace zl58_plugin::agent::testing {

// This folder's testdata/. The compiler may have been given this header's
// path relative to the build's top folder (a compiler cache does that), which
// is an ancestor of the test program; an absolute path is used as it is.
inline std::filesystem::path testdata_dir() {
  const std::filesystem::path header(__FILE__);
  if (header.is_absolute()) return header.parent_path() / "testdata";
  std::error_code error;
  for (std::filesystem::path at = std::filesystem::canonical("/proc/self/exe", error).parent_path();
       !error && !at.empty(); at = at.parent_path()) {
    if (std::filesystem::exists(at / header, error)) return (at / header).parent_path() / "testdata";
    if (at == at.parent_path()) break;
  }
  return std::filesystem::path("testdata");
}

inline void expect_golden(std::string_view name, const std::string& text) {
  const std::filesystem::path path = testdata_dir() / name;
  if (const char* remake = std::getenv("ZL58_REMAKE_GOLDENS"); remake != nullptr && std::string_view(remake) == "1") {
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

}  // namespace zl58_plugin::agent::testing
