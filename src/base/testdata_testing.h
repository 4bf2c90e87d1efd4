// For tests: the testdata/ folder beside a source file, for files that tests
// hold their results against.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace base::testing {

// The folder testdata/ beside `file` (a test's __FILE__). The compiler may
// have been given that path relative to the build's top folder (a compiler
// cache does that), which is an ancestor of the test program; an absolute
// path is used as it is.
inline std::filesystem::path testdata_beside(const char* file) {
  const std::filesystem::path source(file);
  if (source.is_absolute()) return source.parent_path() / "testdata";
  std::error_code error;
  for (std::filesystem::path at = std::filesystem::canonical("/proc/self/exe", error).parent_path();
       !error && !at.empty(); at = at.parent_path()) {
    if (std::filesystem::exists(at / source, error)) return (at / source).parent_path() / "testdata";
    if (at == at.parent_path()) break;
  }
  return std::filesystem::path("testdata");
}

// Whether ZL58_UPDATE_GOLDENS=1 (or ZL58_REMAKE_GOLDENS=1) asks the tests
// to write their stored results instead of comparing with them
// (scripts/goldens sets it).
inline bool remaking_goldens() {
  for (const char* name : {"ZL58_UPDATE_GOLDENS", "ZL58_REMAKE_GOLDENS"}) {
    const char* remake = std::getenv(name);
    if (remake != nullptr && std::string_view(remake) == "1") return true;
  }
  return false;
}

}  // namespace base::testing
