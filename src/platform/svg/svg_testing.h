// For tests: the system's font files that the tests draw with.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/svg/document.h"

namespace platform::svg::testing {

inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A database with Nimbus Sans regular and bold, "sans-serif" standing for it.
inline std::shared_ptr<FontDatabase> nimbus_database() {
  auto db = std::make_shared<FontDatabase>();
  db->load(read_file(ZL58_NIMBUS_SANS_REGULAR));
  db->load(read_file(ZL58_NIMBUS_SANS_BOLD));
  db->set_sans_serif("Nimbus Sans");
  return db;
}

}  // namespace platform::svg::testing
