// The path rules over any bytes: a path they pass is a short, plain ASCII
// relative path of at most max_parts safe parts with a known kind, and they
// add exactly one finding to a path they refuse.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz.h"
#include "wrenfold_skin_pack/archive.h"
#include "wrenfold_skin_pack/paths.h"
#include "wrenfold_skin_pack/paths_testing.h"

namespace wsp = wrenfold_skin_pack;

void zl58_fuzz_seeds(fuzz::Seeds& seeds) {
  int i = 0;
  for (const auto& c : wsp::testing::file_path_cases()) seeds.add(fmt::format("path-{:02}", i++), c.path);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const wsp::Limits limits;
  wsp::Report report;
  const auto kind = wsp::paths::check(path, limits, report);
  if (report.size() != (kind ? 0u : 1u)) fuzz::broken("not one finding for a refused path");
  if (kind) {
    if (path.size() > limits.max_path_bytes) fuzz::broken("a long path passed");
    if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      fuzz::broken("a path that is not ASCII passed");
    }
    if (wsp::paths::kind(path) != kind) fuzz::broken("the kind differs from paths::kind");
    std::size_t parts = 0;
    for (std::size_t at = 0;; ++parts) {
      const auto slash = path.find('/', at);
      if (wsp::paths::safe_part(path.substr(at, slash - at))) fuzz::broken("an unsafe part passed");
      if (slash == std::string_view::npos) break;
      at = slash + 1;
    }
    if (parts + 1 > limits.max_parts) fuzz::broken("a deep path passed");
  }
  wsp::Report folder;
  if (wsp::paths::check_dir(path, limits, folder) != folder.empty()) fuzz::broken("check_dir's finding");
  (void)wsp::paths::executable(path);
  (void)wsp::archive::metadata(path);
  (void)wsp::archive::common_folder(std::vector<std::string_view>{path, "skin/x.png"});
  return 0;
}
