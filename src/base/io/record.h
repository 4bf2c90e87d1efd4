// Reading plain records from TOML, one reader for every TOML document of the
// program (layout texts, skin-pack manifests, look tables).
//
// A record type T is described by a function found by argument-dependent
// lookup, naming its keys in declaration order:
//
//   void describe(base::record::Fields& f, Plate& p) {
//     f("at", p.at)("size", p.size)("group", p.group).unknown(p.unknown);
//   }
//
// A field's C++ type says what the key holds and whether it is required:
//   bool                  a boolean
//   std::string           a string
//   double, float         a number (an integer or a float, see Options)
//   integers              an integer within the type's range (never a float)
//   std::array<T, N>      an array of N values (more ignored, see Options)
//   std::vector<T>        an array; absent is empty
//   std::map<string, T>   a table of values; absent is empty
//   std::optional<T>      absent is no value
//   Raw                   any value, kept as written
//   a described record    a table (a section or inline)
//   an enumeration        a string naming one of its words, when
//                         `words(std::type_identity<E>)` gives pairs of
//                         word and value
//   a tied type           an array read into the references that
//                         `record_tuple(T&)` gives (std::tie of its fields)
// Any other field is required.
//
// Reading stops at the first problem. Its message names the key by its
// dotted path (arrays indexed from 0), the type found and the type wanted,
// and where the reader knows them, the line and column and the line of the
// text: "`fixtures.gate` is a string, expected an array of at least 2
// numbers (line 4, column 8: gate = \"x\")".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include "base/expected.h"
#include <toml++/toml.h>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace base::record {

struct Options {
  // Refuse a key that is no field of its record ("unknown field `x`,
  // expected one of `a`, `b`"); otherwise such keys go to the record's
  // `unknown` list or map, or are passed over when it has none.
  bool refuse_unknown = false;
  // Read a TOML integer where a number is wanted (1 reads as 1.0).
  bool integers_as_numbers = true;
  // Read a fixed-size array from a longer one, ignoring the values after
  // the first N; otherwise its length must be exactly N.
  bool longer_arrays = true;
};

// A TOML value kept as written, shared and never changed.
class Raw {
 public:
  Raw() = default;
  explicit Raw(const toml::node& node);
  // None for a default-made Raw.
  const toml::node* node() const { return node_.get(); }
  // The same TOML type and content (tables and arrays element by element).
  bool operator==(const Raw& other) const;

 private:
  std::shared_ptr<const toml::node> node_;
};

// Parses a TOML document. The error says what is wrong and where, with the
// line of the text: "Expected ... (line 2, column 5: gate = [1,)".
base::expected<toml::table, std::string> parse(std::string_view text);

namespace detail {

// Where reading is; the first failure ends it.
struct Context {
  Options options;
  std::string_view text;  // for quoting the line of a problem; may be empty
  std::optional<std::string> failure;

  bool failed() const { return failure.has_value(); }
  void fail(std::string message, const toml::source_region& where);
  // "`path` is <found>, expected <wanted>"; returns false.
  bool wrong(const toml::node& node, const std::string& path, std::string_view wanted);
};

// "a string", "an integer", "a float", "a boolean", "a table", "an array",
// "a date", "a time", "a date-time".
std::string_view found(const toml::node& node);
// "`a`, `b`, `c`".
std::string quoted_list(const std::vector<std::string_view>& words);
std::string child(const std::string& path, std::string_view key);
std::string element(const std::string& path, std::size_t index);

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct is_vector : std::false_type {};
template <typename T>
struct is_vector<std::vector<T>> : std::true_type {};
template <typename T>
struct is_map : std::false_type {};
template <typename T>
struct is_map<std::map<std::string, T, std::less<>>> : std::true_type {};
template <typename T>
struct is_map<std::map<std::string, T>> : std::true_type {};
template <typename T>
struct is_array : std::false_type {};
template <typename T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {};

}  // namespace detail

class Fields;

template <typename T>
concept Described = requires(Fields& f, T& r) { describe(f, r); };
template <typename T>
concept Worded = std::is_enum_v<T> && requires { words(std::type_identity<T>{}); };
template <typename T>
concept Tied = requires(T& t) { record_tuple(t); };

namespace detail {
template <typename T>
bool read_value(Context& ctx, const toml::node& node, const std::string& path, T& out);
}

// The keys of one table as a record describes them.
class Fields {
 public:
  Fields(detail::Context& ctx, const toml::table& table, std::string path)
      : ctx_(ctx), table_(table), path_(std::move(path)) {}

  // Reads the key into `out` (see the header's comment for the types).
  template <typename T>
  Fields& operator()(std::string_view key, T& out) {
    names_.push_back(key);
    if (ctx_.failed()) return *this;
    const toml::node* node = table_.get(key);
    const std::string path = detail::child(path_, key);
    if (node == nullptr) {
      if constexpr (detail::is_optional<T>::value) {
        out.reset();
      } else if constexpr (detail::is_vector<T>::value || detail::is_map<T>::value) {
        out.clear();
      } else {
        ctx_.fail(fmt::format("missing field `{}`", path), table_.source());
      }
      return *this;
    }
    if constexpr (detail::is_optional<T>::value) {
      typename T::value_type value{};
      if (detail::read_value(ctx_, *node, path, value)) out = std::move(value);
    } else {
      detail::read_value(ctx_, *node, path, out);
    }
    return *this;
  }

  // Where the names of keys that are no field go, in byte order.
  Fields& unknown(std::vector<std::string>& names) {
    unknown_names_ = &names;
    return *this;
  }
  // Where keys that are no field go with their values.
  Fields& unknown(std::map<std::string, Raw, std::less<>>& values) {
    unknown_values_ = &values;
    return *this;
  }

  // After the record's fields: its other keys, refused or kept.
  void finish();

 private:
  detail::Context& ctx_;
  const toml::table& table_;
  std::string path_;
  std::vector<std::string_view> names_;
  std::vector<std::string>* unknown_names_ = nullptr;
  std::map<std::string, Raw, std::less<>>* unknown_values_ = nullptr;
};

namespace detail {

bool read_scalar(Context& ctx, const toml::node& node, const std::string& path, bool& out);
bool read_scalar(Context& ctx, const toml::node& node, const std::string& path, std::string& out);
bool read_scalar(Context& ctx, const toml::node& node, const std::string& path, double& out);
bool read_integer(Context& ctx, const toml::node& node, const std::string& path, std::int64_t min,
                  std::uint64_t max, std::int64_t& out);
bool read_word(Context& ctx, const toml::node& node, const std::string& path,
               const std::vector<std::string_view>& words, std::size_t& index);
// An array of `n` values (or more, when the options allow), `plural`
// naming its elements.
const toml::array* array_of(Context& ctx, const toml::node& node, const std::string& path, std::size_t n,
                            std::string_view plural);

// What messages call a T's values, in the plural ("numbers").
template <typename T>
std::string plural() {
  if constexpr (std::is_same_v<T, bool>) {
    return "booleans";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "strings";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "numbers";
  } else if constexpr (std::is_integral_v<T>) {
    return "integers";
  } else if constexpr (Worded<T>) {
    return "strings";
  } else if constexpr (Described<T> || is_map<T>::value) {
    return "tables";
  } else if constexpr (is_vector<T>::value || is_array<T>::value || Tied<T>) {
    return "arrays";
  } else {
    return "values";
  }
}

template <typename Tuple, std::size_t... I>
bool read_tuple(Context& ctx, const toml::array& array, const std::string& path, Tuple&& tuple,
                std::index_sequence<I...>) {
  return (read_value(ctx, array[I], element(path, I), std::get<I>(tuple)) && ...);
}

template <typename T>
bool read_value(Context& ctx, const toml::node& node, const std::string& path, T& out) {
  if (ctx.failed()) return false;
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string> || std::is_same_v<T, double>) {
    return read_scalar(ctx, node, path, out);
  } else if constexpr (std::is_same_v<T, float>) {
    double value = 0.0;
    if (!read_scalar(ctx, node, path, value)) return false;
    out = static_cast<float>(value);  // too large becomes infinite
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(sizeof(T) <= sizeof(std::int64_t));
    std::int64_t value = 0;
    if (!read_integer(ctx, node, path, std::numeric_limits<T>::min(),
                      static_cast<std::uint64_t>(std::numeric_limits<T>::max()), value)) {
      return false;
    }
    out = static_cast<T>(value);
    return true;
  } else if constexpr (std::is_same_v<T, Raw>) {
    out = Raw(node);
    return true;
  } else if constexpr (Worded<T>) {
    const auto pairs = words(std::type_identity<T>{});
    std::vector<std::string_view> names;
    for (const auto& [word, value] : pairs) names.push_back(word);
    std::size_t index = 0;
    if (!read_word(ctx, node, path, names, index)) return false;
    out = pairs[index].second;
    return true;
  } else if constexpr (Described<T>) {
    const toml::table* table = node.as_table();
    if (table == nullptr) return ctx.wrong(node, path, "a table");
    Fields fields(ctx, *table, path);
    describe(fields, out);
    fields.finish();
    return !ctx.failed();
  } else if constexpr (is_vector<T>::value) {
    using Element = typename T::value_type;
    const toml::array* array = node.as_array();
    if (array == nullptr) return ctx.wrong(node, path, "an array of " + plural<Element>());
    out.clear();
    out.reserve(array->size());
    for (std::size_t i = 0; i < array->size(); ++i) {
      Element value{};
      if (!read_value(ctx, (*array)[i], element(path, i), value)) return false;
      out.push_back(std::move(value));
    }
    return true;
  } else if constexpr (is_map<T>::value) {
    const toml::table* table = node.as_table();
    if (table == nullptr) return ctx.wrong(node, path, "a table of " + plural<typename T::mapped_type>());
    out.clear();
    for (const auto& [key, value_node] : *table) {
      typename T::mapped_type value{};
      if (!read_value(ctx, value_node, child(path, key.str()), value)) return false;
      out.emplace(std::string(key.str()), std::move(value));
    }
    return true;
  } else if constexpr (is_array<T>::value) {
    using Element = typename T::value_type;
    const toml::array* array = array_of(ctx, node, path, std::tuple_size_v<T>, plural<Element>());
    if (array == nullptr) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (!read_value(ctx, (*array)[i], element(path, i), out[i])) return false;
    }
    return true;
  } else if constexpr (Tied<T>) {
    auto tuple = record_tuple(out);
    using Tuple = decltype(tuple);
    constexpr std::size_t n = std::tuple_size_v<Tuple>;
    using First = std::remove_cvref_t<std::tuple_element_t<0, Tuple>>;
    const toml::array* array = array_of(ctx, node, path, n, plural<First>());
    if (array == nullptr) return false;
    return read_tuple(ctx, *array, path, tuple, std::make_index_sequence<n>{});
  } else {
    static_assert(sizeof(T) == 0, "no way to read this type from TOML");
  }
}

}  // namespace detail

// Reads a record (or any readable type) from a TOML node. `text` is the
// document's text, for quoting the line of a problem (may be empty).
// read_at reads a value that sits at the dotted key `path` of a larger document, so that
// messages name its keys as the document does ("`look` is a string,
// expected a table", "missing field `look.base`").
template <typename T>
base::expected<T, std::string> read_at(const toml::node& node, const std::string& path, const Options& options = {},
                                     std::string_view text = {}) {
  detail::Context ctx{options, text, std::nullopt};
  T out{};
  if (!detail::read_value(ctx, node, path, out)) return tl::unexpected(std::move(*ctx.failure));
  return out;
}

template <typename T>
base::expected<T, std::string> read(const toml::node& node, const Options& options = {}, std::string_view text = {}) {
  return read_at<T>(node, std::string(), options, text);
}

// Parses a TOML document and reads it as a record.
template <typename T>
base::expected<T, std::string> read_text(std::string_view text, const Options& options = {}) {
  return parse(text).and_then([&](const toml::table& table) { return read<T>(table, options, text); });
}

}  // namespace base::record
