// Reading JSON that comes from outside (saved states, saved texts, agents):
// one value with white space around it, nesting limited, and error texts a
// person can read in a message ("invalid type: string \"x\", expected u32").
#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include "base/expected.h"
#include <type_traits>

namespace base::json {

// Our documents nest a few levels; deeper input is refused before it can
// cost memory.
inline constexpr int MAX_DEPTH = 32;

struct Options {
  int max_depth = MAX_DEPTH;
  // Refuse an object that names one key twice ("duplicate field `x`"),
  // where a record must be read exactly as written.
  bool unique_keys = false;
};

// One JSON value; white space (space, tab, line feed, carriage return) may
// surround it, anything else after it is an error. The error is the
// reader's text, e.g. "parse error at line 1, column 3: syntax error while
// parsing value - unexpected end of input; expected ...".
base::expected<nlohmann::json, std::string> parse(std::string_view text, Options options = {});
// The same, keeping every object's keys in the order written (messages
// whose key order a reply echoes).
base::expected<nlohmann::ordered_json, std::string> parse_ordered(std::string_view text, Options options = {});

// The reader's or writer's message without its "[json.exception.….N] " tag.
std::string reader_text(const nlohmann::json::exception& error);

// A value as messages name it: "null", "boolean `true`", "integer `-1`",
// "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe(const nlohmann::json& value);

// A value's kind as messages name it, without the value: "null",
// "boolean", "integer", "floating point", "string", "sequence", "map". For
// input whose content must not be echoed (a file an agent named).
std::string_view kind(nlohmann::json::value_t type);

// The reader's message without the input text it quotes ("...; last read:
// '<text>'; expected ..." keeps its first and last parts), for input whose
// content must not be echoed.
std::string without_input(std::string_view message);

// An unsigned integer up to `max` (not 1.0, not -1). `expected` names the
// wanted type in the error ("u32").
base::expected<std::uint64_t, std::string> unsigned_of(const nlohmann::json& value, std::uint64_t max,
                                                     std::string_view expected);

// Typed reads of a whole text (parse, then the value's type); errors name
// the type as "u32", "u64", "a boolean", "a string".
template <typename T>
base::expected<T, std::string> read_unsigned(std::string_view text) {
  static_assert(std::is_unsigned_v<T> && sizeof(T) <= sizeof(std::uint64_t));
  const std::string expected = "u" + std::to_string(8 * sizeof(T));
  return parse(text).and_then([&](const nlohmann::json& value) {
    return unsigned_of(value, std::numeric_limits<T>::max(), expected).map([](std::uint64_t v) {
      return static_cast<T>(v);
    });
  });
}
base::expected<bool, std::string> read_bool(std::string_view text);
base::expected<std::string, std::string> read_string(std::string_view text);

// A 32-bit float widened to the double that has the float's shortest text
// (0.25151f as 0.25151, not 0.2515099942684174): as a JSON number it is
// written that way and reads back as the same float. (A non-finite value
// stays as it is; JSON writes it as null.)
double widen_shortest(float value);

// A JSON number as a 32-bit float: beyond the float's range it becomes
// infinity, as a narrowing conversion would.
float to_float(double value);

}  // namespace base::json
