/*
 * Turns a parameter set into JSON text and brings such text back into a plug-in instance. Writing
 * gathers the parameter values by id and the field texts by name into one object beside the
 * version. Reading runs in fixed stages: the nesting is measured on the raw text, the text is
 * parsed, the plug-in rewrites the tree, then parameters and fields are applied. Entries that are
 * missing or have the wrong type are passed over, so a partly readable state still loads.
 */
#include "plugin_framework/core/state.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/io/json.h"
#include "plugin_framework/core/log.h"
#include "plugin_framework/core/plugin.h"

namespace plugin_framework {
namespace {

using nlohmann::json;

// The value becomes an object whose one key names its type, and apply_value looks for the same
// key. An enumeration is written by id and not by index, so reordering its variants does not
// change what a saved state means. The casts rely on kind() matching the concrete class.
json value_of(const Param& param) {
  switch (param.kind()) {
    case ParamKind::Float: return {{"f32", base::json::widen_shortest(static_cast<const FloatParam&>(param).value())}};
    case ParamKind::Int: return {{"i32", static_cast<const IntParam&>(param).value()}};
    case ParamKind::Bool: return {{"bool", static_cast<const BoolParam&>(param).value()}};
    case ParamKind::Enum: return {{"string", std::string(static_cast<const EnumParam&>(param).variant().id)}};
  }
  return {};
}

// An integer JSON number limited to [low, high]; none for anything else.
std::optional<std::int64_t> integer(const json& value, std::int64_t low, std::int64_t high) {
  // The unsigned case comes first because the JSON library counts unsigned numbers as integers
  // too, and one beyond the signed 64-bit range would wrap when read as signed. With high at
  // 2147483647, 5000000000 gives 2147483647. The comparison needs a high that is not negative, as
  // in both calls here.
  if (value.is_number_unsigned()) {
    const std::uint64_t v = value.get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(high) ? high : std::max<std::int64_t>(static_cast<std::int64_t>(v), low);
  }
  if (value.is_number_integer()) return std::clamp<std::int64_t>(value.get<std::int64_t>(), low, high);
  return std::nullopt;
}

void apply_value(const json& value, Param& param) {
  if (!value.is_object()) return;
  switch (param.kind()) {
    case ParamKind::Float: {
      const auto it = value.find("f32");
      if (it == value.end() || !it->is_number()) return;
      // Narrowing a double beyond the float range is undefined; such values
      // act as the range's end, which set_value then clamps to.
      constexpr double top = std::numeric_limits<float>::max();
      static_cast<FloatParam&>(param).set_value(static_cast<float>(std::clamp(it->get<double>(), -top, top)));
      return;
    }
    case ParamKind::Int: {
      const auto it = value.find("i32");
      if (it == value.end()) return;
      constexpr auto lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
      // Limited twice: here to 32 bits so that the cast keeps the value, then by set_value to the
      // parameter's own range.
      if (const auto v = integer(*it, lo, hi)) static_cast<IntParam&>(param).set_value(static_cast<std::int32_t>(*v));
      return;
    }
    case ParamKind::Bool: {
      const auto it = value.find("bool");
      if (it != value.end() && it->is_boolean()) static_cast<BoolParam&>(param).set_value(it->get<bool>());
      return;
    }
    case ParamKind::Enum: {
      auto& choice = static_cast<EnumParam&>(param);
      // A text id wins over an index. An id that matches no variant leaves the choice as it is and
      // does not fall back to "i32".
      if (const auto it = value.find("string"); it != value.end() && it->is_string()) {
        const auto& id = it->get_ref<const std::string&>();
        const auto variants = choice.variants();
        const auto match = std::find_if(variants.begin(), variants.end(), [&](const Variant& v) { return v.id == id; });
        if (match != variants.end()) choice.set_index(static_cast<std::size_t>(match - variants.begin()));
      } else if (const auto index = value.find("i32"); index != value.end()) {
        // With no variants last is -1, and std::clamp needs its low end not above its high end, so
        // the upper limit is raised to 0.
        const auto last = static_cast<std::int64_t>(choice.variants().size()) - 1;
        if (const auto v = integer(*index, 0, std::max<std::int64_t>(last, 0))) {
          choice.set_index(static_cast<std::size_t>(*v));
        }
      }
      return;
    }
  }
}

// Deepest nesting of arrays and objects, stopping early past `limit`.
int depth_of(std::string_view text, int limit) {
  // Brackets inside strings do not count, so [["["]] has depth 2. A backslash covers just the one
  // character after it, so an escaped quote does not end the string.
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) break;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::string write_state(Params& params, std::string_view version) {
  json values = json::object();
  for (const ParamEntry& entry : params.param_map()) values[std::string(entry.id)] = value_of(*entry.param);
  json fields = json::object();
  // The field's JSON text is stored as a string, not as a nested tree, so its own brackets add
  // nothing to the depth that parse_state measures.
  for (const auto& [name, text] : params.serialize_fields()) fields[name] = text;
  const json document = {{"version", std::string(version)}, {"params", std::move(values)}, {"fields", std::move(fields)}};
  // Invalid UTF-8 in a field text (a preset name from a foreign file) must not
  // lose the whole state: such bytes are replaced.
  return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

base::expected<json, std::string> parse_state(std::string_view text) {
  if (depth_of(text, MAX_STATE_DEPTH) > MAX_STATE_DEPTH) {
    return tl::unexpected(std::string("The saved state nests too deeply to be a state of this plug-in."));
  }
  json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return tl::unexpected(std::string("The saved state is not valid JSON."));
  if (!document.is_object()) return tl::unexpected(std::string("The saved state is not a JSON object."));
  return document;
}

json state_document(Params& params, std::string_view version) {
  // Read back from the text: its invalid UTF-8 is replaced there, so the
  // document can be written again.
  return parse_state(write_state(params, version)).value_or(json::object());
}

void apply_state(const json& state, Params& params) {
  if (const auto values = state.find("params"); values != state.end() && values->is_object()) {
    // The walk follows the parameter set and not the state: ids the set does not know are ignored,
    // and a parameter absent from the state keeps its current value rather than going to its
    // default.
    for (const ParamEntry& entry : params.param_map()) {
      const auto value = values->find(std::string(entry.id));
      if (value != values->end()) apply_value(*value, *entry.param);
    }
  }
  Fields fields;
  if (const auto texts = state.find("fields"); texts != state.end() && texts->is_object()) {
    for (const auto& [name, text] : texts->items()) {
      if (text.is_string()) fields.emplace(name, text.get<std::string>());
    }
  }
  params.deserialize_fields(fields);
}

std::string_view describe(StateStreamError error) {
  switch (error) {
    case StateStreamError::read_failed: return "The host's state stream reported a read error.";
    case StateStreamError::truncated: return "The saved state ended before its announced length.";
    case StateStreamError::too_large: return "The saved state is longer than 16 MiB.";
  }
  return "The saved state cannot be read.";
}

// Parsing happens before the lock is taken, so a long text does not hold up processing, and one
// that cannot be parsed leaves the instance untouched.
bool restore_state(std::string_view text, Plugin& plugin, Params* params, std::mutex& lock,
                   const std::atomic<bool>& active, base::FunctionRef<bool()> initialize) {
  auto document = parse_state(text);
  if (!document) {
    logger().warn("The saved state was not loaded: {}", document.error());
    return false;
  }
  return restore_document(std::move(*document), plugin, params, lock, active, initialize);
}

bool restore_document(json document, Plugin& plugin, Params* params, std::mutex& lock,
                      const std::atomic<bool>& active, base::FunctionRef<bool()> initialize) {
  if (!document.is_object()) {
    logger().warn("The saved state was not loaded: {}", "The saved state is not a JSON object.");
    return false;
  }
  // Held to the end, so no block is processed between the new values and the reset. The initialize
  // callback runs with the lock held and must not take it again, as std::mutex is not recursive.
  std::lock_guard guard(lock);
  plugin.filter_state(document);
  if (params != nullptr) apply_state(document, *params);
  if (active.load()) {
    initialize();
    plugin.reset();
  }
  return true;
}

}  // namespace plugin_framework
