/*
 * Turns TOML text into a table and supplies the non-template half of the record reader: scalar
 * checks, unknown keys, value comparison and messages. The templates in the header walk a record
 * and call these readers with a shared Context, which holds the options, the text and the first
 * failure. A reader that fails records its message there and returns false or null, and the
 * callers pass that up until reading ends. Fields gathers key names while a record is described,
 * so finish() must come after the description.
 */
#include "base/io/record.h"

#include <algorithm>

#include "base/io/toml_file.h"

namespace base::record {
namespace {

// The text's line `line` (from 1), without its line break; empty when the
// text does not reach it.
std::string_view line_of(std::string_view text, std::size_t line) {
  std::size_t start = 0;
  for (std::size_t n = 1; n < line; ++n) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
  std::string_view rest = text.substr(std::min(start, text.size()));
  rest = rest.substr(0, rest.find('\n'));
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  return rest;
}

// " (line 4, column 8: gate = "x")", or less where less is known.
std::string where(const toml::source_region& region, std::string_view text) {
  const toml::source_position& at = region.begin;
  // Line numbers start at 1, so 0 marks a node without a known position and the message gets no
  // place at all.
  if (at.line == 0) return {};
  std::string quoted;
  if (!text.empty()) {
    constexpr std::size_t MAX_QUOTE = 100;
    std::string_view line = line_of(text, at.line);
    const auto first = line.find_first_not_of(" \t");
    line = first == std::string_view::npos ? std::string_view() : line.substr(first);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.size() > MAX_QUOTE) {
      // Cut at a character's start so that the quote stays UTF-8.
      std::size_t cut = MAX_QUOTE;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
      quoted = fmt::format(": {}…", line.substr(0, cut));
    } else if (!line.empty()) {
      quoted = fmt::format(": {}", line);
    }
  }
  return fmt::format(" (line {}, column {}{})", at.line, at.column, quoted);
}

template <typename T>
bool same_value(const toml::node& a, const toml::node& b) {
  const auto* x = a.as<T>();
  const auto* y = b.as<T>();
  return x != nullptr && y != nullptr && x->get() == y->get();
}

bool same(const toml::node& a, const toml::node& b) {
  // Types must match first: the integer 1 and the float 1.0 are not the same.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case toml::node_type::table: {
      const toml::table& x = *a.as_table();
      const toml::table& y = *b.as_table();
      if (x.size() != y.size()) return false;
      // toml++ keeps a table's keys sorted, so one parallel walk is enough and the order in the
      // document does not matter. The size check above keeps `j` from running past the end.
      auto j = y.begin();
      for (auto i = x.begin(); i != x.end(); ++i, ++j) {
        if (i->first.str() != j->first.str() || !same(i->second, j->second)) return false;
      }
      return true;
    }
    case toml::node_type::array: {
      const toml::array& x = *a.as_array();
      const toml::array& y = *b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!same(x[i], y[i])) return false;
      }
      return true;
    }
    case toml::node_type::string: return same_value<std::string>(a, b);
    case toml::node_type::integer: return same_value<std::int64_t>(a, b);
    case toml::node_type::floating_point: return same_value<double>(a, b);
    case toml::node_type::boolean: return same_value<bool>(a, b);
    case toml::node_type::date: return same_value<toml::date>(a, b);
    case toml::node_type::time: return same_value<toml::time>(a, b);
    case toml::node_type::date_time: return same_value<toml::date_time>(a, b);
    case toml::node_type::none: return true;
  }
  return false;
}

}  // namespace

// toml::node is an abstract base, so the visit finds the concrete type to copy. The copy is deep
// and outlives the parsed document; copies of this Raw then share it.
Raw::Raw(const toml::node& node)
    : node_(node.visit([](const auto& value) -> std::shared_ptr<const toml::node> {
        return std::make_shared<std::remove_cvref_t<decltype(value)>>(value);
      })) {}

bool Raw::operator==(const Raw& other) const {
  // An empty Raw equals only another empty Raw.
  if (node_ == nullptr || other.node_ == nullptr) return node_ == other.node_;
  return same(*node_, *other.node_);
}

base::expected<toml::table, std::string> parse(std::string_view text) {
  // Runs before the parser, so a stray byte is reported with this description and position instead
  // of the parser's own error.
  if (const auto stray = toml_file::stray_byte(text)) {
    const toml::source_position at{stray->line, stray->column};
    return tl::unexpected(fmt::format("{}{}", stray->description, where(toml::source_region{at, at, nullptr}, text)));
  }
  // toml++ reports bad syntax by throwing; catching it here gives callers one kind of error.
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    return tl::unexpected(fmt::format("{}{}", error.description(), where(error.source(), text)));
  }
}

// Each table key absent from `names_` is unknown. With refusal on, the first one ends the reading;
// otherwise it goes to whichever of the two targets was set, to both if both were, or is skipped.
void Fields::finish() {
  if (ctx_.failed()) return;
  for (const auto& [key, node] : table_) {
    const std::string_view name = key.str();
    if (std::find(names_.begin(), names_.end(), name) != names_.end()) continue;
    if (ctx_.options.refuse_unknown) {
      // With one known key the text ends "expected `a`"; with two it ends "expected one of `a`,
      // `b`".
      ctx_.fail(fmt::format("unknown field `{}`, expected {}{}", detail::child(path_, name),
                            names_.size() == 1 ? "" : "one of ", detail::quoted_list(names_)),
                node.source());
      return;
    }
    if (unknown_names_ != nullptr) unknown_names_->emplace_back(name);
    if (unknown_values_ != nullptr) unknown_values_->emplace(std::string(name), Raw(node));
  }
}

namespace detail {

void Context::fail(std::string message, const toml::source_region& region) {
  // The first failure is kept, since later ones may only follow from it.
  if (failure) return;
  failure = message + where(region, text);
}

// Returning false lets a reader report and leave in one statement.
bool Context::wrong(const toml::node& node, const std::string& path, std::string_view wanted) {
  fail(fmt::format("`{}` is {}, expected {}", path, found(node), wanted), node.source());
  return false;
}

std::string_view found(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    case toml::node_type::none: break;
  }
  return "nothing";
}

std::string quoted_list(const std::vector<std::string_view>& words) {
  std::string out;
  for (const std::string_view word : words) {
    if (!out.empty()) out += ", ";
    out += fmt::format("`{}`", word);
  }
  return out;
}

// The root has an empty path, so its keys appear without a leading dot: "look", then "look.base".
std::string child(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

std::string element(const std::string& path, std::size_t index) { return fmt::format("{}[{}]", path, index); }

// The scalar readers assign `out` only on success, so a failed read leaves the caller's value as
// it was.
bool read_scalar(Context& ctx, const toml::node& node, const std::string& path, bool& out) {
  const auto* value = node.as_boolean();
  if (value == nullptr) return ctx.wrong(node, path, "a boolean");
  out = value->get();
  return true;
}

bool read_scalar(Context& ctx, const toml::node& node, const std::string& path, std::string& out) {
  const auto* value = node.as_string();
  if (value == nullptr) return ctx.wrong(node, path, "a string");
  out = value->get();
  return true;
}

bool read_scalar(Context& ctx, const toml::node& node, const std::string& path, double& out) {
  if (const auto* value = node.as_floating_point()) {
    out = value->get();
    return true;
  }
  // Integers beyond 2^53 may lose precision here: 9007199254740993 becomes 9007199254740992.
  if (const auto* value = node.as_integer(); value != nullptr && ctx.options.integers_as_numbers) {
    out = static_cast<double>(value->get());
    return true;
  }
  return ctx.wrong(node, path, ctx.options.integers_as_numbers ? "a number" : "a float");
}

// A signed minimum and an unsigned maximum let one function serve each integer type up to 64 bits,
// uint64_t included.
bool read_integer(Context& ctx, const toml::node& node, const std::string& path, std::int64_t min,
                  std::uint64_t max, std::int64_t& out) {
  const auto* value = node.as_integer();
  const std::string wanted = fmt::format("an integer from {} to {}", min, max);
  if (value == nullptr) return ctx.wrong(node, path, wanted);
  const std::int64_t v = value->get();
  // Negative values skip the upper check, because the cast would make them huge: for int8_t, -5
  // passes the minimum of -128 but would look larger than 127. For uint8_t, -1 fails the first
  // test and 256 the second.
  if (v < min || (v >= 0 && static_cast<std::uint64_t>(v) > max)) {
    ctx.fail(fmt::format("`{}` is {}, expected {}", path, v, wanted), node.source());
    return false;
  }
  out = v;
  return true;
}

// Gives the word's position rather than an enum value, which this untemplated code cannot name;
// the caller looks the value up in its pairs, so `words` must keep their order. Matching is exact,
// case included, and the first of equal words wins.
bool read_word(Context& ctx, const toml::node& node, const std::string& path,
               const std::vector<std::string_view>& words, std::size_t& index) {
  const auto* value = node.as_string();
  if (value == nullptr) return ctx.wrong(node, path, "one of " + quoted_list(words));
  const auto it = std::find(words.begin(), words.end(), value->get());
  if (it == words.end()) {
    ctx.fail(fmt::format("unknown variant `{}` of `{}`, expected one of {}", value->get(), path, quoted_list(words)),
             node.source());
    return false;
  }
  index = static_cast<std::size_t>(it - words.begin());
  return true;
}

// Null means the failure is already recorded. A returned array has at least `n` values, which lets
// callers index the first `n` without checking.
const toml::array* array_of(Context& ctx, const toml::node& node, const std::string& path, std::size_t n,
                            std::string_view plural) {
  const bool longer = ctx.options.longer_arrays;
  const std::string wanted = fmt::format("an array of {}{} {}", longer ? "at least " : "", n, plural);
  const toml::array* array = node.as_array();
  if (array == nullptr) {
    ctx.wrong(node, path, wanted);
    return nullptr;
  }
  // For n = 2, one value is refused under either option; three pass only when longer arrays are
  // allowed.
  if (array->size() < n || (!longer && array->size() != n)) {
    ctx.fail(fmt::format("`{}` holds {} value{}, expected {}", path, array->size(), array->size() == 1 ? "" : "s",
                         wanted),
             node.source());
    return nullptr;
  }
  return array;
}

}  // namespace detail
}  // namespace base::record
