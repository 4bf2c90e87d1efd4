// Host-facing parameter ids. Hosts store automation and saved projects by a
// number; deriving it from the parameter's string id keeps it the same across
// builds and releases, whatever the order of the parameters.
#pragma once

#include <cstdint>
#include <string_view>

namespace plugin_framework {

// 32-bit FNV-1a of the id's bytes with the top bit cleared: VST3 hosts
// reserve ids from 2^31 up, and CLAP's invalid id (all ones) is never made.
constexpr std::uint32_t param_hash(std::string_view id) {
  std::uint32_t hash = 0x811C9DC5u;
  for (char c : id) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x01000193u;
  }
  return hash & 0x7FFFFFFFu;
}

}  // namespace plugin_framework
