/*
 * Turns the instrument's parameters and fields into one JSON text and back, and flags single
 * parameter changes for other threads to pick up. A restore goes through stages: the text's shape
 * is checked, a migrated copy is checked against the live parameters, and only then is the record
 * itself applied. Saving and restoring both lay the pinned values, captured at construction, over
 * what they find. The lookup tables are filled in the constructor and only read afterwards.
 */
#include "production/session/session.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/io/json.h"
#include "plugin_framework/core/state.h"

namespace production {
namespace {

using nlohmann::json;
using plugin_framework::ParamKind;

tl::unexpected<std::string> invalid_type(const json& value, std::string_view expected) {
  return tl::unexpected(fmt::format("invalid type: {}, expected {}", base::json::describe(value), expected));
}

// A value object as the record's reader takes it: one key naming its kind,
// with a value of that kind.
base::expected<void, std::string> read_value(const json& value) {
  if (!value.is_object()) return invalid_type(value, "a value object");
  // Also keeps out the empty object, whose begin() could not be dereferenced below.
  if (value.size() != 1) return invalid_type(value, "a map with a single key");
  // The iterator, not a proxy of items(): the key a proxy hands out lives
  // only as long as the proxy.
  const auto first = value.begin();
  const std::string& kind = first.key();
  const json& v = first.value();
  if (kind == "f32") {
    // Whole numbers pass too, so {"f32": 1} is accepted.
    if (!v.is_number()) return invalid_type(v, "f32");
  } else if (kind == "i32") {
    if (!v.is_number_integer()) return invalid_type(v, "i32");
    // The parser keeps non-negative integers as unsigned, and each sign is compared in its own
    // type. Read as signed, 18446744073709551615 would turn into -1 and pass; as unsigned it is
    // above 2147483647 and is refused.
    const bool fits = v.is_number_unsigned()
                          ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                          : v.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                                v.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
    if (!fits) return tl::unexpected(fmt::format("invalid value: {}, expected i32", base::json::describe(v)));
  } else if (kind == "bool") {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
  } else if (kind == "string") {
    if (!v.is_string()) return invalid_type(v, "a string");
  } else {
    return tl::unexpected(fmt::format("unknown variant `{}`, expected one of `f32`, `i32`, `bool`, `string`", kind));
  }
  return {};
}

// The record's shape: an object with "params" (id → value object) and
// "fields" (name → text), and "version" as text when present; other keys are
// ignored.
base::expected<void, std::string> read_record(const json& record) {
  if (!record.is_object()) return invalid_type(record, "the instrument's state");
  // Looking up an absent key with [] on a const object is undefined behaviour, so both keys are
  // proved present before they are read below.
  for (const std::string_view key : {"params", "fields"}) {
    if (!record.contains(key)) return tl::unexpected(fmt::format("missing field `{}`", key));
  }
  if (const auto version = record.find("version"); version != record.end() && !version->is_string()) {
    return invalid_type(*version, "a string");
  }
  const json& params = record["params"];
  if (!params.is_object()) return invalid_type(params, "a map");
  for (const auto& [id, value] : params.items()) {
    // The id is put in front of the inner message, as in "params.gain: invalid type: ...", so that
    // the text names the entry at fault.
    if (auto read = read_value(value); !read) return tl::unexpected(fmt::format("params.{}: {}", id, read.error()));
  }
  const json& fields = record["fields"];
  if (!fields.is_object()) return invalid_type(fields, "a map");
  for (const auto& [name, text] : fields.items()) {
    if (!text.is_string()) return tl::unexpected(fmt::format("fields.{}: {}", name, invalid_type(text, "a string").value()));
  }
  return {};
}

// Whether a value object fits its parameter.
bool fits(const json& value, const plugin_framework::Param& param) {
  // Gives null when the key is absent, and also when the value is no object, since find() then
  // returns end().
  const auto get = [&](std::string_view kind) -> const json* {
    const auto it = value.find(kind);
    return it == value.end() ? nullptr : &*it;
  };
  switch (param.kind()) {
    case ParamKind::Float: {
      const json* v = get("f32");
      // Finiteness is tested after narrowing: 1e39 is a finite double but lies beyond the largest
      // float, about 3.4e38.
      return v != nullptr && v->is_number() && std::isfinite(base::json::to_float(v->get<double>()));
    }
    case ParamKind::Int: {
      const json* v = get("i32");
      return v != nullptr && v->is_number_integer();
    }
    case ParamKind::Bool: {
      const json* v = get("bool");
      return v != nullptr && v->is_boolean();
    }
    case ParamKind::Enum: {
      // An enum value may be saved as an index or as a variant's id. With four variants the
      // indexes 0 to 3 fit, while 4 and -1 do not. An integer under "i32" decides alone; "string"
      // is consulted only when there is none.
      const auto variants = static_cast<const plugin_framework::EnumParam&>(param).variants();
      if (const json* v = get("i32"); v != nullptr && v->is_number_integer()) {
        if (v->is_number_unsigned()) return v->get<std::uint64_t>() < variants.size();
        const std::int64_t index = v->get<std::int64_t>();
        return index >= 0 && static_cast<std::uint64_t>(index) < variants.size();
      }
      if (const json* v = get("string"); v != nullptr && v->is_string()) {
        const auto& id = v->get_ref<const std::string&>();
        return std::any_of(variants.begin(), variants.end(), [&](const auto& variant) { return variant.id == id; });
      }
      return false;
    }
  }
  return false;
}

// Tolerates a missing or misshapen "fields" and skips entries that are not text, because a
// migration may have rewritten the record after its shape was checked.
plugin_framework::Fields fields_of(const json& record) {
  plugin_framework::Fields fields;
  if (const auto texts = record.find("fields"); texts != record.end() && texts->is_object()) {
    for (const auto& [name, text] : texts->items()) {
      if (text.is_string()) fields.emplace(name, text.get<std::string>());
    }
  }
  return fields;
}

}  // namespace

// Built by hand because the JSON object keeps its keys sorted and would put "fields" first. An
// absent key is left out together with its comma; a text longer than the opening brace means that
// a member has already been written.
std::string write_record(const json& state) {
  std::string text = "{";
  for (const char* key : {"version", "params", "fields"}) {
    const auto it = state.find(key);
    if (it == state.end()) continue;
    if (text.size() > 1) text += ',';
    text += json(key).dump();
    text += ':';
    // Invalid UTF-8 in a field (a name from a foreign file) must not lose the
    // whole state: such bytes are replaced.
    text += it->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  text += '}';
  return text;
}

std::shared_ptr<Session> Session::make(std::shared_ptr<plugin_framework::Params> params, Instrument instrument) {
  return std::make_shared<Session>(std::move(params), std::move(instrument));
}

// Builds the list and its two indexes in the parameter map's order, then captures the pinned
// values.
Session::Session(std::shared_ptr<plugin_framework::Params> params, Instrument instrument)
    : params_(std::move(params)), instrument_(std::move(instrument)) {
  const std::vector<plugin_framework::ParamEntry> map = params_->param_map();
  list_.reserve(map.size());
  for (const plugin_framework::ParamEntry& entry : map) {
    by_id_.emplace(std::string(entry.id), entry.param);
    // The list's size before the push is the position the new entry will take: 0 for the first, 1
    // for the second.
    index_.emplace(entry.param, list_.size());
    // Held by pointer because its atomics make it immovable; its address also stays the same for
    // callers of `find`.
    auto parameter = std::make_unique<Parameter>();
    parameter->param = entry.param;
    parameter->id = std::string(entry.id);
    list_.push_back(std::move(parameter));
  }
  // `state` reads the parameters and the version, so both members must be set by now. A pinned id
  // that the instrument lacks is passed over.
  const json now = state();
  for (const std::string_view id : PINNED) {
    if (const auto value = now["params"].find(id); value != now["params"].end()) {
      pinned_.emplace_back(std::string(id), value->dump());
    }
  }
}

Session::~Session() = default;

// Matches by address, not by id: a parameter of another set is not found even when its id is the
// same, and gives null.
Parameter* Session::find(const plugin_framework::Param& param) const {
  const auto it = index_.find(&param);
  return it == index_.end() ? nullptr : list_[it->second].get();
}

void Session::set_parameter(const plugin_framework::Param& param, float normalized) {
  Parameter* entry = find(param);
  // The finiteness test has to come before the clamp, which would let NaN through. Finite values
  // out of range are pulled in, so 1.5 becomes 1.
  if (entry == nullptr || !std::isfinite(normalized)) return;
  // The parameter set is the session's own; only its atomics change.
  entry->param->set_normalized(std::clamp(normalized, 0.0f, 1.0f));
  // The flags are raised after the value is stored, so a thread that sees one raised finds this
  // value or a later one.
  entry->smoother_pending.store(true);
  entry->changed.store(true);
}

json Session::state() const {
  // The framework's writer gives every parameter's value object and the
  // fields; only the version is the instrument's.
  json record = json::parse(plugin_framework::write_state(*params_, instrument_.version));
  record["version"] = instrument_.version;
  return record;
}

void Session::smoothers(float /*sample_rate*/) {}

// The pinned values replace the current ones in the record only: a wheel moved since the start is
// saved at its first position, and the live parameter is left alone.
base::expected<std::string, std::string> Session::save() const {
  json record = state();
  for (const auto& [id, value] : pinned_) record["params"][id] = json::parse(value);
  return write_record(record);
}

base::expected<void, std::string> Session::restore(std::string_view text) {
  // Repeated keys are refused by the parser. The record is moved out only once `read_record` has
  // accepted it, so the steps below can rely on its shape.
  auto parsed = base::json::parse(text, {.unique_keys = true}).and_then([](json record) {
    return read_record(record).map([&] { return std::move(record); });
  });
  if (!parsed) return tl::unexpected(fmt::format("The instrument session is invalid: {}", parsed.error()));
  json& record = *parsed;

  // Fields in ascending order of name (the object's own order).
  for (const auto& [name, field] : record["fields"].items()) {
    // Each field's text must itself be JSON: the four characters "ab" with their quotes pass, a
    // bare ab does not.
    if (!base::json::parse(field.get_ref<const std::string&>())) {
      return tl::unexpected(fmt::format("The instrument session contains an invalid saved field '{}'.", name));
    }
  }

  // Migration works in place, so it is tried on a copy first. Every refusal happens before
  // `record` or a parameter is changed.
  json copy = record;
  if (instrument_.migrate != nullptr) instrument_.migrate(copy);
  if (auto valid = params_->validate_fields(fields_of(copy)); !valid) {
    return tl::unexpected(fmt::format("The instrument session contains an invalid saved field: {}", valid.error()));
  }
  if (const auto values = copy.find("params"); values != copy.end() && values->is_object()) {
    for (const auto& [id, value] : values->items()) {
      const auto param = by_id_.find(id);
      // An id the instrument does not know is no error; its entry is dropped from the record
      // below.
      if (param == by_id_.end()) continue;
      if (!fits(value, *param->second)) {
        return tl::unexpected(fmt::format("The instrument session contains an invalid value for '{}'.", id));
      }
    }
  }
  copy = nullptr;

  json& values = record["params"];
  for (auto it = values.begin(); it != values.end();) {
    // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
    it = by_id_.contains(it.key()) ? std::next(it) : values.erase(it);
  }
  // Overwrites saved wheel positions, and adds them when the text had none.
  for (const auto& [id, value] : pinned_) values[id] = json::parse(value);
  // The trial migration touched only the copy, so this record still needs its own.
  if (instrument_.migrate != nullptr) instrument_.migrate(record);
  plugin_framework::apply_state(record, *params_);
  // Raised after the values are applied, so that its reader finds them in place. The flags of the
  // single parameters are not raised here.
  values_changed.store(true);
  return {};
}

}  // namespace production
