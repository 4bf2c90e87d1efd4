// For tests: a death-test pattern that matches exactly one printed line.
#pragma once

#include <string>
#include <string_view>

namespace base {

// The regular expression that matches `text`, literally, as the whole output
// of a fatal check (one line).
inline std::string death_message(std::string_view text) {
  std::string out = "^";
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out + "\n$";
}

}  // namespace base
