/*
 * Reads JSON text into nlohmann values within set limits, and words values and faults for error
 * messages. parse and parse_ordered share parse_as, which lets the library's event reader drive a
 * Builder and then asks the Builder for its result. The Builder keeps a stack of open containers:
 * a scalar goes straight into the innermost one, a container into its parent when it closes.
 * Faults travel as strings in base::expected, so the typed reads chain on parse and pass its error
 * through unchanged.
 */
#include "base/io/json.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>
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

// Builds the value from the reader's events, refusing a value nested deeper
// than the limit before it is built and, with unique_keys, a key named twice
// in one object. Once refused, nothing more is built but the text is read
// on, so that a syntax error later in it is the error reported. Each key is
// found through a hash of the open object's keys: the ordered object's own
// insertion searches its keys one by one, which made an object of n keys
// cost n^2 / 2 comparisons.
template <typename Json>
class Builder {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  explicit Builder(Options options) : options_(options) {}

  static constexpr bool ORDERED = std::is_same_v<Json, nlohmann::ordered_json>;

  bool null() { return value(Json(nullptr)); }
  bool boolean(bool v) { return value(Json(v)); }
  bool number_integer(number_integer_t v) { return value(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return value(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return value(Json(v)); }
  bool string(string_t& v) { return value(Json(std::move(v))); }
  bool binary(binary_t& v) { return value(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& key) {
    // deep() counts the member this key starts, so an object at the last permitted level may be
    // empty but may not hold a key.
    if (refused() || deep()) return true;
    Open& object = open_.back();
    bool fresh = true;
    if constexpr (ORDERED) {
      // The size before the value arrives is the index it will be appended at. In
      // {"b":1,"a":2,"b":3} b gets 0 and a gets 1; the second b finds 0, so value() overwrites
      // entry 0. try_emplace copies the key, which leaves it whole for the move below.
      const auto [at, added] = object.keys.try_emplace(key, object.value.size());
      fresh = added;
      object.at = added ? std::nullopt : std::optional<std::size_t>(at->second);
    } else {
      fresh = !object.value.contains(key);
    }
    if (!fresh && options_.unique_keys) {
      duplicate_ = key;
      return true;
    }
    object.key = std::move(key);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = reader_text(error);
    return false;
  }

  base::expected<Json, std::string> result() && {
    // A syntax error outranks a refusal, even one that came first. The other two are never both
    // set, since each is set only while refused() is false.
    if (error_) return tl::unexpected(std::move(*error_));
    if (too_deep_) return tl::unexpected(std::string("recursion limit exceeded"));
    if (duplicate_) return tl::unexpected(fmt::format("duplicate field `{}`", *duplicate_));
    return std::move(root_);
  }

 private:
  struct Open {
    Json value;
    // With an object: the key read last and, in an ordered object, where
    // each key stands and where the last one stood before (a later value
    // replaces the earlier, as the reader's own objects do).
    std::unordered_map<string_t, std::size_t> keys;
    string_t key;
    std::optional<std::size_t> at;
  };

  bool refused() const { return too_deep_ || duplicate_.has_value(); }
  bool deep() {
    // Containers already open are counted, so a scalar takes a level too: with max_depth 5, five
    // nested empty arrays pass, but a number inside the fifth is refused.
    if (open_.size() >= static_cast<std::size_t>(options_.max_depth)) too_deep_ = true;
    return too_deep_;
  }

  bool open(Json container) {
    if (refused() || deep()) return true;
    open_.push_back(Open{std::move(container), {}, {}, std::nullopt});
    return true;
  }
  bool close() {
    // After a refusal containers are no longer pushed, so the stack does not match the closing
    // brackets still to come and must not be popped for them.
    if (refused()) return true;
    // Moved out before pop_back destroys it; value() then puts it into the container now on top,
    // or into root_ if none is left.
    Json done = std::move(open_.back().value);
    open_.pop_back();
    return value(std::move(done), false);
  }
  bool value(Json v, bool check_depth = true) {
    if (refused() || (check_depth && deep())) return true;
    if (open_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Open& parent = open_.back();
    if (parent.value.is_array()) {
      parent.value.push_back(std::move(v));
      return true;
    }
    auto& object = parent.value.template get_ref<typename Json::object_t&>();
    if constexpr (ORDERED) {
      // The index is kept per open object, so objects read inside this value since its key have
      // not disturbed it. The entry keeps its place and key; only its value changes.
      if (parent.at) {
        (object.begin() + static_cast<std::ptrdiff_t>(*parent.at))->second = std::move(v);
      } else {
        // The key is new: appended without the object's own search.
        object.emplace_back(std::move(parent.key), std::move(v));
      }
    } else {
      object[std::move(parent.key)] = std::move(v);
    }
    return true;
  }

  Options options_;
  std::vector<Open> open_;
  Json root_;
  bool too_deep_ = false;
  std::optional<std::string> duplicate_;
  std::optional<std::string> error_;
};

template <typename Json>
base::expected<Json, std::string> parse_as(std::string_view text, Options options) {
  Builder<Json> builder(options);
  try {
    // The returned flag is not needed: a syntax error has reached parse_error by then, and
    // result() reports it. The catch covers what the library throws instead.
    Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const json::exception& error) {
    return tl::unexpected(reader_text(error));
  }
  return std::move(builder).result();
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
    // Replacement keeps dump from throwing on a string that is not valid UTF-8.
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
    // The length test keeps the ending's first quote from being the one that opens the quoted
    // text. substr(1) leaves out the closing quote, so "; expected ']'" is added. With no match,
    // everything from the mark on stays dropped.
    if (message.size() >= start + read.size() + ending.size() && message.ends_with(ending)) {
      out += ending.substr(1);
      break;
    }
  }
  return out;
}

base::expected<std::uint64_t, std::string> unsigned_of(const json& value, std::uint64_t max,
                                                     std::string_view expected) {
  // The reader stores non-negative integers as unsigned and negative ones as signed, so -1 and,
  // for u32, 4294967296 fall to the next test as bad values, while 1.0 is a bad type. An integer
  // too large for 64 bits is read as floating point, so it is a bad type too.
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
  // to_chars writes the fewest digits that give the same float back, and from_chars reads them as
  // the nearest double: 0.1f becomes 0.1 instead of 0.10000000149011612. Should the writing fail,
  // the plain widening set above stays.
  if (error == std::errc()) std::from_chars(text, end, widened);
  return widened;
}

float to_float(double value) {
  constexpr double top = std::numeric_limits<float>::max();
  // Converting a double outside the float's range is undefined in C++, so such values are caught
  // before the cast: 1e300 gives infinity. NaN fails both comparisons and reaches the cast.
  if (value > top) return std::numeric_limits<float>::infinity();
  if (value < -top) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);  // NaN stays NaN
}

}  // namespace base::json
