#include "base/io/json.h"

#include <charconv>
#include <cmath>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace base::json {
namespace {

using nlohmann::json;

}  // namespace

std::string reader_text(const json::exception& error) {
  std::string_view text = error.what();
  if (const auto end = text.find("] ");
      text.starts_with("[json.exception.") && end != std::string_view::npos) {
    text.remove_prefix(end + 2);
  }
  return std::string(text);
}

namespace {

// One reader for both object kinds: the callback refuses a value nested
// deeper than the limit before it is built, and, with unique_keys, a key
// named twice in one object.
template <typename Json>
base::expected<Json, std::string> parse_as(std::string_view text, Options options) {
  bool too_deep = false;
  std::string duplicate;
  bool found_duplicate = false;
  // Keys met so far in the object open at each depth (with unique_keys).
  std::vector<std::set<std::string, std::less<>>> keys(options.unique_keys ? options.max_depth + 1 : 0);
  const typename Json::parser_callback_t check = [&](int depth, typename Json::parse_event_t event, Json& parsed) {
    if (too_deep || found_duplicate) return false;
    if (depth >= options.max_depth) {
      too_deep = true;
      return false;
    }
    if (options.unique_keys) {
      if (event == Json::parse_event_t::object_start) {
        keys[depth + 1].clear();
      } else if (event == Json::parse_event_t::key) {
        const auto& key = parsed.template get_ref<const std::string&>();
        if (!keys[depth].insert(key).second) {
          found_duplicate = true;
          duplicate = key;
          return false;
        }
      }
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), check);
    if (too_deep) return tl::unexpected(std::string("recursion limit exceeded"));
    if (found_duplicate) return tl::unexpected(fmt::format("duplicate field `{}`", duplicate));
    return value;
  } catch (const json::exception& error) {
    return tl::unexpected(reader_text(error));
  }
}

}  // namespace

base::expected<json, std::string> parse(std::string_view text, Options options) {
  return parse_as<json>(text, options);
}

base::expected<nlohmann::ordered_json, std::string> parse_ordered(std::string_view text, Options options) {
  return parse_as<nlohmann::ordered_json>(text, options);
}

std::string_view kind(json::value_t type) {
  switch (type) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer";
    case json::value_t::number_float: return "floating point";
    case json::value_t::string: return "string";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "bytes";
    case json::value_t::discarded: break;
  }
  return "nothing";
}

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string: return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    default: return std::string(kind(value.type()));
  }
}

std::string without_input(std::string_view message) {
  constexpr std::string_view read = "; last read: '";
  const std::size_t start = message.find(read);
  if (start == std::string_view::npos) return std::string(message);
  std::string out(message.substr(0, start));
  // The reader may end with what it expected, one of its token names; the
  // quoted text before that may hold anything, the names included.
  static constexpr std::string_view EXPECTED[] = {
      "true literal", "false literal", "null literal", "string literal", "number literal",
      "'['",          "'{'",           "']'",          "'}'",            "':'",
      "','",          "end of input",  "'[', '{', or a literal"};
  for (std::string_view name : EXPECTED) {
    const std::string ending = "'; expected " + std::string(name);
    if (message.size() >= start + read.size() + ending.size() && message.ends_with(ending)) {
      out += ending.substr(1);
      break;
    }
  }
  return out;
}

base::expected<std::uint64_t, std::string> unsigned_of(const json& value, std::uint64_t max,
                                                     std::string_view expected) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= max) return value.get<std::uint64_t>();
  if (value.is_number_integer())
    return tl::unexpected(fmt::format("invalid value: {}, expected {}", describe(value), expected));
  return tl::unexpected(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

base::expected<bool, std::string> read_bool(std::string_view text) {
  return parse(text).and_then([](const json& value) -> base::expected<bool, std::string> {
    if (value.is_boolean()) return value.get<bool>();
    return tl::unexpected(fmt::format("invalid type: {}, expected a boolean", describe(value)));
  });
}

base::expected<std::string, std::string> read_string(std::string_view text) {
  return parse(text).and_then([](const json& value) -> base::expected<std::string, std::string> {
    if (value.is_string()) return value.get<std::string>();
    return tl::unexpected(fmt::format("invalid type: {}, expected a string", describe(value)));
  });
}

double widen_shortest(float value) {
  if (!std::isfinite(value)) return value;
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  double widened = value;
  if (error == std::errc()) std::from_chars(text, end, widened);
  return widened;
}

float to_float(double value) {
  constexpr double top = std::numeric_limits<float>::max();
  if (value > top) return std::numeric_limits<float>::infinity();
  if (value < -top) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);  // NaN stays NaN
}

}  // namespace base::json
