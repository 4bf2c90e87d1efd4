// For tests: reports and pack files in a form that compares in one line.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

#include "wrenfold_skin_pack/files.h"
#include "wrenfold_skin_pack/report.h"

namespace wrenfold_skin_pack::testing {

// The findings as "code file: message" ("-" for no file), in the order added.
inline std::vector<std::string> lines(const Report& report) {
  std::vector<std::string> out;
  for (const Finding& f : report.findings()) {
    out.push_back(fmt::format("{} {}: {}", f.code, f.file.value_or("-"), f.message));
  }
  return out;
}

inline std::vector<std::string> paths_of(const Files& files) {
  const auto paths = files.paths();
  return std::vector<std::string>(paths.begin(), paths.end());
}

}  // namespace wrenfold_skin_pack::testing
